#pragma once
// TPyFtpdServer: a real FTP server (pyftpdlib under /usr/bin/python3) on a free
// loopback port (IPv4 or IPv6), serving a fresh temporary directory to one user. It is ready
// when the constructor returns and is stopped, and its directory removed, when
// it is destroyed.

#include "IdTransferSettings.h"

#include <string>
#include <vector>
#include <sys/types.h>

class TPyFtpdServer {
public:
  // Starts the server on AAddress (a loopback address: "127.0.0.1" or
  // "::1") and waits until it answers with its greeting; with a certificate
  // and key it serves FTP over TLS (explicit: AUTH TLS).
  // Throws std::runtime_error when it does not start within the bound.
  explicit TPyFtpdServer(const std::string& AAddress = "127.0.0.1", const std::string& ACertificateFile = {},
                         const std::string& AKeyFile = {});
  // A pyftpdlib server of another script in tests/support that takes ROOT
  // USER PASSWORD ADDRESS and then AArguments (hash_ftp_server.py: the
  // checksum commands), on 127.0.0.1.
  struct TScript {
    std::string Name;
    std::vector<std::string> Arguments;
  };
  explicit TPyFtpdServer(const TScript& AScript);
  ~TPyFtpdServer();
  TPyFtpdServer(const TPyFtpdServer&) = delete;
  TPyFtpdServer& operator=(const TPyFtpdServer&) = delete;

  // The loopback address and port the server listens on.
  const std::string& Address() const { return FAddress; }
  int Port() const { return FPort; }
  // The directory the user sees as "/".
  const std::string& RootDir() const { return FRootDir; }
  // The login and password that the server accepts.
  const std::string& User() const { return FUser; }
  const std::string& Password() const { return FPassword; }

  // What a transfer queue needs to log in as the user (passive, with a generous bound).
  TIdTransferSettings TransferSettings() const;

  // Writes a file under the root directory. Throws std::runtime_error.
  void PutFile(const std::string& name, const std::string& content) const;
  // Reads a file under the root directory. Throws std::runtime_error.
  std::string GetFile(const std::string& name) const;

private:
  // Starts /usr/bin/python3 with AArguments and waits for the port it prints and its greeting.
  void Start(std::vector<std::string> AArguments);
  void MakeRootDir();
  void Stop();

  std::string FAddress;
  std::string FRootDir;
  std::string FUser = "tester";
  std::string FPassword = "secret";
  pid_t FPid = -1;
  int FPort = 0;
};
