// The top-level error report: its text, its title, and that it is the one
// place where a command's error ends up.

#include "ErrorReport.h"
#include "IdException.h"
#include "InOutError.h"
#include "ScriptedDialogs.h"

#include <QTest>

#include <cerrno>

class ErrorReportTest : public QObject {
  Q_OBJECT

 private slots:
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
    QVERIFY(!ok);
    QVERIFY(!ranOn);
    QCOMPARE(dialogs.Messages.size(), std::size_t(1));
    QCOMPARE(dialogs.Messages[0].Text, QString("550 Permission denied."));
    QCOMPARE(dialogs.Messages[0].Title, ApplicationTitle());
    QCOMPARE(dialogs.Messages[0].Icon, QMessageBox::Critical);
    QCOMPARE(dialogs.Messages[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    QVERIFY(RunReported(dialogs, nullptr, [] {}));
    QVERIFY(!RunReported(dialogs, nullptr, [] { throw EInOutError(EACCES); }, [] { return true; }));
    QCOMPARE(dialogs.Messages.size(), std::size_t(1));  // a muted error shows nothing
  }

  void inOutErrorTexts() {
    QCOMPARE(InOutErrorText(EACCES), std::string("File access denied"));
    QCOMPARE(InOutErrorText(EROFS), std::string("File access denied"));
    QCOMPARE(InOutErrorText(ENOSPC), std::string("Disk full"));
    QCOMPARE(InOutErrorText(EIO), "I/O error " + std::to_string(EIO));
  }
};

QTEST_MAIN(ErrorReportTest)
#include "ErrorReportTest.moc"
