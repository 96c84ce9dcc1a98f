// Synchronize... from the window, against pyftpdlib and OpenSSH's sshd: Compare fills the
// preview with exactly what the rules plan (new, changed, same, deleted,
// with and without the delete box, both directions); an unchecked line is
// not done; Synchronize makes the two folders equal, so that a second
// Compare shows nothing; a comparison that waits for a silent server is
// cancelled at once (its extra listing sessions too), and the window goes
// on meanwhile; Stop ends a running synchronize, and only it; a download
// synchronize tells one message, its summary.

#include "PyFtpdServer.h"
#include "SshdServer.h"
#include "SyncDialogSteps.h"
#include "TestFiles.h"
#include "TreeFtpServer.h"
#include "WindowDriver.h"

#include "session/TransferQueue.h"
#include "settings/ConfigFolder.h"

#include "IdReaper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <optional>

namespace {

// Every file of both sides has this time unless a case changes it.
const QDateTime KSameTime = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0), QTimeZone::utc());

void WriteAt(const QString& path, const QByteArray& bytes) {
  Write(path, bytes);
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadWrite));
  QVERIFY(file.setFileTime(KSameTime, QFileDevice::FileModificationTime));
}

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The preview's lines as "action path".
QStringList Preview(const TfmSynchronize& dialog) {
  QStringList lines;
  for (int row = 0; row < dialog.tvPlan->topLevelItemCount(); ++row) {
    const QTreeWidgetItem* line = dialog.tvPlan->topLevelItem(row);
    lines << line->text(TfmSynchronize::pcAction) + ' ' + line->text(TfmSynchronize::pcPath);
  }
  return lines;
}

// The queue's item for the file NAME, if it has one.
std::optional<TIdQueueItem> ItemFor(const TTransferQueue& queue, const QString& name) {
  for (const TIdQueueItem& item : queue.Items())
    if (QString::fromStdString(item.RemotePath).endsWith('/' + name))
      return item;
  return std::nullopt;
}

// Its state (qsFailed when there is none).
TIdQueueState StateOf(const TTransferQueue& queue, const QString& name) {
  const std::optional<TIdQueueItem> item = ItemFor(queue, name);
  return item ? item->State : TIdQueueState::qsFailed;
}

void Choose(TfmSynchronize& dialog, const QString& local, bool upload, bool deleting) {
  dialog.edLocal->setText(local);
  dialog.cbDirection->setCurrentIndex(upload ? 1 : 0);
  dialog.ckDelete->setChecked(deleting);
}

}  // namespace

class SyncWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;
  QTemporaryDir FHome;

  // Remote: new.txt, changed.txt, same.txt, sub/deep.txt; local: changed.txt
  // (other bytes), same.txt, gone.txt.
  static void MakeSides(const QString& remote, const QString& local) {
    QDir().mkpath(local);
    WriteAt(remote + "/new.txt", "new");
    WriteAt(remote + "/changed.txt", "the remote one");
    WriteAt(remote + "/same.txt", "same");
    WriteAt(remote + "/sub/deep.txt", "deep");
    WriteAt(local + "/changed.txt", "local");
    WriteAt(local + "/same.txt", "same");
    WriteAt(local + "/gone.txt", "gone");
  }

  // Runs `inside` in the Synchronize dialog opened from the File menu on the folder shown.
 private slots:
  void initTestCase() {
    QVERIFY(FWork.isValid() && FHome.isValid());
    // The SFTP log-in takes the test server's client key from ~/.ssh.
    qputenv("HOME", FHome.path().toLocal8Bit());
    qunsetenv("SSH_AUTH_SOCK");
    QVERIFY(QDir::setCurrent(FWork.path()));
  }

  void menusOfferSynchronizeOnlyWhenConnected() {
    TWindowDriver w;
    const QList<QAction*> file = w.File1()->actions();
    // After the items that were there (Exit too), below a separator of its own.
    QCOMPARE(file.last(), w.Sync()->mnSynchronize);
    QCOMPARE(file.indexOf(w.Exit1()), file.size() - 3);
    QVERIFY(file[file.size() - 2]->isSeparator());
    QCOMPARE(w.PopupMenu1()->actions().last(), w.Sync()->mnSyncListed);
    QCOMPARE(w.PopupMenu2()->actions().last(), w.Sync()->mnSyncFolder);
    for (QAction* action : {w.Sync()->mnSynchronize, w.Sync()->mnSyncListed, w.Sync()->mnSyncFolder})
      QCOMPARE(action->text(), QString("Synchronize..."));
    w.File1()->popup(QPoint());
    QVERIFY(!w.Sync()->mnSynchronize->isEnabled());
    w.File1()->hide();
  }

  void comparePreviewsExactlyThePlan_data() {
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<QStringList>("preview");
    QTest::addColumn<int>("compareBy");
    QTest::addColumn<QString>("remark");
    QTest::newRow("download") << false << false
                              << QStringList{"copy new.txt", "update changed.txt", "copy sub/deep.txt"} << 0
                              << QString();
    // pyftpdlib computes no checksums: the comparison says so and goes by time and size.
    QTest::newRow("download, by checksum")
        << false << false << QStringList{"copy new.txt", "update changed.txt", "copy sub/deep.txt"} << 2
        << "checksums";
    QTest::newRow("download, delete") << false << true
                                      << QStringList{"copy new.txt", "update changed.txt", "copy sub/deep.txt",
                                                     "delete gone.txt"}
                                      << 0 << QString();
    QTest::newRow("upload") << true << false << QStringList{"update changed.txt", "copy gone.txt"} << 0 << QString();
    QTest::newRow("upload, delete") << true << true
                                    << QStringList{"update changed.txt", "copy gone.txt", "delete new.txt",
                                                   "delete sub/deep.txt", "delete sub/"}
                                    << 0 << QString();
  }
  void comparePreviewsExactlyThePlan() {
    QFETCH(bool, upload);
    QFETCH(bool, deleting);
    QFETCH(QStringList, preview);
    QFETCH(int, compareBy);
    QFETCH(QString, remark);
    TPyFtpdServer server;
    const QString remote = QString::fromStdString(server.RootDir());
    const QString local = FWork.filePath(QString("preview-%1-%2").arg(upload).arg(deleting));
    MakeSides(remote, local);
    TWindowDriver w;
    w.GoPassive();
    w.Connect(server.Port(), QString::fromStdString(server.User()), QString::fromStdString(server.Password()));
    InDialog(w, [&](TfmSynchronize& dialog) {
      Choose(dialog, local, upload, deleting);
      dialog.cbCompare->setCurrentIndex(compareBy);
      Compare(dialog);
      QVERIFY2(remark.isEmpty() ? dialog.laRemarks->text().isEmpty() : dialog.laRemarks->text().contains(remark),
               qPrintable(dialog.laRemarks->text()));
      QStringList shown = Preview(dialog);
      QStringList expected = preview;
      shown.sort();
      expected.sort();
      QCOMPARE(shown, expected);
      for (int row = 0; row < dialog.tvPlan->topLevelItemCount(); ++row)
        QCOMPARE(dialog.tvPlan->topLevelItem(row)->checkState(TfmSynchronize::pcAction), Qt::Checked);
      QVERIFY2(dialog.laTotals->text().contains("Copy: "), qPrintable(dialog.laTotals->text()));
      QVERIFY(dialog.btSynchronize->isEnabled());
    });
    // Comparing changed nothing on either side.
    QCOMPARE(Read(local + "/changed.txt"), QByteArray("local"));
    QVERIFY(QFile::exists(local + "/gone.txt"));
    QCOMPARE(Read(remote + "/changed.txt"), QByteArray("the remote one"));
    QVERIFY(!QFile::exists(remote + "/gone.txt"));
  }

  void synchronizeDoesTheCheckedLinesAndEndsEqual_data() {
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("summary");
    QTest::newRow("download") << false << "Synchronize: 1 copied, 1 updated, 1 deleted.";
    // new.txt, sub/deep.txt and then the folder sub.
    QTest::newRow("upload") << true << "Synchronize: 0 copied, 1 updated, 3 deleted.";
  }
  void synchronizeDoesTheCheckedLinesAndEndsEqual() {
    QFETCH(bool, upload);
    QFETCH(QString, summary);
    TPyFtpdServer server;
    const QString remote = QString::fromStdString(server.RootDir());
    const QString local = FWork.filePath(QString("sync-%1").arg(upload));
    MakeSides(remote, local);
    const QString source = upload ? local : remote;
    const QString target = upload ? remote : local;
    // The line left unchecked: a copy that must not happen.
    const QString left = upload ? "gone.txt" : "new.txt";
    TWindowDriver w;
    w.GoPassive();
    w.Connect(server.Port(), QString::fromStdString(server.User()), QString::fromStdString(server.Password()));
    InDialog(w, [&](TfmSynchronize& dialog) {
      Choose(dialog, local, upload, true);
      Compare(dialog);
      const QStringList first = Preview(dialog);
      const int row = first.indexOf("copy " + left);
      QVERIFY(row >= 0);
      dialog.tvPlan->topLevelItem(row)->setCheckState(TfmSynchronize::pcAction, Qt::Unchecked);
      QTest::mouseClick(dialog.btSynchronize, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(w.Told("Synchronize: "), 30000);
      QVERIFY2(w.Told(summary), qPrintable(w.Dialogs.Messages.back().Text));
      // The copies and updates went through the window's queue.
      bool queued = false;
      for (const TIdQueueItem& item : w.Queue()->Queue().Items())
        queued = queued || (QString::fromStdString(item.RemotePath).endsWith("/changed.txt") &&
                            item.State == TIdQueueState::qsDone);
      QVERIFY(queued);
      QVERIFY(w.Queue()->Pane().isVisible());
      QVERIFY(!QFile::exists(target + '/' + left));
      QCOMPARE(Read(target + "/changed.txt"), Read(source + "/changed.txt"));
      QVERIFY(!QFile::exists(target + (upload ? "/new.txt" : "/gone.txt")));
      if (!upload)
        QCOMPARE(Read(local + "/sub/deep.txt"), QByteArray("deep"));
      // The unchecked line is all that is left.
      QTRY_VERIFY_WITH_TIMEOUT(dialog.btCompare->isEnabled(), 10000);
      Compare(dialog);
      QCOMPARE(Preview(dialog), QStringList{"copy " + left});
      QTest::mouseClick(dialog.btSynchronize, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(dialog.btCompare->isEnabled(), 30000);
      QCOMPARE(Read(target + '/' + left), Read(source + '/' + left));
      Compare(dialog);
      QCOMPARE(Preview(dialog), QStringList());
      QCOMPARE(dialog.laTotals->text(), QString("Nothing to do: the folders are the same."));
    });
    QCOMPARE(QDir(local).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
             QDir(remote).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot));
    // The local folder is remembered for the server, in the settings file (never in Login.ini).
    QSettings file(SettingsFileName(), QSettings::IniFormat);
    file.beginGroup("Synchronize");
    QCOMPARE(file.childKeys().size(), 1);
    QVERIFY2(QUrl::fromPercentEncoding(file.childKeys().front().toLatin1()).endsWith(QString(":%1").arg(server.Port())),
             qPrintable(file.childKeys().front()));
    QCOMPARE(file.value(file.childKeys().front()).toString(), local);
    QVERIFY(!QFile(FWork.filePath("Login.ini")).exists() || !Read(FWork.filePath("Login.ini")).contains("sync"));

    // One message for one action: the synchronize's summary, never the
    // queue's own as well (it waits for the window to be free: give it time).
    QTest::qWait(500);
    for (const TScriptedDialogs::TMessage& message : w.Dialogs.Messages)
      QVERIFY2(message.Title == "Synchronize", qPrintable(message.Title + ": " + message.Text));
    // A download queued as ever keeps the queue's message.
    w.Queue()->Download("/same.txt", FWork.filePath(QString("plain-%1.txt").arg(upload)).toStdString(), 4);
    QTRY_VERIFY_WITH_TIMEOUT(w.Told("Download completed"), 10000);
    QCOMPARE(w.Dialogs.Messages.back().Title, QString("Information"));
  }

  // Over SFTP the comparison and the deletes run on sessions of their own
  // that trust the host key the browsing session accepted, and the copies
  // go through the queue's SFTP connections.
  void overSftpTheFoldersEndEqual() {
    TSshdServer server;
    const QString ssh = FHome.filePath(".ssh");
    QDir(ssh).removeRecursively();
    QVERIFY(QDir().mkpath(ssh));
    QVERIFY(QFile::copy(QString::fromStdString(server.ClientKeyFile()), ssh + "/id_ed25519"));
    QVERIFY(QFile::setPermissions(ssh + "/id_ed25519", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString remote = QString::fromStdString(server.RootDir());
    const QString local = FWork.filePath("sftp");
    MakeSides(remote, local);
    TWindowDriver w;
    w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
    w.Connect(QString("sftp://127.0.0.1:%1").arg(server.Port()), QString::fromStdString(server.User()), {});
    QVERIFY(w.Session().Connected());
    InDialog(w, [&](TfmSynchronize& dialog) {
      Choose(dialog, local, false, true);
      Compare(dialog);
      QStringList shown = Preview(dialog);
      shown.sort();
      QCOMPARE(shown, (QStringList{"copy new.txt", "copy sub/deep.txt", "delete gone.txt", "update changed.txt"}));
      QTest::mouseClick(dialog.btSynchronize, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(dialog.btCompare->isEnabled(), 30000);
      QVERIFY(w.Told("Synchronize: 2 copied, 1 updated, 1 deleted."));
      Compare(dialog);
      QCOMPARE(Preview(dialog), QStringList());
    });
    QCOMPARE(Read(local + "/changed.txt"), QByteArray("the remote one"));
    QCOMPARE(Read(local + "/sub/deep.txt"), QByteArray("deep"));
    QVERIFY(!QFile::exists(local + "/gone.txt"));
    // The host key was asked about once: the sync's own sessions trusted it as the browsing one had.
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(1));
  }

  // Stop while the copies move on a slow link: the run's items that have not
  // ended are cancelled and no delete runs; an item of the queue that is not
  // the run's goes on; the summary says what was done before the stop.
  void stopEndsARunningSynchronizeAndNothingElse() {
    qputenv("PYFTPD_RATE", "16384");
    TPyFtpdServer server;
    qunsetenv("PYFTPD_RATE");
    const QString remote = QString::fromStdString(server.RootDir());
    const QString local = FWork.filePath("stopped");
    QDir().mkpath(local);
    const QByteArray big(1024 * 1024, 'b');
    WriteAt(remote + "/a-small.txt", "small");
    for (const char* name : {"/big-one.bin", "/big-two.bin", "/other.bin"})
      WriteAt(remote + name, big);
    WriteAt(local + "/gone.txt", "gone");
    TWindowDriver w;
    w.GoPassive();
    w.Connect(server.Port(), QString::fromStdString(server.User()), QString::fromStdString(server.Password()));
    TTransferQueue& queue = w.Queue()->Queue();
    // Not the run's: queued before it, it moves on the queue's first connection.
    w.Queue()->Download("/other.bin", FWork.filePath("other.bin").toStdString(), big.size());
    QTRY_COMPARE_WITH_TIMEOUT(StateOf(queue, "other.bin"), TIdQueueState::qsRunning, 10000);
    InDialog(w, [&](TfmSynchronize& dialog) {
      Choose(dialog, local, false, true);
      dialog.edExclude->setText("other.bin");
      Compare(dialog);
      QStringList shown = Preview(dialog);
      shown.sort();
      QCOMPARE(shown, (QStringList{"copy a-small.txt", "copy big-one.bin", "copy big-two.bin", "delete gone.txt"}));
      QTest::mouseClick(dialog.btSynchronize, Qt::LeftButton);
      QCOMPARE(dialog.btSynchronize->text(), QString("Stop"));
      QVERIFY(dialog.btSynchronize->isEnabled());
      QVERIFY(!dialog.btCompare->isEnabled());
      QTRY_VERIFY_WITH_TIMEOUT(StateOf(queue, "a-small.txt") == TIdQueueState::qsDone &&
                                   StateOf(queue, "big-one.bin") == TIdQueueState::qsRunning,
                               20000);
      // A line taken out of the queue is one the run waits for no more.
      QCOMPARE(StateOf(queue, "big-two.bin"), TIdQueueState::qsQueued);
      queue.Remove(ItemFor(queue, "big-two.bin")->Id);
      QVERIFY(!ItemFor(queue, "big-two.bin"));
      QVERIFY(!w.Told("Synchronize"));
      QTest::mouseClick(dialog.btSynchronize, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(w.Told("Synchronize"), 10000);
      QCOMPARE(w.Dialogs.Messages.back().Text,
               QString("Synchronize stopped: 1 copied, 0 updated, 0 deleted; 2 not done.\nFailed:\n"
                       "big-two.bin: Taken out of the queue."));
      QCOMPARE(dialog.laStatus->text(), QString("Synchronize stopped."));
      QCOMPARE(dialog.btSynchronize->text(), QString("Synchronize"));
      QVERIFY(dialog.btCompare->isEnabled());
    });
    QCOMPARE(StateOf(queue, "big-one.bin"), TIdQueueState::qsCancelled);
    QCOMPARE(StateOf(queue, "other.bin"), TIdQueueState::qsRunning);
    QCOMPARE(Read(local + "/a-small.txt"), QByteArray("small"));
    QCOMPARE(Read(local + "/gone.txt"), QByteArray("gone"));
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(1));
  }

  // Stop while the run's own session (the one that makes the folders before
  // the copies) waits for a greeting that never comes: the summary comes at
  // once, nothing was done, and the session's thread ends by itself.
  void stopEndsAPartThatWaitsForTheServer() {
    // Greeted: the fixture's look whether the server is up, the browsing
    // session and the comparison's two sessions; the run's is not.
    qputenv("PYFTPD_GREETINGS", "4");
    TPyFtpdServer server;
    qunsetenv("PYFTPD_GREETINGS");
    const QString local = FWork.filePath("stopped-early");
    MakeSides(QString::fromStdString(server.RootDir()), local);
    TWindowDriver w;
    w.GoPassive();
    w.Connect(server.Port(), QString::fromStdString(server.User()), QString::fromStdString(server.Password()));
    InDialog(w, [&](TfmSynchronize& dialog) {
      Choose(dialog, local, false, true);
      Compare(dialog);
      QCOMPARE(Preview(dialog).size(), 4);
      QTest::mouseClick(dialog.btSynchronize, Qt::LeftButton);
      QTest::qWait(200);
      QVERIFY(!w.Told("Synchronize"));
      QTest::mouseClick(dialog.btSynchronize, Qt::LeftButton);
      QVERIFY(w.Told("Synchronize"));
      QCOMPARE(w.Dialogs.Messages.back().Text,
               QString("Synchronize stopped: 0 copied, 0 updated, 0 deleted; 4 not done."));
      QCOMPARE(dialog.laStatus->text(), QString("Synchronize stopped."));
    });
    QVERIFY(w.Queue()->Queue().Items().empty());
    QCOMPARE(Read(local + "/changed.txt"), QByteArray("local"));
    QVERIFY(QFile::exists(local + "/gone.txt"));
    QVERIFY(TIdReaper::WaitForAll(std::chrono::seconds(10)));
  }

  // The run keeps the server it compared: a Disconnect, or a connect to
  // another server, while it makes its folders neither ends it nor sends its
  // copies elsewhere; it ends with its summary as ever.
  void aRunKeepsTheServerItCompared_data() {
    QTest::addColumn<bool>("elsewhere");
    QTest::newRow("disconnect") << false;
    QTest::newRow("another server") << true;
  }
  void aRunKeepsTheServerItCompared() {
    QFETCH(bool, elsewhere);
    // The fixture's look, the browsing session, the comparison's two; the
    // run's own session is greeted late, so that it is still running then.
    qputenv("PYFTPD_LATE_GREETING", "5 2");
    TPyFtpdServer server;
    qunsetenv("PYFTPD_LATE_GREETING");
    TTreeFtpServer other;
    other.AddFile("/elsewhere.txt", "e");
    const QString local = FWork.filePath(QString("kept-%1").arg(elsewhere));
    MakeSides(QString::fromStdString(server.RootDir()), local);
    TWindowDriver w;
    w.GoPassive();
    w.Connect(server.Port(), QString::fromStdString(server.User()), QString::fromStdString(server.Password()));
    InDialog(w, [&](TfmSynchronize& dialog) {
      Choose(dialog, local, false, true);
      Compare(dialog);
      QTest::mouseClick(dialog.btSynchronize, Qt::LeftButton);
    });
    if (elsewhere) {
      w.Connect(other);
      QTRY_VERIFY_WITH_TIMEOUT(w.Files().join('\n').contains("elsewhere.txt"), 10000);
    } else {
      w.Disconnect1()->trigger();
      QVERIFY(!w.Session().Connected());
    }
    QVERIFY(!w.Told("Synchronize"));
    QTRY_VERIFY_WITH_TIMEOUT(w.Told("Synchronize"), 30000);
    QCOMPARE(w.Dialogs.Messages.back().Text, QString("Synchronize: 2 copied, 1 updated, 1 deleted."));
    QCOMPARE(Read(local + "/new.txt"), QByteArray("new"));
    QCOMPARE(Read(local + "/changed.txt"), QByteArray("the remote one"));
    QCOMPARE(Read(local + "/sub/deep.txt"), QByteArray("deep"));
    QVERIFY(!QFile::exists(local + "/gone.txt"));
    QCOMPARE(other.File("/new.txt"), std::string("(none)"));
  }

  // With two connections the comparison lists on a session of its own too.
  // One that waits for a greeting that never comes holds nothing up: once
  // the first session has listed everything, the comparison ends and so
  // does that session's wait, not when it runs out a minute later.
  void aListingSessionThatIsNeverGreetedHoldsNothingUp() {
    // Greeted: the fixture's look whether the server is up, the browsing
    // session and the comparison's first session.
    qputenv("PYFTPD_GREETINGS", "3");
    TPyFtpdServer server;
    qunsetenv("PYFTPD_GREETINGS");
    WriteAt(QString::fromStdString(server.RootDir()) + "/one.txt", "1");
    TWindowDriver w;
    w.GoPassive();
    w.Connect(server.Port(), QString::fromStdString(server.User()), QString::fromStdString(server.Password()));
    QVERIFY(w.Session().Connected());
    InDialog(w, [&](TfmSynchronize& dialog) {
      Choose(dialog, FWork.filePath("extra"), false, false);
      QTest::mouseClick(dialog.btCompare, Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(dialog.laStatus->text(), QString("Compared."), 10000);
      QVERIFY(!w.Sync()->Comparing());
      QCOMPARE(dialog.tvPlan->topLevelItemCount(), 1);
    });
    QVERIFY(TIdReaper::WaitForAll(std::chrono::seconds(10)));
  }

  // The comparison's session waits for a greeting that never comes: Cancel
  // ends it at once, and the window's events go on meanwhile.
  void cancelStopsAComparisonAtOnce() {
    TTreeFtpServer server;
    server.OnConnect([greeted = std::make_shared<std::atomic<bool>>(false)](TScriptedFtpSession& s, const std::string&) {
      if (!greeted->exchange(true))
        s.Reply("220 Ready.");
    });
    server.AddFile("/one.txt", "1");
    TWindowDriver w;
    w.Connect(server);
    QTRY_VERIFY_WITH_TIMEOUT(w.Files().join('\n').contains("one.txt"), 10000);
    InDialog(w, [&](TfmSynchronize& dialog) {
      Choose(dialog, FWork.filePath("cancelled"), false, false);
      QTest::mouseClick(dialog.btCompare, Qt::LeftButton);
      QVERIFY(w.Sync()->Comparing());
      QVERIFY(dialog.btCancel->isEnabled());
      // The window's thread turns: a timer fires while the comparison waits.
      bool ticked = false;
      QTimer::singleShot(50, [&] { ticked = true; });
      QTRY_VERIFY_WITH_TIMEOUT(ticked, 5000);
      QVERIFY(w.Sync()->Comparing());
      QElapsedTimer cancelling;
      cancelling.start();
      QTest::mouseClick(dialog.btCancel, Qt::LeftButton);
      // Generous: far below the engine's wait bound that it would otherwise take.
      QVERIFY2(cancelling.elapsed() < 2000, qPrintable(QString::number(cancelling.elapsed()) + " ms"));
      QVERIFY(!w.Sync()->Comparing());
      QCOMPARE(dialog.laStatus->text(), QString("Comparison cancelled."));
      QVERIFY(dialog.btCompare->isEnabled());
      QCOMPARE(Preview(dialog), QStringList());
    });
    // The comparison's thread ended by itself once stopped.
    QVERIFY(TIdReaper::WaitForAll(std::chrono::seconds(10)));
  }
};

QTEST_MAIN(SyncWindowTest)
#include "SyncWindowTest.moc"
