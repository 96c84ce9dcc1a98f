// The Settings dialog and what it sets: the data connection mode (active
// with a passive fallback by default), the bound on the engine's waits and
// the keep-alive of an idle session, kept in the program's settings file and
// applied to the engine at start and when the dialog is accepted; and the
// transfer queue's settings beside them.

#include "settings/SettingsStore.h"
#include "settings/AppSettings.h"
#include "settings/ConfigFolder.h"
#include "IdFTP.h"
#include "ScriptedData.h"
#include "dialogs/SettingsDialog.h"
#include "WindowDriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>

namespace {

// Fast enough for many ticks within one slow command.
constexpr int kShortKeepAlive = 20;

// A server with a home directory "/home/user" whose listing is one directory.
struct TDataServer {
  TScriptedFtpServer Server;
  // Initialised from Server, so it has to be declared after it: members are constructed in
  // declaration order.
  TScriptedData Data{Server};
  TDataServer() {
    Server.Reply("PWD", "257 \"/home/user\" is the current directory.");
    Server.Reply("CWD", "250 Directory changed.");
    Data.Download("LIST", "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 a\r\n");
  }
};

// Counts command lines that are exactly "NOOP", over everything the server has recorded so far;
// tests compare it with an earlier count or an expected total.
long NoopCount(const TScriptedFtpServer& server) {
  const auto commands = server.Commands();
  return std::count(commands.begin(), commands.end(), "NOOP");
}

// Answers the next Settings dialog: `change` edits it, then OK or Cancel.
void AnswerSettings(TWindowDriver& w, std::function<void(TfmSettings&)> change, bool ok = true) {
  // Queued here and run only when the dialog opens, after this function has returned, so `change`
  // and `ok` are captured by value. One call answers one dialog, so it must come before the
  // trigger that opens it.
  w.Dialogs.ModalAnswers.push_back([change, ok](QDialog& dialog) {
    // The cast is unchecked: the next modal dialog to open has to be the Settings dialog, or this
    // reads the wrong type.
    auto& settings = static_cast<TfmSettings&>(dialog);
    change(settings);
    QTest::mouseClick(settings.bbButtons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                      Qt::LeftButton);
  });
}

void TurnKeepAliveOn(TWindowDriver& w) {
  AnswerSettings(w, [](TfmSettings& fm) { fm.chKeepAlive->setChecked(true); });
  w.Settings1()->trigger();
  // Has to follow the trigger, because accepting the dialog sets the interval from its whole
  // seconds (15 gives 15000 ms). At such an interval no tick would fall within the 5000 ms the
  // tests wait. Connect has to leave this interval alone as well.
  w.tmKeepAlive()->setInterval(kShortKeepAlive);
}

// The texts come in index order, so comparing them also pins the indexes other tests select by: 0
// is active with fallback, 1 active, 2 passive.
QStringList ChoiceTexts(const QComboBox& box) {
  QStringList texts;
  for (int i = 0; i < box.count(); ++i)
    texts << box.itemText(i);
  return texts;
}

}  // namespace

// Every test builds its own window, while the current directory in FDir is shared by all of them.
class NetworkSettingsTest : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;

 private slots:
  void initTestCase() {
    // The connect dialog writes Login.ini into the current directory.
    QVERIFY(FDir.isValid());
    QVERIFY(QDir::setCurrent(FDir.path()));
  }

  void menuHasSettingsBeforeTheSeparatorAboveExit() {
    TWindowDriver w;
    const QList<QAction*> actions = w.File1()->actions();
    const auto at = actions.indexOf(w.Settings1());
    // indexOf gives -1 for a missing action, which the first half rejects; the second half keeps
    // the two index accesses below within the list.
    QVERIFY(at > 0 && at + 2 < actions.size());
    QCOMPARE(w.Settings1()->text(), QString("&Settings..."));
    QVERIFY(actions[at + 1]->isSeparator());
    QCOMPARE(actions[at + 2], w.Exit1());
  }

  void defaultsWithoutAStoredSetting() {
    TWindowDriver w;
    QCOMPARE(w.FTP()->DataPortMode, dpmActiveThenPassive);
    QCOMPARE(w.FTP()->ReadTimeout, TWindowParts::EngineWaitBound);
    TfmSettings fm;
    QCOMPARE(ChoiceTexts(*fm.cbDataMode),
             QStringList({"Active, passive when active fails", "Active", "Passive"}));
    // No settings were handed to this dialog, so its own initial field values have to add up to a
    // default TAppSettings.
    QCOMPARE(fm.Settings(), TAppSettings{});
    QCOMPARE(fm.seWaitSeconds->value(), 60);
    QVERIFY(!fm.chKeepAlive->isChecked());
    QVERIFY(!fm.seKeepAliveSeconds->isEnabled());
    QCOMPARE(fm.seKeepAliveSeconds->value(), 60);
    QCOMPARE(fm.seConnections->value(), 2);
    QCOMPARE(fm.seConnections->minimum(), 1);
    QCOMPARE(fm.seConnections->maximum(), 10);
    QVERIFY(fm.chQueueSeveral->isChecked());
    QVERIFY(!fm.chQueueSingleFiles->isChecked());
  }

  void acceptedSettingsAreStoredAndApplied() {
    TWindowDriver w;
    AnswerSettings(w, [](TfmSettings& fm) {
      fm.cbDataMode->setCurrentIndex(2);
      fm.seWaitSeconds->setValue(7);
      fm.chKeepAlive->setChecked(true);
      // A failing QVERIFY returns from this lambda only: the edits below are skipped, but OK is
      // still clicked and the test goes on to its own checks.
      QVERIFY(fm.seKeepAliveSeconds->isEnabled());
      fm.seKeepAliveSeconds->setValue(15);
      fm.seConnections->setValue(5);
      fm.chQueueSeveral->setChecked(false);
      fm.chQueueSingleFiles->setChecked(true);
    });
    w.Settings1()->trigger();
    QCOMPARE(w.Dialogs.ModalTitles, QStringList({"Settings"}));
    QCOMPARE(w.FTP()->DataPortMode, dpmPassive);
    // The dialog takes seconds and the engine milliseconds: 7 becomes 7000 here, and 15 becomes
    // 15000 for the timer below.
    QCOMPARE(w.FTP()->ReadTimeout, 7000);
    QCOMPARE(w.tmKeepAlive()->interval(), 15000);
    // Without a session nothing is kept alive yet.
    QVERIFY(!w.tmKeepAlive()->isActive());
    const QSettings stored(SettingsFileName(), QSettings::IniFormat);
    // The file holds a word and not the choice's index 2; a bare number under this key is treated
    // as unusable and gives the default.
    QCOMPARE(stored.value("Network/DataConnection"), QVariant("passive"));
    QCOMPARE(stored.value("Network/WaitSeconds").toInt(), 7);
    QCOMPARE(stored.value("Queue/Connections").toInt(), 5);
    QVERIFY(stored.value("Queue/SingleFiles").toBool());
    QVERIFY(!stored.value("Queue/Several").toBool());
    QVERIFY(!QFile::exists(kLoginFileName));
    // The next run starts with them.
    TScriptedDialogs dialogs;
    TfmLogin login(dialogs);
    // Built directly while the first window still exists; its values can only come from what the
    // accepted dialog stored, as nothing is set on it here.
    TfmMain window(dialogs, login);
    const TWindowParts next(window);
    QCOMPARE(next.FTP()->DataPortMode, dpmPassive);
    QCOMPARE(next.FTP()->ReadTimeout, 7000);
    QCOMPARE(next.tmKeepAlive()->interval(), 15000);
    const TAppSettings loaded = TSettingsStore::Network();
    QCOMPARE(loaded.Connections, 5);
    QVERIFY(loaded.QueueSingleFiles);
    QVERIFY(!loaded.QueueSeveral);
  }

  // The walk bounds that only the settings file sets outlive an OK in the dialog.
  void okKeepsTheBoundsOfTheFile() {
    TWindowDriver w;
    // The temporary QSettings is destroyed at the end of this statement, which writes the value
    // out before Network() reads it below.
    QSettings(SettingsFileName(), QSettings::IniFormat).setValue("Batch/MaxFolders", 7);
    TAppSettings read = w.Session().Settings();
    // The window was built before the file held 7, so the bound is put into the session by hand.
    // The dialog is then accepted with only the wait changed to 9, and the 7 has to come through
    // unchanged.
    read.BatchMaxFolders = TSettingsStore::Network().BatchMaxFolders;
    w.Session().ApplySettings(read);
    AnswerSettings(w, [](TfmSettings& fm) { fm.seWaitSeconds->setValue(9); });
    w.Settings1()->trigger();
    QCOMPARE(w.Session().Settings().WaitSeconds, 9);
    QCOMPARE(w.Session().Settings().BatchMaxFolders, 7);
  }

  void cancelChangesNothing() {
    TWindowDriver w;
    // Index 1 differs from the default index 0, so a cancelled choice that was applied anyway
    // would show in DataPortMode.
    AnswerSettings(
        w, [](TfmSettings& fm) { fm.cbDataMode->setCurrentIndex(1); }, false);
    w.Settings1()->trigger();
    QCOMPARE(w.FTP()->DataPortMode, dpmActiveThenPassive);
    QVERIFY(!QSettings(SettingsFileName(), QSettings::IniFormat).contains("Network/DataConnection"));
  }

  void unusableStoredValuesAreTheDefaults() {
    struct {
      const char* Key;
      QVariant Value;
    } cases[] = {
        {"Network/DataConnection", "sideways"}, {"Network/DataConnection", 1},
        {"Network/WaitSeconds", 4},             {"Network/WaitSeconds", 3601},
        {"Network/WaitSeconds", "ten"},         {"Network/KeepAliveSeconds", 9},
        {"Network/KeepAliveSeconds", 3601}, {"Queue/Connections", "two"},
    };
    for (const auto& c : cases) {
      // A fresh folder each round keeps an earlier bad value from lingering, so a failure names
      // the key that caused it.
      TTestConfigFolder config;
      QSettings(SettingsFileName(), QSettings::IniFormat).setValue(c.Key, c.Value);
      // The whole struct is compared, so a bad value must not disturb the other settings either.
      // "two" is no number and gives the default, unlike a number out of range, which the next
      // test expects to be clamped.
      QVERIFY2(TSettingsStore::Network() == TAppSettings{}, c.Key);
    }
  }

  // The number of simultaneous transfers is brought into 1..10, not dropped.
  void storedConnectionsAreBroughtIntoRange_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("loaded");
    QTest::newRow("0") << QVariant(0) << 1;
    QTest::newRow("-3") << QVariant(-3) << 1;
    QTest::newRow("1") << QVariant(1) << 1;
    QTest::newRow("10") << QVariant(10) << 10;
    QTest::newRow("11") << QVariant(11) << 10;
    // Text that reads as a number counts as that number.
    QTest::newRow("\"7\"") << QVariant("7") << 7;
  }
  void storedConnectionsAreBroughtIntoRange() {
    QFETCH(QVariant, stored);
    QFETCH(int, loaded);
    TTestConfigFolder config;
    QSettings(SettingsFileName(), QSettings::IniFormat).setValue("Queue/Connections", stored);
    QCOMPARE(TSettingsStore::Network().Connections, loaded);
    // The loaded value also goes through the dialog and back: 11 is loaded as 10, which fits the
    // spin box's 1 to 10 and so returns as 10.
    TfmSettings fm;
    fm.SetSettings(TSettingsStore::Network());
    QCOMPARE(fm.Settings().Connections, loaded);
  }

  void activeFailureFallsBackToPassiveAndSaysSo() {
    TDataServer server;
    // Refusing PORT makes the active attempt fail, so the default mode has to go on to passive.
    // That is reported as a line in the panel, not as an error dialog.
    server.Server.Reply("PORT", "500 PORT not allowed.");
    TWindowDriver w;
    w.Connect(server.Server);
    QCOMPARE(w.Dialogs.Errors(), QStringList());
    QVERIFY(w.PanelTexts().contains(TIdFTP::ActiveFailedText));
    QVERIFY(w.FTP()->PassiveInUse());
    QCOMPARE(w.ListBox1()->count(), 0);
    QCOMPARE(w.tvDir()->topLevelItemCount(), 1);
  }

  void keepAliveSendsNoopsOnlyWhenIdle() {
    TDataServer server;
    // A slow command: many keep-alive ticks fall within it.
    server.Server.On("CDUP", [](TScriptedFtpSession& s, const std::string&) {
      // 400 ms at one tick every 20 ms leaves room for about 20 ticks while the command runs.
      s.Delay(std::chrono::milliseconds(400));
      s.Reply("250 Directory changed.");
    });
    TWindowDriver w;
    TurnKeepAliveOn(w);
    w.Connect(server.Server);
    QVERIFY(w.tmKeepAlive()->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(NoopCount(server.Server) >= 2, 5000);
    // Nothing from here to the click returns to the event loop, so no keep-alive tick can add a
    // NOOP between the count and CDUP.
    const std::size_t before = server.Server.Commands().size();
    w.bbUp()->click();
    const TCommands during = CommandsFrom(server.Server, before);
    // Without this check an empty list would pass the comparison with the NOOP-free copy below.
    QVERIFY(std::find(during.begin(), during.end(), "CDUP") != during.end());
    // Idle again: the keep-alive goes on.
    const long after = NoopCount(server.Server);
    QTRY_VERIFY_WITH_TIMEOUT(NoopCount(server.Server) > after, 5000);
    TCommands withoutNoops = during;
    std::erase(withoutNoops, "NOOP");
    QCOMPARE(during, withoutNoops);
    QCOMPARE(w.Dialogs.Errors(), QStringList());
  }

  void aRefusedNoopStopsTheKeepAliveUntilTheNextConnect() {
    TDataServer server;
    server.Server.Reply("NOOP", "500 NOOP not understood.");
    TWindowDriver w;
    TurnKeepAliveOn(w);
    w.Connect(server.Server);
    QTRY_VERIFY_WITH_TIMEOUT(NoopCount(server.Server) == 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.tmKeepAlive()->isActive(), 5000);
    // 10 × 20 ms is 200 ms, time for about ten more ticks had the timer still been running; the
    // count has to stay at 1.
    QTest::qWait(10 * kShortKeepAlive);
    QCOMPARE(NoopCount(server.Server), 1);
    QVERIFY(w.FTP()->IsConnected());
    QCOMPARE(w.Dialogs.Errors(), QStringList());
    w.Connect(server.Server);
    QVERIFY(w.tmKeepAlive()->isActive());
    // The server refuses again, so the new session adds exactly one NOOP to the one already
    // recorded, making 2.
    QTRY_VERIFY_WITH_TIMEOUT(NoopCount(server.Server) == 2, 5000);
  }

  void turningKeepAliveOffOrDisconnectingStopsIt() {
    TDataServer server;
    TWindowDriver w;
    TurnKeepAliveOn(w);
    w.Connect(server.Server);
    QVERIFY(w.tmKeepAlive()->isActive());
    AnswerSettings(w, [](TfmSettings& fm) { fm.chKeepAlive->setChecked(false); });
    w.Settings1()->trigger();
    QVERIFY(!w.tmKeepAlive()->isActive());
    // With a session open, accepting the dialog starts the timer at once; without one it only sets
    // the interval and waits for Connect.
    TurnKeepAliveOn(w);
    QVERIFY(w.tmKeepAlive()->isActive());
    w.Disconnect1()->trigger();
    QVERIFY(!w.tmKeepAlive()->isActive());
  }
};

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(NetworkSettingsTest)
#include "NetworkSettingsTest.moc"
