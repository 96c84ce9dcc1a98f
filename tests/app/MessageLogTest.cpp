// The Message Log pane: every command and reply line, status text and error
// report with its time, each kind in its colour, errors in red; never a
// password; at most the last 10,000 lines; copied and cleared from its
// context menu; shown from the View menu, which the next start remembers.

#include "settings/SettingsStore.h"
#include "settings/AppSettings.h"
#include "FaultFtpServer.h"
#include "IdFTP.h"
#include "window/MessageLog.h"
#include "WindowDriver.h"

#include <QAction>
#include <QClipboard>
#include <QDockWidget>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>

#include <memory>

namespace {

const QRegularExpression kStamp("^\\d\\d:\\d\\d:\\d\\d ");

// The log's lines without their time stamps.
QStringList Texts(const TMessageLog& log) {
  QStringList texts;
  for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next())
    texts << block.text().mid(9);
  return texts;
}

// The colour of the log's first line of this text, or an invalid colour.
QColor ColourOf(const TMessageLog& log, const QString& text) {
  for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next())
    if (block.text().mid(9) == text)
      return block.begin().fragment().charFormat().foreground().color();
  return {};
}

}  // namespace

class MessageLogTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;  // current directory (Login.ini)

 private slots:
  void initTestCase() { QVERIFY(QDir::setCurrent(FWork.path())); }

  // Every line gets the time it came; a text of several lines is several lines.
  void linesOfAText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one line") << "200 OK." << QStringList{"200 OK."};
    QTest::newRow("CR LF ended") << "Service closing.\r\n" << QStringList{"Service closing."};
    QTest::newRow("two lines")
        << "Socket Error # 10061\r\nConnection refused." << QStringList{"Socket Error # 10061", "Connection refused."};
    QTest::newRow("blank lines left out") << "a\n\n\rb\r" << QStringList{"a", "b"};
    QTest::newRow("nothing") << "" << QStringList{};
  }
  void linesOfAText() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    TMessageLog log;
    log.Append(mkStatus, "first");
    log.Append(mkReply, text);
    QCOMPARE(Texts(log), QStringList{"first"} + lines);
    for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next())
      QVERIFY2(kStamp.match(block.text()).hasMatch(), qPrintable(block.text()));
  }

  // The oldest lines go first; the newest 10,000 stay, in order.
  void theLogKeepsTheLastLines() {
    TMessageLog log;
    const int total = TMessageLog::MaxLines + 50;
    for (int i = 0; i < total; ++i)
      log.Append(i % 2 ? mkCommand : mkReply, QString("line %1").arg(i));
    QCOMPARE(log.document()->blockCount(), TMessageLog::MaxLines);
    const QStringList texts = Texts(log);
    QCOMPARE(texts.front(), QString("line 50"));
    QCOMPARE(texts.back(), QString("line %1").arg(total - 1));
    QCOMPARE(ColourOf(log, "line 50"), TMessageLog::KindColour(mkReply));
    QCOMPARE(ColourOf(log, "line 51"), TMessageLog::KindColour(mkCommand));
  }

  // A session's log: commands, replies and statuses each in its colour, the
  // error report in red, and no progress counts.
  void eachKindInItsColour() {
    TFaultFtpServer server;
    server.Reply("CWD", "550 No such directory.");
    TWindowDriver w;
    w.Connect(server);
    QVERIFY(w.Enter("a"));
    QCOMPARE(w.Dialogs.Errors(), QStringList{"No such directory.\r\n"});
    const TMessageLog& log = *w.MessageLog1();

    const struct {
      QString Text;
      TMessageKind Kind;
    } lines[] = {
        {"Connecting to : 127.0.0.1:" + QString::number(server.Port()), mkStatus},
        {"220 Fault server ready.", mkReply},
        {"USER u", mkCommand},
        {"331 Password required.", mkReply},
        {"PASS ********", mkCommand},
        {"Connected to : 127.0.0.1 UNIX Type: L8", mkStatus},
        {"Transfer complete", mkStatus},
        {"CWD /home/user/a", mkCommand},
        {"550 No such directory.", mkReply},
        {"No such directory.", mkError},
    };
    for (const auto& line : lines)
      QVERIFY2(ColourOf(log, line.Text) == TMessageLog::KindColour(line.Kind), qPrintable(line.Text));
    const QColor error = TMessageLog::KindColour(mkError);
    QVERIFY(error.red() >= 160 && error.green() < 60 && error.blue() < 60);
    QCOMPARE(Texts(log).back(), QString("No such directory."));
    QCOMPARE(Texts(log).filter(" out of ").size(), 0);
    for (TMessageKind kind : {mkCommand, mkReply, mkStatus})
      QVERIFY(TMessageLog::KindColour(kind) != error);
  }

  // Neither the password nor a proxy's password ever shows, nor is copied.
  void noPasswordIsLogged_data() {
    QTest::addColumn<bool>("proxy");
    QTest::newRow("direct") << false;
    QTest::newRow("through a login proxy") << true;
  }
  void noPasswordIsLogged() {
    QFETCH(bool, proxy);
    TFaultFtpServer server;
    TWindowDriver w;
    if (proxy)
      w.FTP()->SetProxySettings({"127.0.0.1", "pu", "proxysecret", fpcmUserPass, server.Port()});
    w.Connect(server.Port(), "u", "s3cret");
    QCOMPARE(w.FTP()->IsConnected(), true);
    w.MessageLog1()->CopyLines();
    for (const QString& text : {w.MessageLog1()->toPlainText(), QGuiApplication::clipboard()->text()}) {
      QVERIFY(text.contains(QRegularExpression("\\d PASS \\*{8}\n")));
      QVERIFY(!text.contains("s3cret"));
      QVERIFY(!text.contains("proxysecret"));
    }
  }

  // Copy takes the selection, or every line when nothing is selected; Clear empties the log.
  void copyAndClear() {
    TMessageLog log;
    for (const char* line : {"one", "two", "three"})
      log.Append(mkStatus, line);
    const QStringList all = log.toPlainText().split('\n');
    QCOMPARE(all.size(), 3);

    log.mnCopy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), all.join('\n'));

    QTextCursor selection(log.document()->findBlockByNumber(1));
    selection.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    log.setTextCursor(selection);
    log.mnCopy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), all.mid(1).join('\n'));

    log.mnClear->trigger();
    QCOMPARE(log.toPlainText(), QString());
    log.Append(mkReply, "after");
    QCOMPARE(Texts(log), QStringList{"after"});
  }

  // View, Message Log shows and hides the pane; the next window starts as the last one was left.
  void visibilityIsRemembered() {
    const TTestConfigFolder config;  // the same folder for both windows
    auto w = std::make_unique<TWindowDriver>();
    QCOMPARE(w->View1()->title(), QString("&View"));
    QCOMPARE(w->View1()->actions(), (QList<QAction*>{w->mnMessageLog(), w->mnDetails(), w->mnQueue()}));
    QCOMPARE(w->mnMessageLog()->text(), QString("&Message Log"));
    QVERIFY(w->mnMessageLog()->isCheckable());
    const QList<QAction*> menus = w->Main.menuBar()->actions();
    QCOMPARE(menus.indexOf(w->View1()->menuAction()), menus.indexOf(w->Help1()->menuAction()) - 1);
    QVERIFY(!w->dkMessageLog()->isVisible());
    QVERIFY(!w->mnMessageLog()->isChecked());

    w->mnMessageLog()->trigger();
    QVERIFY(w->dkMessageLog()->isVisible());
    QVERIFY(TSettingsStore::MessageLogShown());
    // Closing the window hides the pane with it, and that is no choice of the person's.
    w->Main.close();
    w.reset();
    QVERIFY(TSettingsStore::MessageLogShown());

    {
      TScriptedDialogs dialogs;
      TfmLogin login(dialogs);
      TfmMain window(dialogs, login);
      const TWindowParts next(window);
      window.show();
      QVERIFY(next.dkMessageLog()->isVisible());
      QVERIFY(next.mnMessageLog()->isChecked());
      // Its own close button hides it, and that is remembered too.
      next.dkMessageLog()->close();
      QVERIFY(!next.mnMessageLog()->isChecked());
    }
    QVERIFY(!TSettingsStore::MessageLogShown());
    QFile loginFile("Login.ini");
    QVERIFY(!loginFile.exists() || !Content(loginFile).contains("MessageLog"));
  }

 private:
  static QByteArray Content(QFile& file) { return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(); }
};

QTEST_MAIN(MessageLogTest)
#include "MessageLogTest.moc"
