// A server that closes the session while it is idle (its idle timeout, with
// "421 Timeout." or without a word) costs the person nothing: the next
// command notices the close before it sends anything, logs in again, goes
// back to the directory the window shows and runs, without an error box.
// The keep-alive, meeting such a close, stops without one too.

#include "FaultFtpServer.h"
#include "IdFTP.h"
#include "dialogs/SettingsDialog.h"
#include "window/MessageLog.h"
#include "WindowDriver.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

const TCommands kReLogIn = {"USER u", "PASS p", "TYPE I", "SYST", "CWD /home/user/a"};
const TCommands kListA = {"CWD /home/user/a", "PWD", "LIST"};

TCommands Then(TCommands first, const TCommands& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

}  // namespace

class IdleCloseTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;  // current directory (Login.ini)
  std::unique_ptr<TFaultFtpServer> FServer;
  std::unique_ptr<TWindowDriver> FWindow;

  // The session's last command lists "/home/user/a"; then the server ends
  // the session the way given, and the window has not yet noticed.
  void IdleOut(TFault::TMode mode) {
    TWindowDriver& w = *FWindow;
    FServer->Arm({"LIST", TFault::fsAfterFinalReply, mode});
    QVERIFY(w.Enter("a"));
    QVERIFY(FServer->WaitForSessionsEnded(1));
    QVERIFY(w.Dialogs.Errors().isEmpty());
    w.Panel.clear();
    w.MessageLog1()->clear();
  }

 private slots:
  void initTestCase() { QVERIFY(QDir::setCurrent(FWork.path())); }

  // A window connected to a server whose "/home/user/a" holds inner.txt,
  // showing "/home/user".
  void init() {
    FServer = std::make_unique<TFaultFtpServer>();
    FWindow = std::make_unique<TWindowDriver>();
    FWindow->Connect(*FServer);
    QVERIFY(FWindow->Dialogs.Errors().isEmpty());
  }
  void cleanup() {
    FWindow.reset();
    FServer.reset();
  }

  void theNextTreeClickReconnectsWithoutAnError_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("farewell");  // the message log shows the server's 421 before the log-in
    QTest::newRow("421 Timeout., then closed") << int(TFault::fmFarewell) << true;
    QTest::newRow("closed without a word") << int(TFault::fmClose) << false;
  }
  void theNextTreeClickReconnectsWithoutAnError() {
    QFETCH(int, mode);
    QFETCH(bool, farewell);
    TWindowDriver& w = *FWindow;
    IdleOut(TFault::TMode(mode));
    if (QTest::currentTestFailed())
      return;
    const std::size_t sent = FServer->Commands().size();

    QVERIFY(w.Enter("a"));

    QCOMPARE(w.Dialogs.Errors(), QStringList());
    QCOMPARE(CommandsFrom(*FServer, sent), Then(kReLogIn, kListA));
    QCOMPARE(FServer->SessionsStarted(), 2);
    QCOMPARE(w.Files().size(), 1);
    QVERIFY(w.Files().front().startsWith("inner.txt "));
    QVERIFY(w.FTP()->IsConnected());
    // The close, then a connect's texts, then the command's own.
    const QStringList texts = w.PanelTexts();
    const QString connecting = QString("Connecting to : 127.0.0.1:%1").arg(FServer->Port());
    QVERIFY2(texts.indexOf("Disconnected.") == 0 && texts.indexOf(connecting) == 1 &&
                 texts.indexOf("Connected to : 127.0.0.1 UNIX Type: L8") > 1,
             qPrintable(texts.join(" | ")));
    // The message log: the server's farewell, if any, then the new log-in.
    const QStringList lines = w.MessageLog1()->toPlainText().split('\n');
    const qsizetype user = lines.indexOf(QRegularExpression(".* USER u$"));
    QVERIFY2(user >= 0, qPrintable(lines.join(" | ")));
    QCOMPARE(lines.mid(0, user).filter(QRegularExpression(" 421 Timeout\\.$")).size(), farewell ? 1 : 0);
    QVERIFY(lines.indexOf(QRegularExpression(".* PASS \\*{8}$"), user) > user);
  }

  // A keep-alive turn that finds the session closed ends the keep-alive
  // quietly; the next command reconnects and starts it again.
  void theKeepAliveStopsQuietly() {
    TWindowDriver& w = *FWindow;
    w.Dialogs.ModalAnswers.push_back([](QDialog& dialog) {
      auto& settings = static_cast<TfmSettings&>(dialog);
      settings.chKeepAlive->setChecked(true);
      QTest::mouseClick(settings.bbButtons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    w.Settings1()->trigger();
    QVERIFY(w.tmKeepAlive()->isActive());
    IdleOut(TFault::fmFarewell);
    if (QTest::currentTestFailed())
      return;
    const std::size_t sent = FServer->Commands().size();

    w.tmKeepAlive()->setInterval(20);
    QTRY_VERIFY_WITH_TIMEOUT(!w.tmKeepAlive()->isActive(), 5000);

    QCOMPARE(w.Dialogs.Errors(), QStringList());
    QCOMPARE(CommandsFrom(*FServer, sent), TCommands{});
    QCOMPARE(w.PanelTexts(), QStringList{"Disconnected."});
    QVERIFY(w.Enter("a"));
    QCOMPARE(w.Dialogs.Errors(), QStringList());
    QCOMPARE(CommandsFrom(*FServer, sent), Then(kReLogIn, kListA));
    QVERIFY(w.tmKeepAlive()->isActive());
  }
};

QTEST_MAIN(IdleCloseTest)
#include "IdleCloseTest.moc"
