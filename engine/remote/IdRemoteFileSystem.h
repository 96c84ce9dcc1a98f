// A remote file system as the program's commands see it, whatever protocol
// carries it: FTP (TIdFTPRemote, over a TIdFTP session) or SFTP (TIdSFTP).
// The window's commands, the folder walks, the transfer queue and the
// command-line tool work through this; what one protocol alone has (SITE
// commands, data-connection modes) stays behind its own class.
//
// Paths are the server's bytes, absolute or relative to CurrentDir(). Every
// call blocks under the engine's one wait (TIdWait): the anti-freeze, Cancel,
// the stop signal and the time limits reach it as they reach FTP. A failure
// throws an exception derived from EIdException, never with a secret in it.
// The server's refusal of one request, after which the session goes on, is
// an EIdProtocolReplyError carrying the server's own text (FTP: the reply;
// SFTP: EIdSFTPStatus, derived from it, the status code as ReplyCode): the
// folder walks tell a refusal from a lost session by that class.
#pragma once

#include "IdException.h"
#include "IdFTPListItem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TIdStopSignal;
class TStream;

// What a server offers beyond listing and moving whole files.
struct TIdRemoteOffers {
  // A download or upload can start at an offset (FTP: REST; SFTP: always).
  bool Resume = false;
  // Listings or a command give modification times to the second, in UTC
  // (FTP: MLSD or MDTM; SFTP: always).
  bool ExactTimes = false;
  // A file's modification time can be set (FTP: MFMT; SFTP: SETSTAT).
  bool SetTimes = false;
};

class TIdRemoteFileSystem {
public:
  virtual ~TIdRemoteFileSystem() = default;

  // "FTP", "FTP over TLS" or "SFTP": what the message log and the padlock name.
  virtual std::string ProtocolName() const = 0;
  // Whether the session is open and usable.
  virtual bool IsConnected() = 0;
  // Ends the session (politely when it can); raises nothing.
  virtual void CloseSession() = 0;
  // The stop signal that every wait of the session watches (see TIdStopSignal).
  virtual void SetStopSignal(std::shared_ptr<const TIdStopSignal> AStop) = 0;
  // Cancels the running listing, download or upload from a handler run
  // during it (OnWork, a batch's handlers), keeping the session: the
  // transfer raises EIdTransferAborted. Outside a transfer it does nothing.
  // Raises nothing.
  virtual void AbortTransfer() = 0;

  // --- Folders ------------------------------------------------------------------
  // The absolute path of the folder that relative paths start from; empty
  // when the server does not name it.
  virtual std::string CurrentDir() = 0;
  // Makes APath the current folder. Throws when it is no folder the server lets us enter.
  virtual void EnterDir(const std::string& APath) = 0;
  // The entries of the folder ADir (empty: the current one), "." and ".."
  // left out, in the server's order. A link is ikLink, never its target's
  // kind; a file or folder whose kind the server does not tell for certain is
  // ikOther.
  virtual std::vector<TIdFTPListItem> ListEntries(const std::string& ADir) = 0;
  // The entries of ADir for a folder transfer: as ListEntries, but without
  // AExactTimes a server whose exact listing costs more may answer with its
  // plain one, which tells links, folders and files (anything else counts as
  // a file) with sizes but no times. FTP: a LIST read as the folder
  // transfers have always read it; with AExactTimes, MLSD (checked as
  // ListEntries checks it) when the server offers it.
  virtual std::vector<TIdFTPListItem> ListForTransfer(const std::string& ADir, bool AExactTimes) {
    (void)AExactTimes;
    return ListEntries(ADir);
  }
  // The bytes of listings that the session has read so far (FTP: the
  // listing lines; SFTP: the names and their lines): the folder walks
  // bound what one walk may read by it.
  virtual int64_t ListedBytes() const = 0;
  // The entry APath itself as its folder's listing shows it, a link as the
  // link (never its target); unset when the listing does not show it. FTP: a
  // LIST of APath's folder (of the current one for a plain name), in which a
  // name shown twice is a link when either line is; SFTP: LSTAT.
  virtual std::optional<TIdFTPListItem> Stat(const std::string& APath) = 0;
  // Hands each line of the detailed listing of ASpecifier (empty: the
  // current folder) to AOnLine as it arrives: the server's own "ls -l" lines
  // where it gives them, else lines made in that form from the attributes.
  virtual void ListLines(const std::string& ASpecifier, const std::function<void(std::string_view)>& AOnLine) = 0;
  virtual void MakeDir(const std::string& APath) = 0;
  // Removes the empty folder APath.
  virtual void RemoveDir(const std::string& APath) = 0;

  // --- Files --------------------------------------------------------------------
  virtual void RemoveFile(const std::string& APath) = 0;
  virtual void Rename(const std::string& AFrom, const std::string& ATo) = 0;
  // Sets the permission bits (07777) of APath.
  virtual void ChangeMode(const std::string& APath, uint32_t AMode) = 0;
  // The size of the file APath, -1 when the server does not tell.
  virtual int64_t FileSize(const std::string& APath) = 0;
  // The modification time of APath (seconds since 1970, UTC), unset when the server does not tell.
  virtual std::optional<int64_t> ModificationTime(const std::string& APath) = 0;
  // Sets the modification time of the file APath; false (nothing sent) when the server can keep none.
  virtual bool SetModificationTime(const std::string& APath, int64_t ATime) = 0;
  // Downloads APath into ADest at its position; AResume: from the remote
  // file's offset ADest.Position() (CanResume()), else from its start.
  // Raises EIdServerAborted when the server ended the transfer early on its
  // own (the bytes that came are in ADest), EIdTransferAborted after
  // AbortTransfer or the stop signal.
  virtual void Download(const std::string& APath, TStream& ADest, bool AResume) = 0;
  // Uploads ASource from its position as APath; AResume: written at the
  // remote offset ASource.Position() (the remote file keeps its first bytes;
  // FTP appends, APPE, so ASource starts at the remote file's size),
  // else the remote file is replaced. Raises as Download.
  virtual void Upload(TStream& ASource, const std::string& APath, bool AResume) = 0;
  // What the server offers; may ask the server once per session.
  virtual TIdRemoteOffers Offers() = 0;
  // Offers().Resume alone, asking the server nothing else (FTP: "REST 1",
  // "REST 0" once per session, no FEAT).
  virtual bool CanResume() = 0;

  // --- Checksums ----------------------------------------------------------------
  // The algorithm that Checksum uses ("SHA-256", "SHA-1", "MD5" or "CRC32",
  // the strongest the server offers), empty when the server computes none
  // (SFTP here; FTP without HASH, XSHA256, XSHA1, XMD5 or XCRC). May ask the
  // server once per session (FTP: FEAT, and OPTS HASH to choose).
  virtual std::string ChecksumAlgorithm() { return {}; }
  // The server's checksum of the whole file APath in ChecksumAlgorithm(),
  // lower-case hex (as IdFileChecksum gives a local file's). Throws
  // EIdProtocolReplyError when the server refuses it, EIdException when it
  // offers none or answers with something that is no checksum of that file.
  virtual std::string Checksum(const std::string& APath) {
    (void)APath;
    throw EIdException("The server computes no checksums.");
  }
};
