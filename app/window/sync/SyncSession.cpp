#include "window/sync/SyncSession.h"

#include "IdFTP.h"
#include "IdFTPRemote.h"
#include "IdSFTP.h"
#include "IdStopSignal.h"
#include "IdTransferSettings.h"

#include <utility>

namespace {

// The FTP engine, owned by the remote that works on it (a base, so that it
// is made before the remote and ends after it).
struct TOwnedEngine {
  std::unique_ptr<TIdFTP> FTP;
};

class TOwnedFtpRemote : private TOwnedEngine, public TIdFTPRemote {
 public:
  explicit TOwnedFtpRemote(std::unique_ptr<TIdFTP> ftp)
      : TOwnedEngine{std::move(ftp)}, TIdFTPRemote(*FTP) {}
  ~TOwnedFtpRemote() override { CloseSession(); }
};

}  // namespace

std::unique_ptr<TIdRemoteFileSystem> OpenSyncSession(const TIdTransferSettings& settings,
                                                     const std::shared_ptr<TIdStopSignal>& stop) {
  if (settings.Sftp) {
    auto sftp = std::make_unique<TIdSFTP>();
    settings.ApplyTo(*sftp);
    sftp->SetStopSignal(stop);
    sftp->Connect();
    return sftp;
  }
  auto ftp = std::make_unique<TIdFTP>();
  settings.ApplyTo(*ftp);
  ftp->SetStopSignal(stop);
  ftp->OpenSession(true, -1);
  return std::make_unique<TOwnedFtpRemote>(std::move(ftp));
}
