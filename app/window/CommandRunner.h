#pragma once
// Runs the window's commands: one at a time through the command gate, each
// error shown by the one error report, and none shown that the person caused
// (a Disconnect, a close or a Cancel during the command).

#include "window/CommandGate.h"

#include <QObject>
#include <QString>

#include <functional>

class QWidget;
class TDialogs;

class TCommandRunner : public QObject {
  Q_OBJECT

 public:
  // The gate's requests: cancelWait ends the running command's wait,
  // disconnect and close carry out what was asked for during a command.
  TCommandRunner(TDialogs& dialogs, QWidget* window, std::function<void()> cancelWait,
                 std::function<void()> disconnect, std::function<void()> close);

  // Where each action, widget and view that starts a command joins.
  TCommandGate& Gate() { return FGate; }
  // Whether a command is running.
  bool Busy() const { return FGate.Busy(); }
  // Runs a command: refused (returns false at once) while another one runs;
  // otherwise the window's commands are held off, the command runs, and
  // whatever it throws is shown by the error report, never passed on.
  // Disconnect or close asked for during the command are carried out after it.
  bool Run(const std::function<void()>& command);
  // Runs a command as soon as none runs (TCommandGate::WhenFree), its
  // errors shown as Run shows them.
  void WhenFree(std::function<void()> command);
  // The person cancelled the running command: its error is no news to them.
  void NoteCancelled() { FCancelRequested = true; }

 signals:
  // An error report was shown with this text.
  void Reported(const QString& report);

 private:
  TDialogs& Dialogs;
  QWidget* Window;
  TCommandGate FGate;
  bool FCancelRequested = false;

  // The command, its errors shown by the error report.
  void RunAndReport(const std::function<void()>& command);
};
