// The remote-path rules of the window, as tables: the directory that a tree
// node stands for on "/" and on other servers, where Up stops, and the file
// name of a file line.

#include "core/RemotePath.h"

#include <QTest>

#include <string>
#include <vector>

class RemotePathTest : public QObject {
  Q_OBJECT

 private slots:
  // What a click in the tree enters, and what it leaves in RootDir.
  void nodeDirectory() {
    struct {
      const char* RootDir;
      char PathSep;
      std::vector<std::string> Names;  // top level first
      const char* Entered;
      const char* RootAfter;
    } cases[] = {
        {"/home/user", '/', {"a"}, "/home/user/a", "/home/user/"},
        {"/home/user", '/', {"a", "b"}, "/home/user/a/b", "/home/user/"},
        {"/home/user/", '/', {"a", "b"}, "/home/user/a/b", "/home/user/"},
        {"/", '/', {"a", "b"}, "/a/b", "/"},
        // No directory at connect time: the path stands alone.
        {"", '/', {"a", "b"}, "a/b", ""},
        {"/srv", '/', {"my dir", "x"}, "/srv/my dir/x", "/srv/"},
        // Other servers: from the server's root, RootDir plays no part.
        {"C:\\ftp", '\\', {"a", "b"}, "\\a\\b", "C:\\ftp"},
        {"C:\\ftp\\", '\\', {"a"}, "\\a", "C:\\ftp\\"},
        {"/home/user", '\\', {"a"}, "\\a", "/home/user"},
        // An empty name still takes its separator.
        {"/r", '/', {"", "b"}, "/r//b", "/r/"},
    };
    for (const auto& c : cases) {
      const std::string root = RemotePath::SlashEndedRoot(c.RootDir, c.PathSep);
      const std::string entered =
          RemotePath::NodeDirectory(root, c.PathSep, RemotePath::NodePath(c.Names, c.PathSep));
      QVERIFY2(entered == c.Entered, (std::string(c.RootDir) + " -> " + entered).c_str());
      QVERIFY2(root == c.RootAfter, (std::string(c.RootDir) + " -> " + root).c_str());
    }
    QCOMPARE(RemotePath::NodePath({}, '/'), std::string());
    QCOMPARE(RemotePath::NodePath({"only"}, '/'), std::string("only"));
  }

  // A node renamed in place stands for its new text; otherwise for the
  // bytes that the server listed, whatever their encoding.
  void nodeName() {
    struct {
      std::string Listed;
      QString Shown;
      std::string Name;
    } cases[] = {
        {"docs", "docs", "docs"},
        {"docs", "papers", "papers"},
        // Listed in Latin-1 or in UTF-8: the listed bytes go back.
        {"caf\xE9", QString::fromUtf8("café"), "caf\xE9"},
        {"gr\xC3\xBC\xC3\x9F", QString::fromUtf8("grüß"), "gr\xC3\xBC\xC3\x9F"},
        // Renamed: the typed text, as UTF-8.
        {"caf\xE9", QString::fromUtf8("cafés"), "caf\xC3\xA9s"},
        {"", "", ""},
    };
    for (const auto& c : cases)
      QVERIFY2(RemotePath::NodeName(c.Listed, c.Shown) == c.Name, qPrintable(c.Shown));
  }

  void upStopsOnlyAtTheSlash() {
    QVERIFY(RemotePath::IsTopDirectory("/"));
    for (const char* dir : {"", "//", "/home", "C:\\", "\\"})
      QVERIFY2(!RemotePath::IsTopDirectory(dir), dir);
  }

  void fileNameOfLine() {
    struct {
      const char* Line;
      const char* Name;
    } cases[] = {
        {"readme.txt       : -rw-r--r--   1 user     group    1234 Jan  1 12:00 ", "readme.txt"},
        {"a-rather-long-file-name.tar.gz : -rw-r--r--", "a-rather-long-file-name.tar.gz"},
        {"my notes.txt     : x", "my notes.txt"},
        {"  hand.txt  : made by hand", "hand.txt"},
        {"\t\x01name\x1F : x", "name"},
        // The first ":" ends the name, even one in a time further on.
        {"x:y : 12:00", "x"},
        {"no colon at all ", "no colon at all"},
        {": nameless", ""},
        {"", ""},
        {"gr\xC3\xBC\xC3\x9F.txt : x", "gr\xC3\xBC\xC3\x9F.txt"},
    };
    for (const auto& c : cases)
      QVERIFY2(RemotePath::FileNameOfLine(c.Line) == c.Name, c.Line);
  }

  void fileInDirectory() {
    struct {
      const char* Directory;
      char PathSep;
      const char* Path;
    } cases[] = {
        {"/home/user/a", '/', "/home/user/a/f.txt"},
        {"/", '/', "/f.txt"},
        {"/home/user/", '/', "/home/user/f.txt"},
        {"C:\\data", '\\', "C:\\data\\f.txt"},
        {"/C:/data/", '\\', "/C:/data/f.txt"},
        {"", '/', "f.txt"},
    };
    for (const auto& c : cases)
      QVERIFY2(RemotePath::FileInDirectory(c.Directory, c.PathSep, "f.txt") == c.Path, c.Directory);
  }
};

QTEST_GUILESS_MAIN(RemotePathTest)
#include "RemotePathTest.moc"
