// The command gate on its own: one command at a time, what it holds and
// refuses during a command, and that it opens again however the command ends.

#include "window/CommandGate.h"

#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

namespace {

// A gate over one action, one button and one list, counting what it asks for.
struct TGated {
  int CancelledWaits = 0;
  int Disconnects = 0;
  int Closes = 0;
  TCommandGate Gate{[this] { ++CancelledWaits; }, [this] { ++Disconnects; }, [this] { ++Closes; }};
  QAction Action{nullptr};
  QPushButton Button;
  QListWidget List;

  TGated() {
    Gate.Hold(&Action);
    Gate.Hold(&Button);
    Gate.Guard(&List);
    List.addItems({"one", "two"});
    List.show();
  }
  bool Held() const { return !Action.isEnabled() && !Button.isEnabled(); }
  bool Free() const { return Action.isEnabled() && Button.isEnabled(); }
};

}  // namespace

class CommandGateTest : public QObject {
  Q_OBJECT

 private slots:
  void oneCommandAtATime() {
    TGated g;
    bool heldDuring = false;
    bool secondRan = false;
    bool secondAccepted = true;
    QVERIFY(g.Gate.Run([&] {
      heldDuring = g.Held() && g.Gate.Busy();
      secondAccepted = g.Gate.Run([&] { secondRan = true; });
    }));
    QVERIFY(heldDuring);
    QVERIFY(!secondAccepted);
    QVERIFY(!secondRan);
    QVERIFY(g.Free());
    QVERIFY(!g.Gate.Busy());
  }

  void guardedViewRefusesInputOnlyDuringACommand() {
    TGated g;
    QSignalSpy clicks(&g.List, &QListWidget::itemClicked);
    const QPoint second = g.List.visualItemRect(g.List.item(1)).center();
    g.Gate.Run([&] {
      QTest::mouseClick(g.List.viewport(), Qt::LeftButton, {}, second);
      QTest::keyClick(&g.List, Qt::Key_Up);
    });
    QCOMPARE(clicks.size(), 0);
    QCOMPARE(g.List.currentRow(), -1);
    QTest::mouseClick(g.List.viewport(), Qt::LeftButton, {}, second);
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(g.List.currentRow(), 1);
  }

  void stopsWaitForTheCommand() {
    TGated g;
    // No command: Disconnect at once, and the window may close.
    g.Gate.RequestDisconnect();
    QCOMPARE(g.Disconnects, 1);
    QVERIFY(!g.Gate.DeferClose());
    QCOMPARE(g.CancelledWaits, 0);

    g.Gate.Run([&] {
      g.Gate.RequestDisconnect();
      QVERIFY(g.Gate.DeferClose());
      QCOMPARE(g.CancelledWaits, 2);
      QCOMPARE(g.Disconnects, 1);  // not yet
      QCOMPARE(g.Closes, 0);
      QVERIFY(g.Gate.StopRequested());
    });
    QCOMPARE(g.Disconnects, 2);
    QCOMPARE(g.Closes, 1);
    QVERIFY(!g.Gate.StopRequested());
  }

  // A command that throws: the gate opens, the stops asked for follow, and
  // the exception reaches the caller.
  void throwingCommandOpensTheGate() {
    TGated g;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, g.Gate.Run([&] {
      g.Gate.RequestDisconnect();
      g.Gate.DeferClose();
      throw std::runtime_error("failed");
    }));
    QCOMPARE(g.Disconnects, 1);
    QCOMPARE(g.Closes, 1);
    QVERIFY(!g.Gate.Busy());
    QVERIFY(!g.Gate.StopRequested());
    QVERIFY(g.Free());
    QVERIFY(g.Gate.Run([] {}));
  }

  // A step that another part of the window needs run (a walk's question):
  // at once when no command runs; during a command it waits through the
  // command's wait (the event loop turning) and runs after it, as a command.
  void stepsWaitForTheGate() {
    TGated g;
    bool heldDuringStep = false;
    int ran = 0;
    const auto step = [&] {
      ++ran;
      heldDuringStep = g.Held() && g.Gate.Busy();
    };
    g.Gate.WhenFree(step);
    QCOMPARE(ran, 1);
    QVERIFY(heldDuringStep);

    QVERIFY(g.Gate.Run([&] {
      g.Gate.WhenFree(step);
      g.Gate.WhenFree(step);
      QTest::qWait(50);
      QCOMPARE(ran, 1);
    }));
    QCOMPARE(ran, 1);
    QTRY_COMPARE(ran, 3);
    QVERIFY(g.Free());
  }
};

QTEST_MAIN(CommandGateTest)
#include "CommandGateTest.moc"
