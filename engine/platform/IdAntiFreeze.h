// Keeps the program's window responsive while the engine works: every engine
// wait and every stream transfer on the creating thread lets the application
// process its pending messages at a steady cadence, Interval(). The engine
// stays free of any GUI library: the application supplies the processing
// itself, through OnProcess or by overriding Process().
//
// The cadence is measured by time, not by what the network does: while the
// engine is busy (a reply wait, a send the server is slow to take, a connect,
// a name lookup, the server's incoming data connection, or a download or
// upload whose data keeps flowing) the messages are processed once Interval()
// has passed since they last were, whether or not data arrived meanwhile.
// The clock starts when the engine begins to wait after having been away
// from the network for longer than an interval (the window ran its own loop
// then), so a quick exchange processes nothing. The time the processing takes
// counts against the limit of the wait that runs it.
//
// A handler that runs during such a wait may end the wait at once with
// TIdTCPConnection::CancelWait() (or CloseSession()); it must not start a
// second exchange on the same connection (that is refused with
// EIdConnectionBusy) and must not destroy the connection object whose call is
// waiting.
//
// Registration: the newest anti-freeze is the one in use; destroying it
// brings back the one registered before it (anti-freezes stack). Destroying
// the last one switches the mechanism off.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

class TIdAntiFreeze {
public:
  using Clock = std::chrono::steady_clock;

  // Registers this as the anti-freeze in use, bound to the calling thread;
  // the one in use before it waits underneath until this one goes.
  TIdAntiFreeze();
  // Unregisters this; the previously registered one (if any) is in use again.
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
  // The wished cadence in milliseconds; Interval() keeps it within
  // MinInterval..MaxInterval (250, the default, gives 100 ms).
  int IdleTimeOut = 250;
  // True (the default): messages are processed only when Interval() is due.
  // False: in addition, every network wait that ends because data (or a
  // connection) came processes them once, however short it was.
  bool OnlyWhenIdle = true;
  // The application's message processing; its argument is ApplicationHasPriority.
  std::function<void(bool AProcessAll)> OnProcess;

  // Bounds of the cadence: below 50 ms the processing itself would slow
  // transfers down; above 100 ms a person sees the window stall.
  static constexpr std::chrono::milliseconds MinInterval{50};
  static constexpr std::chrono::milliseconds MaxInterval{100};
  // How often messages are processed while the engine is busy: IdleTimeOut
  // clamped into MinInterval..MaxInterval.
  std::chrono::milliseconds Interval() const;

  // The anti-freeze in use, or null.
  static TIdAntiFreeze* Instance();
  // Whether one is registered, Active, and the caller runs on its thread.
  static bool ShouldUse();

  // A stretch of engine work during which the window keeps being processed
  // at Interval(): a wait, or a whole stream transfer around its waits.
  // Stretches nest; only the outermost can start the clock afresh.
  class TPacing {
  public:
    TPacing();
    ~TPacing();
    TPacing(const TPacing&) = delete;
    TPacing& operator=(const TPacing&) = delete;

    // When the processing is next due; none when no anti-freeze is in use.
    std::optional<Clock::time_point> Due() const;
    // Processes the messages when they are due, or when AData and not
    // OnlyWhenIdle; returns whether they were. Costs one clock reading
    // otherwise, so it may run once per chunk of a transfer.
    // Throws whatever the processing throws.
    bool Tick(bool AData = false);
  };

private:
  std::thread::id FThread;
};
