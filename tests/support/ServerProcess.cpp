#include "ServerProcess.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

namespace ServerProcess {

void Stop(pid_t& APid, const std::string& ADir) {
  if (APid > 0) {
    ::kill(APid, SIGTERM);
    int status = 0;
    while (::waitpid(APid, &status, 0) < 0 && errno == EINTR) {
    }
    APid = -1;
  }
  std::error_code ignored;
  if (!ADir.empty()) std::filesystem::remove_all(ADir, ignored);
}

void PutFile(const std::string& ARoot, const std::string& AName, const std::string& AContent) {
  std::ofstream file(ARoot + "/" + AName, std::ios::binary | std::ios::trunc);
  file.write(AContent.data(), static_cast<std::streamsize>(AContent.size()));
  if (!file) throw std::runtime_error("cannot write " + AName);
}

std::string GetFile(const std::string& ARoot, const std::string& AName) {
  std::ifstream file(ARoot + "/" + AName, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + AName);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace ServerProcess
