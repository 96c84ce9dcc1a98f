// TSshdServer: OpenSSH's own server (/usr/sbin/sshd -D -e -f CONFIG) on a
// free loopback port, with everything it uses made for the test in a
// temporary folder that it removes when it is destroyed: the host key, the
// client keys and authorized_keys, the configuration, the PidFile, the log
// and the folder it serves ("root", where SFTP sessions start). The login
// user is the user running the test (root in CI: PermitRootLogin yes).
// Ready when the constructor returns; every process it started (sessions,
// subsystems) ends with Stop, Restart and the destructor.
//
//   TSshdServer server;                                   // ed25519 host key, internal-sftp
//   server.PutFile("a.txt", "alpha");                     // under RootDir()
//   ... connect to 127.0.0.1:server.Port() as server.User() with
//       server.ClientKeyFile(); trust server.HostKeyFingerprint() ...
//   EXPECT_TRUE(server.AuthRequests().empty());           // nothing before trust
//
//   TSshdServer hostile(TSshdOptions().WithHostileSftp("names"));
//   TSshdServer changed;  ...  changed.RestartWithNewHostKey();  // same port, new key
//
// Password and keyboard-interactive log-ins (WithPassword) need root and a
// private mount namespace; a test asks first and skips with the reason:
//
//   std::string why;
//   if (!TSshdServer::PasswordLoginsPossible(&why)) GTEST_SKIP() << why;
//   TSshdServer server(TSshdOptions().WithPassword("secret"));
//
// The log is sshd's standard error at LogLevel DEBUG1. Each authentication
// request that reaches the server is one line, sent before any method is tried:
//   debug1: userauth-request for user root service ssh-connection method none [preauth]
//   debug1: userauth-request for user root service ssh-connection method publickey [preauth]
// (also "... method password", "... method keyboard-interactive",
// "... method publickey-hostbound-v00@openssh.com"), and a log-in that succeeds:
//   Accepted publickey for root from 127.0.0.1 port 39464 ssh2: ED25519 SHA256:...
//   Accepted password for root from 127.0.0.1 port 39464 ssh2
//   Accepted keyboard-interactive/pam for root from 127.0.0.1 port 39464 ssh2
// A client that stops after the key exchange (a host key it does not trust)
// leaves "Connection closed by 127.0.0.1 port N [preauth]" and no
// userauth-request. (The SSH service request for "ssh-userauth" that comes
// before the first of them is not logged at any level.)
// With -e, a session's own process also writes its debug lines to the
// session's standard error, so a client gets a few lines of extended data
// ("debug1: permanently_set_uid: 0/0") on every channel, SFTP's included.
//
// The login user's shell runs a Subsystem command (internal-sftp excepted):
// an account whose shell is nologin can use internal-sftp only. As root,
// sshd refuses a key log-in to an account locked in /etc/shadow ("!...");
// root's "*" of Debian's images is not locked.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct TSshdOptions {
  // "127.0.0.1" or "::1".
  std::string Address = "127.0.0.1";
  // The host key's type: "ed25519", "ecdsa" (P-256) or "rsa" (3072 bits).
  std::string HostKeyType = "ed25519";
  // The command behind "Subsystem sftp"; empty: internal-sftp starting in RootDir().
  std::string Subsystem;
  // A mode of tests/support/hostile_sftp_server.py (see there) to serve
  // RootDir() with, instead of Subsystem.
  std::string HostileSftpMode;
  // Not empty: password and keyboard-interactive log-ins (through PAM) with
  // this password for User(), as well as keys. Needs PasswordLoginsPossible().
  std::string Password;
  // With Password: the "auth" lines of the PAM configuration, each module
  // asking its own prompt in a keyboard-interactive round of its own;
  // empty: "auth required pam_unix.so" alone (one round, the password).
  std::string PamAuth;
  // Not empty: a second authorized client key, encrypted with this passphrase.
  std::string KeyPassphrase;
  // Lines added to sshd_config as they are (the first value of an option wins in sshd).
  std::vector<std::string> ConfigLines;

  TSshdOptions& WithAddress(const std::string& AAddress);
  TSshdOptions& WithHostKeyType(const std::string& AType);
  TSshdOptions& WithSubsystem(const std::string& ACommand);
  TSshdOptions& WithHostileSftp(const std::string& AMode);
  TSshdOptions& WithPassword(const std::string& APassword);
  TSshdOptions& WithPamAuth(const std::string& ALines);
  TSshdOptions& WithPassphraseKey(const std::string& APassphrase);
  TSshdOptions& WithConfigLine(const std::string& ALine);
};

class TSshdServer {
public:
  // Whether password and keyboard-interactive log-ins can be offered here:
  // sshd checks passwords against the system's accounts, so the server runs
  // in a private mount namespace (unshare) where a shadow file and a PAM
  // configuration of the test's own are mounted over /etc/shadow and
  // /etc/pam.d/sshd; that needs root, unshare and mount. When not, AWhyNot
  // (if given) says why.
  static bool PasswordLoginsPossible(std::string* AWhyNot = nullptr);

  // Makes the keys and the configuration and starts sshd, waiting until it listens.
  // Throws std::runtime_error (with sshd's log) when it does not start within the bound.
  explicit TSshdServer(const TSshdOptions& AOptions = {});
  ~TSshdServer();
  TSshdServer(const TSshdServer&) = delete;
  TSshdServer& operator=(const TSshdServer&) = delete;

  const std::string& Address() const { return FOptions.Address; }
  int Port() const { return FPort; }
  // The account that logs in: the user running the test.
  const std::string& User() const { return FUser; }
  // The password, when the server takes one.
  const std::string& Password() const { return FOptions.Password; }
  // The folder the SFTP subsystem starts in (an absolute path on this machine).
  const std::string& RootDir() const { return FRootDir; }
  // The temporary folder that holds everything (removed by the destructor).
  const std::string& Dir() const { return FDir; }

  // The host key as the server presents it: its type name ("ssh-ed25519",
  // "ecdsa-sha2-nistp256", "ssh-rsa"), its public key blob (the bytes of the
  // SSH wire format), that blob in base64, and its fingerprint as
  // "ssh-keygen -l" prints it ("SHA256:" and unpadded base64).
  const std::string& HostKeyType() const { return FHostKeyType; }
  const std::string& HostKeyBlob() const { return FHostKeyBlob; }
  const std::string& HostKeyBase64() const { return FHostKeyBase64; }
  const std::string& HostKeyFingerprint() const { return FHostKeyFingerprint; }
  // The line a known_hosts file holds for this server: "[127.0.0.1]:PORT TYPE BASE64".
  std::string KnownHostsLine() const;

  // The authorized client key (ed25519, no passphrase), its ".pub" beside it.
  std::string ClientKeyFile() const { return FDir + "/id_ed25519"; }
  // The authorized client key encrypted with KeyPassphrase (only WithPassphraseKey).
  std::string PassphraseKeyFile() const { return FDir + "/id_ed25519_passphrase"; }
  const std::string& KeyPassphrase() const { return FOptions.KeyPassphrase; }

  // sshd's log since it was first started (all restarts); AFrom skips that
  // many bytes (a LogSize() taken earlier).
  std::string LogText(size_t AFrom = 0) const;
  size_t LogSize() const;
  // The file that holds the log.
  std::string LogFile() const { return FDir + "/sshd.log"; }
  // The log's "userauth-request" lines (see above), from AFrom on.
  std::vector<std::string> AuthRequests(size_t AFrom = 0) const;

  // Ends sshd and every session; the folder and the log stay until destruction.
  void Stop();
  // Stops (ending every session: a lost connection) and starts again on the same port with the same keys.
  void Restart();
  // Restarts with a new host key, of AType ("ed25519", "ecdsa", "rsa"; empty: the same type as before).
  void RestartWithNewHostKey(const std::string& AType = {});

  // Writes a file under RootDir(). Throws std::runtime_error.
  void PutFile(const std::string& AName, const std::string& AContent) const;
  // Reads a file under RootDir(). Throws std::runtime_error.
  std::string GetFile(const std::string& AName) const;

private:
  void MakeHostKey(const std::string& AType);
  void WriteConfig() const;
  void WritePasswordFiles() const;
  void Start();
  bool TryStart();

  TSshdOptions FOptions;
  std::string FDir;
  std::string FRootDir;
  std::string FUser;
  std::string FHostKeyType;
  std::string FHostKeyBlob;
  std::string FHostKeyBase64;
  std::string FHostKeyFingerprint;
  pid_t FPid = -1;
  int FPort = 0;
};
