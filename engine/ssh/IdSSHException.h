// The errors of SSH sessions and of the SFTP protocol above them.
#pragma once

#include "IdException.h"

#include <cstdint>
#include <string>

// The SSH transport failed: key exchange, a lost connection, a channel refused.
class EIdSSHError : public EIdException {
public:
  using EIdException::EIdException;
};
// The server closed the channel while bytes were still to go out.
class EIdSSHChannelClosed : public EIdSSHError {
public:
  using EIdSSHError::EIdSSHError;
};
// No offered way of logging in was accepted; nothing more is tried.
class EIdSSHAuthenticationFailed : public EIdSSHError {
public:
  using EIdSSHError::EIdSSHError;
};
// The server's host key was not trusted (unknown, changed or revoked, and
// nobody trusted it): nothing of the log-in was sent.
class EIdSSHHostKeyRejected : public EIdSSHError {
public:
  using EIdSSHError::EIdSSHError;
};
// The server broke the SFTP protocol (a packet too long, a reply never
// asked for, a field that does not fit its packet); the session is given up.
class EIdSFTPProtocolError : public EIdSSHError {
public:
  using EIdSSHError::EIdSSHError;
};

// The server answered a request with an error status (SSH_FXP_STATUS): a
// refusal of that one request, after which the session goes on, as FTP's
// error replies (the status code is the ReplyCode too).
class EIdSFTPStatus : public EIdProtocolReplyError {
public:
  EIdSFTPStatus(uint32_t AStatusCode, const std::string& AMessage)
      : EIdProtocolReplyError(static_cast<int32_t>(AStatusCode), AMessage), StatusCode(AStatusCode) {}
  // SSH_FX_NO_SUCH_FILE (2), SSH_FX_PERMISSION_DENIED (3), SSH_FX_FAILURE (4) ...
  uint32_t StatusCode;
};
