/*
 * Answers the program's command line without opening a window. AsksOnly is a plain scan of argv
 * that needs no Qt application object; Answer does the real parsing and returns a text with an
 * exit status, or nothing when the window should open; Print writes that answer out.
 */
#include "core/CommandLine.h"

#include "core/utils.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

const char* const kProgram = "vondrel-ftp";
// The answer-only options, as they may appear in argv.
const char* const kAnswerWords[] = {"-h", "--help", "-?", "--help-all", "-v", "--version"};
// The exit status of a usage error, as getopt-style tools give it.
constexpr int kUsageError = 2;

QString VersionText() {
  quint16 major = 0, minor = 0, release = 0, build = 0;
  ReadFileVersion(ProgramFileName(), major, minor, release, build);
  return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
}

// Both values go into one arg call, so a "%1" within the refused text is not replaced in turn.
TCommandLineAnswer Refused(const QString& what) {
  return {kUsageError,
          {},
          QStringLiteral("%1: %2 Try '%1 --help'.\n").arg(QLatin1String(kProgram), what)};
}

}  // namespace

bool TCommandLine::AsksOnly(int argc, char* argv[]) {
  // Starts at 1 to pass over the program's name. Only whole words match.
  for (int i = 1; i < argc; ++i)
    for (const char* word : kAnswerWords)
      if (std::strcmp(argv[i], word) == 0)
        return true;
  return false;
}

std::optional<TCommandLineAnswer> TCommandLine::Answer(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Vondrel FTP Client: browse an FTP server's directories, open, download and\n"
      "upload its files. It takes no arguments: File, Connect asks for the server."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  // parse only reports, where QCommandLineParser's process would print and end the program itself.
  if (!parser.parse(arguments))
    return Refused(parser.errorText());
  // Help is checked before the version, so a line with both gets the help. addHelpOption also adds
  // "help-all", which the returned option does not cover.
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    // The name a person types, not the path that started this process.
    QString text = parser.helpText();
    // Replaces the first line only, up to its line break.
    text.replace(0, text.indexOf(QLatin1Char('\n')),
                 QStringLiteral("Usage: %1 [options]").arg(QLatin1String(kProgram)));
    return TCommandLineAnswer{0, text, {}};
  }
  if (parser.isSet(version))
    return TCommandLineAnswer{
        0, QStringLiteral("%1 %2\n").arg(QLatin1String(kProgram), VersionText()), {}};
  if (!parser.positionalArguments().isEmpty())
    return Refused(
        QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
  return std::nullopt;
}

int TCommandLine::Print(const TCommandLineAnswer& answer) {
  std::fputs(answer.Output.toLocal8Bit().constData(), stdout);
  std::fputs(answer.Error.toLocal8Bit().constData(), stderr);
  return answer.ExitCode;
}
