#pragma once
// The Queue pane: the transfer queue's items in a table with a progress bar
// in each row, the whole queue's progress and figures below, and the
// commands for the selected items (from the table's context menu, or from
// Action for a menu of the window's). It does not touch the queue: it asks
// for each command with Requested, and the queue's changes come back to it
// through Model(). It shows itself when the first item comes.

#include "window/queue/QueueModel.h"

#include <QDockWidget>
#include <QList>

#include <array>

class QAction;
class QLabel;
class QProgressBar;
class QTreeView;

// What the person asks of the selected items.
enum TQueueRequest {
  qrPause,
  qrResume,
  qrCancel,
  qrRemove,
  qrRetry,
  qrMoveUp,
  qrMoveDown,
  qrMoveToTop,
};
constexpr int QueueRequestCount = qrMoveToTop + 1;

class TQueuePane : public QDockWidget {
  Q_OBJECT

 public:
  explicit TQueuePane(QWidget* parent = nullptr);

  TQueueModel& Model() { return *FModel; }
  // Shows and hides the pane (for the View menu), checked while it shows.
  QAction* ToggleAction() const { return toggleViewAction(); }
  // The command's action; enabled while it applies to a selected item.
  QAction* Action(TQueueRequest what) const { return FActions[what]; }
  // Whether the command applies to an item in this state.
  static bool Applies(TQueueRequest what, TIdQueueState state);
  // The selected items that the command applies to, in the order in which
  // doing it to one after another keeps their order among themselves (from
  // the end for Move Down and Move to Top); an item that already stands at
  // the edge with the selected ones before it does not move.
  QList<int> Targets(TQueueRequest what) const;

 signals:
  void Requested(TQueueRequest what, const QList<int>& ids);

 private:
  TQueueModel* FModel;
  QTreeView* FView;
  QProgressBar* FProgress;
  QLabel* FFigures;
  std::array<QAction*, QueueRequestCount> FActions{};
  bool FEmpty = true;

  QWidget* CreateContent();
  void CreateActions();
  void EnableActions();
  void ShowFigures();
  void ShowOnFirstItem();
};
