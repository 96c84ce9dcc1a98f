/*
 * Joins the queue's figures into one comma-separated line, leaving out the parts that have nothing
 * to tell.
 */
#include "window/queue/QueueStatusText.h"

#include "core/TransferProgress.h"

#include <QStringList>

QString QueueFiguresText(const TQueueModel::TFigures& figures) {
  QStringList parts;
  parts << QStringLiteral("%1 of %2 done").arg(figures.Done).arg(figures.Total);
  if (figures.Failed > 0)
    parts << QStringLiteral("%1 failed").arg(figures.Failed);
  const QString bytes = TTransferProgress::SizeText(static_cast<double>(figures.Bytes));
  // Without a known size the bytes stand alone, and at zero they are left out.
  if (figures.Size > 0)
    parts << bytes + QStringLiteral(" of ") +
                 TTransferProgress::SizeText(static_cast<double>(figures.Size));
  else if (figures.Bytes > 0)
    parts << bytes;
  // Both are checked, so neither an idle queue nor a zero rate shows a speed.
  if (figures.Running > 0 && figures.Rate > 0)
    parts << TTransferProgress::SizeText(figures.Rate) + QStringLiteral("/s");
  return parts.join(QStringLiteral(", "));
}

QString QueueStatusText(const TQueueModel::TFigures& figures) {
  if (figures.Total == 0)
    return {};
  return QStringLiteral("Queue: ") + QueueFiguresText(figures);
}
