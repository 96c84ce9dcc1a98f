// A session is never less protected than the person chose: a server that
// refuses encryption gets no user name or password before the person agrees,
// a scheme in the server text cannot lower the choice, a reconnect after an
// encrypted session requires encryption and the certificate accepted for
// it, and a failed Connect leaves no copy of the password behind.

#include "settings/SettingsStore.h"
#include "settings/ConfigFolder.h"
#include "IdFTP.h"
#include "ListingFtpServer.h"
#include "window/Padlock.h"
#include "session/PlainSessionQuestion.h"
#include "dialogs/QtDialogs.h"
#include "TestCertificates.h"
#include "TestTLS.h"
#include "WindowDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>
#include <QSettings>

#include <memory>

namespace {

const QString kRefusedText =
    "The server 127.0.0.1 does not offer encryption (it answered: 502 Command not implemented.). "
    "If you go on, your password and files travel unencrypted.";

// Connects through the dialog with an Encryption choice (its index).
void ConnectWith(TWindowDriver& w, const QString& server, int encryption) {
  w.Dialogs.ModalAnswers.push_back([&w, server, encryption](QDialog&) {
    w.Login.edServer->setText(server);
    w.Login.edLogin->setText("u");
    w.Login.edPassword->setText("p");
    w.Login.cbEncryption->setCurrentIndex(encryption);
    QTest::mouseClick(w.Login.bbConnect, Qt::LeftButton);
  });
  w.Login1()->trigger();
}

constexpr int kIfAvailable = 1;
constexpr int kRequireExplicit = 2;
constexpr int kRequireImplicit = 3;

QString Address(const TScriptedFtpServer& server) {
  return QString("127.0.0.1:%1").arg(server.Port());
}

}  // namespace

class SessionProtectionTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TTestCertificates> FCerts;
  std::unique_ptr<TTestTLSContext> FFirst;
  std::unique_ptr<TTestTLSContext> FOther;

 private slots:
  void initTestCase() {
    FCerts = std::make_unique<TTestCertificates>();
    const auto first = FCerts->Issue("first", {});
    const auto other = FCerts->Issue("other", {.SelfSigned = true});
    FFirst = std::make_unique<TTestTLSContext>(first.Certificate, first.Key);
    FOther = std::make_unique<TTestTLSContext>(other.Certificate, other.Key);
  }

  // "Use explicit TLS if available" and a server that refuses AUTH TLS: the
  // question comes before USER, and only "Connect unencrypted" sends it.
  void aRefusedAuthAsksBeforeTheLogIn_data() {
    QTest::addColumn<bool>("goOn");
    QTest::addColumn<bool>("dontAskAgain");
    QTest::newRow("Cancel") << false << false;
    QTest::newRow("Connect unencrypted") << true << false;
    QTest::newRow("Connect unencrypted, don't ask again") << true << true;
  }
  void aRefusedAuthAsksBeforeTheLogIn() {
    QFETCH(bool, goOn);
    QFETCH(bool, dontAskAgain);
    TListingFtpServer server;
    server.Reply("AUTH", "502 Command not implemented.");
    TWindowDriver w;
    TCommands beforeAnswer;
    w.Dialogs.OnPlainSessionQuestion = [&] { beforeAnswer = server.Commands(); };
    w.Dialogs.PlainSessionAnswers.push_back({goOn, dontAskAgain});
    ConnectWith(w, Address(server), kIfAvailable);
    QCOMPARE(w.Dialogs.PlainSessionQuestions, QStringList{kRefusedText});
    QCOMPARE(beforeAnswer, TCommands{"AUTH TLS"});
    if (!goOn) {
      // Cancel is the person's own: no error box, and nothing more is sent.
      QVERIFY(server.WaitForSessionsEnded(1));
      QCOMPARE(server.Commands(), TCommands{"AUTH TLS"});
      QVERIFY(w.Dialogs.Errors().isEmpty());
      QVERIFY(!w.FTP()->IsConnected());
      return;
    }
    QCOMPARE(CommandsFrom(server, 0),
             TCommands({"AUTH TLS", "USER u", "PASS p", "TYPE I", "SYST", "PWD", "PWD", "LIST"}));
    QVERIFY(!w.laPadlock()->Closed());
    QCOMPARE(TSettingsStore::PlainSessionAllowed(QByteArray("127.0.0.1:") + QByteArray::number(server.Port())),
             dontAskAgain);
    // The next Connect asks again, unless the person said not to.
    w.Dialogs.PlainSessionAnswers.push_back({true, false});
    ConnectWith(w, Address(server), kIfAvailable);
    QCOMPARE(w.Dialogs.PlainSessionQuestions.size(), dontAskAgain ? 1 : 2);
    QVERIFY(w.FTP()->IsConnected());
  }

  // The real question box: Enter and Escape cancel; the check box counts
  // only with "Connect unencrypted".
  void theQuestionBoxDefaultsToCancel_data() {
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("check");
    QTest::addColumn<bool>("goOn");
    QTest::addColumn<bool>("dontAskAgain");
    QTest::newRow("Enter") << "Enter" << true << false << false;
    QTest::newRow("Escape") << "Escape" << false << false << false;
    QTest::newRow("Cancel, checked") << "Cancel" << true << false << false;
    QTest::newRow("Connect unencrypted") << "Connect unencrypted" << false << true << false;
    QTest::newRow("Connect unencrypted, checked") << "Connect unencrypted" << true << true << true;
  }
  void theQuestionBoxDefaultsToCancel() {
    QFETCH(QString, press);
    QFETCH(bool, check);
    QFETCH(bool, goOn);
    QFETCH(bool, dontAskAgain);
    TQtDialogs dialogs;
    QString checkText;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
      auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!shown)
        return;
      poll.stop();
      checkText = shown->checkBox() ? shown->checkBox()->text() : QString();
      if (shown->checkBox())
        shown->checkBox()->setChecked(check);
      if (press == "Enter" || press == "Escape") {
        QTest::keyClick(shown, press == "Enter" ? Qt::Key_Return : Qt::Key_Escape);
        return;
      }
      for (QAbstractButton* button : shown->buttons())
        if (button->text() == press)
          button->click();
    });
    poll.start(10);
    const TPlainSessionAnswer answer = dialogs.PlainSessionQuestion(nullptr, "Not encrypted", "text");
    QCOMPARE(checkText, QString("Don't ask again for this server"));
    QCOMPARE(answer.GoOn, goOn);
    QCOMPARE(answer.DontAskAgain, dontAskAgain);
  }

  // "ftp://" asks for less than a choice that requires TLS: nothing is dialled.
  void aPlainSchemeNeverLowersARequiredChoice_data() {
    QTest::addColumn<int>("encryption");
    QTest::newRow("Require explicit TLS") << kRequireExplicit;
    QTest::newRow("Require implicit TLS") << kRequireImplicit;
  }
  void aPlainSchemeNeverLowersARequiredChoice() {
    QFETCH(int, encryption);
    TListingFtpServer server;
    TWindowDriver w;
    ConnectWith(w, "ftp://" + Address(server), encryption);
    QCOMPARE(w.Dialogs.Errors(),
             QStringList{"The server text asks for plain FTP, but Encryption requires TLS."});
    QVERIFY(server.Commands().empty());
    QVERIFY(!w.FTP()->IsConnected());
  }

  // A reconnect after an encrypted session: TLS is required (a refusal is an
  // error, with no question and no USER), and only the certificate accepted
  // for the lost session is taken, without asking.
  void aReconnectIsNeverLessProtected_data() {
    QTest::addColumn<QString>("second");  // what the server does at the reconnect's AUTH TLS
    QTest::addColumn<QString>("error");
    QTest::newRow("refuses AUTH TLS") << "refuse" << "The server does not support encryption.";
    QTest::newRow("another certificate") << "other" << "";
    QTest::newRow("the same certificate") << "same" << "";
  }
  void aReconnectIsNeverLessProtected() {
    QFETCH(QString, second);
    QFETCH(QString, error);
    TListingFtpServer server;
    auto sessions = std::make_shared<int>(0);
    server.On("AUTH", [&, sessions, second](TScriptedFtpSession& s, const std::string&) {
      if (++*sessions > 1 && second == "refuse")
        return s.Reply("502 Command not implemented.");
      s.Reply("234 Proceed with negotiation.");
      s.StartTLS(*sessions > 1 && second == "other" ? *FOther : *FFirst);
    });
    server.Reply("PBSZ", "200 PBSZ=0");
    server.Reply("PROT", "200 Protection level set to P");
    // No data connection is needed: the listing is refused, the session stays.
    server.Refuse("LIST");
    auto lose = std::make_shared<bool>(true);
    server.On("MKD", [lose](TScriptedFtpSession& s, const std::string&) {
      if (std::exchange(*lose, false))
        return s.Reply("421 Service not available, closing control connection.");
      s.Reply("257 \"x\" created.");
    });
    TWindowDriver w;
    w.Dialogs.CertificateAnswers = {caTrustOnce, caTrustOnce};
    w.Dialogs.PlainSessionAnswers = {{true, false}};
    ConnectWith(w, Address(server), kIfAvailable);
    QVERIFY(w.FTP()->Encrypted());
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(1));
    w.Dialogs.InputAnswers = {QString("x"), QString("x")};
    w.mnCreateDir()->trigger();  // the server drops the session
    QVERIFY(server.WaitForSessionsEnded(1));
    const std::size_t lost = server.Commands().size();
    const qsizetype errors = w.Dialogs.Errors().size();
    w.mnCreateDir()->trigger();  // reconnects first
    const TCommands reconnect = CommandsFrom(server, lost);
    QVERIFY(w.Dialogs.PlainSessionQuestions.isEmpty());
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(1));
    if (second == "same") {
      QCOMPARE(w.Dialogs.Errors().size(), errors);
      QCOMPARE(reconnect, TCommands({"AUTH TLS", "USER u", "PASS p", "PBSZ 0", "PROT P", "TYPE I",
                                     "SYST", "CWD /home/user", "MKD x"}));
      QVERIFY(w.FTP()->Encrypted());
      return;
    }
    QCOMPARE(reconnect, TCommands{"AUTH TLS"});
    QCOMPARE(w.Dialogs.Errors().size(), errors + 1);
    if (!error.isEmpty())
      QCOMPARE(w.Dialogs.Errors().last(), error);
    QVERIFY(!w.FTP()->IsConnected());
  }

  // A Connect that fails keeps no password: not in the engine, not in the dialog.
  void aFailedConnectWipesThePassword() {
    TListingFtpServer server;
    server.Reply("PASS", "530 Login incorrect.");
    TWindowDriver w;
    w.Connect(server.Port(), "u", "s3cret-pw");
    QCOMPARE(w.Dialogs.Errors().size(), qsizetype(1));
    QCOMPARE(w.FTP()->Password, std::string());
    QCOMPARE(w.Login.edPassword->text(), QString());
  }
};

QTEST_MAIN(SessionProtectionTest)
#include "SessionProtectionTest.moc"
