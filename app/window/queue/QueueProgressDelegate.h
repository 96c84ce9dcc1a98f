#pragma once
// Draws the Queue pane's progress cells as progress bars, from the model's
// PercentRole; a cell whose share cannot be told is drawn as text, empty.

#include <QStyledItemDelegate>

class TQueueProgressDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};
