// The progress display of transfers: the figures (share, bytes, rate, time
// left) and the redraw limit on a clock that the test sets, and the status
// bar's progress bar in the window for a known and an unknown size, beside
// panel 0's texts, which stay as they were.

#include "FaultFtpServer.h"
#include "core/TransferProgress.h"
#include "WindowDriver.h"

#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>

namespace {

using namespace std::chrono_literals;
using Clock = TTransferProgress::Clock;

// A clock that moves only when the test says, or by a step at every reading.
struct TTestClock {
  Clock::time_point Now{};
  Clock::duration Step{};
  std::function<Clock::time_point()> Reader() {
    return [this] {
      Now += Step;
      return Now;
    };
  }
};

// What the window's progress display showed at one panel text.
struct TShown {
  QString Panel;
  bool Visible;
  int Maximum;
  int Value;
  QString Figures;
};

}  // namespace

class TransferProgressTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;

  // Records the progress display at every panel text of the command.
  static std::vector<TShown> Record(TWindowDriver& w, const std::function<void()>& command) {
    std::vector<TShown> shown;
    const auto connection = w.OnPanelText(&w.Main, [&](const QString& text) {
      shown.push_back({text, w.ProgressBar1()->isVisibleTo(&w.Main), w.ProgressBar1()->maximum(),
                       w.ProgressBar1()->value(), w.laTransfer()->text()});
    });
    command();
    QObject::disconnect(connection);
    return shown;
  }

  // The running counts ("N out of ...") that the panel showed, with what the display showed then.
  static std::vector<std::pair<int64_t, TShown>> Counts(const std::vector<TShown>& shown) {
    std::vector<std::pair<int64_t, TShown>> counts;
    for (const TShown& s : shown)
      if (s.Panel.contains(" out of "))
        counts.push_back({s.Panel.section(' ', 0, 0).toLongLong(), s});
    return counts;
  }

 private slots:
  void initTestCase() { QVERIFY(QDir::setCurrent(FWork.path())); }

  void figures_data() {
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet") << qint64(100000) << qint64(0) << 0 << 0 << "0 B of 100.0 kB";
    QTest::newRow("half") << qint64(20'000'000) << qint64(10'000'000) << 1000 << 50
                          << "10.0 MB of 20.0 MB, 10.0 MB/s, 0:01 left";
    QTest::newRow("seconds left rounded up") << qint64(2'000'000'000) << qint64(12'400'000) << 1000
                                             << 0 << "12.4 MB of 2.0 GB, 12.4 MB/s, 2:41 left";
    QTest::newRow("hours left") << qint64(1'000'000'000'000) << qint64(100'000'000) << 1000 << 0
                                << "100.0 MB of 1.0 TB, 100.0 MB/s, 2:46:39 left";
    QTest::newRow("just under a percent")
        << qint64(1000) << qint64(9) << 1000 << 0 << "9 B of 1.0 kB, 9 B/s, 1:51 left";
    QTest::newRow("unknown size") << qint64(-1) << qint64(5000) << 2000 << 0 << "5.0 kB, 2.5 kB/s";
    QTest::newRow("more than announced")
        << qint64(10) << qint64(12) << 500 << 100 << "12 B of 10 B, 24 B/s, 0:00 left";
    QTest::newRow("empty file") << qint64(0) << qint64(0) << 100 << 100 << "0 B of 0 B, 0 B/s";
    // A share of a size past 2^63 / 100 would overflow if counted naively.
    QTest::newRow("largest size") << qint64(INT64_MAX) << qint64(INT64_MAX / 2) << 0 << 50
                                  << "4.6 EB of 9.2 EB";
  }
  void figures() {
    QFETCH(qint64, total);
    QFETCH(qint64, done);
    QFETCH(int, elapsedMs);
    QFETCH(int, percent);
    QFETCH(QString, text);
    TTestClock clock;
    TTransferProgress progress;
    progress.Now = clock.Reader();
    progress.Start(total);
    clock.Now += std::chrono::milliseconds(elapsedMs);
    progress.Update(done);
    QCOMPARE(progress.Known(), total >= 0);
    QCOMPARE(progress.Percent(), percent);
    QCOMPARE(progress.Text(), text);
  }

  void sizeAndDurationTexts() {
    const std::pair<double, const char*> sizes[] = {
        {0, "0 B"},
        {999, "999 B"},
        {999.5, "1.0 kB"},
        {1000, "1.0 kB"},
        {999'949, "999.9 kB"},
        {999'950, "1.0 MB"},
        {12'400'000, "12.4 MB"},
        {1.5e18, "1.5 EB"},
    };
    for (const auto& [bytes, text] : sizes)
      QCOMPARE(TTransferProgress::SizeText(bytes), QString(text));
    const std::pair<int64_t, const char*> durations[] = {
        {0, "0:00"},     {59, "0:59"},      {61, "1:01"},
        {3599, "59:59"}, {3600, "1:00:00"}, {360'000, "100:00:00"},
    };
    for (const auto& [seconds, text] : durations)
      QCOMPARE(TTransferProgress::DurationText(seconds), QString(text));
  }

  // At most one redraw per interval, however many updates come; a new
  // transfer starts the interval afresh.
  void redrawsAtMostOncePerInterval() {
    TTestClock clock;
    TTransferProgress progress;
    progress.Now = clock.Reader();
    progress.Start(1000);
    const std::pair<int, bool> steps[] = {{0, false},   {50, false},  {99, false}, {100, true},
                                          {150, false}, {199, false}, {200, true}, {1000, true}};
    for (const auto& [ms, due] : steps) {
      clock.Now = Clock::time_point{} + std::chrono::milliseconds(ms);
      QVERIFY2(progress.Update(ms) == due, qPrintable(QString::number(ms)));
    }
    clock.Now += 10ms;
    progress.Start(1000);
    QVERIFY(!progress.Update(1));
  }

  // What the limit held back is drawn once, later; then nothing is behind.
  void heldBackFiguresSettleOnce() {
    TTestClock clock;
    TTransferProgress progress;
    progress.Now = clock.Reader();
    progress.Start(1000);
    QVERIFY(!progress.Settle());
    clock.Now += 10ms;
    QVERIFY(!progress.Update(400));
    QVERIFY(!progress.Settle());  // within the interval still
    clock.Now += 90ms;
    QVERIFY(progress.Settle());
    QCOMPARE(progress.Percent(), 40);
    clock.Now += 200ms;
    QVERIFY(!progress.Settle());
    // The settled drawing counts for the limit as any other.
    QVERIFY(progress.Update(500));
    clock.Now += 50ms;
    QVERIFY(!progress.Update(600));
    QVERIFY(!progress.Settle());
  }

  // A download of a known size: the share and the figures follow the
  // running count; panel 0 keeps its texts; all is gone at the end.
  void knownSizeShowsTheShare() {
    TFaultFtpServer server;
    server.PutFile("data.bin", std::string(100000, 'd'));
    TWindowDriver w;
    w.Connect(server);
    QVERIFY(!w.ProgressBar1()->isVisibleTo(&w.Main));
    TTestClock clock;
    clock.Step = 1s;  // every reading a second later: every update redraws
    w.Progress().Now = clock.Reader();
    QVERIFY(w.SelectFile("data.bin"));
    const auto shown = Record(w, [&] { w.Open1()->trigger(); });
    const auto counts = Counts(shown);
    QVERIFY(counts.size() >= 2);
    for (const auto& [count, s] : counts) {
      QVERIFY(s.Visible);
      QCOMPARE(s.Maximum, 100);
      QCOMPARE(s.Value, int(count * 100 / 100000));
      QVERIFY2(s.Figures.startsWith(TTransferProgress::SizeText(double(count)) + " of 100.0 kB, "),
               qPrintable(s.Figures));
      QVERIFY2(s.Figures.contains("kB/s") && s.Figures.endsWith(" left"), qPrintable(s.Figures));
      QCOMPARE(s.Panel, QString::number(count) + " out of 100000");
    }
    QCOMPARE(shown.back().Panel, QString("Transfer complete"));
    QVERIFY(!w.ProgressBar1()->isVisibleTo(&w.Main));
    QVERIFY(!w.laTransfer()->isVisibleTo(&w.Main));
    QVERIFY(w.Dialogs.Errors().isEmpty());
  }

  // A listing, and a download whose size the server does not tell: the bar
  // is a busy indicator and the figures have no total.
  void unknownSizeShowsABusyBar() {
    TFaultFtpServer server;
    server.PutFile("data.bin", std::string(100000, 'd'));
    TWindowDriver w;
    w.Connect(server);
    TTestClock clock;
    clock.Step = 1s;
    w.Progress().Now = clock.Reader();
    server.Reply("SIZE", "550 Could not get file size.");
    QVERIFY(w.SelectFile("data.bin"));
    const auto download = Counts(Record(w, [&] { w.Open1()->trigger(); }));
    QVERIFY(download.size() >= 2);
    for (const auto& [count, s] : download) {
      QVERIFY(s.Visible);
      QCOMPARE(s.Maximum, 0);
      QVERIFY2(s.Figures.startsWith(TTransferProgress::SizeText(double(count)) + ", "),
               qPrintable(s.Figures));
      QVERIFY2(!s.Figures.contains(" of ") && !s.Figures.contains("left"), qPrintable(s.Figures));
      QCOMPARE(s.Panel, QString::number(count) + " out of -1");
    }
    // The listing is small: its end ("idle", "Transfer complete") is what shows during it.
    const auto listing = Record(w, [&] { QVERIFY(w.Enter("a")); });
    int during = 0;
    for (const TShown& s : listing)
      if (s.Visible) {
        ++during;
        QCOMPARE(s.Maximum, 0);
        QCOMPARE(s.Figures, QString("0 B"));
      }
    QVERIFY(during > 0);
    QVERIFY(!w.ProgressBar1()->isVisibleTo(&w.Main));
    QVERIFY(w.Dialogs.Errors().isEmpty());
  }
};

QTEST_MAIN(TransferProgressTest)
#include "TransferProgressTest.moc"
