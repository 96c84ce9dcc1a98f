// The top-level error report: its text, its title, that it is the one place
// where a command's error ends up, and the program's error box.

#include "window/ErrorReport.h"
#include "IdException.h"
#include "core/InOutError.h"
#include "dialogs/QtDialogs.h"
#include "ScriptedDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <new>
#include <stdexcept>

class ErrorReportTest : public QObject {
  Q_OBJECT

 private slots:
  // The rule looks at the last character: a full stop is added if it sorts after ".", which is
  // 0x2E. So "/" (0x2F), digits and letters get one, while ")" (0x29), "," (0x2C), "-" (0x2D) and
  // a closing line break do not. An empty text stays empty.
  void fullStopRule() {
    struct {
      const char* Message;
      const char* Shown;
    } cases[] = {
        {"Connection Closed Gracefully", "Connection Closed Gracefully."},
        {"Socket Error # 10061\r\nConnection refused", "Socket Error # 10061\r\nConnection refused."},
        {"Disconnected.", "Disconnected."},
        {"Not Connected (yet)", "Not Connected (yet)"},
        {"I/O error 5", "I/O error 5."},
        {"550 No such file or directory.\r\n", "550 No such file or directory.\r\n"},
        {"ends in a slash/", "ends in a slash/."},
        {"ends in a comma,", "ends in a comma,"},
        {"ends in a dash-", "ends in a dash-"},
        {"", ""},
    };
    for (const auto& c : cases)
      QCOMPARE(ErrorReportText(QString::fromLatin1(c.Message)), QString::fromLatin1(c.Shown));
    // Characters beyond ASCII sort after "." too.
    QCOMPARE(ErrorReportText(QString::fromUtf8("Datei grüß")), QString::fromUtf8("Datei grüß."));
  }

  // The folders go, and the name is cut at its first dot: "MY.PROGRAM.BIN" becomes "My", with one
  // capital and the rest in lower case. A name without a dot keeps its letters as they are.
  void titleFromTheProgramFile() {
    QCOMPARE(ApplicationTitleOf("/usr/bin/vondrel-ftp"), QString("vondrel-ftp"));
    QCOMPARE(ApplicationTitleOf("C:/Program Files/VondrelFtp.exe"), QString("Vondrelftp"));
    QCOMPARE(ApplicationTitleOf("/opt/MY.PROGRAM.BIN"), QString("My"));
    QCOMPARE(ApplicationTitle(), ApplicationTitleOf(QCoreApplication::applicationFilePath()));
  }

  void commandErrorsBecomeOneErrorBox() {
    TScriptedDialogs dialogs;
    bool ranOn = false;
    const bool ok = RunReported(dialogs, nullptr, [&] {
      throw EIdProtocolReplyError(550, "550 Permission denied");
      ranOn = true;
    });
    // The return value tells the caller that the command failed, as the exception itself goes no
    // further.
    QVERIFY(!ok);
    QVERIFY(!ranOn);
    QCOMPARE(dialogs.Messages.size(), std::size_t(1));
    QCOMPARE(dialogs.Messages[0].Text, QString("550 Permission denied."));
    QCOMPARE(dialogs.Messages[0].Title, ApplicationTitle());
    QCOMPARE(dialogs.Messages[0].Icon, QMessageBox::Critical);
    QCOMPARE(dialogs.Messages[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    QVERIFY(RunReported(dialogs, nullptr, [] {}));
    // The last argument is asked whether to mute the error. A muted error still counts as a
    // failure, so the result is false although no box appears.
    QVERIFY(!RunReported(dialogs, nullptr, [] { throw EInOutError(EACCES); }, [] { return true; }));
    QCOMPARE(dialogs.Messages.size(), std::size_t(1));  // a muted error shows nothing
  }

  // Whatever a command throws ends in the report, never beyond it.
  void everyThrownTypeIsReported() {
    TScriptedDialogs dialogs;
    QVERIFY(!RunReported(dialogs, nullptr, [] { throw std::logic_error("broken rule"); }));
    // Something thrown that is not a std::exception carries no message to show, so the report
    // falls back to "Unknown error.".
    QVERIFY(!RunReported(dialogs, nullptr, [] { throw 42; }));
    QVERIFY(!RunReported(dialogs, nullptr, [] { throw "a text"; }));
    QCOMPARE(dialogs.Errors(), QStringList({"broken rule.", "Unknown error.", "Unknown error."}));
    // A failing mute question or error box ends there too.
    const auto failingQuestion = []() -> bool { throw std::bad_alloc(); };
    QVERIFY(!RunReported(dialogs, nullptr, [] { throw 1; }, failingQuestion));
  }

  // The program's error box shows the server's words as they came: markup
  // in a reply is text, not a heading or a link.
  void errorBoxIsPlainText() {
    // The closing line break sorts before ".", so the report adds no full stop and the shown text
    // can be compared with this one unchanged.
    const QString hostile = "<h1>Hacked</h1><a href=\"http://x\">click</a>\r\n";
    TQtDialogs dialogs;
    QMessageBox* shown = nullptr;
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    QTimer poll;
    // ShowErrorReport blocks until its box is closed, so a timer has to answer from within the
    // box's event loop. Ticks before the box is up find no modal widget and return. Format and
    // text are copied before the click, because the box may be gone afterwards; from then on the
    // pointer is only tested for null.
    connect(&poll, &QTimer::timeout, this, [&] {
      shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!shown)
        return;
      poll.stop();
      format = shown->textFormat();
      text = shown->text();
      shown->button(QMessageBox::Ok)->click();
    });
    poll.start(10);
    ShowErrorReport(dialogs, nullptr, hostile);
    QVERIFY(shown);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(text, hostile);

    // This box is built but never shown, so its properties can be read directly, without a timer.
    // The unique_ptr deletes it.
    const std::unique_ptr<QMessageBox> box =
        CreateMessageBox(nullptr, "Confirm", "Delete current file\n<b>x</b>", QMessageBox::Question,
                         QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->text(), QString("Delete current file\n<b>x</b>"));
    QCOMPARE(box->windowTitle(), QString("Confirm"));
    QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
  }

  // EACCES and EROFS share one text. A code without a text of its own is shown as its number,
  // which is taken from EIO here because errno values differ between platforms.
  void inOutErrorTexts() {
    QCOMPARE(InOutErrorText(EACCES), std::string("File access denied"));
    QCOMPARE(InOutErrorText(EROFS), std::string("File access denied"));
    QCOMPARE(InOutErrorText(ENOSPC), std::string("Disk full"));
    QCOMPARE(InOutErrorText(EIO), "I/O error " + std::to_string(EIO));
  }
};

QTEST_MAIN(ErrorReportTest)
#include "ErrorReportTest.moc"
