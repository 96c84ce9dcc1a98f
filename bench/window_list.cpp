// How long the main window takes to list and show a directory of 100,000
// entries, beside the engine's listing of the same directory alone.
// Prints the median and the best of several runs of each, in milliseconds.
//
//   window_list [entries] [runs]

#include "IdAntiFreeze.h"
#include "IdFTP.h"
#include "ListingFtpServer.h"
#include "Login.h"
#include "main.h"

#include "Dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QListWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
  void OpenDocument(const QString&) override {}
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

double EngineListing(const TListingFtpServer& server) {
  TIdFTP ftp;
  ftp.Host = "127.0.0.1";
  ftp.Port = server.Port();
  ftp.Username = kUser;
  ftp.Password = kPassword;
  ftp.OpenSession(true, -1);
  QElapsedTimer clock;
  clock.start();
  // The same exchange as the window's click: CWD, PWD, then the listing.
  ftp.EnterDir("/home/user/big");
  ftp.CurrentDir();
  std::vector<std::string> lines;
  ftp.ListDir(&lines, "", true);
  const double ms = clock.nsecsElapsed() / 1e6;
  ftp.CloseSession();
  return ms;
}

// The window's way: a click on the tree node of the big directory, which
// enters it, lists it, fills the tree and the file list, and is painted.
double WindowListing(TfmMain& window, std::size_t& files) {
  QTreeWidgetItem* node = window.tvDir->topLevelItem(0);
  window.tvDir->setCurrentItem(node);
  QElapsedTimer clock;
  clock.start();
  window.RunCommand([&] { window.tvDirClick(); });
  QCoreApplication::processEvents();  // the repaint of tree and list
  const double ms = clock.nsecsElapsed() / 1e6;
  files = static_cast<std::size_t>(window.ListBox1->count());
  return ms;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  TListingFtpServer server;
  server.SetListing("/home/user", {"drwxr-xr-x   2 user     group        4096 Jan  1 12:00 big"});
  server.SetListing("/home/user/big", BigListing(entries));

  std::vector<double> engine;
  for (int run = 0; run < runs; ++run)
    engine.push_back(EngineListing(server));

  TSilentDialogs dialogs;
  TfmLogin login(dialogs);
  TfmMain window(dialogs, login);
  window.show();
  window.FTP->Host = "127.0.0.1";
  window.FTP->Port = server.Port();
  window.FTP->Username = kUser;
  window.FTP->Password = kPassword;
  window.RunCommand([&] {
    window.FTP->OpenSession(true, -1);
    window.PathSep = '/';
    window.RootDir = window.FTP->CurrentDir();
    window.tvDir->addTopLevelItem(new QTreeWidgetItem(QStringList("big")));
  });
  std::vector<double> shown;
  std::size_t files = 0;
  for (int run = 0; run < runs; ++run)
    shown.push_back(WindowListing(window, files));

  const TFigures e = Summarise(engine);
  const TFigures w = Summarise(shown);
  std::printf("directory of %d entries (%zu files shown), %d runs each\n", entries, files, runs);
  std::printf("engine alone (CWD, PWD, LIST): median %8.1f ms, best %8.1f ms\n", e.Median, e.Best);
  std::printf("window list and show:          median %8.1f ms, best %8.1f ms\n", w.Median, w.Best);
  std::printf("showing adds:                  median %8.1f ms (%.0f%% of the listing)\n",
              w.Median - e.Median, 100.0 * (w.Median - e.Median) / e.Median);
  return 0;
}
