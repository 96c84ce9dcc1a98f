#include "window/ErrorReport.h"

#include "core/ByteText.h"
#include "dialogs/Dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>

QString ErrorReportText(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.'))
    return message + QLatin1Char('.');
  return message;
}

QString ApplicationTitleOf(const QString& programPath) {
  const QString name = QFileInfo(programPath).fileName().section(QLatin1Char('.'), 0, 0);
  if (name.isEmpty())
    return name;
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

namespace {

// The text of the error being handled; called only inside a catch block.
QString CurrentErrorMessage() {
  try {
    throw;
  } catch (const std::exception& error) {
    return ErrorMessageOf(error);
  } catch (...) {
    return UnknownErrorMessage();
  }
}

bool RunAndReport(TDialogs& dialogs, QWidget* parent, const std::function<void()>& command,
                  const std::function<bool()>& muted,
                  const std::function<void(const QString&)>& reported) {
  QString message;
  try {
    command();
    return true;
  } catch (...) {
    message = CurrentErrorMessage();
  }
  // The box is shown outside the handler, so no error object outlives its catch.
  if (muted && muted())
    return false;
  if (reported)
    reported(ErrorReportText(message));
  ShowErrorReport(dialogs, parent, message);
  return false;
}

}  // namespace

QString UnknownErrorMessage() {
  return QStringLiteral("Unknown error");
}

bool RunReported(TDialogs& dialogs, QWidget* parent, const std::function<void()>& command,
                 const std::function<bool()>& muted,
                 const std::function<void(const QString&)>& reported) noexcept {
  try {
    return RunAndReport(dialogs, parent, command, muted, reported);
  } catch (...) {
    // The report itself failed (no memory left for the box): the command has
    // ended all the same, and the window goes on.
    return false;
  }
}
