// The status bar's padlock against a real TLS server: pyftpdlib speaking
// explicit TLS with a certificate that nothing on this machine vouches for,
// reached through the connect dialog with "Require explicit TLS" and trusted
// once at the question.

#include "IdFTP.h"
#include "window/Padlock.h"
#include "window/Pictures.h"
#include "PyFtpdServer.h"
#include "TestCertificates.h"
#include "WindowDriver.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

class PadlockRealServerTest : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;

 private slots:
  void initTestCase() {
    // The connect dialog writes Login.ini into the current directory.
    QVERIFY(QDir::setCurrent(FDir.path()));
  }

  void closedPadlockOverExplicitTls() {
    TTestCertificates certificates;
    const TTestCertificates::TFiles files = certificates.Issue("server", {});
    TPyFtpdServer server("127.0.0.1", files.Certificate, files.Key);
    server.PutFile("readme.txt", "Hello, world\n");
    QVERIFY(QDir().mkpath(QString::fromStdString(server.RootDir()) + "/docs"));
    server.PutFile("docs/inner.txt", "inner");

    TWindowDriver w;
    const int requireExplicit = w.Login.cbEncryption->findText("Require explicit TLS");
    QVERIFY(requireExplicit >= 0);
    w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
    w.Dialogs.ModalAnswers.push_back([&](QDialog&) {
      w.Login.edServer->setText(QString("127.0.0.1:%1").arg(server.Port()));
      w.Login.edLogin->setText(QString::fromStdString(server.User()));
      w.Login.edPassword->setText(QString::fromStdString(server.Password()));
      w.Login.cbEncryption->setCurrentIndex(requireExplicit);
      QTest::mouseClick(w.Login.bbConnect, Qt::LeftButton);
    });
    w.Login1()->trigger();
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QCOMPARE(w.FTP()->UseTLS, utUseRequireTLS);
    // Asked once, about this server's certificate.
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(1));
    QVERIFY(w.Dialogs.CertificateQuestions.front().Text.contains("localhost"));

    TPadlock* padlock = w.laPadlock();
    QVERIFY(w.StatusBar1()->isAncestorOf(padlock));
    QVERIFY(padlock->isVisible());
    QVERIFY(padlock->Closed());
    QCOMPARE(padlock->pixmap().toImage(), PadlockClosedPicture().toImage());
    // "TLSv1.3 TLS_AES_256_GCM_SHA384": the version, then the cipher.
    const QRegularExpression description("^TLSv1\\.[23] [A-Z0-9_-]+$");
    QVERIFY2(description.match(padlock->toolTip()).hasMatch(), qPrintable(padlock->toolTip()));

    // Listings work over the encrypted data connections.
    QCOMPARE(w.Tree(), QStringList{"docs"});
    QVERIFY(w.SelectFile("readme.txt"));
    QVERIFY(w.Enter("docs"));
    QVERIFY(w.SelectFile("inner.txt"));
    QCOMPARE(w.laCurrentDir()->text(), QString("/docs"));
    QVERIFY(padlock->Closed());

    w.Disconnect1()->trigger();
    QVERIFY(!padlock->isVisible());
  }
};

QTEST_MAIN(PadlockRealServerTest)
#include "PadlockRealServerTest.moc"
