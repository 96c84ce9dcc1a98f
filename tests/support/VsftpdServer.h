#pragma once
// TVsftpdServer: vsftpd serving FTP over TLS on a free loopback port, as a
// foreground process with a configuration of its own in a temporary
// directory: anonymous log-in, a writable "upload" directory (files and
// folders may be made, changed and deleted there), TLS required
// for log-in and data, data connections required to resume the control
// connection's session (require_ssl_reuse), uploads required to end with
// the closing alert (strict_ssl_read_eof). Explicit (AUTH TLS) or implicit.

#include <string>
#include <sys/types.h>

class TVsftpdServer {
public:
  // Whether vsftpd can run here (installed, running as root, an "ftp" user).
  static bool Available();
  // Starts vsftpd with the certificate and key and waits until it listens.
  // Throws std::runtime_error when it does not start within the bound.
  TVsftpdServer(const std::string& ACertificateFile, const std::string& AKeyFile, bool AImplicit);
  ~TVsftpdServer();
  TVsftpdServer(const TVsftpdServer&) = delete;
  TVsftpdServer& operator=(const TVsftpdServer&) = delete;

  int Port() const { return FPort; }
  // The directory served as "/"; "upload" under it takes uploads.
  const std::string& RootDir() const { return FRootDir; }
  // Writes a file under the root directory (readable by the server). Throws std::runtime_error.
  void PutFile(const std::string& AName, const std::string& AContent) const;
  // Reads a file under the root directory. Throws std::runtime_error.
  std::string GetFile(const std::string& AName) const;

private:
  void Stop();

  std::string FDir;
  std::string FRootDir;
  pid_t FPid = -1;
  int FPort = 0;
};
