#pragma once
// A logged-in session of a synchronize's own (never the browsing session),
// opened on the thread that uses it from the settings that the transfer
// queue's connections use: the same server, log-in and encryption, trusting
// exactly the certificate or host key that the browsing session accepted.
// Every wait of the session watches the stop signal given.

#include <memory>

class TIdRemoteFileSystem;
class TIdStopSignal;
class TIdTransferSettings;

std::unique_ptr<TIdRemoteFileSystem> OpenSyncSession(const TIdTransferSettings& settings,
                                                     const std::shared_ptr<TIdStopSignal>& stop);
