// The program body: shows the splash for a second, creates the main window and
// the connect dialog, and runs the message loop until the main window closes.

#include "core/CommandLine.h"
#include "dialogs/Login.h"
#include "dialogs/QtDialogs.h"
#include "window/main.h"
#include "dialogs/splash.h"
#include "core/utils.h"

#include "IdHomeFolder.h"
#include "IdReaper.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

int main(int argc, char* argv[]) {
  // "~" is $HOME, the account's home folder only without one; Qt would take "/" for an unset HOME.
  IdSetHomeWhenUnset();
  // --help and --version are answered where no display is (a terminal over ssh, a package
  // check); a line that also holds Qt's own options is read once QApplication has taken them.
  if (TCommandLine::AsksOnly(argc, argv)) {
    const QCoreApplication answering(argc, argv);
    const std::optional<TCommandLineAnswer> answer = TCommandLine::Answer(answering.arguments());
    if (answer && answer->ExitCode == 0)
      return TCommandLine::Print(*answer);
  }
  QApplication application(argc, argv);
  if (const std::optional<TCommandLineAnswer> answer = TCommandLine::Answer(application.arguments()))
    return TCommandLine::Print(*answer);
  application.setWindowIcon(QIcon(QStringLiteral(":/pictures/icon.png")));
  application.setDesktopFileName(QStringLiteral("vondrel-ftp"));

  // The program's version, read from its own file for the splash.
  quint16 major = 0, minor = 0, release = 0, build = 0;
  ReadFileVersion(ProgramFileName(), major, minor, release, build);
  std::unique_ptr<TfmAbout> splash = CreateSplash(major, minor, release);
  ShowSplash(*splash);
  // The splash stays up for its second, unanswering, the windows' creation included.
  const QDeadlineTimer splashTime(1000);

  // Made before the window, so ended after it: the threads of the transfers
  // that the window stopped get at most two seconds more to end.
  struct TThreadsAtExit {
    ~TThreadsAtExit() { TIdReaper::WaitForAll(std::chrono::seconds(2)); }
  } threadsAtExit;
  TQtDialogs dialogs;
  // The main window takes the connect dialog it shows, so that one is made first.
  TfmLogin fmLogin(dialogs);
  TfmMain fmMain(dialogs, fmLogin);
  if (!splashTime.hasExpired()) {
    // What is left of the second passes in an event loop, not asleep: the splash repaints.
    QEventLoop rest;
    QTimer::singleShot(splashTime.remainingTime(), &rest, &QEventLoop::quit);
    rest.exec(QEventLoop::ExcludeUserInputEvents);
  }
  splash.reset();

  fmMain.show();
  return application.exec();
}
