// The window's commands on several files and whole folders: Save As, Delete
// File and Upload with several lines or files, the question about an
// existing local file with each answer, Resume, the tree's folder commands
// and drops from the desktop, against the scripted server and pyftpdlib,
// with the settings that run them as one batch on the browsing session.

#include "TestFiles.h"
#include "core/BatchProgress.h"
#include "dialogs/BatchSummary.h"
#include "settings/ConfigFolder.h"
#include "dialogs/ExistingFileQuestion.h"
#include "FileFtpServer.h"
#include "PyFtpdServer.h"
#include "WindowDriver.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <sys/stat.h>

namespace {

std::string Bytes(std::size_t count, char first = 'a') {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = char(first + i % 26);
  return bytes;
}

// The texts of every message box shown so far.
QString Texts(const TScriptedDialogs& dialogs) {
  QStringList texts;
  for (const TScriptedDialogs::TMessage& message : dialogs.Messages)
    texts << message.Text;
  return texts.join(" | ");
}

// Selects the lines of these remote names, and only them.
void SelectFiles(TWindowDriver& w, const std::vector<std::string>& names) {
  w.ListBox1()->clearSelection();
  for (const std::string& name : names) {
    bool found = false;
    for (int row = 0; row < w.ListBox1()->count(); ++row)
      if (w.FileNameOfLine(row) == name) {
        w.ListBox1()->item(row)->setSelected(true);
        found = true;
      }
    QVERIFY2(found, name.c_str());
  }
}

// One answer to the existing-file question: the button, and "Apply to all".
struct TAnswer {
  QString Button;
  bool ApplyToAll = false;
};

// Answers the next existing-file questions in order; records for each
// whether Resume was offered.
void AnswerQuestions(TWindowDriver& w, const std::vector<TAnswer>& answers,
                     std::shared_ptr<QList<bool>> resumeOffered) {
  for (const TAnswer& answer : answers)
    w.Dialogs.ModalAnswers.push_back([answer, resumeOffered](QDialog& dialog) {
      auto* question = qobject_cast<TExistingFileQuestion*>(&dialog);
      QVERIFY(question);
      resumeOffered->append(!question->bbResume->isHidden());
      question->cbApplyToAll->setChecked(answer.ApplyToAll);
      for (QPushButton* button : {question->bbOverwrite, question->bbResume, question->bbSkip,
                                  question->bbRename})
        if (button->text() == answer.Button)
          button->click();
    });
}

// Drops local paths on a view's viewport at a point, as the desktop would.
bool Drop(QWidget* viewport, const QPoint& at, const QStringList& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& path : paths)
    urls << QUrl::fromLocalFile(path);
  data.setUrls(urls);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  if (!enter.isAccepted())
    return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  return drop.isAccepted();
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<TAnswer>)

class BatchCommandsTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;
  std::unique_ptr<TFileFtpServer> FServer;
  std::unique_ptr<TWindowDriver> FWindow;
  std::size_t FConnected = 0;

  // A window connected to pyftpdlib.
  std::unique_ptr<TWindowDriver> ConnectTo(const TPyFtpdServer& server) {
    auto w = std::make_unique<TWindowDriver>();
    w->BatchesOnTheSession();
    w->Connect(server.Port(), QString::fromStdString(server.User()),
               QString::fromStdString(server.Password()));
    return w;
  }

  QString Local(const QString& name) { return FWork.filePath(name); }

private slots:
  void initTestCase() { QVERIFY(QDir::setCurrent(FWork.path())); }

  // The scripted server's "/home/user": readme.txt, data.bin, gone.txt
  // (listed, but the server has no such file), ../x and a directory a.
  void init() {
    FServer = std::make_unique<TFileFtpServer>();
    FServer->PutFile("readme.txt", "Hello, world\n");
    FServer->PutFile("data.bin", Bytes(100000));
    FServer->SetListing("/home/user", {
        "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 a",
        FileLine("readme.txt", 13),
        FileLine("data.bin", 100000),
        FileLine("gone.txt", 7),
        FileLine("../x", 5),
    });
    FServer->SetListing("/home/user/a", {FileLine("inner.txt", 3)});
    FWindow = std::make_unique<TWindowDriver>();
    FWindow->BatchesOnTheSession();
    FWindow->Connect(FServer->Port());
    QCOMPARE(FWindow->ListBox1()->count(), 4);
    FConnected = FServer->Commands().size();
  }
  void cleanup() {
    FWindow.reset();
    FServer.reset();
  }

  void fileListTakesExtendedSelection() {
    QCOMPARE(FWindow->ListBox1()->selectionMode(), QAbstractItemView::ExtendedSelection);
  }

  void saveAsOfSeveralFilesDownloadsEachIntoAFolder() {
    TWindowDriver& w = *FWindow;
    const QString folder = Local("several");
    QVERIFY(QDir().mkpath(folder));
    SelectFiles(w, {"readme.txt", "data.bin"});
    w.Dialogs.FileAnswers.push_back(folder);
    w.SaveAs1()->trigger();
    QCOMPARE(w.Dialogs.FileDialogs, 1);
    QCOMPARE(Content(folder + "/readme.txt"), QByteArray("Hello, world\n"));
    QCOMPARE(Content(folder + "/data.bin"), QByteArray::fromStdString(Bytes(100000)));
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(1));
    QCOMPARE(w.Dialogs.Messages.back().Text, QString("Download completed"));
    // The single-file texts, per file.
    QVERIFY(w.PanelTexts().contains("32768 out of 100000"));
    QVERIFY(!w.laBatch()->isVisible());
  }

  // A file that fails and a name that is no local file name are listed in
  // one summary; the others are downloaded all the same.
  void saveAsOfSeveralGoesOnPastAFailure() {
    TWindowDriver& w = *FWindow;
    const QString folder = Local("past");
    QVERIFY(QDir().mkpath(folder));
    SelectFiles(w, {"gone.txt", "../x", "readme.txt", "data.bin"});
    w.Dialogs.FileAnswers.push_back(folder);
    w.SaveAs1()->trigger();
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"data.bin", "readme.txt"}));
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(1));
    const TScriptedDialogs::TMessage& summary = w.Dialogs.Messages.back();
    QCOMPARE(summary.Title, QString("Summary"));
    QCOMPARE(summary.Icon, QMessageBox::Warning);
    QVERIFY2(summary.Text.startsWith("2 file(s) completed, 2 not:"), qPrintable(summary.Text));
    QVERIFY2(summary.Text.contains("\ngone.txt: "), qPrintable(summary.Text));
    QVERIFY2(summary.Text.contains("\n../x: "), qPrintable(summary.Text));
    QVERIFY(w.Dialogs.Errors().isEmpty());
  }

  void deleteOfSeveralAsksOnceAndDeletesEach() {
    TWindowDriver& w = *FWindow;
    SelectFiles(w, {"readme.txt", "data.bin", "gone.txt"});
    w.Dialogs.MessageAnswers.push_back(QMessageBox::No);
    w.mnDeleteFile()->trigger();
    QCOMPARE(CommandsFrom(*FServer, FConnected), TCommands{});
    QCOMPARE(w.Dialogs.Messages.back().Text, QString("Delete 3 files?"));
    QCOMPARE(w.Dialogs.Messages.back().Buttons, QMessageBox::Yes | QMessageBox::No);

    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    w.mnDeleteFile()->trigger();
    // No node is selected: nothing is listed again, as after one file.
    QCOMPARE(CommandsFrom(*FServer, FConnected),
             (TCommands{"DELE readme.txt", "DELE data.bin", "DELE gone.txt"}));
    QVERIFY(FServer->Files().empty());
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(3));
    QCOMPARE(w.Dialogs.Messages.back().Text,
             QString("2 file(s) completed, 1 not:\ngone.txt: gone.txt: No such file."));
  }

  void uploadOfSeveralFilesStoresEachAndRefreshes() {
    TWindowDriver& w = *FWindow;
    Write(Local("up/one.txt"), "one");
    Write(Local("up/two.txt"), "two two");
    QVERIFY(w.Enter("a"));
    const std::size_t before = FServer->Commands().size();
    w.Dialogs.FilesAnswers.push_back({Local("up/one.txt"), Local("up/two.txt")});
    w.mnUpload()->trigger();
    QCOMPARE(FServer->Files()["one.txt"], std::string("one"));
    QCOMPARE(FServer->Files()["two.txt"], std::string("two two"));
    const TCommands sent = CommandsFrom(*FServer, before);
    QCOMPARE(TCommands(sent.end() - 3, sent.end()), (TCommands{"CWD /home/user/a", "PWD", "LIST"}));
    QVERIFY2(w.Dialogs.Messages.empty(), qPrintable(Texts(w.Dialogs)));
  }

  void batchFiguresShowTheFileAndTheBytes() {
    TBatchProgress progress;
    QCOMPARE(progress.Text(), QString());
    TIdBatchFile file;
    file.Index = 3;
    file.Count = 12;
    file.BytesBefore = 2000;
    file.TotalBytes = 5'000'000;
    progress.Start(file);
    progress.Update(500);
    QCOMPARE(progress.Text(), QString("File 3 of 12, 2.5 kB of 5.0 MB"));
    file.TotalBytes = -1;
    progress.Start(file);
    QCOMPARE(progress.Text(), QString("File 3 of 12, 2.0 kB"));
  }

  void summaryListsAtMostItsBound() {
    TIdBatchReport report;
    report.Completed = 4;
    for (int i = 0; i < 5; ++i)
      report.Problems.push_back({"f" + std::to_string(i), "Refused.\r\n"});
    QCOMPARE(BatchSummaryText(report, 2),
             QString("4 file(s) completed, 5 not:\nf0: Refused.\nf1: Refused.\n... and 3 more"));
  }

  // --- Against pyftpdlib -------------------------------------------------------

  // Three files on the server; shorter starts of them (or a longer file)
  // locally; the answers given and what each local file holds afterwards.
  void existingFileQuestion_data() {
    QTest::addColumn<std::vector<TAnswer>>("answers");
    QTest::addColumn<bool>("thirdLonger");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QList<bool>>("resumeOffered");
    using A = std::vector<TAnswer>;
    const QList<bool> three{true, true, true};
    QTest::newRow("overwrite each") << A{{"Overwrite"}, {"Overwrite"}, {"Overwrite"}} << false << "server" << three;
    QTest::newRow("overwrite all") << A{{"Overwrite", true}} << false << "server" << QList<bool>{true};
    QTest::newRow("resume each") << A{{"Resume"}, {"Resume"}, {"Resume"}} << false << "server" << three;
    QTest::newRow("resume all") << A{{"Resume", true}} << false << "server" << QList<bool>{true};
    QTest::newRow("skip each") << A{{"Skip"}, {"Skip"}, {"Skip"}} << false << "old" << three;
    QTest::newRow("skip all") << A{{"Skip", true}} << false << "old" << QList<bool>{true};
    QTest::newRow("rename each") << A{{"Rename"}, {"Rename"}, {"Rename"}} << false << "renamed" << three;
    QTest::newRow("rename all") << A{{"Rename", true}} << false << "renamed" << QList<bool>{true};
    // Resume given to all is asked again for a file that cannot resume.
    QTest::newRow("resume all, one longer")
        << A{{"Resume", true}, {"Overwrite"}} << true << "server" << QList<bool>{true, false};
  }
  void existingFileQuestion() {
    QFETCH(std::vector<TAnswer>, answers);
    QFETCH(bool, thirdLonger);
    QFETCH(QString, outcome);
    QFETCH(QList<bool>, resumeOffered);
    cleanup();
    TPyFtpdServer server;
    const std::vector<std::string> names{"f1.bin", "f2.bin", "f3.bin"};
    QTemporaryDir local;
    std::map<QString, QByteArray> old;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string content = Bytes(50000 + 1000 * i, char('a' + i));
      server.PutFile(names[i], content);
      const QString path = local.filePath(QString::fromStdString(names[i]));
      old[path] = QByteArray::fromStdString(i == 2 && thirdLonger ? content + "tail" : content.substr(0, 20000));
      Write(path, old[path]);
    }
    auto w = ConnectTo(server);
    SelectFiles(*w, names);
    auto offered = std::make_shared<QList<bool>>();
    AnswerQuestions(*w, answers, offered);
    w->Dialogs.FileAnswers.push_back(local.path());
    w->SaveAs1()->trigger();
    QCOMPARE(*offered, resumeOffered);
    QVERIFY2(w->Dialogs.Errors().isEmpty(), qPrintable(w->Dialogs.Errors().join(" | ")));
    for (const std::string& name : names) {
      const QString path = local.filePath(QString::fromStdString(name));
      const QByteArray served = QByteArray::fromStdString(server.GetFile(name));
      if (outcome == "server")
        QCOMPARE(Content(path), served);
      else
        QCOMPARE(Content(path), old[path]);
      if (outcome == "renamed")
        QCOMPARE(Content(path.chopped(4) + " (2).bin"), served);
    }
    // Nothing left beside the files but what the answers asked for.
    QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden).size(),
             outcome == "renamed" ? 6 : 3);
  }

  // Save As of one file onto a shorter one offers Resume (and no "Apply to
  // all"); the download appends from the local size, byte for byte.
  void saveAsResumesAShorterFile() {
    cleanup();
    TPyFtpdServer server;
    const std::string content = Bytes(300000);
    server.PutFile("data.bin", content);
    const QString target = Local("resumed.bin");
    Write(target, QByteArray::fromStdString(content.substr(0, 123457)));
    auto w = ConnectTo(server);
    QVERIFY(w->SelectFile("data.bin"));
    bool applyShown = true;
    w->Dialogs.ModalAnswers.push_back([&applyShown](QDialog& dialog) {
      auto* question = qobject_cast<TExistingFileQuestion*>(&dialog);
      QVERIFY(question && !question->bbResume->isHidden());
      applyShown = !question->cbApplyToAll->isHidden();
      question->bbResume->click();
    });
    w->Dialogs.FileAnswers.push_back(target);
    w->SaveAs1()->trigger();
    QVERIFY(!applyShown);
    QVERIFY2(w->Dialogs.Errors().isEmpty(), qPrintable(w->Dialogs.Errors().join(" | ")));
    QCOMPARE(Content(target), QByteArray::fromStdString(content));
    QCOMPARE(w->Dialogs.Messages.back().Text, QString("Download completed"));

    // A file as long as the server's is not asked about: Save As replaces it.
    w->Dialogs.FileAnswers.push_back(target);
    w->SaveAs1()->trigger();
    QCOMPARE(w->Dialogs.ModalTitles.size(), 2);  // the connect dialog and the one question
    QCOMPARE(Content(target), QByteArray::fromStdString(content));
  }

  // A tree with subfolders and a name that is no local file name: the
  // folder comes down below the chosen folder under its own name, the bad
  // name is in the summary; then it goes up again under another node.
  void folderDownloadAndUpload() {
    cleanup();
    TPyFtpdServer server;
    const QString root = QString::fromStdString(server.RootDir());
    Write(root + "/docs/a.txt", "a");
    Write(root + "/docs/sub/b.txt", "bb");
    Write(root + "/docs/sub/deeper/c.txt", "ccc");
    Write(root + "/docs/sub/bad\\name.txt", "bad");
    QVERIFY(QDir().mkpath(root + "/target"));
    auto w = ConnectTo(server);
    const QString into = Local("down");
    QVERIFY(QDir().mkpath(into));

    w->tvDir()->setCurrentItem(w->Node("docs"));
    w->Dialogs.FileAnswers.push_back(into);
    w->mnDownloadFolder()->trigger();
    const std::map<QString, QByteArray> expected{
        {"a.txt", "a"}, {"sub/b.txt", "bb"}, {"sub/deeper/c.txt", "ccc"}};
    QCOMPARE(Tree(into + "/docs"), expected);
    QCOMPARE(w->Dialogs.Messages.size(), std::size_t(1));
    QVERIFY2(w->Dialogs.Messages.back().Text.contains("sub/bad\\name.txt: Not a plain file name; skipped."),
             qPrintable(w->Dialogs.Messages.back().Text));

    // Up again: the local docs with its subfolders into target, which is listed.
    w->tvDir()->setCurrentItem(w->Node("target"));
    w->Dialogs.FileAnswers.push_back(into + "/docs");
    w->mnUploadFolder()->trigger();
    QCOMPARE(Tree(root + "/target/docs"), expected);
    QCOMPARE(w->Tree(w->Node("target")), QStringList{"docs"});
    QCOMPARE(w->Dialogs.Messages.size(), std::size_t(1));
  }

  // Download Folder never writes through a link in the place of the folder
  // that it makes, and a walk past the bounds of the settings file makes
  // nothing at all.
  void folderDownloadRefusesALinkAndKeepsItsBounds() {
    cleanup();
    TPyFtpdServer server;
    const QString root = QString::fromStdString(server.RootDir());
    Write(root + "/docs/a.txt", "a");
    Write(root + "/docs/sub/deeper/c.txt", "ccc");
    auto w = ConnectTo(server);
    const QString linked = Local("linked");
    const QString outside = Local("elsewhere");
    QVERIFY(QDir().mkpath(linked));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QFile::link(outside, linked + "/docs"));
    w->tvDir()->setCurrentItem(w->Node("docs"));
    w->Dialogs.FileAnswers.push_back(linked);
    w->mnDownloadFolder()->trigger();
    QCOMPARE(w->Dialogs.Errors(), QStringList{"Cannot create file \"" + linked + "/docs\". File exists."});
    QVERIFY(Tree(outside).empty());

    struct TBound {
      TBound() { QSettings(SettingsFileName(), QSettings::IniFormat).setValue("Batch/MaxFolders", 1); }
      ~TBound() { QSettings(SettingsFileName(), QSettings::IniFormat).remove("Batch/MaxFolders"); }
    } bound;
    const QString bounded = Local("bounded");
    QVERIFY(QDir().mkpath(bounded));
    w->tvDir()->setCurrentItem(w->Node("docs"));
    w->Dialogs.FileAnswers.push_back(bounded);
    w->mnDownloadFolder()->trigger();
    QVERIFY2(Texts(w->Dialogs).contains("The folder holds more than 1 folders; nothing was transferred."),
             qPrintable(Texts(w->Dialogs)));
    QCOMPARE(QDir(bounded).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
  }

  // Upload of several files, then Delete File of several, on a real server.
  void uploadAndDeleteOfSeveralAgainstPyftpdlib() {
    cleanup();
    TPyFtpdServer server;
    const QString root = QString::fromStdString(server.RootDir());
    QVERIFY(QDir().mkpath(root + "/docs"));
    Write(Local("real/one.txt"), "one");
    Write(Local("real/two.txt"), "two two");
    auto w = ConnectTo(server);
    QVERIFY(w->Enter("docs"));
    w->Dialogs.FilesAnswers.push_back({Local("real/one.txt"), Local("real/two.txt")});
    w->mnUpload()->trigger();
    QCOMPARE(Content(root + "/docs/one.txt"), QByteArray("one"));
    QCOMPARE(Content(root + "/docs/two.txt"), QByteArray("two two"));
    QCOMPARE(w->Files().size(), 2);

    SelectFiles(*w, {"one.txt", "two.txt"});
    w->Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    w->mnDeleteFile()->trigger();
    QCOMPARE(w->Dialogs.Messages.back().Text, QString("Delete 2 files?"));
    QCOMPARE(QDir(root + "/docs").entryList(QDir::Files), QStringList{});
    QCOMPARE(w->Files().size(), 0);
    QCOMPARE(w->Dialogs.Messages.size(), std::size_t(1));
  }

  // Cancel stays on from the first file to the last and stops the whole
  // batch: the file done stays, the running one and the rest do not come.
  void cancelStopsTheBatchAndKeepsWhatCompleted() {
    cleanup();
    TPyFtpdServer server;
    const std::vector<std::string> names{"c1.bin", "c2.bin", "c3.bin"};
    for (const std::string& name : names)
      server.PutFile(name, Bytes(5'000'000));
    auto w = ConnectTo(server);
    const QString folder = Local("cancelled");
    QVERIFY(QDir().mkpath(folder));
    bool enabledOnSecond = false;
    bool pressed = false;
    w->OnPanelText(&w->Main, [&](const QString&) {
      if (pressed || !w->laBatch()->text().startsWith("File 2 of 3"))
        return;
      pressed = true;
      enabledOnSecond = w->mnCancel()->isEnabled() && w->bbCancel()->isEnabled();
      w->mnCancel()->trigger();
    });
    SelectFiles(*w, names);
    w->Dialogs.FileAnswers.push_back(folder);
    w->SaveAs1()->trigger();
    QVERIFY(pressed);
    QVERIFY(enabledOnSecond);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"c1.bin"});
    QCOMPARE(Content(folder + "/c1.bin"), QByteArray::fromStdString(Bytes(5'000'000)));
    QVERIFY2(w->Dialogs.Messages.empty(), qPrintable(Texts(w->Dialogs)));
    QVERIFY(!w->mnCancel()->isEnabled());
    QVERIFY(!w->laBatch()->isVisibleTo(&w->Main));
  }

  void treeMenuOffersTheFolderCommands() {
    TWindowDriver& w = *FWindow;
    const QList<QAction*> actions = w.PopupMenu2()->actions();
    QCOMPARE(actions.mid(0, 2), (QList<QAction*>{w.mnDownloadFolder(), w.mnUploadFolder()}));
    QCOMPARE(actions.mid(3, 3), (QList<QAction*>{w.mnRenameFolder(), w.mnDeleteTreeFolder(),
                                                 w.mnFolderPermissions()}));
    // Then, below a separator, Synchronize.
    QCOMPARE(actions.mid(7), (QList<QAction*>{w.Sync()->mnSyncFolder}));
    QCOMPARE(w.mnDownloadFolder()->text(), QString("Download Folder..."));
    QCOMPARE(w.mnUploadFolder()->text(), QString("Upload Folder..."));
  }

  // Dropped on the list: into the shown directory; on a node: into the
  // node's. A file, a folder, and a FIFO that is neither (one summary line).
  void dropsUpload() {
    cleanup();
    TPyFtpdServer server;
    const QString root = QString::fromStdString(server.RootDir());
    QVERIFY(QDir().mkpath(root + "/docs"));
    Write(Local("drop/file.txt"), "dropped");
    Write(Local("drop/folder/inner/deep.txt"), "deep");
    const QString fifo = Local("drop/fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto w = ConnectTo(server);

    QVERIFY(Drop(w->ListBox1()->viewport(), QPoint(10, 10),
                 {Local("drop/file.txt"), Local("drop/folder"), fifo}));
    QTRY_VERIFY(!w->Busy() && !w->Dialogs.Messages.empty());
    QCOMPARE(Content(root + "/file.txt"), QByteArray("dropped"));
    QCOMPARE(Content(root + "/folder/inner/deep.txt"), QByteArray("deep"));
    QCOMPARE(w->Dialogs.Messages.size(), std::size_t(1));
    QCOMPARE(w->Dialogs.Messages.back().Text,
             "2 file(s) completed, 1 not:\n" + fifo + ": Not a file or a folder");
    QVERIFY(!QFileInfo::exists(root + "/fifo"));

    QTreeWidgetItem* docs = w->Node("docs");
    QVERIFY(docs);
    w->tvDir()->scrollToItem(docs);
    QVERIFY(Drop(w->tvDir()->viewport(), w->tvDir()->visualItemRect(docs).center(),
                 {Local("drop/file.txt")}));
    QTRY_COMPARE(Content(root + "/docs/file.txt"), QByteArray("dropped"));
    QTRY_VERIFY(!w->Busy());
    // The node is listed: its files are the list's.
    QCOMPARE(w->FileNameOfLine(0), std::string("file.txt"));
    QCOMPARE(w->Dialogs.Messages.size(), std::size_t(1));
    QVERIFY(w->Dialogs.Errors().isEmpty());
  }

  void nothingIsTakenWithoutASession() {
    TWindowDriver& w = *FWindow;
    w.Disconnect1()->trigger();
    Write(Local("nosession.txt"), "x");
    QVERIFY(!Drop(w.ListBox1()->viewport(), QPoint(10, 10), {Local("nosession.txt")}));
  }
};

QTEST_MAIN(BatchCommandsTest)
#include "BatchCommandsTest.moc"
