// Cancel in the main window (the Escape key, the strip button, File,
// Cancel) against a scripted server whose data keeps coming slowly: the
// transfer stops with ABOR, the session stays usable, no error box shows,
// and each command leaves what was there before: Save As the old file, Open
// no partial file and nothing opened, Upload no refresh, a listing the tree,
// list and label as they were. A server that does not answer ABOR costs the
// session, which the window shows as disconnected.

#include "IdFTP.h"
#include "ScriptedData.h"
#include "TestFiles.h"
#include "WindowDriver.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// How the server serves the next transfer.
enum class TFlow {
  Normal,     // all of it at once, then 226
  Flowing,    // a little every few milliseconds until the client closes the data connection
  Late,       // all the data, then 226 only after a pause
  NoConnect,  // 150, and never a data connection
};

std::string FileLine(const std::string& name, std::size_t size, char kind = '-') {
  char sizeText[16];
  std::snprintf(sizeText, sizeof sizeText, "%12zu", size);
  return kind + std::string("rw-r--r--   1 user     group") + sizeText + " Jan  1 12:00 " + name;
}

// A server with a directory tree ("/home/user" holds the directory "a",
// which holds "b"), files of given sizes, and transfers (LIST, RETR, STOR
// over active-mode data connections) served as the test sets the flow.
// Armed() tells when the running transfer has reached the point where the
// test presses Cancel.
class TCancelFtpServer : public TScriptedFtpServer {
 public:
  TCancelFtpServer() {
    On("PWD", [](TScriptedFtpSession& s, const std::string&) {
      s.Reply("257 \"" + Dir(s) + "\" is the current directory.");
    });
    On("CWD", [](TScriptedFtpSession& s, const std::string& path) {
      s.Vars["dir"] = path;
      s.Reply("250 Directory changed.");
    });
    On("CDUP", [](TScriptedFtpSession& s, const std::string&) {
      const std::string dir = Dir(s);
      s.Vars["dir"] = dir.substr(0, std::max<std::size_t>(dir.find_last_of('/'), 1));
      s.Reply("250 Directory changed.");
    });
    On("SIZE", [this](TScriptedFtpSession& s, const std::string& name) {
      s.Reply("213 " + std::to_string(Size(name)));
    });
    On("LIST", [this](TScriptedFtpSession& s, const std::string&) { List(s); });
    On("RETR", [this](TScriptedFtpSession& s, const std::string& name) { Retrieve(s, name); });
    On("STOR", [this](TScriptedFtpSession& s, const std::string&) { Store(s); });
    On("ABOR", [this](TScriptedFtpSession& s, const std::string&) {
      std::vector<std::string> replies;
      bool close = false;
      {
        std::lock_guard lock(FLock);
        replies = FAborReplies;
        close = FCloseOnAbor;
      }
      for (const std::string& reply : replies)
        s.Reply(reply);
      if (close)
        s.Close();
    });
  }
  // The handlers use the members below: the thread stops before they die.
  ~TCancelFtpServer() override { Stop(); }

  void SetFlow(TFlow flow) {
    std::lock_guard lock(FLock);
    FFlow = flow;
  }
  // The answer to ABOR; closes the control connection after it when `close`.
  void AnswerAbor(std::vector<std::string> replies, bool close = false) {
    std::lock_guard lock(FLock);
    FAborReplies = std::move(replies);
    FCloseOnAbor = close;
  }
  void PutFile(const std::string& name, std::size_t size) {
    std::lock_guard lock(FLock);
    FSizes[name] = size;
  }
  bool Armed() const { return FArmed; }

 private:
  TScriptedData FData{*this};
  std::mutex FLock;
  TFlow FFlow = TFlow::Normal;
  std::vector<std::string> FAborReplies = {"426 Connection closed; transfer aborted.",
                                           "226 Abort successful."};
  bool FCloseOnAbor = false;
  std::map<std::string, std::size_t> FSizes;
  std::atomic<bool> FArmed{false};

  static std::string Dir(TScriptedFtpSession& s) {
    const auto it = s.Vars.find("dir");
    return it == s.Vars.end() ? "/home/user" : it->second;
  }
  std::size_t Size(const std::string& name) {
    std::lock_guard lock(FLock);
    return FSizes[name];
  }
  TFlow Flow() {
    std::lock_guard lock(FLock);
    return FFlow;
  }

  std::string Listing(const std::string& dir) {
    if (dir == "/home/user/a")
      return FileLine("b", 4096, 'd') + "\r\n" + FileLine("inner.txt", 3) + "\r\n";
    if (dir != "/home/user")
      return FileLine("deep.txt", 4) + "\r\n";
    std::string listing = FileLine("a", 4096, 'd') + "\r\n";
    std::lock_guard lock(FLock);
    for (const auto& [name, size] : FSizes)
      listing += FileLine(name, size) + "\r\n";
    return listing;
  }

  // Sends `piece` every few milliseconds until the client closes its end.
  void Trickle(TScriptedFtpSession& s, TTestSocket& data, const std::string& piece) {
    FArmed = true;
    for (int i = 0; i < 6000 && !Stopping() && data.WaitReadable(5ms) == 0; ++i)
      if (!data.SendAll(piece))
        break;
    (void)s;
  }

  // One download of `size` bytes of `fill` (or of `content` when given);
  // the flow decides how it goes.
  void Send(TScriptedFtpSession& s, std::size_t size, char fill, const std::string* content) {
    FArmed = false;
    const TFlow flow = Flow();
    s.Reply("150 Opening BINARY mode data connection.");
    if (flow == TFlow::NoConnect) {
      FArmed = true;
      return;
    }
    TTestSocket data = FData.Open({});
    if (flow == TFlow::Flowing)
      return Trickle(s, data, content ? *content : std::string(1000, fill));
    data.SendAll(content ? *content : std::string(size, fill));
    data.Close();
    if (flow == TFlow::Late) {
      FArmed = true;
      s.Delay(800ms);
    }
    s.Reply("226 Transfer complete.");
  }

  void List(TScriptedFtpSession& s) {
    const std::string listing = Listing(Dir(s));
    const std::string more = FileLine("more.txt", 1) + "\r\n";
    Send(s, 0, 0, Flow() == TFlow::Flowing ? &more : &listing);
  }
  void Retrieve(TScriptedFtpSession& s, const std::string& name) {
    Send(s, Size(name), 'r', nullptr);
  }
  void Store(TScriptedFtpSession& s) {
    FArmed = false;
    s.Reply("150 Ok to send data.");
    TTestSocket data = FData.Open({});
    if (Flow() != TFlow::Flowing) {
      data.ReceiveAll(10s);
      s.Reply("226 Transfer complete.");
      return;
    }
    FArmed = true;
    // Never reads: the client's sends stop moving until ABOR comes.
    while (!Stopping() && s.Control().WaitReadable(20ms) == 0) {
    }
  }
};

QString PrivateFolder(const QTemporaryDir& temp) {
  return QDir(temp.path()).canonicalPath() + "/vondrel-ftp-" + QString::number(geteuid());
}

}  // namespace

class CancelTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;  // current directory (Login.ini) and local files
  QTemporaryDir FTemp;  // the system's temporary folder for the program
  std::unique_ptr<TCancelFtpServer> FServer;
  std::unique_ptr<TWindowDriver> FWindow;
  std::size_t FSent = 0;

  // Presses Cancel as `press` does once the server's transfer is armed;
  // the window's event processing during the transfer runs the timer.
  void PressWhenArmed(const std::function<void()>& press) {
    auto* timer = new QTimer(&FWindow->Main);
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, timer, [this, timer, press] {
      if (!FServer->Armed())
        return;
      timer->stop();
      timer->deleteLater();
      press();
    });
    timer->start();
  }
  void PressEscape() {
    PressWhenArmed([this] { QTest::keyClick(FWindow->ListBox1(), Qt::Key_Escape); });
  }

  // After the command: nothing runs, the progress is gone, Cancel is off again.
  void VerifyEnded() {
    TWindowDriver& w = *FWindow;
    QVERIFY(!w.Busy());
    QVERIFY(!w.Transferring());
    QVERIFY(!w.ProgressBar1()->isVisibleTo(&w.Main));
    QVERIFY(!w.laTransfer()->isVisibleTo(&w.Main));
    QVERIFY(!w.mnCancel()->isEnabled());
    QVERIFY(!w.bbCancel()->isEnabled());
  }
  // The transfer stopped with ABOR, nothing was reported as an error, and
  // the same session lists the next directory.
  void VerifySessionKept(const TCommands& sent) {
    TWindowDriver& w = *FWindow;
    QCOMPARE(CommandsFrom(*FServer, FSent), sent);
    QCOMPARE(w.PanelText(), QString("Transfer aborted"));
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    VerifyEnded();
    FServer->SetFlow(TFlow::Normal);
    const std::size_t before = FServer->Commands().size();
    QVERIFY(w.Enter("a"));
    QCOMPARE(CommandsFrom(*FServer, before), (TCommands{"CWD /home/user/a", "PWD", "LIST"}));
    QCOMPARE(w.Files().size(), 1);
    QVERIFY(w.Dialogs.Errors().isEmpty());
    QCOMPARE(FServer->SessionsStarted(), 1);
  }

 private slots:
  void initTestCase() {
    QVERIFY(QDir::setCurrent(FWork.path()));
    qputenv("TMPDIR", QFile::encodeName(FTemp.path()));
  }

  void init() {
    FServer = std::make_unique<TCancelFtpServer>();
    FServer->PutFile("readme.txt", 13);
    FServer->PutFile("big.bin", 50'000'000);
    FWindow = std::make_unique<TWindowDriver>();
    FWindow->Connect(*FServer);
    QCOMPARE(FWindow->Tree(), QStringList{"a"});
    // The keys go to the main window, not to the connect dialog that was last active.
    FWindow->Main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&FWindow->Main));
    FSent = FServer->Commands().size();
  }
  void cleanup() {
    FWindow.reset();
    FServer.reset();
  }

  // Cancel is there only while a transfer runs.
  void cancelIsOffOutsideATransfer() {
    TWindowDriver& w = *FWindow;
    QVERIFY(!w.mnCancel()->isEnabled());
    QVERIFY(!w.bbCancel()->isEnabled());
    QCOMPARE(w.mnCancel()->shortcut(), QKeySequence(Qt::Key_Escape));
    QVERIFY(w.File1()->actions().contains(w.mnCancel()));
    QTest::keyClick(w.ListBox1(), Qt::Key_Escape);
    w.mnCancelClick();
    QCOMPARE(CommandsFrom(*FServer, FSent), TCommands{});
  }

  void saveAsCancelledByEscapeKeepsTheOldFile() {
    TWindowDriver& w = *FWindow;
    const QString chosen = FWork.filePath("keep.bin");
    Write(chosen, "precious");
    const QStringList before = Entries(FWork.path());
    FServer->SetFlow(TFlow::Flowing);
    bool enabledDuringTransfer = false;
    PressWhenArmed([&] {
      enabledDuringTransfer = w.mnCancel()->isEnabled() && w.bbCancel()->isEnabled() &&
                              w.ProgressBar1()->isVisibleTo(&w.Main);
      QTest::keyClick(w.ListBox1(), Qt::Key_Escape);
    });
    w.Dialogs.FileAnswers.push_back(chosen);
    QVERIFY(w.SelectFile("big.bin"));
    w.SaveAs1()->trigger();
    QVERIFY(enabledDuringTransfer);
    QCOMPARE(Content(chosen), QByteArray("precious"));
    QCOMPARE(Entries(FWork.path()), before);
    QVERIFY(w.Dialogs.Messages.empty());  // no "Download completed"
    // Saving onto a shorter file first asks whether the server can resume
    // (this one cannot: no question is asked).
    VerifySessionKept({"SIZE big.bin", "REST 1", "REST 0", "RETR big.bin", "ABOR", "NOOP"});
  }

  void openCancelledByTheButtonLeavesNoFile() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.SelectFile("readme.txt"));
    w.Open1()->trigger();
    const QString first = PrivateFolder(FTemp) + "/readme.txt";
    QCOMPARE(w.Dialogs.OpenedDocuments, QStringList{first});
    FSent = FServer->Commands().size();

    FServer->SetFlow(TFlow::Flowing);
    PressWhenArmed([&] { QTest::mouseClick(w.bbCancel(), Qt::LeftButton); });
    QVERIFY(w.SelectFile("big.bin"));
    w.Open1()->trigger();
    QCOMPARE(w.Dialogs.OpenedDocuments, QStringList{first});
    QCOMPARE(QString::fromStdString(w.TempFile()), first);
    // The last Open's file went first, as at every Open; the partial one after.
    QCOMPARE(Entries(PrivateFolder(FTemp)), QStringList{});
    VerifySessionKept({"SIZE big.bin", "RETR big.bin", "ABOR", "NOOP"});
  }

  void uploadCancelledByTheMenuDoesNotRefresh() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.Enter("a"));
    const QStringList files = w.Files();
    FSent = FServer->Commands().size();
    const QString local = FWork.filePath("upload.bin");
    const QByteArray content(16 * 1024 * 1024, 'u');  // more than the sockets buffer
    Write(local, content);
    FServer->SetFlow(TFlow::Flowing);
    PressWhenArmed([&] { w.mnCancel()->trigger(); });
    w.Dialogs.FileAnswers.push_back(local);
    w.mnUpload()->trigger();
    QCOMPARE(Content(local), content);
    QCOMPARE(w.Files(), files);
    VerifySessionKept({"STOR upload.bin", "ABOR", "NOOP"});
  }

  // Listing "a" again while "a/b" is shown: cancelled, it changes nothing.
  void cancelledListingKeepsTreeListAndLabel() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.Enter("a"));
    QVERIFY(w.Enter("a/b"));
    const QStringList files = w.Files();
    QCOMPARE(files.size(), 1);
    QCOMPARE(w.laCurrentDir()->text(), QString("/home/user/a/b"));
    FSent = FServer->Commands().size();

    FServer->SetFlow(TFlow::Flowing);
    PressEscape();
    QVERIFY(w.Enter("a"));
    QCOMPARE(w.Tree(w.Node("a")), QStringList{"b"});
    QCOMPARE(w.Tree(), QStringList{"a"});
    QCOMPARE(w.Files(), files);
    QCOMPARE(w.laCurrentDir()->text(), QString("/home/user/a/b"));
    // The server goes back to the directory that the window still shows.
    VerifySessionKept({"CWD /home/user/a", "PWD", "LIST", "ABOR", "NOOP", "CWD /home/user/a/b"});
  }

  // Up that rebuilds the tree from the parent: cancelled, the tree and the
  // directory it starts from stay.
  void cancelledUpKeepsTheTree() {
    TWindowDriver& w = *FWindow;
    const std::string root = w.RootDir();
    FServer->SetFlow(TFlow::Flowing);
    PressEscape();
    w.bbUp()->click();
    QCOMPARE(w.Tree(), QStringList{"a"});
    QCOMPARE(w.RootDir(), root);
    QCOMPARE(w.laCurrentDir()->text(), QString("/home/user"));
    QVERIFY(w.Dialogs.Errors().isEmpty());
    VerifyEnded();
  }

  void cancelWhileWaitingForTheServersConnection() {
    TWindowDriver& w = *FWindow;
    const QStringList files = w.Files();
    FServer->SetFlow(TFlow::NoConnect);
    PressEscape();
    QVERIFY(w.Enter("a"));
    QCOMPARE(w.Tree(w.Node("a")), QStringList{});
    QCOMPARE(w.Files(), files);
    VerifySessionKept({"CWD /home/user/a", "PWD", "LIST", "ABOR", "NOOP", "CWD /home/user"});
  }

  void cancelPressedTwiceSendsOneAbor() {
    TWindowDriver& w = *FWindow;
    const QString chosen = FWork.filePath("twice.bin");
    FServer->SetFlow(TFlow::Flowing);
    PressWhenArmed([&] {
      w.mnCancel()->trigger();
      QTest::keyClick(w.ListBox1(), Qt::Key_Escape);
      QTest::mouseClick(w.bbCancel(), Qt::LeftButton);
    });
    w.Dialogs.FileAnswers.push_back(chosen);
    QVERIFY(w.SelectFile("big.bin"));
    w.SaveAs1()->trigger();
    QVERIFY(!QFileInfo::exists(chosen));
    VerifySessionKept({"SIZE big.bin", "RETR big.bin", "ABOR", "NOOP"});
  }

  // All the data came, the transfer's 226 is still on its way: the person
  // asked to stop, so the file is not taken, and both 226 are read.
  void cancelAfterTheDataIsComplete() {
    TWindowDriver& w = *FWindow;
    const QString chosen = FWork.filePath("keep.txt");
    Write(chosen, "precious");
    FServer->SetFlow(TFlow::Late);
    FServer->AnswerAbor({"226 Abort successful."});
    PressEscape();
    w.Dialogs.FileAnswers.push_back(chosen);
    QVERIFY(w.SelectFile("readme.txt"));
    w.SaveAs1()->trigger();
    QCOMPARE(Content(chosen), QByteArray("precious"));
    QVERIFY(w.Dialogs.Messages.empty());
    VerifySessionKept({"SIZE readme.txt", "REST 1", "REST 0", "RETR readme.txt", "ABOR", "NOOP"});
  }

  // A server that does not answer ABOR, or closes the control connection on
  // it: the session is gone, the window says "Disconnected." without an
  // error box, the old file stays, and the next command logs in anew.
  void unansweredAborLosesTheSession_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("no answer") << false;
    QTest::newRow("control connection closed") << true;
  }
  void unansweredAborLosesTheSession() {
    QFETCH(bool, close);
    TWindowDriver& w = *FWindow;
    w.FTP()->ReadTimeout = 1000;
    const QString chosen = FWork.filePath("keep.bin");
    Write(chosen, "precious");
    FServer->SetFlow(TFlow::Flowing);
    FServer->AnswerAbor({}, close);
    const QStringList tree = w.Tree();
    const QStringList files = w.Files();
    PressEscape();
    w.Dialogs.FileAnswers.push_back(chosen);
    QVERIFY(w.SelectFile("big.bin"));
    w.SaveAs1()->trigger();
    QCOMPARE(Content(chosen), QByteArray("precious"));
    QCOMPARE(w.PanelText(), QString("Disconnected."));
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    QVERIFY(w.Dialogs.Messages.empty());
    QCOMPARE(w.Tree(), tree);
    QCOMPARE(w.Files(), files);
    VerifyEnded();
    QVERIFY(FServer->WaitForSessionsEnded(1));

    FServer->SetFlow(TFlow::Normal);
    const std::size_t sent = FServer->Commands().size();
    QVERIFY(w.Enter("a"));
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    const TCommands again = CommandsFrom(*FServer, sent);
    QCOMPARE(TCommands(again.begin(), again.begin() + 2), (TCommands{"USER u", "PASS p"}));
    QCOMPARE(FServer->SessionsStarted(), 2);
  }
};

QTEST_MAIN(CancelTest)
#include "CancelTest.moc"
