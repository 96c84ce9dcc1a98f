#pragma once
// Watches the file that Open downloaded, so that what the person changes in
// it can go back to the server. It remembers where the file came from, and
// reports a change once the file has been quiet for a moment (editors often
// write twice in a row) and its content differs from the content last seen.
// An editor that saves by writing a new file and renaming it over the old
// one leaves the watcher without its file: the folder is watched too, and
// the file is watched again when it is back.

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <string>

class QTimer;

// Where an opened file came from: the session's server (login, host and
// port) and the directory and name there, as the server's bytes.
struct TRemoteOrigin {
  std::string Server;
  std::string Directory;
  std::string Name;
};

class TEditWatcher : public QObject {
  Q_OBJECT

 public:
  // How long the file must stay quiet before a change counts, in ms.
  static constexpr int QuietInterval = 300;

  explicit TEditWatcher(QObject* parent = nullptr);

  // Watches the local file, whose content now counts as unchanged. Ends the
  // watching of any other file.
  void Watch(const QString& path, const TRemoteOrigin& origin);
  // Ends the watching.
  void Stop();
  // A change reported that could not be taken up now: it is reported again
  // once the file has been quiet for another moment.
  void Retry();
  // Whether the content differs from the content last seen; either way, the
  // content now counts as seen. False while the file cannot be read.
  bool TakeChange();

  bool Watching() const { return !FPath.isEmpty(); }
  const QString& Path() const { return FPath; }
  const TRemoteOrigin& Origin() const { return FOrigin; }

 signals:
  // The content differs from the content last seen.
  void Changed();

 private:
  QFileSystemWatcher FWatcher;
  QTimer* FQuiet;
  QString FPath;
  TRemoteOrigin FOrigin;
  // The SHA-256 of the content last seen; empty for a file that could not be read.
  QByteArray FSeen;

  void Touched();
  void Settled();
};
