// A logged-in session of its own on the server that a transfer queue's
// settings name, behind the remote file system: an SFTP session, or an FTP
// engine that it owns and ends (QUIT) with itself. For work beside the
// queue's transfers, such as listing folders at once; it trusts exactly the
// certificate or host key that the settings trust.
#pragma once

#include "IdRemoteFileSystem.h"

#include <memory>

class TIdStopSignal;
struct TIdTransferSettings;

// AStop: the signal that ends the session's waits (none: only its own
// time limits). APipelinePassive: FTP listings go out with their PASV, a
// round trip less each. Throws as the log-in does.
std::unique_ptr<TIdRemoteFileSystem> IdOpenRemoteSession(const TIdTransferSettings& ASettings,
                                                         std::shared_ptr<const TIdStopSignal> AStop = nullptr,
                                                         bool APipelinePassive = false);
