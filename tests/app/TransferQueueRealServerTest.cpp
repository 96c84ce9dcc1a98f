// The window's transfer queue against a real server (pyftpdlib): folders
// walked on a connection of their own and moved both ways on two
// connections; unfinished items kept across a restart (never the password)
// and brought back; the answer about an existing local file, asked too for a
// restored download that never started; a queue file that is no queue file,
// left alone; and a queue file that others may write, or an item in it that
// would write where it should not, refused with a message.

#include "session/TransferQueue.h"
#include "window/CommandGate.h"
#include "settings/ConfigFolder.h"
#include "settings/QueueFile.h"

#include "IdException.h"

#include "LocalFileBytes.h"
#include "PyFtpdServer.h"
#include "TestBytes.h"
#include "TestConfigFolder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

Q_DECLARE_METATYPE(TIdExistingAction)

namespace {

constexpr int kWaitMs = 60'000;

// Puts a file on the server, its folders made first.
void Put(const TPyFtpdServer& server, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(server.RootDir() + "/" + name).parent_path());
  server.PutFile(name, bytes);
}

std::string Local(const QTemporaryDir& dir, const std::string& name) {
  return dir.filePath(QString::fromStdString(name)).toStdString();
}

void WriteLocal(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

QByteArray FileBytes(const QString& fileName) {
  QFile file(fileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TIdQueueItem Item(TIdQueueDirection direction, const std::string& remote, const std::string& local,
                  TIdQueueState state = TIdQueueState::qsQueued) {
  TIdQueueItem item;
  item.Direction = direction;
  item.RemotePath = remote;
  item.LocalPath = local;
  item.State = state;
  return item;
}

// Waits for the queue to settle; false when it does not.
bool WaitSettled(TTransferQueue& queue) {
  QSignalSpy settled(&queue, &TTransferQueue::Settled);
  return !queue.Busy() || settled.wait(kWaitMs);
}

// Writes a queue file with the given items of one server, and gives it that mode.
void WriteQueueFile(const QString& server, const QList<QByteArray>& items, mode_t mode) {
  QVERIFY(QDir().mkpath(ConfigFolder()));
  const QByteArray text = R"({"format": "vondrel-ftp-queue", "version": 1, "servers": {")" + server.toUtf8() +
                          R"(": [)" + items.join(',') + "]}}";
  QFile file(QueueFileName());
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size());
  file.close();
  QCOMPARE(::chmod(QFile::encodeName(QueueFileName()).constData(), mode), 0);
}

QString StateNames(const std::vector<TIdQueueItem>& items) {
  QStringList names;
  for (const TIdQueueItem& item : items)
    names << QString::fromStdString(item.RemotePath) + '=' + QString::number(int(item.State)) + ' ' +
                 QString::fromStdString(item.Error);
  return names.join(", ");
}

}  // namespace

class TransferQueueRealServerTest : public QObject {
  Q_OBJECT

 private slots:
  void foldersMoveBothWaysOnTwoConnections() {
    TTestConfigFolder config;
    TPyFtpdServer server;
    const std::vector<std::string> files{"a", "sub/b", "sub/deep/c", "sub/deep/d", "e"};
    for (size_t i = 0; i < files.size(); ++i)
      Put(server, "down/" + files[i], Pattern(70'000 + i * 1000, unsigned(i)));
    QVERIFY(QDir().mkpath(QString::fromStdString(server.RootDir()) + "/up"));
    QTemporaryDir local;
    TTransferQueue queue;
    queue.SetConnections(2);
    queue.Attach(server.TransferSettings());
    QSignalSpy walked(&queue, &TTransferQueue::FolderWalked);
    QSignalSpy uploaded(&queue, &TTransferQueue::UploadCompleted);

    queue.AddDownloadFolder("/down", Local(local, "down"));
    QVERIFY(queue.Busy());
    QVERIFY(WaitSettled(queue));
    QCOMPARE(walked.count(), 1);
    QVERIFY(walked.first().first().value<TIdBatchReport>().Problems.empty());
    for (size_t i = 0; i < files.size(); ++i)
      QCOMPARE(ReadLocal(Local(local, "down/" + files[i])), Pattern(70'000 + i * 1000, unsigned(i)));

    // Walked again onto the files now there: asked about each on this thread, the walk waiting.
    std::vector<std::string> asked;
    queue.OnExisting = [&](const TIdExistingFile& existing) {
      asked.push_back(existing.RemotePath);
      return TIdExistingAction::eaSkip;
    };
    queue.AddDownloadFolder("/down", Local(local, "down"));
    QVERIFY(WaitSettled(queue));
    QCOMPARE(asked.size(), files.size());
    QCOMPARE(asked.front(), std::string("/down/a"));
    QCOMPARE(queue.Items().size(), files.size());

    queue.AddUploadFolder(Local(local, "down"), "/up");
    QVERIFY(WaitSettled(queue));
    QCOMPARE(walked.count(), 3);
    for (size_t i = 0; i < files.size(); ++i)
      QCOMPARE(server.GetFile("up/down/" + files[i]), Pattern(70'000 + i * 1000, unsigned(i)));
    const std::vector<TIdQueueItem> items = queue.Items();
    QCOMPARE(items.size(), files.size() * 2);
    for (const TIdQueueItem& item : items)
      QVERIFY2(item.State == TIdQueueState::qsDone, qPrintable(StateNames(items)));
    QStringList folders;
    for (const QList<QVariant>& signal : uploaded)
      folders << signal.first().toString();
    folders.sort();
    QCOMPARE(folders, (QStringList{"/up/down", "/up/down", "/up/down/sub", "/up/down/sub/deep", "/up/down/sub/deep"}));
  }

  // A walk's question about an existing local file waits for the command
  // gate: none is asked while a command waits (its event loop turning), and
  // it is asked once the command has ended.
  void aWalksQuestionWaitsForTheGate() {
    TTestConfigFolder config;
    TPyFtpdServer server;
    Put(server, "w/a", "remote a");
    Put(server, "w/b", "remote b");
    QTemporaryDir local;
    QVERIFY(QDir().mkpath(QString::fromStdString(Local(local, "w"))));
    WriteLocal(Local(local, "w/a"), "local a");
    TCommandGate gate([] {}, [] {}, [] {});
    TTransferQueue queue;
    queue.Attach(server.TransferSettings());
    queue.WhenFree = [&gate](std::function<void()> ask) { gate.WhenFree(std::move(ask)); };
    bool inCommand = false;
    int asked = 0;
    int askedInCommand = 0;
    queue.OnExisting = [&](const TIdExistingFile&) {
      ++asked;
      askedInCommand += int(inCommand);
      return TIdExistingAction::eaSkip;
    };
    QVERIFY(gate.Run([&] {
      inCommand = true;
      queue.AddDownloadFolder("/w", Local(local, "w"));
      // A browsing command's wait: the window's events go on meanwhile.
      QTest::qWait(3000);
      inCommand = false;
    }));
    QVERIFY(WaitSettled(queue));
    QCOMPARE(askedInCommand, 0);
    QCOMPARE(asked, 1);
    QCOMPARE(ReadLocal(Local(local, "w/a")), std::string("local a"));
    QCOMPARE(ReadLocal(Local(local, "w/b")), std::string("remote b"));
  }

  // Once a server's last item has ended, the queue keeps nothing of its
  // log-in: its failed item shows on, but goes again only with the password
  // of a session attached to that server again.
  void aServerWhoseLastItemEndedIsForgotten() {
    TTestConfigFolder config;
    TPyFtpdServer first;
    TPyFtpdServer second;
    QTemporaryDir local;
    TTransferQueue queue;
    queue.Attach(first.TransferSettings());
    const int id = queue.Add(Item(TIdQueueDirection::qdDownload, "/later", Local(local, "later")));
    QVERIFY(WaitSettled(queue));
    QCOMPARE(queue.Items().at(0).State, TIdQueueState::qsFailed);
    queue.Detach();
    QVERIFY_THROWS_EXCEPTION(EIdException, queue.Retry(id));
    queue.Attach(second.TransferSettings());
    QVERIFY_THROWS_EXCEPTION(EIdException, queue.Retry(id));
    QCOMPARE(queue.Items().size(), size_t(1));

    first.PutFile("later", "now there");
    queue.Attach(first.TransferSettings());
    queue.Retry(id);
    QVERIFY(WaitSettled(queue));
    const std::vector<TIdQueueItem> items = queue.Items();
    QCOMPARE(items.size(), size_t(1));
    QVERIFY2(items[0].State == TIdQueueState::qsDone, qPrintable(StateNames(items)));
    QCOMPARE(ReadLocal(Local(local, "later")), std::string("now there"));
  }

  void unfinishedItemsComeBackAfterARestart() {
    TTestConfigFolder config;
    TPyFtpdServer server;
    Put(server, "s/done", Pattern(40'000, 1));
    server.PutFile("s/paused", Pattern(50'000, 2));
    QTemporaryDir local;
    WriteLocal(Local(local, "up"), Pattern(60'000, 3));
    const TIdTransferSettings settings = server.TransferSettings();
    {
      TTransferQueue first;
      first.Attach(settings);
      first.Add(Item(TIdQueueDirection::qdDownload, "/s/done", Local(local, "done")));
      first.Add(Item(TIdQueueDirection::qdDownload, "/s/paused", Local(local, "paused"), TIdQueueState::qsPaused));
      first.Add(Item(TIdQueueDirection::qdUpload, "/s/up", Local(local, "up"), TIdQueueState::qsPaused));
      // Fails now; once the file is there, a later run gets it.
      first.Add(Item(TIdQueueDirection::qdDownload, "/s/later", Local(local, "later")));
      QVERIFY(WaitSettled(first));
      QVERIFY2(first.Items()[0].State == TIdQueueState::qsDone, qPrintable(StateNames(first.Items())));
      QCOMPARE(first.Items()[3].State, TIdQueueState::qsFailed);
    }
    const QByteArray saved = FileBytes(QueueFileName());
    QVERIFY(saved.contains("/s/later"));
    QVERIFY(!saved.contains("/s/done"));
    QVERIFY(!saved.contains(QByteArray::fromStdString(server.Password())));
    QCOMPARE(int(QFile::permissions(QueueFileName()) & 0x00FF), 0);

    server.PutFile("s/later", Pattern(30'000, 4));
    TTransferQueue second;
    second.Attach(settings);
    QCOMPARE(second.ServerKey(), QString("ftp://tester@127.0.0.1:%1").arg(server.Port()));
    QVERIFY(second.HasSaved(second.ServerKey()));
    QVERIFY(!second.HasSaved(QString("ftp://tester@127.0.0.1:%1").arg(server.Port() + 1)));
    QVERIFY(!second.HasSaved(QString("sftp://tester@127.0.0.1:%1").arg(server.Port())));
    QCOMPARE(second.RestoreSaved(), 3);
    QVERIFY(!second.HasSaved(second.ServerKey()));
    std::vector<TIdQueueItem> items = second.Items();
    QCOMPARE(items.size(), size_t(3));
    QCOMPARE(items[0].RemotePath, std::string("/s/paused"));
    QCOMPARE(items[0].State, TIdQueueState::qsPaused);
    QCOMPARE(items[1].Direction, TIdQueueDirection::qdUpload);
    QCOMPARE(items[1].State, TIdQueueState::qsPaused);
    QCOMPARE(items[2].RemotePath, std::string("/s/later"));
    QVERIFY(WaitSettled(second));
    QSignalSpy settled(&second, &TTransferQueue::Settled);
    for (const TIdQueueItem& item : items)
      second.Resume(item.Id);
    QVERIFY(settled.wait(kWaitMs));
    items = second.Items();
    for (const TIdQueueItem& item : items)
      QVERIFY2(item.State == TIdQueueState::qsDone, qPrintable(StateNames(items)));
    QCOMPARE(ReadLocal(Local(local, "paused")), Pattern(50'000, 2));
    QCOMPARE(ReadLocal(Local(local, "later")), Pattern(30'000, 4));
    QCOMPARE(server.GetFile("s/up"), Pattern(60'000, 3));
  }

  void existingLocalFile_data() {
    QTest::addColumn<TIdExistingAction>("answer");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("continued");
    QTest::newRow("skip") << TIdExistingAction::eaSkip << false << QString("big") << false;
    QTest::newRow("resume") << TIdExistingAction::eaResume << true << QString("big") << true;
    QTest::newRow("rename") << TIdExistingAction::eaRename << true << QString("big (2)") << false;
  }

  void existingLocalFile() {
    QFETCH(TIdExistingAction, answer);
    QFETCH(bool, queued);
    QFETCH(QString, file);
    QFETCH(bool, continued);
    TTestConfigFolder config;
    TPyFtpdServer server;
    const std::string remote = Pattern(200'000, 5);
    Put(server, "e/big", remote);
    QTemporaryDir local;
    // Not the remote file's first bytes: only a download that continues with REST keeps them.
    const std::string kept(50'000, 'x');
    WriteLocal(Local(local, "big"), kept);
    TTransferQueue queue;
    queue.Attach(server.TransferSettings());
    std::vector<TIdExistingFile> asked;
    queue.OnExisting = [&](const TIdExistingFile& existing) {
      asked.push_back(existing);
      return answer;
    };
    TIdQueueItem item = Item(TIdQueueDirection::qdDownload, "/e/big", Local(local, "big"));
    item.Size = int64_t(remote.size());
    QCOMPARE(queue.Add(item) != 0, queued);
    QCOMPARE(asked.size(), size_t(1));
    QCOMPARE(asked[0].LocalSize, int64_t(kept.size()));
    QVERIFY(asked[0].CanResume);
    QCOMPARE(queue.Items().size(), size_t(queued ? 1 : 0));
    QVERIFY(WaitSettled(queue));
    const std::string expected = continued ? kept + remote.substr(kept.size()) : remote;
    QCOMPARE(ReadLocal(Local(local, file.toStdString())), queued ? expected : kept);
    if (file != "big")
      QCOMPARE(ReadLocal(Local(local, "big")), kept);
  }

  void aFileThatIsNoQueueFileIsLeftAlone() {
    TTestConfigFolder config;
    QVERIFY(QDir().mkpath(ConfigFolder()));
    const QByteArray foreign = R"({"format": "vondrel-ftp-queue", "version": 99, "servers": {}})";
    QFile file(QueueFileName());
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(foreign) == foreign.size());
    file.close();
    {
      TTransferQueue queue;
      TIdTransferSettings nowhere;
      nowhere.Host = "127.0.0.1";
      nowhere.Username = "u";
      queue.Attach(nowhere);
      // Paused: nothing connects.
      TIdQueueItem item = Item(TIdQueueDirection::qdDownload, "/x", "/nonexistent/x", TIdQueueState::qsPaused);
      queue.Add(item);
      QVERIFY(!queue.HasSaved(queue.ServerKey()));
    }
    QCOMPARE(FileBytes(QueueFileName()), foreign);
  }

  // A file that others may write is not read at all; an item that would
  // write outside a folder of its own, or that this program never wrote, is
  // left out. Each says why; the good item of the file comes back.
  void aSavedQueueIsChecked_data() {
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("goodItemRead");
    const QByteArray good = R"({"direction": "download", "remote": "/r/good", "local": "/tmp/good", "state": "queued"})";
    QTest::newRow("others may write") << good << 0666 << "others than you may write to it" << false;
    QTest::newRow("the group may write") << good << 0620 << "others than you may write to it" << false;
    QTest::newRow("relative local path")
        << QByteArray(R"({"direction": "download", "remote": "/r/x", "local": "later/x", "state": "queued"})")
        << 0600 << "/r/x: its local path is not absolute" << true;
    QTest::newRow("local path goes up")
        << QByteArray(R"({"direction": "upload", "remote": "/r/x", "local": "/tmp/a/../../etc/x", "state": "paused"})")
        << 0600 << "/r/x: its local path holds \"..\"" << true;
    QTest::newRow("unknown direction")
        << QByteArray(R"({"direction": "sideways", "remote": "/r/x", "local": "/tmp/x", "state": "queued"})")
        << 0600 << "its direction \"sideways\" is unknown" << true;
    QTest::newRow("unknown state")
        << QByteArray(R"({"direction": "download", "remote": "/r/x", "local": "/tmp/x", "state": "finished"})")
        << 0600 << "its state \"finished\" is unknown" << true;
  }

  void aSavedQueueIsChecked() {
    QFETCH(QByteArray, item);
    QFETCH(int, mode);
    QFETCH(QString, reason);
    QFETCH(bool, goodItemRead);
    TTestConfigFolder config;
    const QString key = "ftp://u@127.0.0.1:21";
    WriteQueueFile(key, {R"({"direction": "download", "remote": "/r/good", "local": "/tmp/good", "state": "queued"})", item},
                   mode_t(mode));
    const QByteArray before = FileBytes(QueueFileName());
    {
      TTransferQueue queue;
      QCOMPARE(queue.HasSaved(key), goodItemRead);
      const QString problems = queue.TakeSavedProblems();
      QVERIFY2(problems.contains(reason), qPrintable(problems));
      QVERIFY(problems.contains(QueueFileName()));
      // Told once.
      QVERIFY(queue.TakeSavedProblems().isEmpty());
    }
    // A file refused whole is left as it is.
    if (!goodItemRead)
      QCOMPARE(FileBytes(QueueFileName()), before);
  }

  // A restored download that never started (no bytes in place) meets a
  // local file that has its name now as a new one would: the question is
  // asked, and the file is never continued with REST from its size. One
  // that had started goes on where its bytes end, unasked.
  void aRestoredDownloadMeetsAnExistingFile_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<TIdExistingAction>("answer");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("restored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("never started, overwrite") << qint64(0) << TIdExistingAction::eaOverwrite << 1 << 1 << "remote";
    QTest::newRow("never started, skip") << qint64(0) << TIdExistingAction::eaSkip << 1 << 0 << "kept";
    QTest::newRow("started") << qint64(50'000) << TIdExistingAction::eaSkip << 0 << 1 << "remote";
  }

  void aRestoredDownloadMeetsAnExistingFile() {
    QFETCH(qint64, bytes);
    QFETCH(TIdExistingAction, answer);
    QFETCH(int, asked);
    QFETCH(int, restored);
    QFETCH(QString, expected);
    TTestConfigFolder config;
    TPyFtpdServer server;
    const std::string remote = Pattern(200'000, 6);
    Put(server, "n/file", remote);
    QTemporaryDir local;
    // A file that started: the remote file's first bytes; one that did not: another file.
    const std::string kept = bytes > 0 ? remote.substr(0, size_t(bytes)) : std::string(50'000, 'x');
    WriteLocal(Local(local, "file"), kept);
    TIdQueueItem item = Item(TIdQueueDirection::qdDownload, "/n/file", Local(local, "file"));
    item.Size = int64_t(remote.size());
    item.Bytes = bytes;
    const QString key = QString("%1@127.0.0.1:%2").arg(QString::fromStdString(server.User())).arg(server.Port());
    {
      TQueueFile file(QueueFileName());
      QVERIFY(file.Load());
      QVERIFY(file.Store({{key, {item}}}));
    }
    TTransferQueue queue;
    queue.Attach(server.TransferSettings());
    int questions = 0;
    queue.OnExisting = [&](const TIdExistingFile&) {
      ++questions;
      return answer;
    };
    QCOMPARE(queue.RestoreSaved(), restored);
    QCOMPARE(questions, asked);
    QVERIFY(WaitSettled(queue));
    QCOMPARE(ReadLocal(Local(local, "file")), expected == "remote" ? remote : kept);
  }

  // The key of a server names its protocol as a server text would: an FTP
  // and an SFTP session to the same user, host and port (or a plain and an
  // encrypted FTP one) never share a queue.
  void theServerKeyNamesTheProtocol_data() {
    QTest::addColumn<bool>("sftp");
    QTest::addColumn<int>("tls");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("key");
    QTest::newRow("plain") << false << int(utNoTLSSupport) << "h" << "ftp://u@h:22";
    QTest::newRow("TLS if available, refused") << false << int(utUseExplicitTLS) << "h" << "ftp://u@h:22";
    QTest::newRow("explicit TLS") << false << int(utUseRequireTLS) << "h" << "ftpes://u@h:22";
    QTest::newRow("implicit TLS") << false << int(utUseImplicitTLS) << "h" << "ftps://u@h:22";
    QTest::newRow("SFTP") << true << int(utNoTLSSupport) << "h" << "sftp://u@h:22";
    QTest::newRow("SFTP, IPv6") << true << int(utNoTLSSupport) << "::1" << "sftp://u@[::1]:22";
  }
  void theServerKeyNamesTheProtocol() {
    QFETCH(bool, sftp);
    QFETCH(int, tls);
    QFETCH(QString, host);
    QFETCH(QString, key);
    TTestConfigFolder config;
    TIdTransferSettings plain;
    plain.Host = host.toStdString();
    plain.Port = 22;
    plain.Username = "u";
    TIdTransferSettings settings = plain;
    settings.Sftp = sftp;
    settings.UseTLS = TIdUseTLS(tls);
    TTransferQueue queue;
    queue.Attach(settings);
    QCOMPARE(queue.ServerKey(), key);
    // Paused: nothing connects.
    queue.Add(Item(TIdQueueDirection::qdDownload, "/a", "/nonexistent/a", TIdQueueState::qsPaused));
    queue.Attach(plain);
    queue.Add(Item(TIdQueueDirection::qdDownload, "/b", "/nonexistent/b", TIdQueueState::qsPaused));
    const std::vector<TIdQueueItem> items = queue.Items();
    QCOMPARE(items.size(), size_t(2));
    QCOMPARE(QString::fromStdString(items[0].Server), key);
    QCOMPARE(items[1].Server == items[0].Server, key.startsWith("ftp://"));
  }

  // A queue file of an earlier version, whose keys name no protocol, is
  // read as FTP's; written again, its keys name it.
  void anOlderQueueFileIsReadAsFtp() {
    TTestConfigFolder config;
    WriteQueueFile("u@127.0.0.1:21",
                   {R"({"direction": "download", "remote": "/r/old", "local": "/tmp/old", "state": "paused"})"}, 0600);
    {
      TTransferQueue queue;
      QVERIFY(queue.HasSaved("ftp://u@127.0.0.1:21"));
      QVERIFY(!queue.HasSaved("u@127.0.0.1:21"));
      QVERIFY(!queue.HasSaved("sftp://u@127.0.0.1:21"));
      TIdTransferSettings sftp;
      sftp.Sftp = true;
      sftp.Host = "127.0.0.1";
      sftp.Port = 21;
      sftp.Username = "u";
      queue.Attach(sftp);
      QCOMPARE(queue.RestoreSaved(), 0);
      TIdTransferSettings ftp = sftp;
      ftp.Sftp = false;
      queue.Attach(ftp);
      QCOMPARE(queue.Saved(queue.ServerKey()).size(), size_t(1));
      QCOMPARE(queue.Saved(queue.ServerKey()).front().RemotePath, std::string("/r/old"));
      // Kept, not restored: the file is written again with it.
      queue.Add(Item(TIdQueueDirection::qdDownload, "/r/new", "/tmp/new", TIdQueueState::qsPaused));
    }
    TQueueFile file(QueueFileName());
    QVERIFY(file.Load());
    QCOMPARE(file.Queues().size(), size_t(1));
    QCOMPARE(file.Queues().begin()->first, QString("ftp://u@127.0.0.1:21"));
    QCOMPARE(file.Queues().begin()->second.size(), size_t(2));
  }

  void pathsThatAreNoUtf8ComeBackByteForByte() {
    QTemporaryDir dir;
    TIdQueueItem item = Item(TIdQueueDirection::qdDownload, "/caf\xe9/\xff", "/tmp/caf\xc3\xa9");
    item.Size = 5;
    item.Bytes = 2;
    item.Modified = 1'700'000'000;
    TQueueFile stored(dir.filePath("queue.json"));
    QVERIFY(stored.Load());
    QVERIFY(stored.Store({{"ftp://u@h:21", {item}}}));
    TQueueFile read(dir.filePath("queue.json"));
    QVERIFY(read.Load());
    const TIdQueueItem back = read.Queues().at("ftp://u@h:21").at(0);
    QCOMPARE(back.RemotePath, item.RemotePath);
    QCOMPARE(back.LocalPath, item.LocalPath);
    QCOMPARE(back.Size, item.Size);
    QCOMPARE(back.Bytes, item.Bytes);
    QVERIFY(back.Modified == item.Modified);
  }
};

QTEST_MAIN(TransferQueueRealServerTest)
#include "TransferQueueRealServerTest.moc"
