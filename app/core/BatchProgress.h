#pragma once
// The overall figures of a batch beside the running file's progress: which
// file of how many, and the bytes of the whole batch ("File 3 of 12, 1.2 MB
// of 5.0 MB").

#include "IdFTPBatch.h"

#include <QString>

#include <cstdint>

class TBatchProgress {
 public:
  // The batch moves on to AFile.
  void Start(const TIdBatchFile& AFile);
  // The running file has moved ADone bytes so far.
  void Update(int64_t ADone) { FDone = ADone; }
  // Empty before the first file.
  QString Text() const;

 private:
  TIdBatchFile FFile;
  int64_t FDone = 0;
};
