// Transfers of many files over one session of a remote file system
// (TIdRemoteFileSystem: FTP or SFTP): several files of one directory, or a
// whole folder with its subfolders, in either direction. A batch goes on
// past a file that fails (it is listed in the report with the reason) and
// stops only when the session is lost or the transfer is aborted; what has
// completed stays. Nothing is written outside the chosen local folder: names
// that are not plain file names are skipped and reported.
//
// Links: a folder walk does not follow the links that a listing shows (FTP:
// UNIX "l" lines; SFTP: the attributes of READDIR): their targets may lie
// anywhere on the server, so each is reported and left out. Over FTP a
// machine listing (MLSD) may show a link as its target's type (pyftpdlib
// does): the remote file system checks its files and folders against a LIST
// of the same folder (TIdFTPRemote::ListEntries), and one that LIST shows as
// a link is a link, one that LIST does not show as the same kind is of
// unknown kind and left out. The walk's top folder is entered only once its
// parent's listing has not shown its last name as a link
// (TIdRemoteFileSystem::Stat; over FTP a LIST of the parent, as MLSD and PWD
// may not tell): a link chosen as the folder is refused whole. A server
// that shows a link as a plain folder in every listing is walked into; a
// folder whose server path (PWD) was walked already is a link leading back and
// is reported instead. Local links are followed as long as their canonical
// path was not walked already and lies inside the chosen folder; a link
// leading out of it is reported and left out.
//
// Local files: a download's folders are made only when the transfer reaches
// them (the first file in them; empty ones at the end), each opened without
// following links from its parent's open handle, and every file is made
// relative to its folder's handle: a link put in place of a local folder
// after the walk cannot send a file elsewhere. Each file is written as
// TIdDownloadTarget writes it.
#pragma once

#include "IdBatchTypes.h"
#include "IdFTPListItem.h"
#include "IdFileDescriptor.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class TIdDownloadTarget;
class TIdFTP;
class TIdFTPRemote;
class TIdRemoteFileSystem;

class TIdFTPBatch {
public:
  // The batch drives ARemote, which must hold an open session; it never closes it.
  explicit TIdFTPBatch(TIdRemoteFileSystem& ARemote);
  // The same over the FTP session AFTP (through a TIdFTPRemote of the batch's own).
  explicit TIdFTPBatch(TIdFTP& AFTP);
  ~TIdFTPBatch();
  TIdFTPBatch(const TIdFTPBatch&) = delete;
  TIdFTPBatch& operator=(const TIdFTPBatch&) = delete;

  // Asked for each download that would land on an existing file; without a
  // handler the file is skipped.
  std::function<TIdExistingAction(const TIdExistingFile&)> OnExisting;
  // Told before each file's transfer starts.
  std::function<void(const TIdBatchFile&)> OnFile;
  // When set, DownloadFolder and UploadFolder walk and make the folders as
  // always (a download's local ones, an upload's remote ones) but hand each
  // file to this instead of transferring it (to a transfer queue, whose
  // connections move them); Completed then counts the files handed over.
  std::function<void(const TIdBatchHandOver&)> OnHandOver;
  // Folders nested deeper than this below the batch's root are skipped.
  int MaxDepth = 32;
  // A folder walk that finds more subfolders than this stops planning and
  // transfers nothing (the report says so).
  int MaxFolders = 100'000;
  // The same for files.
  int MaxFiles = 1'000'000;
  // The same for the bytes of the listing lines that a download's walk reads.
  int64_t MaxListingBytes = int64_t{1} << 30;
  // Folder and file downloads and uploads keep each file's modification
  // time: a download's local file gets the time, in UTC, that the walk's
  // listing (ListForTransfer with exact times: over FTP MLSD, when the
  // server has it) or ModificationTime (MDTM) gives; an upload sends the
  // local file's time with SetModificationTime (MFMT, when the server has it).
  // A server without these leaves the times as the transfer made them, with
  // no report line. Off: the batch sends exactly what it sends without it.
  bool KeepTimes = false;
  // Each file downloaded or uploaded is verified by checksum where the
  // server computes one (IdVerifyChecksum): a mismatch is the file's report
  // line, with both checksums. Where it computes none, the files are not
  // failed and Unverified() says so. Off: nothing more is sent.
  bool Verify = false;
  // Verify: some file went unverified, the server computing no checksums.
  bool Unverified() const { return FUnverified; }

  // Downloads each named file of the server's current directory into
  // ALocalDir.
  TIdBatchReport DownloadFiles(const std::vector<std::string>& ANames, const std::string& ALocalDir);
  // Uploads each local file into the server's current directory.
  TIdBatchReport UploadFiles(const std::vector<std::string>& ALocalPaths);
  // Downloads the remote folder ARemoteDir with everything below it into
  // ALocalDir (which receives the folder's contents), creating subfolders.
  // The server's current directory is the same afterwards.
  TIdBatchReport DownloadFolder(const std::string& ARemoteDir, const std::string& ALocalDir);
  // Uploads the local folder ALocalDir (itself, by its name, with its
  // subfolders) into the remote directory ARemoteDir: "MKD", then the files.
  // A missing ARemoteDir is made first, with the folders above it (a "CWD"
  // of each name, and "MKD" where that fails); one that is there gets the
  // one "CWD" that it always got.
  // The server's current directory is the same afterwards.
  TIdBatchReport UploadFolder(const std::string& ALocalDir, const std::string& ARemoteDir);

  class TFolderPlan;
  // Walks the remote folder ARemoteDir (listing each folder with
  // ListEntries: over FTP MLSD when the server has it, else LIST; with the
  // walk's bounds) and plans its
  // deletion: what lies below it, counted, so that a caller can ask before
  // DeletePlanned deletes exactly that. Items the walk cannot take (links
  // followed back, folders too deep, names that are not plain, entries of
  // unknown kind) are in the plan's Problems and in Report(); so is
  // ARemoteDir itself when its parent's listing shows it as a link, and then
  // nothing is walked. The server's
  // current directory is the same afterwards.
  TFolderPlan PlanFolder(const std::string& ARemoteDir);
  // Deletes what APlan (a PlanFolder of this session) found, without
  // walking again: bottom-up, "DELE" for files and links (a link is
  // removed, never followed), "RMD" for folders. A plan whose walk met
  // anything it cannot delete safely deletes nothing. The first failure
  // (an entry that is gone, a folder that holds more than was planned)
  // stops the deletion; the report then names it and says what is left.
  // Completed counts the files and folders deleted. The server's current
  // directory is the same afterwards (unless it was inside).
  TIdBatchReport DeletePlanned(const TFolderPlan& APlan);
  // The count of a PlanFolder; its problems are in Report().
  TIdFolderCount CountFolder(const std::string& ARemoteDir);
  // PlanFolder, then DeletePlanned of that plan: one walk.
  TIdBatchReport DeleteFolder(const std::string& ARemoteDir);
  // Changes the mode of every file below the remote folder ARemoteDir to
  // AFileMode and of every folder, ARemoteDir included, to AFolderMode
  // ("SITE CHMOD"), deepest first, files before their folder. Links and
  // entries of unknown kind are left out and reported (a server would
  // change a link's target), and an ARemoteDir that is a link changes
  // nothing; a failure goes on with the next item and is reported.
  // Completed counts the items changed.
  TIdBatchReport ChangeModeTree(const std::string& ARemoteDir, uint32_t AFileMode, uint32_t AFolderMode);

  // Throws what the transfers throw when the session is lost, and
  // EIdTransferAborted after an AbortTransfer (the batch stops; files
  // that completed stay).

  // Stops the batch from a handler run during it: aborts the running
  // transfer (TIdRemoteFileSystem::AbortTransfer) and starts no further
  // file, so a cancel between two files counts too. The batch then raises
  // EIdTransferAborted.
  void Cancel();
  // What the running or last batch did so far; also valid after it raised.
  const TIdBatchReport& Report() const { return FReport; }

private:
  // A folder of the batch on the server.
  struct TFolder {
    // The server's path of the folder (its PWD), once known.
    std::string RemotePath;
    // Uploads: the parent folder's index (-1: the batch's remote directory)
    // and the folder's name there.
    int Parent = -1;
    std::string Name;
    // The batch's relative path of the folder, for the report.
    std::string Path;
    // The folder could not be made or entered (uploads: on the server,
    // downloads: locally); nothing below it goes.
    bool Failed = false;
    // Downloads: the local folder has been made (or found) and opened once.
    bool Made = false;
  };
  // A file of the batch, planned before the first transfer.
  struct TFile {
    // Index into FFolders; -1: the server's current directory.
    int Folder = -1;
    // The name in its remote folder.
    std::string RemoteName;
    std::string LocalPath;
    // As reported: relative to the batch's root.
    std::string Path;
    // -1 when unknown.
    int64_t Size = -1;
    // Remote walks of DeleteFolder and ChangeModeTree: the entry is a link.
    bool Link = false;
    // Downloads with KeepTimes: the modification time that the listing gave (UTC).
    std::optional<int64_t> Modified;
  };

  // With Verify: the server's checksum of ARemoteName against ALocalPath's.
  void VerifyFile(const std::string& ARemoteName, const std::string& ALocalPath);
  // Starts a new report and plan.
  void Begin();
  // Adds a line to the report.
  void AddProblem(const std::string& APath, const std::string& AReason);
  // Runs each planned file through AOne, telling OnFile first; a failure that
  // leaves the session usable becomes a report line.
  void TransferPlan(const std::function<void(const TFile&)>& AOne);
  // Whether the session can take no more commands (lost or closed).
  bool SessionGone();
  // Raises EIdTransferAborted once Cancel has been called.
  void CheckCancelled() const;
  // Makes AFolder the server's current directory (no command when it is already).
  void EnterFolder(int AFolder);
  // Runs ABody, then puts the server back into the current directory it had
  // before, also when ABody raises (unless the session is gone).
  void KeepingCurrentDir(const std::function<void()>& ABody);

  // Downloads one file, asking OnExisting when its local file exists.
  void DownloadOne(const TFile& AFile);
  // Downloads into a new file that replaces the entry AName of the open
  // folder AFolder (ALocalPath in messages) only once complete.
  void DownloadReplacing(const TFile& AFile, int AFolder, const std::string& AName, const std::string& ALocalPath);
  // Continues the local file (in the open folder AFolder) with "REST" at its size.
  void DownloadResuming(const TFile& AFile, int AFolder);
  // Uploads one file.
  void UploadOne(const TFile& AFile);
  // Gives AFile to OnHandOver (a download's local folder made first).
  void HandOver(const TFile& AFile, bool ADownload);

  // Lists the server's current directory (folder AFolder) into the plan and
  // walks its subfolders; ALocalDir exists already.
  void WalkRemote(int AFolder, const std::string& ALocalDir, int ADepth);
  // Enters the subfolder AName of AParent and adds it to the walk; -1 when
  // it cannot be entered or leads back to a folder already walked.
  int EnterRemoteSubfolder(int AParent, const std::string& AName, const std::string& APath);
  // Lists the current directory for a walk (ATransfer: ListForTransfer,
  // with exact times when KeepTimes; else ListEntries), counting the bytes
  // that it read (also when it fails) against MaxListingBytes.
  std::vector<TIdFTPListItem> ListCurrentFolder(bool ATransfer);
  // Enters the folder AFolder and lists it (as ListCurrentFolder), within the
  // walk's bounds; a refusal is the folder's problem, and gives nothing.
  std::optional<std::vector<TIdFTPListItem>> ListFolder(int AFolder, bool ATransfer);
  // Adds the entries of the current directory's listing to a download's
  // plan (with their times when KeepTimes and they are in UTC); subfolders
  // go to ASubfolders.
  void PlanListing(int AFolder, const std::string& ALocalDir, const std::vector<TIdFTPListItem>& AItems,
                   std::vector<std::string>& ASubfolders);
  // Sets the local file ATarget to the remote file's time (from the plan,
  // else MDTM), with KeepTimes.
  void KeepDownloadTime(const TFile& AFile, const TIdDownloadTarget& ATarget);
  // Sends the local file's time with MFMT after an upload, with KeepTimes.
  void KeepUploadTime(const TFile& AFile);
  // Enters the remote folder that a walk starts from and returns its server
  // path (PWD); nothing, reported with ANothingDone after the reason, when
  // it cannot be entered or the server does not name it.
  std::optional<std::string> EnterWalkRoot(const std::string& ARemoteDir, const std::string& ANothingDone);
  // Enters ARemoteDir unless a LIST of its parent shows its last name as a
  // link (then reported with ANothingDone, and false). Without a plain last
  // name ("/", "..") it is entered unchecked.
  bool EnterUnlessLink(const std::string& ARemoteDir, const std::string& ANothingDone);
  // Makes ARemotePath, entered as ARemoteDir, the walk's first folder.
  void StartWalkAt(const std::string& ARemotePath, const std::string& ARemoteDir);
  // Enters the remote folder ARemoteDir and plans everything below it (no
  // local side) for DeleteFolder, CountFolder and ChangeModeTree; false,
  // reported, when the folder cannot be entered or is the server's root.
  bool WalkRemoteTree(const std::string& ARemoteDir);
  // Lists the current directory (folder AFolder) into the tree's plan and walks its subfolders.
  void WalkTreeFolder(int AFolder, int ADepth);
  // Runs AOne on each planned file, then AFolderDone on each folder
  // (entering its parent first; for the top folder, the directory the
  // batch started in), deepest folders first.
  void ApplyBottomUp(const std::string& AStart, const std::string& ARemoteDir,
                     const std::function<bool(const TFile&)>& AOne,
                     const std::function<bool(int AFolder, const std::string& AName)>& AFolderDone);
  // Adds the local folder ALocalDir (its entries) to an upload's plan.
  void WalkLocal(int AFolder, const std::string& ALocalDir, int ADepth);
  // Whether AEntry (of an upload's walk) is a link whose target lies outside the chosen folder.
  bool LeadsOutside(const std::filesystem::directory_entry& AEntry) const;
  // Makes the upload's remote folder AFolder ("MKD", then "CWD" into it).
  void MakeRemoteFolder(int AFolder, const std::string& ARemoteDir);
  // Enters an upload's remote folder ARemoteDir; when it is missing, makes
  // it with the folders above it. False, reported with the server's reply,
  // when it cannot be made.
  bool EnterUploadTarget(const std::string& ARemoteDir);
  // Whether a folder ADepth levels below the root may be walked; reports it when not.
  bool WithinDepth(int ADepth, const std::string& APath);
  // Whether the download's local folder ALocalDir may be made later (a
  // folder that exists is fine, a link or file of that name is not); false,
  // reported, when it may not.
  bool LocalFolderFree(const std::string& ALocalDir, const std::string& APath);
  // The open handle of the download's local folder AFolder, made (with the
  // folders above it) when missing; -1, reported, when it cannot be made or
  // is a link or file, and then nothing below it goes.
  int OpenLocalFolder(int AFolder);
  // Makes the download's local folders that no file has made (empty ones).
  void MakeRemainingLocalFolders();
  // Marks AFolder failed with everything below it.
  void FailFolder(int AFolder);
  // Stops the walk when it has gone past one of its bounds.
  void CheckBudget();

  // Built from a TIdFTP: the batch's own FTP side of it.
  std::unique_ptr<TIdFTPRemote> FOwnRemote;
  TIdRemoteFileSystem& FRemote;
  TIdBatchReport FReport;
  std::vector<TFolder> FFolders;
  std::vector<TFile> FFiles;
  // The folder that is the server's current directory (-2: unknown).
  int FCurrentFolder = -2;
  // The paths of the folders walked so far (server paths, or canonical local ones).
  std::set<std::string> FVisited;
  bool FCancelled = false;
  bool FUnverified = false;
  // Folder downloads: the local folder that receives the remote one.
  std::string FLocalRoot;
  // Folder downloads: the open local folders, by index into FFolders (only
  // those on the path to the folder of the running file stay open).
  std::map<int, TIdFileDescriptor> FLocalFolders;
  // Folder uploads: the canonical path of the chosen folder.
  std::string FLocalCanonical;
  // The bytes of listing lines that the walk has read.
  int64_t FListingBytes = 0;
};

// The batch by what it works on: any remote file system, not FTP alone.
using TIdRemoteBatch = TIdFTPBatch;

// A remote folder as one walk of PlanFolder found it: what the caller
// counts for its question is exactly what DeletePlanned deletes.
class TIdFTPBatch::TFolderPlan {
public:
  // The folder as the caller named it.
  std::string RemoteDir;
  // What lies below it.
  TIdFolderCount Count;
  // What the walk could not take; a plan with any deletes nothing.
  std::vector<TIdBatchProblem> Problems;

private:
  friend class TIdFTPBatch;
  // The walk reached every folder.
  bool FComplete = false;
  // The server's current directory the walk started from.
  std::string FStart;
  std::vector<TIdFTPBatch::TFolder> FFolders;
  std::vector<TIdFTPBatch::TFile> FFiles;
};
