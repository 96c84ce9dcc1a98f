// The file list's commands (Open, Save As, Upload, Delete File, Create
// Directory) against a scripted FTP server and against pyftpdlib: what they
// send, what they write locally, what they show, and what a failure leaves.

#include "IdFTP.h"
#include "FileFtpServer.h"
#include "PyFtpdServer.h"
#include "TestFiles.h"
#include "WindowDriver.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

// The folder where Open puts its files: for user id 1000 it is "vondrel-ftp-1000" in the temporary
// folder. The tests compare paths as text, so symbolic links are resolved here. canonicalPath()
// gives an empty string for a path that does not exist, so `temp` must still be on disk.
QString Private(const QTemporaryDir& temp) {
  return QDir(temp.path()).canonicalPath() + "/vondrel-ftp-" + QString::number(geteuid());
}

// Test content that shows lost or moved blocks: the letters repeat every 26 bytes, and 32768 % 26
// is 8, so dropping one block of 32768 bytes shifts all that follows by 8 letters. A shift by a
// multiple of 26 would show only in the length.
std::string Bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = char('a' + i % 26);
  return bytes;
}

}  // namespace

// QtTest calls initTestCase() once, then init() and cleanup() around each test and each data row.
// Server and window are new every time, but FWork and FTemp live as long as the class: files that
// one test leaves there are seen by the next unless init() or the test removes them.
class FileCommandsTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;  // current directory (Login.ini) and local files
  QTemporaryDir FTemp;  // the system's temporary folder for the program
  // Declared before FWindow, so that the window is also destroyed first when the members die.
  std::unique_ptr<TFileFtpServer> FServer;
  std::unique_ptr<TWindowDriver> FWindow;
  // How many commands the server had received when init() was done. CommandsFrom(*FServer,
  // FConnected) leaves out those of log-in and first listing, so a test compares only what it
  // caused itself.
  std::size_t FConnected = 0;
  QStringList FWorkBefore;  // the local folder's entries when the test began

private slots:
  // Both settings must be in place before the first window: it writes Login.ini to the current
  // directory, and Open takes its temporary folder from TMPDIR. Without them the tests would write
  // outside their own folders.
  void initTestCase() {
    QVERIFY(QDir::setCurrent(FWork.path()));
    qputenv("TMPDIR", QFile::encodeName(FTemp.path()));
  }

  // Each test gets a server with "/home/user" holding readme.txt, data.bin
  // and a directory a, and a window connected to it.
  void init() {
    FServer = std::make_unique<TFileFtpServer>();
    FServer->PutFile("readme.txt", "Hello, world\n");
    FServer->PutFile("data.bin", Bytes(100000));
    // Seven lines, of which the list box shows five: the "total" line is no entry and the
    // directory "a" is not listed among the files. The last three names are there for
    // hostileNamesAreNeverLocalPaths.
    FServer->SetListing("/home/user", {
        "total 8",
        "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 a",
        FileLine("readme.txt", 13),
        FileLine("data.bin", 100000),
        FileLine("../x", 5),
        FileLine("a/b", 5),
        FileLine("..", 5),
    });
    FServer->SetListing("/home/user/a", {FileLine("inner.txt", 3)});
    FWindow = std::make_unique<TWindowDriver>();
    FWindow->Connect(FServer->Port());
    // When a check fails in init(), QtTest skips the test itself, so no test runs on a window that
    // is not connected or listed.
    QCOMPARE(FWindow->ListBox1()->count(), 5);
    // These records are taken only after Connect, which sends commands, writes Login.ini and fills
    // the panel. Taken earlier, they would count the connect as part of the test.
    FConnected = FServer->Commands().size();
    FWorkBefore = Entries(FWork.path());
    FWindow->Panel.clear();
    // The private folder may still hold the file of an earlier test's Open. When the folder does
    // not exist this does nothing.
    QDir(Private(FTemp)).removeRecursively();
  }
  // The window goes first, while the server that it is connected to still runs. Calling this twice
  // does no harm, since reset() on an empty pointer does nothing; againstPyftpdlib relies on that.
  void cleanup() {
    FWindow.reset();
    FServer.reset();
  }

  void withoutASelectedLineNothingHappens() {
    TWindowDriver& w = *FWindow;
    // Qt keeps the current row and the selection apart, so both are cleared.
    w.ListBox1()->setCurrentRow(-1);
    w.ListBox1()->clearSelection();
    w.Open1()->trigger();
    w.SaveAs1()->trigger();
    w.mnDeleteFile()->trigger();
    QCOMPARE(CommandsFrom(*FServer, FConnected), TCommands{});
    QVERIFY(w.Dialogs.Messages.empty());
    QCOMPARE(w.Dialogs.FileDialogs, 0);
    QVERIFY(w.Dialogs.OpenedDocuments.isEmpty());
  }

  void openDownloadsIntoThePrivateFolderAndHandsItOver() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.SelectFile("readme.txt"));
    w.Open1()->trigger();
    QCOMPARE(CommandsFrom(*FServer, FConnected), (TCommands{"SIZE readme.txt", "RETR readme.txt"}));
    const QString first = Private(FTemp) + "/readme.txt";
    QCOMPARE(w.Dialogs.OpenedDocuments, QStringList{first});
    QCOMPARE(QString::fromStdString(w.TempFile()), first);
    // "Hello, world\n" is 13 bytes, the number that SIZE answers.
    QCOMPARE(w.ExpectedSize(), int64_t(13));
    QCOMPARE(Content(first), QByteArray("Hello, world\n"));
    struct stat info {};
    QVERIFY(::stat(QFile::encodeName(first).constData(), &info) == 0);
    // The mask drops the file type bits of st_mode. What remains must be exactly owner-only
    // access: read and write for the file, and search as well for the folder below.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QVERIFY(::stat(QFile::encodeName(Private(FTemp)).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0700));

    // The next Open deletes the file that the last one handed over.
    QVERIFY(w.SelectFile("data.bin"));
    // A double click must take the same way as Open, down to deleting the earlier file.
    w.ListBox1DblClick();
    const QString second = Private(FTemp) + "/data.bin";
    QCOMPARE(w.Dialogs.OpenedDocuments, (QStringList{first, second}));
    QCOMPARE(QString::fromStdString(w.TempFile()), second);
    QCOMPARE(Entries(Private(FTemp)), QStringList{"data.bin"});
    QCOMPARE(Content(second), QByteArray::fromStdString(Bytes(100000)));
    QVERIFY(w.Dialogs.Errors().isEmpty());
  }

  void downloadShowsRunningCounts() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.SelectFile("data.bin"));
    w.Open1()->trigger();
    const QStringList texts = w.PanelTexts();
    // The count grows in blocks of 32768 bytes, so 100000 bytes pass 32768 and 65536 on the way.
    // The second number is the answer to SIZE.
    QVERIFY2(texts.contains("32768 out of 100000"), qPrintable(texts.join(" | ")));
    QVERIFY2(texts.contains("65536 out of 100000"), qPrintable(texts.join(" | ")));
    const qsizetype idle = texts.lastIndexOf("idle");
    QVERIFY(idle > texts.indexOf("32768 out of 100000"));
    // From the last "idle" on there must be exactly these two texts, so no running count may
    // follow the end of the transfer.
    QCOMPARE(texts.mid(idle), (QStringList{"idle", "Transfer complete"}));
  }

  // A download that fails leaves no partial file: nothing is handed over,
  // and TempFile keeps naming the last file that was.
  void failedOpenRemovesItsPartialFile() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.SelectFile("readme.txt"));
    w.Open1()->trigger();
    const QString first = Private(FTemp) + "/readme.txt";
    QCOMPARE(w.Dialogs.OpenedDocuments, QStringList{first});

    // 40000 of 100000 bytes is more than one block of 32768, so the transfer breaks after data has
    // arrived, not at its start.
    FServer->BreakRetrieveAfter(40000);
    QVERIFY(w.SelectFile("data.bin"));
    w.Open1()->trigger();
    QCOMPARE(w.Dialogs.Errors().size(), 1);
    QCOMPARE(w.Dialogs.OpenedDocuments, QStringList{first});
    // TempFile is a record, not proof that the file exists: it still names readme.txt, which the
    // next check shows to be gone.
    QCOMPARE(QString::fromStdString(w.TempFile()), first);
    // The last Open's file went first, as at every Open; the broken one went after.
    QCOMPARE(Entries(Private(FTemp)), QStringList{});

    // A download that the server refuses outright leaves nothing either.
    FServer->RefuseFileCommand("RETR");
    // data.bin is still selected, so the same Open runs again. Errors() keeps adding up, hence 2
    // below.
    w.Open1()->trigger();
    QCOMPARE(w.Dialogs.Errors().size(), 2);
    QCOMPARE(Entries(Private(FTemp)), QStringList{});
    QCOMPARE(w.Dialogs.OpenedDocuments.size(), 1);
  }

  void openWithoutASizeStillDownloads() {
    TWindowDriver& w = *FWindow;
    FServer->RefuseFileCommand("SIZE");
    QVERIFY(w.SelectFile("data.bin"));
    w.Open1()->trigger();
    // -1 stands for an unknown size and is shown as it is. The end of the download does not depend
    // on it: all 100000 bytes arrive.
    QCOMPARE(w.ExpectedSize(), int64_t(-1));
    QVERIFY(w.PanelTexts().contains("32768 out of -1"));
    QCOMPARE(Content(Private(FTemp) + "/data.bin").size(), 100000);
  }

  // A step up to the parent, a path separator, and a bare parent name. Each must also be in the
  // listing that init() sets, or SelectFile does not find it.
  void hostileNamesAreNeverLocalPaths_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("../x") << "../x";
    QTest::newRow("a/b") << "a/b";
    QTest::newRow("..") << "..";
  }
  void hostileNamesAreNeverLocalPaths() {
    QFETCH(QString, name);
    TWindowDriver& w = *FWindow;
    // An earlier Open's file is deleted first, as for any Open.
    QVERIFY(w.SelectFile("readme.txt"));
    w.Open1()->trigger();
    const std::size_t before = FServer->Commands().size();
    QVERIFY(w.SelectFile(name.toStdString()));
    w.Open1()->trigger();
    // The name is refused between the two commands: SIZE still goes out, RETR does not.
    QCOMPARE(CommandsFrom(*FServer, before), TCommands{"SIZE " + name.toStdString()});
    QCOMPARE(w.Dialogs.Errors(),
             QStringList{"Cannot create file \"" + QDir(FTemp.path()).canonicalPath() + "/" + name +
                         "\". Not a plain file name."});
    QCOMPARE(w.Dialogs.OpenedDocuments.size(), 1);
    QCOMPARE(QString::fromStdString(w.TempFile()), Private(FTemp) + "/readme.txt");
    // Nothing was written anywhere: not in the temporary folder, not in the private one.
    QCOMPARE(Entries(FTemp.path()), QStringList{QFileInfo(Private(FTemp)).fileName()});
    QCOMPARE(Entries(Private(FTemp)), QStringList{});

    // Save As proposes no such name.
    w.SaveAs1()->trigger();
    // The dialog still opens, but with an empty name field. No answer is queued in FileAnswers, so
    // it counts as cancelled. "fileNameEdit" is the field's object name in Qt's own file dialog; a
    // native dialog has no such child.
    QCOMPARE(w.Dialogs.FileDialogs, 1);
    QCOMPARE(w.SaveDialog1()->findChild<QLineEdit*>("fileNameEdit")->text(), QString());
  }

  void saveAsCancelledStillAsksTheSize() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.SelectFile("readme.txt"));
    w.SaveAs1()->trigger();
    // SIZE is sent before the dialog opens, so cancelling can only prevent the RETR.
    QCOMPARE(CommandsFrom(*FServer, FConnected), TCommands{"SIZE readme.txt"});
    QCOMPARE(w.Dialogs.FileDialogs, 1);
    QCOMPARE(w.SaveDialog1()->findChild<QLineEdit*>("fileNameEdit")->text(), QString("readme.txt"));
    QCOMPARE(w.ExpectedSize(), int64_t(13));
    QVERIFY(w.Dialogs.Messages.empty());
    QCOMPARE(Entries(FWork.path()), FWorkBefore);
  }

  void saveAsWritesTheChosenFile() {
    TWindowDriver& w = *FWindow;
    // Removed before the entries are recorded, so that the last check can add "saved.txt" as the
    // one new file.
    QFile::remove(FWork.filePath("saved.txt"));
    FWorkBefore = Entries(FWork.path());
    const QString chosen = FWork.filePath("saved.txt");
    // The old content has 24 bytes and the new one 13, so a file that was overwritten but not cut
    // would show a leftover tail.
    Write(chosen, "an older, longer content");
    // Answers are queued before trigger(), because the whole command, dialogs included, runs
    // inside that call.
    w.Dialogs.FileAnswers.push_back(chosen);
    QVERIFY(w.SelectFile("readme.txt"));
    w.SaveAs1()->trigger();
    QCOMPARE(CommandsFrom(*FServer, FConnected), (TCommands{"SIZE readme.txt", "RETR readme.txt"}));
    QCOMPARE(Content(chosen), QByteArray("Hello, world\n"));
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(1));
    const TScriptedDialogs::TMessage& box = w.Dialogs.Messages.front();
    QCOMPARE(box.Title, QString("Information"));
    QCOMPARE(box.Text, QString("Download completed"));
    QCOMPARE(box.Icon, QMessageBox::Information);
    QCOMPARE(box.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Save As neither hands the file over nor records it.
    QVERIFY(w.Dialogs.OpenedDocuments.isEmpty());
    QCOMPARE(w.TempFile(), std::string());
    // The lists are compared in order, so this holds only while "saved.txt" comes last among the
    // entries.
    QCOMPARE(Entries(FWork.path()), FWorkBefore + QStringList{"saved.txt"});
  }

  void failedSaveAsKeepsTheOldFile() {
    TWindowDriver& w = *FWindow;
    const QString chosen = FWork.filePath("keep.bin");
    Write(chosen, "precious");
    // Recorded with keep.bin in place: the comparison then also finds any partial file left beside
    // it.
    FWorkBefore = Entries(FWork.path());
    FServer->BreakRetrieveAfter(40000);
    w.Dialogs.FileAnswers.push_back(chosen);
    QVERIFY(w.SelectFile("data.bin"));
    w.SaveAs1()->trigger();
    QCOMPARE(w.Dialogs.Errors().size(), 1);
    QCOMPARE(Content(chosen), QByteArray("precious"));
    QCOMPARE(Entries(FWork.path()), FWorkBefore);
    for (const auto& message : w.Dialogs.Messages)
      QVERIFY(message.Text != "Download completed");
    // A refused download does the same.
    FServer->RefuseFileCommand("RETR");
    // Each dialog needs its own answer; without a second one this Save As would be cancelled and
    // never reach the refused RETR.
    w.Dialogs.FileAnswers.push_back(chosen);
    w.SaveAs1()->trigger();
    QCOMPARE(w.Dialogs.Errors().size(), 2);
    QCOMPARE(Content(chosen), QByteArray("precious"));
    QCOMPARE(Entries(FWork.path()), FWorkBefore);
  }

  void uploadStoresUnderTheLastPartAndRefreshes() {
    TWindowDriver& w = *FWindow;
    QVERIFY(QDir(FWork.path()).mkpath("data"));
    const QString local = FWork.filePath("data/report.txt");
    Write(local, "report body");
    // Right after connecting no node is selected: nothing is listed again.
    w.Dialogs.FileAnswers.push_back(local);
    w.mnUpload()->trigger();
    // Only the last part of "data/report.txt" is sent. With no refresh, the list keeps its 5 lines
    // although the server now has one more file.
    QCOMPARE(CommandsFrom(*FServer, FConnected), TCommands{"STOR report.txt"});
    QCOMPARE(FServer->Files()["report.txt"], std::string("report body"));
    QCOMPARE(w.ListBox1()->count(), 5);

    QVERIFY(w.Enter("a"));
    // Counted after Enter, which sends commands of its own. Now a node is selected, so the upload
    // is followed by a new listing of that directory.
    const std::size_t before = FServer->Commands().size();
    w.Dialogs.FileAnswers.push_back(local);
    w.mnUpload()->trigger();
    QCOMPARE(CommandsFrom(*FServer, before),
             (TCommands{"STOR report.txt", "CWD /home/user/a", "PWD", "LIST"}));
    QCOMPARE(w.ListBox1()->count(), 1);

    // Cancelled: nothing sent.
    const std::size_t after = FServer->Commands().size();
    w.mnUpload()->trigger();
    QCOMPARE(CommandsFrom(*FServer, after), TCommands{});
  }

  void uploadOfAnUnreadableFileSendsNothing() {
    TWindowDriver& w = *FWindow;
    const QString missing = FWork.filePath("missing.txt");
    w.Dialogs.FileAnswers.push_back(missing);
    w.mnUpload()->trigger();
    QCOMPARE(CommandsFrom(*FServer, FConnected), TCommands{});
    // The local file is opened before anything is sent, so a missing one causes no STOR.
    QCOMPARE(w.Dialogs.Errors(),
             QStringList{"Cannot open file \"" + missing + "\". No such file or directory."});
  }

  void deleteAsksFirst() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.Enter("a"));
    // The new listing must be set before the second Enter, which reads it; otherwise readme.txt
    // could not be selected in "a".
    FServer->SetListing("/home/user/a", {FileLine("inner.txt", 3), FileLine("readme.txt", 13)});
    QVERIFY(w.Enter("a"));
    const std::size_t before = FServer->Commands().size();
    QVERIFY(w.SelectFile("readme.txt"));
    w.Dialogs.MessageAnswers.push_back(QMessageBox::No);
    w.mnDeleteFile()->trigger();
    QCOMPARE(CommandsFrom(*FServer, before), TCommands{});
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(1));
    const TScriptedDialogs::TMessage& box = w.Dialogs.Messages.front();
    QCOMPARE(box.Title, QString("Confirm"));
    QCOMPARE(box.Text, QString("Delete current file\nreadme.txt"));
    QCOMPARE(box.Icon, QMessageBox::Question);
    QCOMPARE(box.Buttons, QMessageBox::Yes | QMessageBox::No);

    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    w.mnDeleteFile()->trigger();
    // `before` still fits, because the answer No sent nothing.
    QCOMPARE(CommandsFrom(*FServer, before),
             (TCommands{"DELE readme.txt", "CWD /home/user/a", "PWD", "LIST"}));
    QVERIFY(!FServer->Files().count("readme.txt"));
  }

  void createDirectorySendsTheTextAsTyped() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.Enter("a"));
    std::size_t before = FServer->Commands().size();
    w.Dialogs.InputAnswers.push_back(QString("  x  "));
    w.mnCreateDir()->trigger();
    QCOMPARE(w.Dialogs.InputPrompts, QStringList{"Input directory name to be created"});
    // One space separates the verb from its argument and two were typed, which makes three before
    // the "x"; the two after it stay as well.
    QCOMPARE(CommandsFrom(*FServer, before),
             (TCommands{"MKD   x  ", "CWD /home/user/a", "PWD", "LIST"}));

    before = FServer->Commands().size();
    // An empty text that was confirmed is not a cancel: it is sent as "MKD " with nothing after
    // it. Cancelling is the case with no answer queued, as below.
    w.Dialogs.InputAnswers.push_back(QString());
    w.mnCreateDir()->trigger();
    QCOMPARE(CommandsFrom(*FServer, before), (TCommands{"MKD ", "CWD /home/user/a", "PWD", "LIST"}));

    // Cancelled: nothing sent.
    before = FServer->Commands().size();
    w.mnCreateDir()->trigger();
    QCOMPARE(CommandsFrom(*FServer, before), TCommands{});

    // Refused: the server's answer is reported and nothing is listed.
    FServer->RefuseFileCommand("MKD");
    before = FServer->Commands().size();
    w.Dialogs.InputAnswers.push_back(QString("x"));
    w.mnCreateDir()->trigger();
    QCOMPARE(CommandsFrom(*FServer, before), TCommands{"MKD x"});
    // The box shows the server's text with its line end, so the "\r\n" belongs to the expected
    // string.
    QCOMPARE(w.Dialogs.Errors(), QStringList{"Create directory operation failed.\r\n"});
  }

  // Every command against a real server: pyftpdlib serving a temporary folder.
  void againstPyftpdlib() {
    // Ends the window and scripted server that init() made; this test uses its own pair. QtTest
    // calls cleanup() again afterwards.
    cleanup();
    TPyFtpdServer server;
    server.PutFile("readme.txt", "Hello, world\n");
    server.PutFile("data.bin", Bytes(100000));
    // Made on disk before the window connects, so that the first listing already has it.
    QVERIFY(QDir().mkpath(QString::fromStdString(server.RootDir()) + "/docs"));
    TWindowDriver w;
    w.Connect(server.Port(), QString::fromStdString(server.User()),
              QString::fromStdString(server.Password()));
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QCOMPARE(w.tvDir()->topLevelItemCount(), 1);

    // Open.
    QVERIFY(w.SelectFile("data.bin"));
    w.Open1()->trigger();
    QCOMPARE(w.Dialogs.OpenedDocuments, QStringList{Private(FTemp) + "/data.bin"});
    QCOMPARE(Content(Private(FTemp) + "/data.bin"), QByteArray::fromStdString(Bytes(100000)));
    QVERIFY(w.PanelTexts().contains("32768 out of 100000"));

    // Save As.
    const QString saved = FWork.filePath("readme-copy.txt");
    w.Dialogs.FileAnswers.push_back(saved);
    QVERIFY(w.SelectFile("readme.txt"));
    w.SaveAs1()->trigger();
    QCOMPARE(Content(saved), QByteArray("Hello, world\n"));
    QCOMPARE(w.Dialogs.Messages.back().Text, QString("Download completed"));

    // Upload into docs, which the refresh then lists.
    QVERIFY(w.Enter("docs"));
    const QString local = FWork.filePath("report.txt");
    Write(local, "report body");
    w.Dialogs.FileAnswers.push_back(local);
    w.mnUpload()->trigger();
    // Read back from the server's folder; the SelectFile after it checks that the refreshed list
    // shows the file too.
    QCOMPARE(server.GetFile("docs/report.txt"), std::string("report body"));
    QVERIFY(w.SelectFile("report.txt"));

    // Create Directory inside docs, then Delete File.
    w.Dialogs.InputAnswers.push_back(QString("new dir"));
    w.mnCreateDir()->trigger();
    QVERIFY(QFileInfo(QString::fromStdString(server.RootDir()) + "/docs/new dir").isDir());
    QVERIFY(w.SelectFile("report.txt"));
    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    w.mnDeleteFile()->trigger();
    QVERIFY(!QFileInfo::exists(QString::fromStdString(server.RootDir()) + "/docs/report.txt"));
    QVERIFY(!w.SelectFile("report.txt"));
    // No error up to here, so the single one counted at the end is the refused directory.
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));

    // The server refuses a directory that exists; the refusal is reported.
    w.Dialogs.InputAnswers.push_back(QString("new dir"));
    w.mnCreateDir()->trigger();
    QCOMPARE(w.Dialogs.Errors().size(), 1);
  }
};

// The class is declared in this .cpp file, so the moc output has to be included below it.
QTEST_MAIN(FileCommandsTest)
#include "FileCommandsTest.moc"
