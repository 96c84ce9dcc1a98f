#pragma once
// The network settings of the Settings dialog: how data connections are
// made, the bound on the engine's waits and the keep-alive of an idle
// session, whether folder transfers keep modification times, and how the
// transfer queue runs; and the bounds of a folder walk, which only the
// settings file sets. TSettingsStore keeps them.

#include "IdFTPTypes.h"

#include <QtGlobal>

struct TAppSettings {
  static constexpr int MinWaitSeconds = 5;
  static constexpr int MaxWaitSeconds = 3600;
  static constexpr int MinKeepAliveSeconds = 10;
  static constexpr int MaxKeepAliveSeconds = 3600;
  static constexpr int MinConnections = 1;
  static constexpr int MaxConnections = 10;

  TIdDataPortMode DataPortMode = dpmActiveThenPassive;
  int WaitSeconds = 60;
  bool KeepAlive = false;
  int KeepAliveSeconds = 60;
  // Folder transfers (Download Folder, Upload Folder) give each file the
  // modification time of the file it copies, where the server tells or takes it.
  bool KeepTimes = true;
  // How many transfers of the queue run at once, each over a connection of its own.
  int Connections = 2;
  // Several files, folders, drops and edited files going back move in the
  // transfer queue (else as one batch on the browsing session).
  bool QueueSeveral = true;
  // Single-file Save As and Upload go through the transfer queue too.
  bool QueueSingleFiles = false;
  // The bounds of a folder walk: past this many folders it transfers
  // nothing. The bounds are read from the file, never written: the dialog
  // does not show them.
  int BatchMaxFolders = 100'000;
  // The same for files.
  int BatchMaxFiles = 1'000'000;
  // The same for bytes of listings.
  qint64 BatchMaxListingBytes = qint64{1} << 30;

  friend bool operator==(const TAppSettings&, const TAppSettings&) = default;
};
