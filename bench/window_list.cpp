// How long the main window takes to list and show a directory of 100,000
// entries, beside the engine's listing of the same directory alone.
// Prints the median and the best of several runs of each, in milliseconds of
// wall-clock time and of the main thread's processor time. The window lists
// with its Message Log pane hidden, shown, or (the default) both, in turn
// run by run so that both meet the same machine load.
//
//   window_list [entries] [runs] [hidden|shown|both]

#include "IdAntiFreeze.h"
#include "IdFTP.h"
#include "ListingFtpServer.h"
#include "dialogs/Login.h"
#include "window/MessageLog.h"
#include "WindowParts.h"
#include "window/main.h"

#include "dialogs/Dialogs.h"

#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

const std::string kUser = "u";
const std::string kPassword = "p";

// Answers nothing: the benchmark never asks a question.
class TSilentDialogs : public TDialogs {
 public:
  QMessageBox::StandardButton MessageBox(QWidget*, const QString&, const QString& text,
                                         QMessageBox::Icon, QMessageBox::StandardButtons) override {
    std::fprintf(stderr, "error: %s\n", qPrintable(text));
    std::exit(1);
  }
  std::optional<QString> InputBox(QWidget*, const QString&, const QString&, const QString&) override {
    return std::nullopt;
  }
  std::optional<QString> ExecuteFileDialog(QFileDialog&) override { return std::nullopt; }
  int ShowModal(QDialog&) override { return 0; }
  TCertificateAnswer CertificateQuestion(QWidget*, const QString&, const QString&,
                                         QMessageBox::Icon, TCertificateAnswer) override {
    return caCancel;
  }
  TPlainSessionAnswer PlainSessionQuestion(QWidget*, const QString&, const QString&) override { return {}; }
  bool OpenDocument(const QString&) override { return true; }
  bool StartProgram(const QString&, const QString&) override { return true; }
};

// One in ten entries is a directory, the rest are files.
std::vector<std::string> BigListing(int entries) {
  std::vector<std::string> lines = {"total " + std::to_string(entries)};
  lines.reserve(entries + 1);
  for (int i = 0; i < entries; ++i) {
    char line[128];
    if (i % 10 == 0)
      std::snprintf(line, sizeof line, "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 dir%06d", i);
    else
      std::snprintf(line, sizeof line, "-rw-r--r--   1 user     group    %8d Jan  1 12:00 file%06d.txt", i, i);
    lines.emplace_back(line);
  }
  return lines;
}

struct TFigures {
  double Median;
  double Best;
};

TFigures Summarise(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front()};
}

// Wall-clock and this thread's processor time of one run, in milliseconds;
// the processor time does not count the server's thread or other programs.
struct TRun {
  double Wall;
  double Cpu;
};

class TRunClock {
 public:
  TRunClock() {
    FWall.start();
    FCpu = ThreadCpuMs();
  }
  TRun Stop() const { return {FWall.nsecsElapsed() / 1e6, ThreadCpuMs() - FCpu}; }

 private:
  static double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
  }
  QElapsedTimer FWall;
  double FCpu;
};

void Report(const char* what, const std::vector<TRun>& runs) {
  std::vector<double> wall, cpu;
  for (const TRun& run : runs) {
    wall.push_back(run.Wall);
    cpu.push_back(run.Cpu);
  }
  const TFigures w = Summarise(wall);
  const TFigures c = Summarise(cpu);
  std::printf("%-32s wall median %7.1f ms (best %7.1f), cpu median %7.1f ms (best %7.1f)\n", what,
              w.Median, w.Best, c.Median, c.Best);
}

TRun EngineListing(const TListingFtpServer& server) {
  TIdFTP ftp;
  ftp.Host = "127.0.0.1";
  ftp.Port = server.Port();
  ftp.Username = kUser;
  ftp.Password = kPassword;
  ftp.OpenSession(true, -1);
  const TRunClock clock;
  // The same exchange as the window's click: CWD, PWD, then the listing.
  ftp.EnterDir("/home/user/big");
  ftp.CurrentDir();
  std::vector<std::string> lines;
  ftp.ListDir(&lines, "", true);
  const TRun run = clock.Stop();
  ftp.CloseSession();
  return run;
}

// The window's way: a click on the tree node of the big directory, which
// enters it, lists it, fills the tree and the file list, and is painted.
TRun WindowListing(const TWindowParts& window, std::size_t& files) {
  QTreeWidgetItem* node = window.tvDir()->topLevelItem(0);
  window.tvDir()->setCurrentItem(node);
  const TRunClock clock;
  window.RunCommand([&] { window.tvDirClick(); });
  QCoreApplication::processEvents();  // the repaint of tree and list
  const TRun run = clock.Stop();
  files = static_cast<std::size_t>(window.ListBox1()->count());
  return run;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // Showing the pane stores its visibility: in a folder of the benchmark's own.
  const QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  QApplication application(argc, argv);
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string pane = argc > 3 ? argv[3] : "both";
  std::vector<bool> logStates;
  if (pane != "shown")
    logStates.push_back(false);
  if (pane != "hidden")
    logStates.push_back(true);

  TListingFtpServer server;
  server.SetListing("/home/user", {"drwxr-xr-x   2 user     group        4096 Jan  1 12:00 big"});
  server.SetListing("/home/user/big", BigListing(entries));

  std::vector<TRun> engine;
  for (int run = 0; run < runs; ++run)
    engine.push_back(EngineListing(server));

  TSilentDialogs dialogs;
  TfmLogin login(dialogs);
  TfmMain mainWindow(dialogs, login);
  const TWindowParts window(mainWindow);
  mainWindow.show();
  window.FTP()->Host = "127.0.0.1";
  window.FTP()->Port = server.Port();
  window.FTP()->Username = kUser;
  window.FTP()->Password = kPassword;
  window.RunCommand([&] {
    window.FTP()->OpenSession(true, -1);
    window.PathSep() = '/';
    window.RootDir() = window.FTP()->CurrentDir();
    window.tvDir()->addTopLevelItem(new QTreeWidgetItem(QStringList("big")));
  });
  std::vector<TRun> logHidden, logShown;
  std::size_t files = 0;
  for (int run = 0; run < runs; ++run)
    for (const bool logVisible : logStates) {
      window.dkMessageLog()->setVisible(logVisible);
      QCoreApplication::processEvents();
      (logVisible ? logShown : logHidden).push_back(WindowListing(window, files));
    }

  std::printf("directory of %d entries (%zu files shown), %d runs each; %d message log lines\n",
              entries, files, runs, window.MessageLog1()->document()->blockCount());
  Report("engine alone (CWD, PWD, LIST):", engine);
  if (!logHidden.empty())
    Report("window list and show, log hidden:", logHidden);
  if (!logShown.empty())
    Report("window list and show, log shown:", logShown);
  return 0;
}
