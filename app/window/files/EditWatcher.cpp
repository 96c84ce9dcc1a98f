/*
 * Watches one file and its directory and emits Changed once the notifications have paused and the
 * content hash differs from FSeen. Each notification restarts the timer, so a burst of writes ends
 * in one check. Settled leaves FSeen alone: the change stays pending until TakeChange records it,
 * and Retry can have it announced again.
 */
#include "window/files/EditWatcher.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace {

// An empty result means that the file could not be read; an empty file still has a hash.
QByteArray ContentHash(const QString& path) {
  QFile file(path);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
    return {};
  return hash.result();
}

}  // namespace

TEditWatcher::TEditWatcher(QObject* parent) : QObject(parent), FQuiet(new QTimer(this)) {
  FQuiet->setSingleShot(true);
  FQuiet->setInterval(QuietInterval);
  connect(FQuiet, &QTimer::timeout, this, &TEditWatcher::Settled);
  connect(&FWatcher, &QFileSystemWatcher::fileChanged, this, &TEditWatcher::Touched);
  connect(&FWatcher, &QFileSystemWatcher::directoryChanged, this, &TEditWatcher::Touched);
}

void TEditWatcher::Watch(const QString& path, const TRemoteOrigin& origin) {
  Stop();
  FPath = path;
  FOrigin = origin;
  FSeen = ContentHash(path);
  FWatcher.addPath(path);
  // The directory reports a file that is replaced or created anew under the same name, after the
  // watch on the file itself has ended.
  FWatcher.addPath(QFileInfo(path).absolutePath());
}

void TEditWatcher::Stop() {
  FQuiet->stop();
  if (!FWatcher.files().isEmpty())
    FWatcher.removePaths(FWatcher.files());
  if (!FWatcher.directories().isEmpty())
    FWatcher.removePaths(FWatcher.directories());
  FPath.clear();
  FOrigin = {};
  FSeen.clear();
}

void TEditWatcher::Retry() {
  if (Watching())
    FQuiet->start();
}

bool TEditWatcher::TakeChange() {
  const QByteArray now = ContentHash(FPath);
  if (now.isEmpty())
    return false;
  const bool changed = now != FSeen;
  FSeen = now;
  return changed;
}

void TEditWatcher::Touched() {
  if (!Watching())
    return;
  // Replaced by a rename: the watch went with the old file.
  if (!FWatcher.files().contains(FPath) && QFileInfo::exists(FPath))
    FWatcher.addPath(FPath);
  FQuiet->start();
}

void TEditWatcher::Settled() {
  // A file that is gone or unreadable for now has nothing to upload.
  const QByteArray now = ContentHash(FPath);
  if (!now.isEmpty() && now != FSeen)
    emit Changed();
}
