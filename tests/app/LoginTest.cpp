// The connect dialog and Login.ini: what is loaded, where the focus goes,
// what is written (never the password), and how file errors are reported.

#include "dialogs/Login.h"
#include "settings/SettingsStore.h"
#include "ScriptedDialogs.h"
#include "TestConfigFolder.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A failed QVERIFY leaves only this helper. The calling test is marked as failed but goes on
// running.
void WriteLoginFile(const QByteArray& bytes) {
  QFile file(kLoginFileName);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// "(none)" stands for a file that cannot be opened, which keeps a missing file apart from an empty
// one.
QByteArray ReadLoginFile() {
  QFile file(kLoginFileName);
  if (!file.open(QIODevice::ReadOnly))
    return "(none)";
  return file.readAll();
}

}  // namespace

class LoginTest : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;
  QString FOldDir;
  // The Encryption choice is kept in the user's configuration folder.
  std::unique_ptr<TTestConfigFolder> FConfig;

 private slots:
  void initTestCase() {
    QVERIFY(FDir.isValid());
    FOldDir = QDir::currentPath();
  }
  void init() {
    // Each case starts in an empty current directory of its own.
    const QString dir = FDir.path() + "/" + QTest::currentTestFunction();
    // The folder is named after the test function, so the data rows of one function share it. A
    // row finds the Login.ini that the row before it left behind.
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QDir::setCurrent(dir));
    // Made anew for each data row too, so a key file stored by one row is not seen by the next.
    FConfig = std::make_unique<TTestConfigFolder>();
  }
  // Dropped here and not by the assignment in init(), which would build the new folder object
  // while the old one still lived.
  void cleanup() { FConfig.reset(); }
  // Leaves the temporary folder before FDir removes it.
  void cleanupTestCase() { QDir::setCurrent(FOldDir); }

  void layout() {
    TScriptedDialogs dialogs;
    TfmLogin fm(dialogs);
    QCOMPARE(fm.windowTitle(), QString("Connect"));
    // Taller than the original by the Encryption row.
    QCOMPARE(fm.size(), QSize(267, 195));
    QCOMPARE(fm.edServer->geometry(), QRect(91, 16, 146, 21));
    QCOMPARE(fm.edPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(fm.bbConnect->text(), QString("&Connect"));
    // The default button is what lets Return in an edit field connect; enterConnects() relies on
    // it.
    QVERIFY(fm.bbConnect->isDefault());
    QCOMPARE(fm.bbCancel->text(), QString("Cancel"));
    // The Key file row is there for SFTP servers alone.
    QVERIFY(!fm.cbEncryption->isHidden() && !fm.Label4->isHidden());
    // isHidden() is used because the dialog has not been shown: isVisible() would be false for
    // every row at this point.
    QVERIFY(fm.edKeyFile->isHidden() && fm.Label5->isHidden());
  }

  // The Key file row takes the Encryption row's place while the server text
  // asks for SFTP; the dialog's size and every other row stay as they are.
  void keyFileRowForSftpServersOnly_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("sftp");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("host") << "ftp.example.org" << false;
    QTest::newRow("ftp://") << "ftp://h" << false;
    QTest::newRow("ftps://") << "ftps://h:990" << false;
    // The scheme decides, not the letters: a host whose name starts with "sftp" is still an FTP
    // server.
    QTest::newRow("a host named sftp") << "sftp.example.org" << false;
    QTest::newRow("sftp://") << "sftp://h" << true;
    QTest::newRow("capitals") << "SFTP://h:2222" << true;
  }
  void keyFileRowForSftpServersOnly() {
    QFETCH(QString, server);
    QFETCH(bool, sftp);
    TScriptedDialogs dialogs;
    TfmLogin fm(dialogs);
    // The checks run while the dialog is on screen, since isVisible() tells the rows apart only
    // then.
    dialogs.ModalAnswers.push_back([&](QDialog&) {
      fm.edServer->setText(server);
      QCOMPARE(fm.Label4->isVisible(), !sftp);
      QCOMPARE(fm.cbEncryption->isVisible(), !sftp);
      QCOMPARE(fm.Label5->isVisible(), sftp);
      QCOMPARE(fm.edKeyFile->isVisible(), sftp);
      QCOMPARE(fm.Label5->text(), QString("Key file"));
      QCOMPARE(fm.edKeyFile->geometry(), fm.cbEncryption->geometry());
      QCOMPARE(fm.size(), QSize(267, 195));
      // The text is set even when the row is hidden. For an FTP server the key file must then be
      // ignored, both by KeyFile() and by the settings file.
      fm.edKeyFile->setText("/keys/id_work");
      fm.edLogin->setText("anna");
      QTest::mouseClick(fm.bbConnect, Qt::LeftButton);
    });
    QCOMPARE(dialogs.ShowModal(fm), QDialog::Accepted);
    QCOMPARE(fm.KeyFile(), sftp ? QString("/keys/id_work") : QString());
    // Login.ini stays two lines; the key file is kept in the settings file, for SFTP only.
    QCOMPARE(ReadLoginFile(), server.toUtf8() + "\r\nanna\r\n");
    QCOMPARE(TSettingsStore::KeyFile(), sftp ? QString("/keys/id_work") : QString());
  }

  // The key file comes back at the next showing; an FTP server's Connect
  // leaves it as it was.
  void keyFileIsRemembered() {
    TScriptedDialogs dialogs;
    {
      // The first dialog is destroyed at the end of this block. What the second one shows
      // therefore has to come from the stored files, not from its fields.
      TfmLogin fm(dialogs);
      dialogs.ModalAnswers.push_back([&](QDialog&) {
        fm.edServer->setText("sftp://h");
        fm.edKeyFile->setText("/keys/id_work");
        QTest::mouseClick(fm.bbConnect, Qt::LeftButton);
      });
      QCOMPARE(dialogs.ShowModal(fm), QDialog::Accepted);
    }
    TfmLogin fm(dialogs);
    dialogs.ModalAnswers.push_back([&](QDialog&) {
      QCOMPARE(fm.edServer->text(), QString("sftp://h"));
      QVERIFY(fm.edKeyFile->isVisible());
      QCOMPARE(fm.edKeyFile->text(), QString("/keys/id_work"));
      fm.edServer->setText("ftp.example.org");
      QVERIFY(!fm.edKeyFile->isVisible());
      QTest::mouseClick(fm.bbConnect, Qt::LeftButton);
    });
    QCOMPARE(dialogs.ShowModal(fm), QDialog::Accepted);
    // The second Connect went to an FTP server, and the stored path is still the one from the
    // first.
    QCOMPARE(TSettingsStore::KeyFile(), QString("/keys/id_work"));
    QVERIFY(!ReadLoginFile().contains("id_work"));
  }

  void loadsWhatIsSaved_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("focusOnPassword");
    // A null array means that no file is written. This row has to stay first, because the rows
    // share a folder and a later one would find an earlier row's file. With nothing to load, the
    // typed texts stay and the focus goes to the server field.
    QTest::newRow("none") << QByteArray() << "typed" << "typed-user" << false;
    QTest::newRow("two lines") << QByteArray("ftp.example.org\r\nanna\r\n") << "ftp.example.org"
                               << "anna" << true;
    QTest::newRow("LF only") << QByteArray("ftp.example.org\nanna\n") << "ftp.example.org" << "anna"
                             << true;
    // A missing second line empties the login field instead of keeping "typed-user", and an empty
    // login puts the focus on the server field.
    QTest::newRow("one line") << QByteArray("ftp.example.org\r\n") << "ftp.example.org" << ""
                              << false;
    QTest::newRow("no line end") << QByteArray("host:2121") << "host:2121" << "" << false;
    QTest::newRow("empty login") << QByteArray("h\r\n\r\n") << "h" << "" << false;
    QTest::newRow("third line ignored") << QByteArray("h\r\nu\r\npassword?\r\n") << "h" << "u"
                                        << true;
    // The byte F6 followed by "rg" is not valid UTF-8, so the line is read as Latin-1 and gives an
    // o with two dots.
    QTest::newRow("Latin-1 bytes") << QByteArray("h\r\nj\xF6rg\r\n") << "h"
                                   << QString::fromUtf8("jörg") << true;
    // The three bytes of the mark are dropped; left in, they would become part of the server name.
    QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBFh\r\nu\r\n") << "h" << "u"
                                           << true;
  }
  void loadsWhatIsSaved() {
    QFETCH(QByteArray, file);
    QFETCH(QString, server);
    QFETCH(QString, login);
    QFETCH(bool, focusOnPassword);
    if (!file.isNull())
      WriteLoginFile(file);
    TScriptedDialogs dialogs;
    TfmLogin fm(dialogs);
    // Loading happens when the dialog is shown. Texts set before that reveal which fields it
    // overwrites.
    fm.edServer->setText("typed");
    fm.edLogin->setText("typed-user");
    fm.edPassword->setText("secret");
    dialogs.ModalAnswers.push_back([](QDialog&) {});
    dialogs.ShowModal(fm);
    QCOMPARE(fm.edServer->text(), server);
    QCOMPARE(fm.edLogin->text(), login);
    QCOMPARE(fm.edPassword->text(), QString("secret"));  // never touched
    // focusWidget() names the dialog's own focus field even if its window is not the active one.
    QCOMPARE(fm.focusWidget(), focusOnPassword ? fm.edPassword : fm.edServer);
    QVERIFY(dialogs.Messages.empty());
  }

  void connectWritesServerAndLoginOnly_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QByteArray>("saved");
    // The blanks around the server are written as typed; nothing is trimmed.
    QTest::newRow("typed") << " ftp.example.org:2121 " << "anna" << QByteArray(" ftp.example.org:2121 \r\nanna\r\n");
    QTest::newRow("empty") << "" << "" << QByteArray("\r\n\r\n");
    QTest::newRow("UTF-8") << QString::fromUtf8("hôte") << "u" << QByteArray("h\xC3\xB4te\r\nu\r\n");
  }
  void connectWritesServerAndLoginOnly() {
    QFETCH(QString, server);
    QFETCH(QString, login);
    QFETCH(QByteArray, saved);
    // The earlier file is longer and has a third line, so a save that did not cut it off would
    // leave old text behind.
    WriteLoginFile("old server\r\nold login\r\nthird\r\n");
    TScriptedDialogs dialogs;
    TfmLogin fm(dialogs);
    dialogs.ModalAnswers.push_back([&](QDialog&) {
      fm.edServer->setText(server);
      fm.edLogin->setText(login);
      fm.edPassword->setText("secret");
      QTest::mouseClick(fm.bbConnect, Qt::LeftButton);
    });
    QCOMPARE(dialogs.ShowModal(fm), QDialog::Accepted);
    // Comparing the whole file also shows that the password "secret" was not written anywhere in
    // it.
    QCOMPARE(ReadLoginFile(), saved);
  }

  void cancelWritesNothing() {
    TScriptedDialogs dialogs;
    TfmLogin fm(dialogs);
    dialogs.ModalAnswers.push_back([&](QDialog&) {
      fm.edServer->setText("x");
      QTest::mouseClick(fm.bbCancel, Qt::LeftButton);
    });
    QCOMPARE(dialogs.ShowModal(fm), QDialog::Rejected);
    // Cancel does not even create the file.
    QCOMPARE(ReadLoginFile(), QByteArray("(none)"));
    // The close box cancels too; Escape does nothing.
    dialogs.ModalAnswers.push_back([&](QDialog& dialog) {
      QTest::keyClick(&dialog, Qt::Key_Escape);
      QVERIFY(dialog.isVisible());
      dialog.close();
    });
    QCOMPARE(dialogs.ShowModal(fm), QDialog::Rejected);
    QCOMPARE(ReadLoginFile(), QByteArray("(none)"));
  }

  void enterConnects() {
    TScriptedDialogs dialogs;
    TfmLogin fm(dialogs);
    dialogs.ModalAnswers.push_back([&](QDialog&) {
      fm.edServer->setText("h");
      QTest::keyClick(fm.edServer, Qt::Key_Return);
    });
    QCOMPARE(dialogs.ShowModal(fm), QDialog::Accepted);
    // An empty login still gets its line end, so the file has two lines.
    QCOMPARE(ReadLoginFile(), QByteArray("h\r\n\r\n"));
  }

  void fileErrorsReachTheErrorReport() {
    // A directory in the file's place cannot be read or written.
    QVERIFY(QDir().mkdir(kLoginFileName));
    TScriptedDialogs dialogs;
    TfmLogin fm(dialogs);
    // Loading fails when the dialog opens, and the field must keep this text.
    fm.edServer->setText("kept");
    dialogs.ModalAnswers.push_back([&](QDialog&) {
      QCOMPARE(fm.edServer->text(), QString("kept"));
      QTest::mouseClick(fm.bbConnect, Qt::LeftButton);
    });
    // The failed save still connects: the button's result stands.
    QCOMPARE(dialogs.ShowModal(fm), QDialog::Accepted);
    // One report comes from the load at opening, the other from the save at Connect.
    QCOMPARE(dialogs.Errors(), QStringList({"File access denied.", "File access denied."}));
  }
};

QTEST_MAIN(LoginTest)
#include "LoginTest.moc"
