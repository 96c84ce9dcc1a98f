/*
 * Runs a Python FTP server as a child process for the length of a test. Both constructors make a
 * fresh directory, build the script's argument list and pass it to Start, which spawns the
 * interpreter, reads the port from the child's standard output and then checks that a connection
 * to it is greeted. The process id and the root directory are the state that later calls depend
 * on; stopping the child and reading or writing its files go through ServerProcess.
 */
#include "PyFtpdServer.h"

#include "ServerProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Covers the port line and the greeting together: Start computes one deadline from it and hands
// the same one to both waits.
constexpr auto kStartBound = std::chrono::seconds(30);

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever"; a deadline already
// passed gives 0, which only looks once.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads one line from fd until the deadline; empty when none came.
std::string ReadLine(int fd, Clock::time_point deadline) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0) return {};
    char c;
    // One byte per read, so nothing after the newline is consumed. End of stream before a newline
    // returns empty and drops the partial line.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    if (c == '\n') return line;
    line += c;
  }
}

// True once a connection to the address and port brings a greeting line starting "220".
bool Greets(const std::string& host, int port, Clock::time_point deadline) {
  // The storage has room for either family, and the first inet_pton that accepts the text decides
  // which one is used. Only numeric addresses parse, so a name such as "localhost" ends in false.
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else {
    return false;
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
            ReadLine(fd, deadline).rfind("220", 0) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TPyFtpdServer::TPyFtpdServer(const std::string& AAddress, const std::string& ACertificateFile,
                             const std::string& AKeyFile)
    : FAddress(AAddress) {
  MakeRootDir();
  std::vector<std::string> arguments{std::string(VONDREL_SOURCE_DIR) + "/tests/support/pyftpd_server.py", FRootDir,
                                     FUser, FPassword, FAddress};
  // Without a certificate neither path is passed, so a key file given alone has no effect.
  if (!ACertificateFile.empty()) arguments.insert(arguments.end(), {ACertificateFile, AKeyFile});
  Start(std::move(arguments));
}

TPyFtpdServer::TPyFtpdServer(const TScript& AScript) : FAddress("127.0.0.1") {
  MakeRootDir();
  std::vector<std::string> arguments{std::string(VONDREL_SOURCE_DIR) + "/tests/support/" + AScript.Name, FRootDir,
                                     FUser, FPassword, FAddress};
  arguments.insert(arguments.end(), AScript.Arguments.begin(), AScript.Arguments.end());
  Start(std::move(arguments));
}

void TPyFtpdServer::MakeRootDir() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp writes the real name over the six X's in place, so it needs a writable string, which
  // then holds the path. An empty TMPDIR counts as unset.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vondrel-pyftpd-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create the server's directory");
  FRootDir = pattern;
}

void TPyFtpdServer::Start(std::vector<std::string> AArguments) {
  int out[2];
  // Both ends close in the child at exec; the copy that dup2 makes on standard output does not
  // inherit the flag, so it is the only end the child keeps.
  if (::pipe2(out, O_CLOEXEC) < 0) throw std::runtime_error("cannot create a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string python = "/usr/bin/python3";
  std::vector<char*> argv{python.data()};
  // argv holds pointers into python and AArguments, so neither may change or go away before
  // posix_spawn returns.
  for (std::string& argument : AArguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&FPid, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    // The destructor does not run for a constructor that throws, so the directory has to be
    // removed here.
    FPid = -1;
    std::filesystem::remove_all(FRootDir);
    throw std::runtime_error("cannot start /usr/bin/python3");
  }

  const auto deadline = Clock::now() + kStartBound;
  // The parent's write end is closed by now, so a child that exits without printing a line shows
  // up as end of stream at once instead of using up the whole bound.
  const std::string portLine = ReadLine(out[0], deadline);
  ::close(out[0]);
  // An empty or non-numeric line gives 0, which fails the test below before any connection is
  // tried.
  FPort = std::atoi(portLine.c_str());
  if (FPort <= 0 || !Greets(FAddress, FPort, deadline)) {
    Stop();
    throw std::runtime_error("pyftpdlib did not start (is python3-pyftpdlib installed?)");
  }
}

TPyFtpdServer::~TPyFtpdServer() { Stop(); }

void TPyFtpdServer::Stop() { ServerProcess::Stop(FPid, FRootDir); }

void TPyFtpdServer::PutFile(const std::string& name, const std::string& content) const {
  ServerProcess::PutFile(FRootDir, name, content);
}

std::string TPyFtpdServer::GetFile(const std::string& name) const { return ServerProcess::GetFile(FRootDir, name); }

TIdTransferSettings TPyFtpdServer::TransferSettings() const {
  TIdTransferSettings settings;
  settings.Host = FAddress;
  settings.Port = FPort;
  settings.Username = FUser;
  settings.Password = FPassword;
  settings.Passive = true;
  settings.ReadTimeout = 30000;
  return settings;
}
