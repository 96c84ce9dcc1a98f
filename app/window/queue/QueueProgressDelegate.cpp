/*
 * Paints a table cell in two layers, first the item's background with its selection, then a
 * progress bar carrying the cell's text. Cells without a valid percentage get the default
 * painting.
 */
#include "window/queue/QueueProgressDelegate.h"

#include "window/queue/QueueModel.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionProgressBar>

void TQueueProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const QVariant percent = index.data(TQueueModel::PercentRole);
  if (!percent.isValid() || percent.toInt() < 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // The selection's colour first, so that a selected row reads as one.
  QStyleOptionViewItem cell = option;
  // Fills in the cell's text too, which is cleared so that it is not drawn under the bar's own.
  initStyleOption(&cell, index);
  cell.text.clear();
  QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, option.widget);
  QStyleOptionProgressBar bar;
  // One pixel is left free on each side, where the selection shows.
  bar.rect = option.rect.adjusted(1, 1, -1, -1);
  bar.minimum = 0;
  bar.maximum = 100;
  bar.progress = percent.toInt();
  bar.text = index.data(Qt::DisplayRole).toString();
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  bar.state = option.state | QStyle::State_Horizontal;
  style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}
