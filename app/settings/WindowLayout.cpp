#include "settings/WindowLayout.h"

#include "settings/SettingsStore.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>

#include <limits>

namespace {

// How much of the window's top edge must be on a screen for the person to
// grab it: a title bar's height, and a width that a pointer finds.
constexpr int kGripHeight = 24;
constexpr int kGripWidth = 48;

bool Grabbable(const QRect& frame, const QRect& screenArea) {
  const QRect grip(frame.topLeft(), QSize(frame.width(), qMin(frame.height(), kGripHeight)));
  const QRect shown = grip & screenArea;
  return shown.width() >= qMin(kGripWidth, grip.width()) && shown.height() == grip.height();
}

// The square of the distance between the two rectangles' centres.
qint64 Distance(const QRect& a, const QRect& b) {
  const QPoint d = a.center() - b.center();
  return qint64{d.x()} * d.x() + qint64{d.y()} * d.y();
}

}  // namespace

void TWindowLayout::Restore(QMainWindow& window, QSplitter& splitter) {
  const TStoredLayout stored = TSettingsStore::WindowLayout();
  if (!stored.Geometry.isEmpty()) {
    window.restoreGeometry(stored.Geometry);
    // Screens come and go between runs (a laptop leaves its second monitor behind).
    BringOntoScreen(window);
  }
  if (!stored.State.isEmpty())
    window.restoreState(stored.State);
  if (!stored.Splitter.isEmpty())
    splitter.restoreState(stored.Splitter);
}

void TWindowLayout::Save(const QMainWindow& window, const QSplitter& splitter) {
  TSettingsStore::SetWindowLayout({window.saveGeometry(), window.saveState(), splitter.saveState()});
}

void TWindowLayout::BringOntoScreen(QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (const QScreen* screen : screens)
    if (Grabbable(frame, screen->availableGeometry()))
      return;
  QRect nearest;
  qint64 nearestDistance = std::numeric_limits<qint64>::max();
  for (const QScreen* screen : screens) {
    const QRect area = screen->availableGeometry();
    if (const qint64 d = Distance(area, frame); d < nearestDistance)
      nearest = area, nearestDistance = d;
  }
  if (nearest.isEmpty())
    return;
  // Fitted, then moved in as little as that takes, so it stays on the side it was on.
  const QSize frameExtra = frame.size() - window.size();
  const QSize fitted = window.size().boundedTo(nearest.size() - frameExtra);
  window.resize(fitted);
  const QSize outer = fitted + frameExtra;
  window.move(qBound(nearest.left(), frame.left(), nearest.right() - outer.width() + 1),
              qBound(nearest.top(), frame.top(), nearest.bottom() - outer.height() + 1));
}
