// The transfer queue from the window, against pyftpdlib: a slow download in
// the queue leaves the tree and the list to the person; folders and several
// files go through the queue and come out whole, with one summary; an
// upload into the folder shown lists it again; closing while transfers run
// asks first, and the next run offers to go on with them.

#include "PyFtpdServer.h"
#include "TestFiles.h"
#include "TreeFtpServer.h"
#include "WindowDriver.h"

#include "session/TransferQueue.h"
#include "settings/ConfigFolder.h"
#include "window/queue/QueueCommands.h"
#include "window/queue/QueuePane.h"

#include "IdReaper.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <map>
#include <memory>

namespace {

// A download's data moves at this many bytes a second: the queue's big
// file takes seconds while the browsing session lists at once.
constexpr const char* SlowRate = "262144";

QAction* AddToQueue(const TWindowDriver& w) {
  for (QAction* action : w.PopupMenu1()->actions())
    if (action->text() == "Add to Queue")
      return action;
  return nullptr;
}

bool AnyIn(const TTransferQueue& queue, TIdQueueState state) {
  for (const TIdQueueItem& item : queue.Items())
    if (item.State == state && (state != TIdQueueState::qsRunning || item.Bytes > 0))
      return true;
  return false;
}

bool AllDone(const TTransferQueue& queue) {
  const std::vector<TIdQueueItem> items = queue.Items();
  for (const TIdQueueItem& item : items)
    if (item.State != TIdQueueState::qsDone)
      return false;
  return !items.empty();
}

}  // namespace

class QueueWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;

  static std::unique_ptr<TWindowDriver> ConnectTo(const TPyFtpdServer& server) {
    auto w = std::make_unique<TWindowDriver>();
    w->GoPassive();
    w->Connect(server.Port(), QString::fromStdString(server.User()),
               QString::fromStdString(server.Password()));
    return w;
  }

  static std::unique_ptr<TPyFtpdServer> SlowServer() {
    qputenv("PYFTPD_RATE", SlowRate);
    auto server = std::make_unique<TPyFtpdServer>();
    qunsetenv("PYFTPD_RATE");
    return server;
  }

  QString Local(const QString& name) const { return FWork.filePath(name); }

 private slots:
  // The download runs on a connection of the queue; a tree click meanwhile
  // lists another folder on the browsing session before the download ends.
  void aQueuedDownloadLeavesTheBrowserFree() {
    auto server = SlowServer();
    const QString root = QString::fromStdString(server->RootDir());
    const QByteArray big(2 * 1024 * 1024, 'b');
    Write(root + "/big.bin", big);
    Write(root + "/other/inside.txt", "x");
    auto w = ConnectTo(*server);
    TTransferQueue& queue = w->Queue()->Queue();

    QVERIFY(w->SelectFile("big.bin"));
    w->Dialogs.FileAnswers.push_back(FWork.path());
    QVERIFY(AddToQueue(*w));
    AddToQueue(*w)->trigger();
    QVERIFY(!w->Busy());
    QVERIFY(w->Queue()->Pane().isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(AnyIn(queue, TIdQueueState::qsRunning), 10000);

    w->Click("other");
    QTRY_VERIFY_WITH_TIMEOUT(w->Files().join('\n').contains("inside.txt"), 10000);
    QVERIFY(AnyIn(queue, TIdQueueState::qsRunning));

    QTRY_VERIFY_WITH_TIMEOUT(AllDone(queue), 60000);
    QCOMPARE(Content(Local("big.bin")), big);
    QTRY_VERIFY_WITH_TIMEOUT(w->Told("Download completed"), 5000);
  }

  // Download Folder, Upload Folder and Upload of several files through the
  // queue: whole trees both ways, one summary with the name that cannot be
  // a local file, the shown folder listed again after the uploads landed.
  void foldersAndSeveralFilesGoThroughTheQueue() {
    TPyFtpdServer server;
    const QString root = QString::fromStdString(server.RootDir());
    Write(root + "/docs/a.txt", "a");
    Write(root + "/docs/sub/b.txt", "bb");
    Write(root + "/docs/sub/deeper/c.txt", "ccc");
    Write(root + "/docs/sub/bad\\name.txt", "bad");
    QVERIFY(QDir().mkpath(root + "/target"));
    auto w = ConnectTo(server);
    TTransferQueue& queue = w->Queue()->Queue();
    const QString into = Local("down");
    QVERIFY(QDir().mkpath(into));

    w->tvDir()->setCurrentItem(w->Node("docs"));
    w->Dialogs.FileAnswers.push_back(into);
    w->mnDownloadFolder()->trigger();
    const std::map<QString, QByteArray> expected{
        {"a.txt", "a"}, {"sub/b.txt", "bb"}, {"sub/deeper/c.txt", "ccc"}};
    QTRY_COMPARE_WITH_TIMEOUT(Tree(into + "/docs"), expected, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(w->Told("bad\\name.txt"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!queue.Busy(), 10000);
    QCOMPARE(w->Dialogs.Messages.size(), std::size_t(1));
    QVERIFY(w->Told("3 file(s) completed, 1 not"));

    w->tvDir()->setCurrentItem(w->Node("target"));
    w->Dialogs.FileAnswers.push_back(into + "/docs");
    w->mnUploadFolder()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Tree(root + "/target/docs"), expected, 20000);

    // Several files into the folder shown: the list shows them once they landed.
    QVERIFY(w->Enter("target"));
    Write(Local("up1.txt"), "1");
    Write(Local("up2.txt"), "22");
    w->Dialogs.FilesAnswers.push_back({Local("up1.txt"), Local("up2.txt")});
    w->mnUpload()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Content(root + "/target/up2.txt"), QByteArray("22"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(w->Files().join('\n').contains("up1.txt") &&
                                 w->Files().join('\n').contains("up2.txt"),
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(!queue.Busy(), 10000);
  }

  // The queue outlives the browsing session: Disconnect and a connect to
  // another server neither stop nor ask, the first server's download runs
  // on to its end beside the second's, and the pane names each item's server.
  void theQueueOutlivesTheSession() {
    auto first = SlowServer();
    TPyFtpdServer second;
    const QByteArray big(1024 * 1024, 'f');
    Write(QString::fromStdString(first->RootDir()) + "/big.bin", big);
    Write(QString::fromStdString(second.RootDir()) + "/small.txt", "second");
    QVERIFY(QDir().mkpath(Local("first")) && QDir().mkpath(Local("second")));
    auto w = ConnectTo(*first);
    TTransferQueue& queue = w->Queue()->Queue();
    QVERIFY(w->SelectFile("big.bin"));
    w->Dialogs.FileAnswers.push_back(Local("first"));
    AddToQueue(*w)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(AnyIn(queue, TIdQueueState::qsRunning), 10000);

    w->Disconnect1()->trigger();
    w->Connect(second.Port(), QString::fromStdString(second.User()), QString::fromStdString(second.Password()));
    QTRY_VERIFY_WITH_TIMEOUT(w->Files().join('\n').contains("small.txt"), 10000);
    QVERIFY(AnyIn(queue, TIdQueueState::qsRunning));
    QVERIFY(w->SelectFile("small.txt"));
    w->Dialogs.FileAnswers.push_back(Local("second"));
    AddToQueue(*w)->trigger();

    QTRY_VERIFY_WITH_TIMEOUT(AllDone(queue), 60000);
    QCOMPARE(queue.Items().size(), std::size_t(2));
    QCOMPARE(Content(Local("first/big.bin")), big);
    QCOMPARE(Content(Local("second/small.txt")), QByteArray("second"));
    QSet<QString> servers;
    const TQueueModel& model = w->Queue()->Pane().Model();
    for (int row = 0; row < model.rowCount(); ++row)
      servers << model.index(row, TQueueModel::qcServer).data().toString();
    const QString user = QString::fromStdString(first->User());
    QCOMPARE(servers, (QSet<QString>{QString("ftp://%1@127.0.0.1:%2").arg(user).arg(first->Port()),
                                     QString("ftp://%1@127.0.0.1:%2").arg(user).arg(second.Port())}));
    // Nothing asked, nothing aborted: one summary of both.
    QTRY_VERIFY_WITH_TIMEOUT(w->Told("Download completed"), 5000);
    QCOMPARE(w->Dialogs.Messages.size(), std::size_t(1));
  }

  // Closing while the queue runs asks; "No" keeps the window and the
  // transfer. The next run offers the unfinished transfer when the person
  // connects to the same server, and it completes.
  void closingAsksAndTheNextRunGoesOn() {
    auto server = SlowServer();
    const QString root = QString::fromStdString(server->RootDir());
    const QByteArray big(1024 * 1024, 'c');
    Write(root + "/big.bin", big);
    QVERIFY(QDir().mkpath(Local("later")));
    QString file;
    {
      auto w = ConnectTo(*server);
      file = ConfigFolder() + "/queue.json";
      QVERIFY(w->SelectFile("big.bin"));
      w->Dialogs.FileAnswers.push_back(Local("later"));
      AddToQueue(*w)->trigger();
      QTRY_VERIFY_WITH_TIMEOUT(AnyIn(w->Queue()->Queue(), TIdQueueState::qsRunning), 10000);

      w->Dialogs.MessageAnswers.push_back(QMessageBox::No);
      QVERIFY(!w->Main.close());
      QVERIFY(w->Main.isVisible());
      QVERIFY(w->Told("still in the queue"));
      w->Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
      QVERIFY(w->Main.close());
    }
    // Each window of the tests starts with an empty configuration folder:
    // the saved queue is carried over to the next one by hand.
    const QByteArray saved = Content(file);
    QVERIFY(!saved.isEmpty());
    QVERIFY(!saved.contains(QByteArray::fromStdString(server->Password())));
    auto w = std::make_unique<TWindowDriver>();
    w->GoPassive();
    Write(file, saved);
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    w->Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    w->Connect(server->Port(), QString::fromStdString(server->User()),
               QString::fromStdString(server->Password()));
    QTRY_VERIFY_WITH_TIMEOUT(w->Told("not finished last time"), 10000);
    // The question names the server, the number of files and their local folders.
    QVERIFY(w->Told(QString("with ftp://%1@").arg(QString::fromStdString(server->User()))));
    QVERIFY(w->Told("1 file(s)"));
    QVERIFY(w->Told("\n" + Local("later") + "\n"));
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(w->Queue()->Queue()), 60000);
    QCOMPARE(Content(Local("later/big.bin")), big);
  }
  // A server that greets the browsing session and then stops answering new
  // connections (it takes them and never greets) holds the queue's
  // connections. Connecting to another server waits for none of them: the
  // window lists the new server at once, and the first server's items stay
  // in the queue, still waiting for their server.
  void aQueueWaitingForASilentServerLeavesTheWindowFree() {
    TTreeFtpServer first;
    first.OnConnect([greeted = std::make_shared<std::atomic<bool>>(false)](TScriptedFtpSession& s, const std::string&) {
      if (!greeted->exchange(true))
        s.Reply("220 Ready.");
    });
    first.AddFile("/one.txt", "1");
    first.AddFile("/two.txt", "2");
    TTreeFtpServer second;
    second.AddFile("/elsewhere.txt", "e");
    TWindowDriver w;
    w.Connect(first);
    QTRY_VERIFY_WITH_TIMEOUT(w.Files().join('\n').contains("one.txt"), 10000);
    TTransferQueue& queue = w.Queue()->Queue();
    w.Queue()->Download("/one.txt", Local("silent-one.txt").toStdString(), 1);
    w.Queue()->Download("/two.txt", Local("silent-two.txt").toStdString(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(queue.Items().size() == 2 && queue.Items().front().State == TIdQueueState::qsRunning,
                             10000);
    QTest::qWait(200);

    QElapsedTimer switching;
    switching.start();
    w.Connect(second);
    QTRY_VERIFY_WITH_TIMEOUT(w.Files().join('\n').contains("elsewhere.txt"), 10000);
    // Far below the minute the old connections would have held it (generous: a loaded machine).
    QVERIFY2(switching.elapsed() < 2000, qPrintable(QString::number(switching.elapsed()) + " ms"));
    QVERIFY(!w.Busy());
    QCOMPARE(queue.Items().size(), std::size_t(2));
    QVERIFY(queue.Busy());
    QVERIFY(!QFile::exists(Local("silent-one.txt")));
  }

  // Ending the queue (the window closes) while its connections wait for a
  // greeting that never comes returns at once; the threads end on their own.
  void endingAWaitingQueueReturnsAtOnce() {
    TTreeFtpServer silent;
    silent.OnConnect([](TScriptedFtpSession&, const std::string&) {});
    silent.AddFile("/one.txt", "1");
    TIdTransferSettings settings;
    settings.Host = silent.Address();
    settings.Port = silent.Port();
    settings.Username = "u";
    settings.Password = "p";
    settings.Passive = true;
    settings.ReadTimeout = 60000;
    auto queue = std::make_unique<TTransferQueue>();
    queue->Attach(settings);
    for (const char* name : {"waiting-one.txt", "waiting-two.txt"}) {
      TIdQueueItem item;
      item.RemotePath = "/one.txt";
      item.LocalPath = Local(name).toStdString();
      queue->Add(item);
    }
    QTRY_VERIFY_WITH_TIMEOUT(silent.SessionsStarted() == 1, 10000);
    QTest::qWait(200);
    QElapsedTimer ending;
    ending.start();
    queue.reset();
    QVERIFY2(ending.elapsed() < 100, qPrintable(QString::number(ending.elapsed()) + " ms"));
    QVERIFY(TIdReaper::WaitForAll(std::chrono::seconds(2)));
  }
};

QTEST_MAIN(QueueWindowTest)
#include "QueueWindowTest.moc"
