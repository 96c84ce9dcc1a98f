// Open, then edit: the opened file is watched and, once changed, offered
// back to the directory it came from (pyftpdlib serving a temporary folder);
// a file that nothing opens is told, and the program chosen for it is
// remembered per extension and server. Also what the real answerer does: a program gets
// the file as its one argument, and the desktop's default application is
// looked up with xdg-mime.

#include "settings/ConfigFolder.h"
#include "settings/SettingsStore.h"
#include "window/files/DesktopApplication.h"
#include "window/files/EditWatcher.h"
#include "window/files/OpenWith.h"
#include "PyFtpdServer.h"
#include "dialogs/QtDialogs.h"
#include "TestFiles.h"
#include "WindowDriver.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString kQuestionEnd = QStringLiteral(" has changed. Upload it back to the server?");

// Every byte value, CR LF and a NUL among them: the upload must not touch one.
QByteArray Edited(int round) {
  QByteArray bytes;
  for (int i = 0; i < 300; ++i)
    bytes.append(char((i * 7 + round) % 256));
  return bytes + "\r\n\0end" + QByteArray::number(round);
}

// Writes the file as an editor that saves by rename does: a new file beside
// it, renamed over it.
void SaveByRename(const QString& path, const QByteArray& bytes) {
  const QString fresh = path + QStringLiteral(".new");
  Write(fresh, bytes);
  QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0);
}

QString Text(const std::string& bytes) {
  return QString::fromStdString(bytes);
}

void WriteScript(const QString& path, const QByteArray& body) {
  Write(path, "#!/bin/sh\n" + body);
  QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));
}

}  // namespace

class OpenEditTest : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;  // current directory (Login.ini) and local files
  QTemporaryDir FTemp;  // the system's temporary folder for the program
  std::unique_ptr<TPyFtpdServer> FServer;
  std::unique_ptr<TWindowDriver> FWindow;

  // The questions about a changed file asked so far.
  QStringList Questions() const {
    QStringList texts;
    for (const auto& message : FWindow->Dialogs.Messages)
      if (message.Text.endsWith(kQuestionEnd))
        texts << message.Text;
    return texts;
  }
  QString Opened() const { return Text(FWindow->TempFile()); }
  // The server as the remembered programs name it.
  QByteArray Server() const { return "127.0.0.1:" + QByteArray::number(FServer->Port()); }
  std::string ServerFile(const std::string& name) const { return FServer->GetFile(name); }
  // Opens the file of the shown directory.
  void Open(const std::string& name) {
    QVERIFY(FWindow->SelectFile(name));
    FWindow->Open1()->trigger();
    QVERIFY2(FWindow->Dialogs.Errors().isEmpty(), qPrintable(FWindow->Dialogs.Errors().join(" | ")));
  }
  // Waits out more than the quiet interval, then some: a question due by then has been asked.
  static void Settle() { QTest::qWait(TEditWatcher::QuietInterval * 4); }

 private slots:
  void initTestCase() {
    QVERIFY(QDir::setCurrent(FWork.path()));
    qputenv("TMPDIR", QFile::encodeName(FTemp.path()));
  }

  // A server with docs/notes.txt, docs/plan.txt, other/ and top.txt, and a
  // window connected to it, showing the top level.
  void init() {
    FServer = std::make_unique<TPyFtpdServer>();
    FServer->PutFile("top.txt", "top");
    QVERIFY(QDir().mkpath(Text(FServer->RootDir()) + "/docs"));
    QVERIFY(QDir().mkpath(Text(FServer->RootDir()) + "/other"));
    FServer->PutFile("docs/notes.txt", "hello");
    FServer->PutFile("docs/plan.txt", "plan");
    FWindow = std::make_unique<TWindowDriver>();
    FWindow->BatchesOnTheSession();
    FWindow->Connect(FServer->Port(), Text(FServer->User()), Text(FServer->Password()));
    QVERIFY2(FWindow->Dialogs.Errors().isEmpty(), qPrintable(FWindow->Dialogs.Errors().join(" | ")));
  }
  void cleanup() {
    FWindow.reset();
    FServer.reset();
  }

  void yesUploadsIntoTheDirectoryItCameFromAfterBrowsingElsewhere() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.Enter("docs"));
    Open("notes.txt");
    QCOMPARE(w.Dialogs.OpenedDocuments, QStringList{Opened()});
    // Elsewhere: up to the top, then into other.
    QVERIFY(w.RunCommand([&] { w.bbUpClick(); }));
    QVERIFY(w.Enter("other"));
    const QStringList shown = w.Files();

    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    Write(Opened(), Edited(1));
    QTRY_COMPARE(Questions(), QStringList{"The file notes.txt" + kQuestionEnd});
    const TScriptedDialogs::TMessage& question = w.Dialogs.Messages.back();
    QCOMPARE(question.Title, QString("Confirm"));
    QCOMPARE(question.Icon, QMessageBox::Question);
    QCOMPARE(question.Buttons, QMessageBox::Yes | QMessageBox::No);
    QTRY_COMPARE(QByteArray::fromStdString(ServerFile("docs/notes.txt")), Edited(1));
    QVERIFY2(w.Dialogs.Errors().isEmpty(), qPrintable(w.Dialogs.Errors().join(" | ")));
    // Nothing landed where the person is now, and the window still shows it.
    QVERIFY(!QFileInfo::exists(Text(FServer->RootDir()) + "/other/notes.txt"));
    QVERIFY(!QFileInfo::exists(Text(FServer->RootDir()) + "/notes.txt"));
    QCOMPARE(w.laCurrentDir()->text(), QString("/other"));
    QCOMPARE(w.Files(), shown);
    // The server stayed there too: a new folder goes into other.
    w.Dialogs.InputAnswers.push_back(QString("made"));
    w.mnCreateDir()->trigger();
    QVERIFY(QFileInfo(Text(FServer->RootDir()) + "/other/made").isDir());
  }

  void theShownDirectoryIsListedAgain() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.Enter("docs"));
    Open("notes.txt");
    QVERIFY(w.Files().filter("notes.txt").constFirst().contains(" 5 "));
    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    Write(Opened(), Edited(1));
    QTRY_COMPARE(QByteArray::fromStdString(ServerFile("docs/notes.txt")), Edited(1));
    const QString size = QString::number(Edited(1).size());
    QTRY_VERIFY2(w.Files().filter("notes.txt").constFirst().contains(" " + size + " "),
                 qPrintable(w.Files().join(" | ")));
    QCOMPARE(w.laCurrentDir()->text(), QString("/docs"));
  }

  void noUploadsNothingAndTheNextChangeAsksAgain() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.Enter("docs"));
    Open("notes.txt");
    w.Dialogs.MessageAnswers.push_back(QMessageBox::No);
    Write(Opened(), Edited(1));
    QTRY_COMPARE(Questions().size(), 1);
    Settle();
    QCOMPARE(ServerFile("docs/notes.txt"), std::string("hello"));
    QCOMPARE(Questions().size(), 1);

    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    Write(Opened(), Edited(2));
    QTRY_COMPARE(Questions().size(), 2);
    QTRY_COMPARE(QByteArray::fromStdString(ServerFile("docs/notes.txt")), Edited(2));
  }

  // Editors write twice in a row, or save by rename; either asks once, and
  // watching goes on after a rename.
  void eachSaveAsksOnce() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.Enter("docs"));
    Open("notes.txt");
    w.Dialogs.MessageAnswers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
    Write(Opened(), "half");
    Write(Opened(), Edited(1));
    QTRY_COMPARE(Questions().size(), 1);
    Settle();
    QCOMPARE(Questions().size(), 1);
    QCOMPARE(QByteArray::fromStdString(ServerFile("docs/notes.txt")), Edited(1));

    SaveByRename(Opened(), Edited(2));
    QTRY_COMPARE(Questions().size(), 2);
    QTRY_COMPARE(QByteArray::fromStdString(ServerFile("docs/notes.txt")), Edited(2));
    Settle();
    QCOMPARE(Questions().size(), 2);

    Write(Opened(), Edited(3));
    QTRY_COMPARE(Questions().size(), 3);
    QTRY_COMPARE(QByteArray::fromStdString(ServerFile("docs/notes.txt")), Edited(3));
  }

  // Saving the same content again, or touching the file, is no change.
  void sameContentDoesNotAsk() {
    QVERIFY(FWindow->Enter("docs"));
    Open("notes.txt");
    Write(Opened(), "hello");
    SaveByRename(Opened(), "hello");
    Settle();
    QCOMPARE(Questions(), QStringList{});
  }

  void theNextOpenEndsWatchingThePreviousFile() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.Enter("docs"));
    Open("notes.txt");
    const QString first = Opened();
    Open("plan.txt");
    QVERIFY(!QFileInfo::exists(first));
    Write(first, Edited(1));
    Settle();
    QCOMPARE(Questions(), QStringList{});
    QCOMPARE(ServerFile("docs/notes.txt"), std::string("hello"));

    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    Write(Opened(), Edited(2));
    QTRY_COMPARE(Questions(), QStringList{"The file plan.txt" + kQuestionEnd});
    QTRY_COMPARE(QByteArray::fromStdString(ServerFile("docs/plan.txt")), Edited(2));
    QCOMPARE(ServerFile("docs/notes.txt"), std::string("hello"));
  }

  // The question waits for a running command, then comes.
  void aChangeDuringACommandIsAskedAfterIt() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.Enter("docs"));
    Open("notes.txt");
    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    QVERIFY(w.RunCommand([&] {
      Write(Opened(), Edited(1));
      Settle();
      QCOMPARE(Questions(), QStringList{});
    }));
    QTRY_COMPARE(Questions().size(), 1);
    QTRY_COMPARE(QByteArray::fromStdString(ServerFile("docs/notes.txt")), Edited(1));
  }

  // After a Connect to another server with the same directory, a change is
  // said but goes nowhere.
  void anotherServerGetsNothing() {
    TWindowDriver& w = *FWindow;
    QVERIFY(w.Enter("docs"));
    Open("notes.txt");
    TPyFtpdServer other;
    QVERIFY(QDir().mkpath(Text(other.RootDir()) + "/docs"));
    other.PutFile("docs/notes.txt", "theirs");
    w.Connect(other.Port(), Text(other.User()), Text(other.Password()));
    QVERIFY(w.Enter("docs"));
    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    Write(Opened(), Edited(1));
    QTRY_VERIFY(!w.Dialogs.Messages.empty());
    Settle();
    QCOMPARE(Questions(), QStringList{});
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(1));
    QCOMPARE(w.Dialogs.Messages.front().Text,
             QString("The file notes.txt has changed, but it came from another server than this "
                     "session's: it is not uploaded."));
    QCOMPARE(other.GetFile("docs/notes.txt"), std::string("theirs"));
    QCOMPARE(ServerFile("docs/notes.txt"), std::string("hello"));

    // Back on the server it came from, the next change goes up.
    w.Connect(FServer->Port(), Text(FServer->User()), Text(FServer->Password()));
    Write(Opened(), Edited(2));
    QTRY_COMPARE(QByteArray::fromStdString(ServerFile("docs/notes.txt")), Edited(2));
    QCOMPARE(Questions().size(), 1);
  }

  void noApplicationIsSaidAndAProgramIsOffered() {
    TWindowDriver& w = *FWindow;
    w.Dialogs.DesktopOpens = false;
    // Declined: nothing started, nothing remembered.
    w.Dialogs.MessageAnswers.push_back(QMessageBox::No);
    Open("top.txt");
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(1));
    const TScriptedDialogs::TMessage& offer = w.Dialogs.Messages.front();
    QCOMPARE(offer.Title, QString("Open"));
    QCOMPARE(offer.Text, "No application is set up to open top.txt from " + Server() +
                             ".\nChoose a program to open .txt files from " + Server() + "?");
    QCOMPARE(offer.Icon, QMessageBox::Question);
    QCOMPARE(offer.Buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(w.Dialogs.FileDialogs, 0);
    QVERIFY(w.Dialogs.StartedPrograms.empty());
    QCOMPARE(TSettingsStore::OpenWithProgram(Server(), "top.txt"), QString());

    // Chosen: it opens the file now and every .txt file of this server from now on.
    const QString editor = "/opt/edit/bin/my editor";
    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    w.Dialogs.FileAnswers.push_back(editor);
    Open("top.txt");
    QCOMPARE(w.Dialogs.StartedPrograms.size(), std::size_t(1));
    QCOMPARE(w.Dialogs.StartedPrograms.back(), std::make_pair(editor, Opened()));
    QCOMPARE(QSettings(SettingsFileName(), QSettings::IniFormat)
                 .value("OpenWith/127.0.0.1%3A" + QString::number(FServer->Port()) + "/txt")
                 .toString(),
             editor);

    // The next .TXT goes straight to it, without the desktop or a question.
    FServer->PutFile("docs/README.TXT", "readme");
    QVERIFY(w.Enter("docs"));
    const std::size_t asked = w.Dialogs.Messages.size();
    const qsizetype desktop = w.Dialogs.OpenedDocuments.size();
    Open("README.TXT");
    QCOMPARE(w.Dialogs.StartedPrograms.back(), std::make_pair(editor, Opened()));
    QCOMPARE(w.Dialogs.Messages.size(), asked);
    QCOMPARE(w.Dialogs.OpenedDocuments.size(), desktop);
    // The opened file is watched the same way.
    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    Write(Opened(), Edited(1));
    QTRY_COMPARE(QByteArray::fromStdString(ServerFile("docs/README.TXT")), Edited(1));
  }

  // A program chosen for one server's files never runs another server's:
  // their files are asked about, naming the program and where it applies.
  void programsAreRememberedPerServer() {
    TWindowDriver& w = *FWindow;
    w.Dialogs.DesktopOpens = false;
    TSettingsStore::SetOpenWithProgram("ftp.example.org:21", "any.txt", "/usr/bin/run-it");
    w.Dialogs.MessageAnswers.push_back(QMessageBox::No);
    Open("top.txt");
    QVERIFY(w.Dialogs.StartedPrograms.empty());
    QCOMPARE(w.Dialogs.Messages.size(), std::size_t(1));
    QCOMPARE(w.Dialogs.Messages.front().Text,
             "No application is set up to open top.txt from " + Server() +
                 ".\n/usr/bin/run-it opens .txt files from ftp.example.org:21 only."
                 "\nChoose a program to open .txt files from " + Server() + "?");
  }

  void programsAreRememberedPerExtension() {
    const QByteArray server = "example.org:21";
    TSettingsStore::SetOpenWithProgram(server, "a.txt", "/bin/ed");
    TSettingsStore::SetOpenWithProgram(server, "b.tar.GZ", "/bin/gunzip-view");
    TSettingsStore::SetOpenWithProgram(server, "Makefile", "/bin/make-view");
    TSettingsStore::SetOpenWithProgram(server, "odd.a\\b", "/bin/odd");
    QCOMPARE(TSettingsStore::OpenWithProgram(server, "other.TXT"), QString("/bin/ed"));
    QCOMPARE(TSettingsStore::OpenWithProgram(server, "c.gz"), QString("/bin/gunzip-view"));
    QCOMPARE(TSettingsStore::OpenWithProgram(server, "README"), QString("/bin/make-view"));
    QCOMPARE(TSettingsStore::OpenWithProgram(server, "x.a\\b"), QString("/bin/odd"));
    QCOMPARE(TSettingsStore::OpenWithProgram(server, "x.b"), QString());
    QCOMPARE(TSettingsStore::OpenWithProgram(server, "x.none"), QString());
    QCOMPARE(TSettingsStore::OpenWithProgram(server, "x.md"), QString());
    QCOMPARE(TSettingsStore::OpenWithProgram("example.org:2121", "a.txt"), QString());
    const QSettings settings(SettingsFileName(), QSettings::IniFormat);
    QCOMPARE(settings.value("OpenWith/example.org%3A21/txt").toString(), QString("/bin/ed"));
    QCOMPARE(settings.value("OpenWith/example.org%3A21/(none)").toString(), QString("/bin/make-view"));
  }

  void aProgramThatDoesNotStart() {
    TWindowDriver& w = *FWindow;
    w.Dialogs.DesktopOpens = false;
    // A remembered one that is gone: the desktop is asked, then the person.
    TSettingsStore::SetOpenWithProgram(Server(), "top.txt", "/gone/editor");
    w.Dialogs.BrokenPrograms << "/gone/editor" << "/not/a/program";
    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    w.Dialogs.FileAnswers.push_back(QString("/not/a/program"));
    QVERIFY(w.SelectFile("top.txt"));
    w.Open1()->trigger();
    QCOMPARE(w.Dialogs.OpenedDocuments, QStringList{Opened()});
    QCOMPARE(w.Dialogs.StartedPrograms.size(), std::size_t(2));
    // A chosen one that does not start is said, and not remembered.
    QCOMPARE(w.Dialogs.Errors(), QStringList{"Cannot start the program \"/not/a/program\"."});
    QCOMPARE(TSettingsStore::OpenWithProgram(Server(), "top.txt"), QString("/gone/editor"));
    // The file is there and watched all the same.
    QCOMPARE(Content(Opened()), QByteArray("top"));
    QVERIFY(w.EditWatcher()->Watching());
  }

  // The real answerer starts the program with the file as one argument,
  // whatever characters its path holds: no shell reads it.
  void startProgramPassesTheFileAsItsOneArgument() {
    const QString program = FWork.filePath("record-args");
    const QString out = FWork.filePath("args.out");
    WriteScript(program, "printf '%s\\n' \"$#\" \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" '" +
                             QFile::encodeName(out) + "'\n");
    const QString file = FWork.filePath("a b;$(touch pwned)`id`.txt");
    Write(file, "x");
    TQtDialogs dialogs;
    QVERIFY(dialogs.StartProgram(program, file));
    QTRY_VERIFY(QFileInfo::exists(out));
    QCOMPARE(Content(out), "1\n" + QFile::encodeName(file) + "\n");
    QVERIFY(!QFileInfo::exists(FWork.filePath("pwned")));
    QVERIFY(!dialogs.StartProgram(FWork.filePath("no-such-program"), file));
  }

  // The desktop has an application when xdg-mime names one for the file's
  // type or a type it derives from (here: text/plain only).
  void desktopApplicationIsLookedUpWithXdgMime() {
    QTemporaryDir bin;
    WriteScript(bin.filePath("xdg-mime"),
                "[ \"$1 $2\" = 'query default' ] || exit 2\n"
                "[ \"$3\" = text/plain ] && echo editor.desktop\n"
                "exit 0\n");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()));
    const QString text = FWork.filePath("a.txt");
    const QString source = FWork.filePath("a.cpp");
    const QString picture = FWork.filePath("a.png");
    Write(text, "text");
    Write(source, "int main() {}\n");
    Write(picture, QByteArray::fromHex("89504e470d0a1a0a"));
    const bool plain = HasDesktopApplication(text);
    const bool derived = HasDesktopApplication(source);
    const bool none = HasDesktopApplication(picture);
    const bool notOpened = OpenWithDesktop(picture);
    // Without xdg-mime there is nothing to ask: QDesktopServices decides.
    qputenv("PATH", QFile::encodeName(FWork.filePath("empty")));
    const bool unknown = HasDesktopApplication(picture);
    qputenv("PATH", path);
    QVERIFY(plain);
    QVERIFY(derived);
    QVERIFY(!none);
    QVERIFY(!notOpened);
    QVERIFY(unknown);
  }
};

QTEST_MAIN(OpenEditTest)
#include "OpenEditTest.moc"
