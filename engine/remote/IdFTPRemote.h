// The FTP side of the remote file system: every request of
// TIdRemoteFileSystem over an open TIdFTP session, with the commands that
// the engine's own methods send (the commands of the folder walks and the
// transfers are the same as when they drove TIdFTP themselves). What FTP
// alone has (SITE commands, data-connection modes, the log-in) stays on the
// session, which Session() gives.
//
// Paths go to the server as they are: a plain name names an entry of the
// current folder, as the FTP commands take it.
#pragma once

#include "IdRemoteFileSystem.h"

class TIdFTP;

class TIdFTPRemote : public TIdRemoteFileSystem {
public:
  // Works on AFTP, which outlives this; opening and logging in stay the caller's.
  explicit TIdFTPRemote(TIdFTP& AFTP);

  // The session that this speaks through.
  TIdFTP& Session() const { return FFTP; }

  // "FTP over TLS" while the control connection is encrypted, else "FTP".
  std::string ProtocolName() const override;
  // Open, and not lost (TIdTCPConnection::SessionLost).
  bool IsConnected() override;
  // "QUIT" when the session is open (its reply awaited KQuitTimeout ms at
  // most, errors ignored), then TIdFTP::CloseSession.
  void CloseSession() override;
  static constexpr int32_t KQuitTimeout = 2000;
  void SetStopSignal(std::shared_ptr<const TIdStopSignal> AStop) override;
  // TIdFTP::AbortTransfer.
  void AbortTransfer() override;

  // "PWD" and "CWD".
  std::string CurrentDir() override;
  void EnterDir(const std::string& APath) override;
  // "MLSD" when FEAT lists MLST, else "LIST" (TIdFTP::ListEntries). MLSD may
  // show a link as its target (pyftpdlib: "type=dir"), so when it shows any
  // file or folder, a LIST of the same folder follows and TakeKindsFromList
  // judges their kinds.
  std::vector<TIdFTPListItem> ListEntries(const std::string& ADir) override;
  // Without AExactTimes "LIST" alone (no FEAT), read as the folder
  // transfers read it (ParseListingLine: an "l" line is a link, its name
  // without " -> TARGET"; a "d" line or a DOS "<DIR>" a folder; any other
  // line of 40 characters or more a file with the size it shows). With
  // AExactTimes, ListEntries when FEAT lists MLST, else that LIST.
  std::vector<TIdFTPListItem> ListForTransfer(const std::string& ADir, bool AExactTimes) override;
  int64_t ListedBytes() const override { return FListedBytes; }
  // A "LIST" of APath's folder ("LIST" alone for a plain name).
  std::optional<TIdFTPListItem> Stat(const std::string& APath) override;
  // "LIST" with ASpecifier, each line as it comes (TIdFTP::ListDirLines).
  void ListLines(const std::string& ASpecifier, const std::function<void(std::string_view)>& AOnLine) override;
  // "MKD" and "RMD".
  void MakeDir(const std::string& APath) override;
  void RemoveDir(const std::string& APath) override;

  // "DELE", "RNFR" and "RNTO", "SITE CHMOD", "SIZE".
  void RemoveFile(const std::string& APath) override;
  void Rename(const std::string& AFrom, const std::string& ATo) override;
  void ChangeMode(const std::string& APath, uint32_t AMode) override;
  int64_t FileSize(const std::string& APath) override;
  // "MDTM". A server that answers it with 500 or 502 does not know it: it is
  // not asked again by this object.
  std::optional<int64_t> ModificationTime(const std::string& APath) override;
  // "MFMT" when FEAT lists it; false, sending nothing more, otherwise.
  bool SetModificationTime(const std::string& APath, int64_t ATime) override;
  // "RETR" ("REST" first when resuming and the server takes it), then
  // TIdFTP::CheckTransferComplete.
  void Download(const std::string& APath, TStream& ADest, bool AResume) override;
  // "STOR", or "APPE" when resuming, then TIdFTP::CheckTransferComplete.
  void Upload(TStream& ASource, const std::string& APath, bool AResume) override;
  // Resume: CanResume(); ExactTimes: FEAT lists MLST or MDTM; SetTimes: FEAT lists MFMT.
  TIdRemoteOffers Offers() override;
  // TIdFTP::ProbeResume.
  bool CanResume() override;
  // TIdFTP::ChecksumAlgorithm and TIdFTP::Checksum: HASH (with OPTS HASH),
  // else XSHA256, XSHA1, XMD5 or XCRC, as FEAT lists them.
  std::string ChecksumAlgorithm() override;
  std::string Checksum(const std::string& APath) override;

private:
  // Adds the bytes of ALines to ListedBytes.
  void Count(const std::vector<std::string>& ALines);
  // A "LIST" of ADir as the folder transfers read it.
  std::vector<TIdFTPListItem> ListPlain(const std::string& ADir);

  TIdFTP& FFTP;
  int64_t FListedBytes = 0;
  // The server answered MDTM with 500 or 502.
  bool FNoMdtm = false;
};
