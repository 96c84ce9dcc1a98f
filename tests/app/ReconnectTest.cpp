// A session that the server ended is opened again by the next command that
// needs one: the same server and log-in, back to the directory the window
// shows, then the command, with the status texts of a connect. One attempt
// per command: a reconnect that fails is one error box. Without a session
// that Connect opened and no Disconnect ended, nothing reconnects.

#include "FaultFtpServer.h"
#include "IdFTP.h"
#include "window/MessageLog.h"
#include "TestFiles.h"
#include "WindowDriver.h"

#include <QAction>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>

#include <functional>
#include <memory>
#include <utility>

namespace {

using namespace std::chrono_literals;

const QString kPassword = "s3cret";

// Short enough for a test, long enough for loopback replies under sanitizers.
constexpr int32_t kShortWait = 1000;

// CWD answers the first time with `first`, afterwards as before (it changes the directory).
void BreakFirstCwd(TFaultFtpServer& server, std::function<void(TScriptedFtpSession&)> first) {
  auto pending = std::make_shared<bool>(true);
  server.On("CWD", [pending, first](TScriptedFtpSession& s, const std::string& path) {
    if (std::exchange(*pending, false))
      return first(s);
    s.Vars["dir"] = path;
    s.Reply("250 Directory changed.");
  });
}

// One way of losing the session: what is set up on the server and the window,
// after which a tree click on "a" fails with one error and loses the session.
struct TLoss {
  const char* Name;
  std::function<void(TFaultFtpServer&, TWindowDriver&)> Prepare;
};

const TLoss kLosses[] = {
    {"421 reply",
     [](TFaultFtpServer& server, TWindowDriver&) {
       BreakFirstCwd(server, [](TScriptedFtpSession& s) {
         s.Reply("421 Service not available, closing control connection.");
       });
     }},
    {"reply timeout",
     [](TFaultFtpServer& server, TWindowDriver& w) {
       BreakFirstCwd(server, [](TScriptedFtpSession&) {});
       w.FTP()->ReadTimeout = kShortWait;
     }},
    {"data timeout in a listing",
     [](TFaultFtpServer& server, TWindowDriver& w) {
       auto pending = std::make_shared<bool>(true);
       server.On("LIST", [&server, pending](TScriptedFtpSession& s, const std::string&) {
         s.Reply("150 Opening ASCII mode data connection for file list.");
         TTestSocket data = TFaultFtpServer::DataConnection(s);
         if (!std::exchange(*pending, false)) {
           data.SendAll("-rw-r--r--   1 user     group           3 Jan  1 12:00 inner.txt\r\n");
           data.Close();
           s.Reply("226 Transfer complete.");
           return;
         }
         // Nothing comes until the client gives up or the server stops.
         while (!server.Stopping() && data.WaitReadable(50ms) == 0) {
         }
       });
       w.FTP()->ReadTimeout = kShortWait;
     }},
};

// A command that needs a session: how it is started, and what the server
// then hears after the log-in and the CWD back.
struct TSessionCommand {
  const char* Name;
  std::function<void(TWindowDriver&, const QString& work)> Run;
  TCommands Sent;
};

const TCommands kListA = {"CWD /home/user/a", "PWD", "LIST"};

TCommands Then(TCommands first, const TCommands& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

const TSessionCommand kCommands[] = {
    {"tree click", [](TWindowDriver& w, const QString&) { QVERIFY(w.Enter("a")); }, kListA},
    {"Up",
     [](TWindowDriver& w, const QString&) { QTest::mouseClick(w.bbUp(), Qt::LeftButton); },
     {"PWD", "CDUP", "PWD", "PWD", "LIST"}},
    {"Save As",
     [](TWindowDriver& w, const QString& work) {
       w.Dialogs.FileAnswers.push_back(work + "/inner.txt");
       QVERIFY(w.SelectFile("inner.txt"));
       w.SaveAs1()->trigger();
     },
     {"SIZE inner.txt", "RETR inner.txt"}},
    {"Upload",
     [](TWindowDriver& w, const QString& work) {
       Write(work + "/up.txt", "up");
       w.Dialogs.FileAnswers.push_back(work + "/up.txt");
       w.mnUpload()->trigger();
     },
     Then({"STOR up.txt"}, kListA)},
    {"Delete File",
     [](TWindowDriver& w, const QString&) {
       QVERIFY(w.SelectFile("inner.txt"));
       w.mnDeleteFile()->trigger();
     },
     Then({"DELE inner.txt"}, kListA)},
    {"Create Directory",
     [](TWindowDriver& w, const QString&) {
       w.Dialogs.InputAnswers.push_back("new");
       w.mnCreateDir()->trigger();
     },
     Then({"MKD new"}, kListA)},
};

QStringList LogLines(const TWindowParts& main) {
  return main.MessageLog1()->toPlainText().split('\n');
}

}  // namespace

class ReconnectTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;  // current directory (Login.ini) and local files
  std::unique_ptr<TFaultFtpServer> FServer;
  std::unique_ptr<TWindowDriver> FWindow;

  QString ServerText() const { return QString("127.0.0.1:%1").arg(FServer->Port()); }

  // The first session is lost by a tree click on "a", with one error box.
  void Lose(const TLoss& loss) {
    TWindowDriver& w = *FWindow;
    loss.Prepare(*FServer, w);
    if (QTest::currentTestFailed())
      return;
    QVERIFY(w.Enter("a"));
    QCOMPARE(w.Dialogs.Errors().size(), 1);
    QCOMPARE(w.PanelText(), QString("Disconnected."));
    w.FTP()->ReadTimeout = TWindowParts::EngineWaitBound;
  }

 private slots:
  void initTestCase() { QVERIFY(QDir::setCurrent(FWork.path())); }

  // A server whose "/home/user" holds a and readme.txt, and "/home/user/a"
  // inner.txt; a window connected to it that shows "/home/user/a".
  void init() {
    FServer = std::make_unique<TFaultFtpServer>();
    FServer->PutFile("readme.txt", "Hello, world\n");
    FServer->Reply("CDUP", "250 Directory changed.");
    FServer->Reply("DELE", "250 Deleted.");
    FServer->Reply("MKD", "257 \"new\" created.");
    FWindow = std::make_unique<TWindowDriver>();
    FWindow->Connect(FServer->Port(), "u", kPassword);
    QVERIFY(FWindow->Enter("a"));
    QCOMPARE(FWindow->laCurrentDir()->text(), QString("/home/user/a"));
    QVERIFY(FWindow->Dialogs.Errors().isEmpty());
  }
  void cleanup() {
    FWindow.reset();
    FServer.reset();
  }

  // Whichever way the session was lost, the next tree click logs in again,
  // goes back to "/home/user/a" and then runs, with a connect's status texts.
  void theNextCommandReconnects_data() {
    QTest::addColumn<int>("row");
    for (int row = 0; row < int(std::size(kLosses)); ++row)
      QTest::newRow(kLosses[row].Name) << row;
  }
  void theNextCommandReconnects() {
    QFETCH(int, row);
    TWindowDriver& w = *FWindow;
    Lose(kLosses[row]);
    if (QTest::currentTestFailed())
      return;
    QVERIFY(FServer->WaitForSessionsEnded(1));
    const std::size_t sent = FServer->Commands().size();
    w.Panel.clear();

    QVERIFY(w.Enter("a"));

    QCOMPARE(CommandsFrom(*FServer, sent),
             Then({"USER u", "PASS " + kPassword.toStdString(), "TYPE I", "SYST", "CWD /home/user/a"},
                  kListA));
    QCOMPARE(w.Dialogs.Errors().size(), 1);
    QCOMPARE(FServer->SessionsStarted(), 2);
    const QStringList texts = w.PanelTexts();
    const qsizetype connecting = texts.indexOf("Connecting to : " + ServerText());
    const qsizetype connected = texts.indexOf("Connected to : 127.0.0.1 UNIX Type: L8");
    QVERIFY2(connecting == 0 && connected > connecting, qPrintable(texts.join(" | ")));
    QVERIFY(texts.indexOf("Transfer complete", connected) > connected);
    QCOMPARE(w.Files().size(), 1);
    QVERIFY(w.FTP()->IsConnected());
  }

  // Every command that needs the session reconnects before its own exchange.
  void everySessionCommandReconnects_data() {
    QTest::addColumn<int>("row");
    for (int row = 0; row < int(std::size(kCommands)); ++row)
      QTest::newRow(kCommands[row].Name) << row;
  }
  void everySessionCommandReconnects() {
    QFETCH(int, row);
    const TSessionCommand& command = kCommands[row];
    TWindowDriver& w = *FWindow;
    Lose(kLosses[0]);
    if (QTest::currentTestFailed())
      return;
    const std::size_t sent = FServer->Commands().size();

    command.Run(w, FWork.path());

    QCOMPARE(CommandsFrom(*FServer, sent),
             Then({"USER u", "PASS " + kPassword.toStdString(), "TYPE I", "SYST", "CWD /home/user/a"},
                  command.Sent));
    QCOMPARE(w.Dialogs.Errors().size(), 1);
    QCOMPARE(FServer->SessionsStarted(), 2);
  }

  // One attempt, one error box; the window is ready, and the next command
  // makes one attempt of its own.
  void aFailingReconnectIsOneError_data() {
    QTest::addColumn<bool>("serverGone");
    QTest::addColumn<QString>("error");
    QTest::newRow("log-in refused") << false << "Login incorrect.\r\n";
    QTest::newRow("server gone") << true << "Socket Error # 10061\r\nConnection refused.";
  }
  void aFailingReconnectIsOneError() {
    QFETCH(bool, serverGone);
    QFETCH(QString, error);
    TWindowDriver& w = *FWindow;
    Lose(kLosses[0]);
    if (QTest::currentTestFailed())
      return;
    const QString lossError = w.Dialogs.Errors().front();
    const std::size_t sent = FServer->Commands().size();
    if (serverGone)
      FServer.reset();  // its port refuses connections from now on
    else
      FServer->Reply("PASS", "530 Login incorrect.");
    const QStringList files = w.Files();

    QVERIFY(w.Enter("a"));
    QCOMPARE(w.Dialogs.Errors(), (QStringList{lossError, error}));
    QCOMPARE(w.PanelText(), QString("Disconnected."));
    QVERIFY(!w.Busy());
    QCOMPARE(w.Files(), files);
    if (!serverGone) {
      QCOMPARE(CommandsFrom(*FServer, sent), (TCommands{"USER u", "PASS " + kPassword.toStdString()}));
      QCOMPARE(FServer->SessionsStarted(), 2);
    }

    QVERIFY(w.Enter("a"));
    QCOMPARE(w.Dialogs.Errors(), (QStringList{lossError, error, error}));
    if (!serverGone)
      QCOMPARE(FServer->SessionsStarted(), 3);
  }

  // Disconnect forgets the password: no later command reconnects, lost
  // session or not, and the engine no longer holds it.
  void disconnectForgetsThePassword_data() {
    QTest::addColumn<bool>("lostFirst");
    QTest::newRow("connected") << false;
    QTest::newRow("lost, then Disconnect") << true;
  }
  void disconnectForgetsThePassword() {
    QFETCH(bool, lostFirst);
    TWindowDriver& w = *FWindow;
    if (lostFirst)
      Lose(kLosses[0]);
    const QStringList errors = w.Dialogs.Errors();
    QTest::mouseClick(w.bbDisconnect(), Qt::LeftButton);
    QCOMPARE(w.FTP()->Password, std::string());
    const std::size_t sent = FServer->Commands().size();

    w.Dialogs.InputAnswers.push_back("new");
    w.mnCreateDir()->trigger();

    QCOMPARE(w.Dialogs.Errors(), errors + QStringList{"Not Connected."});
    QCOMPARE(CommandsFrom(*FServer, sent), TCommands{});
    QCOMPARE(FServer->SessionsStarted(), 1);
  }

  // Before any Connect there is nothing to reconnect to.
  void noConnectNoReconnect() {
    TScriptedDialogs dialogs;
    TfmLogin login(dialogs);
    TfmMain window(dialogs, login);
    dialogs.InputAnswers.push_back("new");
    TWindowParts(window).mnCreateDir()->trigger();
    QCOMPARE(dialogs.Errors(), QStringList{"Not Connected."});
    QCOMPARE(FServer->SessionsStarted(), 1);
  }

  // The reconnect's log-in shows in the message log as the first one did,
  // its password masked.
  void theReconnectIsLoggedWithoutThePassword() {
    TWindowDriver& w = *FWindow;
    Lose(kLosses[0]);
    if (QTest::currentTestFailed())
      return;
    w.MessageLog1()->clear();
    QVERIFY(w.Enter("a"));
    const QStringList lines = LogLines(w);
    QVERIFY(!w.MessageLog1()->toPlainText().contains(kPassword));
    const QStringList passLines = lines.filter(QRegularExpression(" PASS "));
    QCOMPARE(passLines.size(), 1);
    QVERIFY2(passLines.front().endsWith(" PASS ********"), qPrintable(passLines.front()));
    QVERIFY(!lines.filter(QRegularExpression(" Connecting to : ")).isEmpty());
    QVERIFY(!lines.filter(QRegularExpression(" CWD /home/user/a$")).isEmpty());
  }
};

QTEST_MAIN(ReconnectTest)
#include "ReconnectTest.moc"
