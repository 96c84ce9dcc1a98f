/*
 * Moves queued uploads and downloads on a fixed set of worker threads, one connection each.
 * Callers add or change entries under FLock and wake the workers; Work picks the first entry that
 * is due, RunItem moves it with the lock released and records how it ended, and Fail chooses
 * between another try and giving up. FQueued and FUnsettled mirror the entries' states, so a state
 * or order changes only between Uncount and Count. Notify lets go of FLock before it calls the
 * listener under FCallLock.
 */
#include "IdTransferQueue.h"

#include "IdException.h"
#include "IdBatchTypes.h"
#include "IdFTPBatchNames.h"
#include "IdTransferConnection.h"

#include <algorithm>
#include <cctype>

using Clock = std::chrono::steady_clock;

namespace {

// A refusal that says the server takes no more connections now: any 421,
// or a 530 whose text speaks of too many connections, users or clients.
bool TooManyConnections(const std::exception& AError) {
  const auto* reply = dynamic_cast<const EIdProtocolReplyError*>(&AError);
  if (!reply) return false;
  if (reply->ReplyCode == 421) return true;
  if (reply->ReplyCode != 530) return false;
  std::string text = reply->what();
  // Lower case lets a reply such as "530 Too many users" match; tolower is undefined for negative
  // values, hence the unsigned char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("too many") != std::string::npos;
}

// A failure that trying again will not mend, even when it cost the
// connection: the server refused the item's command (any code but 421, which
// closes the session) or, at the log-in, the log-in or the encryption.
bool Refused(const std::exception& AError, bool AConnecting) {
  // A 550 to a transfer command is final even if the session is gone afterwards, while a 421 in
  // mid-session may be tried again. During the log-in every reply is final here, so Fail asks
  // TooManyConnections first.
  const auto* reply = dynamic_cast<const EIdProtocolReplyError*>(&AError);
  if (reply) return AConnecting || reply->ReplyCode != 421;
  return AConnecting && dynamic_cast<const EIdTLSError*>(&AError);
}

}  // namespace

// What one thread works with. Index is compared with FLimit: when the limit falls from 4 to 3, the
// worker with index 3 takes no more items and closes its session.
struct TIdTransferQueue::TWorker {
  int Index = 0;
  // The FSettingsRevision that Connection was made with.
  uint64_t SettingsRevision = 0;
  std::unique_ptr<TIdTransferConnection> Connection;
  Clock::time_point LastNotified{};
  std::thread Thread;
};

// A count of 0 becomes 1. FLimit is initialised from FConnections, so it must be declared after
// it.
TIdTransferQueue::TIdTransferQueue(const TIdTransferSettings& ASettings, int AConnections)
    : FSettings(ASettings), FConnections(std::clamp(AConnections, 1, MaxConnections)), FLimit(FConnections) {}

TIdTransferQueue::~TIdTransferQueue() {
  Stop();
  // Joined without FLock, which the workers need to finish. No worker can be added meanwhile,
  // since none is started once FStopping is set.
  for (auto& worker : FWorkers) worker->Thread.join();
}

void TIdTransferQueue::Stop() {
  {
    // Flag and stop signals are set under one hold of FLock. RunItem calls Ready under the same
    // hold in which Work tested FStopping, so it cannot wipe out this stop.
    std::lock_guard lock(FLock);
    FStopping = true;
    for (auto& worker : FWorkers) worker->Connection->Stop(TIdTransferConnection::rqCancel);
  }
  // FLock is released before FCallLock is taken: a listener that runs under FCallLock may be
  // waiting for FLock, and holding both here would deadlock.
  FWake.notify_all();
  // A told change still on its way is waited for: it only hands a copy over.
  std::lock_guard calls(FCallLock);
  FSilenced = true;
}

// Needs FLock held. Settings, KeepTimes, Verify and OnConnection are copied here once; of these,
// only the settings reach a running worker later, through Refresh.
void TIdTransferQueue::StartWorkers() {
  for (int index = 0; index < FConnections; ++index) {
    auto worker = std::make_unique<TWorker>();
    worker->Index = index;
    worker->SettingsRevision = FSettingsRevision;
    worker->Connection = std::make_unique<TIdTransferConnection>(FSettings);
    worker->Connection->OnPrepare = OnConnection;
    worker->Connection->KeepTimes = KeepTimes;
    worker->Connection->Verify = Verify;
    FWorkers.push_back(std::move(worker));
  }
  // Threads start after FWorkers is complete, so the vector does not grow under them; the raw
  // pointer stays good because the vector owns each worker through a unique_ptr.
  for (auto& worker : FWorkers) worker->Thread = std::thread([this, w = worker.get()] { Work(*w); });
}

void TIdTransferQueue::OpenConnections() {
  std::lock_guard lock(FLock);
  // Each worker looks at this flag once, when its thread starts, so it is set before StartWorkers.
  FOpenAhead = true;
  if (FWorkers.empty() && !FStopping) StartWorkers();
}

// Enters and returns with ALock held, but logs in without it. A failure is not reported here: the
// next item opens the connection again and gets the error itself.
void TIdTransferQueue::OpenAhead(TWorker& AWorker, std::unique_lock<std::mutex>& ALock) {
  if (!FOpenAhead || AWorker.Index >= FLimit) return;
  ALock.unlock();
  try {
    AWorker.Connection->Open();
    ALock.lock();
  } catch (const std::exception& e) {
    ALock.lock();
    if (TooManyConnections(e)) FLimit = std::max(1, FLimit - 1);
  }
}

TIdQueueItem TIdTransferQueue::ItemOf(const TIdBatchHandOver& AFile, TIdQueueDirection ADirection) {
  TIdQueueItem item;
  item.Direction = ADirection;
  // "/" and "a" give "/a", "/pub" and "a" give "/pub/a".
  const bool root = !AFile.RemoteDir.empty() && AFile.RemoteDir.back() == '/';
  item.RemotePath = AFile.RemoteDir + (root ? "" : "/") + AFile.RemoteName;
  item.LocalPath = AFile.LocalPath;
  item.Size = AFile.Size;
  item.Modified = AFile.Modified;
  return item;
}

int TIdTransferQueue::Add(TIdQueueItem AItem) {
  std::unique_lock lock(FLock);
  // After Stop an item is still listed, but no thread is started for it.
  if (FWorkers.empty() && !FStopping) StartWorkers();
  AItem.Id = IdSource ? ++*IdSource : FNextId++;
  // An item can be added paused; any other state it arrives with becomes queued.
  if (AItem.State != TIdQueueState::qsPaused) AItem.State = TIdQueueState::qsQueued;
  FEntries.push_back({AItem, {}, -1, ++FLastOrder});
  // Must come before Count, which looks the entry up in FById.
  FById.emplace(AItem.Id, std::prev(FEntries.end()));
  Count(FEntries.back());
  Notify(AItem, lock);
  FWake.notify_all();
  return AItem.Id;
}

std::vector<TIdQueueItem> TIdTransferQueue::Items() const {
  std::lock_guard lock(FLock);
  std::vector<TIdQueueItem> items;
  items.reserve(FEntries.size());
  for (const TEntry& entry : FEntries) items.push_back(entry.Item);
  return items;
}

void TIdTransferQueue::Refresh(const TIdTransferSettings& ASettings) {
  std::lock_guard lock(FLock);
  FSettings = ASettings;
  // Workers compare this number before each item and take the new settings over then.
  ++FSettingsRevision;
}

int TIdTransferQueue::Limit() const {
  std::lock_guard lock(FLock);
  return FLimit;
}

bool TIdTransferQueue::IsSettled() const {
  std::lock_guard lock(FLock);
  return FUnsettled == 0;
}

void TIdTransferQueue::WaitUntilSettled() {
  std::unique_lock lock(FLock);
  // Paused items count as settled, so the wait can end while some could still be resumed.
  FSettledChanged.wait(lock, [this] { return FUnsettled == 0; });
}

// --- Changes by the person -------------------------------------------------------------

TIdTransferQueue::TEntries::iterator TIdTransferQueue::Find(int AId) {
  const auto found = FById.find(AId);
  return found == FById.end() ? FEntries.end() : found->second;
}

void TIdTransferQueue::SetState(TEntry& AEntry, TIdQueueState AState) {
  // Uncount has to see the old state: it decides whether the entry leaves FQueued and FUnsettled.
  Uncount(AEntry);
  AEntry.Item.State = AState;
  Count(AEntry);
}

void TIdTransferQueue::Count(TEntry& AEntry) {
  // Keyed by Order, so walking FQueued visits the waiting entries in list order without passing
  // finished ones.
  if (AEntry.Item.State == TIdQueueState::qsQueued) FQueued.emplace(AEntry.Order, FById.at(AEntry.Item.Id));
  if (!Settled(AEntry.Item.State)) ++FUnsettled;
}

void TIdTransferQueue::Uncount(const TEntry& AEntry) {
  if (AEntry.Item.State == TIdQueueState::qsQueued) FQueued.erase(AEntry.Order);
  if (!Settled(AEntry.Item.State)) --FUnsettled;
}

void TIdTransferQueue::SwapWithPrevious(TEntries::iterator AEarlier, TEntries::iterator ALater) {
  Uncount(*AEarlier);
  Uncount(*ALater);
  // Orders 3 and 4 trade places along with the nodes, so Order keeps rising through the list.
  // Splicing leaves both iterators valid and on the same entries.
  std::swap(AEarlier->Order, ALater->Order);
  FEntries.splice(AEarlier, FEntries, ALater);
  Count(*AEarlier);
  Count(*ALater);
}

// AChange runs under FLock and returns whether it changed the entry; on false nobody is woken or
// told.
void TIdTransferQueue::Change(int AId, const std::function<bool(TEntry&)>& AChange) {
  std::unique_lock lock(FLock);
  const auto entry = Find(AId);
  if (entry == FEntries.end() || !AChange(*entry)) return;
  const TIdQueueItem item = entry->Item;
  FWake.notify_all();
  FSettledChanged.notify_all();
  Notify(item, lock);
}

// True means that the worker was asked to stop and will set and tell the state itself, so the
// callers return false to Change. A transfer that completes before the stop reaches it still ends
// as done.
bool TIdTransferQueue::StopRunning(const TEntry& AEntry, int ARequest) {
  if (AEntry.Item.State != TIdQueueState::qsRunning) return false;
  // The worker sets the state once the transfer has stopped.
  FWorkers[static_cast<size_t>(AEntry.Worker)]->Connection->Stop(static_cast<TIdTransferConnection::TRequest>(ARequest));
  return true;
}

void TIdTransferQueue::Pause(int AId) {
  Change(AId, [this](TEntry& AEntry) {
    if (StopRunning(AEntry, TIdTransferConnection::rqPause)) return false;
    if (AEntry.Item.State != TIdQueueState::qsQueued) return false;
    SetState(AEntry, TIdQueueState::qsPaused);
    return true;
  });
}

void TIdTransferQueue::Cancel(int AId) {
  Change(AId, [this](TEntry& AEntry) {
    if (StopRunning(AEntry, TIdTransferConnection::rqCancel)) return false;
    // A paused item is settled yet can be cancelled; done, failed and cancelled ones stay as they
    // are.
    if (Settled(AEntry.Item.State) && AEntry.Item.State != TIdQueueState::qsPaused) return false;
    SetState(AEntry, TIdQueueState::qsCancelled);
    return true;
  });
}

void TIdTransferQueue::Resume(int AId) {
  Change(AId, [this](TEntry& AEntry) {
    if (AEntry.Item.State != TIdQueueState::qsPaused) return false;
    SetState(AEntry, TIdQueueState::qsQueued);
    // Drops what is left of a retry's pause, so the item is due at once. Unlike Retry, the count
    // of lost connections stays.
    AEntry.NotBefore = {};
    return true;
  });
}

void TIdTransferQueue::Retry(int AId) {
  Change(AId, [this](TEntry& AEntry) {
    const TIdQueueState state = AEntry.Item.State;
    if (state != TIdQueueState::qsFailed && state != TIdQueueState::qsCancelled) return false;
    SetState(AEntry, TIdQueueState::qsQueued);
    // Gives the item its full number of automatic retries again.
    AEntry.Item.LostConnections = 0;
    AEntry.Item.Error.clear();
    AEntry.NotBefore = {};
    return true;
  });
}

void TIdTransferQueue::Remove(int AId) {
  std::lock_guard lock(FLock);
  const auto entry = Find(AId);
  // A running entry must stay: its worker holds an iterator to it while FLock is released.
  if (entry == FEntries.end() || entry->Item.State == TIdQueueState::qsRunning) return;
  Uncount(*entry);
  FById.erase(AId);
  FEntries.erase(entry);
  FSettledChanged.notify_all();
}

void TIdTransferQueue::MoveUp(int AId) {
  std::lock_guard lock(FLock);
  const auto entry = Find(AId);
  if (entry == FEntries.end() || entry == FEntries.begin()) return;
  SwapWithPrevious(std::prev(entry), entry);
}

void TIdTransferQueue::MoveDown(int AId) {
  std::lock_guard lock(FLock);
  const auto entry = Find(AId);
  if (entry == FEntries.end() || std::next(entry) == FEntries.end()) return;
  SwapWithPrevious(entry, std::next(entry));
}

void TIdTransferQueue::MoveToTop(int AId) {
  std::lock_guard lock(FLock);
  const auto entry = Find(AId);
  if (entry == FEntries.end()) return;
  Uncount(*entry);
  // Lower than any order handed out so far. Uncount comes first because it finds the entry in
  // FQueued by its old order.
  entry->Order = --FFirstOrder;
  FEntries.splice(FEntries.begin(), FEntries, entry);
  Count(*entry);
}

void TIdTransferQueue::Notify(const TIdQueueItem& AItem, std::unique_lock<std::mutex>& ALock) {
  if (!OnChange) return;
  TIdQueueItem copy = AItem;
  // Numbered under FLock, but calls may overtake each other afterwards: revision 8 can reach the
  // listener before 7.
  copy.Revision = ++FRevision;
  // The caller's lock is open during the call, so entries may change or go before Notify returns.
  ALock.unlock();
  {
    std::lock_guard calls(FCallLock);
    if (!FSilenced) OnChange(copy);
  }
  ALock.lock();
}

// --- The workers -----------------------------------------------------------------------

TIdTransferQueue::TEntries::iterator TIdTransferQueue::NextItem(Clock::time_point& ADue) {
  const auto now = Clock::now();
  // Only entries that wait for a retry's pause, or for a running download
  // of their local file to end, are passed.
  for (const auto& [order, entry] : FQueued) {
    // Adds nothing to ADue, because the end of the running download wakes all workers.
    if (FWriting.count(entry->Item.LocalPath) != 0) continue;
    if (entry->NotBefore <= now) return entry;
    // Keeps the earliest moment at which a passed entry falls due, for the worker to sleep until.
    ADue = std::min(ADue, entry->NotBefore);
  }
  return FEntries.end();
}

// Looking for work and going to sleep happen under one hold of FLock, so a wake-up between them is
// not missed. After each wake the loop decides afresh.
void TIdTransferQueue::Work(TWorker& AWorker) {
  TIdTransferConnection& connection = *AWorker.Connection;
  std::unique_lock lock(FLock);
  OpenAhead(AWorker, lock);
  while (!FStopping) {
    auto due = Clock::time_point::max();
    const auto entry = AWorker.Index < FLimit ? NextItem(due) : FEntries.end();
    if (entry != FEntries.end()) {
      RunItem(AWorker, entry, lock);
      continue;
    }
    if (connection.IsOpen()) {
      const auto idleEnd = connection.LastUsed() + IdleTimeout;
      // Idle too long, or beyond what the server takes now.
      if (Clock::now() >= idleEnd || AWorker.Index >= FLimit) {
        // The goodbye may wait for the server, which must not block the queue; things may have
        // changed meanwhile, so the loop starts over.
        lock.unlock();
        connection.Close();
        lock.lock();
        continue;
      }
      due = std::min(due, idleEnd);
    }
    // The maximum means no deadline; converting it to another clock inside wait_until can overflow
    // in some libraries.
    if (due == Clock::time_point::max())
      FWake.wait(lock);
    else
      FWake.wait_until(lock, due);
  }
  lock.unlock();
  connection.Close();
}

void TIdTransferQueue::RunItem(TWorker& AWorker, TEntries::iterator AEntry, std::unique_lock<std::mutex>& ALock) {
  TIdTransferConnection& connection = *AWorker.Connection;
  if (AWorker.SettingsRevision != FSettingsRevision) {
    // Only this thread uses the connection; its open session is kept.
    connection.SetSettings(FSettings);
    AWorker.SettingsRevision = FSettingsRevision;
  }
  // Takes the entry out of FQueued before the lock is released, so no other worker can pick it.
  SetState(*AEntry, TIdQueueState::qsRunning);
  AEntry->Worker = AWorker.Index;
  const bool writes = AEntry->Item.Direction == TIdQueueDirection::qdDownload;
  if (writes) FWriting.insert(AEntry->Item.LocalPath);
  // Runs under the same hold of FLock that marks the entry running, so a Pause or Cancel that sees
  // it running comes after this and is not forgotten.
  connection.Ready();
  // Entries are list nodes: reordering moves them, only Remove (never of a
  // running item) would free this one.
  connection.OnBytes = [this, AEntry, &AWorker](int64_t ABytes) {
    // Called on this worker's thread while RunItem has released FLock. The byte count is stored
    // each time, even when telling it is skipped, since a later attempt continues from it.
    std::unique_lock lock(FLock);
    AEntry->Item.Bytes = ABytes;
    const auto now = Clock::now();
    if (now - AWorker.LastNotified < ProgressInterval) return;
    AWorker.LastNotified = now;
    Notify(AEntry->Item, lock);
  };
  // The transfer reads this copy, as the entry itself may change once the lock is open.
  const TIdQueueItem item = AEntry->Item;
  Notify(item, ALock);
  ALock.unlock();
  // Tells Fail whether the log-in or the transfer failed, which decides how a server's reply is
  // judged.
  bool connecting = true;
  try {
    connection.Open();
    connecting = false;
    const int64_t bytes = connection.Run(item);
    ALock.lock();
    AEntry->Item.Bytes = bytes;
    SetState(*AEntry, TIdQueueState::qsDone);
    AEntry->Item.Error = connection.Remark();
    if (connection.Unverified()) FUnverified = true;
  } catch (const std::exception& e) {
    ALock.lock();
    // Stop also raises rqCancel, so FStopping is tested first; otherwise ending the queue would
    // mark running items cancelled.
    const int request = connection.Request.load();
    if (FStopping)
      // The queue ended, not the item: it is left unfinished, as it was before it ran.
      SetState(*AEntry, TIdQueueState::qsQueued);
    else if (request == TIdTransferConnection::rqPause)
      SetState(*AEntry, TIdQueueState::qsPaused);
    else if (request == TIdTransferConnection::rqCancel)
      // Stopped wherever it waited; whatever failed after that is the stop's doing.
      SetState(*AEntry, TIdQueueState::qsCancelled);
    else
      Fail(*AEntry, AWorker, e, connecting && !dynamic_cast<const EIdTransferAborted*>(&e));
  }
  AEntry->Worker = -1;
  // Freed before the workers are woken, so that one of them can take a waiting item with the same
  // local file.
  if (writes) FWriting.erase(AEntry->Item.LocalPath);
  connection.OnBytes = nullptr;
  FSettledChanged.notify_all();
  FWake.notify_all();
  // Last use of the entry: once Notify opens the lock, Remove may free it.
  Notify(AEntry->Item, ALock);
}

void TIdTransferQueue::Fail(TEntry& AEntry, TWorker& AWorker, const std::exception& AError, bool AConnecting) {
  TIdQueueItem& item = AEntry.Item;
  item.Error = BatchNames::OneLine(AError.what());
  if (AConnecting && TooManyConnections(AError)) {
    // Not the item's fault: it goes again once a connection is free.
    FLimit = std::max(1, FLimit - 1);
    // LostConnections is left alone, so such refusals do not use up the item's retries.
    AEntry.NotBefore = Clock::now() + RefusedPause;
    SetState(AEntry, TIdQueueState::qsQueued);
    return;
  }
  // An error that leaves the session open, such as a local file that cannot be read, is not a lost
  // connection and fails the item at once.
  const bool lost = !AWorker.Connection->IsOpen() && !Refused(AError, AConnecting);
  if (lost && item.LostConnections < MaxLostConnections) {
    ++item.LostConnections;
    // The pause grows with each loss: once, twice, three times RetryPause. If MaxLostConnections
    // were 3, the fourth loss would fail the item.
    AEntry.NotBefore = Clock::now() + RetryPause * item.LostConnections;
    SetState(AEntry, TIdQueueState::qsQueued);
    return;
  }
  SetState(AEntry, TIdQueueState::qsFailed);
}
