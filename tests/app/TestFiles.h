#pragma once
// Local files for window tests: whole contents, folder entries, a limit on
// file size that makes writes fail as on a full disk.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTest>

#include <csignal>
#include <map>
#include <sys/resource.h>

// The file's bytes, or "<missing>".
inline QByteArray Content(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void Write(const QString& path, const QByteArray& bytes) {
  QVERIFY(QDir().mkpath(QFileInfo(path).path()));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

// The folder's entries by name, hidden ones included.
inline QStringList Entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// While it lives, this process cannot write a file past `bytes`: the write
// fails with EFBIG (SIGXFSZ ignored), as a full disk fails it. Both are
// restored at the end.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &FOldAction);
    ::getrlimit(RLIMIT_FSIZE, &FOldLimit);
    rlimit limit = FOldLimit;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FOldLimit);
    ::sigaction(SIGXFSZ, &FOldAction, nullptr);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  struct sigaction FOldAction {};
  rlimit FOldLimit{};
};

// The files below a local folder, by their paths inside it, with their bytes.
inline std::map<QString, QByteArray> Tree(const QString& root) {
  std::map<QString, QByteArray> files;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files[QDir(root).relativeFilePath(path)] = Content(path);
  }
  return files;
}
