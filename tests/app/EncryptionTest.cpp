// Encrypted sessions in the windows: the connect dialog's Encryption choice
// and where it is kept, the scheme of the server text, the engine settings
// that Connect makes from both, and the status bar's padlock.

#include "settings/ConfigFolder.h"
#include "settings/SettingsStore.h"
#include "IdFTP.h"
#include "ListingFtpServer.h"
#include "window/Padlock.h"
#include "window/Pictures.h"
#include "core/ServerAddress.h"
#include "WindowDriver.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One directory, "a", in the Unix style of a LIST reply, for the tests that open a real session.
const std::vector<std::string> kListing = {
    "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 a",
};

// A file that can't be opened gives "(none)", so a missing file can't pass for an empty one. The
// file is not opened in text mode, which leaves "\r\n" as it was written.
QByteArray FileBytes(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly))
    return "(none)";
  return file.readAll();
}

// A loopback port where nothing listens: a connect there is refused at once,
// after the window has set up the engine.
int ClosedPort() {
  // The number is read while the server still exists. Its destruction at the return is what closes
  // the port.
  TScriptedFtpServer server;
  return server.Port();
}

// The texts come in index order, so a comparison also fixes which index stands for which choice.
QStringList ChoiceTexts(const QComboBox& box) {
  QStringList texts;
  for (int i = 0; i < box.count(); ++i)
    texts << box.itemText(i);
  return texts;
}

// The pixels are compared, since two pixmaps with the same picture need not be the same object.
// The null check matters because two null pixmaps would otherwise count as equal, and a picture
// that failed to load would pass.
bool SamePicture(const QPixmap& a, const QPixmap& b) {
  return !a.isNull() && a.toImage() == b.toImage();
}

}  // namespace

// Makes the enum known to Qt's meta-type system, which addColumn and QFETCH use to store and fetch
// a column of this type.
Q_DECLARE_METATYPE(TIdUseTLS)

class EncryptionTest : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;

 private slots:
  void initTestCase() {
    // The connect dialog writes Login.ini into the current directory.
    QVERIFY(FDir.isValid());
    // FDir belongs to the test object, so this folder stays the current one for all the tests, and
    // they share one Login.ini.
    QVERIFY(QDir::setCurrent(FDir.path()));
  }

  // The text and chosen columns are the input; the other three are the target expected from them.
  // The rows without a scheme show the default ports: 21 for plain and explicit TLS, 990 for
  // implicit TLS, each giving way to a port in the text.
  void sessionTargets_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<TIdUseTLS>("chosen");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<TIdUseTLS>("useTLS");
    // Without a scheme the choice holds; implicit TLS has its own port.
    QTest::newRow("plain") << "h" << utNoTLSSupport << "h" << 21 << utNoTLSSupport;
    QTest::newRow("chosen explicit") << "h:2121" << utUseExplicitTLS << "h" << 2121 << utUseExplicitTLS;
    QTest::newRow("chosen require") << "h" << utUseRequireTLS << "h" << 21 << utUseRequireTLS;
    QTest::newRow("chosen implicit") << "h" << utUseImplicitTLS << "h" << 990 << utUseImplicitTLS;
    QTest::newRow("chosen implicit, port") << "h:2990" << utUseImplicitTLS << "h" << 2990 << utUseImplicitTLS;
    // A text with several colons and no brackets is one IPv6 address. "::1" must not be split into
    // a host and port 1, so the port is the implicit default, 990.
    QTest::newRow("chosen implicit, IPv6") << "::1" << utUseImplicitTLS << "::1" << 990 << utUseImplicitTLS;
    // A scheme overrides the choice, but never lowers it.
    QTest::newRow("ftp://") << "ftp://h" << utNoTLSSupport << "h" << 21 << utNoTLSSupport;
    QTest::newRow("ftp://, port") << "ftp://h:2121" << utNoTLSSupport << "h" << 2121 << utNoTLSSupport;
    // The scheme asks for plain FTP, but the choice of TLS if available is stronger and stays.
    QTest::newRow("ftp://, if available") << "ftp://h" << utUseExplicitTLS << "h" << 21 << utUseExplicitTLS;
    QTest::newRow("ftpes://") << "ftpes://h" << utNoTLSSupport << "h" << 21 << utUseRequireTLS;
    QTest::newRow("ftpes://, port") << "ftpes://127.0.0.1:2121" << utNoTLSSupport << "127.0.0.1" << 2121 << utUseRequireTLS;
    QTest::newRow("ftps://") << "ftps://h" << utNoTLSSupport << "h" << 990 << utUseImplicitTLS;
    // The kind of TLS follows from the scheme, not from the port: 21 here still means implicit
    // TLS.
    QTest::newRow("ftps://, port") << "ftps://h:21" << utNoTLSSupport << "h" << 21 << utUseImplicitTLS;
    QTest::newRow("any case") << "FTPS://h" << utNoTLSSupport << "h" << 990 << utUseImplicitTLS;
    QTest::newRow("IPv6 in brackets") << "ftps://[::1]:2990" << utNoTLSSupport << "::1" << 2990 << utUseImplicitTLS;
    QTest::newRow("IPv6, no port") << "ftpes://[::1]" << utNoTLSSupport << "::1" << 21 << utUseRequireTLS;
    // Brackets are what lets an IPv6 address carry a port. They are taken off the host:
    // "[2001:db8::1]:2121" gives host "2001:db8::1" and port 2121.
    QTest::newRow("bracketed IPv6, port") << "[2001:db8::1]:2121" << utNoTLSSupport << "2001:db8::1" << 2121 << utNoTLSSupport;
    QTest::newRow("bracketed IPv6") << "[::1]" << utUseExplicitTLS << "::1" << 21 << utUseExplicitTLS;
    QTest::newRow("bracketed IPv6, implicit") << "[::1]" << utUseImplicitTLS << "::1" << 990 << utUseImplicitTLS;
    QTest::newRow("bracketed IPv6, implicit, port") << "[::1]:21" << utUseImplicitTLS << "::1" << 21 << utUseImplicitTLS;
    QTest::newRow("ftps://, bracketed IPv6") << "ftps://[::1]" << utNoTLSSupport << "::1" << 990 << utUseImplicitTLS;
  }
  // SFTP: port 22 unless given, whatever the Encryption choice says.
  void sftpTargets_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<TIdUseTLS>("chosen");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("sftp://") << "sftp://h" << utNoTLSSupport << "h" << 22;
    QTest::newRow("sftp://, port") << "sftp://h:2222" << utUseRequireTLS << "h" << 2222;
    QTest::newRow("any case") << "SFTP://h" << utUseImplicitTLS << "h" << 22;
    QTest::newRow("IPv6") << "sftp://[::1]:2022" << utNoTLSSupport << "::1" << 2022;
  }
  void sftpTargets() {
    QFETCH(QString, text);
    QFETCH(TIdUseTLS, chosen);
    QFETCH(QString, host);
    QFETCH(int, port);
    const TSessionTarget target = SessionTarget(text.toStdString(), chosen);
    // Sftp is the deciding field here. UseTLS is not checked, as the choice has no say in an SFTP
    // session.
    QVERIFY(target.Sftp);
    QCOMPARE(QString::fromStdString(target.Host), host);
    QCOMPARE(target.Port, port);
    QVERIFY(!SessionTarget("ftp://h", utNoTLSSupport).Sftp);
  }

  // A site whose protocol is SFTP: a text without a scheme goes to SFTP, one of FTP is refused.
  void sftpSites() {
    // The third argument says that the site's protocol is SFTP. It turns a bare "h" into an SFTP
    // target on port 22, even with a TLS choice that would give port 21 otherwise.
    const TSessionTarget plain = SessionTarget("h", utUseRequireTLS, true);
    QVERIFY(plain.Sftp);
    QCOMPARE(plain.Port, 22);
    QCOMPARE(SessionTarget("h:2222", utNoTLSSupport, true).Port, 2222);
    QVERIFY(SessionTarget("sftp://h", utNoTLSSupport, true).Sftp);
    QVERIFY(!SessionTarget("h", utNoTLSSupport, false).Sftp);
    // Each FTP scheme has to throw. If one is accepted, QFAIL ends the test and shows the text
    // that got through.
    for (const char* text : {"ftp://h", "ftpes://h", "ftps://h"}) {
      try {
        SessionTarget(text, utNoTLSSupport, true);
        QFAIL(text);
      } catch (const EServerTextError& error) {
        QCOMPARE(QString(error.what()), QString("The server text asks for FTP, but the site's protocol is SFTP."));
      }
    }
  }

  void sessionTargets() {
    QFETCH(QString, text);
    QFETCH(TIdUseTLS, chosen);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(TIdUseTLS, useTLS);
    const TSessionTarget target = SessionTarget(text.toStdString(), chosen);
    QCOMPARE(QString::fromStdString(target.Host), host);
    QCOMPARE(target.Port, port);
    QCOMPARE(target.UseTLS, useTLS);
  }

  void badSchemesAreRefused_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString unknown = "Unknown scheme \"%1\" in the server text (use ftp://, ftpes://, ftps:// or sftp://)";
    const QString notANumber = "The port \"%1\" in the server text is not a number from 1 to 65535";
    const QString noHost = "The server text must be a host name or address after the scheme, "
                           "with \":port\" if needed";
    QTest::newRow("scp") << "scp://h" << unknown.arg("scp");
    QTest::newRow("http") << "http://h:21" << unknown.arg("http");
    QTest::newRow("empty scheme") << "://h" << unknown.arg("");
    QTest::newRow("letters") << "ftps://h:abc" << notANumber.arg("abc");
    QTest::newRow("empty port") << "ftpes://h:" << notANumber.arg("");
    QTest::newRow("zero") << "ftp://h:0" << notANumber.arg("0");
    // 65535 is the highest port, so this is the first number past the range.
    QTest::newRow("too large") << "ftps://h:65536" << notANumber.arg("65536");
    // Digits alone make a port. A usual number conversion would accept the sign and read 21.
    QTest::newRow("signed") << "ftps://h:+21" << notANumber.arg("+21");
    QTest::newRow("IPv6 port") << "ftps://[::1]:x" << notANumber.arg("x");
    QTest::newRow("no host") << "ftps://" << noHost;
    QTest::newRow("port only") << "ftps://:990" << noHost;
    QTest::newRow("path") << "ftp://h/pub" << noHost;
    // After a scheme an IPv6 address needs its brackets, while the bare "::1" without a scheme is
    // accepted in sessionTargets_data.
    QTest::newRow("bare IPv6") << "ftps://::1" << noHost;
    QTest::newRow("open bracket") << "ftps://[::1" << noHost;
    const QString badBrackets = "An IPv6 address in the server text goes in brackets, "
                                "followed by nothing or \":port\" (like [::1]:2121)";
    // Without a scheme, broken brackets get a message of their own. The same slip after a scheme,
    // as in the "open bracket" row, gets the general one about the host.
    QTest::newRow("bracket not closed") << "[::1" << badBrackets;
    QTest::newRow("bracket not closed, port") << "[::1:2121" << badBrackets;
    QTest::newRow("junk after bracket") << "[::1]x" << badBrackets;
    QTest::newRow("junk after bracket, then port") << "[::1] :21" << badBrackets;
    QTest::newRow("empty brackets") << "[]:21" << badBrackets;
    QTest::newRow("two brackets") << "[[::1]]" << badBrackets;
    // The brackets are in order here, so the complaint is about the port.
    QTest::newRow("bracketed IPv6, bad port") << "[::1]:99999" << notANumber.arg("99999");
    QTest::newRow("bracketed IPv6, empty port") << "[::1]:" << notANumber.arg("");
  }
  void badSchemesAreRefused() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
      SessionTarget(text.toStdString(), utNoTLSSupport);
      // QFAIL leaves the function without throwing, so the catch below can't take it for a
      // refusal.
      QFAIL("accepted");
    } catch (const EServerTextError& error) {
      QCOMPARE(QString::fromStdString(error.Message()), message);
    }
  }

  void dialogOffersTheChoicesPlainFirst() {
    TTestConfigFolder config;
    TScriptedDialogs dialogs;
    TfmLogin fm(dialogs);
    QCOMPARE(fm.Label4->text(), QString("Encryption"));
    QCOMPARE(ChoiceTexts(*fm.cbEncryption),
             QStringList({"Plain FTP (insecure)", "Use explicit TLS if available",
                          "Require explicit TLS", "Require implicit TLS"}));
    // This answer touches nothing, so the choice checked after it is the one the dialog opened
    // with when no settings are stored.
    dialogs.ModalAnswers.push_back([](QDialog&) {});
    dialogs.ShowModal(fm);
    QCOMPARE(fm.Encryption(), utNoTLSSupport);
    // Tab goes from the password to the choice, then to Connect.
    QCOMPARE(fm.edPassword->nextInFocusChain(), static_cast<QWidget*>(fm.cbEncryption));
  }

  void choiceIsKeptInTheSettingsFileNotLoginIni() {
    TTestConfigFolder config;
    // Checked before anything is saved: the settings file must lie in the test's own folder, or
    // the loop below would overwrite the settings of the person running the test.
    QVERIFY(SettingsFileName().startsWith(config.Path() + "/vondrel-ftp/"));
    // One pass for each of the four choices. Every pass accepts a dialog with that choice and then
    // opens a second dialog, which can know the choice only from what was stored.
    for (int index = 0; index < 4; ++index) {
      TScriptedDialogs dialogs;
      TfmLogin fm(dialogs);
      dialogs.ModalAnswers.push_back([&](QDialog&) {
        fm.edServer->setText("ftp.example.org");
        fm.edLogin->setText("anna");
        fm.cbEncryption->setCurrentIndex(index);
        QTest::mouseClick(fm.bbConnect, Qt::LeftButton);
      });
      QCOMPARE(dialogs.ShowModal(fm), QDialog::Accepted);
      // The whole file is compared: server and login, a line each. The encryption choice must not
      // turn up here, and neither may a password.
      QCOMPARE(FileBytes(kLoginFileName), QByteArray("ftp.example.org\r\nanna\r\n"));
      // A new dialog, as in the next run, starts with the stored choice.
      TfmLogin next(dialogs);
      dialogs.ModalAnswers.push_back([](QDialog&) {});
      dialogs.ShowModal(next);
      QCOMPARE(next.cbEncryption->currentIndex(), index);
    }
    // The last pass stored index 3. The file holds a word for it and not the index, so reordering
    // the box need not change the meaning of stored settings.
    QCOMPARE(QSettings(SettingsFileName(), QSettings::IniFormat).value("Connect/Encryption"),
             QVariant("implicit"));
  }

  void cancelKeepsTheStoredChoice() {
    TTestConfigFolder config;
    // The stored choice differs from the one picked before Cancel. A dialog that saved on every
    // change of the box would leave plain FTP in the store.
    TSettingsStore::SetEncryption(utUseRequireTLS);
    TScriptedDialogs dialogs;
    TfmLogin fm(dialogs);
    dialogs.ModalAnswers.push_back([&](QDialog&) {
      fm.cbEncryption->setCurrentIndex(0);
      QTest::mouseClick(fm.bbCancel, Qt::LeftButton);
    });
    QCOMPARE(dialogs.ShowModal(fm), QDialog::Rejected);
    QCOMPARE(TSettingsStore::Encryption(), utUseRequireTLS);
  }

  void anUnknownStoredChoiceIsPlain() {
    TTestConfigFolder config;
    // Opening a file for writing does not create its folder, so the folder has to be made first.
    QVERIFY(QDir().mkpath(ConfigFolder()));
    QFile file(SettingsFileName());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Connect]\nEncryption=rot13\n");
    // Closing writes out the buffered text before the settings store reads the file.
    file.close();
    QCOMPARE(TSettingsStore::Encryption(), utNoTLSSupport);
  }

  // The choice column is an index into the Encryption box, 0 to 3 in the order the dialog offers
  // them. An empty scheme leaves the server text as plain address and port.
  void connectSetsTheEngineFromChoiceAndScheme_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("choice");
    QTest::addColumn<TIdUseTLS>("useTLS");
    QTest::newRow("plain") << "" << 0 << utNoTLSSupport;
    QTest::newRow("explicit if available") << "" << 1 << utUseExplicitTLS;
    QTest::newRow("require explicit") << "" << 2 << utUseRequireTLS;
    QTest::newRow("implicit") << "" << 3 << utUseImplicitTLS;
    QTest::newRow("ftp:// over plain") << "ftp://" << 0 << utNoTLSSupport;
    QTest::newRow("ftp:// keeps if available") << "ftp://" << 1 << utUseExplicitTLS;
    QTest::newRow("ftpes://") << "ftpes://" << 0 << utUseRequireTLS;
    QTest::newRow("ftps://") << "ftps://" << 1 << utUseImplicitTLS;
  }
  void connectSetsTheEngineFromChoiceAndScheme() {
    QFETCH(QString, scheme);
    QFETCH(int, choice);
    QFETCH(TIdUseTLS, useTLS);
    const int port = ClosedPort();
    TWindowDriver w;
    w.Login.cbEncryption->setCurrentIndex(choice);
    // The answer must be queued before the trigger below, which opens the dialog and makes the
    // connection attempt before it returns. The engine can therefore be checked right after it.
    w.Dialogs.ModalAnswers.push_back([&](QDialog&) {
      w.Login.edServer->setText(scheme + "127.0.0.1:" + QString::number(port));
      w.Login.cbEncryption->setCurrentIndex(choice);
      QTest::mouseClick(w.Login.bbConnect, Qt::LeftButton);
    });
    w.Login1()->trigger();
    QCOMPARE(w.FTP()->UseTLS, useTLS);
    QCOMPARE(w.FTP()->Port, port);
    QCOMPARE(w.FTP()->Host, std::string("127.0.0.1"));
    QCOMPARE(w.Dialogs.Errors().size(), qsizetype(1));  // the refused connection
    // The server text is saved as typed.
    QVERIFY(FileBytes(kLoginFileName)
                .startsWith((scheme + "127.0.0.1:" + QString::number(port) + "\r\n").toUtf8()));
  }

  void aBadServerTextChangesNothing() {
    TWindowDriver w;
    // A marker value: if the refused text reached the engine, its port 22 would replace it.
    w.FTP()->Port = 2121;
    w.Connect("scp://127.0.0.1:22");
    QCOMPARE(w.Dialogs.Errors(),
             QStringList({"Unknown scheme \"scp\" in the server text (use ftp://, ftpes://, ftps:// or sftp://)"}));
    // An empty panel shows that the text was refused before the session logged anything.
    QVERIFY(w.PanelTexts().isEmpty());
    QCOMPARE(w.FTP()->Port, 2121);
    QCOMPARE(w.FTP()->Host, std::string());
    // The password stays for the corrected attempt.
    QCOMPARE(w.Login.edPassword->text(), QString("p"));
    // A second refusal in the same window, this time for the port. It adds to the list of errors,
    // so the last one is checked.
    w.Connect("ftps://127.0.0.1:twenty");
    QCOMPARE(w.Dialogs.Errors().last(),
             QString("The port \"twenty\" in the server text is not a number from 1 to 65535."));
  }

  void padlockShowsTheSession() {
    TPadlock padlock;
    // isHidden asks about the padlock's own state, which suits a widget that is in no window here.
    QVERIFY(padlock.isHidden());
    padlock.ShowEncrypted("TLSv1.3 TLS_AES_256_GCM_SHA384");
    QVERIFY(!padlock.isHidden());
    QVERIFY(padlock.Closed());
    QVERIFY(SamePicture(padlock.pixmap(), PadlockClosedPicture()));
    QCOMPARE(padlock.toolTip(), QString("TLSv1.3 TLS_AES_256_GCM_SHA384"));
    padlock.ShowPlain();
    QVERIFY(!padlock.Closed());
    QVERIFY(SamePicture(padlock.pixmap(), PadlockOpenPicture()));
    // Without this check, one picture used for both states would pass the two comparisons above.
    QVERIFY(!SamePicture(PadlockOpenPicture(), PadlockClosedPicture()));
    QCOMPARE(padlock.toolTip(), QString("Not encrypted"));
    padlock.ShowNoSession();
    QVERIFY(padlock.isHidden());
  }

  void windowPadlockFollowsThePlainSession() {
    TListingFtpServer server;
    server.SetListing("/home/user", kListing);
    TWindowDriver w;
    QVERIFY(!w.laPadlock()->isVisible());
    w.Connect(server);
    QVERIFY(w.Dialogs.Messages.empty());
    // Plain FTP, as before: no AUTH, no PBSZ, no PROT.
    QCOMPARE(CommandsFrom(server, 0),
             TCommands({"USER u", "PASS p", "TYPE I", "SYST", "PWD", "PWD", "LIST"}));
    // isVisible is true only if the window around the padlock is showing too.
    QVERIFY(w.laPadlock()->isVisible());
    QVERIFY(!w.laPadlock()->Closed());
    QCOMPARE(w.laPadlock()->toolTip(), QString("Not encrypted"));
    QVERIFY(w.StatusBar1()->isAncestorOf(w.laPadlock()));
    w.Disconnect1()->trigger();
    QVERIFY(!w.laPadlock()->isVisible());
  }

  void failedConnectHidesThePadlock() {
    TListingFtpServer server;
    server.SetListing("/home/user", kListing);
    TWindowDriver w;
    w.Connect(server);
    QVERIFY(w.laPadlock()->isVisible());
    // The first session is still open when this connect starts. When it fails, the padlock of the
    // earlier session must not stay behind.
    w.Connect(ClosedPort());
    QCOMPARE(w.Dialogs.Errors().size(), qsizetype(1));
    QVERIFY(!w.laPadlock()->isVisible());
  }
};

// Makes a full QApplication, which the dialogs, the windows and the pixmaps need.
QTEST_MAIN(EncryptionTest)
#include "EncryptionTest.moc"
