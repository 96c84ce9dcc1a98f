// The server closes or resets its session at every step of connect, log-in,
// list, download (Open and Save As) and upload: before a reply, in the middle
// of a reply line, in the middle of the data, before the final reply. Each
// time the window ends ready for the next command, the status bar ends on
// "Disconnected.", one error box tells why, nothing reads as success, and
// no local file is harmed or left half-written.

#include "FaultFtpServer.h"
#include "IdFTP.h"
#include "TestFiles.h"
#include "WindowDriver.h"

#include <QAction>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>
#include <unistd.h>

namespace {

enum TCommand { cmConnect, cmList, cmOpen, cmSaveAs, cmUpload };

// The steps where the server breaks its session: the command that meets
// it, the verb whose reply (or transfer) breaks, and the stages it has.
struct TStep {
  const char* Name;
  TCommand Command;
  const char* Verb;
  bool Transfer;
};

const TStep kSteps[] = {
    {"connect", cmConnect, "GREETING", false},
    {"log-in USER", cmConnect, "USER", false},
    {"log-in PASS", cmConnect, "PASS", false},
    {"list", cmList, "LIST", true},
    {"Open", cmOpen, "RETR", true},
    {"Save As", cmSaveAs, "RETR", true},
    {"upload", cmUpload, "STOR", true},
};

const char* StageName(TFault::TStage stage) {
  switch (stage) {
    case TFault::fsBeforeReply:
      return "before a reply";
    case TFault::fsInReplyLine:
      return "in a reply line";
    case TFault::fsInData:
      return "in the data";
    case TFault::fsBeforeFinalReply:
      return "before the final reply";
    default:
      return "?";
  }
}

// What the error box says. An upload that the server stops reading and
// closes fails on a send: whether the reset of the unread bytes or the
// close is seen first is up to the system.
QStringList Causes(const TStep& step, TFault::TStage stage, TFault::TMode mode) {
  const QString reset = "Socket Error # 10054\r\nConnection reset by peer.";
  if (mode == TFault::fmReset)
    return {reset};
  if (step.Command == cmUpload && stage == TFault::fsInData)
    return {reset, "Socket Error # 10058\r\nCannot send or receive after socket is closed."};
  return {"Connection Closed Gracefully."};
}

// What Save As must never harm, byte for byte.
const QByteArray kOldFile("older\0bytes\xff\r\n", 14);

}  // namespace

class FaultTableTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;  // current directory (Login.ini) and local files
  QTemporaryDir FTemp;  // the system's temporary folder for the program

  // The local folder's files besides Login.ini, which every Connect writes.
  QStringList LocalFiles() const {
    QStringList files = Entries(FWork.path());
    files.removeAll("Login.ini");
    return files;
  }

  QString PrivateFolder() const {
    return QDir(FTemp.path()).canonicalPath() + "/vondrel-ftp-" + QString::number(geteuid());
  }

  // Runs the command that meets the fault, as the person would start it.
  void Run(TWindowDriver& w, TFaultFtpServer& server, TCommand command) {
    switch (command) {
      case cmConnect:
        w.Connect(server);
        break;
      case cmList:
        QVERIFY(w.Enter("a"));
        break;
      case cmOpen:
        QVERIFY(w.SelectFile("data.bin"));
        w.Open1()->trigger();
        break;
      case cmSaveAs:
        w.Dialogs.FileAnswers.push_back(FWork.filePath("keep.bin"));
        QVERIFY(w.SelectFile("data.bin"));
        w.SaveAs1()->trigger();
        break;
      case cmUpload:
        w.Dialogs.FileAnswers.push_back(FWork.filePath("upload.bin"));
        w.mnUpload()->trigger();
        break;
    }
  }

 private slots:
  void initTestCase() {
    QVERIFY(QDir::setCurrent(FWork.path()));
    qputenv("TMPDIR", QFile::encodeName(FTemp.path()));
    // Large enough that the server breaks in the middle of it.
    Write(FWork.filePath("upload.bin"), QByteArray(4 << 20, 'u'));
  }

  void aBrokenSessionLeavesACoherentWindow_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("stage");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("causes");  // the error box shows one of them
    for (int step = 0; step < int(std::size(kSteps)); ++step) {
      const auto last = kSteps[step].Transfer ? TFault::fsBeforeFinalReply : TFault::fsInReplyLine;
      for (int stage = TFault::fsBeforeReply; stage <= last; ++stage)
        for (const int mode : {TFault::fmClose, TFault::fmReset})
          QTest::addRow("%s, %s, %s", kSteps[step].Name, StageName(TFault::TStage(stage)),
                        mode == TFault::fmClose ? "closed" : "reset")
              << step << stage << mode
              << Causes(kSteps[step], TFault::TStage(stage), TFault::TMode(mode));
    }
  }
  void aBrokenSessionLeavesACoherentWindow() {
    QFETCH(int, step);
    QFETCH(int, stage);
    QFETCH(int, mode);
    QFETCH(QStringList, causes);
    const TStep& s = kSteps[step];
    TFaultFtpServer server;
    server.PutFile("data.bin", std::string(1 << 20, 'd'));
    TWindowDriver w;
    if (s.Command != cmConnect) {
      w.Connect(server);
      QCOMPARE(w.ListBox1()->count(), 1);
    }
    Write(FWork.filePath("keep.bin"), kOldFile);
    QDir(PrivateFolder()).removeRecursively();
    const QStringList workBefore = LocalFiles();
    server.Arm({s.Verb, TFault::TStage(stage), TFault::TMode(mode)});
    w.Panel.clear();

    Run(w, server, s.Command);
    if (QTest::currentTestFailed())
      return;

    QVERIFY(server.WaitForSessionsEnded(1));
    QVERIFY(!w.FTP()->IsConnected());
    // Ready for the next command.
    QVERIFY(!w.Busy());
    for (const QAction* action : {w.Login1(), w.Open1(), w.SaveAs1(), w.mnUpload()})
      QVERIFY2(action->isEnabled(), qPrintable(action->text()));
    QVERIFY(w.bbConnect()->isEnabled());
    QVERIFY(w.bbUp()->isEnabled());
    // What happened, once; nothing that reads as success.
    QCOMPARE(w.PanelText(), QString("Disconnected."));
    // A connect closes any earlier session first; that close is not this one.
    const QStringList texts = w.PanelTexts();
    const qsizetype opened = texts.indexOf(QRegularExpression("Connecting to \\d.*"));
    QVERIFY2(texts.mid(opened + 1).count("Disconnected.") == 1, qPrintable(texts.join(" | ")));
    QCOMPARE(w.Dialogs.Errors().size(), 1);
    QVERIFY2(causes.contains(w.Dialogs.Errors().front()), qPrintable(w.Dialogs.Errors().front()));
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(1));
    // Local files: the old one whole, nothing half-written, nothing opened.
    QCOMPARE(Content(FWork.filePath("keep.bin")), kOldFile);
    QCOMPARE(LocalFiles(), workBefore);
    QCOMPARE(Entries(PrivateFolder()), QStringList{});
    QVERIFY(w.Dialogs.OpenedDocuments.isEmpty());
    QCOMPARE(w.TempFile(), std::string());
  }
};

QTEST_MAIN(FaultTableTest)
#include "FaultTableTest.moc"
