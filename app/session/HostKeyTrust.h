#pragma once
// The window's answer to the SSH session's question about a server's host
// key, asked after the key exchange and before anything of the log-in is
// sent. A key that the known hosts hold (OpenSSH's files or the program's
// own, KnownHostsFileName) is trusted without asking. An unknown key is shown
// with its type and SHA-256 fingerprint: "Trust once" trusts it for this
// session, "Always trust" also writes it into the program's own file,
// "Cancel" (the default for Enter and Escape) ends the session. A key that
// differs from a known one gets a warning, with Cancel the default; a
// revoked key is refused with a message. A file that cannot be written is
// told in a message box; nothing is thrown through the session's handshake.

#include "IdSSHSession.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TDialogs;
class TIdKnownHosts;

class THostKeyTrust {
 public:
  // Asks through the dialogs, over the parent window.
  THostKeyTrust(TDialogs& dialogs, QWidget* parent);
  ~THostKeyTrust();

  // Reads the known hosts for a session to the host at the port; gives the
  // key types known for it, which the session offers first.
  std::vector<std::string> Prepare(const std::string& host, int32_t port);
  // The session's OnHostKey: true trusts the key for this session.
  bool Decide(const TIdSSHHostKey& key);
  // Until Unpin, trusts only the key with this fingerprint (the one accepted
  // for a lost session) and asks nothing; a key revoked since is refused
  // with its message all the same.
  void Pin(const std::string& fingerprint);
  void Unpin();
  // Whether the last key decided on was revoked (and the person told so).
  bool Revoked() const { return FRevoked; }

 private:
  TDialogs& Dialogs;
  QWidget* Parent;
  std::unique_ptr<TIdKnownHosts> FHosts;
  std::string FHost;
  int32_t FPort = 22;
  bool FPinned = false;
  bool FRevoked = false;
  std::string FPinnedFingerprint;

  QString ServerText() const;
  void Store(const TIdSSHHostKey& key);
};

// The program's own known hosts file as the engine takes its name.
std::string KnownHostsFile();
