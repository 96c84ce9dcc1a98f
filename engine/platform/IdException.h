// The engine's error classes and their messages. Every failure of the engine
// and of the connections under it is raised as one of these.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Base of every engine error; what() is the text the user reads.
class EIdException : public std::runtime_error {
public:
  explicit EIdException(const std::string& AMessage) : std::runtime_error(AMessage) {}
  // The message text, as what() gives it.
  std::string Message() const { return what(); }
};

// Declares a subclass that only carries a message.
#define VONDREL_ID_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                               \
  public:                                                                  \
    explicit Name(const std::string& AMessage) : Base(AMessage) {}         \
  }

VONDREL_ID_EXCEPTION(EIdSilentException, EIdException);
VONDREL_ID_EXCEPTION(EIdConnClosedGracefully, EIdSilentException);
VONDREL_ID_EXCEPTION(EIdAlreadyConnected, EIdException);
VONDREL_ID_EXCEPTION(EIdClosedSocket, EIdException);
VONDREL_ID_EXCEPTION(EIdReadTimeout, EIdException);
VONDREL_ID_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException);
VONDREL_ID_EXCEPTION(EIdInvalidServiceName, EIdException);

// A reply code that the command does not expect; the message is the reply's
// text lines, each followed by CR LF.
class EIdProtocolReplyError : public EIdException {
public:
  EIdProtocolReplyError(int32_t AReplyCode, const std::string& AMessage)
      : EIdException(AMessage), ReplyCode(AReplyCode) {}
  // The reply code that was not expected.
  int32_t ReplyCode;
};

VONDREL_ID_EXCEPTION(EIdConnectTimeout, EIdException);
VONDREL_ID_EXCEPTION(EIdConnectException, EIdException);
VONDREL_ID_EXCEPTION(EIdSocksError, EIdException);
VONDREL_ID_EXCEPTION(EIdInvalidSocket, EIdException);

// A failure of the socket layer, carrying its Windows Sockets error number.
class EIdSocketError : public EIdException {
public:
  // The message is SocketErrorText(AErrorCode).
  explicit EIdSocketError(int32_t AErrorCode);
  EIdSocketError(int32_t AErrorCode, const std::string& AMessage)
      : EIdException(AMessage), SocketErrorCode(AErrorCode) {}
  // The Windows Sockets error number.
  int32_t SocketErrorCode;
};

VONDREL_ID_EXCEPTION(EIdStackError, EIdException);
VONDREL_ID_EXCEPTION(EIdStackInitializationFailed, EIdStackError);
VONDREL_ID_EXCEPTION(EIdStackSetSizeExceeded, EIdStackError);
VONDREL_ID_EXCEPTION(EIdSocketHandleError, EIdException);
VONDREL_ID_EXCEPTION(EIdCouldNotBindSocket, EIdSocketHandleError);
VONDREL_ID_EXCEPTION(EIdCanNotBindPortInRange, EIdSocketHandleError);
VONDREL_ID_EXCEPTION(EIdInvalidPortRange, EIdSocketHandleError);
VONDREL_ID_EXCEPTION(EIdTCPConnectionError, EIdException);
VONDREL_ID_EXCEPTION(EIdNotEnoughDataInBuffer, EIdTCPConnectionError);
VONDREL_ID_EXCEPTION(EIdNoDataToRead, EIdTCPConnectionError);
VONDREL_ID_EXCEPTION(EIdNotConnected, EIdTCPConnectionError);
VONDREL_ID_EXCEPTION(EIdFileNotFound, EIdTCPConnectionError);
VONDREL_ID_EXCEPTION(EIdInvalidFTPListingFormat, EIdException);

// A command line holding CR, LF or NUL; it is refused before anything is sent,
// so a name can never smuggle a second command onto the connection.
VONDREL_ID_EXCEPTION(EIdUnsafeCommandLine, EIdException);
// A single reply larger than the engine accepts (a hostile or broken server).
VONDREL_ID_EXCEPTION(EIdReplyTooLarge, EIdException);
// A second exchange started on a connection while one is waiting there.
VONDREL_ID_EXCEPTION(EIdConnectionBusy, EIdException);
// A text that should be a decimal integer is not one ("'%s' is not a valid integer value").
VONDREL_ID_EXCEPTION(EConvertError, EIdException);
// A PASV reply whose address or port numbers are out of range; nothing is dialled.
VONDREL_ID_EXCEPTION(EIdInvalidPassiveReply, EIdException);
// The server did not open the data connection within ReadTimeout.
VONDREL_ID_EXCEPTION(EIdDataConnectionTimeout, EIdReadTimeout);
// The server reported a transfer as done, but no data connection came from it.
VONDREL_ID_EXCEPTION(EIdNoDataConnection, EIdException);
// A send that the peer did not take within ReadTimeout.
VONDREL_ID_EXCEPTION(EIdWriteTimeout, EIdException);
// An active-mode transfer whose data connection never came although the
// server took the command and has not answered it (the wait was cancelled, or
// the accept failed): nothing was transferred.
VONDREL_ID_EXCEPTION(EIdDataConnectionMissing, EIdException);
// A listing beyond what the engine holds in memory; the listing is dropped.
VONDREL_ID_EXCEPTION(EIdListingLimitExceeded, EIdException);
// One listing line longer than TIdLineSplitter::KMaxLineLength bytes.
VONDREL_ID_EXCEPTION(EIdListingLineTooLong, EIdListingLimitExceeded);
// A listing of more than TIdLineSplitter::KMaxSize bytes.
VONDREL_ID_EXCEPTION(EIdListingTooLarge, EIdListingLimitExceeded);
// A listing of more than TIdLineSplitter::KMaxLines lines.
VONDREL_ID_EXCEPTION(EIdListingTooManyLines, EIdListingLimitExceeded);
// A transfer ended by AbortTransfer: nothing it produced counts as done.
VONDREL_ID_EXCEPTION(EIdTransferAborted, EIdException);
// The server ended a transfer with 426 or 450 when nobody here asked it to:
// the data that came or went is incomplete.
VONDREL_ID_EXCEPTION(EIdServerAborted, EIdException);

// --- FTP over TLS (RFC 4217) ---
// Any failure of the encryption layer.
VONDREL_ID_EXCEPTION(EIdTLSError, EIdException);
// The TLS handshake failed (the server is no TLS server, closed the
// connection, or agreed on nothing this side accepts).
VONDREL_ID_EXCEPTION(EIdTLSHandshakeFailed, EIdTLSError);
// The TLS handshake did not end within its limit.
VONDREL_ID_EXCEPTION(EIdTLSHandshakeTimeout, EIdTLSHandshakeFailed);
// The server's certificate is not trusted: it did not verify and nobody
// trusted it, or it is not the one expected; nothing else was sent.
VONDREL_ID_EXCEPTION(EIdTLSCertificateRejected, EIdTLSError);
// Encryption was required and the server refused "AUTH TLS"; no log-in was sent.
VONDREL_ID_EXCEPTION(EIdTLSNotSupported, EIdTLSError);
// The server refused "PBSZ 0" or "PROT P": its data connections would be plain.
VONDREL_ID_EXCEPTION(EIdTLSDataProtectionRefused, EIdTLSError);
// A data connection ended without TLS's closing alert: what came may be cut short.
VONDREL_ID_EXCEPTION(EIdTLSTruncated, EIdTLSError);

#undef VONDREL_ID_EXCEPTION

// The message texts, exactly as the user reads them.
// The Windows Sockets numbers that the engine tests for (the socket layer
// maps the system's numbers onto them, IdStack.h).
namespace IdWSA {
inline constexpr int32_t Interrupted = 10004;          // WSAEINTR
inline constexpr int32_t WouldBlock = 10035;           // WSAEWOULDBLOCK
inline constexpr int32_t InProgress = 10036;           // WSAEINPROGRESS
inline constexpr int32_t NotSocket = 10038;            // WSAENOTSOCK
inline constexpr int32_t AddressInUse = 10048;         // WSAEADDRINUSE
inline constexpr int32_t AddressNotAvailable = 10049;  // WSAEADDRNOTAVAIL
inline constexpr int32_t ConnectionAborted = 10053;    // WSAECONNABORTED
inline constexpr int32_t ConnectionReset = 10054;      // WSAECONNRESET
inline constexpr int32_t Shutdown = 10058;             // WSAESHUTDOWN
inline constexpr int32_t NoRecovery = 11003;           // WSANO_RECOVERY
}  // namespace IdWSA

namespace IdText {
inline constexpr const char* NotConnected = "Not Connected";
inline constexpr const char* ConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* MaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr const char* ReadTimeout = "Read Timeout";
inline constexpr const char* ClosedSocket = "Disconnected.";
inline constexpr const char* AlreadyConnected = "Already connected.";
inline constexpr const char* ConnectTimeout = "Connect timed out.";
inline constexpr const char* CouldNotBindSocket = "Could not bind socket. Address and port are already in use.";
inline constexpr const char* CannotAllocateSocket = "Cannot allocate socket.";
inline constexpr const char* NotEnoughDataInBuffer = "Not enough data in buffer.";
inline constexpr const char* NoDataToRead = "No data to read.";
inline constexpr const char* CommandNotSupported = "Command not supported.";
inline constexpr const char* UnsafeCommandLine =
    "Command refused: the text contains a line break or NUL character.";
inline constexpr const char* ReplyTooLarge = "Server reply too large (more than 1048576 bytes).";
inline constexpr const char* ConnectionBusy = "Another command is still waiting for the server.";
inline constexpr const char* InvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* InvalidPassiveReply = "Invalid passive mode reply from the server: %s";
inline constexpr const char* DataConnectionTimeout = "The server did not open the data connection in time.";
inline constexpr const char* DataSendTimeout = "The server stopped taking data.";
inline constexpr const char* NoDataConnection = "The server did not open the data connection.";
inline constexpr const char* DataConnectionMissing =
    "The data connection was not opened; nothing was transferred.";
inline constexpr const char* ListingLineTooLong = "The listing holds a line longer than %d bytes.";
inline constexpr const char* ListingTooLarge = "The listing is larger than %d bytes.";
inline constexpr const char* ListingTooManyLines = "The listing holds more than %d lines.";
inline constexpr const char* TransferAborted = "Transfer aborted";
inline constexpr const char* ServerAborted = "The server aborted the transfer: %s";
inline constexpr const char* TLSNotSupported = "The server does not support encryption.";
inline constexpr const char* TLSDataProtectionRefused = "The server refused to encrypt the data connections.";
inline constexpr const char* TLSHandshakeFailed = "The encryption handshake with the server failed: %s";
inline constexpr const char* TLSHandshakeTimeout = "The server did not complete the encryption handshake in time.";
inline constexpr const char* TLSPlainTextAfterAuth =
    "The encryption handshake with the server failed: it sent plain text after accepting AUTH TLS.";
inline constexpr const char* TLSHandshakeClosed = "The server closed the connection during the encryption handshake.";
inline constexpr const char* TLSCertificateNotTrusted = "The server's certificate is not trusted: %s";
inline constexpr const char* TLSCertificateChanged =
    "The server's certificate is not the one expected; its fingerprint is %s";
inline constexpr const char* TLSNoCertificate = "The server sent no certificate.";
inline constexpr const char* TLSHostMismatch = "The certificate is not for this host.";
inline constexpr const char* TLSTruncated =
    "The data connection ended without the encryption's closing alert: the transfer is incomplete.";
inline constexpr const char* TLSFailed = "The encrypted connection failed: %s";
inline constexpr const char* TLSSetupFailed = "Encryption could not be set up: %s";
}  // namespace IdText

// "Socket Error # <number>" CR LF and the number's text (empty when unknown).
std::string SocketErrorText(int32_t AErrorCode);

// Raises EIdSocketError for AErrorCode.
[[noreturn]] void RaiseSocketError(int32_t AErrorCode);
