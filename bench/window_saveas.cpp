// How long Save As of a large file takes through the main window (its
// anti-freeze on, the status bar following every chunk), beside
// vondrel-transfer fetching the same file from the same server into the same
// folder. The two alternate, run by run, so that both see the same machine.
// Prints the median and the best of each, and the window's median over the
// tool's; beside the wall time, the processor time each spent (the tool's
// process, the window's whole process), which a busy machine disturbs less.
//
//   window_saveas TOOL HOST PORT USER REMOTE LOCAL_DIR [runs]
//
// TOOL is a built vondrel-transfer; the password comes from VONDREL_PASSWORD
// (empty when unset). The copies are written into LOCAL_DIR and removed.
// The window's time is its whole command (SIZE, the download, putting the
// file in place); the tool's is its own figure (the download alone).
// The window runs in an empty folder of its own: its file dialogs watch the
// current folder, and while data flows the anti-freeze lets them read again
// every file of a folder whose entries change (a busy /tmp doubled the
// window's time), which is not the download's cost.

#include "dialogs/Dialogs.h"
#include "IdFTP.h"
#include "dialogs/Login.h"
#include "WindowParts.h"
#include "window/main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct TSettings {
  QString Tool;
  QString Host;
  QString Port;
  QString User;
  QString Password;
  QString Remote;
  QString LocalDir;
  int Runs = 5;
};

[[noreturn]] void Fail(const QString& AWhy) {
  std::fprintf(stderr, "window_saveas: %s\n", qPrintable(AWhy));
  std::exit(1);
}

// Answers the connect dialog and the Save dialog; any message but the
// download's completion is a failure of the benchmark.
class TBenchDialogs : public TDialogs {
 public:
  explicit TBenchDialogs(const TSettings& settings) : FSettings(settings) {}

  // The connect dialog to answer (it is made with these dialogs).
  TfmLogin* Login = nullptr;
  QString SaveTarget;

  QMessageBox::StandardButton MessageBox(QWidget*, const QString&, const QString& text,
                                         QMessageBox::Icon, QMessageBox::StandardButtons) override {
    if (text != QStringLiteral("Download completed"))
      Fail(text);
    return QMessageBox::Ok;
  }
  std::optional<QString> InputBox(QWidget*, const QString&, const QString&, const QString&) override {
    return std::nullopt;
  }
  std::optional<QString> ExecuteFileDialog(QFileDialog&) override { return SaveTarget; }
  TCertificateAnswer CertificateQuestion(QWidget*, const QString&, const QString&,
                                         QMessageBox::Icon, TCertificateAnswer) override {
    return caCancel;
  }
  TPlainSessionAnswer PlainSessionQuestion(QWidget*, const QString&, const QString&) override { return {}; }
  int ShowModal(QDialog& dialog) override {
    if (&dialog != Login)
      return QDialog::Rejected;
    Login->edServer->setText(FSettings.Host + QLatin1Char(':') + FSettings.Port);
    Login->edLogin->setText(FSettings.User);
    Login->edPassword->setText(FSettings.Password);
    return QDialog::Accepted;
  }
  bool OpenDocument(const QString&) override { return true; }
  bool StartProgram(const QString&, const QString&) override { return true; }

 private:
  const TSettings& FSettings;
};

TSettings ParseArguments(const QStringList& args) {
  if (args.size() < 7 || args.size() > 8)
    Fail("usage: window_saveas TOOL HOST PORT USER REMOTE LOCAL_DIR [runs]");
  TSettings settings;
  settings.Tool = QFileInfo(args[1]).absoluteFilePath();
  settings.Host = args[2];
  settings.Port = args[3];
  settings.User = args[4];
  settings.Remote = args[5];
  settings.LocalDir = QFileInfo(args[6]).absoluteFilePath();
  if (args.size() == 8)
    settings.Runs = std::max(1, args[7].toInt());
  settings.Password = qEnvironmentVariable("VONDREL_PASSWORD");
  return settings;
}

// Wall and processor seconds of one download.
struct TRun {
  double Wall;
  double Cpu;
};

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Processor time of the finished children (the tool), user and system.
double ChildrenCpu() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Processor time of this process, all its threads.
double OwnCpu() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The tool's own figure for one download (its processor time is that of the
// whole run: start, login and all).
TRun ToolRun(const TSettings& settings, const QString& target) {
  const double cpu = ChildrenCpu();
  QProcess tool;
  tool.start(settings.Tool, {settings.Host, settings.Port, settings.User, QStringLiteral("get"),
                             settings.Remote, target});
  if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
    Fail("the tool failed: " + QString::fromLocal8Bit(tool.readAllStandardError()));
  const QString report = QString::fromLocal8Bit(tool.readAllStandardError());
  const qsizetype at = report.lastIndexOf(QStringLiteral("seconds="));
  if (at < 0)
    Fail("the tool reported no time: " + report);
  return {report.mid(at + 8).section(QLatin1Char(' '), 0, 0).toDouble(), ChildrenCpu() - cpu};
}

// Selects the file's line in the window's list.
void SelectFile(const TWindowParts& window, const std::string& name) {
  for (int row = 0; row < window.ListBox1()->count(); ++row) {
    if (window.FileNameOfLine(row) == name) {
      window.ListBox1()->setCurrentRow(row);
      return;
    }
  }
  Fail("the window does not list " + QString::fromStdString(name));
}

// One Save As through the window.
TRun WindowRun(const TWindowParts& window, TBenchDialogs& dialogs, const QString& target) {
  dialogs.SaveTarget = target;
  const double cpu = OwnCpu();
  QElapsedTimer clock;
  clock.start();
  if (!window.RunCommand([&] { window.SaveAs1Click(); }))
    Fail("the window was busy");
  return {clock.nsecsElapsed() / 1e9, OwnCpu() - cpu};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Best(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

void Report(const char* what, const std::vector<TRun>& runs, double mib) {
  std::vector<double> wall, cpu;
  for (const TRun& run : runs) {
    wall.push_back(run.Wall);
    cpu.push_back(run.Cpu);
  }
  std::printf("%-34s median %6.3f s %7.0f MB/s (best %6.3f s), cpu median %6.3f s\n", what, Median(wall),
              mib * 1.048576 / Median(wall), Best(wall), Median(cpu));
}

double MedianWall(const std::vector<TRun>& runs) {
  std::vector<double> wall;
  for (const TRun& run : runs)
    wall.push_back(run.Wall);
  return Median(wall);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const TSettings settings = ParseArguments(application.arguments());
  const QString toolTarget = settings.LocalDir + QStringLiteral("/tool-copy");
  const QString windowTarget = settings.LocalDir + QStringLiteral("/window-copy");

  const QTemporaryDir quiet;
  if (!quiet.isValid() || !QDir::setCurrent(quiet.path()))
    Fail("no empty folder to run in");
  TBenchDialogs dialogs(settings);
  TfmLogin login(dialogs);
  dialogs.Login = &login;
  TfmMain mainWindow(dialogs, login);
  const TWindowParts window(mainWindow);
  mainWindow.show();
  if (!window.RunCommand([&] { window.Login1Click(); }) || !window.FTP()->IsConnected())
    Fail("the window did not connect");
  SelectFile(window, settings.Remote.toStdString());

  std::vector<TRun> tool, shown;
  for (int run = 0; run < settings.Runs; ++run) {
    QFile::remove(toolTarget);
    tool.push_back(ToolRun(settings, toolTarget));
    QFile::remove(windowTarget);
    shown.push_back(WindowRun(window, dialogs, windowTarget));
  }
  const qint64 bytes = QFileInfo(windowTarget).size();
  if (bytes != QFileInfo(toolTarget).size())
    Fail("the window's copy differs in size from the tool's");
  QFile::remove(toolTarget);
  QFile::remove(windowTarget);

  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::printf("Save As of %s (%.0f MiB), %d runs each, alternating\n", qPrintable(settings.Remote), mib,
              settings.Runs);
  Report("vondrel-transfer get:", tool, mib);
  Report("window Save As (anti-freeze on):", shown, mib);
  std::printf("window / tool (medians): %.2f\n", MedianWall(shown) / MedianWall(tool));
  return 0;
}
