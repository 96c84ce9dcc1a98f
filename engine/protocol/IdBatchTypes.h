// What a batch of transfers tells its caller and is told by it: the files
// it goes through, what it hands over, what it asks about a local file that
// exists, and its report. Apart from the batch (TIdFTPBatch) itself, so that
// the transfer queue, which moves what a batch hands over, needs nothing
// more of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What to do with a download whose local file already exists.
enum class TIdExistingAction {
  // Replace it; the old file stays until the new one is complete.
  eaOverwrite,
  // Continue from the local size and append (only when offered; FTP: "REST").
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
  // The server takes an offset (FTP: "REST") and the local file is shorter than the remote one.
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

// What a remote folder holds below it (the folder itself not counted).
struct TIdFolderCount {
  int Files = 0;
  int Folders = 0;
  // Links, counted apart from files and folders (they are not followed).
  int Links = 0;
  // The files' bytes, as far as the listings tell.
  int64_t Bytes = 0;
};

// A file that a folder batch hands over instead of transferring it itself.
struct TIdBatchHandOver {
  // The server's path of the file's folder (as PWD named it) and its name there.
  std::string RemoteDir;
  std::string RemoteName;
  std::string LocalPath;
  // Relative to the batch's root, as reported.
  std::string Path;
  // -1 when unknown.
  int64_t Size = -1;
  // Downloads: the modification time that the listing gave (UTC).
  std::optional<int64_t> Modified;
};

// What a batch did.
struct TIdBatchReport {
  int Completed = 0;
  std::vector<TIdBatchProblem> Problems;
};
