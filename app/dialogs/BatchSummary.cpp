/*
 * Words the outcome of a batch as a count line followed by one line per problem, and shows it in a
 * warning box only when there are problems.
 */
#include "dialogs/BatchSummary.h"

#include "core/ByteText.h"
#include "dialogs/Dialogs.h"

QString BatchSummaryText(const TIdBatchReport& AReport, int AMaxLines) {
  QString text = QStringLiteral("%1 file(s) completed, %2 not:")
                     .arg(AReport.Completed)
                     .arg(AReport.Problems.size());
  int shown = 0;
  for (const TIdBatchProblem& problem : AReport.Problems) {
    // The limit is tested before a line is added: with AMaxLines 2, five problems give two lines
    // and "... and 3 more", while exactly two give no such ending.
    if (shown++ == AMaxLines) {
      text += QStringLiteral("\n... and %1 more").arg(AReport.Problems.size() - AMaxLines);
      break;
    }
    text += QLatin1Char('\n') + DecodeBytes(problem.Path) + QStringLiteral(": ") +
            DecodeBytes(problem.Reason).trimmed();
  }
  return text;
}

bool ShowBatchSummary(TDialogs& dialogs, QWidget* parent, const TIdBatchReport& AReport) {
  if (AReport.Problems.empty())
    return false;
  dialogs.MessageBox(parent, QStringLiteral("Summary"), BatchSummaryText(AReport),
                     QMessageBox::Warning, QMessageBox::Ok);
  return true;
}
