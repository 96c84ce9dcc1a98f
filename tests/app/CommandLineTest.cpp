// The window program's command line: --help and --version answered on
// standard output, anything else refused with one line and status 2, and an
// empty line (or Qt's options, already taken) going on to the window.

#include "core/CommandLine.h"
#include "core/VersionRecord.h"

#include <QTest>

#include <vector>

// This test program carries the build's version record, as the program file does.
VONDREL_VERSION_RECORD();

namespace {

// The pointers lead straight into the byte arrays in words, so words must outlive the result and
// stay unchanged while it is in use. The parameter is not const because the entries must be
// writable char pointers, as in main. No closing null pointer is added; a caller has to pass the
// size along as the count.
std::vector<char*> Argv(std::vector<QByteArray>& words) {
  std::vector<char*> argv;
  for (QByteArray& word : words)
    argv.push_back(word.data());
  return argv;
}

}  // namespace

class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  void answers_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");  // its first line
    QTest::addColumn<QString>("error");
    const QString usage = QStringLiteral("Usage: vondrel-ftp [options]");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << "";
    QTest::newRow("--help-all") << QStringList{"--help-all"} << 0 << usage << "";
    // The version is written out here, so this row and the next must change whenever the reported
    // version does.
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "vondrel-ftp 1.0.3.4"
                               << "";
    QTest::newRow("-v") << QStringList{"-v"} << 0 << "vondrel-ftp 1.0.3.4"
                        << "";
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << 2 << ""
        << "vondrel-ftp: Unknown option 'bogus'. Try 'vondrel-ftp --help'.\n";
    // A bad option wins over a good one: the version is not printed, and the status is 2 instead
    // of 0.
    QTest::newRow("unknown option beside --version")
        << QStringList{"--version", "--bogus"} << 2 << ""
        << "vondrel-ftp: Unknown option 'bogus'. Try 'vondrel-ftp --help'.\n";
    QTest::newRow("an argument") << QStringList{"ftp.example.org"} << 2 << ""
                                 << "vondrel-ftp: Unexpected argument 'ftp.example.org'. "
                                    "Try 'vondrel-ftp --help'.\n";
  }

  void answers() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, error);
    const std::optional<TCommandLineAnswer> answer =
        TCommandLine::Answer(QStringList{"vondrel-ftp"} + arguments);
    // An empty optional must stop the test here, because the lines below dereference it.
    QVERIFY(answer);
    QCOMPARE(answer->ExitCode, exitCode);
    // Output is compared up to its first line break, so the help rows need no copy of the whole
    // help text. Error is compared whole, with its closing line break.
    QCOMPARE(answer->Output.section('\n', 0, 0), output);
    QCOMPARE(answer->Error, error);
  }

  void helpNamesTheOptions() {
    const QString help = TCommandLine::Answer({"vondrel-ftp", "--help"})->Output;
    QVERIFY2(help.contains("-h, --help") && help.contains("-v, --version"), qPrintable(help));
  }

  // An empty optional is the sign to go on to the window. The program name by itself does not
  // count as an argument.
  void noArgumentsGoOnToTheWindow() { QVERIFY(!TCommandLine::Answer({"vondrel-ftp"})); }

  // Whole words are matched, at any position: "-h" counts after two other words, while "x--help"
  // does not count although it contains the option.
  void answerOnlyWordsAreSeenBeforeQt_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("asksOnly");
    QTest::newRow("nothing") << QStringList{} << false;
    QTest::newRow("--version") << QStringList{"--version"} << true;
    QTest::newRow("-h after Qt's option") << QStringList{"-platform", "offscreen", "-h"} << true;
    QTest::newRow("Qt's option alone") << QStringList{"-platform", "offscreen"} << false;
    QTest::newRow("a word holding --help") << QStringList{"x--help"} << false;
  }

  void answerOnlyWordsAreSeenBeforeQt() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, asksOnly);
    std::vector<QByteArray> words{"vondrel-ftp"};
    for (const QString& argument : arguments)
      words.push_back(argument.toLocal8Bit());
    // The word list is complete before pointers into it are taken. With no arguments the count is
    // still 1, for the program name.
    std::vector<char*> argv = Argv(words);
    QCOMPARE(TCommandLine::AsksOnly(static_cast<int>(argv.size()), argv.data()), asksOnly);
  }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
