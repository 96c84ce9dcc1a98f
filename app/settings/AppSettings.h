#pragma once
// The network settings of the Settings dialog as the program's settings file
// keeps them (group "Network"), never in Login.ini: how data connections are
// made, the bound on the engine's waits and the keep-alive of an idle session.
// The same file keeps which panes the window shows (group "View"), the main
// window's layout as the person left it (group "Window"), and the bounds of
// a folder walk (group "Batch"), which only the file sets.

#include "IdFTP.h"

#include <QByteArray>
#include <QString>

struct TAppSettings {
  static constexpr int MinWaitSeconds = 5;
  static constexpr int MaxWaitSeconds = 3600;
  static constexpr int MinKeepAliveSeconds = 10;
  static constexpr int MaxKeepAliveSeconds = 3600;

  TIdDataPortMode DataPortMode = dpmActiveThenPassive;
  int WaitSeconds = 60;
  bool KeepAlive = false;
  int KeepAliveSeconds = 60;
  // The bounds of a folder walk: past this many folders it transfers
  // nothing. The bounds are read from the file, never written: the dialog
  // does not show them.
  int BatchMaxFolders = 100'000;
  // The same for files.
  int BatchMaxFiles = 1'000'000;
  // The same for bytes of listings.
  qint64 BatchMaxListingBytes = qint64{1} << 30;

  // The stored settings; a missing or unreadable value, or one out of its
  // range, is its default.
  static TAppSettings Load();
  // Stores the settings for the next run.
  void Save() const;

  friend bool operator==(const TAppSettings&, const TAppSettings&) = default;
};

// The word that the settings file holds for a data connection mode
// ("active-then-passive", "active", "passive").
QString DataPortModeWord(TIdDataPortMode mode);

// Whether the Message Log pane is shown; hidden unless stored otherwise.
bool MessageLogShown();
void SetMessageLogShown(bool shown);

// The main window's layout, as QWidget::saveGeometry, QMainWindow::saveState
// and QSplitter::saveState give it; all empty until a window has been closed.
struct TStoredLayout {
  QByteArray Geometry;
  QByteArray State;
  QByteArray Splitter;
};
TStoredLayout StoredWindowLayout();
void SetStoredWindowLayout(const TStoredLayout& layout);
