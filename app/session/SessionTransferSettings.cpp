/*
 * Builds a connection's settings from whichever engine the session's last Open chose.
 */
#include "session/SessionTransferSettings.h"

#include "session/HostKeyTrust.h"
#include "session/Session.h"

TIdTransferSettings SessionTransferSettings(const TSession& session) {
  if (!session.Sftp())
    return TIdTransferSettings::Of(session.Engine());
  TIdTransferSettings settings = TIdTransferSettings::Of(session.SftpEngine());
  // Set for SFTP alone; FTP settings have already returned.
  settings.KnownHostsFile = KnownHostsFile();
  return settings;
}
