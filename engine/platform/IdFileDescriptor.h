// The one owner of a POSIX file descriptor: move-only, closed exactly once
// when the owner goes or takes another one. Sockets, files and the name
// lookup's wake-up pipe all hold theirs through it.
#pragma once

#include <utility>

class TIdFileDescriptor {
public:
  TIdFileDescriptor() = default;
  explicit TIdFileDescriptor(int AFd) noexcept : FFd(AFd) {}
  ~TIdFileDescriptor() noexcept { Close(); }
  TIdFileDescriptor(TIdFileDescriptor&& AOther) noexcept : FFd(AOther.Release()) {}
  TIdFileDescriptor& operator=(TIdFileDescriptor&& AOther) noexcept {
    if (this != &AOther) Reset(AOther.Release());
    return *this;
  }
  TIdFileDescriptor(const TIdFileDescriptor&) = delete;
  TIdFileDescriptor& operator=(const TIdFileDescriptor&) = delete;

  // The descriptor, -1 when none is held.
  int Get() const noexcept { return FFd; }
  bool Valid() const noexcept { return FFd >= 0; }
  explicit operator bool() const noexcept { return Valid(); }

  // Gives the descriptor up without closing it.
  int Release() noexcept { return std::exchange(FFd, -1); }
  // Closes the held descriptor (if any) and holds AFd instead.
  void Reset(int AFd = -1) noexcept;
  // Closes the held descriptor; false (errno set) when close() reported a
  // failure, which for a written file may mean lost data.
  bool Close() noexcept;

private:
  int FFd = -1;
};
