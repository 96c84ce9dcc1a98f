// Keeps the program's window responsive while the engine waits for the
// network: every engine wait on the creating thread is cut into slices, and
// between slices this component lets the application process its pending
// messages. The engine stays free of any GUI library: the application
// supplies the processing itself, through OnProcess or by overriding Process().
//
// Where the engine calls it:
//   - reading (TIdIOHandlerSocket::Readable, so every reply and data read):
//     the wait is cut into IdleTimeOut slices (a finite wait's first slice is
//     the remainder), and messages are processed after each slice that
//     brought no data;
//   - connecting (TIdTCPClient::TimedConnect): after each slice of
//     min(125, IdleTimeOut) ms that did not finish the connect;
//   - sending never processes messages.
// A handler that runs during such a wait may end the wait at once with
// TIdTCPConnection::CancelWait() (or CloseSession()); it must not start a
// second exchange on the same connection (that is refused with EIdConnectionBusy)
// and must not destroy the connection object whose call is waiting.
#pragma once

#include <functional>
#include <thread>

class TIdAntiFreeze {
public:
  // Registers this as the program's one anti-freeze, bound to the calling thread.
  TIdAntiFreeze();
  // Switches the mechanism off.
  virtual ~TIdAntiFreeze();
  TIdAntiFreeze(const TIdAntiFreeze&) = delete;
  TIdAntiFreeze& operator=(const TIdAntiFreeze&) = delete;

  // Processes the application's pending messages: all of them when
  // ApplicationHasPriority, else one. The default calls OnProcess.
  // Whatever it throws ends the engine's wait and propagates.
  virtual void Process();

  // The mechanism is on.
  bool Active = true;
  // Each run processes every pending message, not only one.
  bool ApplicationHasPriority = true;
  // The wait slice in milliseconds.
  int IdleTimeOut = 250;
  // Messages are processed only after a slice that brought nothing.
  bool OnlyWhenIdle = true;
  // The application's message processing; its argument is ApplicationHasPriority.
  std::function<void(bool AProcessAll)> OnProcess;

  // The registered anti-freeze, or null.
  static TIdAntiFreeze* Instance();
  // Whether one is registered, Active, and the caller runs on its thread.
  static bool ShouldUse();
  // The slice for a read wait: IdleTimeOut when in use, else 0 (no slicing).
  static int ReadSlice();
  // Lets the application process messages when in use; AIdle says the slice
  // brought nothing (with OnlyWhenIdle, nothing happens otherwise).
  static void DoProcess(bool AIdle = true);

private:
  std::thread::id FThread;
};
