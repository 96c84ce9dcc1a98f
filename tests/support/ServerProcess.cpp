/*
 * Ends the processes of test servers and reads and writes whole files for them. Stop handles one
 * child process and its directory. StopTree builds on it for servers whose own children outlive
 * them: it lists the descendants from /proc while the server still runs, then ends the server, the
 * descendants and finally the directory. Both take the process ID by reference and leave it at -1,
 * so a second call signals nothing.
 */
#include "ServerProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace ServerProcess {

void Stop(pid_t& APid, const std::string& ADir) {
  if (APid > 0) {
    ::kill(APid, SIGTERM);
    int status = 0;
    // APid has to be a child of this process. A signal can interrupt the wait (EINTR), which then
    // starts again; any other error ends the loop.
    while (::waitpid(APid, &status, 0) < 0 && errno == EINTR) {
    }
    APid = -1;
  }
  std::error_code ignored;
  // With the error code a failed removal raises no filesystem exception, which matters in the
  // destructors that end up here.
  if (!ADir.empty()) std::filesystem::remove_all(ADir, ignored);
}

namespace {

// The parent and the state of every process, from /proc/PID/stat
// ("PID (COMMAND) STATE PPID ...", where COMMAND may hold spaces and parentheses).
struct TProcessInfo {
  pid_t Parent = 0;
  char State = '?';
};

std::map<pid_t, TProcessInfo> Processes() {
  std::map<pid_t, TProcessInfo> result;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = ServerProcess::ReadProcFile((entry.path() / "stat").string());
    // The command may itself hold ")", so the last one ends it. In "7 (a) b) S 1" that is at index
    // 7, the state at 9 and the parent's ID from 11.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size()) continue;
    TProcessInfo info;
    info.State = text[close + 2];
    info.Parent = static_cast<pid_t>(std::atol(text.c_str() + close + 4));
    result[static_cast<pid_t>(std::stol(name))] = info;
  }
  return result;
}

std::vector<pid_t> Descendants(pid_t APid) {
  const auto processes = Processes();
  std::vector<pid_t> result{APid};
  // The list grows while it is walked, so children of children are found too; an index stays valid
  // when push_back moves the elements.
  for (size_t i = 0; i < result.size(); ++i)
    for (const auto& [pid, info] : processes)
      if (info.Parent == result[i]) result.push_back(pid);
  result.erase(result.begin());
  return result;
}

bool Running(pid_t APid) {
  const auto processes = Processes();
  const auto found = processes.find(APid);
  // A zombie counts as ended: it runs no more and only waits for its parent to collect it.
  return found != processes.end() && found->second.State != 'Z';
}

}  // namespace

std::string ReadProcFile(const std::string& APath) {
  std::string text;
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}


void StopTree(pid_t& APid, const std::string& ADir) {
  // Found before the server ends: then they belong to init and no longer to it.
  const std::vector<pid_t> left = APid > 0 ? Descendants(APid) : std::vector<pid_t>{};
  Stop(APid, {});
  for (const pid_t pid : left) ::kill(pid, SIGTERM);
  // One deadline for all the processes together, not one for each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const pid_t pid : left) {
    while (Running(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Running(pid)) ::kill(pid, SIGKILL);
  }
  // APid is -1 by now, so this only removes the directory, after the processes have been told to
  // end.
  Stop(APid, ADir);
}

void PutFile(const std::string& ARoot, const std::string& AName, const std::string& AContent) {
  std::ofstream file(ARoot + "/" + AName, std::ios::binary | std::ios::trunc);
  file.write(AContent.data(), static_cast<std::streamsize>(AContent.size()));
  // A failed open leaves the stream failed as well, so this check covers both.
  if (!file) throw std::runtime_error("cannot write " + AName);
}

std::string GetFile(const std::string& ARoot, const std::string& AName) {
  std::ifstream file(ARoot + "/" + AName, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + AName);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace ServerProcess
