// The platform's socket layer: its one-time start-up and the translation of
// the system's error numbers into the Windows Sockets numbers that the
// engine's messages show.
#pragma once

#include <cstdint>

class TIdStack {
public:
  // Starts the socket layer once per process (later calls return at once).
  // POSIX sockets need no library load or start-up call, so the start-up
  // error EIdStackInitializationFailed is never raised here.
  static void Startup();
  // Whether Startup has run.
  static bool Started();

  // The Windows Sockets number for an errno value; a value without a
  // Windows Sockets counterpart is passed on unchanged (its text is empty).
  static int32_t WSErrorFromErrno(int AErrno);
  // The Windows Sockets number for a getaddrinfo() result (EAI_*).
  static int32_t WSErrorFromLookup(int AGaiError, int AErrno);
  // The Windows Sockets number of the calling thread's last socket failure (errno).
  static int32_t LastError();
};
