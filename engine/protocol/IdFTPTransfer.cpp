// TIdFTP: data connections (RFC 959 3.2, PORT and PASV; RFC 2428, EPRT and
// EPSV), the fallback from active to passive mode, listings, downloads and
// uploads, and the final reply of a transfer.
#include "IdFTP.h"

#include "IdException.h"
#include "IdLineSplitter.h"
#include "IdStrings.h"
#include "IdSimpleServer.h"
#include "Stream.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <functional>
#include <sys/socket.h>
#include <utility>

namespace {

const std::vector<int16_t> KFinalCodes = {225, 226, 250, 426, 450};

// Replies that may still follow ABOR's answer: the transfer's own, late
// (425: a server that gave up connecting to an active-mode listener).
const std::vector<int16_t> KLateCodes = {225, 226, 425, 426, 450, 451};

// RFC 959 4.2: "Can't open data connection."
constexpr int32_t KCannotOpenData = 425;

// Replies read while an aborted transfer ends, at most: a 1xx, a 4xx and the 2xx, with room.
constexpr int KMaxAbortReplies = 4;

// Marks a transfer as running for AbortTransfer until the transfer call returns.
struct TTransferScope {
  int& Stage;
  bool& Aborted;
  TTransferScope(int& AStage, bool& AAborted) : Stage(AStage), Aborted(AAborted) {
    Stage = 0;
    Aborted = false;
  }
  ~TTransferScope() {
    Stage = -1;
    Aborted = false;
  }
  TTransferScope(const TTransferScope&) = delete;
  TTransferScope& operator=(const TTransferScope&) = delete;
};

// RFC 959 4.2: "Service not available, closing control connection."
constexpr int32_t KServiceClosing = 421;

std::string Format(const char* AFormat, const std::string& AValue) {
  std::string text(AFormat);
  text.replace(text.find("%s"), 2, AValue);
  return text;
}

// A reply's lines as one text, joined by blanks.
std::string JoinedText(const TIdRFCReply& AReply) {
  std::string text;
  for (const std::string& line : AReply.Text) text += (text.empty() ? "" : " ") + line;
  return text;
}

// A decimal integer as the runtime reads one: leading blanks, an optional
// sign, digits and nothing after them.
bool ReadInteger(const std::string& AText, int64_t& AValue) {
  size_t pos = AText.find_first_not_of(' ');
  if (pos == std::string::npos) return false;
  const char* first = AText.data() + pos;
  const char* last = AText.data() + AText.size();
  // One sign only: "+-1" is no number.
  if (*first == '+' && ++first != last && *first == '-') return false;
  const auto [end, error] = std::from_chars(first, last, AValue);
  return error == std::errc() && end == last && AValue >= INT32_MIN && AValue <= INT32_MAX;
}

int64_t StrToInt(const std::string& AText) {
  int64_t value = 0;
  if (!ReadInteger(AText, value)) throw EConvertError(Format(IdText::InvalidInteger, AText));
  return value;
}

bool IsOctet(const std::string& AText) {
  int64_t value = 0;
  return ReadInteger(AText, value) && value >= 0 && value <= 255;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

std::vector<std::string> TIdFTP::SplitLines(std::string_view ABytes) {
  TIdLineSplitter splitter;
  splitter.Write(ABytes.data(), static_cast<int64_t>(ABytes.size()));
  return splitter.TakeLines();
}

TIdPassiveAddress TIdFTP::ParsePassiveReply(const std::string& ALine) {
  const std::string t(IdStrings::TrimControl(ALine));
  std::string s;
  const size_t open = t.find('('), close = t.find(')');
  if (open != std::string::npos && close != std::string::npos) {
    if (close > open) s = t.substr(open + 1, close - open - 1);
  } else {
    const size_t blank = t.rfind(' ');
    s = blank == std::string::npos ? t : t.substr(blank + 1);
  }
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t comma = s.find(',', start);
    fields.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  fields.resize(std::max<size_t>(fields.size(), 6));
  TIdPassiveAddress address;
  address.Host = fields[0] + "." + fields[1] + "." + fields[2] + "." + fields[3];
  const int64_t p1 = StrToInt(fields[4]);
  const int64_t p2 = StrToInt(fields[5]);
  // Refused before anything is dialled: no such address or port exists.
  const bool octets = std::all_of(fields.begin(), fields.begin() + 4, IsOctet);
  if (!octets || p1 < 0 || p1 > 255 || p2 < 0 || p2 > 255 || p1 * 256 + p2 == 0)
    throw EIdInvalidPassiveReply(Format(IdText::InvalidPassiveReply, s));
  address.Port = static_cast<int32_t>(p1 * 256 + p2);
  return address;
}

std::string TIdFTP::PortCommand(const std::string& AIP, int32_t APort) {
  std::string ip = AIP;
  std::replace(ip.begin(), ip.end(), '.', ',');
  return "PORT " + ip + "," + std::to_string(APort / 256) + "," + std::to_string(APort % 256);
}

int32_t TIdFTP::ParseExtendedPassiveReply(const std::string& ALine) {
  const std::string t(IdStrings::TrimControl(ALine));
  const size_t open = t.find('(');
  // The last ")": the delimiter may be one too.
  const size_t close = open == std::string::npos ? std::string::npos : t.rfind(')');
  if (close != std::string::npos && close < open) throw EIdInvalidPassiveReply(Format(IdText::InvalidPassiveReply, t));
  const std::string s = close == std::string::npos ? t : t.substr(open + 1, close - open - 1);
  const auto invalid = [&] { return EIdInvalidPassiveReply(Format(IdText::InvalidPassiveReply, s)); };
  if (close == std::string::npos || s.size() < 5) throw invalid();
  // RFC 2428 3: "(<d><d><d><tcp-port><d>)"; the address fields stay empty.
  const char d = s[0];
  if (d < 33 || d > 126 || (d >= '0' && d <= '9') || s[1] != d || s[2] != d || s.back() != d) throw invalid();
  const std::string digits = s.substr(3, s.size() - 4);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    throw invalid();
  const int32_t port = std::stoi(digits);
  if (port < 1 || port > 65535) throw invalid();
  return port;
}

std::string TIdFTP::ExtendedPortCommand(const std::string& AIP, int32_t APort) {
  const char* protocol = AIP.find(':') == std::string::npos ? "1" : "2";
  return std::string("EPRT |") + protocol + "|" + AIP + "|" + std::to_string(APort) + "|";
}

// ---------------------------------------------------------------------------
// Entry points

namespace {

// "LIST" or "NLST" with the specifier, trimmed of blanks and control characters at both ends.
std::string ListCommand(const std::string& ASpecifier, bool ADetails) {
  return std::string(IdStrings::TrimControl((ADetails ? "LIST " : "NLST ") + ASpecifier));
}

}  // namespace

void TIdFTP::ListDir(std::vector<std::string>* ADest, const std::string& ASpecifier, bool ADetails) {
  TIdLineSplitter listing;
  DownloadData(ListCommand(ASpecifier, ADetails), listing, false);
  std::vector<std::string> lines = listing.TakeLines();
  if (ADest) *ADest = lines;
  LastListing = std::move(lines);
}

void TIdFTP::ListDirLines(const std::string& ASpecifier, bool ADetails,
                          const std::function<void(std::string_view)>& AOnLine) {
  TIdLineSplitter listing(AOnLine);
  DownloadData(ListCommand(ASpecifier, ADetails), listing, false);
  listing.TakeLines();  // the last line, when it has no ending
}

void TIdFTP::Store(TStream& ASource, const std::string& AName, bool AAppend) {
  if (AName.empty()) {
    UploadData("STOU", ASource);
  } else if (AAppend) {
    UploadData("APPE " + AName, ASource);
  } else {
    UploadData("STOR " + AName, ASource);
  }
}

void TIdFTP::AbortTransfer() {
  if (FTransferStage < 0 || FAborted) return;
  FAborted = true;
  // Before the command went out there is nothing for the server to abort.
  if (FTransferStage >= 1 && IsConnected()) {
    try {
      SendAbort();
    } catch (...) {
      // The transfer's reads find the broken session and lose it.
    }
  }
  CloseDataConnection();
}

void TIdFTP::SendAbort() {
  // RFC 959 lets ABOR go out while the transfer command's replies are
  // awaited; the guard against a second exchange is lifted for this one line.
  const int depth = std::exchange(FWaitDepth, 0);
  try {
    TIdTCPClient::SendText("ABOR\r\n");
  } catch (...) {
    FWaitDepth = depth;
    throw;
  }
  FWaitDepth = depth;
  if (OnLog) OnLog(this, lkCommand, "ABOR");
}

// ---------------------------------------------------------------------------
// The data connection

template <typename T>
T& TIdFTP::AdoptDataConnection(std::unique_ptr<T> AConnection) {
  // A handler run during a transfer's wait must not start another one: it
  // would replace the data connection that the first is using.
  if (FDataConnection) throw EIdConnectionBusy(IdText::ConnectionBusy);
  T& result = *AConnection;
  FDataConnection = std::move(AConnection);
  PrepareDataConnection();
  return result;
}

std::unique_ptr<TIdSimpleServer> TIdFTP::CreateListener() { return std::make_unique<TIdSimpleServer>(); }

void TIdFTP::PrepareDataConnection() {
  TIdTCPConnection& data = *FDataConnection;
  data.SendBufferSize = SendBufferSize;
  data.RecvBufferSize = RecvBufferSize;
  // The bound of the control connection's waits bounds the data's waits too.
  data.ReadTimeout = ReadTimeout;
  data.OnWork = OnWork;
  data.OnWorkBegin = OnWorkBegin;
  data.OnWorkEnd = OnWorkEnd;
  // A stop ends the data's waits as it ends the replies'.
  data.SetStopSignal(FStop);
}

bool TIdFTP::ExtendedMode() const { return FIOHandler && FIOHandler->Binding().Family() == AF_INET6; }

bool TIdFTP::PassiveInUse() const { return Passive || DataPortMode == dpmPassive || FPassiveFallback; }

TIdPassiveAddress TIdFTP::RequestPassive() {
  // RFC 2428: PASV can only name an IPv4 address.
  const bool extended = ExtendedMode();
  SendCommand(extended ? "EPSV" : "PASV", {extended ? int16_t{229} : int16_t{227}});
  return PassiveAddressOfReply(extended);
}

TIdPassiveAddress TIdFTP::PassiveAddressOfReply(bool AExtended) const {
  const std::string line = LastReply.Text.empty() ? std::string() : LastReply.Text.front();
  if (AExtended) return {std::string(), ParseExtendedPassiveReply(line)};
  return ParsePassiveReply(line);
}

TIdPassiveAddress TIdFTP::SendPipelined(const std::string& ACommand) {
  const bool extended = ExtendedMode();
  CheckNotAborted();
  FTransferStage = 1;
  try {
    SendLine(extended ? "EPSV" : "PASV");
    const bool leader = !PipelinedLeader.empty();
    if (leader) SendLine(std::exchange(PipelinedLeader, std::string()));
    SendLine(ACommand);
    ReadReply({extended ? int16_t{229} : int16_t{227}});
    const TIdPassiveAddress address = PassiveAddressOfReply(extended);
    if (leader) {
      ReadReply();
      PipelinedLeaderReply = LastReply;
    }
    return address;
  } catch (...) {
    // The transfer command's reply is still owed.
    LoseSession();
    throw;
  }
}

std::string TIdFTP::PassiveHost(const TIdPassiveAddress& AAddress) const {
  // Only the port is taken from the reply: a server must not be able to send
  // the client to another host (RFC 2577, "bounce" attacks).
  const std::string peer = FIOHandler ? FIOHandler->Binding().PeerAddress() : std::string();
  return peer.empty() ? AAddress.Host : peer;
}

TIdTCPClient& TIdFTP::ConnectPassive(const TIdPassiveAddress& AAddress) {
  TIdTCPClient& data = AdoptDataConnection(std::make_unique<TIdTCPClient>());
  data.Host = PassiveHost(AAddress);
  data.Port = AAddress.Port;
  data.OpenConnection(-1);
  return data;
}

TIdSimpleServer& TIdFTP::ListenActive() {
  TIdSimpleServer& data = AdoptDataConnection(CreateListener());
  data.BoundIP = FIOHandler ? FIOHandler->Binding().LocalAddress() : std::string();
  data.AllowedPeerIP = FIOHandler ? FIOHandler->Binding().PeerAddress() : std::string();
  data.WatchedReplies = this;
  if (DataPortMode == dpmActiveThenPassive)
    data.AcceptTimeout = ReadTimeout > 0 ? std::min(ReadTimeout, ActiveConnectTimeout) : ActiveConnectTimeout;
  data.StartListening();
  FAnnouncing = true;
  AnnouncePort(data.ListenBinding());
  FAnnouncing = false;
  return data;
}

void TIdFTP::AnnouncePort(const TIdSocketHandle& AHandle) {
  const std::string address = AHandle.LocalAddress();
  // RFC 2428: PORT can only name an IPv4 address.
  SendCommand(AHandle.Family() == AF_INET6 ? ExtendedPortCommand(address, AHandle.LocalPort())
                                           : PortCommand(address, AHandle.LocalPort()),
              {200});
}

void TIdFTP::CloseDataConnection() {
  if (FDataConnection) FDataConnection->CancelWait();
}

void TIdFTP::CancelWait() {
  TIdTCPClient::CancelWait();
  CloseDataConnection();
}

void TIdFTP::CloseSession() {
  CloseDataConnection();
  TIdTCPClient::CloseSession();
}

bool TIdFTP::Waiting() const {
  return TIdTCPClient::Waiting() || (FDataConnection && FDataConnection->Waiting());
}

void TIdFTP::SendText(std::string_view AText) {
  if (FDataConnection && FDataConnection->Waiting()) throw EIdConnectionBusy(IdText::ConnectionBusy);
  TIdTCPClient::SendText(AText);
}

int16_t TIdFTP::ReadReply(const std::vector<int16_t>& AExpected) {
  if (FDataConnection && FDataConnection->Waiting()) throw EIdConnectionBusy(IdText::ConnectionBusy);
  ReadRawReply();
  // RFC 959 4.2: 421 means the server is closing the control connection.
  if (LastReply.NumericCode() == KServiceClosing) LoseSession();
  return CheckReplyCode(static_cast<int16_t>(LastReply.NumericCode()), AExpected);
}

// ---------------------------------------------------------------------------
// Transfers

bool TIdFTP::OutOfStep(int AStage) {
  // Before the command went out, or when a refusal was read whole, the
  // control connection is in step; otherwise the server's final reply is
  // still to come.
  if (AStage == 0) return false;
  try {
    throw;
  } catch (const EIdProtocolReplyError&) {
    return false;
  } catch (const EIdUnsafeCommandLine&) {
    return false;  // refused before anything was sent
  } catch (const EIdNoDataConnection&) {
    return false;  // the reply that ends the transfer has been read
  } catch (const EIdListingLimitExceeded&) {
    return false;  // ListDir reads the reply that ends the transfer
  } catch (const EIdTLSTruncated&) {
    return false;  // so does a download cut short under TLS
  } catch (...) {
    return true;
  }
}

void TIdFTP::FailTransfer(bool AOutOfStep) {
  DropDataConnection();
  // The server will still answer the transfer command; that late reply must
  // never be read as the next command's.
  if (AOutOfStep) LoseSession();
  ReportStatus(ftpReady, "Transfer complete");
}

void TIdFTP::DropDataConnection() {
  if (FDataConnection) {
    try {
      FDataConnection->CloseSession();
    } catch (...) {
    }
    FDataConnection.reset();
  }
}

void TIdFTP::RefuseData() {
  if (FAborted) FinishAbort(false);
  // Refused here, not lost on the way: the session can stay in step.
  FailTransfer(false);
  ReadReplyToRefusedData();
}

void TIdFTP::ReadReplyToRefusedData() {
  // With the data connection closed under it, the server ends the transfer
  // with one reply (RFC 959 4.2: 426 or 451, or 226 when all had been sent).
  // Reading it, whatever it says, keeps the session in step; a session that
  // cannot give it is lost.
  try {
    ReadReply();
  } catch (...) {
    LoseSession();
  }
}

void TIdFTP::DownloadData(const std::string& ACommand, TStream& ADest, bool AResume) {
  if (FDataConnection || FTransferStage >= 0) throw EIdConnectionBusy(IdText::ConnectionBusy);
  FServerAborted = false;
  FServerAbortText.clear();
  TTransferScope scope(FTransferStage, FAborted);
  ReportStatus(ftpTransfer, "Starting FTP transfer");
  try {
    if (PassiveInUse() || !RunActive([&] { DownloadActive(ACommand, ADest, AResume); }))
      DownloadPassive(ACommand, ADest, AResume);
  } catch (const EIdListingLimitExceeded&) {
    RefuseData();
    throw;
  } catch (const EIdTLSTruncated&) {
    RefuseData();
    throw;
  } catch (...) {
    if (FAborted) FinishAbort(CompletionTaken());
    FailTransfer(OutOfStep(FTransferStage));
    throw;
  }
  CompleteTransfer();
}

// The stages (FTransferStage) in every mode: 0 nothing sent yet, 1 the
// command went out, 2 the server took it.

void TIdFTP::DownloadPassive(const std::string& ACommand, TStream& ADest, bool AResume) {
  if (PipelinePassive && !AResume) {
    TIdTCPClient& data = ConnectPassive(SendPipelined(ACommand));
    ReadReply({125, 150, 154});
    FTransferStage = 2;
    EncryptData(data, true);
    data.ReceiveUntilClose(ADest);
    data.CloseSession();
    return;
  }
  const TIdPassiveAddress address = RequestPassive();
  TIdTCPClient& data = ConnectPassive(address);
  if (AResume) SendCommand("REST " + std::to_string(ADest.Position()), {350});
  CheckNotAborted();
  FTransferStage = 1;
  SendLine(ACommand);
  ReadReply({125, 150, 154});
  FTransferStage = 2;
  EncryptData(data, true);
  data.ReceiveUntilClose(ADest);
  data.CloseSession();
}

void TIdFTP::DownloadActive(const std::string& ACommand, TStream& ADest, bool AResume) {
  TIdSimpleServer& data = ListenActive();
  if (AResume) SendCommand("REST " + std::to_string(ADest.Position()), {350});
  CheckNotAborted();
  FTransferStage = 1;
  SendCommand(ACommand, {125, 150, 154});
  FTransferStage = 2;
  if (!data.WaitForConnection()) {
    CheckNotAborted();
    RaiseNoConnection();
  }
  EncryptData(data, true);
  data.ReceiveUntilClose(ADest);
}

void TIdFTP::UploadData(const std::string& ACommand, TStream& ASource) {
  if (FDataConnection || FTransferStage >= 0) throw EIdConnectionBusy(IdText::ConnectionBusy);
  FServerAborted = false;
  FServerAbortText.clear();
  TTransferScope scope(FTransferStage, FAborted);
  ReportStatus(ftpTransfer, "Starting FTP transfer");
  try {
    if (PassiveInUse() || !RunActive([&] { UploadActive(ACommand, ASource); })) UploadPassive(ACommand, ASource);
  } catch (...) {
    if (FAborted) FinishAbort(CompletionTaken());
    FailTransfer(OutOfStep(FTransferStage));
    throw;
  }
  CompleteTransfer();
}

void TIdFTP::UploadPassive(const std::string& ACommand, TStream& ASource) {
  if (PipelinePassive && !FDataProtected) {
    TIdTCPClient& data = ConnectPassive(SendPipelined(ACommand));
    // The data goes out without waiting for the 1xx reply, the round trip
    // of a file saved; a refusal shows in the reply read after it.
    try {
      SendUploadData(data, ASource);
    } catch (const EIdSocketError&) {
      ReadReply({110, 125, 150});
      throw;
    }
    ReadReply({110, 125, 150});
    FTransferStage = 2;
    return;
  }
  TIdTCPClient* connected = PipelinePassive ? &ConnectPassive(SendPipelined(ACommand)) : nullptr;
  if (!connected) {
    const TIdPassiveAddress address = RequestPassive();
    CheckNotAborted();
    FTransferStage = 1;
    SendLine(ACommand);
    connected = &ConnectPassive(address);
  }
  TIdTCPClient& data = *connected;
  ReadReply({110, 125, 150});
  FTransferStage = 2;
  EncryptData(data, false);
  SendUploadData(data, ASource);
}

void TIdFTP::SendUploadData(TIdTCPClient& AData, TStream& ASource) {
  try {
    AData.SendStream(ASource, false);
    EndDataSent(AData);
  } catch (const EIdSocketError& e) {
    if (e.SocketErrorCode != IdWSA::NotSocket) throw;
  }
  AData.CloseSession();
}

void TIdFTP::UploadActive(const std::string& ACommand, TStream& ASource) {
  TIdSimpleServer& data = ListenActive();
  CheckNotAborted();
  FTransferStage = 1;
  SendCommand(ACommand, {125, 150});
  FTransferStage = 2;
  if (!data.WaitForConnection()) {
    CheckNotAborted();
    RaiseNoConnection();
  }
  EncryptData(data, false);
  data.SendStream(ASource, true);
  EndDataSent(data);
}

// ---------------------------------------------------------------------------
// Falling back from active to passive mode

bool TIdFTP::RunActive(const std::function<void()>& ASteps) {
  if (DataPortMode != dpmActiveThenPassive) {
    ASteps();
    return true;
  }
  FAnnouncing = false;
  std::exception_ptr error;
  bool sync = false;
  try {
    ASteps();
    return true;
  } catch (...) {
    const bool mendable = !FAborted && ActiveModeFailed(sync);
    FAnnouncing = false;
    if (!mendable) throw;
    error = std::current_exception();
  }
  DropDataConnection();
  if (sync) {
    try {
      ResynchronizeAfterActive();
    } catch (...) {
      // The replies are out of step for good: the transfer fails as it did.
      LoseSession();
      std::rethrow_exception(error);
    }
  }
  FTransferStage = 0;
  FPassiveFallback = true;
  ReportStatus(hsStatusText, ActiveFailedText);
  return false;
}

bool TIdFTP::ActiveModeFailed(bool& ASync) const {
  ASync = false;
  try {
    throw;
  } catch (const EIdProtocolReplyError& e) {
    // PORT or EPRT refused, or the server could not connect (RFC 959: 425).
    return FAnnouncing || e.ReplyCode == KCannotOpenData;
  } catch (const EIdDataConnectionTimeout&) {
    // The server took the command and never connected: it still owes its reply.
    ASync = FTransferStage >= 2;
    return ASync;
  } catch (...) {
    return false;
  }
}

void TIdFTP::ResynchronizeAfterActive() {
  // A server that never answers must not hold the session longer than the
  // wait that has just failed.
  const int32_t readTimeout = ReadTimeout;
  if (ReadTimeout == 0 || ReadTimeout > ActiveConnectTimeout) ReadTimeout = ActiveConnectTimeout;
  try {
    SendLine("ABOR");
    ReadAbortReplies();
    Resynchronize();
  } catch (...) {
    ReadTimeout = readTimeout;
    throw;
  }
  ReadTimeout = readTimeout;
}

void TIdFTP::CompleteTransfer() {
  // Data that ended because an abort closed its connection is cut short:
  // never taken as complete.
  if (FAborted) FinishAbort(false);
  // Closing the data connection tells the server that an upload is complete.
  FDataConnection.reset();
  ReportStatus(ftpReady, "Transfer complete");
  FinalReplyOrAbort();
}

void TIdFTP::CheckNotAborted() const {
  if (FAborted) throw EIdTransferAborted(IdText::TransferAborted);
}

void TIdFTP::FinalReplyOrAbort() {
  try {
    FinalReply();
  } catch (...) {
    if (FAborted) FinishAbort(CompletionTaken());
    throw;
  }
  // Aborted in the last moment: ABOR's own reply follows the transfer's.
  if (FAborted) FinishAbort(false);
}

bool TIdFTP::CompletionTaken() {
  try {
    throw;
  } catch (const EIdProtocolReplyError& e) {
    return e.ReplyCode >= 200 && e.ReplyCode < 300;
  } catch (...) {
    return false;
  }
}

void TIdFTP::FinishAbort(bool ACompletionTaken) {
  const bool commandSent = FTransferStage >= 1;
  DropDataConnection();
  ReportStatus(ftpAborted, "Transfer aborted");
  if (commandSent) {
    // The server answers the transfer command and ABOR (RFC 959 4.1.3);
    // reading all of that keeps the next command's reply its own.
    try {
      if (!ACompletionTaken) ReadAbortReplies();
      Resynchronize();
    } catch (...) {
      LoseSession();
    }
  }
  throw EIdTransferAborted(IdText::TransferAborted);
}

void TIdFTP::ReadAbortReplies() {
  for (int i = 0; i < KMaxAbortReplies; ++i) {
    const int16_t code = ReadReply();
    if (code >= 200 && code < 300) return;
  }
  throw EIdTransferAborted(IdText::TransferAborted);
}

void TIdFTP::Resynchronize() {
  // One 226 may be the transfer's and ABOR's together, or only the first of
  // two; the reply to NOOP tells which.
  SendLine("NOOP");
  for (int i = 0; i < KMaxAbortReplies; ++i) {
    const int16_t code = ReadReply();
    if (std::find(KLateCodes.begin(), KLateCodes.end(), code) == KLateCodes.end()) return;
  }
  throw EIdTransferAborted(IdText::TransferAborted);
}

void TIdFTP::RaiseNoConnection() {
  // Without a connection and without a word from the server (the wait was
  // cancelled, or the accept failed) nothing was transferred: never a success.
  if (!FIOHandler || (PendingInput().empty() && !FIOHandler->Readable(0)))
    throw EIdDataConnectionMissing(IdText::DataConnectionMissing);
  // The server has said why (RFC 959: 425 Can't open data connection): that
  // reply ends the transfer, in step.
  if (ReadReply() >= 400) RaiseReplyError();
  // A positive reply: the data went to someone else (a connection from
  // another address, refused above), or nowhere.
  throw EIdNoDataConnection(IdText::NoDataConnection);
}

void TIdFTP::CheckTransferComplete() const {
  if (FServerAborted) throw EIdServerAborted(Format(IdText::ServerAborted, FServerAbortText));
}

void TIdFTP::FinalReply() {
  const int16_t code = ReadReply(KFinalCodes);
  if (code == 426 || code == 450) {
    // The server's own abort: the caller learns it from ServerAborted().
    if (!FAborted) {
      FServerAborted = true;
      FServerAbortText = JoinedText(LastReply);
    }
    ReadReply({226, 225});
    ReportStatus(ftpAborted, "Transfer aborted");
  }
}
