// The SFTP session of a command line: the server's host key must be known
// (OpenSSH's known hosts and the program's own) or be exactly the one that
// --fingerprint names; the log-in tries the SSH agent, --identity, the keys
// in ~/.ssh, keyboard-interactive and the password (VONDREL_PASSWORD). A
// key's passphrase is KnownPassphrase, else comes from VONDREL_PASSPHRASE
// or is asked on the terminal, as are keyboard-interactive prompts.
#pragma once

#include <cstdint>
#include <string>

class TIdSFTP;

struct TSshOptions {
  std::string Host;
  int32_t Port = 22;
  // Empty: the local account's name, as ssh takes it.
  std::string User;
  std::string Password;
  std::string Identity;
  // A passphrase for the key to try before VONDREL_PASSPHRASE and the
  // terminal (a site's, from the keyring).
  std::string KnownPassphrase;
  // "SHA256:..." (or without the prefix): trust exactly this host key.
  std::string Fingerprint;
  // The program's own known-hosts file.
  std::string KnownHostsFile;
  int32_t ReadTimeout = 0;
};

// Connects ASftp as AOptions say. An unknown or changed host key prints the
// key's type and fingerprint on standard error and fails
// (EIdSSHHostKeyRejected) with nothing sent after the key exchange.
// Throws what TIdSFTP::Connect throws.
void OpenSftp(TIdSFTP& ASftp, TSshOptions AOptions);
