// The settings of connections of their own (the transfer queue's, a
// comparison's) to the server of the browsing session: its login, its
// encryption, and exactly the certificate or host key it trusted; over SFTP
// a connection also refuses that key once the known-hosts files revoke it.
#pragma once

#include "IdTransferSettings.h"

class TSession;

TIdTransferSettings SessionTransferSettings(const TSession& session);
