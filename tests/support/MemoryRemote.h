// A remote file system held in memory, behind TIdRemoteFileSystem as a
// server of either protocol would be: folders, files and links, with modes
// and modification times in UTC. It answers as an SFTP server does (every
// listing gives every attribute and tells links, offsets always work, a
// link is followed by a transfer, a change of mode and entering it, and
// never by a listing, LSTAT or a removal) and keeps every request, so that
// a test can check what a walk asked of a link and of what lies beyond it.
//
//   TMemoryRemote remote;
//   remote.AddFile("/top/a.txt", "alpha");
//   remote.AddLink("/top/out", "/outside");
//   TIdFTPBatch(remote).DownloadFolder("/top", local) ...
//   remote.RequestsAt("/outside")  // {}: nothing asked beyond the link
//
// Paths are absolute, or relative to the current folder ("/" at first);
// "." and ".." are read as a server reads them. A refusal raises
// EIdProtocolReplyError with an SFTP status code (2: no such file,
// 3: permission denied, 4: failure) and the server's text.
#pragma once

#include "IdRemoteFileSystem.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class TMemoryRemote : public TIdRemoteFileSystem {
public:
  TMemoryRemote();

  // --- The tree, as a test sets it up ----------------------------------------
  // Adds a folder (an absolute path) and the folders above it.
  void AddFolder(const std::string& APath);
  // Adds a file (an absolute path) and the folders above it.
  void AddFile(const std::string& APath, const std::string& AContent, int64_t AModified = 1623752430);
  // Adds a link APath to ATarget (absolute paths; ATarget need not exist).
  void AddLink(const std::string& APath, const std::string& ATarget);
  // Makes every request that names APath (an absolute path) refused with "Permission denied".
  void Refuse(const std::string& APath);

  // --- What a test checks ------------------------------------------------------
  bool Exists(const std::string& APath) const;
  // A file's bytes; empty when it is not a file.
  std::string File(const std::string& APath) const;
  // The mode of APath, unset when it does not exist.
  std::optional<uint32_t> Mode(const std::string& APath) const;
  // The modification time of APath, unset when it does not exist.
  std::optional<int64_t> Modified(const std::string& APath) const;
  // Every request so far, "VERB ARGUMENT" with the path as it was given,
  // verbs after SFTP's ("READDIR", "LSTAT top", "REALPATH top", "READ a.txt",
  // "WRITE b.txt", "SETSTAT a.txt 644", "REMOVE a.txt", "RMDIR sub").
  const std::vector<std::string>& Requests() const { return FRequests; }
  // The requests that name APath or anything below it (absolute, after
  // following the current folder, never a link).
  std::vector<std::string> RequestsAt(const std::string& APath) const;

  // --- TIdRemoteFileSystem -----------------------------------------------------
  std::string ProtocolName() const override { return "SFTP"; }
  bool IsConnected() override { return FConnected; }
  void CloseSession() override { FConnected = false; }
  void SetStopSignal(std::shared_ptr<const TIdStopSignal> AStop) override { FStop = std::move(AStop); }
  // The next transfer (or the running one's next block) raises EIdTransferAborted.
  void AbortTransfer() override { FAborted = true; }
  std::string CurrentDir() override;
  void EnterDir(const std::string& APath) override;
  std::vector<TIdFTPListItem> ListEntries(const std::string& ADir) override;
  int64_t ListedBytes() const override { return FListedBytes; }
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

private:
  struct TNode {
    TIdFTPItemKind Kind = ikFolder;
    std::string Data;
    std::string Target;
    uint32_t Mode = 0755;
    int64_t Modified = 1623752430;
  };

  // APath made absolute and plain ("/a/b"), links not followed.
  std::string Absolute(const std::string& APath) const;
  // The absolute path APath names once links on the way are followed
  // (AFollowLast: the last one too); raises "No such file" when the way is broken.
  std::string Resolve(const std::string& APath, bool AFollowLast) const;
  // Logs the request and raises when it names a refused path.
  void Request(const std::string& AVerb, const std::string& APath, const std::string& AAbsolute);
  // The node at the absolute path AAbsolute, which must exist (else "No such file").
  TNode& NodeAt(const std::string& AAbsolute);
  TIdFTPListItem ItemOf(const std::string& AName, const TNode& ANode) const;
  // The entries right below the folder AAbsolute, by name.
  std::vector<std::string> ChildrenOf(const std::string& AAbsolute) const;
  void CheckAborted();

  std::map<std::string, TNode> FNodes;
  std::set<std::string> FRefused;
  std::vector<std::string> FRequests;
  std::vector<std::string> FAbsoluteRequests;
  std::string FCurrent = "/";
  int64_t FListedBytes = 0;
  bool FConnected = true;
  bool FAborted = false;
  std::shared_ptr<const TIdStopSignal> FStop;
};
