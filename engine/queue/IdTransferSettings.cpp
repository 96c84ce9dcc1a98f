/*
 * Copies what opens a session out of a live one and into an engine that is not yet connected, with
 * one pair of Of and ApplyTo for FTP and one for SFTP. The object between them holds values of its
 * own, so it stays usable when the browsing session changes or ends. Destruction and both
 * assignments pass through WipePasswords. The FTP Of is not a plain copy: encryption and data mode
 * may come out stricter or different from what the session was configured with.
 */
#include "IdTransferSettings.h"

#include "IdKnownHosts.h"
#include "IdSFTP.h"

#include "IdSecretText.h"

#include <utility>

TIdTransferSettings& TIdTransferSettings::operator=(const TIdTransferSettings& A) {
  // The temporary takes the full copy first, so an allocation that fails leaves this object as it
  // was.
  if (this != &A) *this = TIdTransferSettings(A);
  return *this;
}

// Names the fields one by one: a field added to the struct must be added here too, or both
// assignments drop it, while the defaulted constructors carry it along.
TIdTransferSettings& TIdTransferSettings::operator=(TIdTransferSettings&& A) noexcept {
  // Without this test a self-move would wipe the object's own passwords.
  if (this == &A) return *this;
  WipePasswords();
  Host = std::move(A.Host);
  Port = A.Port;
  Username = std::move(A.Username);
  // A moved short string leaves its bytes behind in A's own room: swapped,
  // they are wiped with A.
  Password.swap(A.Password);
  Proxy.Host = std::move(A.Proxy.Host);
  Proxy.UserName = std::move(A.Proxy.UserName);
  Proxy.Password.swap(A.Proxy.Password);
  Proxy.ProxyType = A.Proxy.ProxyType;
  Proxy.Port = A.Proxy.Port;
  UseTLS = A.UseTLS;
  CAFile = std::move(A.CAFile);
  TrustedFingerprint = std::move(A.TrustedFingerprint);
  DataPortMode = A.DataPortMode;
  Passive = A.Passive;
  ReadTimeout = A.ReadTimeout;
  Sftp = A.Sftp;
  IdentityFile = std::move(A.IdentityFile);
  UseAgent = A.UseAgent;
  UseDefaultKeys = A.UseDefaultKeys;
  Passphrase.swap(A.Passphrase);
  TrustedHostKey = std::move(A.TrustedHostKey);
  KnownHostsFile = std::move(A.KnownHostsFile);
  A.WipePasswords();
  return *this;
}

TIdTransferSettings::~TIdTransferSettings() { WipePasswords(); }

void TIdTransferSettings::WipePasswords() {
  TIdSecretText::Wipe(Password);
  TIdSecretText::Wipe(Proxy.Password);
  TIdSecretText::Wipe(Passphrase);
}

TIdTransferSettings TIdTransferSettings::Of(const TIdFTP& ASession) {
  TIdTransferSettings settings;
  settings.Host = ASession.Host;
  settings.Port = ASession.Port;
  settings.Username = ASession.Username;
  settings.Password = ASession.Password;
  settings.Proxy = ASession.ProxySettings();
  settings.UseTLS = ASession.UseTLS;
  settings.CAFile = ASession.CAFile;
  settings.TrustedFingerprint = ASession.TrustedFingerprint;
  if (ASession.Encrypted()) {
    // A session with optional TLS that did get encrypted gives utUseRequireTLS, so its connections
    // cannot fall back to plain text. Implicit TLS stays, since it is encrypted from the first
    // byte and needs another way of connecting.
    if (settings.UseTLS != utUseImplicitTLS) settings.UseTLS = utUseRequireTLS;
    settings.TrustedFingerprint = ASession.PeerFingerprint();
  }
  // Where the session may fall back to passive, its transfer connections go
  // passive from the start: their commands go in one round trip only that
  // way, and many connections each waiting for the server to connect back
  // trip up servers (pyftpdlib loses one's waiting PORT when another ends).
  const bool passive = ASession.PassiveInUse() || ASession.DataPortMode == dpmActiveThenPassive;
  // dpmActiveThenPassive becomes dpmPassive even while active still works; dpmActive stays active
  // unless PassiveInUse() says otherwise.
  settings.DataPortMode = passive ? dpmPassive : ASession.DataPortMode;
  settings.Passive = ASession.Passive;
  settings.ReadTimeout = ASession.ReadTimeout;
  return settings;
}

void TIdTransferSettings::ApplyTo(TIdFTP& AFTP) const {
  AFTP.Host = Host;
  AFTP.Port = Port;
  AFTP.Username = Username;
  AFTP.Password = Password;
  AFTP.SetProxySettings(Proxy);
  AFTP.UseTLS = UseTLS;
  AFTP.CAFile = CAFile;
  AFTP.TrustedFingerprint = TrustedFingerprint;
  AFTP.DataPortMode = DataPortMode;
  AFTP.Passive = Passive;
  AFTP.ReadTimeout = ReadTimeout;
}

TIdTransferSettings TIdTransferSettings::Of(const TIdSFTP& ASession) {
  TIdTransferSettings settings;
  settings.Sftp = true;
  const TIdSSHSession& ssh = ASession.SSH;
  settings.Host = ssh.Host;
  settings.Port = ssh.Port;
  settings.Username = ssh.Username;
  settings.Password = ssh.Password;
  settings.ReadTimeout = ssh.ReadTimeout;
  settings.IdentityFile = ssh.IdentityFile;
  settings.UseAgent = ssh.UseAgent;
  settings.UseDefaultKeys = ssh.UseDefaultKeys;
  settings.Passphrase = ssh.Passphrase();
  settings.TrustedHostKey = ssh.HostKey().Fingerprint;
  return settings;
}

void TIdTransferSettings::ApplyTo(TIdSFTP& ASFTP) const {
  TIdSSHSession& ssh = ASFTP.SSH;
  ssh.Host = Host;
  ssh.Port = Port;
  ssh.Username = Username;
  ssh.Password = Password;
  ssh.ReadTimeout = ReadTimeout;
  ssh.IdentityFile = IdentityFile;
  ssh.UseAgent = UseAgent;
  ssh.UseDefaultKeys = UseDefaultKeys;
  ssh.KnownPassphrase = Passphrase;
  // The callback captures copies, so it may outlive these settings.
  ssh.OnHostKey = [trusted = TrustedHostKey, file = KnownHostsFile, host = Host,
                   port = Port](const TIdSSHHostKey& AKey) {
    // With no fingerprint to compare, every key is refused.
    if (trusted.empty() || AKey.Fingerprint != trusted) return false;
    // The file is read at each check, so a revocation entered after the settings were taken
    // counts. Any result but hkRevoked passes, an unknown host too, because the fingerprint has
    // matched already.
    return file.empty() || TIdKnownHosts(file).Check(host, port, AKey.Type, AKey.Blob) != hkRevoked;
  };
}
