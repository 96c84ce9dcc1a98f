#include "settings/ConfigFolder.h"

#include <QStandardPaths>

QString ConfigFolder() {
  // Named after the program, not after the running file, so that every
  // build and the installed program share it.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/vondrel-ftp");
}

QString SettingsFileName() {
  return ConfigFolder() + QStringLiteral("/vondrel-ftp.conf");
}

QString TrustFileName() {
  return ConfigFolder() + QStringLiteral("/trusted-certificates");
}

QString SitesFileName() {
  return ConfigFolder() + QStringLiteral("/sites.json");
}

QString QueueFileName() {
  return ConfigFolder() + QStringLiteral("/queue.json");
}

QString KnownHostsFileName() {
  return ConfigFolder() + QStringLiteral("/known_hosts");
}
