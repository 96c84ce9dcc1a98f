/*
 * Carries out downloads, uploads and deletions that concern several files or a whole folder. A
 * command first gathers its input (a question, a chosen local folder, the tree's node). Transfers
 * then go to the queue or run as one engine batch, whose report ends in ReportBatch; deletions go
 * straight to the session, one name after another. Drops take a longer way: they wait for the
 * event loop, are sorted into files, folders and others, and then form a single command. Local
 * paths are turned into the file system's bytes before the engine or the queue gets them.
 */
#include "window/files/FolderCommands.h"

#include "dialogs/BatchSummary.h"
#include "dialogs/Dialogs.h"
#include "window/files/FileDrop.h"
#include "session/Session.h"
#include "session/TransferRunner.h"
#include "window/CommandRunner.h"
#include "window/files/FileDialogs.h"
#include "window/queue/QueueCommands.h"
#include "window/browser/RemoteBrowser.h"

#include "FileStream.h"
#include "IdException.h"
#include "IdFTP.h"
#include "IdFTPBatch.h"
#include "IdPlainFileName.h"

#include <QFile>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace {

std::string LocalBytes(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// The local folder that receives a remote folder: a new or existing folder
// of its name inside AParent. The batch makes it when the transfer reaches
// it; a link or file in its place is refused here already (the batch
// refuses it again).
std::string LocalFolderFor(const std::string& AParent, const std::string& AName) {
  // With "/home/u" and "docs" the result is "/home/u/docs". The name comes from the server, so a
  // name such as ".." has to be refused before the path is used.
  const std::string path = AParent + "/" + AName;
  if (!IsPlainFileName(AName))
    throw EFCreateError("Cannot create file \"" + path + "\". Not a plain file name.");
  struct stat info {};
  // lstat looks at a link itself, so a link to a folder is refused as well. When lstat fails, as
  // for a path that does not exist yet, the path is accepted and a later step has to deal with it.
  if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
    throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(EEXIST));
  return path;
}

}  // namespace

TFolderCommands::TFolderCommands(const TCommandContext& context, TQueueCommands& queue)
    : QObject(context.Window), C(context), FQueue(queue) {}

void TFolderCommands::ReportBatch(const TIdBatchReport& AReport, const QString& ADoneText) {
  // The summary is tried first; the done text follows when ShowBatchSummary returns false, so a
  // report with problems does not also claim success. An empty ADoneText keeps a smooth run
  // silent.
  if (!ShowBatchSummary(C.Dialogs, C.Window, AReport) && !ADoneText.isEmpty())
    C.Dialogs.MessageBox(C.Window, QStringLiteral("Information"), ADoneText, QMessageBox::Information,
                       QMessageBox::Ok);
}

void TFolderCommands::SaveFilesInto(const std::vector<std::string>& ANames) {
  const std::optional<QString> chosen = C.Dialogs.ExecuteFileDialog(*C.FileDialogs.FolderDialog1);
  if (!chosen)
    return;
  const std::string folder = LocalBytes(*chosen);
  if (FQueue.ForSeveral())
    return FQueue.Downloads(ANames, folder);
  ReportBatch(C.Transfers.RunBatch([&](TIdFTPBatch& batch) { return batch.DownloadFiles(ANames, folder); }),
              QStringLiteral("Download completed"));
}

void TFolderCommands::DeleteFiles(const std::vector<std::string>& ANames) {
  const QMessageBox::StandardButton answer = C.Dialogs.MessageBox(
      C.Window, QStringLiteral("Confirm"), QStringLiteral("Delete %1 files?").arg(ANames.size()),
      QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes)
    return;
  // Comes after the Yes, so that a No leaves the session alone.
  C.Session.ReturnToSession();
  TIdBatchReport report;
  for (const std::string& name : ANames) {
    // A refusal is the server's word on one file; a lost session ends the batch.
    try {
      C.Session.RemoveFile(name);
      // Reached when the server accepted the deletion. With three names and the second refused,
      // the report holds 2 completed and 1 problem. Another kind of exception leaves the method,
      // and then neither the summary nor the new listing below happens.
      ++report.Completed;
    } catch (const EIdProtocolReplyError& error) {
      report.Problems.push_back({name, error.what()});
    }
  }
  ReportBatch(report, QString());
  C.Browser.tvDirClick();
}

void TFolderCommands::UploadFiles(const QStringList& APaths) {
  std::vector<std::string> paths;
  for (const QString& path : APaths)
    paths.push_back(LocalBytes(path));
  // The queue is told the target directory because its items can run later. The batch call below
  // names none and relies on the session's current directory, so the caller returns to the session
  // first.
  if (FQueue.ForSeveral())
    return FQueue.Uploads(paths, C.Browser.ListedDir());
  ReportBatch(C.Transfers.RunBatch([&](TIdFTPBatch& batch) { return batch.UploadFiles(paths); }), QString());
}

TIdBatchReport TFolderCommands::RunFolderBatch(
    const std::function<TIdBatchReport(TIdFTPBatch&)>& ABatch) {
  return C.Transfers.RunBatch([&](TIdFTPBatch& batch) {
    // Set before ABatch runs, so that it holds for the whole folder transfer.
    batch.KeepTimes = C.Session.Settings().KeepTimes;
    return ABatch(batch);
  });
}

QTreeWidgetItem* TFolderCommands::NodeAndFolder(std::string& ALocal) {
  QTreeWidgetItem* node = C.Browser.SelectedNode();
  if (!node)
    return nullptr;
  // The node is looked up first: without one the dialog does not open. ALocal is written just
  // before the node is returned, so callers must not use it after a null.
  const std::optional<QString> chosen = C.Dialogs.ExecuteFileDialog(*C.FileDialogs.FolderDialog1);
  if (!chosen)
    return nullptr;
  ALocal = LocalBytes(*chosen);
  return node;
}

void TFolderCommands::DownloadFolder() {
  std::string folder;
  QTreeWidgetItem* node = NodeAndFolder(folder);
  if (!node)
    return;
  // This may throw, and does so before a queue item is made or a transfer begins.
  const std::string local = LocalFolderFor(folder, TRemoteBrowser::ListedName(node));
  const std::string remote = C.Browser.NodeDirectoryOf(node);
  if (FQueue.ForSeveral())
    return FQueue.DownloadFolder(remote, local);
  ReportBatch(
      RunFolderBatch([&](TIdFTPBatch& batch) { return batch.DownloadFolder(remote, local); }),
      QStringLiteral("Download completed"));
}

void TFolderCommands::UploadFolder() {
  std::string local;
  QTreeWidgetItem* node = NodeAndFolder(local);
  if (!node)
    return;
  // The node's directory is the parent that receives the local folder, whereas DownloadFolder adds
  // the folder's name to the local path itself.
  const std::string remote = C.Browser.NodeDirectoryOf(node);
  if (FQueue.ForSeveral())
    FQueue.UploadFolder(local, remote);
  else
    ReportBatch(RunFolderBatch([&](TIdFTPBatch& batch) { return batch.UploadFolder(local, remote); }),
                QString());
  // The node's new subfolder shows once the node is listed again.
  C.Browser.tvDirClick();
}

void TFolderCommands::UploadDropped(const QStringList& APaths, QTreeWidgetItem* ANode) {
  // The drop ends before the upload starts: the desktop's file manager is
  // not kept waiting for its answer.
  QTimer::singleShot(0, this, [this, APaths, ANode] {
    // Between the drop and this call the tree may have changed and the node may be gone, so the
    // pointer is checked before it is used. A null node means the directory shown and passes.
    if (ANode && !C.Browser.Holds(ANode))
      return;
    C.Commands.Run([&] {
      // Sorted now and not at the drop, so a path that vanished in between is reported among the
      // others.
      const TDroppedItems items = TFileDrop::Sort(APaths);
      C.Session.ReturnToSession();
      if (ANode) {
        C.Browser.tvDir->setCurrentItem(ANode);
        // Makes the node's directory the session's current one: UploadFiles below takes no
        // directory, and CurrentDir gives this one to the folders and the queue.
        C.Session.EnterDir(C.Browser.NodeDirectoryOf(ANode));
      }
      if (FQueue.ForSeveral())
        return QueueDropped(items, ANode ? C.Session.CurrentDir() : C.Browser.ListedDir());
      // Needed for UploadFolder alone, so the session is not asked when no folder was dropped.
      const std::string remote = items.Folders.isEmpty() ? std::string() : C.Session.CurrentDir();
      TIdBatchReport report = C.Transfers.RunBatch([&](TIdFTPBatch& batch) {
        std::vector<std::string> files;
        for (const QString& path : items.Files)
          files.push_back(LocalBytes(path));
        TIdBatchReport all = files.empty() ? TIdBatchReport() : batch.UploadFiles(files);
        // Dropped folders are folder transfers; dropped files go as Upload sends them.
        batch.KeepTimes = C.Session.Settings().KeepTimes;
        for (const QString& folder : items.Folders) {
          const TIdBatchReport part = batch.UploadFolder(LocalBytes(folder), remote);
          // The parts add up to one report: 3 completed files and a folder with 5 completed and 1
          // problem give 8 and 1.
          all.Completed += part.Completed;
          all.Problems.insert(all.Problems.end(), part.Problems.begin(), part.Problems.end());
        }
        return all;
      });
      // What could not be uploaded at all joins the same report, so the person sees one summary
      // for the whole drop.
      report.Problems.insert(report.Problems.end(), items.Others.begin(), items.Others.end());
      ReportBatch(report, QString());
      C.Browser.tvDirClick();
    });
  });
}

void TFolderCommands::QueueDropped(const TDroppedItems& AItems, const std::string& ARemoteDir) {
  std::vector<std::string> files;
  for (const QString& path : AItems.Files)
    files.push_back(LocalBytes(path));
  // Files go in before folders, the same order as in the direct batch.
  FQueue.Uploads(files, ARemoteDir);
  for (const QString& folder : AItems.Folders)
    FQueue.UploadFolder(LocalBytes(folder), ARemoteDir);
  // What is neither file nor folder is told at once.
  ReportBatch({0, AItems.Others}, QString());
  C.Browser.tvDirClick();
}
