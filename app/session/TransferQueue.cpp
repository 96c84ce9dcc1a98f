#include "session/TransferQueue.h"

#include "session/FolderWalk.h"
#include "settings/ConfigFolder.h"
#include "settings/QueueFileWriter.h"

#include "IdException.h"
#include "IdFTPBatchNames.h"
#include "IdReaper.h"
#include "IdTransferQueue.h"

#include <QDebug>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// Items change many times a second while files move; the file is written at most this often.
constexpr int kSaveDelayMs = 1000;

using TAsk = std::function<TIdExistingAction(const TIdExistingFile&)>;

// The items worth bringing back in a later run.
bool Unfinished(TIdQueueState state) {
  return state != TIdQueueState::qsDone && state != TIdQueueState::qsCancelled;
}

void AppendUnfinished(std::vector<TIdQueueItem>& saved, const std::vector<TIdQueueItem>& items) {
  std::copy_if(items.begin(), items.end(), std::back_inserter(saved),
               [](const TIdQueueItem& item) { return Unfinished(item.State); });
}

// The size of the regular file at `path`, or nothing.
std::optional<int64_t> LocalFileSize(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    return std::nullopt;
  const auto size = std::filesystem::file_size(path, error);
  return error ? std::nullopt : std::optional<int64_t>(static_cast<int64_t>(size));
}

// Settles a download that would land on an existing local file by `ask`'s
// answer; false: it is skipped.
bool MeetExisting(TIdQueueItem& item, const TAsk& ask) {
  if (item.Direction != TIdQueueDirection::qdDownload)
    return true;
  const std::optional<int64_t> size = LocalFileSize(item.LocalPath);
  if (!size)
    return true;
  const TIdExistingFile existing{item.RemotePath, item.LocalPath, *size, item.Size, item.Size > *size};
  switch (ask ? ask(existing) : TIdExistingAction::eaOverwrite) {
    case TIdExistingAction::eaSkip:
      return false;
    case TIdExistingAction::eaResume:
      item.Bytes = *size;
      break;
    case TIdExistingAction::eaRename:
      item.LocalPath = BatchNames::FreeLocalName(item.LocalPath);
      item.Bytes = 0;
      break;
    case TIdExistingAction::eaOverwrite:
      item.Bytes = 0;
      break;
  }
  return true;
}

// What the person is told about a queue file not read, or items of it left
// out; empty when all was read.
QString SavedProblemsText(const QString& fileName, const QString& fileError, const QStringList& refused) {
  constexpr qsizetype kLinesShown = 10;
  if (!fileError.isEmpty())
    return QStringLiteral("The unfinished transfers of earlier runs are not read from %1: %2. The file is left "
                          "as it is, and the transfers of this run are not kept in it.")
        .arg(fileName, fileError);
  if (refused.isEmpty())
    return {};
  QString text = QStringLiteral("These unfinished transfers of earlier runs in %1 are left out:").arg(fileName);
  for (const QString& line : refused.first(std::min(refused.size(), kLinesShown)))
    text += '\n' + line;
  if (refused.size() > kLinesShown)
    text += QStringLiteral("\n... and %1 more.").arg(refused.size() - kLinesShown);
  return text;
}

// An item that will still move, or may again without being asked (a paused one).
bool IsOpen(TIdQueueState state) {
  return !Settled(state) || state == TIdQueueState::qsPaused;
}

// The scheme of the server text that opens a session like it: an item
// queued over SFTP never goes over FTP to the same host and port, nor one
// queued over TLS over plain FTP.
QString SchemeOf(const TIdTransferSettings& settings) {
  if (settings.Sftp)
    return QStringLiteral("sftp");
  switch (settings.UseTLS) {
    case utUseImplicitTLS:
      return QStringLiteral("ftps");
    case utUseRequireTLS:
      return QStringLiteral("ftpes");
    default:
      return QStringLiteral("ftp");
  }
}

QString KeyOf(const TIdTransferSettings& settings) {
  const QString host = QString::fromStdString(settings.Host);
  return SchemeOf(settings) + QStringLiteral("://") + QString::fromStdString(settings.Username) + '@' +
         (host.contains(':') ? '[' + host + ']' : host) + ':' + QString::number(settings.Port);
}

// The server folder of a file's path.
QString FolderOf(const std::string& remotePath) {
  const size_t slash = remotePath.rfind('/');
  if (slash == std::string::npos)
    return {};
  return QString::fromStdString(slash == 0 ? "/" : remotePath.substr(0, slash));
}

}  // namespace

TTransferQueue::TTransferQueue(QObject* parent)
    : QObject(parent), FFile(QueueFileName()), FSaveTimer(new QTimer(this)) {
  qRegisterMetaType<TIdQueueItem>();
  qRegisterMetaType<TIdBatchReport>();
  FSaveTimer->setSingleShot(true);
  FSaveTimer->setInterval(kSaveDelayMs);
  connect(FSaveTimer, &QTimer::timeout, this, &TTransferQueue::Save);
}

void TTransferQueue::LoadSaved() const {
  // Read when first needed (the first connect), not while the window opens.
  if (FLoaded)
    return;
  FLoaded = true;
  FFileUsable = FFile.Load();
  if (FFileUsable)
    FSaved = FFile.Queues();
  FSavedProblems = SavedProblemsText(QueueFileName(), FFileUsable ? QString() : FFile.ErrorText(), FFile.Refused());
  if (!FSavedProblems.isEmpty())
    qWarning().noquote() << FSavedProblems;
}

TTransferQueue::~TTransferQueue() {
  // Neither the walks nor the workers are waited for: a stop ends whatever
  // they wait for (a server that never answers) within a moment, and their
  // threads are joined off the window's thread. The walks first: they hand
  // files over to the queues.
  for (auto& [id, walk] : FWalks) {
    walk.Walk->Stop();
    TIdReaper::Collect(std::move(walk.Walk));
  }
  FWalks.clear();
  FEnding = true;
  Save();
  for (auto& server : FServers) {
    if (!server->Queue)
      continue;
    server->Queue->Stop();
    TIdReaper::Collect(std::move(server->Queue));
  }
  FServers.clear();
}

void TTransferQueue::SetConnections(int n) {
  FConnections = std::clamp(n, 1, TIdTransferQueue::MaxConnections);
}

void TTransferQueue::SetKeepTimes(bool on) {
  FKeepTimes = on;
  // The workers take it when they start.
  if (TServer* server = Find(FAttachedKey); server && server->Queue && !server->Started)
    server->Queue->KeepTimes = on;
}

// --- The servers -----------------------------------------------------------------------

void TTransferQueue::Attach(const TIdTransferSettings& settings) {
  FAttachedKey = KeyOf(settings);
  FAttached = settings;
  FAttachedLive = true;
  if (TServer* server = Find(FAttachedKey); server && server->Queue) {
    server->Settings = settings;
    server->Queue->Refresh(settings);
  }
}

void TTransferQueue::Detach() {
  FAttached.WipePasswords();
  FAttachedLive = false;
}

bool TTransferQueue::Attached() const {
  return FAttachedLive;
}

QString TTransferQueue::ServerKey() const {
  return FAttachedKey;
}

TTransferQueue::TServer* TTransferQueue::Find(const QString& key) const {
  for (const auto& server : FServers)
    if (server->Key == key)
      return server.get();
  return nullptr;
}

TTransferQueue::TServer& TTransferQueue::Current() {
  if (!FAttachedLive)
    throw EIdException("No server to transfer with: connect first.");
  TServer* server = Find(FAttachedKey);
  if (!server) {
    FServers.push_back(std::make_unique<TServer>());
    server = FServers.back().get();
    server->Key = FAttachedKey;
  }
  if (!server->Queue) {
    server->Settings = FAttached;
    server->Queue = std::make_unique<TIdTransferQueue>(server->Settings, FConnections);
    server->Started = false;
    server->Queue->KeepTimes = FKeepTimes;
    server->Queue->IdSource = FIds;
    server->Queue->OnChange = [this, server](const TIdQueueItem& item) {
      QMetaObject::invokeMethod(this, [this, server, item] { Told(server, item); }, Qt::QueuedConnection);
    };
  }
  return *server;
}

TTransferQueue::TServer* TTransferQueue::ServerOf(int id) const {
  const auto seen = FSeen.find(id);
  return seen == FSeen.end() ? nullptr : seen->second.Server;
}

TIdTransferQueue* TTransferQueue::QueueOf(int id) const {
  const TServer* server = ServerOf(id);
  return server ? server->Queue.get() : nullptr;
}

void TTransferQueue::EndIfOver(TServer& server) {
  if (!server.Queue || server.Open > 0 || server.Walks > 0)
    return;
  for (TIdQueueItem& item : server.Queue->Items())
    server.Kept.push_back(std::move(item));
  // Its connections close with it, off the window's thread (the reaper's);
  // each copy of the password is wiped as it goes.
  server.Queue->Stop();
  TIdReaper::Collect(std::move(server.Queue));
  server.Settings.WipePasswords();
}

// --- Items -----------------------------------------------------------------------------

int TTransferQueue::Add(TIdQueueItem item) {
  TServer& server = Current();  // Throws before anything is asked when not attached.
  if (!MeetExisting(item, OnExisting)) {
    EndIfOver(server);
    return 0;
  }
  return Queued(server, std::move(item));
}

int TTransferQueue::AddAsIs(TIdQueueItem item) {
  return Queued(Current(), std::move(item));
}

int TTransferQueue::Queued(TServer& server, TIdQueueItem item) {
  item.Server = server.Key.toStdString();
  const int id = server.Queue->Add(item);
  server.Started = true;
  // Told later; Busy is right at once.
  item.Id = id;
  item.State = item.State == TIdQueueState::qsPaused ? item.State : TIdQueueState::qsQueued;
  See(&server, item);
  CheckSettled();
  return id;
}

void TTransferQueue::Pause(int id) {
  if (TIdTransferQueue* queue = QueueOf(id))
    queue->Pause(id);
}

void TTransferQueue::Resume(int id) {
  if (TIdTransferQueue* queue = QueueOf(id))
    queue->Resume(id);
}

void TTransferQueue::Cancel(int id) {
  if (TIdTransferQueue* queue = QueueOf(id))
    queue->Cancel(id);
}

void TTransferQueue::Retry(int id) {
  TServer* server = ServerOf(id);
  if (!server)
    return;
  if (server->Queue)
    return server->Queue->Retry(id);
  // Its queue ended and its password with it: it goes again on a new one,
  // with the password of a session attached to that server now.
  const auto kept = std::find_if(server->Kept.begin(), server->Kept.end(),
                                 [id](const TIdQueueItem& item) { return item.Id == id; });
  if (kept == server->Kept.end())
    return;
  if (!FAttachedLive || FAttachedKey != server->Key)
    throw EIdException("Connect to " + server->Key.toStdString() + " to retry its transfers.");
  TIdQueueItem item = *kept;
  if (item.State != TIdQueueState::qsFailed && item.State != TIdQueueState::qsCancelled)
    return;
  RemoveKept(*server, id);
  item.Error.clear();
  item.LostConnections = 0;
  item.State = TIdQueueState::qsQueued;
  Queued(Current(), item);
  emit ItemsReordered();
}

bool TTransferQueue::RemoveKept(TServer& server, int id) {
  const auto kept = std::find_if(server.Kept.begin(), server.Kept.end(),
                                 [id](const TIdQueueItem& item) { return item.Id == id; });
  if (kept == server.Kept.end())
    return false;
  server.Kept.erase(kept);
  FSeen[id].Removed = true;
  return true;
}

void TTransferQueue::Remove(int id) {
  TServer* server = ServerOf(id);
  if (!server)
    return;
  if (!server->Queue) {
    if (RemoveKept(*server, id)) {
      emit ItemsReordered();
      ScheduleSave();
    }
    return;
  }
  server->Queue->Remove(id);
  const std::vector<TIdQueueItem> items = server->Queue->Items();
  // A running item stays.
  if (std::any_of(items.begin(), items.end(), [id](const TIdQueueItem& item) { return item.Id == id; }))
    return;
  TSeen& seen = FSeen[id];
  if (!seen.Removed) {
    if (!::Settled(seen.State))
      --FUnsettled;
    if (IsOpen(seen.State))
      --server->Open;
  }
  seen.Removed = true;
  emit ItemsReordered();
  ScheduleSave();
  CheckSettled();
  EndIfOver(*server);
}

void TTransferQueue::MoveUp(int id) {
  if (TIdTransferQueue* queue = QueueOf(id))
    queue->MoveUp(id);
  emit ItemsReordered();
  ScheduleSave();
}

void TTransferQueue::MoveDown(int id) {
  if (TIdTransferQueue* queue = QueueOf(id))
    queue->MoveDown(id);
  emit ItemsReordered();
  ScheduleSave();
}

void TTransferQueue::MoveToTop(int id) {
  if (TIdTransferQueue* queue = QueueOf(id))
    queue->MoveToTop(id);
  emit ItemsReordered();
  ScheduleSave();
}

std::vector<TIdQueueItem> TTransferQueue::Items() const {
  std::vector<TIdQueueItem> items;
  for (const auto& server : FServers) {
    items.insert(items.end(), server->Kept.begin(), server->Kept.end());
    if (server->Queue) {
      const std::vector<TIdQueueItem> running = server->Queue->Items();
      items.insert(items.end(), running.begin(), running.end());
    }
  }
  return items;
}

bool TTransferQueue::Busy() const {
  return !FWalks.empty() || FUnsettled > 0;
}

// --- What the workers tell -------------------------------------------------------------

bool TTransferQueue::See(TServer* server, const TIdQueueItem& item) {
  const auto [seen, fresh] = FSeen.try_emplace(item.Id);
  if (!fresh && (seen->second.Removed || item.Revision <= seen->second.Revision))
    return false;
  const bool was = !fresh && !::Settled(seen->second.State);
  const bool wasOpen = !fresh && IsOpen(seen->second.State);
  FUnsettled += int(!::Settled(item.State)) - int(was);
  server->Open += int(IsOpen(item.State)) - int(wasOpen);
  seen->second.Server = server;
  seen->second.State = item.State;
  seen->second.Revision = item.Revision;
  return true;
}

void TTransferQueue::Told(TServer* server, const TIdQueueItem& item) {
  if (!See(server, item))
    return;
  emit ItemChanged(item);
  if (item.State == TIdQueueState::qsDone && item.Direction == TIdQueueDirection::qdUpload)
    emit UploadCompleted(FolderOf(item.RemotePath));
  ScheduleSave();
  CheckSettled();
  EndIfOver(*server);
}

void TTransferQueue::CheckSettled() {
  const bool busy = Busy();
  const bool settled = FWasBusy && !busy;
  FWasBusy = busy;
  if (settled)
    emit Settled();
}

// --- Folder walks ----------------------------------------------------------------------

void TTransferQueue::AddDownloadFolder(const std::string& remoteDir, const std::string& localDir) {
  StartWalk(remoteDir, true,
            [remoteDir, localDir](TIdFTPBatch& batch) { return batch.DownloadFolder(remoteDir, localDir); });
}

void TTransferQueue::AddUploadFolder(const std::string& localDir, const std::string& remoteDir) {
  StartWalk(localDir, false,
            [localDir, remoteDir](TIdFTPBatch& batch) { return batch.UploadFolder(localDir, remoteDir); });
}

void TTransferQueue::StartWalk(const std::string& root, bool download,
                               std::function<TIdBatchReport(TIdFTPBatch&)> body) {
  TServer& server = Current();  // Throws when not attached.
  const int id = FNextWalk++;
  // The walk may outlive this object (it is stopped, not waited for): it
  // keeps what it hands files over to.
  auto handOver = [this, key = server.Key.toStdString(), queue = server.Queue, whenFree = WhenFree, download](
                      TFolderWalk& walk, const TIdBatchHandOver& file) {
    HandOver(key, *queue, whenFree, walk, file, download);
  };
  auto ended = [this, id](const TIdBatchReport& report) {
    QMetaObject::invokeMethod(this, [this, id, report] { WalkEnded(id, report); }, Qt::QueuedConnection);
  };
  ++server.Walks;
  FWalks.emplace(id, TWalk{std::make_unique<TFolderWalk>(server.Settings, FKeepTimes, root, std::move(body),
                                                         std::move(handOver), std::move(ended)),
                           &server});
  // Their log-ins overlap the walk.
  server.Queue->OpenConnections();
  server.Started = true;
  CheckSettled();
}

void TTransferQueue::HandOver(const std::string& serverKey, TIdTransferQueue& queue, const TWhenFree& whenFree,
                              TFolderWalk& walk, const TIdBatchHandOver& file, bool download) {
  TIdQueueItem item =
      TIdTransferQueue::ItemOf(file, download ? TIdQueueDirection::qdDownload : TIdQueueDirection::qdUpload);
  item.Server = serverKey;
  const TAsk ask = [this, &walk, &whenFree](const TIdExistingFile& existing) {
    return walk.Ask(
        this, [this, existing] { return OnExisting ? OnExisting(existing) : TIdExistingAction::eaOverwrite; },
        whenFree);
  };
  // It is told on the GUI thread, as for every worker; a stopped queue
  // takes the item and tells nothing.
  if (MeetExisting(item, ask))
    queue.Add(item);
}

void TTransferQueue::WalkEnded(int walk, const TIdBatchReport& report) {
  const auto ended = FWalks.find(walk);
  if (ended == FWalks.end())
    return;
  TServer& server = *ended->second.Server;
  FWalks.erase(ended);
  --server.Walks;
  emit FolderWalked(report);
  CheckSettled();
  EndIfOver(server);
}

// --- The saved items ---------------------------------------------------------------------

bool TTransferQueue::HasSaved(const QString& serverKey) const {
  LoadSaved();
  const auto saved = FSaved.find(serverKey);
  return saved != FSaved.end() && !saved->second.empty();
}

std::vector<TIdQueueItem> TTransferQueue::Saved(const QString& serverKey) const {
  LoadSaved();
  const auto saved = FSaved.find(serverKey);
  return saved == FSaved.end() ? std::vector<TIdQueueItem>{} : saved->second;
}

int TTransferQueue::RestoreSaved() {
  TServer& server = Current();  // Throws when not attached.
  LoadSaved();
  const auto saved = FSaved.find(FAttachedKey);
  if (saved == FSaved.end())
    return 0;
  const std::vector<TIdQueueItem> items = std::move(saved->second);
  FSaved.erase(saved);
  int restored = 0;
  for (TIdQueueItem item : items) {
    item.Id = 0;
    item.Error.clear();
    item.LostConnections = 0;
    if (item.State != TIdQueueState::qsPaused)
      item.State = TIdQueueState::qsQueued;
    // A partly downloaded file continues from what is there now. One that
    // never started has no bytes of its own there: a file that has its name
    // now is met as by a new item, never continued.
    const bool started = item.Direction == TIdQueueDirection::qdDownload && item.Bytes > 0;
    item.Bytes = started ? LocalFileSize(item.LocalPath).value_or(0) : 0;
    if (!started && !MeetExisting(item, OnExisting))
      continue;
    Queued(server, item);
    ++restored;
  }
  ScheduleSave();
  EndIfOver(server);
  return restored;
}

void TTransferQueue::DiscardSaved() {
  LoadSaved();
  if (FSaved.erase(FAttachedKey) > 0)
    ScheduleSave();
}

QString TTransferQueue::TakeSavedProblems() {
  LoadSaved();
  return std::exchange(FSavedProblems, QString());
}

void TTransferQueue::ScheduleSave() {
  if (!FSaveTimer->isActive())
    FSaveTimer->start();
}

TSavedQueues TTransferQueue::Unfinished() const {
  TSavedQueues queues = FSaved;
  for (const auto& server : FServers) {
    std::vector<TIdQueueItem>& saved = queues[server->Key];
    AppendUnfinished(saved, server->Kept);
    if (server->Queue)
      AppendUnfinished(saved, server->Queue->Items());
  }
  return queues;
}

void TTransferQueue::Save() {
  FSaveTimer->stop();
  LoadSaved();
  if (!FFileUsable)
    return;
  // A large queue takes long to gather: while the queues run, it is gathered
  // when the writer is ready for it (at the end, at once).
  if (!FEnding && !FServers.empty() && FWriter && !FWriter->Ready()) {
    FSaveTimer->start();
    return;
  }
  // Written on a thread of its own: a large queue takes long to write.
  if (!FWriter)
    FWriter = std::make_unique<TQueueFileWriter>(FFile);
  FWriter->Write(Unfinished());
}
