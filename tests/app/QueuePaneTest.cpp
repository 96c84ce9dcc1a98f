// The Queue pane and its model: the rows and the whole queue's figures that
// sequences of item changes leave, the figures kept right change by change
// (added, progressing, done, failed, removed, retried, in batches), the
// queue's news reaching the model in batches with each item's last state, the
// rate measured on a test clock, a
// reorder that keeps rows and selection with their items, the commands
// enabled by the selected items' states and asked for in an order that
// keeps the selection's order, and the pane showing itself at the first item.

#include "window/queue/QueueChanges.h"
#include "window/queue/QueuePane.h"
#include "window/queue/QueueStatusText.h"

#include <QAction>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Items = std::vector<TIdQueueItem>;
constexpr auto qsQueued = TIdQueueState::qsQueued;
constexpr auto qsRunning = TIdQueueState::qsRunning;
constexpr auto qsPaused = TIdQueueState::qsPaused;
constexpr auto qsDone = TIdQueueState::qsDone;
constexpr auto qsFailed = TIdQueueState::qsFailed;
constexpr auto qsCancelled = TIdQueueState::qsCancelled;

// Everything that tells items apart comes from the id: id 1 gives "/pub/file1" and
// "/home/me/file1", so its row is expected to open with "file1". The defaults are a 1000-byte
// download with nothing moved yet; a size of -1 stands for one that is not known.
TIdQueueItem Item(int id, TIdQueueState state, int64_t size = 1000, int64_t bytes = 0,
                  TIdQueueDirection direction = TIdQueueDirection::qdDownload) {
  TIdQueueItem item;
  item.Id = id;
  item.Direction = direction;
  item.RemotePath = "/pub/file" + std::to_string(id);
  item.LocalPath = "/home/me/file" + std::to_string(id);
  item.Size = size;
  item.State = state;
  item.Bytes = bytes;
  return item;
}

TIdQueueItem Upload(int id, TIdQueueState state, int64_t size, int64_t bytes) {
  return Item(id, state, size, bytes, TIdQueueDirection::qdUpload);
}

// A row's texts, "|" between the columns (the server's apart: serverColumn).
QStringList Rows(const TQueueModel& model) {
  QStringList rows;
  // Rows come out in the model's own order, so a comparison checks the order as well as the texts.
  // A column with nothing to show still leaves its bars, as in "file2|Upload||||Running" for an
  // item of unknown size.
  for (int row = 0; row < model.rowCount(); ++row) {
    QStringList cells;
    for (int column = 0; column < TQueueModel::qcServer; ++column)
      cells << model.index(row, column).data().toString();
    rows << cells.join('|');
  }
  return rows;
}

QList<int> Ids(const TQueueModel& model) {
  QList<int> ids;
  for (int row = 0; row < model.rowCount(); ++row)
    ids << model.IdAt(row);
  return ids;
}

// One change of a running item's bytes, after the clock moved on.
struct TStep {
  // Added to the clock before the change is told, so the times of a list of steps add up.
  std::chrono::milliseconds After;
  // The item's total so far, not what this step adds.
  int64_t Bytes;
  TIdQueueState State = qsRunning;
};

// A change that the model is told: items' changes (in one batch), or the
// whole queue anew (after a removal or a reorder).
struct TChange {
  // Update leaves the rows it does not name alone and appends unknown ids; Reset makes Changed the
  // whole queue, so an item missing from it loses its row.
  enum { Update, Reset } Kind;
  Items Changed;
};
using Changes = std::vector<TChange>;

// The figures counted anew from the rows, the rate left out.
TQueueModel::TFigures Recount(const TQueueModel& model) {
  TQueueModel::TFigures figures;
  figures.Total = model.rowCount();
  for (int row = 0; row < model.rowCount(); ++row) {
    const TIdQueueItem& item = *model.ItemAt(row);
    figures.Done += item.State == qsDone;
    figures.Failed += item.State == qsFailed;
    figures.Running += item.State == qsRunning;
    // An item of unknown size adds its bytes but no size, so the bytes of a queue can exceed its
    // size, as in "1.9 kB of 1.0 kB" below.
    const bool known = item.Size >= 0;
    // The condition groups as (known && done). A done item of known size counts that size whatever
    // its bytes say: size 500 with 480 bytes moved counts 500. All others count the bytes moved.
    figures.Bytes += known && item.State == qsDone ? item.Size : item.Bytes;
    figures.Size += known ? item.Size : 0;
  }
  return figures;
}

// Comparing texts puts every figure into the message when a test fails. The rate is left out
// because Recount cannot derive it from the rows.
QString FiguresText(const TQueueModel::TFigures& f) {
  return QString("%1 items, %2 done, %3 failed, %4 running, %5 of %6 bytes")
      .arg(f.Total).arg(f.Done).arg(f.Failed).arg(f.Running).arg(f.Bytes).arg(f.Size);
}

// A pane whose model holds an item of each of these states, selected, each
// between unselected queued ones that the moves could pass.
struct TSelectedPane {
  // Never shown: the pane that shows itself at the first item stays in it.
  QMainWindow Window;
  // Window has to stay declared above Pane: members are initialised in the order of declaration,
  // and the pane is built with the window's address.
  TQueuePane& Pane = *new TQueuePane(&Window);
  TSelectedPane(const QList<TIdQueueState>& selected, const QList<int>& rows) {
    // Ids follow the position: the size is read before the item is appended, so the first gets id
    // 1 and row n holds id n + 1. The expected ids of the move tests rest on this.
    Items items;
    for (const TIdQueueState state : selected)
      items.push_back(Item(static_cast<int>(items.size()) + 1, state));
    for (const TIdQueueItem& item : items)
      Pane.Model().Update(item);
    // Selecting comes after the updates, since a row that does not exist yet has no valid index to
    // select.
    for (const int row : rows)
      Select(row);
  }
  void Select(int row) {
    // The view is found by its object name; if the pane names it differently, this is null and the
    // next line crashes.
    auto* view = Pane.findChild<QTreeView*>(QStringLiteral("QueueView"));
    // Without a Clear flag each call adds to the selection, which is how several rows get selected
    // one call at a time. Rows widens the single index to the full row.
    view->selectionModel()->select(Pane.Model().index(row, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  QStringList Enabled() const {
    QStringList texts;
    // The requests are walked by number, so the texts come in the order of the enum's values, and
    // the expected lists have to be written in that order too.
    for (int i = 0; i < QueueRequestCount; ++i)
      if (Pane.Action(static_cast<TQueueRequest>(i))->isEnabled())
        texts << Pane.Action(static_cast<TQueueRequest>(i))->text();
    return texts;
  }
};

}  // namespace

// QTest keeps the cells of a data table as variants, so each type used in addColumn and QFETCH has
// to be known to the meta-type system. The macro specialises a Qt template and must stand outside
// the unnamed namespace.
Q_DECLARE_METATYPE(Items)
Q_DECLARE_METATYPE(TIdQueueState)
Q_DECLARE_METATYPE(std::vector<TStep>)
Q_DECLARE_METATYPE(Changes)

class QueuePaneTest : public QObject {
  Q_OBJECT

 private slots:
  void rowsAndFigures_data() {
    QTest::addColumn<Items>("changes");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("status");
    QTest::newRow("empty queue") << Items{} << QStringList{} << QString();
    QTest::newRow("a queued download")
        << Items{Item(1, qsQueued, 2000)} << QStringList{"file1|Download|2.0 kB|0%||Queued"}
        << "Queue: 0 of 1 done, 0 B of 2.0 kB";
    // The third change names id 1 again and must land in the first row instead of adding a third:
    // 500 of 1000 bytes is 50%, and the queue has 500 of 2000.
    QTest::newRow("changes of one item in its row")
        << Items{Item(1, qsQueued), Item(2, qsQueued), Item(1, qsRunning, 1000, 500)}
        << QStringList{"file1|Download|1.0 kB|50%||Running", "file2|Download|1.0 kB|0%||Queued"}
        << "Queue: 0 of 2 done, 500 B of 2.0 kB";
    // Without a size the size and percentage cells stay empty, but a done item still shows 100%.
    // The sizes add up to 0, so the status gives only 3000 + 700 bytes, "3.7 kB", with no "of".
    QTest::newRow("unknown sizes")
        << Items{Upload(2, qsRunning, -1, 3000), Item(3, qsDone, -1, 700)}
        << QStringList{"file2|Upload||||Running", "file3|Download||100%||Done"}
        << "Queue: 1 of 2 done, 3.7 kB";
    // A file that shrank before it was done counts whole, one that grew no more than whole.
    QTest::newRow("every state") << Items{Item(1, qsPaused, 100, 40), Item(2, qsFailed, 100, 10),
                                          Item(3, qsCancelled, 100, 0), Item(4, qsDone, 5000, 4000),
                                          Item(5, qsRunning, 100, 150)}
                                 << QStringList{"file1|Download|100 B|40%||Paused",
                                                "file2|Download|100 B|10%||Failed",
                                                "file3|Download|100 B|0%||Cancelled",
                                                "file4|Download|5.0 kB|100%||Done",
                                                "file5|Download|100 B|100%||Running"}
                                 << "Queue: 1 of 5 done, 1 failed, 5.2 kB of 5.4 kB";
    // With a size of 0 there is nothing to divide by, so the percentage has to come from the
    // state: 0% while queued, 100% when done. The status drops its byte part when there are no
    // bytes to tell of.
    QTest::newRow("empty files") << Items{Item(1, qsQueued, 0), Item(2, qsDone, 0)}
                                 << QStringList{"file1|Download|0 B|0%||Queued",
                                                "file2|Download|0 B|100%||Done"}
                                 << "Queue: 1 of 2 done";
    // Guards the arithmetic at the top of the range: multiplying these bytes by 100 in 64 bits
    // would overflow before the division.
    QTest::newRow("largest size") << Items{Item(1, qsRunning, INT64_MAX, INT64_MAX / 2)}
                                  << QStringList{"file1|Download|9.2 EB|50%||Running"}
                                  << "Queue: 0 of 1 done, 4.6 EB of 9.2 EB";
  }
  void rowsAndFigures() {
    QFETCH(Items, changes);
    QFETCH(QStringList, rows);
    QFETCH(QString, status);
    TQueueModel model;
    for (const TIdQueueItem& item : changes)
      model.Update(item);
    QCOMPARE(Rows(model), rows);
    QCOMPARE(QueueStatusText(model.Figures()), status);
  }

  // After each change the kept figures are those counted anew from the rows.
  void figuresFollowEachChange_data() {
    QTest::addColumn<Changes>("changes");
    QTest::addColumn<QString>("status");
    const auto update = [](Items items) { return TChange{TChange::Update, std::move(items)}; };
    const auto reset = [](Items items) { return TChange{TChange::Reset, std::move(items)}; };
    // Item 1 ends with 1000 bytes and item 2, of unknown size, with 900; only item 1 adds to the
    // size, hence 1900 of 1000.
    QTest::newRow("added, progressing, done")
        << Changes{update({Item(1, qsQueued, 1000), Item(2, qsQueued, -1)}),
                   update({Item(1, qsRunning, 1000, 400)}), update({Item(2, qsRunning, -1, 700)}),
                   update({Item(1, qsDone, 1000, 1000)}), update({Item(2, qsDone, -1, 900)})}
        << "Queue: 2 of 2 done, 1.9 kB of 1.0 kB";
    // Each change has to take back what the item counted before: the retry lowers the failed count
    // from 1 to 0 and the bytes from 200 to 0. Done at 480 bytes then counts as the full 500.
    QTest::newRow("failed, retried, done")
        << Changes{update({Item(1, qsQueued, 500)}), update({Item(1, qsRunning, 500, 200)}),
                   update({Item(1, qsFailed, 500, 200)}), update({Item(1, qsQueued, 500, 0)}),
                   update({Item(1, qsRunning, 500, 100)}), update({Item(1, qsDone, 500, 480)})}
        << "Queue: 1 of 1 done, 500 B of 500 B";
    // The first reset drops item 2 with its 50 bytes and its failure. The last one both drops item
    // 1 and moves item 3 from 30 to 60 bytes, so a reset has to take over new values as well as
    // the new set of rows.
    QTest::newRow("removed")
        << Changes{update({Item(1, qsDone, 100, 100), Item(2, qsFailed, 200, 50), Item(3, qsQueued, 300)}),
                   reset({Item(1, qsDone, 100, 100), Item(3, qsQueued, 300)}),
                   update({Item(3, qsRunning, 300, 30)}), reset({Item(3, qsRunning, 300, 60)})}
        << "Queue: 0 of 1 done, 60 B of 300 B";
    // After the reset item 2 is in row 0, so the update has to find rows by id and not by an
    // earlier position. A cancelled item still counts its size: 100 + 200 = 300.
    QTest::newRow("reordered, then changed")
        << Changes{update({Item(1, qsQueued, 100), Item(2, qsPaused, 200, 20)}),
                   reset({Item(2, qsPaused, 200, 20), Item(1, qsQueued, 100)}),
                   update({Item(2, qsQueued, 200, 20), Item(1, qsCancelled, 100)})}
        << "Queue: 0 of 2 done, 20 B of 300 B";
    // Item 3 is added and changed within the same batch, so its second change must find the row
    // that the first one made. The last states count: 100 + 0 + 10 = 110 of 600 bytes.
    QTest::newRow("one batch: an item new and changed, others changed twice")
        << Changes{update({Item(1, qsQueued, 100), Item(2, qsQueued, 200)}),
                   update({Item(3, qsQueued, 300), Item(1, qsRunning, 100, 50), Item(3, qsRunning, 300, 10),
                           Item(1, qsDone, 100, 100), Item(2, qsFailed, 200, 0)})}
        << "Queue: 1 of 3 done, 1 failed, 110 B of 600 B";
    QTest::newRow("all removed") << Changes{update({Item(1, qsDone, 100, 100)}), reset({})} << QString();
  }
  void figuresFollowEachChange() {
    QFETCH(Changes, changes);
    QFETCH(QString, status);
    TQueueModel model;
    QSignalSpy changed(&model, &TQueueModel::Changed);
    for (const TChange& change : changes) {
      if (change.Kind == TChange::Update)
        model.Update(change.Changed);
      else
        model.Reset(change.Changed);
      // Compared inside the loop, so a figure that drifts shows at the change that caused it and
      // cannot be evened out by a later one.
      QCOMPARE(FiguresText(model.Figures()), FiguresText(Recount(model)));
    }
    // One signal for each call of Update or Reset, however many items the call carries.
    QCOMPARE(changed.size(), changes.size());
    QCOMPARE(QueueStatusText(model.Figures()), status);
  }

  // Each item's last change reaches the model, once per batch; after a
  // reorder the batch reads the queue anew, and a removed item stays gone.
  void changesReachTheModelInBatches() {
    TQueueModel model;
    Items queue{Item(1, qsQueued), Item(2, qsQueued)};
    // The queue is captured by reference: the assignment further down has to be what the function
    // returns when the batch after the reorder reads it.
    TQueueChanges changes(model, [&queue] { return queue; });
    QSignalSpy changed(&model, &TQueueModel::Changed);
    changes.Changed(Item(1, qsQueued));
    changes.Changed(Item(2, qsQueued));
    changes.Changed(Item(1, qsRunning, 1000, 300));
    changes.Changed(Item(1, qsDone, 1000, 1000));
    // The four changes are only held so far; the model has no rows until the flush.
    QCOMPARE(model.rowCount(), 0);
    changes.Flush();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(Rows(model), (QStringList{"file1|Download|1.0 kB|100%||Done", "file2|Download|1.0 kB|0%||Queued"}));
    // Item 1 removed and item 3 added; news of item 1 still on its way.
    queue = {Item(2, qsRunning, 1000, 200), Item(3, qsQueued)};
    // Deliberately older than the queue, which already has item 2 at 200 bytes. Once Reordered is
    // called the flush reads the queue, so 200 is expected below and not this 100.
    changes.Changed(Item(2, qsRunning, 1000, 100));
    changes.Reordered();
    changes.Changed(Item(1, qsDone, 1000, 1000));
    changes.Flush();
    QCOMPARE(changed.size(), 2);
    QCOMPARE(Ids(model), QList<int>({2, 3}));
    QCOMPARE(model.ItemAt(0)->Bytes, 200);
    QCOMPARE(QueueStatusText(model.Figures()), "Queue: 0 of 2 done, 200 B of 2.0 kB");
    // Nothing held: no batch.
    changes.Flush();
    QCOMPARE(changed.size(), 2);
    // Left to itself, the batch goes out soon after a quiet spell.
    changes.Changed(Item(3, qsRunning, 1000, 500));
    // The macro runs the event loop while it waits, which a delayed batch needs in order to go
    // out; a plain comparison would see 2 signals still.
    QTRY_COMPARE(changed.size(), 3);
    QCOMPARE(model.ItemAt(1)->State, qsRunning);
  }

  void toolTips() {
    TQueueModel model;
    TIdQueueItem item = Item(1, qsFailed);
    // The single byte e9 is not valid UTF-8, yet the name and the tool tip must show "é".
    item.RemotePath = "/pub/caf\xe9";  // Latin-1 from the server
    item.Error = "550 Permission denied";
    model.Update(item);
    QCOMPARE(model.index(0, TQueueModel::qcName).data().toString(), QString::fromUtf8("café"));
    QCOMPARE(model.index(0, TQueueModel::qcName).data(Qt::ToolTipRole).toString(),
             QString::fromUtf8("Remote: /pub/café\nLocal: /home/me/file1"));
    QCOMPARE(model.index(0, TQueueModel::qcState).data(Qt::ToolTipRole).toString(),
             "550 Permission denied");
    // A done item tells what was not kept, and nothing when all was.
    item.State = qsDone;
    item.Error = "Downloaded, but its modification time was not kept: Operation not permitted";
    model.Update(item);
    QCOMPARE(model.index(0, TQueueModel::qcState).data(Qt::ToolTipRole).toString(),
             "Downloaded, but its modification time was not kept: Operation not permitted");
    item.Error.clear();
    model.Update(item);
    QCOMPARE(model.index(0, TQueueModel::qcState).data(Qt::ToolTipRole).toString(), QString());
  }

  void rate_data() {
    QTest::addColumn<std::vector<TStep>>("steps");
    QTest::addColumn<double>("perSecond");
    QTest::addColumn<QString>("rate");
    // 2,000,000 bytes over 2 s is 1e6 a second.
    QTest::newRow("two updates two seconds apart")
        << std::vector<TStep>{{0ms, 0}, {2000ms, 2'000'000}} << 1e6 << "1.0 MB/s";
    // Half a second is too short a span to measure. The cell is then empty, unlike the "0 B/s" of
    // a stalled item, whose rate is known to be zero.
    QTest::newRow("too soon to tell")
        << std::vector<TStep>{{0ms, 0}, {500ms, 400'000}} << 0.0 << "";
    // The first second runs from 0 to 1,000,000 bytes. The change at 1.5 s is too soon, and at 2 s
    // the span since the last measurement gives 3,000,000 - 1,000,000 = 2e6. An average since the
    // start would give 1.5e6.
    QTest::newRow("each second measured anew")
        << std::vector<TStep>{{0ms, 0}, {1000ms, 1'000'000}, {500ms, 1'500'000}, {500ms, 3'000'000}}
        << 2e6 << "2.0 MB/s";
    QTest::newRow("stalled") << std::vector<TStep>{{0ms, 0}, {1000ms, 0}} << 0.0 << "0 B/s";
    QTest::newRow("paused") << std::vector<TStep>{{0ms, 0},
                                                  {2000ms, 2'000'000},
                                                  {0ms, 2'000'000, qsPaused}}
                            << 0.0 << "";
    // Measuring starts again on resuming: 1,000,000 bytes in the last second. Had the 5 s pause
    // counted, the result would be about 167,000 a second.
    QTest::newRow("resumed") << std::vector<TStep>{{0ms, 0},
                                                   {1000ms, 9'000'000},
                                                   {0ms, 9'000'000, qsPaused},
                                                   {5000ms, 9'000'000},
                                                   {1000ms, 10'000'000}}
                             << 1e6 << "1.0 MB/s";
    // Bytes that fall from 5,000,000 to 100,000 mean a new start, so the measuring begins there:
    // 500,000 bytes in the next second, and no negative rate in between.
    QTest::newRow("started over") << std::vector<TStep>{{0ms, 0},
                                                        {1000ms, 5'000'000},
                                                        {1000ms, 100'000},
                                                        {1000ms, 600'000}}
                                  << 5e5 << "500.0 kB/s";
  }
  void rate() {
    QFETCH(std::vector<TStep>, steps);
    QFETCH(double, perSecond);
    QFETCH(QString, rate);
    TQueueModel model;
    TQueueModel::Clock::time_point now{};
    // The model reads the time through this function, so time passes only where a step adds to the
    // variable and the results do not depend on the machine's speed.
    model.Now = [&now] { return now; };
    // The item exists as queued first, so the first step is also its change to running.
    model.Update(Item(7, qsQueued, 20'000'000));
    for (const TStep& step : steps) {
      now += step.After;
      model.Update(Item(7, step.State, 20'000'000, step.Bytes));
    }
    QCOMPARE(model.index(0, TQueueModel::qcRate).data().toString(), rate);
    QCOMPARE(model.Figures().Rate, perSecond);
  }

  void resetKeepsRowsWithTheirItems() {
    // Row 0 is item 1, the one whose selection is followed through the reset below.
    TSelectedPane p({qsQueued, qsQueued, qsQueued}, {0});
    TQueueModel& model = p.Pane.Model();
    auto* view = p.Pane.findChild<QTreeView*>(QStringLiteral("QueueView"));
    model.Reset({Item(3, qsQueued), Item(1, qsPaused), Item(2, qsQueued)});
    QCOMPARE(Ids(model), QList<int>({3, 1, 2}));
    QCOMPARE(Rows(model).at(1), "file1|Download|1.0 kB|0%||Paused");
    // Item 1 moved from row 0 to row 1, and the selection has to move with it instead of staying
    // on row 0, now item 3.
    QCOMPARE(view->selectionModel()->selectedRows(), QModelIndexList{model.index(1, 0)});
    model.Reset({Item(3, qsQueued), Item(2, qsRunning)});
    QCOMPARE(Ids(model), QList<int>({3, 2}));
    QCOMPARE(model.ItemAt(1)->State, qsRunning);
    // Two rows are left, so row 2 is past the end, for which ItemAt gives null.
    QVERIFY(!model.ItemAt(2));
    // An id the model has not seen goes to the end, also after resets have rearranged the rows.
    model.Update(Item(9, qsQueued));
    QCOMPARE(Ids(model), QList<int>({3, 2, 9}));
  }

  void actionsEnabledBySelectedStates_data() {
    QTest::addColumn<QList<TIdQueueState>>("states");
    QTest::addColumn<QStringList>("enabled");
    const QStringList moves{"Move Up", "Move Down", "Move to Top"};
    QTest::newRow("nothing") << QList<TIdQueueState>{} << QStringList{};
    QTest::newRow("queued") << QList{qsQueued} << QStringList{"Pause", "Cancel", "Remove"} + moves;
    QTest::newRow("running") << QList{qsRunning} << QStringList{"Pause", "Cancel"};
    QTest::newRow("paused") << QList{qsPaused} << QStringList{"Resume", "Cancel", "Remove"} + moves;
    QTest::newRow("done") << QList{qsDone} << QStringList{"Remove"};
    QTest::newRow("failed") << QList{qsFailed} << QStringList{"Remove", "Retry"};
    QTest::newRow("cancelled") << QList{qsCancelled} << QStringList{"Remove", "Retry"};
    // A command is enabled when at least one selected item can take it: Pause and Cancel come from
    // the running item, Remove and Retry from the failed one. Neither of them can be moved.
    QTest::newRow("running and failed")
        << QList{qsRunning, qsFailed} << QStringList{"Pause", "Cancel", "Remove", "Retry"};
  }
  void actionsEnabledBySelectedStates() {
    QFETCH(QList<TIdQueueState>, states);
    QFETCH(QStringList, enabled);
    // Queued items around the selected ones, which the moves can pass.
    TSelectedPane p(QList{qsQueued} + states + QList{qsQueued}, {});
    // Row 0 and the last row are the extra queued items, so the states under test are in rows 1 to
    // n. With no states nothing gets selected.
    for (int row = 1; row <= states.size(); ++row)
      p.Select(row);
    QCOMPARE(p.Enabled(), enabled);
  }

  void movesKeepTheSelectionsOrder_data() {
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QList<int>>("up");
    QTest::addColumn<QList<int>>("down");
    QTest::addColumn<QList<int>>("top");
    // Items 2 and 3 of 1 2 3 4. Up asks for 2 first: 2 1 3 4, then 2 3 1 4. Asking for 3 first
    // would give 1 3 2 4 and then 1 2 3 4, no move at all. Down needs the opposite order: 3, then
    // 2, ends in 1 4 2 3.
    QTest::newRow("two in the middle") << QList{1, 2} << QList{2, 3} << QList{3, 2} << QList{3, 2};
    // An empty list stands for no request: the two are at the top already and have nothing above
    // them to pass.
    QTest::newRow("two at the top") << QList{0, 1} << QList<int>{} << QList{2, 1} << QList<int>{};
    QTest::newRow("one at the top, one below")
        << QList{0, 2} << QList{3} << QList{3, 1} << QList{3};
    QTest::newRow("the last one") << QList{3} << QList{4} << QList<int>{} << QList{4};
  }
  void movesKeepTheSelectionsOrder() {
    QFETCH(QList<int>, rows);
    QFETCH(QList<int>, up);
    QFETCH(QList<int>, down);
    QFETCH(QList<int>, top);
    // Rows 0 to 3 hold items 1 to 4. One is paused, since paused items take part in moves as
    // queued ones do.
    TSelectedPane p({qsQueued, qsPaused, qsQueued, qsQueued}, rows);
    const std::pair<TQueueRequest, QList<int>> expected[] = {
        {qrMoveUp, up}, {qrMoveDown, down}, {qrMoveToTop, top}};
    for (const auto& [what, ids] : expected) {
      // A new spy for each command starts its count at zero. Nothing carries the requests out, so
      // all three commands start from the same rows.
      QSignalSpy requested(&p.Pane, &TQueuePane::Requested);
      p.Pane.Action(what)->trigger();
      // One signal carries all the ids of a move. With nothing to move, triggering the action must
      // emit no signal.
      QCOMPARE(requested.size(), ids.isEmpty() ? 0 : 1);
      if (!ids.isEmpty()) {
        QCOMPARE(requested.at(0).at(0).value<TQueueRequest>(), what);
        QCOMPARE(requested.at(0).at(1).value<QList<int>>(), ids);
      }
    }
  }

  void showsItselfAtTheFirstItem() {
    QMainWindow window;
    auto* pane = new TQueuePane(&window);
    window.addDockWidget(Qt::BottomDockWidgetArea, pane);
    // A child of a hidden window never counts as visible, so without this the checks of isVisible
    // could not succeed.
    window.show();
    pane->hide();
    pane->Model().Update(Item(1, qsQueued));
    QVERIFY(pane->isVisible());
    QVERIFY(pane->ToggleAction()->isChecked());
    // Closed by the person while the queue has items, it stays closed.
    pane->ToggleAction()->trigger();
    // Neither a further item nor a change of an old one may bring the pane back while the queue
    // has items.
    pane->Model().Update(Item(2, qsQueued));
    pane->Model().Update(Item(1, qsRunning));
    QVERIFY(!pane->isVisible());
    // Emptying the queue makes the next item a first one again, so item 3 shows the pane although
    // it was closed by hand before.
    pane->Model().Reset({});
    pane->Model().Update(Item(3, qsQueued));
    QVERIFY(pane->isVisible());
  }

  // Items of several servers in one queue: each row names its own.
  void serverColumn() {
    TQueueModel model;
    TIdQueueItem first = Item(1, qsRunning);
    first.Server = "ftp://u@one.example:21";
    TIdQueueItem second = Item(2, qsQueued);
    second.Server = "sftp://u@[::1]:2121";
    // Filled by a reset on an empty model, so the server has to arrive by this path too, not only
    // through Update.
    model.Reset({first, second});
    QCOMPARE(model.headerData(TQueueModel::qcServer, Qt::Horizontal).toString(), QString("Server"));
    QCOMPARE(model.index(0, TQueueModel::qcServer).data().toString(), QString("ftp://u@one.example:21"));
    QCOMPARE(model.index(1, TQueueModel::qcServer).data().toString(), QString("sftp://u@[::1]:2121"));
  }
};

// Creates a QApplication, which the widgets here need, and runs the private slots as tests. The
// .moc include after it is required because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(QueuePaneTest)
#include "QueuePaneTest.moc"
