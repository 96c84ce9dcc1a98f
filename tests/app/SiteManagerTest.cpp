// The Site Manager. Run twice by the suite, like PasswordKeyringTest: with a
// keyring of its own, where a site saved with its password connects after
// a restart of the program with the password from the keyring (the server
// receives it) and no file holds it, a rename moves the password and a
// delete removes it; and where no keyring answers, saving says so and
// stores no password anywhere. Export and import go through files without
// passwords either way.

#include "TreeFtpServer.h"
#include "WindowDriver.h"
#include "dialogs/SiteForm.h"
#include "dialogs/SiteManager.h"
#include "settings/PasswordKeyring.h"
#include "settings/SiteFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QTemporaryDir>

#include <functional>

namespace {

const QString kPassword = QStringLiteral("pw-Site-91xq");

bool KeyringRunning() {
  return qgetenv("VONDREL_TEST_KEYRING") == "1";
}

// Whether any file below the folder holds the password, as it is or in base64.
bool AnyFileHolds(const QString& folder, const QString& password) {
  const QByteArray bytes = password.toUtf8();
  QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (content.contains(bytes) || content.contains(bytes.toBase64()))
      return true;
  }
  return false;
}

// One run of the program's windows; the configuration folder outlives it,
// as the person's does a restart.
struct TRun {
  TScriptedDialogs Dialogs;
  TfmLogin Login{Dialogs};
  TfmMain Main{Dialogs, Login};
  TWindowParts Parts{Main};
};

// Opens the Site Manager from the File menu and lets `act` work in it.
void InSiteManager(TRun& w, std::function<void(TfmSites&)> act) {
  w.Dialogs.ModalAnswers.push_back([&w, act](QDialog&) { act(*w.Parts.fmSites()); });
  w.Parts.mnSiteManager()->trigger();
}

// Makes the site "demo" for the server, its password typed and to be remembered.
void NewDemoSite(TfmSites& fm, int port) {
  QTest::mouseClick(fm.bbNew, Qt::LeftButton);
  fm.Form->edServer->setText(QString("127.0.0.1:%1").arg(port));
  fm.Form->edLogin->setText("anna");
  fm.Form->edPassword->setText(kPassword);
  fm.Form->chRemember->setChecked(true);
  fm.Form->cbDataMode->setCurrentIndex(fm.Form->cbDataMode->findData(dpmPassive));
  fm.Form->edRemoteFolder->setText("/pub");
}

TSites StoredSites() {
  TSiteFile file(SitesFileName());
  return file.Load() ? file.Sites() : TSites{};
}

}  // namespace

class SiteManagerTest : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;

 private slots:
  void initTestCase() {
    // Nothing here writes Login.ini, but the current directory is searched too.
    QVERIFY(QDir::setCurrent(FDir.path()));
  }

  void passwordFromTheKeyringAfterARestart() {
    if (!KeyringRunning())
      QSKIP("needs the keyring of tests/keyring/with-keyring.sh");
    TTestConfigFolder config;
    TTreeFtpServer server;
    server.AddFile("/pub/a.txt", "alpha");
    {
      TRun w;
      w.Dialogs.InputAnswers.push_back(QString("demo"));
      InSiteManager(w, [&](TfmSites& fm) {
        NewDemoSite(fm, server.Port());
        QTest::mouseClick(fm.bbClose, Qt::LeftButton);
      });
      QVERIFY(w.Dialogs.Messages.empty());
    }
    QCOMPARE(StoredSites().size(), 1);
    QVERIFY(StoredSites().first().RememberPassword);

    // A new run of the program: the password field is empty, the keyring has it.
    TRun w;
    InSiteManager(w, [](TfmSites& fm) {
      QCOMPARE(fm.lbSites->currentItem()->text(), QString("demo"));
      QVERIFY(fm.Form->edPassword->text().isEmpty());
      QTest::mouseClick(fm.bbConnect, Qt::LeftButton);
    });
    QVERIFY(w.Dialogs.Messages.empty());
    const TCommands commands = CommandsFrom(server, 0);
    QVERIFY(std::find(commands.begin(), commands.end(), "PASS " + kPassword.toStdString()) != commands.end());
    QVERIFY(std::find(commands.begin(), commands.end(), "CWD /pub") != commands.end());
    QCOMPARE(w.Parts.FTP()->DataPortMode, dpmPassive);
    QCOMPARE(w.Parts.ListBox1()->count(), 1);
    QVERIFY(w.Parts.ListBox1()->item(0)->text().contains("a.txt"));
    for (const QString& folder : {QDir::homePath(), config.Path(), FDir.path()})
      QVERIFY2(!AnyFileHolds(folder, kPassword), qPrintable(folder));

    // A rename moves the password; a delete removes it with the site.
    w.Dialogs.InputAnswers.push_back(QString("renamed"));
    InSiteManager(w, [](TfmSites& fm) {
      QTest::mouseClick(fm.bbRename, Qt::LeftButton);
      QCOMPARE(TPasswordKeyring::Read("demo"), std::nullopt);
      QCOMPARE(TPasswordKeyring::Read("renamed"), std::optional<QByteArray>(kPassword.toUtf8()));
      QTest::mouseClick(fm.bbDelete, Qt::LeftButton);
      QTest::mouseClick(fm.bbClose, Qt::LeftButton);
    });
    QCOMPARE(TPasswordKeyring::Read("renamed"), std::nullopt);
    QVERIFY(StoredSites().isEmpty());
  }

  void noKeyringSaysSoAndStoresNoPassword() {
    if (KeyringRunning())
      QSKIP("runs where no keyring answers");
    TTestConfigFolder config;
    TTreeFtpServer server;
    TRun w;
    w.Dialogs.InputAnswers.push_back(QString("demo"));
    InSiteManager(w, [&](TfmSites& fm) {
      NewDemoSite(fm, server.Port());
      QTest::mouseClick(fm.bbClose, Qt::LeftButton);
    });
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t{1});
    QCOMPARE(w.Dialogs.Messages[0].Title, QString("Password not remembered"));
    QVERIFY(w.Dialogs.Messages[0].Text.contains("keyring (Secret Service) cannot be used"));
    QVERIFY(w.Dialogs.Messages[0].Text.endsWith("Nothing was stored."));
    // The site is kept, without a password.
    QCOMPARE(StoredSites().size(), 1);
    QVERIFY(!StoredSites().first().RememberPassword);
    for (const QString& folder : {QDir::homePath(), config.Path(), FDir.path()})
      QVERIFY2(!AnyFileHolds(folder, kPassword), qPrintable(folder));
  }

  void exportAndImportThroughTheDialog() {
    TTestConfigFolder config;
    TRun w;
    const QString exported = FDir.filePath("exported.json");
    w.Dialogs.InputAnswers.push_back(QString("demo"));
    w.Dialogs.FileAnswers = {exported, exported};
    InSiteManager(w, [&](TfmSites& fm) {
      QTest::mouseClick(fm.bbNew, Qt::LeftButton);
      fm.Form->edServer->setText("ftpes://example.org");
      fm.Form->edComment->setText("kept");
      QTest::mouseClick(fm.bbExport, Qt::LeftButton);
      QTest::mouseClick(fm.bbImport, Qt::LeftButton);
      QTest::mouseClick(fm.bbClose, Qt::LeftButton);
    });
    QVERIFY(w.Dialogs.Errors().isEmpty());
    const TSites sites = StoredSites();
    QCOMPARE(sites.size(), 2);
    QCOMPARE(sites[1].Name, QString("demo (2)"));
    QCOMPARE(sites[1].Server, QString("ftpes://example.org"));
    QCOMPARE(sites[1].Comment, QString("kept"));
  }
};

QTEST_MAIN(SiteManagerTest)
#include "SiteManagerTest.moc"
