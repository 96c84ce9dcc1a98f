// A download target (TIdDownloadTarget, the one way every download writes
// its local file) fed from a remote file system, whatever its protocol.
#pragma once

#include "IdDownloadTarget.h"
#include "IdRemoteFileSystem.h"

#include <cstdint>
#include <string>

namespace RemoteDownload {

// How ATarget reaches the remote file APath of ARemote (which outlives the result).
inline TIdDownloadTarget::TFetch From(TIdRemoteFileSystem& ARemote, const std::string& APath) {
  return [&ARemote, APath](TStream& AStream, bool AResume) { ARemote.Download(APath, AStream, AResume); };
}

// TIdDownloadTarget::Receive of the remote file APath.
inline int64_t Receive(TIdDownloadTarget& ATarget, TIdRemoteFileSystem& ARemote, const std::string& APath,
                       int64_t AExpected) {
  return ATarget.Receive(From(ARemote, APath), AExpected);
}

// TIdDownloadTarget::Continue of the remote file APath, from the local size
// when the server takes an offset (CanResume), else from the start.
inline int64_t Continue(TIdDownloadTarget& ATarget, TIdRemoteFileSystem& ARemote, const std::string& APath,
                        int64_t AExpected) {
  const bool resumable = ARemote.CanResume();
  return ATarget.Continue(From(ARemote, APath), resumable, AExpected);
}

}  // namespace RemoteDownload
