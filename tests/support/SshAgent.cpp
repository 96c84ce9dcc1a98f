/*
 * Runs a private ssh-agent as a child process and drives it with ssh-add. The constructor makes a
 * temporary directory, starts the agent there and polls until its socket appears; AddKey and
 * ListKeys then reach it through SSH_AUTH_SOCK. The directory also holds the askpass files that
 * AddKey writes, and goes away with the agent.
 */
#include "SshAgent.h"

#include "ServerProcess.h"
#include "ToolProcess.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr auto KStartBound = std::chrono::seconds(30);

bool IsSocket(const std::string& APath) {
  struct stat info {};
  return ::stat(APath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

TSshAgent::TSshAgent() {
  // Under /tmp rather than TMPDIR: a socket's path has to fit in 108 bytes.
  char pattern[] = "/tmp/vondrel-agent-XXXXXX";
  // mkdtemp replaces the X's in pattern with the name it chose.
  if (!::mkdtemp(pattern)) throw std::runtime_error("cannot create the agent's directory");
  FDir = pattern;
  FSocketPath = FDir + "/agent.sock";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // It prints the shell commands that set SSH_AUTH_SOCK: not needed.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // With -D the agent stays in the foreground, so FPid is the agent itself. An agent that put
  // itself in the background would look like one that had ended.
  std::string program = "/usr/bin/ssh-agent", foreground = "-D", address = "-a";
  char* argv[] = {program.data(), foreground.data(), address.data(), FSocketPath.data(), nullptr};
  const int spawned = ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // No process exists, so Stop must not signal or wait for one. The destructor does not run
    // after a throw from the constructor, hence the clean-up here.
    FPid = -1;
    ServerProcess::Stop(FPid, FDir);
    throw std::runtime_error("cannot start /usr/bin/ssh-agent");
  }
  const auto deadline = std::chrono::steady_clock::now() + KStartBound;
  while (!IsSocket(FSocketPath)) {
    int status = 0;
    // This call has already collected an agent that ended early; -1 keeps Stop from signalling an
    // ID that may belong to another process by then.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) FPid = -1;
    if (FPid < 0 || std::chrono::steady_clock::now() > deadline) {
      ServerProcess::Stop(FPid, FDir);
      throw std::runtime_error("ssh-agent did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TSshAgent::~TSshAgent() { ServerProcess::Stop(FPid, FDir); }

void TSshAgent::AddKey(const std::string& AKeyFile, const std::string& APassphrase) const {
  std::vector<std::string> environment{"SSH_AUTH_SOCK=" + FSocketPath};
  if (!APassphrase.empty()) {
    // ssh-add reads a passphrase only from a terminal or from an askpass program.
    const std::string askpass = FDir + "/askpass";
    ServerProcess::PutFile(FDir, "passphrase", APassphrase);
    ServerProcess::PutFile(FDir, "askpass", "#!/bin/sh\ncat '" + FDir + "/passphrase'\n");
    ::chmod(askpass.c_str(), 0700);
    // "force" makes ssh-add use the askpass program even when a terminal is present, so a test
    // never stops at a prompt.
    environment.insert(environment.end(), {"SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force", "DISPLAY=:0"});
  }
  const auto result = ToolProcess::Run({"ssh-add", AKeyFile}, environment);
  if (result.ExitCode != 0) throw std::runtime_error("ssh-add failed: " + result.Output);
}

std::string TSshAgent::ListKeys() const {
  const auto result = ToolProcess::Run({"ssh-add", "-l"}, {"SSH_AUTH_SOCK=" + FSocketPath});
  // ssh-add also exits with an error when the agent holds no keys, so an empty result does not
  // tell that case from a failed call.
  return result.ExitCode == 0 ? result.Output : std::string{};
}
