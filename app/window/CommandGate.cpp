/*
 * Lets one command run at a time and puts off what is asked for meanwhile. Run marks the gate busy
 * for the command's duration, and while it is busy the event filter swallows input, Disconnect and
 * close requests become flags, and steps queue up. When the command ends, Run opens the gate,
 * carries out the flagged requests, schedules the queued steps and passes on the command's
 * exception last.
 */
#include "window/CommandGate.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QEvent>
#include <QMetaObject>
#include <QWidget>

#include <exception>
#include <utility>

// Busy for its lifetime: the gate opens again however the scope is left.
class TCommandGate::TBusyScope {
 public:
  explicit TBusyScope(TCommandGate& gate) : FGate(gate) {
    FGate.FBusy = true;
    FGate.SetHeld(true);
  }
  ~TBusyScope() {
    FGate.SetHeld(false);
    FGate.FBusy = false;
  }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  TCommandGate& FGate;
};

TCommandGate::TCommandGate(std::function<void()> cancelWait, std::function<void()> disconnect,
                           std::function<void()> close)
    : FCancelWait(std::move(cancelWait)),
      FDisconnect(std::move(disconnect)),
      FClose(std::move(close)) {}

void TCommandGate::Hold(QAction* action) {
  FActions.append(action);
}

void TCommandGate::Hold(QWidget* widget) {
  FWidgets.append(widget);
}

void TCommandGate::Guard(QAbstractScrollArea* view) {
  // Clicks land on the viewport, keys on the view itself.
  view->installEventFilter(this);
  view->viewport()->installEventFilter(this);
}

bool TCommandGate::Run(const std::function<void()>& command) {
  if (FBusy)
    return false;
  std::exception_ptr failure;
  {
    // The inner block ends the busy state before FinishRequests, so a Disconnect or close is
    // carried out with the gate open.
    const TBusyScope busy(*this);
    try {
      command();
    } catch (...) {
      // Kept, not handled: the requests below must not be lost to it.
      failure = std::current_exception();
    }
  }
  FinishRequests();
  // Called once the command's caller is done with it.
  if (!FWaiting.empty())
    QMetaObject::invokeMethod(this, &TCommandGate::RunWaiting, Qt::QueuedConnection);
  if (failure)
    std::rethrow_exception(failure);
  return true;
}

void TCommandGate::WhenFree(std::function<void()> step) {
  // Queued even when the gate is free, so a new step cannot overtake those already waiting.
  FWaiting.push_back(std::move(step));
  RunWaiting();
}

void TCommandGate::RunWaiting() {
  while (!FBusy && !FWaiting.empty()) {
    const std::function<void()> step = std::move(FWaiting.front());
    // Removed before it runs, so a step that throws is not run again. The exception ends this
    // loop, but Run has by then queued another call for the remaining steps.
    FWaiting.pop_front();
    Run(step);
  }
}

void TCommandGate::RequestDisconnect() {
  if (!FBusy) {
    FDisconnect();
    return;
  }
  // Set before the wait is cancelled, so StopRequested already holds when the command's wait
  // fails.
  FDisconnectRequested = true;
  FCancelWait();
}

bool TCommandGate::DeferClose() {
  if (!FBusy)
    return false;
  FCloseRequested = true;
  FCancelWait();
  return true;
}

void TCommandGate::SetHeld(bool held) {
  for (QAction* action : std::as_const(FActions))
    if (action)
      action->setEnabled(!held);
  for (QWidget* widget : std::as_const(FWidgets))
    if (widget)
      widget->setEnabled(!held);
}

void TCommandGate::FinishRequests() {
  if (FDisconnectRequested) {
    // Cleared before the call, because the callback may run a command whose end comes back here
    // and would repeat the request.
    FDisconnectRequested = false;
    FDisconnect();
  }
  if (FCloseRequested) {
    FCloseRequested = false;
    FClose();
  }
}

bool TCommandGate::eventFilter(QObject*, QEvent* event) {
  if (!FBusy)
    return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
      // Swallowed here. Other events, such as painting and the wheel, pass on.
      return true;
    default:
      return false;
  }
}
