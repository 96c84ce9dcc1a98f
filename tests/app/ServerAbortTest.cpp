// What the window shows is what happened on the server: a transfer that the
// server ends on its own (426 or 450, then 226) is a failure, reported once,
// that costs no local file; and a directory that could not be listed is not
// where the next command goes.

#include "dialogs/ExistingFileQuestion.h"
#include "FileFtpServer.h"
#include "IdFTP.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "WindowDriver.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

const QByteArray kOld = "the old file, byte for byte";

}  // namespace

class ServerAbortTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;
  QTemporaryDir FTemp;

  QString Private() const {
    return QDir(FTemp.path()).canonicalPath() + "/vondrel-ftp-" + QString::number(geteuid());
  }

 private slots:
  void initTestCase() {
    QVERIFY(QDir::setCurrent(FWork.path()));
    qputenv("TMPDIR", QFile::encodeName(FTemp.path()));
  }

  // Each command that downloads, against each code a server aborts with.
  void aServerAbortIsAFailure_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("code");
    for (const char* command : {"Save As", "Open", "Save As of several"})
      for (int code : {426, 450})
        QTest::newRow(qPrintable(QString("%1, %2").arg(command).arg(code))) << QString(command) << code;
  }
  void aServerAbortIsAFailure() {
    QFETCH(QString, command);
    QFETCH(int, code);
    TFileFtpServer server;
    server.PutFile("data.bin", Pattern(100000, 1));
    server.PutFile("small.txt", "small");
    server.SetListing("/home/user", {FileLine("data.bin", 100000), FileLine("small.txt", 5)});
    TWindowDriver w;
    w.BatchesOnTheSession();
    w.Connect(server.Port());
    QDir(Private()).removeRecursively();
    const QString folder = FWork.filePath(QString("out-%1-%2").arg(command).arg(code));
    QVERIFY(QDir().mkpath(folder));
    const QString old = folder + "/data.bin";
    Write(old, kOld);
    server.AbortRetrieveAfter(40000, code);
    QVERIFY(w.SelectFile("data.bin"));
    if (command == "Save As") {
      w.Dialogs.FileAnswers.push_back(old);
      w.SaveAs1()->trigger();
    } else if (command == "Open") {
      w.Open1()->trigger();
    } else {
      w.ListBox1()->selectAll();
      w.Dialogs.FileAnswers.push_back(folder);
      // data.bin exists there: Overwrite, which keeps it until the new one is complete.
      w.Dialogs.ModalAnswers.push_back(
          [](QDialog& question) { static_cast<TExistingFileQuestion&>(question).bbOverwrite->click(); });
      w.SaveAs1()->trigger();
    }
    // Nothing says it went well, and the old file is as it was.
    for (const auto& message : w.Dialogs.Messages)
      QVERIFY2(message.Text != "Download completed", qPrintable(message.Text));
    QCOMPARE(Content(old), kOld);
    if (command == "Save As of several") {
      // One summary, the file counted as failed; the other file arrived.
      QCOMPARE(w.Dialogs.Messages.size(), std::size_t(1));
      QVERIFY2(w.Dialogs.Messages.front().Text.contains("data.bin"), qPrintable(w.Dialogs.Messages.front().Text));
      QVERIFY2(w.Dialogs.Messages.front().Text.contains("The server aborted the transfer"),
               qPrintable(w.Dialogs.Messages.front().Text));
      QCOMPARE(Content(folder + "/small.txt"), QByteArray("small"));
      QCOMPARE(Entries(folder), QStringList({"data.bin", "small.txt"}));
      return;
    }
    QCOMPARE(w.Dialogs.Errors(),
             QStringList{"The server aborted the transfer: Connection closed; transfer aborted."});
    QCOMPARE(Entries(folder), QStringList{"data.bin"});
    // Open opens nothing and leaves no part behind.
    QVERIFY(w.Dialogs.OpenedDocuments.isEmpty());
    QCOMPARE(Entries(Private()), QStringList{});
    // The session goes on.
    QVERIFY(w.FTP()->IsConnected());
  }

  // A tree click whose CWD went through but whose listing did not: the
  // server goes back to the directory that the label and the list show.
  // (A cancelled listing does the same: see CancelTest.)
  void aFailedListingReturnsToTheShownDirectory() {
    TFileFtpServer server;
    server.SetListing("/home/user", {"drwxr-xr-x   2 user     group        4096 Jan  1 12:00 a",
                                     FileLine("top.txt", 3)});
    server.SetListing("/home/user/a", {FileLine("inner.txt", 3)});
    TWindowDriver w;
    w.Connect(server.Port());
    const std::size_t connected = server.Commands().size();
    server.Refuse("LIST");
    QVERIFY(w.Enter("a"));
    const TCommands sent = CommandsFrom(server, connected);
    QVERIFY(sent.size() >= 3);
    QCOMPARE(sent.front(), std::string("CWD /home/user/a"));
    QCOMPARE(sent.back(), std::string("CWD /home/user"));
    QCOMPARE(w.laCurrentDir()->text(), QString("/home/user"));
    QCOMPARE(w.Files().size(), 1);
    QVERIFY(w.Files().front().contains("top.txt"));
  }
};

QTEST_MAIN(ServerAbortTest)
#include "ServerAbortTest.moc"
