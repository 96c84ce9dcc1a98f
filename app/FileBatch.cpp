// The main window's commands on many files and whole folders: several
// selected files, Save As onto a file that can resume, the tree's folder
// commands and drops from the desktop. Each runs as one batch of the engine
// with one summary at its end.

#include "main.h"

#include "BatchSummary.h"
#include "ByteText.h"
#include "Dialogs.h"
#include "ExistingFileQuestion.h"
#include "FileDrop.h"
#include "RemotePath.h"
#include "TempFolder.h"

#include "FileStream.h"
#include "IdException.h"
#include "IdFTP.h"
#include "IdFTPBatchNames.h"
#include "IdPlainFileName.h"

#include <QFile>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The remote name kept with each tree node (as main.cpp stores it).
std::string ListedName(const QTreeWidgetItem* node) {
  return RemotePath::NodeName(node->data(0, Qt::UserRole).toByteArray().toStdString(), node->text(0));
}

std::string LocalBytes(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// The local folder that receives a remote folder: a new or existing folder
// of its name inside AParent. The batch makes it when the transfer reaches
// it; a link or file in its place is refused here already (the batch
// refuses it again).
std::string LocalFolderFor(const std::string& AParent, const std::string& AName) {
  const std::string path = AParent + "/" + AName;
  if (!IsPlainFileName(AName))
    throw EFCreateError("Cannot create file \"" + path + "\". Not a plain file name.");
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
    throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(EEXIST));
  return path;
}

bool TreeHolds(QTreeWidget* tree, const QTreeWidgetItem* node) {
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if (*it == node)
      return true;
  return false;
}

}  // namespace

TIdBatchReport TfmMain::RunBatch(const std::function<TIdBatchReport(TIdFTPBatch&)>& ABatch) {
  ReturnToSession();
  TIdFTPBatch batch(*FTP);
  // Read at each batch: the file may have been edited since the start.
  const TAppSettings limits = TAppSettings::Load();
  batch.MaxFolders = limits.BatchMaxFolders;
  batch.MaxFiles = limits.BatchMaxFiles;
  batch.MaxListingBytes = limits.BatchMaxListingBytes;
  TExistingFileQuestion question(Dialogs, true, this);
  batch.OnExisting = [&question](const TIdExistingFile& file) { return question.Ask(file); };
  batch.OnFile = [this](const TIdBatchFile& file) {
    ExpectedSize = file.Size;
    FTransferSize = file.Size;
    Progress.Start(file.Size);
    FBatchProgress.Start(file);
    DrawProgress();
  };
  TIdBatchReport report;
  FBatchProgress = TBatchProgress();
  FBatch = &batch;
  try {
    RunTransfer(-1, [&] { report = ABatch(batch); });
  } catch (...) {
    FBatch = nullptr;
    FBatchProgress = TBatchProgress();
    throw;
  }
  FBatch = nullptr;
  FBatchProgress = TBatchProgress();
  return report;
}

void TfmMain::ReportBatch(const TIdBatchReport& AReport, const QString& ADoneText) {
  if (!ShowBatchSummary(Dialogs, this, AReport) && !ADoneText.isEmpty())
    Dialogs.MessageBox(this, QStringLiteral("Information"), ADoneText, QMessageBox::Information,
                       QMessageBox::Ok);
}

void TfmMain::SaveFilesInto(const std::vector<std::string>& ANames) {
  const std::optional<QString> chosen = Dialogs.ExecuteFileDialog(*FolderDialog1);
  if (!chosen)
    return;
  const std::string folder = LocalBytes(*chosen);
  ReportBatch(RunBatch([&](TIdFTPBatch& batch) { return batch.DownloadFiles(ANames, folder); }),
              QStringLiteral("Download completed"));
}

void TfmMain::DeleteFiles(const std::vector<std::string>& ANames) {
  const QMessageBox::StandardButton answer = Dialogs.MessageBox(
      this, QStringLiteral("Confirm"), QStringLiteral("Delete %1 files?").arg(ANames.size()),
      QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes)
    return;
  ReturnToSession();
  TIdBatchReport report;
  for (const std::string& name : ANames) {
    // A refusal is the server's word on one file; a lost session ends the batch.
    try {
      FTP->RemoveFile(name);
      ++report.Completed;
    } catch (const EIdProtocolReplyError& error) {
      report.Problems.push_back({name, error.what()});
    }
  }
  ReportBatch(report, QString());
  tvDirClick();
}

bool TfmMain::AskBeforeSaving(const std::string& AName, std::string& ATarget) {
  struct stat info {};
  // Only a plain file is continued: appending through a link could write anywhere.
  if (::lstat(ATarget.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size >= ExpectedSize ||
      !FTP->ProbeResume())
    return true;
  TExistingFileQuestion question(Dialogs, false, this);
  switch (question.Ask({AName, ATarget, info.st_size, ExpectedSize, true})) {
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
    RunTransfer(ExpectedSize, [&] { FTP->Retrieve(AName, local, true); });
    if (FTP->ServerAborted()) {
      // What the server cut short comes off again: the file stays as it was.
      local.SetPosition(kept);
      local.Truncate();
      FTP->CheckTransferComplete();
    }
  }
  Dialogs.MessageBox(this, QStringLiteral("Information"), QStringLiteral("Download completed"),
                     QMessageBox::Information, QMessageBox::Ok);
  return false;
}

std::string TfmMain::NodeDirectoryOf(QTreeWidgetItem* node) {
  RootDir = RemotePath::SlashEndedRoot(RootDir, PathSep);
  return RemotePath::NodeDirectory(RootDir, PathSep, NodePath(node));
}

void TfmMain::mnDownloadFolderClick() {
  QTreeWidgetItem* node = SelectedNode();
  if (!node)
    return;
  const std::optional<QString> chosen = Dialogs.ExecuteFileDialog(*FolderDialog1);
  if (!chosen)
    return;
  const std::string local = LocalFolderFor(LocalBytes(*chosen), ListedName(node));
  const std::string remote = NodeDirectoryOf(node);
  ReportBatch(RunBatch([&](TIdFTPBatch& batch) { return batch.DownloadFolder(remote, local); }),
              QStringLiteral("Download completed"));
}

void TfmMain::mnUploadFolderClick() {
  QTreeWidgetItem* node = SelectedNode();
  if (!node)
    return;
  const std::optional<QString> chosen = Dialogs.ExecuteFileDialog(*FolderDialog1);
  if (!chosen)
    return;
  const std::string local = LocalBytes(*chosen);
  const std::string remote = NodeDirectoryOf(node);
  ReportBatch(RunBatch([&](TIdFTPBatch& batch) { return batch.UploadFolder(local, remote); }), QString());
  // The node's new subfolder shows once the node is listed again.
  tvDirClick();
}

void TfmMain::DropFiles(const QStringList& APaths, QTreeWidgetItem* ANode) {
  // The drop ends before the upload starts: the desktop's file manager is
  // not kept waiting for its answer.
  QTimer::singleShot(0, this, [this, APaths, ANode] {
    if (ANode && !TreeHolds(tvDir, ANode))
      return;
    RunCommand([&] {
      const TDroppedItems items = TFileDrop::Sort(APaths);
      ReturnToSession();
      if (ANode) {
        tvDir->setCurrentItem(ANode);
        FTP->EnterDir(NodeDirectoryOf(ANode));
      }
      const std::string remote = items.Folders.isEmpty() ? std::string() : FTP->CurrentDir();
      TIdBatchReport report = RunBatch([&](TIdFTPBatch& batch) {
        std::vector<std::string> files;
        for (const QString& path : items.Files)
          files.push_back(LocalBytes(path));
        TIdBatchReport all = files.empty() ? TIdBatchReport() : batch.UploadFiles(files);
        for (const QString& folder : items.Folders) {
          const TIdBatchReport part = batch.UploadFolder(LocalBytes(folder), remote);
          all.Completed += part.Completed;
          all.Problems.insert(all.Problems.end(), part.Problems.begin(), part.Problems.end());
        }
        return all;
      });
      report.Problems.insert(report.Problems.end(), items.Others.begin(), items.Others.end());
      ReportBatch(report, QString());
      tvDirClick();
    });
  });
}
