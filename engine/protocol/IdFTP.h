// The FTP engine: one session with one FTP server over a control connection
// (RFC 959): connect, greeting, log-in (directly or through a login proxy),
// transfer type, system type; the directory and file commands; listings,
// downloads and uploads over active (PORT) or passive (PASV) data
// connections (EPRT and EPSV, RFC 2428, on an IPv6 control connection);
// status reports through OnStatus, progress through OnWork, the command and
// reply lines through OnLog.
//
// Reconnecting after a lost session (SessionLost()) needs nothing more than
// what a first connect does: Host, Port, Username, Password and every other
// setting survive the loss and CloseSession; CloseSession, OpenSession, then
// EnterDir back to the directory that was open (the caller keeps its path).
#pragma once

#include "IdFTPTypes.h"
#include "IdCertificate.h"
#include "IdFTPFeatures.h"
#include "IdFTPListItem.h"
#include "IdTCPClient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TIdSimpleServer;
class TIdTLSContext;

class TStream;

// The login proxy's address, credentials and form; copied by value.
struct TIdFtpProxySettings {
  // Host of the login proxy.
  std::string Host;
  // Login name for the proxy itself.
  std::string UserName;
  // Password for the proxy itself.
  std::string Password;
  // Login form.
  TIdFtpProxyType ProxyType = fpcmNone;
  // Port of the login proxy.
  int32_t Port = 0;
};

// A download has completed: the engine and the stream that received it.
using TIdFtpAfterGet = std::function<void(TIdComponent* ASender, TStream& VStream)>;

// Where a PASV or EPSV reply says the server listens.
struct TIdPassiveAddress {
  // The address a PASV reply names, empty for EPSV (never dialled: the
  // engine dials the control connection's peer).
  std::string Host;
  // The port to dial.
  int32_t Port = 0;
};

class TIdFTP : public TIdTCPClient {
public:
  // Port 21, active mode, binary type, no proxy.
  TIdFTP();
  // Closes the control socket without sending a command or reporting a status.
  ~TIdFTP() override;

  // Opens the control connection (through the proxy when one is set), reads
  // the 220 greeting and, with AAutoLogin, logs in, fires OnAfterClientLogin,
  // sends TYPE and SYST and reports "Connection established". ATimeout goes
  // to OpenConnection (-1: the default limit). A new session starts with
  // active data connections again (dpmActiveThenPassive) and keep-alive on.
  // With UseTLS the control
  // connection is encrypted before the greeting (implicit) or after it
  // ("AUTH TLS"), and an encrypted session sends "PBSZ 0" and "PROT P" right
  // after the log-in; each handshake is bounded by ReadTimeout (when 0, by
  // DefaultConnectTimeout). Also throws EIdTLSNotSupported,
  // EIdTLSCertificateRejected, EIdTLSHandshakeFailed (EIdTLSHandshakeTimeout),
  // EIdTLSDataProtectionRefused and EIdTLSError.
  // Throws what OpenConnection, SendCommand and ReadReply throw (a refused
  // code as EIdProtocolReplyError), EIdException "Command not supported." for
  // fpcmHttpProxyWithFtp, or what OnAfterClientLogin throws; on any failure
  // the session is closed (CloseSession) first.
  void OpenSession(bool AAutoLogin = true, int32_t ATimeout = -1);
  // Sends the user name and password in the form of ProxySettings.ProxyType;
  // copies the last reply into LoginReply.
  // Throws EIdProtocolReplyError for a refused code; EIdException
  // "Command not supported." for fpcmHttpProxyWithFtp.
  void LogIn();
  // Sends "TYPE A" or "TYPE I" after TransferType, expecting 200.
  // Throws as SendCommand.
  void SendTransferType();

  // The server's system type from SYST (the first reply line after its code), "Unknown" after a 500.
  const std::string& SystemType() const { return FSystemType; }
  // The login proxy settings (a copy is kept).
  const TIdFtpProxySettings& ProxySettings() const { return FProxySettings; }
  // Copies AValue into the engine's own proxy settings.
  void SetProxySettings(const TIdFtpProxySettings& AValue) { FProxySettings = AValue; }
  // The representation type of transfers.
  TIdFTPTransferType TransferType() const { return FTransferType; }
  // Stores the type and, when it changed on an open connection, sends TYPE.
  // Throws as SendTransferType (the new value is kept).
  void SetTransferType(TIdFTPTransferType AValue);

  // --- Directory and file commands -------------------------------------------------
  // The server's current directory: the text between the first double
  // quote of the 257 reply to "PWD" and the next single one, a doubled
  // quote inside standing for one (empty when the text is not closed).
  // Throws EIdProtocolReplyError for another code; as SendCommand.
  std::string CurrentDir();
  // "CWD " + APath, accepting 200 or 250. Throws as CurrentDir.
  void EnterDir(const std::string& APath);
  // "CDUP", accepting 200 or 250. Throws as CurrentDir.
  void EnterParentDir();
  // "MKD " + AName, accepting 257. Throws as CurrentDir.
  void MakeRemoteDir(const std::string& AName);
  // "DELE " + AName, accepting 250. Throws as CurrentDir.
  void RemoveFile(const std::string& AName);
  // The size that "SIZE " + AName reports (213), or -1 when the server
  // refuses or answers with something that is not a size of 0 to 2^63-1.
  // Throws as SendCommand (never for a reply code).
  int64_t RemoteSize(const std::string& AName);
  // Whether the server takes "REST" (asked once for the engine's life:
  // "REST 1", then "REST 0"). Throws as SendCommand (never for a reply code).
  bool ProbeResume();
  // Downloads AName ("RETR ") into AStream at its position, resuming at that
  // position when AResume and the server allows it; then AfterRetrieve.
  // Throws as DownloadData.
  void Retrieve(const std::string& AName, TStream& AStream, bool AResume);
  // Sends AText and returns the reply's code, whatever it is.
  // Throws as SendCommand (never for a reply code).
  int16_t SendUncheckedCommand(const std::string& AText);
  // Keeps an idle session from being dropped by the server: meant for a
  // timer of the window. Sends "NOOP" and returns true when the server
  // takes it (2xx). Sends nothing and returns true while a command or
  // transfer runs (its own traffic keeps the session alive). Returns false,
  // sending nothing, when not connected, and once the server has refused a
  // NOOP in this session (the refusal itself returns false too; the session
  // goes on, only the keep-alive stops until the next OpenSession). Returns
  // false, sending nothing, when the server has closed the idle session
  // (ClosedWhileIdle: the session is then lost).
  // Throws as SendCommand when the connection fails (the session is lost).
  bool KeepAlive();

  // --- Commands beyond RFC 959 (RFC 2389, RFC 3659, and common extensions) --------------
  // None of these is sent by the commands above; each is sent only when called.
  // What the server offers: "FEAT" (RFC 2389) once per session, at the
  // first call; later calls (until the next OpenSession) send nothing. A
  // server that refuses FEAT offers nothing (Answered false).
  // Throws as SendCommand (never for a reply code).
  const TIdFTPFeatures& Features();
  // The entries of the directory ADir (empty: the current one): "MLSD"
  // (RFC 3659 7) when Features() lists MLST, else a detailed listing ("LIST")
  // read by ParseListLine against the local clock. The lines also go into
  // LastListing. "." and ".." are left out.
  // Throws as ListDir.
  std::vector<TIdFTPListItem> ListEntries(const std::string& ADir);
  // The modification time of the file AName from "MDTM " (RFC 3659 3; UTC)
  // in seconds since 1970; unset when the server refuses (any code but 213)
  // or its answer is no time.
  // Throws as SendCommand (never for a reply code).
  std::optional<int64_t> ModificationTime(const std::string& AName);
  // Sets the modification time of the file AName to ATime (seconds since
  // 1970, UTC) with "MFMT YYYYMMDDHHMMSS NAME" (213), when Features() lists
  // MFMT; otherwise sends nothing and returns false.
  // Throws EIdProtocolReplyError for another code; as SendCommand.
  bool SetModificationTime(const std::string& AName, int64_t ATime);
  // The algorithm of the server's checksums ("SHA-256", "SHA-1", "MD5",
  // "CRC32"), chosen once per session at the first call: with HASH in
  // Features() the first of those four that it lists, made current with
  // "OPTS HASH NAME" (200) unless FEAT marks it current already (one that
  // OPTS refuses is passed over); else the first of XSHA256, XSHA1, XMD5 and
  // XCRC that FEAT lists. Empty when none; nothing but FEAT is sent then.
  // Throws as SendCommand (never for a reply code).
  std::string ChecksumAlgorithm();
  // The server's checksum of the whole file AName in ChecksumAlgorithm(),
  // lower-case hex: "HASH NAME" (213; the range it names must be the whole
  // file, whose size "SIZE" asks), or the X command (213 or 250).
  // Throws EIdException when the server computes none, EIdProtocolReplyError
  // for another code, EIdChecksumReplyError for a reply that is no checksum
  // of the whole file; as SendCommand.
  std::string Checksum(const std::string& AName);
  // Renames AFrom to ATo: "RNFR " (350), then "RNTO " (250).
  // Throws EIdProtocolReplyError for another code (no RNTO after a refused RNFR); as SendCommand.
  void Rename(const std::string& AFrom, const std::string& ATo);
  // "RMD " + AName, accepting 250 (the folder must be empty).
  // Throws EIdProtocolReplyError for another code; as SendCommand.
  void RemoveDir(const std::string& AName);
  // "SITE CHMOD MODE NAME" with AMode in octal ("755"), accepting 200.
  // Throws EIdException "Not a file mode: N" for a mode above 07777 (nothing
  // is sent); EIdProtocolReplyError for another code; as SendCommand.
  void ChangeMode(const std::string& AName, uint32_t AMode);

  // --- Transfers ---------------------------------------------------------------------
  // Fetches a listing ("LIST " with ADetails, else "NLST ", then ASpecifier;
  // blanks and control characters trimmed at both ends) and puts its lines
  // into ADest (when given) and LastListing; both stay as they were on failure.
  // Throws as DownloadData; EIdListingLineTooLong, EIdListingTooLarge and
  // EIdListingTooManyLines past the bounds of TIdLineSplitter, after closing
  // the data connection and reading the server's reply that ends the
  // transfer (the session stays in step).
  void ListDir(std::vector<std::string>* ADest, const std::string& ASpecifier, bool ADetails);
  // Fetches a listing as ListDir does, under the same bounds, but hands each
  // line to AOnLine as it arrives instead of keeping it (LastListing stays as
  // it was): a listing printed while it comes, never held whole. The last
  // line, when it has no ending, comes once the transfer has completed. On
  // a failure the lines handed over so far are all there is.
  // Throws as ListDir, and what AOnLine throws (the session is then lost).
  void ListDirLines(const std::string& ASpecifier, bool ADetails, const std::function<void(std::string_view)>& AOnLine);
  // Uploads ASource as AName: "STOU" when AName is empty, "APPE " when
  // AAppend, else "STOR ". Throws as UploadData.
  void Store(TStream& ASource, const std::string& AName, bool AAppend);
  // Cancels the running transfer and keeps the session: meant for a handler
  // run during a transfer's wait or between chunks of its data. Once the
  // transfer command has gone out, sends "ABOR" (RFC 959; its replies are
  // read by the transfer) and closes the data connection (and listener);
  // before that, only marks the transfer so that its command is never sent.
  // The transfer then reports "Transfer aborted" and raises
  // EIdTransferAborted. Only the first call of a transfer acts; outside a
  // transfer it does nothing. Raises nothing: a failed send shows when the
  // transfer reads the replies (the session is lost).
  virtual void AbortTransfer();
  // Sends ACommand and receives its data into ADest at ADest's position
  // ("REST " first when AResume), then reads the final reply. On an
  // encrypted session the data must end with TLS's closing alert, else
  // EIdTLSTruncated (the server's reply to the transfer is read: in step).
  // Throws EIdConnectionBusy (a transfer is already running), EConvertError
  // and EIdInvalidPassiveReply (a bad PASV reply), EIdProtocolReplyError,
  // the connect and socket errors, EIdDataConnectionTimeout and
  // EIdReadTimeout (after ReadTimeout), EIdNoDataConnection (active mode:
  // the server reported success without connecting to us),
  // EIdDataConnectionMissing (active mode: the wait for the server's
  // connection was cancelled or its accept failed), and ADest's write
  // errors. In active mode a reply that arrives instead of the server's
  // connection ends the wait at once. After a failure once the command has
  // been taken, the session is lost (LoseSession): its replies are out of
  // step. EIdTransferAborted after AbortTransfer: the replies that end the
  // transfer and answer ABOR are read (426 or 450/451, then 225 or 226; or
  // one 225 or 226), then "NOOP" is sent and read to take a second late
  // reply (the transfer's 226 and ABOR's own) and find the session in step.
  // When any of that fails (ReadTimeout, a closed connection) the session is
  // lost, and EIdTransferAborted is still what is raised.
  void DownloadData(const std::string& ACommand, TStream& ADest, bool AResume);
  // Sends ACommand and ASource's bytes (from its position in passive mode,
  // all of it in active mode), then reads the final reply.
  // Throws as DownloadData, EIdWriteTimeout instead of EIdReadTimeout,
  // EIdNoDataToRead and ASource's read errors.
  void UploadData(const std::string& ACommand, TStream& ASource);
  // Sends "PASV" (227), or "EPSV" (229) on an IPv6 control connection,
  // and parses where the server listens.
  // Throws as SendCommand, ParsePassiveReply and ParseExtendedPassiveReply.
  TIdPassiveAddress RequestPassive();
  // Sends "PORT" with AHandle's local address and port, or "EPRT" for an
  // IPv6 address (200). Throws as SendCommand.
  void AnnouncePort(const TIdSocketHandle& AHandle);
  // Gives the new data connection the engine's buffer sizes, ReadTimeout and work handlers.
  void PrepareDataConnection();
  // The data connection of the running transfer, null between transfers.
  TIdTCPConnection* DataConnection() const { return FDataConnection.get(); }
  // Fires OnAfterGet after a completed download.
  virtual void AfterRetrieve(TStream& AStream);
  // Closes the data connection's socket (and listener), if a transfer runs.
  virtual void CloseDataConnection();
  // Also ends a wait on the data connection or its listener.
  void CancelWait() override;
  // Also closes a running transfer's data connection, so a Disconnect from a
  // handler during a transfer ends the transfer's waits at once.
  void CloseSession() override;
  // Also true while the data connection or its listener waits.
  bool Waiting() const override;
  // Refuses a command from a handler run during a transfer's wait.
  void SendText(std::string_view AText) override;
  // Inside OpenSession only closes the socket: OpenSession's failure path
  // closes the session and reports that, once.
  void LoseSession() override;
  // Also refused during a transfer's wait; a 421 reply (the server closes
  // the session) loses the session (LoseSession) before its code is judged.
  int16_t ReadReply(const std::vector<int16_t>& AExpected = {}) override;

  // The lines of a listing: CR, LF and CR LF end a line; a last line without
  // an ending counts; the first NUL ends the text.
  static std::vector<std::string> SplitLines(std::string_view ABytes);
  // Host and port from the first line of a 227 reply (RFC 959 4.1.2: h1,h2,h3,h4,p1,p2).
  // Throws EConvertError when p1 or p2 is not an integer; EIdInvalidPassiveReply
  // when a number is out of range or the port is 0.
  static TIdPassiveAddress ParsePassiveReply(const std::string& ALine);
  // "PORT h1,h2,h3,h4,p1,p2" for AIP and APort.
  static std::string PortCommand(const std::string& AIP, int32_t APort);
  // The port in the first line of a 229 reply (RFC 2428 3:
  // "(<d><d><d><port><d>)", <d> one character from "!" to "~").
  // Throws EIdInvalidPassiveReply when the parentheses, the delimiters or
  // the port (1 to 65535, digits only) are not so, or more text is inside.
  static int32_t ParseExtendedPassiveReply(const std::string& ALine);
  // "EPRT |1|a.b.c.d|port|" or "EPRT |2|ipv6|port|" for AIP and APort (RFC 2428 2).
  static std::string ExtendedPortCommand(const std::string& AIP, int32_t APort);
  // ALine as the message log shows it: a "PASS" line (any letter case)
  // becomes "PASS ********", whatever it carries (a password, or in the
  // proxy forms "password@proxypassword"); other lines are unchanged.
  static std::string MaskedCommand(std::string_view ALine);
  // The size in a SIZE reply's text lines, or -1.
  static int64_t ParseSizeReply(const std::vector<std::string>& ALines);

  // Login name, sent with "USER ".
  std::string Username;
  // Password, sent only with "PASS "; never reported.
  std::string Password;
  // Data connection mode (passive when true). Kept for callers that set it:
  // true means passive whatever DataPortMode says.
  bool Passive = false;
  // How data connections are opened when Passive is false.
  TIdDataPortMode DataPortMode = dpmActive;
  // dpmActiveThenPassive: how long a transfer waits for the server's active
  // connection before it is repeated in passive mode, in ms (ReadTimeout,
  // when not 0 and shorter, still bounds it).
  int32_t ActiveConnectTimeout = 10000;
  // Passive downloads and uploads send "PASV" (or "EPSV"), PipelinedLeader
  // and the transfer command at once, instead of
  // waiting for each reply: a round trip or two less a file, for a
  // transfer queue's connections over a slow link. Any failure of such a
  // transfer but a refusal of its command loses the session (replies may
  // still be owed). Off by default: the commands wait for their replies.
  bool PipelinePassive = false;
  // A command sent before the next pipelined transfer's command (then
  // emptied), never during the transfer: some servers leave a command that
  // comes while data moves unanswered. Its reply, whatever its code, is
  // read right after the passive one and kept in PipelinedLeaderReply.
  std::string PipelinedLeader;
  TIdRFCReply PipelinedLeaderReply;
  // Whether the next transfer uses passive mode: Passive, dpmPassive, or
  // dpmActiveThenPassive after active mode failed in this session.
  bool PassiveInUse() const;
  // Encryption of the control and data connections.
  TIdUseTLS UseTLS = utNoTLSSupport;
  // A bundle of trusted certificates (PEM) used instead of the system's store; empty: the system's.
  std::string CAFile;
  // Asked when the server's certificate does not verify.
  TIdVerifyPeerEvent OnVerifyPeer;
  // utUseExplicitTLS: asked when the server refuses "AUTH TLS" (AReply is
  // its answer), before the log-in sends anything. True goes on in plain FTP;
  // false ends the session with EIdTLSNotSupported. Without a handler the
  // session goes on in plain FTP.
  std::function<bool(const TIdRFCReply& AReply)> OnTLSRefused;
  // The SHA-256 fingerprint of the certificate that the control connection
  // accepted (as TIdCertificateInfo::Fingerprint); empty when plain.
  std::string PeerFingerprint() const;
  // Whether the control connection is encrypted now.
  bool Encrypted() const;
  // The encrypted session's protocol and cipher ("TLSv1.3 TLS_AES_256_GCM_SHA384"); empty when plain.
  std::string TLSDescription() const;
  // When set, the server's certificate must have exactly this SHA-256
  // fingerprint (as TIdCertificateInfo::Fingerprint; colons and letter case
  // do not matter): it is then trusted whether or not it verifies, and any
  // other certificate is refused without asking OnVerifyPeer.
  std::string TrustedFingerprint;
  // The port of implicit TLS by custom (RFC 4217 leaves it to the server; 990 is the usual one).
  static constexpr int32_t DefaultImplicitTLSPort = 990;
  // Fired after a successful log-in.
  TNotifyEvent OnAfterClientLogin;
  // Fired after a download that completed (Retrieve).
  TIdFtpAfterGet OnAfterGet;

  // A copy of the last reply of the log-in sequence.
  TIdRFCReply LoginReply;
  // The lines of the most recent listing.
  std::vector<std::string> LastListing;
  // Whether the last download or upload ended with the server's 426 or 450
  // (then 225 or 226) although AbortTransfer was not called: the transfer
  // returned normally, but its data is incomplete. Cleared by the next one.
  bool ServerAborted() const { return FServerAborted; }
  // Throws EIdServerAborted ("The server aborted the transfer: TEXT", TEXT
  // the 426 or 450 reply's lines) when ServerAborted().
  void CheckTransferComplete() const;
  // Whether the resume probe has run, and what it found.
  bool ResumeProbed = false;
  bool ResumeAllowed = false;

  // The status text reported (hsStatusText) when a session turns from active to passive mode.
  static constexpr const char* ActiveFailedText = "Active mode failed; using passive mode.";

protected:
  // Masks a password for the message log (MaskedCommand).
  std::string LoggedCommand(std::string_view ALine) const override { return MaskedCommand(ALine); }
  // A new listener for an active-mode transfer (tests put one of their own
  // here to end the wait for the server's connection as a failed accept does).
  virtual std::unique_ptr<TIdSimpleServer> CreateListener();

private:
  // --- TLS (RFC 4217) ---
  // After the greeting: "AUTH TLS" and, on 234, the handshake; a refusal
  // goes on in plain FTP, or ends with EIdTLSNotSupported when TLS is required.
  // Throws as SendCommand and EncryptControl, EIdTLSNotSupported.
  void NegotiateTLS();
  // Runs the control connection's handshake and judges the certificate.
  // Throws what TIdIOHandlerSocket::StartTLS and TIdTLSContext throw.
  void EncryptControl();
  // After the log-in on an encrypted session: "PBSZ 0" and "PROT P" (200 each).
  // Throws EIdTLSDataProtectionRefused for another code; as SendCommand.
  void ProtectData();
  // Encrypts a data connection whose server side is there (after its 1xx
  // reply or its accept), resuming the control connection's session; only
  // the control connection's certificate is accepted. AReceiving: the data
  // must end with the closing alert.
  // Throws what TIdIOHandlerSocket::StartTLS throws.
  void EncryptData(TIdTCPConnection& AData, bool AReceiving);
  // Ends an upload's data with the closing alert (when encrypted).
  // Throws what TIdIOHandlerSocket::ShutdownTLS throws.
  void EndDataSent(TIdTCPConnection& AData);
  // The limit of a handshake: ReadTimeout, or the connect limit when that is 0.
  int TLSHandshakeLimit() const;

  // Sends "USER " + AUser (expecting 230 or 331) and, on 331, "PASS " + APass (expecting 230).
  void SendUserPass(const std::string& AUser, std::string_view APass);
  // Logs in to the proxy itself when its user name is set.
  void ProxyLogIn();

  // Makes AConnection the data connection of a transfer; refuses a second one.
  // Throws EIdConnectionBusy.
  template <typename T>
  T& AdoptDataConnection(std::unique_ptr<T> AConnection);
  // Cleans up after a failed transfer; loses the session when its replies are out of step.
  void FailTransfer(bool AOutOfStep);
  // Closes and frees the data connection, if any; raises nothing.
  void DropDataConnection();
  // After the data was refused here and its connection closed: reads the
  // server's one reply that ends the transfer, whatever its code; loses the
  // session when none can be read. Raises nothing.
  void ReadReplyToRefusedData();
  // Ends a download whose data this side refused (too large a listing, a
  // cut-short TLS stream): cleans up and reads the server's reply to it.
  void RefuseData();
  // Whether a transfer that failed at AStage (0: command not sent, 1: sent,
  // 2: taken) left the control connection's replies out of step; called
  // while the error is being handled.
  static bool OutOfStep(int AStage);
  // Reads the reply that ends a transfer (226 ...; 426 or 450 then 226 means aborted).
  void FinalReply();
  // The end of a transfer whose data moved: finishes an abort, drops the data
  // connection, reports "Transfer complete" and reads the final reply.
  // Throws as FinalReplyOrAbort.
  void CompleteTransfer();
  // Reads the final reply; an abort during its wait ends the transfer as aborted.
  // Throws as FinalReply, EIdTransferAborted.
  void FinalReplyOrAbort();
  // Whether the transfer command is to be sent: false after an abort, which
  // is then raised. Throws EIdTransferAborted.
  void CheckNotAborted() const;
  // Sends "ABOR" while another wait of the control connection may be running.
  void SendAbort();
  // Ends an aborted transfer: cleans up, reports "Transfer aborted", reads
  // what the server still owes (ACompletionTaken: a 2xx reply after the
  // abort was read already) and loses the session when that fails.
  // Throws EIdTransferAborted, always.
  [[noreturn]] void FinishAbort(bool ACompletionTaken);
  // Reads replies until the one that completes the transfer (2xx).
  void ReadAbortReplies();
  // Sends "NOOP" and reads until its reply, passing over late transfer replies.
  void Resynchronize();
  // Called while an error is handled: whether it was a 2xx reply read out of turn.
  static bool CompletionTaken();
  // After an active-mode wait that ended without a connection: when the
  // server sent a reply instead, reads it and raises it.
  // Throws EIdProtocolReplyError (an error reply), EIdNoDataConnection (a
  // positive one), EIdDataConnectionMissing (no reply either).
  [[noreturn]] void RaiseNoConnection();
  // The address to dial in passive mode: the control connection's peer.
  std::string PassiveHost(const TIdPassiveAddress& AAddress) const;
  // Creates the passive-mode data connection and dials the server's port.
  // Throws what AdoptDataConnection and OpenConnection throw.
  TIdTCPClient& ConnectPassive(const TIdPassiveAddress& AAddress);
  // Creates the active-mode listener on the control connection's local
  // address, open only to its peer, and announces it with PORT or EPRT.
  // Throws what AdoptDataConnection, StartListening and AnnouncePort throw.
  TIdSimpleServer& ListenActive();
  // Whether the control connection is IPv6 (the data commands are then EPSV and EPRT).
  bool ExtendedMode() const;
  // The transfer's steps in each mode, from the data connection to the data
  // moved (the final reply is CompleteTransfer's).
  void DownloadActive(const std::string& ACommand, TStream& ADest, bool AResume);
  void DownloadPassive(const std::string& ACommand, TStream& ADest, bool AResume);
  // PipelinePassive: sends the passive request, ACommand and the follower at
  // once and returns where the server listens. Any failure loses the session.
  TIdPassiveAddress SendPipelined(const std::string& ACommand);
  // Sends ASource's bytes over the open data connection AData, ends them
  // (the closing alert when encrypted) and closes it.
  void SendUploadData(TIdTCPClient& AData, TStream& ASource);
  // The address in the last reply to PASV (AExtended: EPSV).
  TIdPassiveAddress PassiveAddressOfReply(bool AExtended) const;
  void UploadActive(const std::string& ACommand, TStream& ASource);
  void UploadPassive(const std::string& ACommand, TStream& ASource);
  // Runs an active-mode transfer's steps. In dpmActiveThenPassive, when
  // they fail in a way that passive mode may mend (PORT or EPRT refused, a
  // 425 reply, no connection within ActiveConnectTimeout), cleans up, puts
  // the session back in step (ABOR after a timeout), turns the session
  // passive, reports ActiveFailedText and returns false. Otherwise true, or
  // the error.
  bool RunActive(const std::function<void()>& ASteps);
  // Called while an error of the active steps is handled: whether passive
  // mode may mend it, and whether the server still owes replies (ASync).
  bool ActiveModeFailed(bool& ASync) const;
  // After a timed-out active connection: sends ABOR and reads up to the
  // reply of a NOOP, bounded by ActiveConnectTimeout. Throws when that fails.
  void ResynchronizeAfterActive();

  std::unique_ptr<TIdTCPConnection> FDataConnection;
  // The TLS settings of the session (made at the first handshake, again when CAFile changed).
  std::unique_ptr<TIdTLSContext> FTLSContext;
  // The host and port the control connection dialled (the proxy's when one is used).
  std::string FTLSHost;
  int32_t FTLSPort = 0;
  // "PROT P" was accepted: data connections are encrypted.
  bool FDataProtected = false;
  // The running transfer's stage (see DownloadData), -1 between transfers.
  int FTransferStage = -1;
  // AbortTransfer ran during the running transfer.
  bool FAborted = false;
  // OpenSession is running.
  bool FOpeningSession = false;
  // The last transfer's final reply was 426 or 450 without AbortTransfer, and its text.
  bool FServerAborted = false;
  std::string FServerAbortText;
  // Active mode failed in this session (dpmActiveThenPassive).
  bool FPassiveFallback = false;
  // The server refused NOOP in this session.
  bool FKeepAliveRefused = false;
  // FEAT has been asked in this session, and what it answered.
  bool FFeaturesAsked = false;
  TIdFTPFeatures FFeatures;
  // The session's checksum has been chosen, and how it is asked.
  bool FChecksumChosen = false;
  struct TChecksumChoice {
    std::string Algorithm;
    // "HASH", or the X command ("XSHA256" ...).
    std::string Command;
  } FChecksum;
  // The PORT or EPRT of the running transfer is being sent.
  bool FAnnouncing = false;
  std::string FSystemType;
  TIdFtpProxySettings FProxySettings;
  TIdFTPTransferType FTransferType = ftBinary;
};
