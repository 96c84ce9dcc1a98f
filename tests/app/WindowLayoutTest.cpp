// The main window's layout across runs: the first start shows the window as
// designed; after a close the next window comes back with the size, position,
// splitter and docks the person left; a position that no screen shows is
// brought back onto one. The first opening of the Queue pane leaves the
// file list room at the designed size.

#include "settings/SettingsStore.h"
#include "settings/AppSettings.h"
#include "dialogs/Login.h"
#include "window/ListRoom.h"
#include "window/MessageLog.h"
#include "ScriptedDialogs.h"
#include "TestConfigFolder.h"
#include "settings/WindowLayout.h"
#include "WindowParts.h"
#include "window/main.h"

#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QListWidget>
#include <QTreeView>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A main window with its connect dialog, made as the program makes it.
struct TWindowMade {
  TScriptedDialogs Dialogs;
  TfmLogin Login{Dialogs};
  TfmMain Main{Dialogs, Login};
};
struct TWindow : TWindowMade, TWindowParts {
  TWindow() : TWindowParts(Main) {}
};

QRect ScreenArea() {
  return QGuiApplication::primaryScreen()->availableGeometry();
}

}  // namespace

class WindowLayoutTest : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;

 private slots:
  void initTestCase() {
    // The connect dialog writes Login.ini into the current directory.
    QVERIFY(FDir.isValid());
    QVERIFY(QDir::setCurrent(FDir.path()));
  }

  void firstStartIsTheDesignedWindow() {
    const TTestConfigFolder config;
    TWindow w;
    w.Main.show();
    QCOMPARE(w.Main.pos(), QPoint(192, 107));
    QCOMPARE(w.Main.size(), QSize(544, 375));
    QCOMPARE(w.Splitter1()->sizes().value(0), 142);
    QVERIFY(!w.dkMessageLog()->isVisible());
    QCOMPARE(w.Main.dockWidgetArea(w.dkMessageLog()), Qt::BottomDockWidgetArea);
    // Only a close stores a layout.
    QVERIFY(TSettingsStore::WindowLayout().Geometry.isEmpty());
  }

  void layoutComesBackAfterARestart() {
    const TTestConfigFolder config;
    auto first = std::make_unique<TWindow>();
    first->Main.show();
    first->Main.resize(700, 480);
    first->Main.move(60, 40);
    first->mnMessageLog()->trigger();
    first->Main.addDockWidget(Qt::RightDockWidgetArea, first->dkMessageLog());
    // Docked on the right once the window has laid itself out again.
    QTRY_VERIFY(first->dkMessageLog()->x() > 0);
    first->Splitter1()->setSizes({250, 200});
    QTRY_COMPARE(first->Splitter1()->sizes().value(0), 250);
    const QList<int> splitter = first->Splitter1()->sizes();
    const QSize logSize = first->dkMessageLog()->size();
    first->Main.close();
    first.reset();

    TWindow next;
    next.Main.show();
    QCOMPARE(next.Main.size(), QSize(700, 480));
    QCOMPARE(next.Main.pos(), QPoint(60, 40));
    QTRY_COMPARE(next.Splitter1()->sizes(), splitter);
    QCOMPARE(next.Main.dockWidgetArea(next.dkMessageLog()), Qt::RightDockWidgetArea);
    QVERIFY(next.dkMessageLog()->isVisible());
    QTRY_COMPARE(next.dkMessageLog()->size(), logSize);
  }

  // The pane's own setting has the last word: a run that ended without a
  // close still showed or hid the pane for the next.
  void messageLogSettingOutranksTheStoredLayout() {
    const TTestConfigFolder config;
    {
      TWindow first;
      first.Main.show();
      first.Main.close();
    }
    TSettingsStore::SetMessageLogShown(true);
    TWindow next;
    next.Main.show();
    QVERIFY(next.dkMessageLog()->isVisible());
  }

  void offScreenPositionIsBroughtBack() {
    const TTestConfigFolder config;
    {
      TWindow first;
      first.Main.show();
      first.Main.move(-5000, -4000);
      first.Main.close();
    }
    TWindow next;
    next.Main.show();
    // Its inside, below the frame's edge: what a platform adds around it may stick out.
    const QPoint position = next.Main.geometry().topLeft();
    QVERIFY2(ScreenArea().contains(position),
             qPrintable(QString("window at %1,%2").arg(position.x()).arg(position.y())));
    QCOMPARE(next.Main.size(), QSize(544, 375));
  }

  // At the designed size the pane would leave the list three lines: the
  // window grows, within the screen's free area, so that the list keeps
  // ten and the details view's columns fit. A size the person chose stays.
  void queuePaneLeavesTheListRoom_data() {
    QTest::addColumn<bool>("details");
    QTest::addColumn<QSize>("sized");
    QTest::newRow("lines, designed size") << false << QSize();
    QTest::newRow("details, designed size") << true << QSize();
    QTest::newRow("details, sized by the person") << true << QSize(560, 330);
  }
  void queuePaneLeavesTheListRoom() {
    QFETCH(bool, details);
    QFETCH(QSize, sized);
    const TTestConfigFolder config;
    TWindow w;
    w.Main.show();
    if (details)
      w.mnDetails()->trigger();
    if (sized.isValid())
      w.Main.resize(sized);
    QTRY_VERIFY(!sized.isValid() || w.Main.size() == sized);
    const QSize before = w.Main.size();
    QAbstractItemView* list = details ? static_cast<QAbstractItemView*>(w.tvFiles()) : w.ListBox1();
    w.mnQueue()->trigger();
    QVERIFY(w.Queue()->Pane().isVisible());
    const int tenLines = TListRoom::MinLines * list->fontMetrics().height();
    if (sized.isValid()) {
      QTest::qWait(50);
      QCOMPARE(w.Main.size(), before);
      return;
    }
    QTRY_VERIFY2(list->viewport()->height() >= tenLines,
                 qPrintable(QString("%1 px for %2").arg(list->viewport()->height()).arg(tenLines)));
    QVERIFY(w.Main.height() > before.height());
    QVERIFY2(ScreenArea().contains(w.Main.frameGeometry()),
             qPrintable(QString("%1,%2 %3x%4").arg(w.Main.x()).arg(w.Main.y()).arg(w.Main.width()).arg(w.Main.height())));
    int columns = 0;
    for (int column = 0; column < w.tvFiles()->header()->count(); ++column)
      columns += w.tvFiles()->header()->sectionSizeHint(column);
    QVERIFY2(columns <= list->viewport()->width(),
             qPrintable(QString("%1 px of columns in %2").arg(columns).arg(list->viewport()->width())));
    // Only the first time: closed and opened again, the window stays.
    const QSize grown = w.Main.size();
    w.mnQueue()->trigger();
    w.mnQueue()->trigger();
    QTest::qWait(50);
    QCOMPARE(w.Main.size(), grown);
  }

  void bringOntoScreen_data() {
    const QRect area = ScreenArea();
    QTest::addColumn<QRect>("placed");
    QTest::addColumn<QRect>("expected");
    const QSize size(544, 375);
    const QRect inside(QPoint(100, 100), size);
    QTest::newRow("on the screen") << inside << inside;
    // Enough of the top edge shows to grab it by: the person put it there.
    const QRect mostlyRight(QPoint(area.right() - 60, 100), size);
    QTest::newRow("mostly past the right edge") << mostlyRight << mostlyRight;
    QTest::newRow("far to the left")
        << QRect(QPoint(-5000, 100), size) << QRect(QPoint(area.left(), 100), size);
    QTest::newRow("below the screen")
        << QRect(QPoint(100, area.bottom() + 500), size)
        << QRect(QPoint(100, area.bottom() - size.height() + 1), size);
    QTest::newRow("title bar above the screen")
        << QRect(QPoint(100, area.top() - 10), size) << QRect(QPoint(100, area.top()), size);
    QTest::newRow("too narrow a strip on the left")
        << QRect(QPoint(area.left() - size.width() + 20, 100), size)
        << QRect(QPoint(area.left(), 100), size);
    QTest::newRow("larger than the screen, far away")
        << QRect(QPoint(9000, 9000), area.size() * 2) << area;
  }

  void bringOntoScreen() {
    QFETCH(QRect, placed);
    QFETCH(QRect, expected);
    QWidget window;
    window.setGeometry(placed);
    TWindowLayout::BringOntoScreen(window);
    QCOMPARE(window.frameGeometry(), expected);
  }
};

QTEST_MAIN(WindowLayoutTest)
#include "WindowLayoutTest.moc"
