#include "IdSyncRunner.h"

#include "IdException.h"

TIdSyncRunner::TIdSyncRunner(const TIdSyncOptions& AOptions, TIdRemoteFileSystem& ARemote, std::string ARemoteRoot,
                             std::string ALocalRoot)
    : FOptions(AOptions), FRemote(ARemote), FRemoteRoot(std::move(ARemoteRoot)), FLocalRoot(std::move(ALocalRoot)) {}

bool TIdSyncRunner::Run(const TIdSyncPlan&, TIdTransferQueue&, const std::vector<size_t>&) {
  throw EIdException("Synchronizing is not built yet.");
}

void TIdSyncRunner::Cancel() {}
