#pragma once
// Everything that the program keeps in its settings file (SettingsFileName),
// never in Login.ini, by named keys in this one place: the Settings dialog's
// network, transfer and queue settings and the bounds of a folder walk
// (groups "Network", "Transfer", "Queue", "Batch"), the connect dialog's Encryption choice and SFTP key file ("Connect"), the servers
// allowed to go unencrypted ("Unencrypted"), the programs that Open starts
// per server and extension ("OpenWith"), the local folder synchronized with
// each server ("Synchronize"), whether the Message Log and the
// details view show ("View") and the main window's layout ("Window").

#include "settings/AppSettings.h"

#include "IdFTPTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The main window's layout, as QWidget::saveGeometry, QMainWindow::saveState
// and QSplitter::saveState give it; all empty until a window has been closed.
struct TStoredLayout {
  QByteArray Geometry;
  QByteArray State;
  QByteArray Splitter;
};

class TSettingsStore {
 public:
  // The stored network settings and walk bounds; a missing or unreadable
  // value, or one out of its range, is its default, but for the number of
  // simultaneous transfers, which is brought into its range.
  static TAppSettings Network();
  // Stores the network settings for the next run (the walk bounds only the file sets).
  static void SetNetwork(const TAppSettings& settings);

  // The connect dialog's Encryption choice; plain FTP when none is stored or
  // the stored one is unknown.
  static TIdUseTLS Encryption();
  static void SetEncryption(TIdUseTLS encryption);
  // The connect dialog's key file for SFTP servers; empty when none is stored.
  static QString KeyFile();
  static void SetKeyFile(const QString& keyFile);

  // Whether the person allowed unencrypted sessions with the server ("host:port").
  static bool PlainSessionAllowed(const QByteArray& server);
  static void AllowPlainSession(const QByteArray& server);
  // The servers allowed so, and taking one back.
  static QList<QByteArray> PlainSessionServers();
  static void ForgetPlainSession(const QByteArray& server);

  // The program that Open starts for files of this name's extension from
  // the server; empty when none was chosen.
  static QString OpenWithProgram(const QByteArray& server, const QString& fileName);
  static void SetOpenWithProgram(const QByteArray& server, const QString& fileName, const QString& program);
  // A program that another server's files of this type open with, and that server.
  static std::optional<std::pair<QString, QString>> OpenWithElsewhere(const QByteArray& server,
                                                                      const QString& fileName);

  // Whether the Message Log pane is shown; hidden unless stored otherwise.
  static bool MessageLogShown();
  static void SetMessageLogShown(bool shown);
  // Whether the file list shows the details view; the lines unless stored otherwise.
  static bool DetailsShown();
  static void SetDetailsShown(bool shown);

  // The local folder last synchronized with the server ("scheme://user@host:port"); empty when none.
  static QString SyncFolder(const QByteArray& server);
  static void SetSyncFolder(const QByteArray& server, const QString& folder);

  static TStoredLayout WindowLayout();
  static void SetWindowLayout(const TStoredLayout& layout);
};
