#pragma once
// "Keep the remote folder up to date": after a synchronize that uploaded, a
// TIdSyncKeeper uploads each local change that a TIdSyncLocalWatch reports
// (deletes only when the options ask for them) until stopped. It runs on a
// thread of its own (a TSyncJob) with a session and a transfer queue of its
// own, from the browsing session's settings; its first batch compares the
// whole tree, so that a change made since the synchronize is not missed.
// What it did arrives on the window's thread (Told); Stop and the
// destructor return at once, and the thread ends on its own.

#include "IdSyncPlan.h"
#include "IdTransferSettings.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>

class TSyncJob;

class TSyncKeep : public QObject {
  Q_OBJECT

 public:
  // What is kept up to date, as the synchronize compared it.
  struct TJob {
    // An upload's.
    TIdSyncOptions Options;
    std::string RemoteRoot;
    std::string LocalRoot;
    // The queue's connections.
    int Connections = 1;
  };

  // Starts at once with a copy of the session's settings (wiped when keeping ends).
  TSyncKeep(const TIdTransferSettings& settings, TJob job, QObject* parent = nullptr);
  ~TSyncKeep() override;

  // Ends keeping at once: nothing more is done or told.
  void Stop();
  // Whether it goes on: neither stopped nor ended.
  bool Keeping() const { return FJob != nullptr; }
  // What was done so far: the counts, the latest path, the failures.
  QString Summary() const;

 signals:
  // Something was done or failed; `text` says what keeping has done so far.
  void Told(const QString& text);
  // Keeping ended by itself (never after Stop): `error` says why.
  void Ended(const QString& error);

 private:
  std::unique_ptr<TSyncJob> FJob;
  int FUploaded = 0;
  int FDeleted = 0;
  int FFailed = 0;
  QString FLatest;
  QString FLastFailure;

  void Start(const TIdTransferSettings& settings, const TJob& job);
  void Note(const TIdSyncStep& step, const std::string& error);
  void NoteFailure(const QString& failure);
  void Finish(const QString& error);
};
