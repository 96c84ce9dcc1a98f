// The local file that one download writes, written the one way every
// download writes (a batch's and a transfer queue's alike): reached through
// an open handle of its folder, so that nothing about it follows a link.
//
// A download from the start goes into a new file made beside the target,
// which takes the target's place only once the transfer is complete: an
// existing file stays whole until then (also when the server refuses the
// file or the transfer breaks off), and a link in the target's place is
// replaced, never written through. A download that continues appends to the
// target only when it is a plain file, opened without following a link.
#pragma once

#include "IdFileDescriptor.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>

class TIdFTP;
class TStream;

class TIdDownloadTarget {
public:
  // The file APath, its folder opened as named (the folder that the person chose).
  // Throws EFCreateError ("Cannot create file "PATH". REASON") when the folder cannot be opened.
  explicit TIdDownloadTarget(const std::string& APath);
  // The entry AName of the open folder AFolder, which the caller keeps open
  // while this lives; APath names the file in messages.
  TIdDownloadTarget(int AFolder, const std::string& AName, const std::string& APath);
  TIdDownloadTarget(const TIdDownloadTarget&) = delete;
  TIdDownloadTarget& operator=(const TIdDownloadTarget&) = delete;

  // Asked when a download from the start breaks off after some bytes came,
  // and the target held no plain file (nothing is lost by putting them in
  // its place): true puts them there, for a later download to continue.
  std::function<bool()> KeepsBrokenOff;

  // What is in the target's place now (a link itself, never its target); none when nothing is.
  std::optional<struct stat> Existing() const;
  // Whether the target is a plain file (one that a download may continue).
  bool IsPlainFile() const;

  // How a download reaches the server, whatever the protocol: moves the
  // remote file into AStream at its position (from the remote offset
  // AStream.Position() when AResume), raising EIdServerAborted when the
  // server ended the transfer early on its own (TIdRemoteFileSystem::Download).
  using TFetch = std::function<void(TStream& AStream, bool AResume)>;

  // Downloads through AFetch into a new file beside the target, which
  // replaces the target once the transfer is complete and, when AExpected
  // >= 0, holds exactly AExpected bytes. Returns the file's size.
  // Throws what the transfer throws, EIdServerAborted when the server aborted
  // it, EIdException when the size differs, EFCreateError when the new file
  // cannot be made or moved into place; the target is then as it was (unless
  // KeepsBrokenOff, which a server's abort never asks).
  int64_t Receive(const TFetch& AFetch, int64_t AExpected);
  // Continues the plain file in the target's place from its size when
  // AResumable (the server takes an offset), else downloads it as Receive
  // does; what the server aborted, and a file that ends longer or shorter
  // than AExpected (when >= 0), is cut back to where it was. Returns the
  // file's size.
  // Throws EFOpenError for a link or anything else that is not a plain file,
  // and what Receive throws.
  int64_t Continue(const TFetch& AFetch, bool AResumable, int64_t AExpected);
  // The same over an FTP session: "RETR ARemoteName", and for Continue
  // "REST" at the local size when the server takes it (TIdFTP::ProbeResume).
  int64_t Receive(TIdFTP& AFTP, const std::string& ARemoteName, int64_t AExpected);
  int64_t Continue(TIdFTP& AFTP, const std::string& ARemoteName, int64_t AExpected);
  // The bytes of the download in the target's place after it ended early:
  // what a later download may continue (0: it starts from the start).
  int64_t Kept() const { return FKept; }

  // Sets the file's access and modification times to ATime (UTC seconds),
  // never a link's target; false (errno set) when that fails.
  bool SetTime(int64_t ATime) const;

  // "The server sent N bytes where its listing said M."
  static std::string SizeDiffers(int64_t AReceived, int64_t AExpected);

private:
  // Throws EIdException when AExpected >= 0 and ASize differs from it.
  static void CheckSize(int64_t ASize, int64_t AExpected);

  TIdFileDescriptor FOwnFolder;
  int FFolder = -1;
  std::string FName;
  std::string FPath;
  int64_t FKept = 0;
};
