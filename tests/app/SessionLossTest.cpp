// A session that the engine ends itself says so in the window: the status
// bar ends on "Disconnected.", one error box shows the cause, the window is
// ready for the next command, and that command logs in anew before it runs
// (ReconnectTest has the details). Tree and list keep what they show.

#include "FaultFtpServer.h"
#include "IdFTP.h"
#include "TestFiles.h"
#include "WindowDriver.h"

#include <QAction>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Short enough for a test, long enough for loopback replies under sanitizers.
constexpr int32_t kShortWait = 1000;

// One way of losing the session: what is set up first, the command that
// loses it, and the cause that the error box shows (a pattern).
struct TLoss {
  const char* Name;
  std::function<void(TFaultFtpServer&, TWindowDriver&)> Prepare;
  std::function<void(TWindowDriver&, const QString& work)> Lose;
  const char* Cause;
};

void EnterA(TWindowDriver& w, const QString&) {
  QVERIFY(w.Enter("a"));
}

// Save As of data.bin over an older file, into a disk that fills up after
// a few kilobytes: the old file stays as it was, and no file is left beside it.
void SaveAsIntoAFullDisk(TWindowDriver& w, const QString& work) {
  const QString chosen = work + "/keep.bin";
  const QByteArray old("older\0bytes\xff", 12);
  Write(chosen, old);
  const QStringList before = Entries(work);
  w.Dialogs.FileAnswers.push_back(chosen);
  QVERIFY(w.SelectFile("data.bin"));
  {
    const TFileSizeLimit fullDisk(4096);
    w.SaveAs1()->trigger();
  }
  QCOMPARE(Content(chosen), old);
  QCOMPARE(Entries(work), before);
}

const TLoss kLosses[] = {
    {"reply timeout",
     [](TFaultFtpServer& server, TWindowDriver& w) {
       server.On("CWD", [](TScriptedFtpSession&, const std::string&) {});
       w.FTP()->ReadTimeout = kShortWait;
     },
     EnterA, "^Read Timeout\\.$"},
    {"421 reply",
     [](TFaultFtpServer& server, TWindowDriver&) {
       server.Reply("CWD", "421 Service not available, closing control connection.");
     },
     EnterA, "^Service not available, closing control connection\\.\r\n$"},
    {"data timeout in a listing",
     [](TFaultFtpServer& server, TWindowDriver& w) {
       server.On("LIST", [&server](TScriptedFtpSession& s, const std::string&) {
         s.Reply("150 Opening ASCII mode data connection for file list.");
         TTestSocket data = TFaultFtpServer::DataConnection(s);
         // Nothing comes until the client gives up or the server stops.
         while (!server.Stopping() && data.WaitReadable(50ms) == 0) {
         }
       });
       w.FTP()->ReadTimeout = kShortWait;
     },
     EnterA, "^Read Timeout\\.$"},
    {"Save As into a full disk", [](TFaultFtpServer&, TWindowDriver&) {}, SaveAsIntoAFullDisk,
     "^Stream write error: .*File too large\\.$"},
};

}  // namespace

class SessionLossTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;  // current directory (Login.ini) and local files
  std::unique_ptr<TFaultFtpServer> FServer;
  std::unique_ptr<TWindowDriver> FWindow;

  // Every command that starts something is enabled, and nothing runs.
  static void VerifyReady(const TWindowParts& main) {
    QVERIFY(!main.Busy());
    for (const QAction* action : {main.Login1(), main.Open1(), main.SaveAs1(), main.mnUpload(),
                                  main.mnDeleteFile(), main.mnCreateDir(), main.About1()})
      QVERIFY2(action->isEnabled(), qPrintable(action->text()));
    QVERIFY(main.bbConnect()->isEnabled());
    QVERIFY(main.bbUp()->isEnabled());
  }

 private slots:
  void initTestCase() { QVERIFY(QDir::setCurrent(FWork.path())); }

  // A server whose "/home/user" holds a, readme.txt and data.bin, and a
  // window connected to it.
  void init() {
    FServer = std::make_unique<TFaultFtpServer>();
    FServer->PutFile("readme.txt", "Hello, world\n");
    FServer->PutFile("data.bin", std::string(100000, 'd'));
    FWindow = std::make_unique<TWindowDriver>();
    FWindow->Connect(*FServer);
    QCOMPARE(FWindow->Tree(), QStringList{"a"});
    QCOMPARE(FWindow->ListBox1()->count(), 2);
  }
  void cleanup() {
    FWindow.reset();
    FServer.reset();
  }

  void aLostSessionSaysSo_data() {
    QTest::addColumn<int>("row");
    for (int row = 0; row < int(std::size(kLosses)); ++row)
      QTest::newRow(kLosses[row].Name) << row;
  }
  void aLostSessionSaysSo() {
    QFETCH(int, row);
    const TLoss& loss = kLosses[row];
    TWindowDriver& w = *FWindow;
    loss.Prepare(*FServer, w);
    const QStringList tree = w.Tree();
    const QStringList files = w.Files();
    w.Panel.clear();

    loss.Lose(w, FWork.path());
    if (QTest::currentTestFailed())
      return;

    const QStringList errors = w.Dialogs.Errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(QRegularExpression(loss.Cause).match(errors.front()).hasMatch(),
             qPrintable(errors.front()));
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(1));  // no "Download completed"
    const QStringList texts = w.PanelTexts();
    QCOMPARE(texts.count("Disconnected."), 1);
    QCOMPARE(w.PanelText(), QString("Disconnected."));
    VerifyReady(w);
    QCOMPARE(w.Tree(), tree);
    QCOMPARE(w.Files(), files);
    QVERIFY(FServer->WaitForSessionsEnded(1));  // the client ended it

    // The next command opens a new session with the same log-in and runs.
    FServer->AnswerAsUsual();
    const std::size_t sent = FServer->Commands().size();
    QVERIFY(w.Enter("a"));
    QCOMPARE(w.Dialogs.Errors(), QStringList{errors.front()});
    const TCommands again = CommandsFrom(*FServer, sent);
    QCOMPARE(TCommands(again.begin(), again.begin() + 4), (TCommands{"USER u", "PASS p", "TYPE I", "SYST"}));
    QCOMPARE(TCommands(again.end() - 3, again.end()), (TCommands{"CWD /home/user/a", "PWD", "LIST"}));
    QCOMPARE(FServer->SessionsStarted(), 2);
    QCOMPARE(w.PanelText(), QString("Transfer complete"));
    VerifyReady(w);
  }

  // Connect after a lost session opens a new one, as after any other end.
  void connectAfterALossStartsAfresh() {
    TWindowDriver& w = *FWindow;
    FServer->ReplySequence("CWD", {"421 Closing control connection.", "250 Directory changed."});
    QVERIFY(w.Enter("a"));
    QCOMPARE(w.PanelText(), QString("Disconnected."));
    w.Connect(*FServer);
    QCOMPARE(w.Dialogs.Errors().size(), 1);
    QCOMPARE(FServer->SessionsStarted(), 2);
    QCOMPARE(w.PanelText(), QString("Connected to : 127.0.0.1 UNIX Type: L8"));
    const std::size_t sent = FServer->Commands().size();
    QVERIFY(w.Enter("a"));
    QCOMPARE(CommandsFrom(*FServer, sent), (TCommands{"CWD /home/user/a", "PWD", "LIST"}));
    QCOMPARE(w.Dialogs.Errors().size(), 1);
  }
};

QTEST_MAIN(SessionLossTest)
#include "SessionLossTest.moc"
