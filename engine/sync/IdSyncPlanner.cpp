#include "IdSyncPlanner.h"

#include "IdException.h"

TIdSyncPlanner::TIdSyncPlanner(TIdSyncOptions AOptions) : FOptions(std::move(AOptions)) {}

TIdSyncPlan TIdSyncPlanner::Plan(TIdRemoteFileSystem&, const std::string&, const std::string&) {
  throw EIdException("Synchronizing is not built yet.");
}

void TIdSyncPlanner::Cancel() {}
