#include "window/files/DesktopApplication.h"

#include <QDesktopServices>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace {

// xdg-mime answers at once; the bound only keeps a broken one from freezing the window.
constexpr int kQueryBound = 3000;

// The desktop file of the type's default application, or empty.
QString DefaultApplication(const QString& xdgMime, const QString& mimeType) {
  QProcess query;
  query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
  if (!query.waitForFinished(kQueryBound)) {
    query.kill();
    query.waitForFinished();
    return {};
  }
  return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

}  // namespace

bool HasDesktopApplication(const QString& path) {
  const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (xdgMime.isEmpty())
    return true;
  const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
  QStringList types{type.name()};
  types += type.allAncestors();
  for (const QString& name : types)
    if (!DefaultApplication(xdgMime, name).isEmpty())
      return true;
  return false;
}

bool OpenWithDesktop(const QString& path) {
  return HasDesktopApplication(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
