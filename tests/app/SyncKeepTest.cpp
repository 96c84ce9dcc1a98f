// "Keep the remote folder up to date" in the Synchronize dialog, against
// pyftpdlib (and OpenSSH's sshd once): offered for uploads only; after the
// synchronize each local change reaches the server (a deleted file goes only
// with the delete box) and a step that failed is shown; Stop, closing the
// dialog, closing the session and the window's end end keeping at once, and
// after Stop the dialog compares again and finds only what came later.

#include "PyFtpdServer.h"
#include "SshdServer.h"
#include "SyncDialogSteps.h"
#include "TestFiles.h"
#include "WindowDriver.h"

#include "window/sync/SyncCommands.h"
#include "window/sync/SyncDialog.h"

#include "IdReaper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace {

// A local change reaches the server well within this (keeping promises 2 s).
constexpr int KArrives = 10000;

// The preview's lines as "action path", sorted.
QStringList Preview(const TfmSynchronize& dialog) {
  QStringList lines;
  for (int row = 0; row < dialog.tvPlan->topLevelItemCount(); ++row) {
    const QTreeWidgetItem* line = dialog.tvPlan->topLevelItem(row);
    lines << line->text(TfmSynchronize::pcAction) + ' ' + line->text(TfmSynchronize::pcPath);
  }
  lines.sort();
  return lines;
}

}  // namespace

class SyncKeepTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;
  QTemporaryDir FHome;

  static void ConnectTo(TWindowDriver& w, const TPyFtpdServer& server) {
    w.GoPassive();
    w.Connect(server.Port(), QString::fromStdString(server.User()),
              QString::fromStdString(server.Password()));
  }

  // Chooses an upload of `local` kept up to date and compares.
  static void ChooseKeeping(TfmSynchronize& dialog, const QString& local, bool deleting) {
    dialog.edLocal->setText(local);
    dialog.cbDirection->setCurrentIndex(1);
    dialog.ckDelete->setChecked(deleting);
    dialog.ckKeep->setChecked(true);
    Compare(dialog);
  }

  // Synchronizes every line and waits until keeping has started.
  static void StartKeeping(TWindowDriver& w, TfmSynchronize& dialog) {
    QTest::mouseClick(dialog.btSynchronize, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.Sync()->Keeping(), 30000);
    QVERIFY(w.Told("Synchronize: "));
  }

 private slots:
  void initTestCase() {
    QVERIFY(FWork.isValid() && FHome.isValid());
    // The SFTP log-in takes the test server's client key from ~/.ssh.
    qputenv("HOME", FHome.path().toLocal8Bit());
    qunsetenv("SSH_AUTH_SOCK");
    QVERIFY(QDir::setCurrent(FWork.path()));
  }

  void keepingIsOfferedForUploadsOnly() {
    TfmSynchronize dialog;
    QCOMPARE(dialog.ckKeep->text(), QString("Keep the remote folder up to date"));
    QVERIFY(!dialog.ckKeep->isChecked());
    QVERIFY(!dialog.ckKeep->isEnabled());
    dialog.cbDirection->setCurrentIndex(1);
    QVERIFY(dialog.ckKeep->isEnabled());
    dialog.ckKeep->setChecked(true);
    QVERIFY(dialog.Keep());
    dialog.cbDirection->setCurrentIndex(0);
    QVERIFY(!dialog.ckKeep->isChecked());
    QVERIFY(!dialog.ckKeep->isEnabled());
    QVERIFY(!dialog.Keep());
    QVERIFY(dialog.btStopKeeping->isHidden());
  }

  void eachLocalChangeReachesTheServer_data() {
    QTest::addColumn<bool>("deleting");
    QTest::newRow("without the delete box") << false;
    QTest::newRow("with the delete box") << true;
  }
  void eachLocalChangeReachesTheServer() {
    QFETCH(bool, deleting);
    TPyFtpdServer server;
    const QString remote = QString::fromStdString(server.RootDir());
    const QString local = FWork.filePath(QString("changes-%1").arg(deleting));
    Write(local + "/a.txt", "a");
    Write(local + "/gone.txt", "gone");
    TWindowDriver w;
    ConnectTo(w, server);
    InDialog(w, [&](TfmSynchronize& dialog) {
      ChooseKeeping(dialog, local, deleting);
      QCOMPARE(Preview(dialog), (QStringList{"copy a.txt", "copy gone.txt"}));
      // Keeping would do a line left out of the synchronize: refused.
      dialog.tvPlan->topLevelItem(0)->setCheckState(TfmSynchronize::pcAction, Qt::Unchecked);
      QTest::mouseClick(dialog.btSynchronize, Qt::LeftButton);
      QVERIFY(dialog.laStatus->text().contains("check them all"));
      QVERIFY(!w.Sync()->Keeping());
      QVERIFY(w.Dialogs.Messages.empty());
      dialog.tvPlan->topLevelItem(0)->setCheckState(TfmSynchronize::pcAction, Qt::Checked);
      StartKeeping(w, dialog);
      QCOMPARE(Content(remote + "/a.txt"), QByteArray("a"));
      QVERIFY(dialog.laStatus->text().startsWith("Keeping the remote folder up to date: "));
      QVERIFY(!dialog.btStopKeeping->isHidden());
      for (QWidget* held : std::initializer_list<QWidget*>{dialog.btCompare, dialog.btSynchronize,
                                                           dialog.ckKeep, dialog.cbDirection})
        QVERIFY(!held->isEnabled());
      // New, in a new folder, changed.
      Write(local + "/new.txt", "new");
      Write(local + "/sub/deep.txt", "deep");
      QTRY_COMPARE_WITH_TIMEOUT(Content(remote + "/new.txt"), QByteArray("new"), KArrives);
      QTRY_COMPARE_WITH_TIMEOUT(Content(remote + "/sub/deep.txt"), QByteArray("deep"), KArrives);
      Write(local + "/a.txt", "a changed");
      QTRY_COMPARE_WITH_TIMEOUT(Content(remote + "/a.txt"), QByteArray("a changed"), KArrives);
      // Deleted: the marker written after it is planned with it or later.
      QVERIFY(QFile::remove(local + "/gone.txt"));
      Write(local + "/marker.txt", "m");
      QTRY_COMPARE_WITH_TIMEOUT(Content(remote + "/marker.txt"), QByteArray("m"), KArrives);
      if (deleting)
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(remote + "/gone.txt"), KArrives);
      else
        QCOMPARE(Content(remote + "/gone.txt"), QByteArray("gone"));
      const QString counts = QString("4 file(s) uploaded, %1 deleted.").arg(deleting ? 1 : 0);
      QTRY_VERIFY2_WITH_TIMEOUT(dialog.laStatus->text().contains(counts),
                                qPrintable(dialog.laStatus->text()), KArrives);
      QVERIFY2(dialog.laStatus->text().contains("\nLatest: "), qPrintable(dialog.laStatus->text()));

      QTest::mouseClick(dialog.btStopKeeping, Qt::LeftButton);
      QVERIFY(!w.Sync()->Keeping());
      QVERIFY(dialog.laStatus->text().startsWith("Stopped keeping the remote folder up to date: "));
      QVERIFY(dialog.btStopKeeping->isHidden());
      // The kept times make the folders equal for a comparison.
      Compare(dialog);
      QCOMPARE(Preview(dialog), QStringList());
    });
  }

  // The server refuses every delete, and the local folder lacks one of its
  // files: the dialog shows the failure, and keeping goes on.
  void aFailedStepIsShown() {
    qputenv("PYFTPD_PERM", "elrafmwMT");
    TPyFtpdServer server;
    qunsetenv("PYFTPD_PERM");
    const QString remote = QString::fromStdString(server.RootDir());
    const QString local = FWork.filePath("failing");
    Write(remote + "/stuck.txt", "s");
    Write(local + "/a.txt", "a");
    TWindowDriver w;
    ConnectTo(w, server);
    InDialog(w, [&](TfmSynchronize& dialog) {
      ChooseKeeping(dialog, local, true);
      QCOMPARE(Preview(dialog), (QStringList{"copy a.txt", "delete stuck.txt"}));
      StartKeeping(w, dialog);
      // Keeping's first comparison plans the delete again.
      QTRY_VERIFY2_WITH_TIMEOUT(
          dialog.laStatus->text().contains("\nFailed: 1, the latest: stuck.txt: "),
          qPrintable(dialog.laStatus->text()), KArrives);
      Write(local + "/b.txt", "b");
      QTRY_COMPARE_WITH_TIMEOUT(Content(remote + "/b.txt"), QByteArray("b"), KArrives);
      QVERIFY(w.Sync()->Keeping());
      QVERIFY(QFile::exists(remote + "/stuck.txt"));
    });
  }

  // Over SFTP keeping's session and connections trust the host key that the
  // browsing session accepted, without asking again.
  void overSftpALocalChangeReachesTheServer() {
    TSshdServer server;
    const QString ssh = FHome.filePath(".ssh");
    QVERIFY(QDir().mkpath(ssh));
    QFile::remove(ssh + "/id_ed25519");
    QVERIFY(QFile::copy(QString::fromStdString(server.ClientKeyFile()), ssh + "/id_ed25519"));
    QVERIFY(QFile::setPermissions(ssh + "/id_ed25519",
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString remote = QString::fromStdString(server.RootDir());
    const QString local = FWork.filePath("sftp");
    Write(local + "/a.txt", "a");
    TWindowDriver w;
    w.Dialogs.CertificateAnswers.push_back(caTrustOnce);
    w.Connect(QString("sftp://127.0.0.1:%1").arg(server.Port()),
              QString::fromStdString(server.User()), {});
    QVERIFY(w.Session().Connected());
    InDialog(w, [&](TfmSynchronize& dialog) {
      ChooseKeeping(dialog, local, false);
      StartKeeping(w, dialog);
      QCOMPARE(Content(remote + "/a.txt"), QByteArray("a"));
      Write(local + "/sub/new.txt", "new");
      QTRY_COMPARE_WITH_TIMEOUT(Content(remote + "/sub/new.txt"), QByteArray("new"), KArrives);
      QTRY_VERIFY2_WITH_TIMEOUT(dialog.laStatus->text().contains("1 file(s) uploaded"),
                                qPrintable(dialog.laStatus->text()), KArrives);
    });
    QCOMPARE(w.Dialogs.CertificateQuestions.size(), std::size_t(1));
  }

  void endingKeepingReturnsAtOnce_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Stop") << 0;
    QTest::newRow("closing the dialog") << 1;
    QTest::newRow("closing the session") << 2;
    QTest::newRow("the window's end") << 3;
  }
  void endingKeepingReturnsAtOnce() {
    QFETCH(int, how);
    TPyFtpdServer server;
    const QString remote = QString::fromStdString(server.RootDir());
    const QString local = FWork.filePath(QString("ending-%1").arg(how));
    Write(local + "/a.txt", "a");
    auto w = std::make_unique<TWindowDriver>();
    ConnectTo(*w, server);
    QElapsedTimer ending;
    InDialog(
        *w,
        [&](TfmSynchronize& dialog) {
          ChooseKeeping(dialog, local, false);
          StartKeeping(*w, dialog);
          // Keeping waits for changes now.
          Write(local + "/first.txt", "1");
          QTRY_COMPARE_WITH_TIMEOUT(Content(remote + "/first.txt"), QByteArray("1"), KArrives);
          if (how == 3)
            return;
          ending.start();
          if (how == 0)
            QTest::mouseClick(dialog.btStopKeeping, Qt::LeftButton);
          else if (how == 1)
            QTest::mouseClick(dialog.btClose, Qt::LeftButton);
          else
            w->Session().Close();
          // Generous: keeping's thread is never waited for.
          QVERIFY2(ending.elapsed() < 2000, qPrintable(QString::number(ending.elapsed()) + " ms"));
          QVERIFY(!w->Sync()->Keeping());
          // Its thread ended by itself: nothing uploads any more.
          QVERIFY(TIdReaper::WaitForAll(std::chrono::seconds(10)));
          if (how != 0)
            return;
          Write(local + "/later.txt", "later");
          Compare(dialog);
          QCOMPARE(Preview(dialog), QStringList{"copy later.txt"});
        },
        how != 3);
    if (how != 3)
      return;
    QVERIFY(w->Sync()->Keeping());
    ending.start();
    w.reset();
    QVERIFY2(ending.elapsed() < 2000, qPrintable(QString::number(ending.elapsed()) + " ms"));
    QVERIFY(TIdReaper::WaitForAll(std::chrono::seconds(10)));
  }
};

QTEST_MAIN(SyncKeepTest)
#include "SyncKeepTest.moc"
