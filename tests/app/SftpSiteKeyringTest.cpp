// An SFTP site that keeps its key's passphrase in the keyring, against
// OpenSSH's sshd. Run twice by the suite, like SiteManagerTest: with a
// keyring of its own, the passphrase asked at the first connect is kept
// (in no file) and opens the key after a restart of the program unasked,
// and deleting the site removes it; where no keyring answers, a site that
// keeps no passphrase connects as ever, asking for it.

#include "SshdServer.h"
#include "WindowDriver.h"
#include "dialogs/SiteForm.h"
#include "dialogs/SiteManager.h"
#include "settings/PasswordKeyring.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QTemporaryDir>

#include <functional>

namespace {

const QString kPassphrase = QStringLiteral("pp-Key-57rz");

bool KeyringRunning() {
  return qgetenv("VONDREL_TEST_KEYRING") == "1";
}

bool AnyFileHolds(const QString& folder, const QString& secret) {
  const QByteArray bytes = secret.toUtf8();
  QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (content.contains(bytes) || content.contains(bytes.toBase64()))
      return true;
  }
  return false;
}

// One run of the program's windows; the configuration folder outlives it.
struct TRun {
  TScriptedDialogs Dialogs;
  TfmLogin Login{Dialogs};
  TfmMain Main{Dialogs, Login};
  TWindowParts Parts{Main};
};

void InSiteManager(TRun& w, std::function<void(TfmSites&)> act) {
  w.Dialogs.ModalAnswers.push_back([&w, act](QDialog&) { act(*w.Parts.fmSites()); });
  w.Parts.mnSiteManager()->trigger();
}

// Makes the SFTP site "work" for the server with its passphrase key.
void NewSftpSite(TfmSites& fm, const TSshdServer& server, bool keepPassphrase) {
  QTest::mouseClick(fm.bbNew, Qt::LeftButton);
  TSiteForm& form = *fm.Form;
  form.edServer->setText(QString("127.0.0.1:%1").arg(server.Port()));
  form.edLogin->setText(QString::fromStdString(server.User()));
  const int sftp = form.cbProtocol->findText("SFTP");
  form.cbProtocol->setCurrentIndex(sftp);
  emit form.cbProtocol->activated(sftp);
  form.edKeyFile->setText(QString::fromStdString(server.PassphraseKeyFile()));
  form.chRememberPassphrase->setChecked(keepPassphrase);
}

}  // namespace

class SftpSiteKeyringTest : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;

 private slots:
  void initTestCase() {
    QVERIFY(QDir::setCurrent(FDir.path()));
    // Neither the user's known hosts nor their keys take part.
    qputenv("HOME", FDir.path().toLocal8Bit());
    qunsetenv("SSH_AUTH_SOCK");
  }

  void thePassphraseKeptInTheKeyring() {
    if (!KeyringRunning())
      QSKIP("needs the keyring of tests/keyring/with-keyring.sh");
    TTestConfigFolder config;
    TSshdServer server(TSshdOptions().WithPassphraseKey(kPassphrase.toStdString()));
    {
      TRun w;
      w.Dialogs.InputAnswers.push_back(QString("work"));
      w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
      w.Dialogs.LoginAnswers.push_back(QStringList{kPassphrase});
      InSiteManager(w, [&](TfmSites& fm) {
        NewSftpSite(fm, server, true);
        QTest::mouseClick(fm.bbConnect, Qt::LeftButton);
      });
      QVERIFY2(w.Dialogs.Messages.empty(), qPrintable(w.Dialogs.Messages.empty() ? QString() : w.Dialogs.Messages.front().Text));
      QVERIFY(w.Parts.Session().Connected());
      QCOMPARE(w.Dialogs.LoginQuestions.size(), std::size_t(1));
    }
    QCOMPARE(TPasswordKeyring::Read(TPasswordKeyring::PassphraseEntry("work")), std::optional<QByteArray>(kPassphrase.toUtf8()));
    QVERIFY(!AnyFileHolds(config.Path(), kPassphrase));
    QVERIFY(!AnyFileHolds(FDir.path(), kPassphrase));

    // A new run of the program: the key opens with the kept passphrase, unasked.
    {
      TRun w;
      w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
      InSiteManager(w, [](TfmSites& fm) { QTest::mouseClick(fm.bbConnect, Qt::LeftButton); });
      QVERIFY(w.Dialogs.Messages.empty());
      QVERIFY(w.Parts.Session().Connected());
      QVERIFY(w.Dialogs.LoginQuestions.empty());

      // Deleting the site takes the passphrase out of the keyring.
      w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
      InSiteManager(w, [](TfmSites& fm) {
        QTest::mouseClick(fm.bbDelete, Qt::LeftButton);
        QTest::mouseClick(fm.bbClose, Qt::LeftButton);
      });
    }
    QCOMPARE(TPasswordKeyring::Read(TPasswordKeyring::PassphraseEntry("work")), std::optional<QByteArray>());
  }

  // Without the wish to keep it, the passphrase is asked at every connect, with or without a keyring.
  void aPassphraseNotKeptIsAskedEachTime() {
    TTestConfigFolder config;
    TSshdServer server(TSshdOptions().WithPassphraseKey(kPassphrase.toStdString()));
    for (int run = 0; run < 2; ++run) {
      TRun w;
      if (run == 0)
        w.Dialogs.InputAnswers.push_back(QString("plain"));
      w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
      w.Dialogs.LoginAnswers.push_back(QStringList{kPassphrase});
      InSiteManager(w, [&](TfmSites& fm) {
        if (run == 0)
          NewSftpSite(fm, server, false);
        QTest::mouseClick(fm.bbConnect, Qt::LeftButton);
      });
      QVERIFY(w.Dialogs.Messages.empty());
      QVERIFY(w.Parts.Session().Connected());
      QCOMPARE(w.Dialogs.LoginQuestions.size(), std::size_t(1));
    }
  }
};

QTEST_MAIN(SftpSiteKeyringTest)
#include "SftpSiteKeyringTest.moc"
