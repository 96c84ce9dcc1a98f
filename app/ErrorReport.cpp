/*
 * Runs a command and turns a std::exception it throws into a critical message box. RunReported
 * takes the text out of the handler, and ShowErrorReport adds the program's title and the closing
 * full stop.
 */
#include "ErrorReport.h"

#include "ByteText.h"
#include "Dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>

QString ErrorReportText(const QString& message) {
  // Letters and digits sort after "." and get a full stop: "Disk full" becomes "Disk full.", while
  // a text ending in "." or ")" stays.
  if (!message.isEmpty() && message.back() > QLatin1Char('.'))
    return message + QLatin1Char('.');
  return message;
}

QString ApplicationTitleOf(const QString& programPath) {
  const QString name = QFileInfo(programPath).fileName().section(QLatin1Char('.'), 0, 0);
  if (name.isEmpty())
    return name;
  // The first letter keeps its case: "VONDREL.EXE" gives "Vondrel", "vondrel" stays "vondrel".
  return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle() {
  return ApplicationTitleOf(QCoreApplication::applicationFilePath());
}

QString ErrorMessageOf(const std::exception& error) {
  return DecodeBytes(error.what());
}

void ShowErrorReport(TDialogs& dialogs, QWidget* parent, const QString& message) {
  dialogs.MessageBox(parent, ApplicationTitle(), ErrorReportText(message), QMessageBox::Critical,
                     QMessageBox::Ok);
}

// Exceptions not derived from std::exception pass through to the caller. muted is asked only after
// a failure, and an empty one counts as not muted.
bool RunReported(TDialogs& dialogs, QWidget* parent, const std::function<void()>& command,
                 const std::function<bool()>& muted) {
  QString message;
  try {
    command();
    return true;
  } catch (const std::exception& error) {
    message = ErrorMessageOf(error);
  }
  // The box is shown outside the handler, so no error object outlives its catch.
  if (!muted || !muted())
    ShowErrorReport(dialogs, parent, message);
  return false;
}
