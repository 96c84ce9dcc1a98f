// Running a command-line tool that tests need (ssh-keygen, ssh-add, openssl,
// OpenSSH's ssh and sftp as peers) to its end and keeping what it printed.
//
//   const auto result = ToolProcess::Run({"ssh-keygen", "-l", "-f", file});
//   if (result.ExitCode != 0) ... result.Output ...
#pragma once

#include <string>
#include <vector>

namespace ToolProcess {

struct TToolResult {
  // The exit status, or 128 + the signal's number when a signal ended it; -1 when it could not start.
  int ExitCode = -1;
  // Standard output and standard error together.
  std::string Output;
};

// Runs AArgv (the program is looked up in PATH), with AEnvironment's
// "NAME=VALUE" entries added to (or replacing) this process's environment,
// AInput on its standard input, and waits for it to end.
TToolResult Run(const std::vector<std::string>& AArgv, const std::vector<std::string>& AEnvironment = {},
                const std::string& AInput = {});

}  // namespace ToolProcess
