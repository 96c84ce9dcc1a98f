/*
 * Builds the dock's table, progress bar, label and command actions, and refreshes them whenever
 * the model reports Changed. Targets decides which selected items a command would act on:
 * EnableActions uses it to switch the actions on and off, and a triggered action calls it again
 * and emits Requested with the ids it returns. A change of selection refreshes the actions alone.
 */
#include "window/queue/QueuePane.h"

#include "window/queue/QueueProgressDelegate.h"
#include "window/queue/QueueStatusText.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

TQueuePane::TQueuePane(QWidget* parent)
    : QDockWidget(QStringLiteral("Queue"), parent), FModel(new TQueueModel(this)) {
  setObjectName(QStringLiteral("QueuePane"));
  // CreateContent must come first: it makes FView, to which CreateActions adds its actions, and
  // sets the model, which gives the view the selection model connected below.
  setWidget(CreateContent());
  CreateActions();
  connect(FModel, &TQueueModel::Changed, this, &TQueuePane::ShowFigures);
  connect(FModel, &TQueueModel::Changed, this, &TQueuePane::EnableActions);
  connect(FModel, &TQueueModel::Changed, this, &TQueuePane::ShowOnFirstItem);
  connect(FView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TQueuePane::EnableActions);
  ShowFigures();
  EnableActions();
}

// The three move commands leave the switch and share the last line, so a waiting or paused item
// can be moved, while a running or finished one cannot.
bool TQueuePane::Applies(TQueueRequest what, TIdQueueState state) {
  using enum TIdQueueState;
  switch (what) {
    case qrPause:
      return state == qsQueued || state == qsRunning;
    case qrResume:
      return state == qsPaused;
    case qrCancel:
      return state == qsQueued || state == qsRunning || state == qsPaused;
    case qrRemove:
      return state != qsRunning;
    case qrRetry:
      return state == qsFailed || state == qsCancelled;
    case qrMoveUp:
    case qrMoveDown:
    case qrMoveToTop:
      break;
  }
  return state == qsQueued || state == qsPaused;
}

// Walks the rows from the edge that the move heads for. With rows 0, 1 and 3 selected and queued,
// Move Up finds 0 and then 1 at the edge, which advances to 2, so only the id of row 3 is
// returned.
QList<int> TQueuePane::Targets(TQueueRequest what) const {
  QList<int> rows;
  for (const QModelIndex& index : FView->selectionModel()->selectedRows())
    rows << index.row();
  // The selection model promises no order, and the walk along the edge needs one.
  std::sort(rows.begin(), rows.end());
  const bool moves = what == qrMoveUp || what == qrMoveDown || what == qrMoveToTop;
  const bool down = what == qrMoveDown;
  if (down)
    std::reverse(rows.begin(), rows.end());
  // The selected items packed at the edge that they move to stay where they are.
  int edge = down ? FModel->rowCount() - 1 : 0;
  QList<int> ids;
  for (const int row : rows) {
    // An item that is passed over here does not advance the edge.
    if (!Applies(what, FModel->ItemAt(row)->State))
      continue;
    if (moves && row == edge)
      edge += down ? -1 : 1;
    else
      ids << FModel->IdAt(row);
  }
  // Each item goes to the top in turn, so the last must go first: rows 2 and 4 are sent as 4, 2
  // and end up as 2, 4.
  if (what == qrMoveToTop)
    std::reverse(ids.begin(), ids.end());
  return ids;
}

QWidget* TQueuePane::CreateContent() {
  FView = new QTreeView;
  FView->setObjectName(QStringLiteral("QueueView"));
  FView->setModel(FModel);
  FView->setRootIsDecorated(false);
  FView->setUniformRowHeights(true);
  FView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FView->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The view does not take ownership of a delegate, so the delegate is made its child.
  FView->setItemDelegateForColumn(TQueueModel::qcProgress, new TQueueProgressDelegate(FView));
  FView->header()->setStretchLastSection(false);
  FView->header()->setSectionResizeMode(TQueueModel::qcName, QHeaderView::Stretch);
  // The context menu is made of the view's own actions, which is why CreateActions adds them to
  // FView.
  FView->setContextMenuPolicy(Qt::ActionsContextMenu);
  FProgress = new QProgressBar;
  FProgress->setObjectName(QStringLiteral("QueueProgress"));
  // Per mille: a queue of many large files moves it visibly.
  FProgress->setRange(0, 1000);
  FFigures = new QLabel;
  FFigures->setObjectName(QStringLiteral("QueueFigures"));
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FView);
  layout->addWidget(FProgress);
  layout->addWidget(FFigures);
  return content;
}

// The texts stand in the order of TQueueRequest, since the loop's index serves for both.
void TQueuePane::CreateActions() {
  static const char* const texts[] = {"Pause", "Resume",  "Cancel",    "Remove",
                                      "Retry", "Move Up", "Move Down", "Move to Top"};
  for (int i = 0; i < QueueRequestCount; ++i) {
    const auto what = static_cast<TQueueRequest>(i);
    QAction* action = new QAction(QString::fromLatin1(texts[i]), this);
    connect(action, &QAction::triggered, this, [this, what] {
      const QList<int> ids = Targets(what);
      if (!ids.isEmpty())
        emit Requested(what, ids);
    });
    FActions[i] = action;
    if (what == qrMoveUp) {
      auto* separator = new QAction(this);
      separator->setSeparator(true);
      FView->addAction(separator);
    }
    FView->addAction(action);
  }
  // With this context, Delete works only while a widget holding the action has the focus, and
  // stays free for the rest of the window.
  FActions[qrRemove]->setShortcut(QKeySequence::Delete);
  FActions[qrRemove]->setShortcutContext(Qt::WidgetShortcut);
  addActions(FView->actions());
}

void TQueuePane::EnableActions() {
  for (int i = 0; i < QueueRequestCount; ++i)
    FActions[i]->setEnabled(!Targets(static_cast<TQueueRequest>(i)).isEmpty());
}

// Goes by bytes once a size is known, otherwise by items: 3 of 12 done gives 250.
void TQueuePane::ShowFigures() {
  const TQueueModel::TFigures figures = FModel->Figures();
  int64_t done = figures.Done;
  int64_t all = figures.Total;
  if (figures.Size > 0) {
    // Capped because the bar ignores a value above its maximum.
    done = std::min(figures.Bytes, figures.Size);
    all = figures.Size;
  }
  // Past 2^63 / 1000 bytes the product would overflow; a thousandth of the size cannot.
  const int64_t perMille =
      all == 0 ? 0 : (all > INT64_MAX / 1000 ? done / (all / 1000) : done * 1000 / all);
  FProgress->setValue(static_cast<int>(perMille));
  FFigures->setText(figures.Total == 0 ? QString() : QueueFiguresText(figures));
}

// Acts only on the step from empty to filled, so a pane closed by the user stays closed while
// further items join a queue that already has some.
void TQueuePane::ShowOnFirstItem() {
  const bool empty = FModel->rowCount() == 0;
  if (FEmpty && !empty) {
    show();
    raise();
  }
  FEmpty = empty;
}
