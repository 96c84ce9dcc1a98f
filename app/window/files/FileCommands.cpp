#include "window/files/FileCommands.h"

#include "core/ByteText.h"
#include "dialogs/Dialogs.h"
#include "window/files/EditWatcher.h"
#include "dialogs/ExistingFileQuestion.h"
#include "window/files/OpenWith.h"
#include "core/RemotePath.h"
#include "ReplacingFileStream.h"
#include "core/TempFolder.h"
#include "session/Session.h"
#include "session/TransferRunner.h"
#include "window/CommandRunner.h"
#include "window/files/FileDialogs.h"
#include "window/browser/FileList.h"
#include "window/files/FolderCommands.h"
#include "window/queue/QueueCommands.h"
#include "window/browser/RemoteBrowser.h"

#include "FileStream.h"
#include "IdFTP.h"
#include "IdFTPBatchNames.h"
#include "IdPlainFileName.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTreeWidget>
#include <QWidget>

#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removes a file that is being written unless told to keep it: a download
// that failed leaves nothing behind.
class TPartialFile {
 public:
  explicit TPartialFile(std::string path) : FPath(std::move(path)) {}
  ~TPartialFile() {
    if (!FKept)
      ::unlink(FPath.c_str());
  }
  TPartialFile(const TPartialFile&) = delete;
  TPartialFile& operator=(const TPartialFile&) = delete;
  void Keep() { FKept = true; }

 private:
  std::string FPath;
  bool FKept = false;
};

}  // namespace

TFileCommands::TFileCommands(const TCommandContext& context, TFolderCommands& folders, TQueueCommands& queue)
    : QObject(context.Window), C(context), FFolders(folders), FQueue(queue) {
  FOpenWith = std::make_unique<TOpenWith>(C.Dialogs, C.Window);
  EditWatcher = new TEditWatcher(C.Window);
  // A change during another command is taken up once that command has ended.
  connect(EditWatcher, &TEditWatcher::Changed, this, [this] {
    if (!C.Commands.Run([this] { UploadChangedFile(); }))
      EditWatcher->Retry();
  });
}

TFileCommands::~TFileCommands() = default;

bool TFileCommands::SizeSelected(std::string& AName) {
  if (!C.Browser.SelectedFileName(AName))
    return false;
  C.Session.ReturnToSession();
  C.Transfers.ExpectedSize() = C.Session.FileSize(AName);
  return true;
}

void TFileCommands::OpenSelected() {
  // A folder of the details view opens as a click on its node does.
  TIdFTPListItem entry;
  if (C.Browser.Files->SelectedEntry(entry) && entry.Kind == ikFolder) {
    if (QTreeWidgetItem* node = C.Browser.ChildNode(C.Browser.ListedNode(), entry.Name)) {
      C.Browser.tvDir->setCurrentItem(node);
      C.Browser.tvDirClick();
    }
    return;
  }
  std::string name;
  if (!SizeSelected(name))
    return;
  const int64_t expected = C.Transfers.ExpectedSize();
  EditWatcher->Stop();
  if (!FTempFile.empty())
    ::unlink(FTempFile.c_str());  // a failure to delete is ignored
  // The server's name becomes a local path only inside the user's private
  // folder, and only when it is one plain file name.
  const std::string path = CreatePrivateTempFile(name);
  TPartialFile partial(path);
  {
    // The file just made, never a link put in its place since.
    TFileStream local(AT_FDCWD, path, path);
    C.Transfers.Run(expected, [&] { C.Session.Download(name, local, false); });
  }
  // A file that the server cut short is never opened.
  C.Session.CheckTransferComplete();
  partial.Keep();
  FTempFile = path;
  const QString local = QFile::decodeName(QByteArray::fromStdString(path));
  // Watched before any program has it, so that no early save slips by.
  EditWatcher->Watch(local, {C.Session.ServerName(), C.Browser.ListedDir(), name});
  FOpenWith->Open(local, C.Session.OpenWithServer());
}

void TFileCommands::SaveSelectedAs() {
  const std::vector<std::string> names = C.Browser.SelectedFileNames();
  if (names.size() > 1)
    return FFolders.SaveFilesInto(names);
  if (FQueue.ForSingleFiles())
    return QueueSelectedAs();
  std::string name;
  if (!SizeSelected(name))
    return;
  const int64_t expected = C.Transfers.ExpectedSize();
  QFileDialog& dialog = *C.FileDialogs.SaveDialog1;
  dialog.selectFile(IsPlainFileName(name) ? DecodeBytes(name) : QString());
  const std::optional<QString> chosen = C.Dialogs.ExecuteFileDialog(dialog);
  if (!chosen)
    return;
  std::string target = QFile::encodeName(*chosen).toStdString();
  if (!AskBeforeSaving(name, target))
    return;
  {
    // A failed download must not cost the file that was there before.
    TReplacingFileStream local(target);
    C.Transfers.Run(expected, [&] { C.Session.Download(name, local, false); });
    C.Session.CheckTransferComplete();
    local.Commit();
  }
  DownloadCompleted();
}

void TFileCommands::QueueSelectedAs() {
  std::string name;
  if (!C.Browser.SelectedFileName(name))
    return;
  QFileDialog& dialog = *C.FileDialogs.SaveDialog1;
  dialog.selectFile(IsPlainFileName(name) ? DecodeBytes(name) : QString());
  const std::optional<QString> chosen = C.Dialogs.ExecuteFileDialog(dialog);
  if (!chosen)
    return;
  // The listing's size, as for several files: a shorter local file can then resume.
  int64_t size = -1;
  for (const TIdFTPListItem& entry : C.Browser.Files->ShownEntries())
    if (entry.Name == name)
      size = entry.Size;
  FQueue.Download(RemotePath::FileInDirectory(C.Browser.ListedDir(), C.Browser.PathSep(), name),
                  QFile::encodeName(*chosen).toStdString(), size);
}

void TFileCommands::DownloadCompleted() {
  C.Dialogs.MessageBox(C.Window, QStringLiteral("Information"), QStringLiteral("Download completed"),
                     QMessageBox::Information, QMessageBox::Ok);
}

bool TFileCommands::AskBeforeSaving(const std::string& AName, std::string& ATarget) {
  const int64_t expected = C.Transfers.ExpectedSize();
  struct stat info {};
  // Only a plain file is continued: appending through a link could write anywhere.
  if (::lstat(ATarget.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size >= expected ||
      !C.Session.CanResume())
    return true;
  TExistingFileQuestion question(C.Dialogs, false, C.Window);
  switch (question.Ask({AName, ATarget, info.st_size, expected, true})) {
    case TIdExistingAction::eaOverwrite:
      return true;
    case TIdExistingAction::eaRename:
      ATarget = BatchNames::FreeLocalName(ATarget);
      return true;
    case TIdExistingAction::eaSkip:
      return false;
    case TIdExistingAction::eaResume:
      break;
  }
  {
    // Never through a link put in the file's place since it was looked at.
    TFileStream local(AT_FDCWD, ATarget, ATarget);
    const int64_t kept = local.Size();
    local.SetPosition(kept);
    C.Transfers.Run(expected, [&] { C.Session.Download(AName, local, true); });
    if (C.Session.ServerAborted()) {
      // What the server cut short comes off again: the file stays as it was.
      local.SetPosition(kept);
      local.Truncate();
      C.Session.CheckTransferComplete();
    }
  }
  DownloadCompleted();
  return false;
}

void TFileCommands::UploadChosen() {
  const QStringList chosen = C.Dialogs.ExecuteFilesDialog(*C.FileDialogs.OpenDialog1);
  if (chosen.isEmpty())
    return;
  C.Session.ReturnToSession();
  if (chosen.size() > 1) {
    FFolders.UploadFiles(chosen);
  } else if (FQueue.ForSingleFiles()) {
    const QByteArray local = QFile::encodeName(chosen.constFirst());
    const QByteArray name = QFile::encodeName(QFileInfo(chosen.constFirst()).fileName());
    FQueue.Upload(local.toStdString(),
                  RemotePath::FileInDirectory(C.Browser.ListedDir(), C.Browser.PathSep(), name.toStdString()));
  } else {
    TFileStream local(QFile::encodeName(chosen.constFirst()).toStdString(), fmOpenRead);
    const std::string remote = QFile::encodeName(QFileInfo(chosen.constFirst()).fileName()).toStdString();
    C.Transfers.Run(local.Size(), [&] { C.Session.Upload(local, remote); });
    C.Session.CheckTransferComplete();
  }
  C.Browser.tvDirClick();
}

void TFileCommands::DeleteSelected() {
  const std::vector<std::string> names = C.Browser.SelectedFileNames();
  if (names.size() > 1)
    return FFolders.DeleteFiles(names);
  std::string name;
  if (!C.Browser.SelectedFileName(name))
    return;
  const QMessageBox::StandardButton answer = C.Dialogs.MessageBox(
      C.Window, QStringLiteral("Confirm"), QStringLiteral("Delete current file\n") + DecodeBytes(name),
      QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes)
    return;
  C.Session.ReturnToSession();
  C.Session.RemoveFile(name);
  C.Browser.tvDirClick();
}

void TFileCommands::CreateDirectory() {
  const std::optional<QString> typed =
      C.Dialogs.InputBox(C.Window, QStringLiteral("New Directory"),
                       QStringLiteral("Input directory name to be created"), QString());
  if (!typed)
    return;
  C.Session.ReturnToSession();
  C.Session.MakeDir(EncodeText(*typed));
  C.Browser.tvDirClick();
}

void TFileCommands::UploadChangedFile() {
  if (!EditWatcher->TakeChange())
    return;
  const TRemoteOrigin origin = EditWatcher->Origin();
  const QString name = DecodeBytes(origin.Name);
  // Never into a server that merely has a directory of the same name.
  if (origin.Server != C.Session.ServerName()) {
    C.Dialogs.MessageBox(C.Window, QStringLiteral("Information"),
                       QStringLiteral("The file ") + name +
                           QStringLiteral(" has changed, but it came from another server than "
                                          "this session's: it is not uploaded."),
                       QMessageBox::Information, QMessageBox::Ok);
    return;
  }
  const QMessageBox::StandardButton answer = C.Dialogs.MessageBox(
      C.Window, QStringLiteral("Confirm"),
      QStringLiteral("The file ") + name + QStringLiteral(" has changed. Upload it back to the server?"),
      QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes)
    return;
  // A path of its own: the server's current directory stays the one shown.
  const std::string remote = RemotePath::FileInDirectory(origin.Directory, C.Browser.PathSep(), origin.Name);
  if (FQueue.ForSeveral())
    return FQueue.Upload(QFile::encodeName(EditWatcher->Path()).toStdString(), remote);
  C.Session.ReturnToSession();
  {
    TFileStream local(QFile::encodeName(EditWatcher->Path()).toStdString(), fmOpenRead);
    C.Transfers.Run(local.Size(), [&] { C.Session.Upload(local, remote); });
    C.Session.CheckTransferComplete();
  }
  if (origin.Directory == C.Browser.ListedDir())
    C.Browser.RefreshListed();
}
