/*
 * Renames, deletes and changes the permissions of entries on the server, for the line selected in
 * the file list or the node selected in the tree. Wire ties the menu actions to these commands,
 * and a triggered action runs inside the command runner. The list and tree variants work out a
 * path and a name and then share AskNewName, DeleteFolder and ChangeMode. The person is asked
 * before the server is changed, and the list and tree are updated after the server's answer, so a
 * refusal that throws leaves them as they were.
 */
#include "window/files/ManageCommands.h"

#include "core/ByteText.h"
#include "core/RemotePath.h"
#include "dialogs/BatchSummary.h"
#include "dialogs/Dialogs.h"
#include "dialogs/PermissionsDialog.h"
#include "session/Session.h"
#include "settings/SettingsStore.h"
#include "session/TransferRunner.h"
#include "window/CommandGate.h"
#include "window/CommandRunner.h"
#include "window/browser/FileDetailsView.h"
#include "window/browser/FileList.h"
#include "window/browser/RemoteBrowser.h"
#include "window/WindowActions.h"

#include "IdException.h"
#include "IdFTP.h"
#include "IdFTPBatch.h"
#include "IdPlainFileName.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QTreeView>
#include <QTreeWidget>

namespace {

// Gives "1 file" for 1, but "0 files" and "2 files" for other counts.
QString Counted(int count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(QString::fromLatin1(count == 1 ? one : many));
}

}  // namespace

QString DeleteFolderQuestion(const QString& name, int files, int folders) {
  // The three texts go in with one arg call on purpose: chained calls would take a "%2" inside a
  // folder's name for a place to fill.
  return QStringLiteral("Delete the folder %1 with %2 and %3?")
      .arg(name, Counted(files, "file", "files"), Counted(folders, "folder", "folders"));
}

TManageCommands::TManageCommands(const TCommandContext& context, TWindowActions& actions)
    : QObject(context.Window), fmPermissions(new TfmPermissions(context.Window)), C(context) {
  Wire(actions);
}

QAction* TManageCommands::AddDetailsChoice(QMenu* AView) {
  QAction* details = AView->addAction(QStringLiteral("&Details"));
  details->setCheckable(true);
  details->setChecked(TSettingsStore::DetailsShown());
  // The stored choice is applied here, before the signal is connected, so building the menu
  // neither saves the setting nor asks the server for a listing.
  C.Browser.Files->ShowDetails(details->isChecked());
  C.Commands.Gate().Hold(details);
  connect(details, &QAction::triggered, this, [this](bool shown) {
    TSettingsStore::SetDetailsShown(shown);
    C.Browser.Files->ShowDetails(shown);
    // The setting and the view change at once; just the new listing is a command. Without a
    // connection or a listed directory there is nothing to refresh.
    C.Commands.Run([this] {
      if (C.Session.Connected() && !C.Browser.ListedDir().empty())
        C.Browser.RefreshListed();
    });
  });
  return details;
}

void TManageCommands::Wire(TWindowActions& actions) {
  // Takes a pointer to a member function, so one helper serves the six commands. Its lambdas copy
  // the pointer, because they run long after Wire has returned.
  const auto runs = [this](QAction* action, void (TManageCommands::*command)()) {
    connect(action, &QAction::triggered, this,
            [this, command] { C.Commands.Run([this, command] { (this->*command)(); }); });
  };
  runs(actions.mnRename, &TManageCommands::RenameSelected);
  runs(actions.mnDeleteFolder, &TManageCommands::DeleteSelectedFolder);
  runs(actions.mnPermissions, &TManageCommands::PermissionsOfSelected);
  runs(actions.mnRenameFolder, &TManageCommands::RenameNode);
  runs(actions.mnDeleteTreeFolder, &TManageCommands::DeleteNode);
  runs(actions.mnFolderPermissions, &TManageCommands::PermissionsOfNode);
  C.Browser.ListBox1->addAction(actions.mnRename);
  C.Browser.Files->Details->tvFiles->addAction(actions.mnRename);
  C.Browser.tvDir->addAction(actions.mnRenameFolder);
  // Delete Folder is offered for a folder of the details view only.
  QAction* deleteFolder = actions.mnDeleteFolder;
  // Decided at each opening of the menu, since the selection may have changed since the last one.
  connect(actions.PopupMenu1, &QMenu::aboutToShow, this, [this, deleteFolder] {
    TIdFTPListItem entry;
    deleteFolder->setVisible(C.Browser.Files->SelectedEntry(entry) && entry.Kind == ikFolder);
  });
}

std::optional<std::string> TManageCommands::AskNewName(const std::string& AName) {
  const QString shown = DecodeBytes(AName);
  const std::optional<QString> typed = C.Dialogs.InputBox(
      C.Window, QStringLiteral("Rename"), QStringLiteral("New name for ") + shown, shown);
  // Cancelled and unchanged end alike. The comparison uses the shown text, so a name left alone is
  // not encoded again, which could yield other bytes than the server's.
  if (!typed || *typed == shown)
    return std::nullopt;
  const std::string name = EncodeText(*typed);
  // Without this check a name such as "a/b" would turn the rename into a move to another
  // directory.
  if (!IsPlainFileName(name))
    throw EIdException(
        "\"" + name +
        "\" is not a plain file name: a name must not be empty, \".\" or \"..\", and must not "
        "hold \"/\", \"\\\" or control characters.");
  return name;
}

std::string TManageCommands::ListedPath(const std::string& AName) {
  return RemotePath::FileInDirectory(C.Browser.ListedDir(), C.Browser.PathSep(), AName);
}

void TManageCommands::RenameSelected() {
  TIdFTPListItem entry;
  if (!C.Browser.Files->SelectedEntry(entry))
    return;
  const std::optional<std::string> name = AskNewName(entry.Name);
  if (!name)
    return;
  C.Session.ReturnToSession();
  // The server comes first: if it refuses, the exception skips the next line and the list keeps
  // the old name.
  C.Session.Rename(entry.Name, *name);
  C.Browser.RenameListed(entry.Name, *name);
}

void TManageCommands::RenameNode() {
  QTreeWidgetItem* node = C.Browser.SelectedNode();
  if (!node)
    return;
  const std::optional<std::string> name = AskNewName(TRemoteBrowser::ListedName(node));
  if (!name)
    return;
  // Both paths are worked out before the tree changes. With "/" as separator, renaming "/pub/old"
  // to "new" goes from "/pub/old" to "/pub/new"; a top-level node has no parent node, so the root
  // directory stands in.
  const std::string from = C.Browser.NodeDirectoryOf(node);
  const std::string parent =
      node->parent() ? C.Browser.NodeDirectoryOf(node->parent()) : C.Browser.RootDir();
  C.Session.ReturnToSession();
  C.Session.Rename(from, RemotePath::FileInDirectory(parent, C.Browser.PathSep(), *name));
  // Asked while the tree still has its old names; the answer is used after the rename.
  const bool listedInside = C.Browser.ListedWithin(node);
  // A child of the listed node may also be shown in the file list, so the listing is renamed;
  // elsewhere the tree's node is enough.
  if (node->parent() == C.Browser.ListedNode())
    C.Browser.RenameListed(TRemoteBrowser::ListedName(node), *name);
  else
    C.Browser.RenameNode(node, *name);
  // The server's directory was in the folder under its old name: it is entered by the new one.
  if (listedInside) {
    C.Browser.tvDir->setCurrentItem(C.Browser.ListedNode());
    C.Browser.tvDirClick();
  }
}

void TManageCommands::DeleteSelectedFolder() {
  TIdFTPListItem entry;
  if (!C.Browser.Files->SelectedEntry(entry) || entry.Kind != ikFolder)
    return;
  DeleteFolder(ListedPath(entry.Name), entry.Name,
               C.Browser.ChildNode(C.Browser.ListedNode(), entry.Name));
}

void TManageCommands::DeleteNode() {
  QTreeWidgetItem* node = C.Browser.SelectedNode();
  if (node)
    DeleteFolder(C.Browser.NodeDirectoryOf(node), TRemoteBrowser::ListedName(node), node);
}

void TManageCommands::DeleteFolder(const std::string& APath, const std::string& AName,
                                   QTreeWidgetItem* ANode) {
  C.Session.ReturnToSession();
  // One walk: what the question counts is exactly what is deleted.
  TIdFTPBatch::TFolderPlan plan;
  const TIdBatchReport walk = C.Transfers.RunBatch([&](TIdFTPBatch& batch) {
    plan = batch.PlanFolder(APath);
    return batch.Report();
  });
  // What the walk cannot take, the deletion refuses: nothing is asked or deleted.
  if (ShowBatchSummary(C.Dialogs, C.Window, walk))
    return;
  // Links are counted as files: 3 files, 2 links and 1 folder read as "5 files and 1 folder".
  const QMessageBox::StandardButton answer = C.Dialogs.MessageBox(
      C.Window, QStringLiteral("Confirm"),
      DeleteFolderQuestion(DecodeBytes(AName), plan.Count.Files + plan.Count.Links,
                           plan.Count.Folders),
      QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes)
    return;
  const TIdBatchReport report =
      C.Transfers.RunBatch([&](TIdFTPBatch& batch) { return batch.DeletePlanned(plan); });
  ShowBatchSummary(C.Dialogs, C.Window, report);
  // The tree is told whether the deletion had no problems, since a refused entry can leave the
  // folder in place. ANode may be null when the details view's folder has no node; then a new
  // listing does the work.
  if (ANode)
    C.Browser.FolderRemoved(ANode, report.Problems.empty());
  else if (C.Browser.Files->DetailsShown())
    C.Browser.RefreshListed();
}

void TManageCommands::PermissionsOfSelected() {
  TIdFTPListItem entry;
  if (!C.Browser.Files->SelectedEntry(entry))
    return;
  // A file is passed by its bare name, which the server resolves in its current directory.
  const bool folder = entry.Kind == ikFolder;
  // A folder goes by its path: a recursive change walks from it.
  if (ChangeMode(folder ? ListedPath(entry.Name) : entry.Name, entry.Name, entry.Mode, folder) &&
      C.Browser.Files->DetailsShown())
    C.Browser.RefreshListed();
}

void TManageCommands::PermissionsOfNode() {
  QTreeWidgetItem* node = C.Browser.SelectedNode();
  // The order of the conditions matters: ChangeMode shows the dialog and does the work, and the
  // tests after it merely decide on a refresh. A node brings no known mode, hence nullopt.
  if (node &&
      ChangeMode(C.Browser.NodeDirectoryOf(node), TRemoteBrowser::ListedName(node), std::nullopt,
                 true) &&
      node->parent() == C.Browser.ListedNode() && C.Browser.Files->DetailsShown())
    C.Browser.RefreshListed();
}

bool TManageCommands::ChangeMode(const std::string& APath, const std::string& AName,
                                 std::optional<uint32_t> AMode, bool AFolder) {
  // An unknown mode starts the dialog at 0755 for a folder and 0644 for a file.
  fmPermissions->SetUp(DecodeBytes(AName), AMode.value_or(AFolder ? 0755 : 0644), AFolder);
  if (C.Dialogs.ShowModal(*fmPermissions) != QDialog::Accepted)
    return false;
  const uint32_t mode = fmPermissions->Mode().value_or(0);
  C.Session.ReturnToSession();
  if (!fmPermissions->Recursive()) {
    C.Session.ChangeMode(APath, mode);
    return true;
  }
  // Files get a mode of their own in a recursive change: folders need the execute bit to be
  // entered, and one shared mode would put it on plain files too.
  const uint32_t fileMode = fmPermissions->FileMode().value_or(0644);
  ShowBatchSummary(C.Dialogs, C.Window, C.Transfers.RunBatch([&](TIdFTPBatch& batch) {
    return batch.ChangeModeTree(APath, fileMode, mode);
  }));
  // True even when the summary listed problems: part of the tree may have changed, so the caller
  // should still refresh.
  return true;
}
