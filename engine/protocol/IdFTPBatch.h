// Transfers of many files over one session: several files of one directory,
// or a whole folder with its subfolders, in either direction. A batch goes on
// past a file that fails (it is listed in the report with the reason) and
// stops only when the session is lost or the transfer is aborted; what has
// completed stays. Nothing is written outside the chosen local folder: names
// that are not plain file names are skipped and reported.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TIdFTP;

// What to do with a download whose local file already exists.
enum class TIdExistingAction {
  // Replace it; the old file stays until the new one is complete.
  eaOverwrite,
  // Continue with "REST" at the local size and append (only when offered).
  eaResume,
  // Leave it and go on with the next file.
  eaSkip,
  // Save the download under a free name beside it ("NAME (2).EXT").
  eaRename,
};

// A download that would land on an existing local file.
struct TIdExistingFile {
  // The remote file, as the server's bytes, relative to the batch's root.
  std::string RemotePath;
  // The local file that exists.
  std::string LocalPath;
  int64_t LocalSize = 0;
  // -1 when the server does not tell.
  int64_t RemoteSize = -1;
  // The server takes "REST" and the local file is shorter than the remote one.
  bool CanResume = false;
};

// A file of the batch that is about to be transferred.
struct TIdBatchFile {
  // 1 for the first file.
  int Index = 0;
  int Count = 0;
  // Relative to the batch's root (remote bytes for downloads, local UTF-8
  // path for uploads).
  std::string Path;
  // -1 when unknown.
  int64_t Size = -1;
  // Bytes of the batch's earlier files, and of all its files (-1 when some
  // size is unknown).
  int64_t BytesBefore = 0;
  int64_t TotalBytes = -1;
};

// One item that was skipped or failed, and why.
struct TIdBatchProblem {
  std::string Path;
  std::string Reason;
};

// What a batch did.
struct TIdBatchReport {
  int Completed = 0;
  std::vector<TIdBatchProblem> Problems;
};

class TIdFTPBatch {
public:
  // The batch drives AFTP, which must hold an open session; it never closes it.
  explicit TIdFTPBatch(TIdFTP& AFTP);

  // Asked for each download that would land on an existing file; without a
  // handler the file is skipped.
  std::function<TIdExistingAction(const TIdExistingFile&)> OnExisting;
  // Told before each file's transfer starts.
  std::function<void(const TIdBatchFile&)> OnFile;
  // Folders nested deeper than this below the batch's root are skipped.
  int MaxDepth = 32;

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
  // The server's current directory is the same afterwards.
  TIdBatchReport UploadFolder(const std::string& ALocalDir, const std::string& ARemoteDir);

  // Throws what the transfers throw when the session is lost, and
  // EIdTransferAborted after TIdFTP::AbortTransfer (the batch stops; files
  // that completed stay).

private:
  TIdFTP& FFTP;
};
