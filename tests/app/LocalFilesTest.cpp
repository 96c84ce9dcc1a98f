// The local files of the file commands: Open's private temporary folder and
// files, and Save As's replace-on-completion destination.
#include "ReplacingFileStream.h"
#include "TestFiles.h"
#include "core/TempFolder.h"
#include "core/utils.h"

#include "IdPlainFileName.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Points the system's temporary folder at a fresh folder while it lives.
class TTempDirScope {
public:
  // FDir is declared before FSaved, so the fresh folder is made while TMPDIR still has its earlier
  // value. The body changes the variable only after that value has been saved.
  TTempDirScope() : FSaved(qgetenv("TMPDIR")) { qputenv("TMPDIR", QFile::encodeName(FDir.path())); }
  // The body runs before the members are destroyed, so TMPDIR stops naming the folder before FDir
  // removes it.
  ~TTempDirScope() { qputenv("TMPDIR", FSaved); }
  // Links in the path are resolved, because the tests compare whole paths as text.
  QString Path() const { return QDir(FDir.path()).canonicalPath(); }
  // For user id 1000 this ends in "/vondrel-ftp-1000". It has no closing slash, while
  // PrivateTempDir() returns its path with one.
  QString Private() const { return Path() + "/vondrel-ftp-" + QString::number(geteuid()); }

private:
  QTemporaryDir FDir;
  QByteArray FSaved;
};

// lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission bits. A missing path gives 0, which fails a comparison with 0600 or 0700.
mode_t ModeOf(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Runs f and returns the message of the EFCreateError it throws ("" if none).
template <typename F>
QString CreateErrorOf(F f) {
  // Only EFCreateError is turned into text. Another exception passes through and fails the test
  // that called this.
  try {
    f();
  } catch (const EFCreateError& e) {
    return QString::fromLocal8Bit(e.what());
  }
  return QString();
}

}  // namespace

class TestLocalFiles : public QObject {
  Q_OBJECT

private slots:
  void plainFileNames();
  void privateFolderIsTheUsersOwn();
  void privateFolderRefusesAPlantedFolder_data();
  void privateFolderRefusesAPlantedFolder();
  void tempFileIsPrivateAndFollowsNoLink();
  void hostileNamesWriteNothing_data();
  void hostileNamesWriteNothing();
  void replacingStreamCommits();
  void replacingStreamTakesTheLongestName();
  void replacingStreamWithoutCommitKeepsTheOldFile();
};

void TestLocalFiles::plainFileNames() {
  // The bytes need not be valid UTF-8: a lone \xe9 is still plain. The literal before "de" is
  // split because a hex escape would otherwise take the d and the e as further digits.
  const struct { const char* name; bool plain; } cases[] = {
      {"readme.txt", true}, {"my notes.txt", true}, {"..a", true}, {"a:b", true},
      {"\xc3\xbcnic\xc3\xb6" "de", true}, {"\xe9t\xe9", true},
      {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"../x", false},
      {"/etc/passwd", false}, {"a\\b", false}, {"a\nb", false}, {"a\rb", false}, {"\x01", false},
      {"tab\there", false}, {"del\x7f", false}};
  for (const auto& c : cases)
    QVERIFY2(IsPlainFileName(c.name) == c.plain, c.name);
  // The explicit length keeps the NUL inside the name. Passed as a C string it would end after "a"
  // and count as plain.
  QVERIFY(!IsPlainFileName(std::string_view("a\0b", 3)));
}

void TestLocalFiles::privateFolderIsTheUsersOwn() {
  TTempDirScope temp;
  const std::string dir = PrivateTempDir();
  QCOMPARE(QString::fromStdString(dir), temp.Private() + "/");
  QCOMPARE(ModeOf(temp.Private()), mode_t(0700));
  // The folder exists by now, so this call has to accept it instead of failing because it cannot
  // be created.
  QCOMPARE(PrivateTempDir(), dir);
  // A folder of ours that others could enter is closed to them.
  QVERIFY(::chmod(QFile::encodeName(temp.Private()).constData(), 0777) == 0);
  QCOMPARE(PrivateTempDir(), dir);
  QCOMPARE(ModeOf(temp.Private()), mode_t(0700));
}

void TestLocalFiles::privateFolderRefusesAPlantedFolder_data() {
  QTest::addColumn<QString>("planted");
  QTest::newRow("link to another folder") << "link";
  QTest::newRow("file") << "file";
  // Giving a folder to another user takes root rights, so other users run the test without this
  // row.
  if (geteuid() == 0)
    QTest::newRow("folder of another user") << "foreign";
}

void TestLocalFiles::privateFolderRefusesAPlantedFolder() {
  QFETCH(QString, planted);
  TTempDirScope temp;
  const QByteArray path = QFile::encodeName(temp.Private());
  const QString elsewhere = temp.Path() + "/elsewhere";
  QVERIFY(QDir().mkdir(elsewhere));
  if (planted == "link")
    QVERIFY(::symlink(QFile::encodeName(elsewhere).constData(), path.constData()) == 0);
  else if (planted == "file")
    Write(temp.Private(), "x");
  else
    QVERIFY(::mkdir(path.constData(), 0700) == 0 && ::chown(path.constData(), 65534, 65534) == 0);
  // The message names the planted path itself, also when that path is a link.
  QVERIFY(CreateErrorOf([] { PrivateTempDir(); }).startsWith("Cannot create file \"" + temp.Private() + "\". "));
  // Creating a file has to fail as well, or its content would land in the planted folder.
  QVERIFY(CreateErrorOf([] { CreatePrivateTempFile("x"); }) != "");
  // This check matters for the link row: nothing may have been created through the link.
  QVERIFY(QDir(elsewhere).isEmpty());
}

void TestLocalFiles::tempFileIsPrivateAndFollowsNoLink() {
  TTempDirScope temp;
  const QString path = QString::fromStdString(CreatePrivateTempFile("readme.txt"));
  QCOMPARE(path, temp.Private() + "/readme.txt");
  QCOMPARE(ModeOf(path), mode_t(0600));
  // A file left behind is emptied and closed to others again.
  Write(path, "old content");
  // The looser mode and the old content give the next call something to undo: 0644 must become
  // 0600 and the file must become empty.
  QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
  QCOMPARE(QString::fromStdString(CreatePrivateTempFile("readme.txt")), path);
  QCOMPARE(Content(path), QByteArray());
  QCOMPARE(ModeOf(path), mode_t(0600));
  // A link in the file's place is not followed.
  const QString victim = temp.Path() + "/victim";
  Write(victim, "precious");
  QVERIFY(::symlink(QFile::encodeName(victim).constData(),
                    QFile::encodeName(temp.Private() + "/link.txt").constData()) == 0);
  QVERIFY(CreateErrorOf([] { CreatePrivateTempFile("link.txt"); })
              .startsWith("Cannot create file \"" + temp.Private() + "/link.txt\". "));
  // The link's target is neither emptied nor overwritten, so the refusal comes before any
  // truncation.
  QCOMPARE(Content(victim), QByteArray("precious"));
}

void TestLocalFiles::hostileNamesWriteNothing_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::newRow("../x") << QByteArray("../x");
  QTest::newRow("a/b") << QByteArray("a/b");
  QTest::newRow("..") << QByteArray("..");
  QTest::newRow(".") << QByteArray(".");
  QTest::newRow("empty") << QByteArray("");
  QTest::newRow("control character") << QByteArray("a\rb");
}

void TestLocalFiles::hostileNamesWriteNothing() {
  QFETCH(QByteArray, name);
  TTempDirScope temp;
  // The subfolder "a" gives "a/b" an existing parent. Without it that write could fail for lack of
  // a folder, and the test would prove nothing about the name check.
  QVERIFY(QDir().mkpath(temp.Private() + "/a"));
  const QString error = CreateErrorOf([&] { CreatePrivateTempFile(name.toStdString()); });
  // The expected path is the temporary folder plus the raw name, without the private folder
  // between them. Latin-1 maps each byte to one character, so the control character survives the
  // comparison.
  QCOMPARE(error, "Cannot create file \"" + temp.Path() + "/" + QString::fromLatin1(name) +
                      "\". Not a plain file name");
  // "../x" would show up here, next to the private folder.
  QCOMPARE(QDir(temp.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
           QStringList{"vondrel-ftp-" + QString::number(geteuid())});
  QCOMPARE(QDir(temp.Private()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
           QStringList{"a"});
  QVERIFY(QDir(temp.Private() + "/a").isEmpty());
}

void TestLocalFiles::replacingStreamCommits() {
  QTemporaryDir dir;
  const QString old = dir.filePath("old.txt");
  Write(old, "old content that is longer");
  QVERIFY(::chmod(QFile::encodeName(old).constData(), 0640) == 0);
  {
    TReplacingFileStream stream(old.toStdString());
    stream.Write("new", 3);
    // Before Commit the destination still holds its old content in full; the three written bytes
    // are not visible under its name.
    QCOMPARE(Content(old), QByteArray("old content that is longer"));
    stream.Commit();
  }
  QCOMPARE(Content(old), QByteArray("new"));
  // The replacement takes over the mode of the file it replaces, here 0640.
  QCOMPARE(ModeOf(old), mode_t(0640));
  const QString fresh = dir.filePath("fresh.txt");
  // A fixed umask makes the mode of a new file predictable: 0666 without the bits of 022 is 0644.
  // The earlier mask is put back below, since it applies to the whole process.
  const mode_t mask = ::umask(022);
  {
    TReplacingFileStream stream(fresh.toStdString());
    stream.Write("x", 1);
    stream.Commit();
  }
  ::umask(mask);
  QCOMPARE(ModeOf(fresh), mode_t(0644));
  // Hidden files are listed too, so a leftover working file would be noticed under a dotted name
  // as well.
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"fresh.txt", "old.txt"}));
}

void TestLocalFiles::replacingStreamTakesTheLongestName() {
  QTemporaryDir dir;
  // 255 bytes is the usual limit for one file name on Linux. A working file named by adding
  // something to this name would be too long to create.
  const QString old = dir.filePath(QString(255, 'n'));
  Write(old, "old");
  {
    TReplacingFileStream stream(old.toStdString());
    stream.Write("new", 3);
    stream.Commit();
  }
  QCOMPARE(Content(old), QByteArray("new"));
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QString(255, 'n')});
}

void TestLocalFiles::replacingStreamWithoutCommitKeepsTheOldFile() {
  QTemporaryDir dir;
  const QString old = dir.filePath("old.txt");
  Write(old, "old content");
  try {
    TReplacingFileStream stream(old.toStdString());
    stream.Write("partial", 7);
    // The exception destroys the stream during unwinding without a Commit, as a broken transfer
    // would. The old file must stay and the partial one must vanish.
    throw EIdException("transfer failed");
  } catch (const EIdException&) {
  }
  QCOMPARE(Content(old), QByteArray("old content"));
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.txt"});
  // A folder that cannot be written is reported against the chosen name.
  const QString error =
      CreateErrorOf([&] { TReplacingFileStream stream(dir.filePath("missing/x.txt").toStdString()); });
  QCOMPARE(error, "Cannot create file \"" + dir.filePath("missing/x.txt") + "\". No such file or directory");
}

QTEST_MAIN(TestLocalFiles)
#include "LocalFilesTest.moc"
