/*
 * Keeps the batch's current file and its moved bytes, and words them as one line.
 */
#include "core/BatchProgress.h"

#include "core/TransferProgress.h"

void TBatchProgress::Start(const TIdBatchFile& AFile) {
  FFile = AFile;
  FDone = 0;
}

QString TBatchProgress::Text() const {
  if (FFile.Count <= 0)
    return {};
  QString text = QStringLiteral("File %1 of %2, ").arg(FFile.Index).arg(FFile.Count) +
                 TTransferProgress::SizeText(static_cast<double>(FFile.BytesBefore + FDone));
  // A negative total leaves out the " of ..." part.
  if (FFile.TotalBytes >= 0)
    text += QStringLiteral(" of ") + TTransferProgress::SizeText(static_cast<double>(FFile.TotalBytes));
  return text;
}
