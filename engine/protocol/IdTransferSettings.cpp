/*
 * Takes one FTP session's connection settings as a value and writes them onto another session,
 * adjusted on the way to what the first has in use.
 */
#include "IdTransferSettings.h"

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
  // With encryption running, any mode but implicit becomes utUseRequireTLS, and the connected
  // peer's fingerprint replaces the configured one.
  if (ASession.Encrypted()) {
    if (settings.UseTLS != utUseImplicitTLS) settings.UseTLS = utUseRequireTLS;
    settings.TrustedFingerprint = ASession.PeerFingerprint();
  }
  // Passive mode already in use wins over the configured mode.
  settings.DataPortMode = ASession.PassiveInUse() ? dpmPassive : ASession.DataPortMode;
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
