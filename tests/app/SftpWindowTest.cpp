// The window over SFTP against OpenSSH's own sshd (TSshdServer): the host
// key question (Cancel sends nothing of the log-in, Trust once, Always trust
// into the program's own known_hosts, a changed key warned about), browsing
// a folder whose name has a space and UTF-8, files moved byte for byte both
// ways, the file commands, the padlock, the queue on SSH sessions of its
// own, and the log-ins by key, password and keyboard-interactive prompts
// (in two rounds too); the connect dialog's key file; a revoked host key;
// resume, edit and upload back, and Cancel of a folder download on the
// session and in the queue.
//
// HOME is a folder of the test's own, so that neither the user's
// ~/.ssh/known_hosts nor their keys take part: the server's client key is
// put there as ~/.ssh/id_ed25519 where a test logs in with a key.

#include "session/TransferQueue.h"
#include "window/queue/QueuePane.h"
#include "settings/ConfigFolder.h"
#include "settings/SiteFile.h"
#include "dialogs/ExistingFileQuestion.h"
#include "dialogs/SiteForm.h"

#include "LocalFileBytes.h"
#include "SshdServer.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <sys/stat.h>

#include <utility>

namespace {

QByteArray Content(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

QString ServerText(const TSshdServer& server) {
  return QStringLiteral("sftp://127.0.0.1:%1").arg(server.Port());
}

// Drops local paths on a view's viewport at a point, as the desktop would.
bool Drop(QWidget* viewport, const QPoint& at, const QStringList& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& path : paths)
    urls << QUrl::fromLocalFile(path);
  data.setUrls(urls);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  if (!enter.isAccepted())
    return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  return drop.isAccepted();
}

bool Logged(const TWindowDriver& w, const QString& text) {
  return w.MessageLog1()->toPlainText().contains(text);
}

}  // namespace

class SftpWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir FHome;
  QTemporaryDir FWork;

  // The client key of the server as ~/.ssh/id_ed25519, or no key at all.
  void KeysOf(const TSshdServer* server) {
    QDir ssh(FHome.filePath(".ssh"));
    ssh.removeRecursively();
    if (!server)
      return;
    QVERIFY(QDir().mkpath(ssh.path()));
    QVERIFY(QFile::copy(QString::fromStdString(server->ClientKeyFile()), ssh.filePath("id_ed25519")));
    QVERIFY(QFile::setPermissions(ssh.filePath("id_ed25519"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  }

  static void ConnectTo(TWindowDriver& w, const TSshdServer& server, const QString& password = {}) {
    w.Connect(ServerText(server), QString::fromStdString(server.User()), password);
  }

  // Connected and trusted once, the server's client key in ~/.ssh.
  void ConnectTrusting(TWindowDriver& w, const TSshdServer& server) {
    KeysOf(&server);
    w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
    ConnectTo(w, server);
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QVERIFY(w.Session().Connected());
  }

 private slots:
  void initTestCase() {
    QVERIFY(FHome.isValid() && FWork.isValid());
    qputenv("HOME", FHome.path().toLocal8Bit());
    qunsetenv("SSH_AUTH_SOCK");
    // The connect dialog writes Login.ini into the current directory.
    QVERIFY(QDir::setCurrent(FWork.path()));
  }

  // Unknown: Cancel is the default and sends no log-in; Trust once asks
  // again next time; Always trust writes the program's own known_hosts and
  // asks nothing after; a changed key is a warning with Cancel the default.
  void theHostKeyQuestion() {
    TSshdServer server;
    KeysOf(&server);
    TWindowDriver w;
    ConnectTo(w, server);
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(1));
    const auto unknown = w.Dialogs.CertificateQuestions.front();
    QCOMPARE(unknown.Title, QString("Unknown host key"));
    QCOMPARE(unknown.Default, caCancel);
    QVERIFY(unknown.Text.contains(QString::fromStdString(server.HostKeyFingerprint())));
    QVERIFY(unknown.Text.contains("ssh-ed25519"));
    QVERIFY(QString::fromStdString(server.HostKeyFingerprint()).startsWith("SHA256:"));
    QVERIFY(!w.Session().Connected());
    QCOMPARE(w.Dialogs.Errors().size(), qsizetype(1));
    QVERIFY(server.AuthRequests().empty());

    w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
    ConnectTo(w, server);
    QVERIFY(w.Session().Connected());
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(2));
    QVERIFY(!QFile::exists(KnownHostsFileName()));

    w.Dialogs.CertificateAnswers.push_back(caAlwaysTrust);
    ConnectTo(w, server);
    QVERIFY(w.Session().Connected());
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(3));
    QCOMPARE(Content(KnownHostsFileName()).trimmed(), QByteArray::fromStdString(server.KnownHostsLine()));
    QCOMPARE(QFile::permissions(KnownHostsFileName()) & 0x0077, QFileDevice::Permissions());
    w.Disconnect1()->trigger();
    ConnectTo(w, server);
    QVERIFY(w.Session().Connected());
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(3));
    // File, Trusted Certificates lists the key; Remove takes it out of the file.
    w.Dialogs.ModalAnswers.push_back([&](QDialog&) {
      QCOMPARE(w.fmTrusted()->tvHostKeys->topLevelItemCount(), 1);
      QTreeWidgetItem* item = w.fmTrusted()->tvHostKeys->topLevelItem(0);
      QCOMPARE(item->text(0), QString("[127.0.0.1]:%1").arg(server.Port()));
      QCOMPARE(item->text(2), QString::fromStdString(server.HostKeyFingerprint()));
      w.fmTrusted()->tvHostKeys->setCurrentItem(item);
      QTest::mouseClick(w.fmTrusted()->bbRemoveHostKey, Qt::LeftButton);
      QCOMPARE(w.fmTrusted()->tvHostKeys->topLevelItemCount(), 0);
    });
    w.mnTrusted()->trigger();
    QVERIFY(!Content(KnownHostsFileName()).contains("ssh-ed25519"));

    // Trusted for good again, then the server shows another key.
    w.Dialogs.CertificateAnswers.push_back(caAlwaysTrust);
    ConnectTo(w, server);
    QVERIFY(w.Session().Connected());
    w.Disconnect1()->trigger();
    server.RestartWithNewHostKey();
    const size_t logged = server.LogSize();
    ConnectTo(w, server);
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(5));
    const auto changed = w.Dialogs.CertificateQuestions.back();
    QCOMPARE(changed.Title, QString("Host key changed"));
    QCOMPARE(changed.Icon, QMessageBox::Warning);
    QCOMPARE(changed.Default, caCancel);
    QVERIFY(changed.Text.contains(QString::fromStdString(server.HostKeyFingerprint())));
    QVERIFY(!w.Session().Connected());
    QVERIFY(server.AuthRequests(logged).empty());
  }

  // The connect dialog's key file, for a server text of "sftp://": the
  // log-in goes by that key, with no key in ~/.ssh.
  void theConnectDialogsKeyFile() {
    KeysOf(nullptr);
    TSshdServer server;
    TWindowDriver w;
    w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
    w.Dialogs.ModalAnswers.push_back([&](QDialog&) {
      w.Login.edServer->setText(ServerText(server));
      w.Login.edLogin->setText(QString::fromStdString(server.User()));
      QVERIFY(w.Login.edKeyFile->isVisible());
      w.Login.edKeyFile->setText(QString::fromStdString(server.ClientKeyFile()));
      QTest::mouseClick(w.Login.bbConnect, Qt::LeftButton);
    });
    w.Login1()->trigger();
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QVERIFY(w.Session().Sftp() && w.Session().Connected());
    QVERIFY(server.LogText().find("Accepted publickey") != std::string::npos);
  }

  // A revoked host key ("@revoked" in known_hosts) is refused with a
  // message that says so: no trust is offered, nothing of the log-in is
  // sent, even where another file trusts the same key.
  void aRevokedHostKey_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("alsoTrusted");
    QTest::newRow("its name") << "[127.0.0.1]:%1" << false;
    QTest::newRow("every host") << "*" << false;
    QTest::newRow("trusted in the program's own file") << "[127.0.0.1]:%1" << true;
  }
  void aRevokedHostKey() {
    QFETCH(QString, pattern);
    QFETCH(bool, alsoTrusted);
    TSshdServer server;
    KeysOf(&server);
    const QByteArray key = QByteArray::fromStdString(server.HostKeyType() + " " + server.HostKeyBase64());
    Write(FHome.filePath(".ssh/known_hosts"), "@revoked " + pattern.arg(server.Port()).toUtf8() + " " + key + "\n");
    if (alsoTrusted) {
      QVERIFY(QDir().mkpath(ConfigFolder()));
      Write(KnownHostsFileName(), QByteArray::fromStdString(server.KnownHostsLine()) + "\n");
      QVERIFY(QFile::setPermissions(KnownHostsFileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    const auto forget = qScopeGuard([this] {
      QFile::remove(KnownHostsFileName());
      QFile::remove(FHome.filePath(".ssh/known_hosts"));
    });
    TWindowDriver w;
    w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
    ConnectTo(w, server);
    QVERIFY(!w.Session().Connected());
    QVERIFY(w.Dialogs.CertificateQuestions.empty());
    QCOMPARE(w.Dialogs.Errors().size(), qsizetype(1));
    QCOMPARE(w.Dialogs.Messages.front().Title, QString("Host key revoked"));
    QVERIFY2(w.Dialogs.Errors().front().contains("revoked") &&
                 w.Dialogs.Errors().front().contains(QString::fromStdString(server.HostKeyFingerprint())),
             qPrintable(w.Dialogs.Errors().front()));
    QVERIFY(server.AuthRequests().empty());
  }

  // A key revoked while the session was open is refused when the lost
  // session is opened again, though that asks nothing about the key it had.
  void aKeyRevokedWhileConnectedIsRefusedAtTheReconnect() {
    TSshdServer server;
    TWindowDriver w;
    ConnectTrusting(w, server);
    const auto forget = qScopeGuard([this] { QFile::remove(FHome.filePath(".ssh/known_hosts")); });
    Write(FHome.filePath(".ssh/known_hosts"),
          "@revoked * " + QByteArray::fromStdString(server.HostKeyType() + " " + server.HostKeyBase64()) + "\n");
    server.Restart();
    const size_t logged = server.LogSize();
    w.RunCommand([&] { w.Session().ReturnToSession(); });
    QVERIFY(!w.Session().Connected());
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(1));
    QCOMPARE(w.Dialogs.Errors().size(), qsizetype(1));
    QVERIFY2(w.Dialogs.Errors().front().contains("revoked"), qPrintable(w.Dialogs.Errors().join(" | ")));
    QVERIFY(server.AuthRequests(logged).empty());
  }

  // Browsing, the padlock, transfers byte for byte and the file commands.
  void browsingAndFileCommands() {
    TSshdServer server;
    const QString root = QString::fromStdString(server.RootDir());
    const QString folder = QString::fromUtf8("mit Leerzeichen \xc3\xbc");
    QVERIFY(QDir().mkpath(root + "/" + folder));
    QByteArray bytes;
    for (int i = 0; i < 300'000; ++i)
      bytes.append(static_cast<char>(i * 7 % 251));
    Write(root + "/" + folder + "/data.bin", bytes);
    TWindowDriver w;
    ConnectTrusting(w, server);

    // The padlock: SSH, the key exchange and the cipher.
    QVERIFY(w.laPadlock()->isVisible());
    QVERIFY(w.laPadlock()->Closed());
    const QRegularExpression description("^SSH [a-z0-9@.-]+ [a-z0-9@.-]+$");
    QVERIFY2(description.match(w.laPadlock()->toolTip()).hasMatch(), qPrintable(w.laPadlock()->toolTip()));
    QVERIFY(Logged(w, "SFTP version 3"));

    QCOMPARE(w.Tree(), QStringList{folder});
    QVERIFY(w.Enter(folder));
    QCOMPARE(w.laCurrentDir()->text(), root + "/" + folder);
    // The name, then the server's own "ls -l" line.
    QCOMPARE(w.Files().size(), qsizetype(1));
    const QRegularExpression line("^data\\.bin +: -rw-r--r-- +1 \\S+ +\\S+ +300000 [A-Z][a-z][a-z] .*$");
    QVERIFY2(line.match(w.Files().front()).hasMatch(), qPrintable(w.Files().front()));

    // Save As: byte for byte.
    QVERIFY(w.SelectFile("data.bin"));
    w.Dialogs.FileAnswers.push_back(FWork.filePath("data.bin"));
    w.SaveAs1()->trigger();
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QCOMPARE(Content(FWork.filePath("data.bin")), bytes);

    // Upload into the folder shown: byte for byte.
    QByteArray up = bytes;
    std::reverse(up.begin(), up.end());
    Write(FWork.filePath("up load.bin"), up);
    w.Dialogs.FileAnswers.push_back(FWork.filePath("up load.bin"));
    w.mnUpload()->trigger();
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QCOMPARE(Content(root + "/" + folder + "/up load.bin"), up);
    QVERIFY(w.SelectFile("up load.bin"));

    // Rename, Create Directory, Delete File.
    w.Dialogs.InputAnswers.push_back(QString::fromUtf8("renamed \xc3\xa9.bin"));
    w.mnRename()->trigger();
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QCOMPARE(Content(root + "/" + folder + QString::fromUtf8("/renamed \xc3\xa9.bin")), up);
    w.Dialogs.InputAnswers.push_back(QString("new dir"));
    w.mnCreateDir()->trigger();
    QVERIFY(QFileInfo(root + "/" + folder + "/new dir").isDir());
    QCOMPARE(w.Tree(w.Node(folder)), QStringList{"new dir"});
    // The server's refusal, with its message.
    w.Dialogs.InputAnswers.push_back(QString("new dir"));
    w.mnCreateDir()->trigger();
    QCOMPARE(w.Dialogs.Errors().size(), qsizetype(1));
    QVERIFY2(w.Dialogs.Errors().front().contains("new dir"), qPrintable(w.Dialogs.Errors().front()));
    w.Dialogs.Messages.clear();
    QVERIFY(w.SelectFile("renamed \xc3\xa9.bin"));
    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    w.mnDeleteFile()->trigger();
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QVERIFY(!QFile::exists(root + "/" + folder + QString::fromUtf8("/renamed \xc3\xa9.bin")));

    // The details view from the attributes.
    w.mnDetails()->trigger();
    bool sized = false;
    for (const TIdFTPListItem& entry : w.ShownEntries())
      sized |= entry.Name == "data.bin" && entry.Size == bytes.size() && entry.Kind == ikFile;
    QVERIFY(sized);
    w.mnDetails()->trigger();

    // A lost session comes back at the next command, with the same key unasked.
    const std::size_t asked = w.Dialogs.CertificateQuestions.size();
    server.Restart();
    QVERIFY(w.Enter(folder));
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), asked);
    QVERIFY(w.SelectFile("data.bin"));
  }

  // Cancel ends an SFTP download at once and leaves no file behind; the
  // session comes back at the next command. The keep-alive keeps it open.
  void cancelAndKeepAlive() {
    TSshdServer server;
    const QString root = QString::fromStdString(server.RootDir());
    QVERIFY(QDir().mkpath(root + "/d"));
    Write(root + "/d/big.bin", QByteArray(64 * 1024 * 1024, 'x'));
    TWindowDriver w;
    ConnectTrusting(w, server);
    QVERIFY(w.Enter("d"));
    QVERIFY(w.SelectFile("big.bin"));
    bool cancelled = false;
    const QMetaObject::Connection once = connect(&w.Session(), &TSession::Worked, this, [&] {
      if (!std::exchange(cancelled, true))
        w.mnCancel()->trigger();
    });
    w.Dialogs.FileAnswers.push_back(FWork.filePath("big.bin"));
    w.SaveAs1()->trigger();
    disconnect(once);
    QVERIFY(cancelled);
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QVERIFY(!QFile::exists(FWork.filePath("big.bin")));
    w.ListBox1()->clear();
    QVERIFY(w.Enter("d"));
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QVERIFY(w.SelectFile("big.bin"));
    QVERIFY(w.Session().Connected());

    TAppSettings settings = w.Session().Settings();
    settings.KeepAlive = true;
    w.Session().ApplySettings(settings);
    QVERIFY(w.tmKeepAlive()->isActive());
    QVERIFY(w.RunCommand([&] { w.Session().KeepAlive(); }));
    QVERIFY(w.tmKeepAlive()->isActive());
    QVERIFY(w.Session().Connected());
  }

  // A download onto a shorter local file, answered with Resume, continues
  // from where the local bytes end (they stay as they were), on the
  // browsing session and in the queue.
  void aDownloadResumes_data() {
    QTest::addColumn<bool>("queued");
    QTest::newRow("on the session") << false;
    QTest::newRow("in the queue") << true;
  }
  void aDownloadResumes() {
    QFETCH(bool, queued);
    TSshdServer server;
    QByteArray bytes;
    for (int i = 0; i < 400'000; ++i)
      bytes.append(static_cast<char>(i * 13 % 251));
    Write(QString::fromStdString(server.RootDir()) + "/data.bin", bytes);
    // Not the remote file's first bytes: only a download that continues keeps them.
    const QByteArray kept(123'457, 'k');
    const QString target = FWork.filePath(QStringLiteral("resumed-%1.bin").arg(queued));
    Write(target, kept);
    TWindowDriver w;
    ConnectTrusting(w, server);
    TAppSettings settings = w.Session().Settings();
    settings.QueueSingleFiles = queued;
    w.Session().ApplySettings(settings);
    bool offered = false;
    w.Dialogs.ModalAnswers.push_back([&offered](QDialog& dialog) {
      auto* question = qobject_cast<TExistingFileQuestion*>(&dialog);
      QVERIFY(question);
      offered = !question->bbResume->isHidden();
      question->bbResume->click();
    });
    QVERIFY(w.SelectFile("data.bin"));
    w.Dialogs.FileAnswers.push_back(target);
    w.SaveAs1()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Content(target).size(), bytes.size(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Queue()->Queue().Busy(), 30000);
    QVERIFY(offered);
    QCOMPARE(Content(target), kept + bytes.mid(kept.size()));
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QCOMPARE(w.Queue()->Queue().Items().size(), std::size_t(queued ? 1 : 0));
  }

  // Open, then edit: the changed temporary file goes back into the folder
  // it came from over SFTP, byte for byte, though the window shows another,
  // on the browsing session and in the queue.
  void anOpenedFileGoesBackOnceEdited_data() {
    QTest::addColumn<bool>("queued");
    QTest::newRow("on the session") << false;
    QTest::newRow("in the queue") << true;
  }
  void anOpenedFileGoesBackOnceEdited() {
    QFETCH(bool, queued);
    TSshdServer server;
    const QString root = QString::fromStdString(server.RootDir());
    QVERIFY(QDir().mkpath(root + "/docs") && QDir().mkpath(root + "/other"));
    Write(root + "/docs/notes.txt", "hello");
    TWindowDriver w;
    ConnectTrusting(w, server);
    if (!queued)
      w.BatchesOnTheSession();
    QVERIFY(w.Enter("docs"));
    QVERIFY(w.SelectFile("notes.txt"));
    w.Open1()->trigger();
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    const QString opened = QString::fromStdString(w.TempFile());
    QCOMPARE(w.Dialogs.OpenedDocuments, QStringList{opened});
    QCOMPARE(Content(opened), QByteArray("hello"));
    QVERIFY(w.Enter("other"));

    // Every byte value, CR LF and a NUL among them.
    QByteArray edited;
    for (int i = 0; i < 600; ++i)
      edited.append(static_cast<char>(i % 256));
    edited += QByteArray("\r\n\0end", 7);
    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    Write(opened, edited);
    QTRY_COMPARE_WITH_TIMEOUT(Content(root + "/docs/notes.txt"), edited, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Queue()->Queue().Busy(), 30000);
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QCOMPARE(w.Dialogs.Messages.front().Text, QString("The file notes.txt has changed. Upload it back to the server?"));
    QVERIFY(!QFile::exists(root + "/other/notes.txt"));
    QCOMPARE(w.Queue()->Queue().Items().size(), std::size_t(queued ? 1 : 0));
  }

  // Cancel during a folder download on the browsing session stops the
  // batch: the file done stays, the running one and the rest do not come,
  // nothing is told as an error, and the session goes on.
  void cancelStopsAFolderDownload() {
    TSshdServer server;
    const QString root = QString::fromStdString(server.RootDir());
    const QStringList names{"c1.bin", "c2.bin", "c3.bin"};
    QVERIFY(QDir().mkpath(root + "/tree"));
    for (const QString& name : names)
      Write(root + "/tree/" + name, QByteArray(8'000'000, name.at(1).toLatin1()));
    TWindowDriver w;
    ConnectTrusting(w, server);
    w.BatchesOnTheSession();
    const QString down = FWork.filePath("cancelled");
    QVERIFY(QDir().mkpath(down));
    bool pressed = false;
    w.OnPanelText(&w.Main, [&](const QString&) {
      if (pressed || !w.laBatch()->text().startsWith("File 2 of 3"))
        return;
      pressed = true;
      w.mnCancel()->trigger();
    });
    w.tvDir()->setCurrentItem(w.Node("tree"));
    w.Dialogs.FileAnswers.push_back(down);
    w.mnDownloadFolder()->trigger();
    QVERIFY(pressed);
    QVERIFY(!w.Busy());
    QCOMPARE(QDir(down + "/tree").entryList(QDir::Files | QDir::Hidden), QStringList{"c1.bin"});
    QCOMPARE(Content(down + "/tree/c1.bin"), QByteArray(8'000'000, '1'));
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QVERIFY(!w.mnCancel()->isEnabled());

    // The session goes on: the next transfer comes whole.
    QVERIFY(w.Enter("tree"));
    QVERIFY(w.SelectFile("c3.bin"));
    w.Dialogs.FileAnswers.push_back(FWork.filePath("c3.bin"));
    w.SaveAs1()->trigger();
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QCOMPARE(Content(FWork.filePath("c3.bin")), QByteArray(8'000'000, '3'));
  }

  // Cancel of a folder download's files in the queue, each as it starts:
  // the SSH sessions stop, a cancelled file leaves nothing at its name (a
  // file there is one that came whole), and the browsing session goes on.
  void cancelInTheQueueLeavesNoPartialFile() {
    TSshdServer server;
    const QString root = QString::fromStdString(server.RootDir());
    QVERIFY(QDir().mkpath(root + "/tree"));
    const QStringList names{"q1.bin", "q2.bin", "q3.bin"};
    for (const QString& name : names)
      Write(root + "/tree/" + name, QByteArray(40'000'000, name.at(1).toLatin1()));
    TWindowDriver w;
    ConnectTrusting(w, server);
    TTransferQueue& queue = w.Queue()->Queue();
    QSet<int> cancelled;
    connect(&queue, &TTransferQueue::ItemChanged, this, [&](const TIdQueueItem& item) {
      if (item.State == TIdQueueState::qsRunning && !cancelled.contains(item.Id)) {
        cancelled.insert(item.Id);
        emit w.Queue()->Pane().Requested(qrCancel, {item.Id});
      }
    });
    const QString down = FWork.filePath("queue-cancelled");
    QVERIFY(QDir().mkpath(down));
    w.tvDir()->setCurrentItem(w.Node("tree"));
    w.Dialogs.FileAnswers.push_back(down);
    w.mnDownloadFolder()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(queue.Items().size() == 3 && !queue.Busy(), 60000);
    int stopped = 0;
    for (const TIdQueueItem& item : queue.Items()) {
      const QString local = QFile::decodeName(item.LocalPath.c_str());
      if (item.State == TIdQueueState::qsCancelled) {
        ++stopped;
        QVERIFY2(!QFile::exists(local), qPrintable(local + " " + QString::number(QFileInfo(local).size())));
      } else {
        QCOMPARE(item.State, TIdQueueState::qsDone);
        QCOMPARE(QFileInfo(local).size(), qint64(40'000'000));
      }
    }
    QVERIFY(stopped > 0);
    QVERIFY(QDir(down + "/tree").entryList(QDir::Files | QDir::Hidden).size() == 3 - stopped);
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QVERIFY(w.Enter("tree"));
    QVERIFY(w.SelectFile("q2.bin"));
    QVERIFY(w.Session().Connected());
  }

  // Two files up and two down, each on an SSH session of the queue's own.
  void theQueueMovesFilesOverSftp() {
    TSshdServer server;
    const QString root = QString::fromStdString(server.RootDir());
    Write(root + "/one.txt", "first file");
    Write(root + "/two.txt", QByteArray(200'000, 't'));
    TWindowDriver w;
    ConnectTrusting(w, server);
    TTransferQueue& queue = w.Queue()->Queue();

    const QString down = FWork.filePath("down");
    QVERIFY(QDir().mkpath(down));
    w.ListBox1()->clearSelection();
    for (int row = 0; row < w.ListBox1()->count(); ++row)
      w.ListBox1()->item(row)->setSelected(w.FileNameOfLine(row) == "one.txt" || w.FileNameOfLine(row) == "two.txt");
    QCOMPARE(w.ListBox1()->selectedItems().size(), qsizetype(2));
    w.Dialogs.FileAnswers.push_back(down);
    w.SaveAs1()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Content(down + "/two.txt"), QByteArray(200'000, 't'), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(Content(down + "/one.txt"), QByteArray("first file"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!queue.Busy(), 30000);

    Write(FWork.filePath("up1.txt"), "1");
    Write(FWork.filePath("up2.txt"), "22");
    w.Dialogs.FilesAnswers.push_back({FWork.filePath("up1.txt"), FWork.filePath("up2.txt")});
    w.mnUpload()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Content(root + "/up2.txt"), QByteArray("22"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(Content(root + "/up1.txt"), QByteArray("1"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!queue.Busy(), 30000);
    // No worker asked anything: each accepted the session's host key alone.
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(1));
    // The queue's server names the protocol: never confused with FTP to the same port.
    const QString key = QString("sftp://%1@127.0.0.1:%2").arg(QString::fromStdString(server.User())).arg(server.Port());
    QCOMPARE(queue.ServerKey(), key);
    for (const TIdQueueItem& item : queue.Items())
      QCOMPARE(QString::fromStdString(item.Server), key);
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
  }

  // Folder transfers in the queue and on the session, recursive
  // Permissions and Delete Folder of a folder that holds a link to a folder
  // outside it: the walks never follow the link, the outside stays as it was.
  void foldersNeverFollowALink() {
    TSshdServer server;
    const QString root = QString::fromStdString(server.RootDir());
    QVERIFY(QDir().mkpath(root + "/tree/sub") && QDir().mkpath(root + "/outside"));
    Write(root + "/tree/a.txt", "alpha");
    Write(root + "/tree/sub/b.txt", QByteArray(100'000, 'b'));
    Write(root + "/outside/keep.txt", "keep");
    QCOMPARE(::chmod(QFile::encodeName(root + "/outside").constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(root + "/outside/keep.txt").constData(), 0600), 0);
    QVERIFY(QFile::link(root + "/outside", root + "/tree/out"));
    TWindowDriver w;
    ConnectTrusting(w, server);
    QStringList tree = w.Tree();
    tree.sort();
    QCOMPARE(tree, QStringList({"outside", "tree"}));

    // Download Folder in the queue: the link is told, not followed.
    const QString down = FWork.filePath("folders");
    QVERIFY(QDir().mkpath(down));
    w.tvDir()->setCurrentItem(w.Node("tree"));
    w.Dialogs.FileAnswers.push_back(down);
    w.mnDownloadFolder()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Content(down + "/tree/sub/b.txt"), QByteArray(100'000, 'b'), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Queue()->Queue().Busy(), 30000);
    QCOMPARE(Content(down + "/tree/a.txt"), QByteArray("alpha"));
    QVERIFY(!QFileInfo::exists(down + "/tree/out"));

    // The same on the browsing session.
    w.BatchesOnTheSession();
    const QString again = FWork.filePath("again");
    QVERIFY(QDir().mkpath(again));
    w.tvDir()->setCurrentItem(w.Node("tree"));
    w.Dialogs.FileAnswers.push_back(again);
    w.mnDownloadFolder()->trigger();
    QCOMPARE(Content(again + "/tree/sub/b.txt"), QByteArray(100'000, 'b'));
    QVERIFY(!QFileInfo::exists(again + "/tree/out"));

    // A file and a folder dropped on the list go into the folder shown.
    QVERIFY(QDir().mkpath(FWork.filePath("drop/inner")));
    Write(FWork.filePath("drop/inner/deep.txt"), "deep");
    Write(FWork.filePath("dropped.txt"), "dropped");
    const std::size_t told = w.Dialogs.Messages.size();
    QVERIFY(Drop(w.ListBox1()->viewport(), QPoint(10, 10), {FWork.filePath("dropped.txt"), FWork.filePath("drop")}));
    QTRY_VERIFY(!w.Busy() && QFile::exists(root + "/drop/inner/deep.txt"));
    QCOMPARE(Content(root + "/dropped.txt"), QByteArray("dropped"));
    QCOMPARE(Content(root + "/drop/inner/deep.txt"), QByteArray("deep"));
    QCOMPARE(w.Dialogs.Messages.size(), told);

    // Recursive Permissions: the files inside change, the link's target does not.
    w.tvDir()->setCurrentItem(w.Node("tree"));
    w.Dialogs.ModalAnswers.push_back([](QDialog& dialog) {
      auto& permissions = static_cast<TfmPermissions&>(dialog);
      permissions.edMode->setText("750");
      permissions.chRecursive->setChecked(true);
      permissions.edFileMode->setText("640");
      QTest::mouseClick(permissions.bbButtons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    w.mnFolderPermissions()->trigger();
    // The user's, group's and others' bits (0640, 0750, 0600).
    QCOMPARE(QFileInfo(root + "/tree/a.txt").permissions() & 0x0777, QFileDevice::Permissions(0x0640));
    QCOMPARE(QFileInfo(root + "/tree/sub").permissions() & 0x0777, QFileDevice::Permissions(0x0750));
    QCOMPARE(QFileInfo(root + "/outside/keep.txt").permissions() & 0x0777, QFileDevice::Permissions(0x0600));
    QCOMPARE(QFileInfo(root + "/outside").permissions() & 0x0777, QFileDevice::Permissions(0x0755));

    // Delete Folder: the folder and the link go, the outside stays.
    w.tvDir()->setCurrentItem(w.Node("tree"));
    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    w.mnDeleteTreeFolder()->trigger();
    QVERIFY(!QFileInfo::exists(root + "/tree"));
    QCOMPARE(Content(root + "/outside/keep.txt"), QByteArray("keep"));
    tree = w.Tree();
    tree.sort();
    QCOMPARE(tree, QStringList({"drop", "outside"}));
  }

  // A site of the Site Manager with the protocol SFTP and a key file of its
  // own, whose passphrase is asked in the window.
  void aSiteWithAKeyFileAndItsPassphrase() {
    KeysOf(nullptr);
    TSshdServer server(TSshdOptions().WithPassphraseKey("correct horse"));
    TWindowDriver w;
    w.Dialogs.InputAnswers.push_back(QString("work"));
    w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
    w.Dialogs.LoginAnswers.push_back(QStringList{"correct horse"});
    w.Dialogs.ModalAnswers.push_back([&](QDialog&) {
      TfmSites& fm = *w.fmSites();
      QTest::mouseClick(fm.bbNew, Qt::LeftButton);
      TSiteForm& form = *fm.Form;
      form.edServer->setText(QString("127.0.0.1:%1").arg(server.Port()));
      form.edLogin->setText(QString::fromStdString(server.User()));
      QVERIFY(!form.edKeyFile->isEnabled());
      const int sftp = form.cbProtocol->findText("SFTP");
      form.cbProtocol->setCurrentIndex(sftp);
      emit form.cbProtocol->activated(sftp);
      QVERIFY(!form.cbEncryption->isEnabled() && !form.cbDataMode->isEnabled());
      QVERIFY(form.edKeyFile->isEnabled());
      form.edKeyFile->setText(QString::fromStdString(server.PassphraseKeyFile()));
      QTest::mouseClick(fm.bbConnect, Qt::LeftButton);
    });
    w.mnSiteManager()->trigger();
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QVERIFY(w.Session().Sftp() && w.Session().Connected());
    QCOMPARE(w.Dialogs.LoginQuestions.size(), std::size_t(1));
    const auto asked = w.Dialogs.LoginQuestions.front();
    QCOMPARE(asked.Title, QString("Key passphrase"));
    QVERIFY(asked.Instruction.contains(QString::fromStdString(server.PassphraseKeyFile())));
    QVERIFY(!asked.Prompts.front().Echo);
    QVERIFY(server.LogText().find("Accepted publickey") != std::string::npos);
    QVERIFY(!Logged(w, "correct horse"));

    TSiteFile file(SitesFileName());
    QVERIFY(file.Load());
    QCOMPARE(file.Sites().size(), qsizetype(1));
    QCOMPARE(file.Sites().front().Protocol, spSftp);
    QCOMPARE(file.Sites().front().KeyFile, QString::fromStdString(server.PassphraseKeyFile()));
  }

  // The password of the connect dialog, then keyboard-interactive prompts
  // answered in the window (one dialog per round, hidden text).
  void passwordAndKeyboardInteractive() {
    std::string why;
    if (!TSshdServer::PasswordLoginsPossible(&why))
      QSKIP(why.c_str());
    KeysOf(nullptr);
    {
      TSshdServer server(TSshdOptions().WithPassword("open sesame"));
      TWindowDriver w;
      w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
      ConnectTo(w, server, "open sesame");
      QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
      QVERIFY(w.Session().Connected());
      QVERIFY(server.LogText().find("Accepted ") != std::string::npos);
      QVERIFY(!Logged(w, "open sesame"));
    }
    {
      TSshdServer server(TSshdOptions().WithPassword("open sesame").WithConfigLine("PasswordAuthentication no"));
      TWindowDriver w;
      w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
      w.Dialogs.LoginAnswers.push_back(QStringList{"open sesame"});
      ConnectTo(w, server);
      QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
      QVERIFY(w.Session().Connected());
      QCOMPARE(w.Dialogs.LoginQuestions.size(), std::size_t(1));
      QCOMPARE(w.Dialogs.LoginQuestions.front().Prompts.size(), qsizetype(1));
      QVERIFY(!w.Dialogs.LoginQuestions.front().Prompts.front().Echo);
      QVERIFY(server.LogText().find("Accepted keyboard-interactive") != std::string::npos);
    }
  }

  // Keyboard-interactive in two rounds (two PAM modules, each asking its
  // own prompt): one question per round, in order; Cancel at the second
  // ends the log-in with nothing told as an error.
  void keyboardInteractiveInSeveralRounds_data() {
    QTest::addColumn<bool>("answered");
    QTest::newRow("both answered") << true;
    QTest::newRow("the second cancelled") << false;
  }
  void keyboardInteractiveInSeveralRounds() {
    QFETCH(bool, answered);
    std::string why;
    if (!TSshdServer::PasswordLoginsPossible(&why))
      QSKIP(why.c_str());
    KeysOf(nullptr);
    TSshdServer server(TSshdOptions()
                           .WithPassword("open sesame")
                           .WithPamAuth("auth required pam_unix.so\nauth required pam_stress.so\n")
                           .WithConfigLine("PasswordAuthentication no"));
    TWindowDriver w;
    w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
    w.Dialogs.LoginAnswers.push_back(QStringList{"open sesame"});
    if (answered)
      w.Dialogs.LoginAnswers.push_back(QStringList{"second factor"});
    else
      w.Dialogs.LoginAnswers.push_back(std::nullopt);
    ConnectTo(w, server);
    QCOMPARE(w.Dialogs.LoginQuestions.size(), std::size_t(2));
    QCOMPARE(w.Dialogs.LoginQuestions[0].Prompts.size(), qsizetype(1));
    QCOMPARE(w.Dialogs.LoginQuestions[1].Prompts.size(), qsizetype(1));
    QVERIFY(w.Dialogs.LoginQuestions[0].Prompts.front().Text.startsWith("Password"));
    QVERIFY2(w.Dialogs.LoginQuestions[1].Prompts.front().Text.contains("STRESS"),
             qPrintable(w.Dialogs.LoginQuestions[1].Prompts.front().Text));
    QVERIFY(!w.Dialogs.LoginQuestions[1].Prompts.front().Echo);
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QCOMPARE(w.Session().Connected(), answered);
    QCOMPARE(server.LogText().find("Accepted keyboard-interactive") != std::string::npos, answered);
    QVERIFY(!Logged(w, "open sesame") && !Logged(w, "second factor"));
  }
};

QTEST_MAIN(SftpWindowTest)
#include "SftpWindowTest.moc"
