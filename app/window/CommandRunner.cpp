#include "window/CommandRunner.h"

#include "window/ErrorReport.h"

#include <QWidget>

TCommandRunner::TCommandRunner(TDialogs& dialogs, QWidget* window, std::function<void()> cancelWait,
                               std::function<void()> disconnect, std::function<void()> close)
    : QObject(window),
      Dialogs(dialogs),
      Window(window),
      FGate(std::move(cancelWait), std::move(disconnect), std::move(close)) {}

bool TCommandRunner::Run(const std::function<void()>& command) {
  return FGate.Run([this, &command] { RunAndReport(command); });
}

void TCommandRunner::WhenFree(std::function<void()> command) {
  FGate.WhenFree([this, command = std::move(command)] { RunAndReport(command); });
}

void TCommandRunner::RunAndReport(const std::function<void()>& command) {
  // Called from Qt's slots, where nothing may pass through: RunReported ends every error.
  FCancelRequested = false;
  // An error caused by the person's own Disconnect, close or Cancel is not news to them.
  RunReported(
      Dialogs, Window, command, [this] { return FGate.StopRequested() || FCancelRequested; },
      [this](const QString& report) { emit Reported(report); });
}
