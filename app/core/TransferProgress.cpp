/*
 * Turns byte counts and clock readings into the percentage, rate and time left of a transfer, and
 * limits how often they are redrawn. Start sets the baseline, Update stores the newest count, and
 * Settle later releases a count that Update held back. The rate uses the time of the last Update
 * rather than the present, so the figures stay still between updates.
 */
#include "core/TransferProgress.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>

void TTransferProgress::Start(int64_t ATotal) {
  FTotal = ATotal;
  FDone = FDrawnDone = 0;
  FStart = FLast = FLastRedraw = Now();
}

bool TTransferProgress::Update(int64_t ADone) {
  // Count and time are stored even when no redraw is due; FDrawnDone then stays behind FDone,
  // which is how Settle knows that something is undrawn.
  FDone = ADone;
  FLast = Now();
  if (FLast - FLastRedraw < RedrawInterval)
    return false;
  FLastRedraw = FLast;
  FDrawnDone = FDone;
  return true;
}

bool TTransferProgress::Settle() {
  if (FDone == FDrawnDone)
    return false;
  // FLast is left alone here: moving it would count the idle time since the last data and lower
  // the rate.
  const Clock::time_point now = Now();
  if (now - FLastRedraw < RedrawInterval)
    return false;
  FLastRedraw = now;
  FDrawnDone = FDone;
  return true;
}

int TTransferProgress::Percent() const {
  if (FTotal < 0)
    return 0;
  // An empty file, or a file that grew while it was sent, is all done.
  if (FDone >= FTotal)
    return 100;
  // Past 2^63 / 100 bytes the product would overflow; a hundredth of the total cannot.
  if (FTotal > INT64_MAX / 100)
    return static_cast<int>(FDone / (FTotal / 100));
  // The division rounds down, so 999 of 1000 bytes gives 99, and 100 appears only when the count
  // reaches the total.
  return static_cast<int>(FDone * 100 / FTotal);
}

double TTransferProgress::Rate() const {
  const double seconds = std::chrono::duration<double>(FLast - FStart).count();
  return seconds > 0 ? static_cast<double>(FDone) / seconds : 0.0;
}

QString TTransferProgress::RateText() const {
  if (FLast <= FStart)
    return {};
  return SizeText(Rate()) + QStringLiteral("/s");
}

QString TTransferProgress::TimeLeftText() const {
  const double rate = Rate();
  if (FTotal < 0 || rate <= 0)
    return {};
  // A count beyond the total leaves 0 rather than a negative time. Rounding up shows 0.2 seconds
  // as "0:01", and the cap of 360,000 seconds shows as "100:00:00".
  const double left = static_cast<double>(std::max<int64_t>(FTotal - FDone, 0)) / rate;
  // Past 100 hours the figure says nothing more than "long".
  return DurationText(static_cast<int64_t>(std::ceil(std::min(left, 360'000.0))));
}

QString TTransferProgress::Text() const {
  QStringList parts;
  parts << (FTotal >= 0 ? SizeText(FDone) + QStringLiteral(" of ") + SizeText(FTotal)
                        : SizeText(FDone));
  const QString rate = RateText();
  if (!rate.isEmpty())
    parts << rate;
  const QString left = TimeLeftText();
  if (!left.isEmpty())
    parts << left + QStringLiteral(" left");
  return parts.join(QStringLiteral(", "));
}

QString TTransferProgress::SizeText(double ABytes) {
  static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  // From 999.5 on, rounding would print "1000 B", so those counts go to kB: 999.5 becomes "1.0
  // kB".
  if (ABytes < 999.5)
    return QString::number(std::lround(ABytes)) + QStringLiteral(" B");
  double value = ABytes / 1000;
  std::size_t unit = 0;
  // 999.96 kB would print as "1000.0 kB": the next unit reads better.
  while (value >= 999.95 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString TTransferProgress::DurationText(int64_t ASeconds) {
  const int64_t hours = ASeconds / 3600;
  // For 3723 seconds: 1 hour, 3723 / 60 = 62 and 62 % 60 = 2 minutes, 3 seconds, shown as
  // "1:02:03".
  const int64_t minutes = ASeconds / 60 % 60;
  const int64_t seconds = ASeconds % 60;
  const QString ss = QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
  if (hours == 0)
    return QString::number(minutes) + QLatin1Char(':') + ss;
  return QString::number(hours) + QLatin1Char(':') +
         QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0')) + QLatin1Char(':') + ss;
}
