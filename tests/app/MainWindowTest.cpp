// The main window against the scripted FTP server: connecting, the status
// bar, browsing the tree, what failures leave behind, and that no two
// exchanges ever interleave.

#include "IdException.h"
#include "IdFTP.h"
#include "ListingFtpServer.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace {

// The "total" line and the entries "." and ".." must not reach the window: from these six lines
// the tree shows a and c, and the file list shows readme.txt.
const std::vector<std::string> kHomeListing = {
    "total 8",
    "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 .",
    "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 ..",
    "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 a",
    "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 c",
    "-rw-r--r--   1 user     group        1024 Jan  1 12:00 readme.txt",
};
// Holds one folder and one file, so opening "a" changes both the tree and the file list.
const std::vector<std::string> kAListing = {
    "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 b",
    "-rw-r--r--   1 user     group          10 Jan  1 12:00 inner.txt",
};
const std::vector<std::string> kBListing = {
    "-rw-r--r--   1 user     group          20 Jan  1 12:00 deep.txt",
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;

 private slots:
  void initTestCase() {
    // The connect dialog writes Login.ini into the current directory.
    QVERIFY(FDir.isValid());
    QVERIFY(QDir::setCurrent(FDir.path()));
  }

  void layoutAndSettings() {
    TWindowDriver w;
    QCOMPARE(w.Main.windowTitle(), QString("Vondrel FTP Client"));
    QCOMPARE(w.File1()->title(), QString("&File"));
    QCOMPARE(w.Login1()->text(), QString("&Connect"));
    QCOMPARE(w.Disconnect1()->text(), QString("&Disconnect"));
    QVERIFY(w.N1()->isSeparator());
    QCOMPARE(w.Exit1()->text(), QString("E&xit"));
    QCOMPARE(w.Help1()->title(), QString("&Help"));
    QCOMPARE(w.About1()->text(), QString("&About"));
    QStringList popup;
    for (QAction* action : w.PopupMenu1()->actions())
      popup << action->text();
    // A separator has an empty text, so the "" entries mark where the groups of the menu are
    // parted.
    QCOMPARE(popup, QStringList({"Open", "Save As", "Add to Queue", "Upload", "Delete File", "Create Directory", "",
                                 "Rename...", "Delete Folder...", "Permissions...", "", "Synchronize..."}));
    QCOMPARE(w.bbConnect()->toolTip(), QString("Connect"));
    QCOMPARE(w.bbDisconnect()->toolTip(), QString("Disconnect"));
    QCOMPARE(w.bbConnect()->geometry(), QRect(16, 8, 38, 26));
    QCOMPARE(w.bbUp()->geometry(), QRect(160, 8, 33, 25));
    QCOMPARE(w.Panel1()->height(), 41);
    const QFontMetrics metrics(w.ListBox1()->font());
    // Narrow and wide letters are equally wide only in a fixed-width font. The file list needs
    // one, because it lines up its columns by padding names with blanks.
    QCOMPARE(metrics.horizontalAdvance("iiii"), metrics.horizontalAdvance("WWWW"));
    QCOMPARE(w.ImageList1().size(), 2);
    QCOMPARE(w.FTP()->ReadTimeout, TWindowParts::EngineWaitBound);
    QCOMPARE(TWindowParts::EngineWaitBound, 60000);
    QCOMPARE(w.FTP()->Port, 21);
    QVERIFY(!w.FTP()->Passive);
    // No separator is known before a connect; the server's system type decides it.
    QCOMPARE(w.PathSep(), '\0');
    QCOMPARE(w.ExpectedSize(), int64_t(0));
  }

  void aboutShowsTheAboutBox() {
    TWindowDriver w;
    w.About1()->trigger();
    QCOMPARE(w.Dialogs.ModalTitles, QStringList({"About"}));
    QVERIFY(w.Dialogs.Messages.empty());
  }

  void connectCancelledSendsNothing() {
    TListingFtpServer server;
    TWindowDriver w;
    // The password and the list line are put there first, so that the checks below can tell a
    // cancelled connect from one that clears them.
    w.Login.edPassword->setText("typed before");
    w.ListBox1()->addItem("old line");
    w.Dialogs.ModalAnswers.push_back(
        [&](QDialog&) { QTest::mouseClick(w.Login.bbCancel, Qt::LeftButton); });
    w.Login1()->trigger();
    QCOMPARE(server.SessionsStarted(), 0);
    QVERIFY(w.PanelTexts().isEmpty());
    QCOMPARE(w.Login.edPassword->text(), QString("typed before"));
    QCOMPARE(w.Files(), QStringList({"old line"}));
  }

  void connectShowsStatusesTreeAndFiles() {
    TListingFtpServer server;
    server.SetListing("/home/user", kHomeListing);
    TWindowDriver w;
    w.Connect(server);
    QVERIFY(w.Dialogs.Messages.empty());
    // Building the tree from its top asks for the directory twice before LIST. A click on a node
    // asks once, after its CWD.
    QCOMPARE(CommandsFrom(server, 0),
             TCommands({"USER u", "PASS p", "TYPE I", "SYST", "PWD", "PWD", "LIST"}));
    const QString address = QString("127.0.0.1:%1").arg(server.Port());
    // A listing shorter than one receive buffer (32768 bytes) reports no byte count.
    const QStringList texts = w.PanelTexts();
    // The closing texts appear even on the first connect, since an attempt begins by disconnecting
    // whether or not there is a connection.
    QCOMPARE(texts, QStringList({"Connecting to : " + address, "Disconnecting.", "Disconnected.",
                                 "Connecting to 127.0.0.1.",
                                 "Connected.", "Connection established", "Starting FTP transfer",
                                 "idle", "Transfer complete",
                                 "Connected to : 127.0.0.1 UNIX Type: L8"}));
    QCOMPARE(w.PanelText(), QString("Connected to : 127.0.0.1 UNIX Type: L8"));
    QCOMPARE(w.Tree(), QStringList({"a", "c"}));
    // The name is padded to 17 characters and followed by ": " and the listing line without the
    // name. "readme.txt" has 10 characters, so 7 blanks follow it.
    QCOMPARE(w.Files(), QStringList({"readme.txt       : -rw-r--r--   1 user     group        1024 "
                                     "Jan  1 12:00 "}));
    QCOMPARE(w.laCurrentDir()->text(), QString("/home/user"));
    QCOMPARE(w.RootDir(), std::string("/home/user"));
    QCOMPARE(w.PathSep(), '/');
    // The password is gone from the dialog after the attempt, while the server text stays for the
    // next one.
    QCOMPARE(w.Login.edPassword->text(), QString());
    QCOMPARE(w.Login.edServer->text(), address);
    // Folder images: image 0 normally, image 1 while selected.
    const QIcon icon = w.Node("a")->icon(0);
    // The pixmaps are compared as images, pixel by pixel.
    QCOMPARE(icon.pixmap(16, QIcon::Normal).toImage(), w.ImageList1()[0].toImage());
    QCOMPARE(icon.pixmap(16, QIcon::Selected).toImage(), w.ImageList1()[1].toImage());
    QVERIFY(!w.Busy());
  }

  void listingProgressAgainstTheExpectedSize() {
    // 1000 lines of 71 bytes with CR LF: two full 32768-byte buffers are reported, the rest not.
    std::vector<std::string> big;
    // The lines add up to 71000 bytes. Two buffers take 65536 of them, and the remaining 5464 do
    // not fill a third, so they bring no progress text.
    for (int i = 0; i < 1000; ++i) {
      char line[80];
      std::snprintf(line, sizeof line, "-rw-r--r--   1 user     group        1234 Jan  1 12:00 f%09d.txt", i);
      big.emplace_back(line);
    }
    TListingFtpServer server;
    server.SetListing("/home/user", big);
    TWindowDriver w;
    // The value is shown as it stands, so the texts read "out of -1".
    w.ExpectedSize() = -1;  // as after a size query that the server refused
    w.Connect(server);
    const QStringList texts = w.PanelTexts();
    // The connect's own texts come before this point and are checked in
    // connectShowsStatusesTreeAndFiles().
    const int first = texts.indexOf("Starting FTP transfer");
    QCOMPARE(texts.mid(first), QStringList({"Starting FTP transfer", "32768 out of -1", "65536 out of -1",
                                            "idle", "Transfer complete",
                                            "Connected to : 127.0.0.1 UNIX Type: L8"}));
    QCOMPARE(w.Files().size(), 1000);
  }

  void pathSeparatorFollowsTheSystemType_data() {
    QTest::addColumn<QString>("syst");
    QTest::addColumn<char>("separator");
    QTest::addColumn<QString>("shown");
    // Only this row gives a slash. The comparison minds capitals, as the "unix" row shows, and
    // other types get a backslash.
    QTest::newRow("UNIX") << "215 UNIX Type: L8" << '/' << "UNIX Type: L8";
    QTest::newRow("Windows_NT") << "215 Windows_NT" << '\\' << "Windows_NT";
    // A refused SYST does not fail the connect; the type then reads "Unknown".
    QTest::newRow("Unknown") << "500 SYST not understood" << '\\' << "Unknown";
    QTest::newRow("lower case") << "215 unix" << '\\' << "unix";
  }
  void pathSeparatorFollowsTheSystemType() {
    QFETCH(QString, syst);
    QFETCH(char, separator);
    QFETCH(QString, shown);
    TListingFtpServer server;
    server.Reply("SYST", syst.toStdString());
    TWindowDriver w;
    w.Connect(server);
    QCOMPARE(w.PathSep(), separator);
    QCOMPARE(w.PanelText(), "Connected to : 127.0.0.1 " + shown);
  }

  void failedConnectKeepsTreeAndList_data() {
    QTest::addColumn<QString>("failure");
    QTest::newRow("refused port") << "refused";
    QTest::newRow("wrong password") << "password";
    QTest::newRow("greeting 421") << "greeting";
    QTest::newRow("unknown host") << "host";
  }
  void failedConnectKeepsTreeAndList() {
    QFETCH(QString, failure);
    TListingFtpServer server;
    server.SetListing("/home/user", kHomeListing);
    TWindowDriver w;
    // A good connect comes first, so that there is a tree and a file list for the failing one to
    // keep.
    w.Connect(server);
    QCOMPARE(w.Tree(), QStringList({"a", "c"}));
    QString target = QString("127.0.0.1:%1").arg(server.Port());
    if (failure == "refused") {
      int closedPort = 0;
      {
        // The probe takes a free port and gives it up at the end of the block. Nothing listens
        // there afterwards, so a connect to it is refused.
        TTestSocket probe = TTestSocket::Listen();
        closedPort = probe.LocalPort();
      }
      target = QString("127.0.0.1:%1").arg(closedPort);
    } else if (failure == "password") {
      server.Reply("PASS", "530 Login incorrect.");
    } else if (failure == "greeting") {
      server.Greeting("421 Too many users.");
    } else {
      // The ending ".invalid" is reserved and never resolves.
      target = "no-such-host.invalid";
    }
    w.Connect(target, "u", "secret");
    QCOMPARE(w.Dialogs.Errors().size(), 1);
    // The attempt closed the earlier connection before it failed, so the window is offline
    // although it still shows the old tree.
    QCOMPARE(w.PanelText(), QString("Disconnected."));
    QCOMPARE(w.Tree(), QStringList({"a", "c"}));
    QCOMPARE(w.Files().size(), 1);
    // Cleared after the attempt, as after every attempt: no copy stays in the dialog.
    QCOMPARE(w.Login.edPassword->text(), QString());
    // The FTP object must not keep the password either.
    QCOMPARE(w.FTP()->Password, std::string());
  }

  void disconnect() {
    TListingFtpServer server;
    server.SetListing("/home/user", kHomeListing);
    TWindowDriver w;
    // While not connected: no error, and the status reads "Disconnected.".
    w.Disconnect1()->trigger();
    QVERIFY(w.Dialogs.Messages.empty());
    QCOMPARE(w.PanelTexts(), QStringList({"Disconnecting.", "Disconnected."}));

    w.Connect(server);
    const std::size_t sent = server.Commands().size();
    w.bbDisconnect()->click();
    QCOMPARE(w.PanelText(), QString("Disconnected."));
    QVERIFY(w.Tree().isEmpty());
    QVERIFY(w.Files().isEmpty());
    // Waiting for the server to see the end of the session makes the count below final: a late
    // command would be included.
    QVERIFY(server.WaitForSessionsEnded(1));
    QCOMPARE(server.Commands().size(), sent);  // no farewell command
    // The tree and the files are cleared, but the directory label and the separator keep their
    // last values.
    QCOMPARE(w.laCurrentDir()->text(), QString("/home/user"));
    QCOMPARE(w.PathSep(), '/');
  }

  void connectWhileConnectedClosesTheOldConnectionFirst() {
    TListingFtpServer server;
    TWindowDriver w;
    w.Connect(server);
    // Drops the texts of the first connect, so the list below starts with the second.
    w.Panel.clear();
    w.Connect(server);
    QVERIFY(server.WaitForSessionsEnded(1));
    const QStringList texts = w.PanelTexts();
    // The old connection is closed before the new one is opened.
    QCOMPARE(texts.mid(0, 3), QStringList({QString("Connecting to : 127.0.0.1:%1").arg(server.Port()),
                                           "Disconnecting.", "Disconnected."}));
    QCOMPARE(server.SessionsStarted(), 2);
    const auto commands = server.Commands();
    // The old session ends by closing the socket, without a farewell command.
    QVERIFY(std::count(commands.begin(), commands.end(), "QUIT") == 0);
  }

  void progressTexts() {
    TWindowDriver w;
    // The handler is called directly, without a connection. The expected size is still 0, and the
    // text shows it unchanged.
    w.FTPWork(nullptr, wmRead, 1024);
    QCOMPARE(w.PanelText(), QString("1024 out of 0"));
    w.ExpectedSize() = -1;
    w.FTPWork(nullptr, wmWrite, 1024);
    QCOMPARE(w.PanelText(), QString("1024 out of -1"));
    // The end of the work replaces the numbers with a fixed text.
    w.FTPWorkEnd(nullptr, wmRead);
    QCOMPARE(w.PanelText(), QString("idle"));
  }

  void navigationOnSlashServers_data() {
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("expectedCwd");
    QTest::addColumn<QString>("rootAfter");
    // The first click adds a slash to the root before the node's path is appended: "/home/user"
    // becomes "/home/user/", and "a/b" then gives "/home/user/a/b". A root of "/" already ends in
    // one and must not get a second.
    QTest::newRow("home") << "/home/user" << "/home/user/a/b" << "/home/user/";
    QTest::newRow("root") << "/" << "/a/b" << "/";
  }
  void navigationOnSlashServers() {
    QFETCH(QString, root);
    QFETCH(QString, expectedCwd);
    QFETCH(QString, rootAfter);
    // Builds the listing keys by the same rule, so that the root "/" gives "/a" and not "//a".
    const std::string base = root.toStdString() == "/" ? "/" : root.toStdString() + "/";
    TListingFtpServer server(root.toStdString());
    server.SetListing(root.toStdString(), kHomeListing);
    server.SetListing(base + "a", kAListing);
    server.SetListing(base + "a/b", kBListing);
    TWindowDriver w;
    w.Connect(server);
    w.Click("a");
    QCOMPARE(w.Tree(w.Node("a")), QStringList({"b"}));
    QVERIFY(w.Node("a")->isExpanded());
    QCOMPARE(w.Files().size(), 1);
    QVERIFY(w.Files()[0].startsWith("inner.txt        : "));
    const std::size_t before = server.Commands().size();
    w.Click("a/b");
    // The path sent is absolute, made from the root and the names of the nodes down to the clicked
    // one. It does not depend on where the server was before.
    QCOMPARE(CommandsFrom(server, before), TCommands({"CWD " + expectedCwd.toStdString(), "PWD", "LIST"}));
    QCOMPARE(QString::fromStdString(w.RootDir()), rootAfter);
    QVERIFY(w.Files()[0].startsWith("deep.txt         : "));
    QCOMPARE(w.laCurrentDir()->text(), expectedCwd);
    // The same node again lists again and rebuilds its children.
    const std::size_t again = server.Commands().size();
    w.Click("a");
    QCOMPARE(CommandsFrom(server, again).size(), std::size_t(3));
    // The children are replaced, not added to: "b" appears once although "a" was listed twice.
    QCOMPARE(w.Tree(w.Node("a")), QStringList({"b"}));
  }

  void navigationOnBackslashServers() {
    TListingFtpServer server("C:\\ftp");
    server.Reply("SYST", "215 Windows_NT");
    server.SetListing("C:\\ftp", {"07-18-03  11:32AM       <DIR>          a",
                                  "07-18-03  11:32AM                 1234 file.txt"});
    // On a backslash server the root is left out of the path, so the listings are stored under
    // "\a" and "\a\b" and not under "C:\ftp".
    server.SetListing("\\a", {"07-18-03  11:32AM       <DIR>          b"});
    server.SetListing("\\a\\b", {});
    TWindowDriver w;
    w.Connect(server);
    QCOMPARE(w.Tree(), QStringList({"a"}));
    QCOMPARE(w.Files(), QStringList({"file.txt         : 07-18-03  11:32AM                 1234 "}));
    w.Click("a");
    const std::size_t before = server.Commands().size();
    w.Click("a/b");
    QCOMPARE(CommandsFrom(server, before), TCommands({"CWD \\a\\b", "PWD", "LIST"}));
    // Unlike on a slash server, the clicks add nothing to the root.
    QCOMPARE(w.RootDir(), std::string("C:\\ftp"));
    // An empty listing: no children, an empty file list, the node expanded.
    QVERIFY(w.Tree(w.Node("a/b")).isEmpty());
    QVERIFY(w.Files().isEmpty());
    QVERIFY(w.Node("a/b")->isExpanded());
  }

  void namesGoBackAsTheServerListedThem() {
    TListingFtpServer server;
    // The encodings are mixed on purpose, because each name is decoded for itself: valid UTF-8 is
    // read as such, and other bytes as Latin-1.
    server.SetListing("/home/user", {
        "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 d\xE9j\xE0 vu",  // Latin-1
        "-rw-r--r--   1 user     group        1234 Jan  1 12:00 gr\xC3\xBC\xC3\x9F.txt",  // UTF-8
        "-rw-r--r--   1 user     group        1234 Jan  1 12:00 caf\xE9.txt",  // Latin-1
    });
    TWindowDriver w;
    w.Connect(server);
    QCOMPARE(w.Tree(), QStringList({QString::fromUtf8("déjà vu")}));
    QVERIFY(w.Files()[0].startsWith(QString::fromUtf8("grüß.txt         : ")));
    QVERIFY(w.Files()[1].startsWith(QString::fromUtf8("café.txt         : ")));
    // The lookup returns the bytes the server sent, not the shown text encoded again. Otherwise
    // the Latin-1 name would come back as UTF-8 and the server would not find it.
    QCOMPARE(w.FileNameOfLine(0), std::string("gr\xC3\xBC\xC3\x9F.txt"));
    QCOMPARE(w.FileNameOfLine(1), std::string("caf\xE9.txt"));
    // The list has two lines, so index 2 is past the end and gives an empty name instead of an
    // error.
    QCOMPARE(w.FileNameOfLine(2), std::string());
    const std::size_t before = server.Commands().size();
    w.Click(QString::fromUtf8("déjà vu"));
    QCOMPARE(CommandsFrom(server, before).at(0), std::string("CWD /home/user/d\xE9j\xE0 vu"));
    // A line put there by hand is read by its text.
    w.ListBox1()->addItem("  hand.txt  : made by hand");
    // For such a line the name is the text before the colon with the blanks around it removed.
    QCOMPARE(w.FileNameOfLine(w.ListBox1()->count() - 1), std::string("hand.txt"));
  }

  void clickWithoutSelectionDoesNothing() {
    TListingFtpServer server;
    TWindowDriver w;
    w.Connect(server);
    const std::size_t before = server.Commands().size();
    // A connect leaves no node selected, so the handler has nothing to open and must return
    // without a command.
    w.RunCommand([&] { w.tvDirClick(); });
    QCOMPARE(server.Commands().size(), before);
  }

  void upRules() {
    TListingFtpServer server;
    server.SetListing("/home/user", kHomeListing);
    server.SetListing("/home/user/a", kAListing);
    server.SetListing("/home", {"drwxr-xr-x   2 user     group        4096 Jan  1 12:00 user"});
    server.SetListing("/", {"drwxr-xr-x   2 user     group        4096 Jan  1 12:00 home"});
    TWindowDriver w;
    w.Connect(server);
    w.Click("a");
    w.Click("a/b");
    // Up from a nested node lists the parent node again.
    std::size_t before = server.Commands().size();
    w.bbUp()->click();
    // The first PWD finds out whether there is a parent at all; at "/" the exchange ends after it.
    QCOMPARE(CommandsFrom(server, before), TCommands({"PWD", "CDUP", "PWD", "LIST"}));
    QCOMPARE(w.Tree(), QStringList({"a", "c"}));
    // Up with a top-level node selected rebuilds the tree from the parent.
    w.tvDir()->setCurrentItem(w.Node("a"));
    before = server.Commands().size();
    w.bbUp()->click();
    // The doubled PWD is the sign of a tree built anew from its top, as after a connect.
    QCOMPARE(CommandsFrom(server, before), TCommands({"PWD", "CDUP", "PWD", "PWD", "LIST"}));
    QCOMPARE(w.RootDir(), std::string("/home/user"));
    // The server was in /home/user/a; its parent is /home/user.
    QCOMPARE(w.Tree(), QStringList({"a", "c"}));
    // With no node selected, Up rebuilds the tree as well. Two steps lead from /home/user over
    // /home to "/".
    w.tvDir()->clearSelection();
    w.bbUp()->click();
    w.bbUp()->click();
    QCOMPARE(w.RootDir(), std::string("/"));
    QCOMPARE(w.Tree(), QStringList({"home"}));
    // At "/" Up asks where it is and sends nothing more.
    before = server.Commands().size();
    w.bbUp()->click();
    QCOMPARE(CommandsFrom(server, before), TCommands({"PWD"}));
    QVERIFY(w.Dialogs.Messages.empty());
  }

  void whatFailuresLeaveBehind() {
    TListingFtpServer server;
    server.SetListing("/home/user", kHomeListing);
    server.SetListing("/home/user/a", kAListing);
    server.SetListing("/home/user/c", {});
    TWindowDriver w;
    w.Connect(server);
    w.Click("a");
    QCOMPARE(w.Tree(w.Node("a")), QStringList({"b"}));
    // Kept as the yardstick: each refused command below must leave exactly these lines.
    const QStringList files = w.Files();

    // CWD refused: nothing changes, but the "/" added to RootDir stays.
    server.Refuse("CWD");
    w.Click("c");
    // The box shows the server's text without its 550 code but with its line end.
    QCOMPARE(w.Dialogs.Errors().last(), QString("/home/user/c: No such file or directory.\r\n"));
    QCOMPARE(w.Files(), files);
    QCOMPARE(w.laCurrentDir()->text(), QString("/home/user/a"));
    QCOMPARE(w.RootDir(), std::string("/home/user/"));
    server.Refuse("CWD", false);

    // PWD or LIST refused in FillDirectory: only a complete listing changes
    // the window, so the node's children, the label and the files stay.
    server.Refuse("PWD");
    // CWD succeeds here and the PWD after it fails, so the failure comes in the middle of the
    // exchange.
    w.Click("a");
    QCOMPARE(w.Dialogs.Errors().size(), 2);
    QCOMPARE(w.Tree(w.Node("a")), QStringList({"b"}));
    QCOMPARE(w.Files(), files);
    QCOMPARE(w.laCurrentDir()->text(), QString("/home/user/a"));
    server.Refuse("PWD", false);

    server.Refuse("LIST");
    w.Click("a");
    QCOMPARE(w.Dialogs.Errors().size(), 3);
    QCOMPARE(w.Tree(w.Node("a")), QStringList({"b"}));
    // The server has moved to "c" by the time LIST fails, while the label, the files and the tree
    // still show "a".
    w.Click("c");
    QCOMPARE(w.Dialogs.Errors().size(), 4);
    QCOMPARE(w.laCurrentDir()->text(), QString("/home/user/a"));
    QCOMPARE(w.Files(), files);
    server.Refuse("LIST", false);

    // CDUP refused: nothing changes.
    server.Refuse("CDUP");
    w.bbUp()->click();
    QCOMPARE(w.Dialogs.Errors().size(), 5);
    QCOMPARE(w.Tree(), QStringList({"a", "c"}));
    QCOMPARE(QApplication::overrideCursor(), nullptr);  // the hourglass is gone
    QVERIFY(!w.Busy());
  }

  void commandDuringAWaitIsRefused() {
    TListingFtpServer server;
    server.SetListing("/home/user", kHomeListing);
    server.SetListing("/home/user/a", kAListing);
    TWindowDriver w;
    w.Connect(server);
    // The delay is longer than the timer below, so the timer fires at 200 ms while the listing is
    // awaited until 700 ms.
    server.DelayListing(std::chrono::milliseconds(700));
    bool triedDuringWait = false;
    // The timer can only fire because the wait keeps handling events, which is also why a second
    // command could start at all.
    QTimer::singleShot(200, &w.Main, [&] {
      triedDuringWait = w.Busy();
      // Every way in is held off: buttons, menu items, the tree and the list.
      w.bbUp()->click();
      w.Login1()->trigger();
      w.Open1()->trigger();
      QTest::mouseClick(w.tvDir()->viewport(), Qt::LeftButton, {},
                        w.tvDir()->visualItemRect(w.Node("c")).center());
      // RunCommand() returns false and does not call the function it was given while another
      // command runs.
      QVERIFY(!w.RunCommand([] { QFAIL("a second command ran"); }));
    });
    const std::size_t before = server.Commands().size();
    w.Click("a");
    // Without this check the test would also pass if the timer had fired before or after the wait.
    QVERIFY(triedDuringWait);
    // The exchange of the first click is unbroken, and none of the refused attempts left a command
    // behind it.
    QCOMPARE(CommandsFrom(server, before), TCommands({"CWD /home/user/a", "PWD", "LIST"}));
    QVERIFY(w.Dialogs.Messages.empty());
    QVERIFY(w.bbUp()->isEnabled());
    QVERIFY(w.Login1()->isEnabled());
  }

  // Whatever a command throws, the window ends up ready for the next one, and a
  // Disconnect and a close asked for during it still follow.
  void throwingCommandLeavesTheWindowReady_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("shown");
    // Text from the server is shown unchanged, line end included. The text of a std::exception
    // gets a full stop added, and anything else thrown has no text, so a fixed one is shown.
    QTest::newRow("EIdException") << "EIdException" << "Permission denied.\r\n";
    QTest::newRow("std::exception") << "std::exception" << "out of range.";
    QTest::newRow("not a std::exception") << "int" << "Unknown error.";
  }
  void throwingCommandLeavesTheWindowReady() {
    QFETCH(QString, kind);
    QFETCH(QString, shown);
    const auto raise = [kind] {
      if (kind == "EIdException")
        throw EIdProtocolReplyError(550, "Permission denied.\r\n");
      if (kind == "std::exception")
        throw std::out_of_range("out of range");
      // Reached for the "int" row: a thrown number is neither of the two exception types above.
      throw 42;
    };
    TWindowDriver w;
    // Menu actions and buttons have no common class with isEnabled(), so they are held as QObject
    // and read through their "enabled" property.
    const QList<QObject*> held = {w.Login1(),      w.About1(),    w.Open1(),
                                  w.SaveAs1(),     w.mnUpload(),  w.mnDeleteFile(),
                                  w.mnCreateDir(), w.bbConnect(), w.bbUp()};
    const auto enabled = [&] {
      QList<bool> states;
      for (QObject* object : held)
        states << object->property("enabled").toBool();
      return states;
    };
    const QList<bool> allEnabled(held.size(), true);
    QList<bool> during;
    // True means that the command was run, not that it succeeded: the exception is reported inside
    // RunCommand() and does not reach the caller.
    QVERIFY(w.RunCommand([&] {
      during = enabled();
      raise();
    }));
    QCOMPARE(during, QList<bool>(held.size(), false));
    QCOMPARE(w.Dialogs.Errors(), QStringList{shown});
    QVERIFY(!w.Busy());
    // The controls come back after an exception too, not only after a normal end.
    QCOMPARE(enabled(), allEnabled);

    // Disconnect and Exit stay usable during the command and are carried out after it.
    w.Panel.clear();
    bool stopsEnabled = false;
    QVERIFY(w.RunCommand([&] {
      stopsEnabled = w.Disconnect1()->isEnabled() && w.Exit1()->isEnabled() &&
                     w.bbDisconnect()->isEnabled();
      // Both requests are noted while the command runs. The disconnect texts and the hidden window
      // are checked only after RunCommand() has returned.
      w.Disconnect1()->trigger();
      w.Exit1()->trigger();
      QVERIFY(w.Main.isVisible());  // not before the command has ended
      raise();
    }));
    QVERIFY(stopsEnabled);
    QCOMPARE(w.PanelTexts(), QStringList({"Disconnecting.", "Disconnected."}));
    QVERIFY(!w.Main.isVisible());
    // The one error is from the first command. The exception of the second brings no box, because
    // a stop was asked for while it ran.
    QCOMPARE(w.Dialogs.Errors().size(), 1);  // the person asked for the stop: no second box
    QVERIFY(!w.Busy());
    QCOMPARE(enabled(), allEnabled);
  }

  // Server text shows as the server sent it: nothing in it is read as markup.
  void serverTextIsPlainText() {
    // Holds a heading and a link with quotes, which a label that guesses the format would draw
    // instead of showing the tags.
    const std::string hostile = "<h1>Hacked</h1><a href=\"http://x\">click</a>";
    // The directory comes between the double quotes of PWD's reply: none in it.
    TListingFtpServer server("/<i>home</i>");
    server.Reply("SYST", "215 UNIX " + hostile);
    server.SetListing("/<i>home</i>", {
        "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 " + hostile,
        "-rw-r--r--   1 user     group        1234 Jan  1 12:00 <b>bold</b>.txt",
    });
    TWindowDriver w;
    w.Connect(server);
    const QString shown = QString::fromStdString(hostile);
    auto* panel = w.StatusBar1()->findChild<QLabel*>();
    QVERIFY(panel);
    // The format is checked as well as the text, because text() returns the same string whether or
    // not the label reads it as markup.
    QCOMPARE(panel->textFormat(), Qt::PlainText);
    QCOMPARE(panel->text(), "Connected to : 127.0.0.1 UNIX " + shown);
    QCOMPARE(w.laCurrentDir()->textFormat(), Qt::PlainText);
    QCOMPARE(w.laCurrentDir()->text(), QString("/<i>home</i>"));
    QCOMPARE(w.Tree(), QStringList{shown});
    QVERIFY(w.Files().at(0).startsWith("<b>bold</b>.txt  : "));

    // The error box gets the reply's text as it came (TQtDialogs shows it as plain text).
    server.Reply("CWD", "550 " + hostile);
    // The node is taken by its position: its name contains slashes, which the driver's paths such
    // as "a/b" use to part the nodes.
    w.tvDir()->setCurrentItem(w.tvDir()->topLevelItem(0));
    QVERIFY(w.RunCommand([&] { w.tvDirClick(); }));
    QCOMPARE(w.Dialogs.Errors(), QStringList{shown + "\r\n"});
  }

  void disconnectDuringAHangingListReturnsAtOnce() {
    TListingFtpServer server;
    server.SetListing("/home/user", kHomeListing);
    TWindowDriver w;
    w.Connect(server);
    server.HangListing();
    QElapsedTimer clock;
    // By 300 ms the listing hangs, so the click below falls into the wait. The clock starts there
    // and measures only how long the stop takes.
    QTimer::singleShot(300, &w.Main, [&] {
      QVERIFY(w.Busy());
      clock.start();
      w.bbDisconnect()->click();
    });
    // Returns only when the command has ended, so the timer's click happens inside this call.
    w.Click("a");
    // The click returned: the listing's wait ended when Disconnect was pressed.
    QVERIFY(clock.isValid());
    // The engine's own wait would end after 60000 ms. Less than a second shows that the button
    // ended it.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!w.Busy());
    QCOMPARE(w.PanelText(), QString("Disconnected."));
    QVERIFY(w.Tree().isEmpty());
    QVERIFY(w.Files().isEmpty());
    QVERIFY(w.Dialogs.Messages.empty());  // the person asked for it: no error box
    QVERIFY(!w.FTP()->IsConnected());
    QVERIFY(server.WaitForSessionsEnded(1));
  }

  void closeDuringAHangingListClosesAfterIt() {
    TListingFtpServer server;
    TWindowDriver w;
    w.Connect(server);
    server.HangListing();
    QTimer::singleShot(300, &w.Main, [&] {
      // close() returns false because the window turns the event down for now. It closes by itself
      // once the running command has ended.
      QVERIFY(!w.Main.close());  // held until the call has ended
      QVERIFY(w.Main.isVisible());
    });
    // The listing is called directly, without a click on the tree, so the closing has to be
    // carried out by RunCommand() and not by the tree's handler.
    w.RunCommand([&] {
      std::vector<std::string> lines;
      w.FTP()->ListDir(&lines, "", true);
    });
    QVERIFY(!w.Main.isVisible());
    // Closing breaks off the listing, but since the person asked for it no error box appears.
    QVERIFY(w.Dialogs.Messages.empty());
    QVERIFY(server.WaitForSessionsEnded(1));
  }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
