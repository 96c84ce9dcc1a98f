// How long a folder of many small files takes through the window's transfer
// queue (Download Folder, the queue's connections), beside
// `vondrel-transfer --parallel N mirror` of the same folder from the same
// server, and how long the window takes to answer meanwhile. The two
// alternate, run by run, so that both see the same machine; each window run
// has a window of its own (a fresh, empty queue).
//
// The window's answer is measured by a probe: a thread of its own posts an
// event to the window's thread every ProbeEveryMs and the window's thread
// notes how long it took to get to it. A posted event waits behind every
// event posted before it (the queue's news among them), so it is a
// pessimistic stand-in for a click.
//
//   window_queue TOOL HOST PORT USER REMOTE LOCAL_DIR [runs] [connections]
//
// TOOL is a built vondrel-transfer; the password comes from VONDREL_PASSWORD
// (empty when unset). REMOTE is a folder in the log-in folder; the copies
// go into LOCAL_DIR and are removed. The window's time runs from Download
// Folder to its "Download completed"; the tool's is its whole run (log-in
// included: the window's log-in is done before its clock starts).

#include "dialogs/Dialogs.h"
#include "dialogs/Login.h"
#include "session/Session.h"
#include "settings/AppSettings.h"
#include "WindowParts.h"
#include "window/main.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int ProbeEveryMs = 20;

struct TSettings {
  QString Tool;
  QString Host;
  QString Port;
  QString User;
  QString Password;
  QString Remote;
  QString LocalDir;
  int Runs = 3;
  int Connections = 2;
};

[[noreturn]] void Fail(const QString& AWhy) {
  std::fprintf(stderr, "window_queue: %s\n", qPrintable(AWhy));
  std::exit(1);
}

// Answers the connect dialog and the folder dialog; any message but the
// download's completion is a failure of the benchmark.
class TBenchDialogs : public TDialogs {
 public:
  explicit TBenchDialogs(const TSettings& settings) : FSettings(settings) {}

  TfmLogin* Login = nullptr;
  QString Target;
  bool Completed = false;

  QMessageBox::StandardButton MessageBox(QWidget*, const QString&, const QString& text,
                                         QMessageBox::Icon, QMessageBox::StandardButtons) override {
    if (text != QStringLiteral("Download completed"))
      Fail(text);
    Completed = true;
    return QMessageBox::Ok;
  }
  std::optional<QString> InputBox(QWidget*, const QString&, const QString&, const QString&) override {
    return std::nullopt;
  }
  std::optional<QString> ExecuteFileDialog(QFileDialog&) override { return Target; }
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
  if (args.size() < 7 || args.size() > 9)
    Fail("usage: window_queue TOOL HOST PORT USER REMOTE LOCAL_DIR [runs] [connections]");
  TSettings settings;
  settings.Tool = QFileInfo(args[1]).absoluteFilePath();
  settings.Host = args[2];
  settings.Port = args[3];
  settings.User = args[4];
  settings.Remote = args[5];
  settings.LocalDir = QFileInfo(args[6]).absoluteFilePath();
  if (args.size() > 7)
    settings.Runs = std::max(1, args[7].toInt());
  if (args.size() > 8)
    settings.Connections = std::clamp(args[8].toInt(), 1, 10);
  settings.Password = qEnvironmentVariable("VONDREL_PASSWORD");
  return settings;
}

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Processor seconds of the finished children (the tool), user and system.
double ChildrenCpu() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double CpuClock(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int FilesIn(const QString& folder) {
  int files = 0;
  for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
    ++files;
  return files;
}

struct TToolRun {
  double Seconds;
  double Cpu;
};

TToolRun ToolRun(const TSettings& settings, const QString& target) {
  const double cpu = ChildrenCpu();
  QElapsedTimer clock;
  clock.start();
  QProcess tool;
  tool.start(settings.Tool, {QStringLiteral("--parallel"), QString::number(settings.Connections), settings.Host,
                             settings.Port, settings.User, QStringLiteral("mirror"), settings.Remote, target});
  if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
    Fail("the tool failed: " + QString::fromLocal8Bit(tool.readAllStandardError()));
  return {clock.nsecsElapsed() / 1e9, ChildrenCpu() - cpu};
}

// Posts an event to the window's thread every ProbeEveryMs while it lives;
// Worst is the longest any of them waited, in milliseconds.
class TProbe {
 public:
  explicit TProbe(QObject* receiver) : FReceiver(receiver), FThread([this] { Post(); }) {}
  ~TProbe() {
    FStop = true;
    FThread.join();
  }
  // Called on the window's thread.
  double Worst = 0;
  std::vector<double> Waits;

 private:
  QObject* FReceiver;
  std::atomic<bool> FStop{false};
  std::thread FThread;

  void Post() {
    while (!FStop) {
      const auto posted = std::chrono::steady_clock::now();
      QMetaObject::invokeMethod(
          FReceiver,
          [this, posted] {
            const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - posted;
            Worst = std::max(Worst, waited.count());
            Waits.push_back(waited.count());
          },
          Qt::QueuedConnection);
      std::this_thread::sleep_for(std::chrono::milliseconds(ProbeEveryMs));
    }
  }
};

struct TWindowRun {
  double Seconds;
  // Processor seconds of the whole process, and of the window's thread alone.
  double Cpu;
  double WindowCpu;
  double WorstMs;
  double P99Ms;
};

QTreeWidgetItem* TopNode(const TWindowParts& window, const QString& name) {
  for (int i = 0; i < window.tvDir()->topLevelItemCount(); ++i)
    if (window.tvDir()->topLevelItem(i)->text(0) == name)
      return window.tvDir()->topLevelItem(i);
  Fail("the window's tree does not show " + name);
}

TWindowRun WindowRun(const TSettings& settings, const QString& target) {
  TBenchDialogs dialogs(settings);
  TfmLogin login(dialogs);
  dialogs.Login = &login;
  auto mainWindow = std::make_unique<TfmMain>(dialogs, login);
  const TWindowParts window(*mainWindow);
  mainWindow->show();
  TAppSettings appSettings = window.Session().Settings();
  appSettings.Connections = settings.Connections;
  appSettings.QueueSeveral = true;
  window.Session().ApplySettings(appSettings);
  if (!window.RunCommand([&] { window.Login1Click(); }) || !window.FTP()->IsConnected())
    Fail("the window did not connect");
  window.tvDir()->setCurrentItem(TopNode(window, settings.Remote));
  dialogs.Target = target;
  QCoreApplication::processEvents();

  QObject receiver;
  TWindowRun run{};
  {
    TProbe probe(&receiver);
    QElapsedTimer clock;
    clock.start();
    const double cpu = CpuClock(CLOCK_PROCESS_CPUTIME_ID);
    const double windowCpu = CpuClock(CLOCK_THREAD_CPUTIME_ID);
    window.mnDownloadFolder()->trigger();
    // Sleeps until events come (the probe's at least every ProbeEveryMs).
    while (!dialogs.Completed)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.Seconds = clock.nsecsElapsed() / 1e9;
    run.Cpu = CpuClock(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    run.WindowCpu = CpuClock(CLOCK_THREAD_CPUTIME_ID) - windowCpu;
    QCoreApplication::processEvents();
    std::vector<double> waits = probe.Waits;
    std::sort(waits.begin(), waits.end());
    run.WorstMs = probe.Worst;
    run.P99Ms = waits.empty() ? 0 : waits[waits.size() * 99 / 100];
  }
  // The window lets its queue go without asking: nothing is left in it.
  mainWindow.reset();
  QCoreApplication::processEvents();
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // The window keeps its queue and its panes' places: in a folder of the benchmark's own.
  const QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  QApplication application(argc, argv);
  const TSettings settings = ParseArguments(application.arguments());
  // The file dialogs watch the current folder: an empty one.
  const QTemporaryDir quiet;
  if (!quiet.isValid() || !QDir::setCurrent(quiet.path()))
    Fail("no empty folder to run in");

  std::vector<double> tool, shown;
  double worst = 0, p99 = 0;
  int toolFiles = 0, windowFiles = 0;
  for (int run = 0; run < settings.Runs; ++run) {
    const QString toolTarget = settings.LocalDir + QStringLiteral("/tool-copy");
    const QString windowTarget = settings.LocalDir + QStringLiteral("/window-copy");
    QDir(toolTarget).removeRecursively();
    QDir(windowTarget).removeRecursively();
    QDir().mkpath(windowTarget);
    const TToolRun t = ToolRun(settings, toolTarget);
    tool.push_back(t.Seconds);
    toolFiles = FilesIn(toolTarget);
    const TWindowRun w = WindowRun(settings, windowTarget);
    windowFiles = FilesIn(windowTarget);
    shown.push_back(w.Seconds);
    worst = std::max(worst, w.WorstMs);
    p99 = std::max(p99, w.P99Ms);
    std::printf("run %d: tool %.2f s (cpu %.2f s, %d files), window %.2f s (cpu %.2f s, its own thread %.2f s, "
                "%d files), window's longest wait %.0f ms, 99th percentile %.0f ms\n",
                run + 1, t.Seconds, t.Cpu, toolFiles, w.Seconds, w.Cpu, w.WindowCpu, windowFiles, w.WorstMs, w.P99Ms);
    std::fflush(stdout);
    QDir(toolTarget).removeRecursively();
    QDir(windowTarget).removeRecursively();
    if (toolFiles != windowFiles || toolFiles == 0)
      Fail("the window's copy and the tool's differ in their number of files");
  }
  std::printf("folder %s of %d files, %d connections, %d runs each, alternating\n", qPrintable(settings.Remote),
              toolFiles, settings.Connections, settings.Runs);
  std::printf("vondrel-transfer --parallel %d mirror: median %.2f s\n", settings.Connections, Median(tool));
  std::printf("window Download Folder (queue):    median %.2f s\n", Median(shown));
  std::printf("window / tool (medians): %.2f\n", Median(shown) / Median(tool));
  std::printf("window's longest wait for a posted event: %.0f ms (99th percentile at most %.0f ms)\n", worst, p99);
  return 0;
}
