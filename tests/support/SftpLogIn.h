// An SFTP session to a test sshd that trusts exactly the server's host key
// and logs in with the fixture's client key alone (no agent, no ~/.ssh).
//
//   TSshdServer server;
//   TIdSFTP sftp;
//   PrepareSftp(sftp, server);
//   sftp.Connect();
#pragma once

#include "IdSFTP.h"
#include "SshdServer.h"

inline void PrepareSftp(TIdSFTP& ASftp, const TSshdServer& AServer) {
  ASftp.SSH.Host = AServer.Address();
  ASftp.SSH.Port = AServer.Port();
  ASftp.SSH.Username = AServer.User();
  ASftp.SSH.IdentityFile = AServer.ClientKeyFile();
  ASftp.SSH.UseAgent = false;
  ASftp.SSH.UseDefaultKeys = false;
  ASftp.SSH.ReadTimeout = 20000;
  const std::string fingerprint = AServer.HostKeyFingerprint();
  ASftp.SSH.OnHostKey = [fingerprint](const TIdSSHHostKey& AKey) { return AKey.Fingerprint == fingerprint; };
}
