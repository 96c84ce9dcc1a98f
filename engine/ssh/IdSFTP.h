// An SFTP session (version 3, the one OpenSSH speaks) over an SSH channel
// (TIdSSHSession): the remote file system of an SFTP server.
//
// Transfers are pipelined: up to MaxRequests READ or WRITE requests of
// BlockSize bytes are outstanding at once, replies are matched by id in
// whatever order they come, a short read is asked for again from where it
// stopped. Nothing the server sends is trusted: a packet longer than
// IdSFTP::KMaxPacket, a reply to a request never made, more data than asked
// or a gap in a file's data is a protocol error that ends the session
// (EIdSFTPProtocolError); a listing is bounded as an FTP listing is.
//
// The current folder is this side's: EnterDir asks the server for the
// folder's canonical path (REALPATH) and that it is a folder (STAT).
//
//   TIdSFTP sftp;
//   sftp.SSH.Host = "example.org";
//   sftp.SSH.Username = "me";
//   sftp.SSH.OnHostKey = [&](const TIdSSHHostKey& AKey) { return hosts.Check(...) == ...; };
//   sftp.Connect();
//   for (const TIdFTPListItem& item : sftp.ListEntries("/pub")) ...
#pragma once

#include "IdComponent.h"
#include "IdRemoteFileSystem.h"
#include "IdSFTPReply.h"
#include "IdSSHSession.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class TIdSFTP : public TIdComponent, public TIdRemoteFileSystem {
public:
  TIdSFTP();
  ~TIdSFTP() override;

  // The connection: host, port, user, password, keys, host-key check, time limits.
  TIdSSHSession SSH;
  // The message log: the requests sent (lkCommand) and the errors and events
  // the server reports (lkReply); never a secret.
  TIdLogEvent OnLog;
  // Requests outstanding at once in a transfer, and the bytes each moves.
  int32_t MaxRequests = 64;
  uint32_t BlockSize = 65536;
  // The most entries one listing takes, and the bytes of their names and lines.
  int64_t MaxListingEntries = 1'000'000;
  int64_t MaxListingBytes = int64_t{1} << 30;

  // Connects and logs in (TIdSSHSession::Connect), starts the SFTP
  // subsystem and agrees on version 3; the current folder is the server's
  // starting folder (the home folder, for OpenSSH).
  // Throws as TIdSSHSession::Connect; EIdSFTPProtocolError (no SFTP version 3).
  void Connect();

  // --- TIdRemoteFileSystem ----------------------------------------------------------
  std::string ProtocolName() const override { return "SFTP"; }
  bool IsConnected() override;
  void CloseSession() override;
  void SetStopSignal(std::shared_ptr<const TIdStopSignal> AStop) override;
  std::string CurrentDir() override { return FCurrentDir; }
  void EnterDir(const std::string& APath) override;
  void AbortTransfer() override { FAbortRequested = true; }
  std::vector<TIdFTPListItem> ListEntries(const std::string& ADir) override;
  int64_t ListedBytes() const override { return FListedBytes; }
  // LSTAT: a link as the link.
  std::optional<TIdFTPListItem> Stat(const std::string& APath) override;
  void ListLines(const std::string& ASpecifier, const std::function<void(std::string_view)>& AOnLine) override;
  void MakeDir(const std::string& APath) override;
  void RemoveDir(const std::string& APath) override;
  void RemoveFile(const std::string& APath) override;
  void Rename(const std::string& AFrom, const std::string& ATo) override;
  void ChangeMode(const std::string& APath, uint32_t AMode) override;
  int64_t FileSize(const std::string& APath) override;
  std::optional<int64_t> ModificationTime(const std::string& APath) override;
  bool SetModificationTime(const std::string& APath, int64_t ATime) override;
  void Download(const std::string& APath, TStream& ADest, bool AResume) override;
  void Upload(TStream& ASource, const std::string& APath, bool AResume) override;
  TIdRemoteOffers Offers() override { return {true, true, true}; }
  bool CanResume() override { return true; }

  // --- SFTP's own ----------------------------------------------------------------------
  // Upload (not resumed) that also sets the file's modification time to
  // AModified, sent after its CLOSE so that its answer comes in the same
  // round trip as the last writes'. Returns the server's text when it refused
  // the time (the file is complete all the same), empty when it took it.
  std::string UploadKeepingTime(TStream& ASource, const std::string& APath, int64_t AModified);

  // The attributes of APath itself (LSTAT: a link's own) or of what it leads to (STAT).
  TIdSFTPAttributes LinkAttributes(const std::string& APath);
  TIdSFTPAttributes Attributes(const std::string& APath);
  // The server's canonical absolute path of APath.
  std::string RealPath(const std::string& APath);
  // The extensions the server named in its version reply.
  const std::map<std::string, std::string>& Extensions() const { return FExtensions; }
  // An entry of a listing from a NAME entry: kind, size, time, mode, owner and group.
  static TIdFTPListItem ItemOf(const TIdSFTPName& AName);
  // The "ls -l" line of a NAME entry: the server's own, or one made from the attributes.
  static std::string LineOf(const TIdSFTPName& AName);

private:
  struct TRead {
    uint64_t Offset;
    uint32_t Length;
  };
  std::string Absolute(const std::string& APath) const;
  uint32_t NextId() { return ++FLastId; }
  // Queues a request; Flush sends what is queued in one piece.
  void Queue(TIdSFTPPacket& APacket);
  void Flush();
  // Sends one request and reads its reply (nothing else may be outstanding).
  TIdSFTPReply Exchange(TIdSFTPPacket& APacket, const std::string& ALogText);
  // The next packet from the server (a view valid until the next call).
  // Throws EIdSFTPProtocolError (too long, or the channel ended), as TIdSSHSession::Receive.
  std::string_view ReadPacket();
  TIdSFTPReply ReadReply();
  // Throws EIdSFTPStatus unless AReply is STATUS OK; EIdSFTPProtocolError for another type.
  void CheckOk(const TIdSFTPReply& AReply, const std::string& APath);
  [[noreturn]] void RaiseStatus(const TIdSFTPReply& AReply, const std::string& APath);
  [[noreturn]] void ProtocolError(const std::string& AText);
  std::string OpenHandle(uint8_t AType, const std::string& APath, uint32_t AFlags, const std::string& ALogText);
  void CloseHandle(const std::string& AHandle, bool ACheck);
  TIdSFTPAttributes StatOf(uint8_t AType, const std::string& APath);
  void SetAttributes(const std::string& APath, const TIdSFTPAttributes& AAttributes, const std::string& ALogText);
  // Reads a folder's entries, each handed to AOnName.
  void ReadFolder(const std::string& APath, const std::function<void(TIdSFTPName&)>& AOnName);
  void ReadLimits();
  // The upload behind Upload and UploadKeepingTime; ATimeError is set when AModified was refused.
  void Send(TStream& ASource, const std::string& APath, bool AResume, std::optional<int64_t> AModified,
            std::string& ATimeError);
  TIdSFTPPacket TimePacket(const std::string& APath, int64_t ATime);
  // Waits for every outstanding reply of an ended transfer and drops it.
  void Drain(size_t AOutstanding);
  // After AbortTransfer: the outstanding replies read, the file closed, EIdTransferAborted.
  void CheckAbort(size_t AOutstanding, const std::string& AHandle);
  void Log(TIdLogKind AKind, const std::string& AText);
  // Ends the session after an error that leaves it out of step; rethrows.
  template <class F>
  auto Guarded(F&& AWork) -> decltype(AWork());

  // Received bytes not yet taken: FIn[FInStart, FInEnd).
  std::vector<char> FIn;
  size_t FInStart = 0;
  size_t FInEnd = 0;
  std::string FOut;
  uint32_t FLastId = 0;
  std::string FCurrentDir;
  std::map<std::string, std::string> FExtensions;
  int64_t FListedBytes = 0;
  // Requests whose answers are read and dropped when they come.
  std::set<uint32_t> FUnawaited;
  // AbortTransfer was called during the running transfer.
  bool FAbortRequested = false;
  bool FAbortedInStep = false;
};
