#include "session/TransferQueue.h"

#include "session/FolderWalk.h"
#include "settings/ConfigFolder.h"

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

QString KeyOf(const TIdTransferSettings& settings) {
  const QString host = QString::fromStdString(settings.Host);
  return QString::fromStdString(settings.Username) + '@' + (host.contains(':') ? '[' + host + ']' : host) + ':' +
         QString::number(settings.Port);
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
  else
    qWarning().noquote() << "The transfer queue is not kept: its file is left as it is because" << FFile.ErrorText();
}

TTransferQueue::~TTransferQueue() {
  EndQueue();
  if (FSaveTimer->isActive())
    Save();
}

void TTransferQueue::SetConnections(int n) {
  FConnections = std::clamp(n, 1, TIdTransferQueue::MaxConnections);
}

void TTransferQueue::SetKeepTimes(bool on) {
  FKeepTimes = on;
  // The workers take it when they start.
  if (FQueue && !FQueueStarted)
    FQueue->KeepTimes = on;
}

// --- The server ------------------------------------------------------------------------

void TTransferQueue::Attach(const TIdTransferSettings& settings) {
  const QString key = KeyOf(settings);
  FSettings = settings;
  if (FQueue && key == FServerKey) {
    FQueue->Refresh(settings);
    return;
  }
  EndQueue();
  FServerKey = key;
  FQueue = std::make_shared<TIdTransferQueue>(settings, FConnections);
  FQueueStarted = false;
  FQueue->KeepTimes = FKeepTimes;
  FQueue->OnChange = [this, generation = FGeneration](const TIdQueueItem& item) {
    QMetaObject::invokeMethod(this, [this, generation, item] { Told(generation, item); }, Qt::QueuedConnection);
  };
  emit ItemsReordered();
}

bool TTransferQueue::Attached() const {
  return FQueue != nullptr;
}

QString TTransferQueue::ServerKey() const {
  return FServerKey;
}

TIdTransferQueue& TTransferQueue::Queue() const {
  if (!FQueue)
    throw EIdException("No server to transfer with: connect first.");
  return *FQueue;
}

void TTransferQueue::EndQueue() {
  if (!FQueue)
    return;
  LoadSaved();
  // Neither the walks nor the workers are waited for: a stop ends whatever
  // they wait for (a server that never answers) within a moment, and their
  // threads are joined off the window's thread.
  for (auto& [id, walk] : FWalks) {
    walk->Stop();
    TIdReaper::Collect(std::move(walk));
  }
  FWalks.clear();
  FQueue->Stop();
  AppendUnfinished(FSaved[FServerKey], FQueue->Items());
  TIdReaper::Collect(std::move(FQueue));
  ++FGeneration;
  FSeen.clear();
  FUnsettled = 0;
  FServerKey.clear();
  Save();
  CheckSettled();
}

// --- Items -----------------------------------------------------------------------------

int TTransferQueue::Add(TIdQueueItem item) {
  Queue();  // Throws before anything is asked when not attached.
  if (!MeetExisting(item, OnExisting))
    return 0;
  return Queued(item);
}

int TTransferQueue::Queued(const TIdQueueItem& item) {
  const int id = Queue().Add(item);
  FQueueStarted = true;
  // Told later; Busy is right at once.
  TIdQueueItem added = item;
  added.Id = id;
  added.State = item.State == TIdQueueState::qsPaused ? item.State : TIdQueueState::qsQueued;
  See(added);
  CheckSettled();
  return id;
}

void TTransferQueue::Pause(int id) {
  Queue().Pause(id);
}

void TTransferQueue::Resume(int id) {
  Queue().Resume(id);
}

void TTransferQueue::Cancel(int id) {
  Queue().Cancel(id);
}

void TTransferQueue::Retry(int id) {
  Queue().Retry(id);
}

void TTransferQueue::Remove(int id) {
  TIdTransferQueue& queue = Queue();
  queue.Remove(id);
  const std::vector<TIdQueueItem> items = queue.Items();
  // A running item stays.
  if (std::any_of(items.begin(), items.end(), [id](const TIdQueueItem& item) { return item.Id == id; }))
    return;
  TSeen& seen = FSeen[id];
  if (!seen.Removed && !::Settled(seen.State))
    --FUnsettled;
  seen.Removed = true;
  emit ItemsReordered();
  ScheduleSave();
  CheckSettled();
}

void TTransferQueue::MoveUp(int id) {
  Queue().MoveUp(id);
  emit ItemsReordered();
  ScheduleSave();
}

void TTransferQueue::MoveDown(int id) {
  Queue().MoveDown(id);
  emit ItemsReordered();
  ScheduleSave();
}

void TTransferQueue::MoveToTop(int id) {
  Queue().MoveToTop(id);
  emit ItemsReordered();
  ScheduleSave();
}

std::vector<TIdQueueItem> TTransferQueue::Items() const {
  return FQueue ? FQueue->Items() : std::vector<TIdQueueItem>{};
}

bool TTransferQueue::Busy() const {
  return !FWalks.empty() || FUnsettled > 0;
}

// --- What the workers tell -------------------------------------------------------------

bool TTransferQueue::See(const TIdQueueItem& item) {
  const auto [seen, fresh] = FSeen.try_emplace(item.Id);
  if (!fresh && (seen->second.Removed || item.Revision <= seen->second.Revision))
    return false;
  const bool was = !fresh && !::Settled(seen->second.State);
  FUnsettled += int(!::Settled(item.State)) - int(was);
  seen->second.State = item.State;
  seen->second.Revision = item.Revision;
  return true;
}

void TTransferQueue::Told(uint64_t generation, const TIdQueueItem& item) {
  if (generation != FGeneration || !See(item))
    return;
  emit ItemChanged(item);
  if (item.State == TIdQueueState::qsDone && item.Direction == TIdQueueDirection::qdUpload)
    emit UploadCompleted(FolderOf(item.RemotePath));
  ScheduleSave();
  CheckSettled();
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
  Queue();  // Throws when not attached.
  const int id = FNextWalk++;
  // The walk may outlive this queue's attachment (EndQueue does not wait for it): it keeps its own queue.
  auto handOver = [this, queue = FQueue, download](TFolderWalk& walk, const TIdBatchHandOver& file) {
    HandOver(*queue, walk, file, download);
  };
  auto ended = [this, id](const TIdBatchReport& report) {
    QMetaObject::invokeMethod(this, [this, id, report] { WalkEnded(id, report); }, Qt::QueuedConnection);
  };
  FWalks.emplace(id, std::make_unique<TFolderWalk>(FSettings, FKeepTimes, root, std::move(body),
                                                   std::move(handOver), std::move(ended)));
  // Their log-ins overlap the walk.
  FQueue->OpenConnections();
  FQueueStarted = true;
  CheckSettled();
}

void TTransferQueue::HandOver(TIdTransferQueue& queue, TFolderWalk& walk, const TIdBatchHandOver& file,
                              bool download) {
  TIdQueueItem item =
      TIdTransferQueue::ItemOf(file, download ? TIdQueueDirection::qdDownload : TIdQueueDirection::qdUpload);
  const TAsk ask = [this, &walk](const TIdExistingFile& existing) {
    return walk.Ask(this, [this, existing] {
      return OnExisting ? OnExisting(existing) : TIdExistingAction::eaOverwrite;
    });
  };
  // It is told on the GUI thread, as for every worker; a stopped queue
  // takes the item and tells nothing.
  if (MeetExisting(item, ask))
    queue.Add(item);
}

void TTransferQueue::WalkEnded(int walk, const TIdBatchReport& report) {
  // A walk of a queue that has ended is no news for this one.
  if (FWalks.erase(walk) == 0)
    return;
  emit FolderWalked(report);
  CheckSettled();
}

// --- The saved items ---------------------------------------------------------------------

bool TTransferQueue::HasSaved(const QString& serverKey) const {
  LoadSaved();
  const auto saved = FSaved.find(serverKey);
  return saved != FSaved.end() && !saved->second.empty();
}

int TTransferQueue::RestoreSaved() {
  Queue();  // Throws when not attached.
  LoadSaved();
  const auto saved = FSaved.find(FServerKey);
  if (saved == FSaved.end())
    return 0;
  const std::vector<TIdQueueItem> items = std::move(saved->second);
  FSaved.erase(saved);
  for (TIdQueueItem item : items) {
    item.Id = 0;
    item.Error.clear();
    item.LostConnections = 0;
    if (item.State != TIdQueueState::qsPaused)
      item.State = TIdQueueState::qsQueued;
    // A partly downloaded file continues from what is there now.
    const bool download = item.Direction == TIdQueueDirection::qdDownload;
    item.Bytes = download ? LocalFileSize(item.LocalPath).value_or(0) : 0;
    Queued(item);
  }
  ScheduleSave();
  return static_cast<int>(items.size());
}

void TTransferQueue::DiscardSaved() {
  LoadSaved();
  if (FSaved.erase(FServerKey) > 0)
    ScheduleSave();
}

void TTransferQueue::ScheduleSave() {
  if (!FSaveTimer->isActive())
    FSaveTimer->start();
}

void TTransferQueue::Save() {
  FSaveTimer->stop();
  LoadSaved();
  if (!FFileUsable)
    return;
  TSavedQueues queues = FSaved;
  if (FQueue)
    AppendUnfinished(queues[FServerKey], FQueue->Items());
  if (!FFile.Store(queues))
    qWarning().noquote() << "The transfer queue could not be kept:" << FFile.ErrorText();
}
