#include "IdRemoteSession.h"

#include "IdFTP.h"
#include "IdFTPRemote.h"
#include "IdSFTP.h"
#include "IdTransferSettings.h"

#include <utility>

namespace {

// The FTP engine, a base of the remote that works on it, so that it is made
// before the remote and ends after it.
struct TOwnedEngine {
  std::unique_ptr<TIdFTP> FTP;
};

class TOwnedFtpRemote : private TOwnedEngine, public TIdFTPRemote {
public:
  explicit TOwnedFtpRemote(std::unique_ptr<TIdFTP> AFTP) : TOwnedEngine{std::move(AFTP)}, TIdFTPRemote(*FTP) {}
  ~TOwnedFtpRemote() override { CloseSession(); }
};

}  // namespace

std::unique_ptr<TIdRemoteFileSystem> IdOpenRemoteSession(const TIdTransferSettings& ASettings,
                                                         std::shared_ptr<const TIdStopSignal> AStop,
                                                         bool APipelinePassive) {
  if (ASettings.Sftp) {
    auto sftp = std::make_unique<TIdSFTP>();
    ASettings.ApplyTo(*sftp);
    if (AStop) sftp->SetStopSignal(std::move(AStop));
    sftp->Connect();
    return sftp;
  }
  auto ftp = std::make_unique<TIdFTP>();
  ASettings.ApplyTo(*ftp);
  ftp->PipelinePassive = APipelinePassive;
  if (AStop) ftp->SetStopSignal(std::move(AStop));
  ftp->OpenSession(true, -1);
  return std::make_unique<TOwnedFtpRemote>(std::move(ftp));
}
