#pragma once
// The figures of one running transfer for the status bar's progress display:
// the share done when the size is known, the bytes done, the rate and the
// time left; and when the display is due for a redraw, at most once per
// RedrawInterval so that a fast transfer spends nothing measurable on it.

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

class TTransferProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // The shortest time between two redraws.
  static constexpr std::chrono::milliseconds RedrawInterval{100};

  // The clock that times the transfer; tests set their own.
  std::function<Clock::time_point()> Now = [] { return Clock::now(); };

  // A transfer starts (or its data starts to flow, which restarts the
  // clock): ATotal bytes are expected, a negative number when unknown.
  void Start(int64_t ATotal);
  // ADone bytes are moved so far; returns whether the display is due for a
  // redraw (then the figures count as drawn).
  bool Update(int64_t ADone);
  // Whether figures that Update held back are due for a redraw now (then
  // they count as drawn): data that comes in bursts shows its last count too.
  bool Settle();

  // Whether the size is known, so that a share can be shown.
  bool Known() const { return FTotal >= 0; }
  // The share done in percent, 0 to 100 (0 when the size is unknown).
  int Percent() const;
  // The bytes per second since the start, 0 before any time has passed.
  double Rate() const;
  // "12.4 MB/s"; empty before any time has passed.
  QString RateText() const;
  // "0:42" or "1:02:03"; empty when the size or the rate is unknown.
  QString TimeLeftText() const;
  // Everything for the status bar: "12.6 MB of 20.0 MB, 12.4 MB/s, 0:01 left".
  QString Text() const;

  // A byte count as the display shows it: "999 B", "1.0 kB", "12.4 MB".
  static QString SizeText(double ABytes);
  // A duration in whole seconds as "m:ss" or "h:mm:ss".
  static QString DurationText(int64_t ASeconds);

 private:
  int64_t FTotal = -1;
  int64_t FDone = 0;
  Clock::time_point FStart{};
  Clock::time_point FLast{};
  Clock::time_point FLastRedraw{};
  int64_t FDrawnDone = 0;
};
