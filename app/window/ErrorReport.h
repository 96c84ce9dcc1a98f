#pragma once
// The program's one place where errors are caught: every command of the
// windows runs through RunReported, and an error raised anywhere in it ends
// the command and is shown in an error box.

#include <QString>
#include <exception>
#include <functional>

class QWidget;
class TDialogs;

// The box's text for an error message: a full stop is appended when the last
// character sorts after "." (a letter or a digit), not after "." or ")".
QString ErrorReportText(const QString& message);

// The title for a program file: its name up to the first ".", with every
// letter after the first in lower case.
QString ApplicationTitleOf(const QString& programPath);

// The running program's title, ApplicationTitleOf its own file.
QString ApplicationTitle();

// The text of an error object, decoded from its bytes.
QString ErrorMessageOf(const std::exception& error);

// The text shown for a thrown object that is no std::exception.
QString UnknownErrorMessage();

// Shows the error box: the report text, the program's title, error icon, OK.
void ShowErrorReport(TDialogs& dialogs, QWidget* parent, const QString& message);

// Runs a command and shows any error it raises, unless muted() says the
// error is an expected consequence of the person's own request; reported(),
// when given, gets the text of each box shown, before the box. Whatever the
// command throws, of any type, ends here: nothing is passed on. Returns false
// when the command ended with an error.
bool RunReported(TDialogs& dialogs, QWidget* parent, const std::function<void()>& command,
                 const std::function<bool()>& muted = {},
                 const std::function<void(const QString&)>& reported = {}) noexcept;
