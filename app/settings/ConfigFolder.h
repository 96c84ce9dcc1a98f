#pragma once
// Where the program keeps what it remembers for the person across runs,
// besides Login.ini: its settings, the certificates and SSH host keys trusted for good, the
// Site Manager's sites and the unfinished transfers. The folder is
// "vondrel-ftp" in the user's configuration folder ($XDG_CONFIG_HOME, else
// ~/.config).

#include <QString>

// The folder; it may not exist yet.
QString ConfigFolder();
// The settings file, read and written with QSettings.
QString SettingsFileName();
// The file of certificates trusted for good.
QString TrustFileName();
// The Site Manager's sites (no passwords).
QString SitesFileName();
// The transfer queue's unfinished items (no passwords).
QString QueueFileName();
// The SSH host keys that "Always trust" keeps, in OpenSSH's known_hosts format.
QString KnownHostsFileName();
