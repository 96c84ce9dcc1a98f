#pragma once
// TFileStream: a stream over a local file, the source of an upload or the
// destination of a download. The file is closed when the stream is destroyed.

#include <cstdint>
#include <string>

#include "IdFileDescriptor.h"
#include "Stream.h"

// How a file stream opens its file.
enum TFileMode {
  fmOpenRead,       // an existing file, for reading
  fmOpenReadWrite,  // an existing file, for reading and writing, kept as it is
  fmCreate,         // a new or emptied file, for reading and writing
};

class TFileStream : public TStream {
public:
  // Opens fileName in the given mode, at position 0.
  // Throws EFOpenError (fmOpenRead, fmOpenReadWrite) or EFCreateError (fmCreate)
  // with the file's name and the system's reason.
  TFileStream(const std::string& fileName, TFileMode mode);
  // Opens the plain file name of the open folder folder (AT_FDCWD: name may
  // be a path) for reading and writing, never through a link: a link swapped
  // in for the file is refused.
  // fileName names the file in messages.
  // Throws EFOpenError for a link, a folder or anything else that is not a
  // plain file, with the system's reason.
  TFileStream(int folder, const std::string& name, const std::string& fileName);
  ~TFileStream() override;

  std::int64_t Position() const override { return FPosition; }
  // Throws EStreamError for a negative position or a file that cannot seek.
  void SetPosition(std::int64_t position) override;
  // Throws EReadError when the system cannot tell the size.
  std::int64_t Size() const override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  void Write(const void* buffer, std::int64_t count) override;
  void Truncate() override;
  bool CanWriteFromPipe() const override { return true; }
  // The bytes go from the pipe into the file inside the system (splice);
  // a file that refuses that (opened for appending, or on a file system
  // without it) gets them through write().
  void WriteFromPipe(int pipe, std::int64_t count) override;

  // The name the file was opened by.
  const std::string& FileName() const { return FFileName; }

protected:
  // Takes over file, opened already for reading and writing; fileName names it.
  TFileStream(TIdFileDescriptor file, const std::string& fileName);
  // The open file.
  int Handle() const { return FFile.Get(); }

private:
  // Moves the pipe's next count bytes in through a buffer of this process.
  void CopyFromPipe(int pipe, std::int64_t count);

  std::string FFileName;
  TIdFileDescriptor FFile;
  std::int64_t FPosition = 0;
};
