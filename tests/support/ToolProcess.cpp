/*
 * Starts a child process with pipes on its standard streams, feeds it a string, collects its
 * output and turns its wait status into one number. The steps depend on their order: the parent
 * drops its copies of the child's pipe ends after the spawn, writes the input and closes that pipe
 * so the tool sees its end, reads until the output pipe has no writer left, and only then waits
 * for the child.
 */
#include "ToolProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ToolProcess {

namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& AEnvironment) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // The name keeps its "=", so that an added "HOME=/tmp" replaces "HOME=/root" but leaves
    // "HOMEDIR=/x" alone.
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const auto& added : AEnvironment) replaced = replaced || added.rfind(name, 0) == 0;
    if (!replaced) result.push_back(text);
  }
  result.insert(result.end(), AEnvironment.begin(), AEnvironment.end());
  return result;
}

// The pointers lead into AStrings itself, which must stay alive and unchanged while they are used.
// The null at the end marks the end of the array for the spawn call.
std::vector<char*> Pointers(std::vector<std::string>& AStrings) {
  std::vector<char*> result;
  for (auto& text : AStrings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

void WriteAll(int AFd, const std::string& AData) {
  size_t done = 0;
  while (done < AData.size()) {
    const ssize_t n = ::write(AFd, AData.data() + done, AData.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the tool stopped reading: what it prints says why
    done += static_cast<size_t>(n);
  }
}

}  // namespace

TToolResult Run(const std::vector<std::string>& AArgv, const std::vector<std::string>& AEnvironment,
                const std::string& AInput) {
  TToolResult result;
  int in[2], out[2];
  // Close-on-exec keeps the original descriptors out of the tool; the copies made by dup2 lose the
  // flag and stay open. If the tool inherited in[1], it would never see the end of its own input.
  if (::pipe2(in, O_CLOEXEC) < 0) return result;
  if (::pipe2(out, O_CLOEXEC) < 0) {
    ::close(in[0]);
    ::close(in[1]);
    // ExitCode is still -1 here, which tells the caller that nothing ran.
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Both streams share one pipe, so their text lands in Output in the order in which it was
  // written.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  std::vector<std::string> argv = AArgv;
  std::vector<std::string> environment = MergedEnvironment(AEnvironment);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, which is why strerror is given
  // this result below.
  const int spawned = ::posix_spawnp(&pid, argv.at(0).c_str(), &actions, nullptr, Pointers(argv).data(),
                                     Pointers(environment).data());
  // The closes that follow matter for the end of the output: while the parent held out[1], the
  // read loop would never get its 0.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    result.Output = argv[0] + ": " + std::strerror(spawned);
    return result;
  }
  // A tool that does not read its input must not end the test with SIGPIPE.
  struct sigaction ignore {}, previous {};
  // This is set after the spawn, so the tool does not inherit the ignored signal, and it is put
  // back once the input is written.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  WriteAll(in[1], AInput);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(in[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // 0 comes when the last holder of the write end has closed it, which includes processes that
    // the tool started with the same output.
    if (n <= 0) break;
    result.Output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool ended by SIGKILL (9) gives 137.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace ToolProcess
