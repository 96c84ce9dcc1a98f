#pragma once
// TStream: a sequence of bytes with a position, the common shape of the
// sources and destinations that transfers read from and write to; and the
// errors that streams raise.

#include <cstdint>
#include <string>

#include "IdException.h"

// A failed stream operation; the message names what failed and why.
class EStreamError : public EIdException {
public:
  using EIdException::EIdException;
};

// A file could not be opened for reading or writing.
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// A file could not be created.
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// Reading from a stream failed in the system.
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// Writing to a stream failed (disk full, device gone, ...).
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

class TStream {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // The offset at which the next read or write happens.
  virtual std::int64_t Position() const = 0;
  // Moves the position; a position past the end is allowed and a write there
  // fills the gap with zeros. Throws EStreamError for a negative position.
  virtual void SetPosition(std::int64_t position) = 0;
  // The number of bytes in the stream.
  virtual std::int64_t Size() const = 0;
  // Copies up to count bytes from the position into buffer and moves the
  // position past them; returns the count copied, 0 at the end.
  // Throws EReadError.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes all count bytes at the position, growing the stream as needed, and
  // moves the position past them. Throws EWriteError.
  virtual void Write(const void* buffer, std::int64_t count) = 0;
  // Cuts the stream at its position: every byte behind it is dropped.
  // Throws EWriteError.
  virtual void Truncate() = 0;

  // Whether WriteFromPipe can take bytes straight from a pipe, without
  // their passing through this process.
  virtual bool CanWriteFromPipe() const { return false; }
  // Writes the next count bytes waiting in the pipe (its read end) at the
  // position, as Write does. Throws EWriteError; EStreamError when the
  // stream cannot (CanWriteFromPipe is false).
  virtual void WriteFromPipe(int pipe, std::int64_t count) {
    (void)pipe;
    (void)count;
    throw EStreamError("The stream cannot take bytes from a pipe.");
  }
};
