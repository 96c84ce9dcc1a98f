// TSshAgent: OpenSSH's ssh-agent (ssh-agent -D -a SOCKET) of the test's
// own, its socket in a temporary folder, holding the keys that the test
// adds. Ready when the constructor returns; ended, and its folder removed,
// when it is destroyed.
//
//   TSshdServer server;
//   TSshAgent agent;
//   agent.AddKey(server.ClientKeyFile());
//   ... log in with SSH_AUTH_SOCK=agent.SocketPath() and no key file ...
#pragma once

#include <string>
#include <sys/types.h>

class TSshAgent {
public:
  // Starts the agent and waits until its socket is there.
  // Throws std::runtime_error when it does not start within the bound.
  TSshAgent();
  ~TSshAgent();
  TSshAgent(const TSshAgent&) = delete;
  TSshAgent& operator=(const TSshAgent&) = delete;

  // The value for SSH_AUTH_SOCK.
  const std::string& SocketPath() const { return FSocketPath; }
  // Adds a private key (ssh-add), decrypted with APassphrase when it has one.
  // Throws std::runtime_error with ssh-add's message when it refuses.
  void AddKey(const std::string& AKeyFile, const std::string& APassphrase = {}) const;
  // The fingerprints of the keys it holds, one a line ("ssh-add -l"; empty when none).
  std::string ListKeys() const;

private:
  std::string FDir;
  std::string FSocketPath;
  pid_t FPid = -1;
};
