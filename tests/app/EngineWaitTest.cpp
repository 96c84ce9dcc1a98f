// The window stays alive while the engine waits: a name lookup that hangs is
// ended by Disconnect or by closing the window, and a listing whose data keeps trickling in lets the
// window repaint and take a Disconnect in the middle of it.

#include "HangingLookup.h"
#include "IdFTP.h"
#include "ListingFtpServer.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <atomic>

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kHomeListing = {
    "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 a",
};

// Counts the paint events of every widget.
class TPaintCounter : public QObject {
 public:
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      ++Paints;
    return false;
  }
};

}  // namespace

class EngineWaitTest : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;

 private slots:
  void initTestCase() {
    // The connect dialog writes Login.ini into the current directory.
    QVERIFY(FDir.isValid());
    QVERIFY(QDir::setCurrent(FDir.path()));
  }

  void disconnectEndsAHangingNameLookup() {
    THangingLookup hanging;
    TWindowDriver w;
    QElapsedTimer clock;
    bool busy = false;
    QTimer::singleShot(300, &w.Main, [&] {
      busy = w.Busy();
      clock.start();
      w.bbDisconnect()->click();
    });
    w.Connect("ftp.example");
    QVERIFY(busy);
    QCOMPARE(hanging.Started(), 1);
    QVERIFY(clock.isValid());
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!w.Busy());
    QVERIFY(w.Dialogs.Messages.empty());  // the person asked for it: no error box
    QCOMPARE(w.PanelText(), QString("Disconnected."));
    QVERIFY(!w.FTP()->IsConnected());
  }

  void closingTheWindowEndsAHangingNameLookup() {
    THangingLookup hanging;
    TWindowDriver w;
    QElapsedTimer clock;
    QTimer::singleShot(300, &w.Main, [&] {
      clock.start();
      QVERIFY(!w.Main.close());  // held until the connect has unwound
    });
    w.Connect("ftp.example");
    QVERIFY(clock.isValid());
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!w.Main.isVisible());
    QVERIFY(w.Dialogs.Messages.empty());
  }

  void aTricklingListingKeepsTheWindowAliveAndTakesADisconnect() {
    TListingFtpServer server;
    server.SetListing("/home/user", kHomeListing);
    // The listing of "a" keeps coming, a line every 10 ms for up to 20 s:
    // never a pause long enough for a wait to go idle.
    std::atomic<int> sent{0};
    server.On("LIST", [&](TScriptedFtpSession& s, const std::string&) {
      std::string ip;
      int port = 0;
      TListingFtpServer::PortAddress(s.Vars["port"], ip, port);
      s.Reply("150 Opening ASCII mode data connection for file list.");
      TTestSocket channel = TTestSocket::Connect(ip, port);
      if (s.Vars["dir"] != "/home/user/a") {
        channel.SendAll(kHomeListing.front() + "\r\n");
        channel.Close();
        s.Reply("226 Transfer complete.");
        return;
      }
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (!server.Stopping() && std::chrono::steady_clock::now() < end &&
             channel.SendAll("-rw-r--r--   1 user     group          10 Jan  1 12:00 f" +
                             std::to_string(sent++) + "\r\n"))
        std::this_thread::sleep_for(10ms);
      channel.Close();
      s.Reply("226 Transfer complete.");
    });
    TWindowDriver w;
    w.Connect(server);
    QTreeWidgetItem* node = w.Node("a");
    QVERIFY(node);

    TPaintCounter painter;
    qApp->installEventFilter(&painter);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(50);
    QObject::connect(&ticker, &QTimer::timeout, &w.Main, [&] {
      if (w.Busy())
        ++ticks;
      w.Main.update();
    });
    ticker.start();
    QElapsedTimer clock;
    int ticksBeforeDisconnect = 0;
    int paintsBeforeDisconnect = 0;
    QTimer::singleShot(1500, &w.Main, [&] {
      QVERIFY(w.Busy());
      ticksBeforeDisconnect = ticks;
      paintsBeforeDisconnect = painter.Paints;
      clock.start();
      w.bbDisconnect()->click();
    });
    w.tvDir()->scrollToItem(node);
    QTest::mouseClick(w.tvDir()->viewport(), Qt::LeftButton, {}, w.tvDir()->visualItemRect(node).center());
    qApp->removeEventFilter(&painter);

    QVERIFY(sent > 50);  // the data was flowing the whole time
    // About 30 ticks in 1.5 s; before, a steady stream processed no events at all.
    QVERIFY2(ticksBeforeDisconnect >= 10, qPrintable(QString::number(ticksBeforeDisconnect)));
    QVERIFY(paintsBeforeDisconnect > 0);
    QVERIFY(clock.isValid());
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!w.Busy());
    QVERIFY(w.Dialogs.Messages.empty());
    QCOMPARE(w.PanelText(), QString("Disconnected."));
    QVERIFY(server.WaitForSessionsEnded(1));
  }
};

QTEST_MAIN(EngineWaitTest)
#include "EngineWaitTest.moc"
