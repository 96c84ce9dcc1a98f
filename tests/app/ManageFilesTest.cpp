// Files as people manage them, from the window: the details view with its
// sorting and the filter box (in both views), rename from the list and the
// tree, a folder deleted with everything in it, permissions of a file and
// of a folder with everything inside, and folder transfers that keep the
// files' modification times. Against pyftpdlib and the scripted server.

#include "FileFtpServer.h"
#include "PyFtpdServer.h"
#include "TestFiles.h"
#include "TreeFtpServer.h"
#include "WindowDriver.h"
#include "settings/SettingsStore.h"
#include "window/browser/FileDetailsModel.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <sys/stat.h>
#include <utime.h>

namespace {

// The names that the file list shows, top to bottom.
QStringList Names(const TWindowDriver& w) {
  QStringList names;
  for (const TIdFTPListItem& entry : w.ShownEntries())
    names << QString::fromStdString(entry.Name);
  return names;
}

// Puts the files (paths below the server's root) with their contents on the server.
QString Serve(const TPyFtpdServer& server,
              std::initializer_list<std::pair<const char*, const char*>> files) {
  const QString root = QString::fromStdString(server.RootDir());
  for (const auto& [path, content] : files)
    Write(root + "/" + path, content);
  return root;
}

// A scripted server whose directory holds a folder docs and a file a.txt,
// and that takes every rename.
std::unique_ptr<TFileFtpServer> RenamingServer() {
  auto server = std::make_unique<TFileFtpServer>();
  server->SetListing("/home/user", {"drwxr-xr-x   2 user     group        4096 Jan  1 12:00 docs",
                                    FileLine("a.txt", 3)});
  server->Reply("RNFR", "350 Ready for RNTO.");
  server->Reply("RNTO", "250 Renamed.");
  return server;
}

// A local file's permission bits.
uint32_t ModeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777
                                                                 : 0xFFFFFFFF;
}

// Sets a local file's modification time (seconds since 1970).
void SetTime(const QString& path, int64_t seconds) {
  const struct utimbuf times { static_cast<time_t>(seconds), static_cast<time_t>(seconds) };
  QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Clicks the details view's column header, as the person sorts by it.
void ClickHeader(TWindowDriver& w, int column) {
  QHeaderView* header = w.tvFiles()->header();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
}

// Clicks the column's header until the view is sorted by it in that order.
void SortBy(TWindowDriver& w, int column, Qt::SortOrder order) {
  const QHeaderView* header = w.tvFiles()->header();
  for (int click = 0; click < 2 && (header->sortIndicatorSection() != column ||
                                    header->sortIndicatorOrder() != order);
       ++click)
    ClickHeader(w, column);
  QCOMPARE(header->sortIndicatorSection(), column);
  QCOMPARE(header->sortIndicatorOrder(), order);
}

// Answers the Permissions dialog: the octal mode, and for a folder the mode
// of the files inside (empty: not applied inside).
void AnswerPermissions(TWindowDriver& w, const QString& mode, const QString& filesInside = {}) {
  w.Dialogs.ModalAnswers.push_back([mode, filesInside](QDialog& dialog) {
    auto& permissions = static_cast<TfmPermissions&>(dialog);
    permissions.edMode->setText(mode);
    permissions.chRecursive->setChecked(!filesInside.isEmpty());
    if (!filesInside.isEmpty())
      permissions.edFileMode->setText(filesInside);
    QTest::mouseClick(permissions.bbButtons->button(QDialogButtonBox::Ok), Qt::LeftButton);
  });
}

}  // namespace

class ManageFilesTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;

  static std::unique_ptr<TWindowDriver> ConnectTo(const TPyFtpdServer& server) {
    auto w = std::make_unique<TWindowDriver>();
    w->Connect(server.Port(), QString::fromStdString(server.User()),
               QString::fromStdString(server.Password()));
    return w;
  }

 private slots:
  void initTestCase() { QVERIFY(QDir::setCurrent(FWork.path())); }

  // A real server's machine listing in the details view: folders first, names
  // in natural order, sizes, local times and modes; the filter narrows
  // both views, Escape empties it; the choice of view is remembered.
  void detailsViewAndFilterOnARealServer() {
    TPyFtpdServer server;
    const QString root = Serve(server, {{"f10.txt", "12345"},
                                        {"f2.txt", "12345"},
                                        {"Alpha.TXT", "12345"},
                                        {"notes.md", "12345"},
                                        {"sub/inner.txt", "x"}});
    SetTime(root + "/f2.txt", 1735689540);  // 2024-12-31 23:59 UTC
    auto w = ConnectTo(server);
    QCOMPARE(w->Files().size(), 4);
    QVERIFY(!w->tvFiles()->isVisible());

    w->mnDetails()->trigger();
    QVERIFY(TSettingsStore::DetailsShown());
    QVERIFY(w->tvFiles()->isVisible());
    QCOMPARE(Names(*w), (QStringList{"sub", "Alpha.TXT", "f2.txt", "f10.txt", "notes.md"}));
    QCOMPARE(w->Tree(), QStringList{"sub"});
    // Desktop drops upload into the shown directory from this view too.
    QVERIFY(w->tvFiles()->viewport()->acceptDrops());
    const QAbstractItemModel* model = w->tvFiles()->model();
    const auto cell = [model](int row, int column) {
      return model->index(row, column).data().toString();
    };
    QCOMPARE(cell(2, TFileDetailsModel::dcSize), QString("5 bytes"));
    QCOMPARE(model->index(2, TFileDetailsModel::dcSize).data(Qt::ToolTipRole).toString(),
             QString("5 bytes"));
    // MLSD gives UTC: shown in local time.
    QCOMPARE(cell(2, TFileDetailsModel::dcModified),
             QDateTime::fromSecsSinceEpoch(1735689540).toLocalTime().toString("yyyy-MM-dd HH:mm"));
    // pyftpdlib's MLSD gives the perm facts and no UNIX.mode (unless asked
    // for it): no mode to show, and the facts only in the tooltip.
    QCOMPARE(cell(2, TFileDetailsModel::dcPermissions), QString());
    const QString facts = model->index(2, TFileDetailsModel::dcPermissions).data(Qt::ToolTipRole).toString();
    QVERIFY2(facts.startsWith("The server permits: ") && facts.contains("\nr: download the file"),
             qPrintable(facts));

    QTest::keyClicks(w->edFilter(), "F?.*");
    QCOMPARE(Names(*w), QStringList{"f2.txt"});
    w->edFilter()->setText("*.txt");
    QCOMPARE(Names(*w), (QStringList{"Alpha.TXT", "f2.txt", "f10.txt"}));
    QTest::keyClick(w->edFilter(), Qt::Key_Escape);
    QCOMPARE(w->edFilter()->text(), QString());
    QCOMPARE(Names(*w).size(), 5);

    // Open on a folder enters it, as a click on its node does.
    QVERIFY(w->SelectEntry("sub"));
    w->Open1()->trigger();
    QCOMPARE(w->laCurrentDir()->text(), QString("/sub"));
    QCOMPARE(Names(*w), QStringList{"inner.txt"});
    QVERIFY(w->RunCommand([&] { w->bbUpClick(); }));
    QCOMPARE(Names(*w).size(), 5);

    // Back to the lines: listed again, the same filter rules.
    w->mnDetails()->trigger();
    QVERIFY(!TSettingsStore::DetailsShown());
    QCOMPARE(w->Files().size(), 4);
    w->edFilter()->setText("f1");
    QCOMPARE(Names(*w), QStringList{"f10.txt"});
    QTest::keyClick(w->edFilter(), Qt::Key_Escape);
    QCOMPARE(Names(*w).size(), 4);
  }

  // The Permissions column shows the mode, never MLSD's perm facts, which
  // the tooltip explains.
  void permissionsShowTheMode_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("machine");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("tip");
    QTest::newRow("MLSD perm and UNIX.mode")
        << "type=file;size=5;perm=radfwMT;UNIX.mode=0644; a.txt" << true << "rw-r--r-- (644)"
        << "The server permits: radfwMT\na: append to the file\nd: delete\nf: rename\n"
           "r: download the file\nw: write the file";
    QTest::newRow("MLSD perm alone") << "type=dir;perm=el; pub" << true << ""
                                     << "The server permits: el\ne: enter the folder\nl: list the folder";
    QTest::newRow("MLSD UNIX.mode alone") << "type=file;UNIX.mode=755; run" << true << "rwxr-xr-x (755)" << "";
    QTest::newRow("LIST line with special bits")
        << "-rwsr-xr-T 1 bob users 5 Jan  1  2025 s" << false << "rwsr-xr-T (5754)" << "";
    QTest::newRow("LIST line without a mode") << "01-02-25  10:00AM  5 dos.txt" << false << "" << "";
  }
  void permissionsShowTheMode() {
    QFETCH(QString, line);
    QFETCH(bool, machine);
    QFETCH(QString, shown);
    QFETCH(QString, tip);
    TFileDetailsModel model;
    model.SetEntries(ParseListing({line.toStdString()}, machine, 1767225600));
    QCOMPARE(model.rowCount(), 1);
    const QModelIndex cell = model.index(0, TFileDetailsModel::dcPermissions);
    QCOMPARE(cell.data().toString(), shown);
    QCOMPARE(cell.data(Qt::ToolTipRole).toString(), tip);
  }

  // The lines list as they always did (no FEAT, no MLSD), and the filter
  // narrows them without a word to the server.
  void lineViewSendsWhatItAlwaysDid() {
    TFileFtpServer server;
    server.SetListing("/home/user",
                      {FileLine("a.txt", 1), FileLine("b.md", 2), FileLine("c.txt", 3)});
    TWindowDriver w;
    w.Connect(server);
    QCOMPARE(CommandsFrom(server, 0),
             (TCommands{"USER u", "PASS p", "TYPE I", "SYST", "PWD", "PWD", "LIST"}));
    const std::size_t listed = server.Commands().size();
    QTest::keyClicks(w.edFilter(), "*.TXT");
    QCOMPARE(Names(w), (QStringList{"a.txt", "c.txt"}));
    QCOMPARE(w.Files().size(), 3);
    QCOMPARE(CommandsFrom(server, listed), TCommands{});
  }

  // Each column sorts, both ways, folders always first: sizes past 4 GiB
  // and times across a year's end from LIST lines (no FEAT answered).
  void detailsViewSortsByEachColumn_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");
    QTest::newRow("name") << int(TFileDetailsModel::dcName)
                          << QStringList{"zdir", "big.iso", "f2", "f10"};
    QTest::newRow("size") << int(TFileDetailsModel::dcSize)
                          << QStringList{"zdir", "f10", "f2", "big.iso"};
    QTest::newRow("modified") << int(TFileDetailsModel::dcModified)
                              << QStringList{"zdir", "f2", "big.iso", "f10"};
    QTest::newRow("permissions") << int(TFileDetailsModel::dcPermissions)
                                 << QStringList{"zdir", "f10", "big.iso", "f2"};
    QTest::newRow("owner") << int(TFileDetailsModel::dcOwner)
                           << QStringList{"zdir", "f2", "big.iso", "f10"};
    QTest::newRow("group") << int(TFileDetailsModel::dcGroup)
                           << QStringList{"zdir", "f10", "f2", "big.iso"};
  }
  void detailsViewSortsByEachColumn() {
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    TListingFtpServer server;
    server.SetListing("/home/user", {
                                        "-rw-r--r-- 1 bob   users 5000000000 Dec 31  2024 big.iso",
                                        "-rw-r----- 1 carol admin        300 Jan  1  2025 f10",
                                        "drwxr-xr-x 2 zed   zeta        4096 Jan  3  2025 zdir",
                                        "-rw-rw-rw- 1 alice staff 4294967296 Mar  5  2023 f2",
                                    });
    TWindowDriver w;
    w.mnDetails()->trigger();
    w.Connect(server);
    QCOMPARE(Names(w), (QStringList{"zdir", "big.iso", "f2", "f10"}));
    SortBy(w, column, Qt::AscendingOrder);
    QCOMPARE(Names(w), ascending);
    SortBy(w, column, Qt::DescendingOrder);
    QStringList descending{ascending.first()};
    for (qsizetype i = ascending.size() - 1; i > 0; --i)
      descending << ascending[i];
    QCOMPARE(Names(w), descending);
    const QModelIndex big =
        w.tvFiles()->model()->index(Names(w).indexOf("big.iso"), TFileDetailsModel::dcSize);
    QCOMPARE(big.data().toString(), QString("4.7 GiB"));
    QCOMPARE(big.data(Qt::ToolTipRole).toString(), QString("5000000000 bytes"));
    // LIST names no zone: the server's clock as it showed it.
    const QModelIndex time =
        w.tvFiles()->model()->index(Names(w).indexOf("big.iso"), TFileDetailsModel::dcModified);
    QCOMPARE(time.data().toString(), QString("2024-12-31 00:00"));
    // The details view lists with LIST when FEAT finds no MLST.
    // FEAT once per session: the lines and the details view again ask nothing more.
    w.mnDetails()->trigger();
    w.mnDetails()->trigger();
    const TCommands sent = CommandsFrom(server, 0);
    QCOMPARE(std::count(sent.begin(), sent.end(), "FEAT"), 1);
    QCOMPARE(std::count(sent.begin(), sent.end(), "LIST"), 3);
  }

  // Rename from the list (F2 or the menu) and from the tree: RNFR and RNTO
  // only, the line and the node take the new name without a listing; a name
  // that is not one plain name is refused before anything is sent.
  void renameFromTheListAndTheTree() {
    const std::unique_ptr<TFileFtpServer> renaming = RenamingServer();
    TFileFtpServer& server = *renaming;
    TWindowDriver w;
    w.Connect(server);
    std::size_t before = server.Commands().size();

    QVERIFY(w.SelectFile("a.txt"));
    w.Dialogs.InputAnswers.push_back(QString("b.txt"));
    w.Main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.Main));
    w.ListBox1()->setFocus();
    QTest::keyClick(w.ListBox1(), Qt::Key_F2);
    QCOMPARE(CommandsFrom(server, before), (TCommands{"RNFR a.txt", "RNTO b.txt"}));
    QCOMPARE(w.FileNameOfLine(0), std::string("b.txt"));
    QVERIFY2(w.Files().constFirst().startsWith("b.txt            : "),
             qPrintable(w.Files().constFirst()));

    before = server.Commands().size();
    w.Dialogs.InputAnswers.push_back(QString("x/y"));
    w.mnRename()->trigger();
    QCOMPARE(w.Dialogs.Errors(),
             QStringList{"\"x/y\" is not a plain file name: a name must not be empty, \".\" or "
                         "\"..\", and must not hold \"/\", \"\\\" or control characters."});
    QCOMPARE(CommandsFrom(server, before), TCommands{});

    w.tvDir()->setCurrentItem(w.Node("docs"));
    w.Dialogs.InputAnswers.push_back(QString("papers"));
    w.tvDir()->setFocus();
    QTest::keyClick(w.tvDir(), Qt::Key_F2);
    QCOMPARE(CommandsFrom(server, before),
             (TCommands{"RNFR /home/user/docs", "RNTO /home/user/papers"}));
    QCOMPARE(w.Tree(), QStringList{"papers"});
    QCOMPARE(w.Dialogs.InputPrompts.constLast(), QString("New name for docs"));

    // The shown directory's own folder: the server is taken into it by its new name.
    QVERIFY(w.Enter("papers"));
    before = server.Commands().size();
    w.Dialogs.InputAnswers.push_back(QString("old"));
    w.mnRenameFolder()->trigger();
    QCOMPARE(CommandsFrom(server, before),
             (TCommands{"RNFR /home/user/papers", "RNTO /home/user/old", "CWD /home/user/old",
                        "PWD", "LIST"}));
    QCOMPARE(w.Tree(), QStringList{"old"});
    QCOMPARE(w.laCurrentDir()->text(), QString("/home/user/old"));
  }

  // The details view renames a folder among its rows, and its node with it.
  void renameAFolderInTheDetailsView() {
    const std::unique_ptr<TFileFtpServer> renaming = RenamingServer();
    TFileFtpServer& server = *renaming;
    TWindowDriver w;
    w.mnDetails()->trigger();
    w.Connect(server);
    const std::size_t before = server.Commands().size();
    QVERIFY(w.SelectEntry("docs"));
    w.Dialogs.InputAnswers.push_back(QString("archive"));
    w.mnRename()->trigger();
    QCOMPARE(CommandsFrom(server, before), (TCommands{"RNFR docs", "RNTO archive"}));
    QCOMPARE(Names(w), (QStringList{"archive", "a.txt"}));
    QCOMPARE(w.Tree(), QStringList{"archive"});
  }

  // A three-level folder goes after one question that says what it holds;
  // from the details view too, where No deletes nothing.
  void deleteAThreeLevelFolder() {
    TPyFtpdServer server;
    const QString root = Serve(server, {{"a/one.txt", "1"},
                                        {"a/b/two.txt", "2"},
                                        {"a/b/c/three.txt", "3"},
                                        {"x/only.txt", "x"},
                                        {"keep.txt", "k"}});
    auto w = ConnectTo(server);
    w->tvDir()->setCurrentItem(w->Node("a"));
    w->Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    w->mnDeleteTreeFolder()->trigger();
    QCOMPARE(w->Dialogs.Messages.size(), std::size_t(1));
    QCOMPARE(w->Dialogs.Messages.front().Text,
             QString("Delete the folder a with 3 files and 2 folders?"));
    QVERIFY(!QFileInfo::exists(root + "/a"));
    QCOMPARE(w->Tree(), QStringList{"x"});

    w->mnDetails()->trigger();
    QVERIFY(w->SelectEntry("x"));
    w->PopupMenu1()->popup(QPoint(0, 0));
    QVERIFY(w->mnDeleteFolder()->isVisible());
    w->PopupMenu1()->hide();
    w->Dialogs.MessageAnswers.push_back(QMessageBox::No);
    w->mnDeleteFolder()->trigger();
    QCOMPARE(w->Dialogs.Messages.back().Text,
             QString("Delete the folder x with 1 file and 0 folders?"));
    QVERIFY(QFileInfo::exists(root + "/x/only.txt"));
    w->Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    w->mnDeleteFolder()->trigger();
    QVERIFY(!QFileInfo::exists(root + "/x"));
    QCOMPARE(Names(*w), QStringList{"keep.txt"});
    QCOMPARE(w->Tree(), QStringList{});
    QVERIFY(w->Dialogs.Errors().isEmpty());
  }

  // What the question counted is what goes: a file that lands in the folder
  // while the question is open stays, and its folder with it.
  void deleteFolderDeletesOnlyWhatWasCounted() {
    TPyFtpdServer server;
    const QString root = Serve(server, {{"a/one.txt", "1"}, {"a/b/two.txt", "2"}});
    auto w = ConnectTo(server);
    w->tvDir()->setCurrentItem(w->Node("a"));
    w->Dialogs.OnMessage = [&](const TScriptedDialogs::TMessage& message) {
      if (message.Title == "Confirm")
        Write(root + "/a/b/late.txt", "late");
    };
    w->Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    w->mnDeleteTreeFolder()->trigger();
    QCOMPARE(w->Dialogs.Messages.front().Text,
             QString("Delete the folder a with 2 files and 1 folder?"));
    QVERIFY(QFileInfo::exists(root + "/a/b/late.txt"));
    QVERIFY(!QFileInfo::exists(root + "/a/b/two.txt"));
    QCOMPARE(w->Dialogs.Messages.back().Title, QString("Summary"));
  }

  // A refusal stops the deletion: the summary says what is left, the node stays.
  void deleteStopsAtAFailureAndSaysWhatIsLeft() {
    TTreeFtpServer server;
    server.AddFile("/d/a.txt", "a");
    server.AddFile("/d/sub/f.txt", "f");
    server.RefuseRemoval("/d/sub/f.txt");
    TWindowDriver w;
    w.Connect(server);
    w.tvDir()->setCurrentItem(w.Node("d"));
    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    w.mnDeleteTreeFolder()->trigger();
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(2));
    QCOMPARE(w.Dialogs.Messages.back().Title, QString("Summary"));
    QVERIFY2(w.Dialogs.Messages.back().Text.contains("sub/f.txt"),
             qPrintable(w.Dialogs.Messages.back().Text));
    QCOMPARE(server.File("/d/sub/f.txt"), std::string("f"));
    QCOMPARE(w.Tree(), QStringList{"d"});
  }

  // Permissions of a file, then of a folder with everything inside: folders
  // get the folder's mode, files the mode for files.
  void permissionsOfAFileAndOfAFolderInside() {
    TPyFtpdServer server;
    const QString root = Serve(server, {{"a.txt", "a"}, {"d/b.txt", "b"}, {"d/e/c.txt", "c"}});
    auto w = ConnectTo(server);
    QVERIFY(w->SelectFile("a.txt"));
    AnswerPermissions(*w, "600");
    w->mnPermissions()->trigger();
    QCOMPARE(ModeOf(root + "/a.txt"), 0600u);
    QCOMPARE(w->fmPermissions()->laName->text(), QString("a.txt"));

    w->tvDir()->setCurrentItem(w->Node("d"));
    AnswerPermissions(*w, "750", "640");
    w->mnFolderPermissions()->trigger();
    QCOMPARE(ModeOf(root + "/d"), 0750u);
    QCOMPARE(ModeOf(root + "/d/e"), 0750u);
    QCOMPARE(ModeOf(root + "/d/b.txt"), 0640u);
    QCOMPARE(ModeOf(root + "/d/e/c.txt"), 0640u);
    QCOMPARE(w->Dialogs.Messages.size(), std::size_t(0));
  }

  // The check boxes and the octal number follow each other.
  void permissionsDialogKeepsBitsAndNumberInStep() {
    TfmPermissions dialog;
    dialog.SetUp("f", 0644, false);
    QCOMPARE(dialog.edMode->text(), QString("644"));
    QVERIFY(dialog.chBits[0]->isChecked() && dialog.chBits[1]->isChecked() &&
            !dialog.chBits[2]->isChecked());
    dialog.chBits[2]->setChecked(true);
    dialog.chBits[8]->setChecked(true);
    QCOMPARE(dialog.edMode->text(), QString("745"));
    dialog.edMode->selectAll();
    QTest::keyClicks(dialog.edMode, "4741");
    QCOMPARE(dialog.Mode(), std::optional<uint32_t>(04741));
    QVERIFY(dialog.chBits[2]->isChecked() && dialog.chBits[3]->isChecked() &&
            !dialog.chBits[4]->isChecked());
    // The set-user-ID bit, which no box shows, stays.
    dialog.chBits[4]->setChecked(true);
    QCOMPARE(dialog.edMode->text(), QString("4761"));
  }

  // Download Folder keeps the files' times by default; the setting turns it off.
  void folderTransfersKeepTimesUnlessTurnedOff() {
    TPyFtpdServer server;
    const QString root = Serve(server, {{"docs/a.txt", "a"}});
    SetTime(root + "/docs/a.txt", 1000000000);
    auto w = std::make_unique<TWindowDriver>();
    w->BatchesOnTheSession();
    w->Connect(server.Port(), QString::fromStdString(server.User()), QString::fromStdString(server.Password()));
    const QString first = FWork.filePath("kept");
    QVERIFY(QDir().mkpath(first));
    w->tvDir()->setCurrentItem(w->Node("docs"));
    w->Dialogs.FileAnswers.push_back(first);
    w->mnDownloadFolder()->trigger();
    QCOMPARE(QFileInfo(first + "/docs/a.txt").lastModified().toSecsSinceEpoch(), 1000000000);
    // Upload Folder sends them (MFMT).
    Write(FWork.filePath("up/b.txt"), "b");
    SetTime(FWork.filePath("up/b.txt"), 1100000000);
    w->tvDir()->setCurrentItem(w->Node("docs"));
    w->Dialogs.FileAnswers.push_back(FWork.filePath("up"));
    w->mnUploadFolder()->trigger();
    QCOMPARE(QFileInfo(root + "/docs/up/b.txt").lastModified().toSecsSinceEpoch(), 1100000000);

    w->Dialogs.ModalAnswers.push_back([](QDialog& dialog) {
      auto& settings = static_cast<TfmSettings&>(dialog);
      QVERIFY(settings.chKeepTimes->isChecked());
      settings.chKeepTimes->setChecked(false);
      QTest::mouseClick(settings.bbButtons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    w->Settings1()->trigger();
    QVERIFY(!TSettingsStore::Network().KeepTimes);
    const QString second = FWork.filePath("not-kept");
    QVERIFY(QDir().mkpath(second));
    w->tvDir()->setCurrentItem(w->Node("docs"));
    w->Dialogs.FileAnswers.push_back(second);
    w->mnDownloadFolder()->trigger();
    QVERIFY(QFileInfo(second + "/docs/a.txt").lastModified().toSecsSinceEpoch() > 1000000000);
    QVERIFY(w->Dialogs.Errors().isEmpty());
  }
};

QTEST_MAIN(ManageFilesTest)
#include "ManageFilesTest.moc"
