#include "window/ListRoom.h"

#include <QDockWidget>
#include <QHeaderView>
#include <QLayout>
#include <QListWidget>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

TListRoom::TListRoom(QMainWindow& window, QDockWidget& pane, QListWidget& lines, QTreeView& details,
                     QSize designed)
    : QObject(&window), FWindow(window), FPane(pane), FLines(lines), FDetails(details), FDesigned(designed) {
  connect(&pane, &QDockWidget::visibilityChanged, this, &TListRoom::PaneShown);
}

void TListRoom::PaneShown(bool visible) {
  if (!visible || FOpened || !FWindow.isVisible())
    return;
  FOpened = true;
  if (FWindow.size() != FDesigned)
    return;
  // Once the window has laid the pane out.
  QTimer::singleShot(0, this, &TListRoom::Grow);
}

void TListRoom::Grow() {
  if (FWindow.layout())
    FWindow.layout()->activate();
  const QSize shortfall = Shortfall().expandedTo(QSize(0, 0));
  if (shortfall.isNull())
    return;
  const QScreen* screen = FWindow.screen();
  if (!screen)
    return;
  const QRect area = screen->availableGeometry();
  // What the platform adds around the window (title bar, borders) takes of the area too.
  const QSize frame = FWindow.frameGeometry().size() - FWindow.size();
  const QSize grown = (FWindow.size() + shortfall).boundedTo(area.size() - frame).expandedTo(FWindow.size());
  // The pane keeps its height: what the window gains goes to the list.
  const int paneHeight = FPane.height();
  FWindow.resize(grown);
  FWindow.resizeDocks({&FPane}, {paneHeight}, Qt::Vertical);
  // Moved back where the larger window would reach past the area's right or bottom edge.
  QRect outer = FWindow.frameGeometry();
  outer.setSize(grown + frame);
  const int x = std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width()));
  const int y = std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height()));
  if (x != outer.left() || y != outer.top())
    FWindow.move(x, y);
}

QAbstractItemView& TListRoom::ShownList() const {
  if (FDetails.isVisible())
    return FDetails;
  return FLines;
}

QSize TListRoom::Shortfall() const {
  const QAbstractItemView& view = ShownList();
  // The details view's header lies outside its viewport.
  const int height = MinLines * LineHeight(view) - view.viewport()->height();
  const QAbstractItemView& details = FDetails;
  int columns = 0;
  for (int column = 0; column < FDetails.header()->count(); ++column)
    columns += std::max(FDetails.header()->sectionSizeHint(column), details.sizeHintForColumn(column));
  return {columns - view.viewport()->width(), height};
}

int TListRoom::LineHeight(const QAbstractItemView& view) {
  const int line = view.fontMetrics().height();
  if (!view.model() || view.model()->rowCount() == 0)
    return line;
  return std::max(line, view.sizeHintForRow(0));
}
