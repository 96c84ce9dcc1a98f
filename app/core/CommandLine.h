#pragma once
// The window program's command line. It takes no arguments of its own: it
// answers --help and --version, and refuses anything else with one line on
// standard error and exit status 2, as command-line tools do for a usage
// error. Qt's own options (-platform, -style, ...) are taken by QApplication
// before the line is read.

#include <QString>
#include <QStringList>

#include <optional>

struct TCommandLineAnswer {
  int ExitCode = 0;
  // For standard output (the help or the version) and standard error.
  QString Output;
  QString Error;
};

class TCommandLine {
 public:
  // Whether argv asks for --help or --version: those are answered without a
  // display, so before QApplication is made.
  static bool AsksOnly(int argc, char* argv[]);
  // Reads the arguments (the program's name first): the answer when the line
  // is answered or refused, nothing when the program goes on to its window.
  // The version is the one in the program file's version record.
  static std::optional<TCommandLineAnswer> Answer(const QStringList& arguments);
  // Writes the answer and gives its exit status.
  static int Print(const TCommandLineAnswer& answer);
};
