#pragma once
// The one report at the end of a batch: what was skipped or failed, and why.

#include "IdFTPBatch.h"

#include <QString>

class QWidget;
class TDialogs;

// The summary's text: the count of completed files, then one line per
// problem ("PATH: REASON"); past AMaxLines problems, how many more there were.
QString BatchSummaryText(const TIdBatchReport& AReport, int AMaxLines = 30);

// Shows the summary when there is a problem to list; returns whether it did.
bool ShowBatchSummary(TDialogs& dialogs, QWidget* parent, const TIdBatchReport& AReport);
