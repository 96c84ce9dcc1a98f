#pragma once
// The window's gate for commands: one command at a time. While a command
// runs, the actions and widgets that start commands are disabled, the views
// that start commands refuse mouse and key input, and a Disconnect or a close
// asked for meanwhile ends the command's wait and is carried out after it.
// A question that another thread needs asked (a folder walk's) waits for the
// gate too, so that no box opens in the middle of a command's wait.
// Each action, widget and view joins the gate once, where it is created.

#include <QList>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

class QAbstractScrollArea;
class QAction;
class QWidget;

class TCommandGate : public QObject {
  Q_OBJECT

 public:
  // What the gate calls: cancelWait ends the running command's wait for the
  // network; disconnect and close carry out those requests when no command
  // runs.
  TCommandGate(std::function<void()> cancelWait, std::function<void()> disconnect,
               std::function<void()> close);

  // An action that is disabled while a command runs.
  void Hold(QAction* action);
  // A widget (a button) that is disabled while a command runs.
  void Hold(QWidget* widget);
  // A view that stays enabled (it keeps scrolling and repainting) but refuses
  // mouse, key and context-menu input while a command runs.
  void Guard(QAbstractScrollArea* view);

  // Whether a command is running.
  bool Busy() const { return FBusy; }

  // Runs a command: refused (returns false at once) while another one runs.
  // However the command ends, the gate opens again and a Disconnect or close
  // asked for during it is carried out; an exception from the command is
  // then passed on to the caller.
  bool Run(const std::function<void()>& command);

  // Runs `step` as a command as soon as none runs: at once when the gate is
  // free, otherwise once the running command and what was asked for during
  // it have ended (from the event loop, never inside that command's wait).
  // Steps run one at a time in the order given. What a step throws reaches
  // the event loop: TCommandRunner::WhenFree reports it instead.
  void WhenFree(std::function<void()> step);

  // Disconnect: at once when no command runs, otherwise the running command's
  // wait ends and the Disconnect follows it.
  void RequestDisconnect();
  // Close: returns true when a command runs, whose wait then ends and the
  // close follows it; false when the window may close now.
  bool DeferClose();
  // Whether a Disconnect or close was asked for during the running command:
  // its error is then no news to the person.
  bool StopRequested() const { return FDisconnectRequested || FCloseRequested; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TBusyScope;

  std::function<void()> FCancelWait;
  std::function<void()> FDisconnect;
  std::function<void()> FClose;
  QList<QPointer<QAction>> FActions;
  QList<QPointer<QWidget>> FWidgets;
  bool FBusy = false;
  bool FDisconnectRequested = false;
  bool FCloseRequested = false;
  // Steps that wait for the gate to be free (WhenFree).
  std::deque<std::function<void()>> FWaiting;

  void SetHeld(bool held);
  void FinishRequests();
  void RunWaiting();
};
