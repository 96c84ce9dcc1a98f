/*
 * Lists the directory where the session stands and shows it in the tree and the file list;
 * FListedDir and FListedNode then record what the window shows. Callers move the session first and
 * fill afterwards, and FillEnteredDirectory moves it back when the listing throws. ListTop has to
 * come before the other moves, as it sets the separator and the root that node paths are joined
 * to. Each node keeps its remote name as bytes beside the decoded text, and a path is gathered
 * from the node up through its parents.
 */
#include "window/browser/RemoteBrowser.h"

#include "core/ByteText.h"
#include "window/CommandGate.h"
#include "window/browser/FileList.h"
#include "window/Pictures.h"
#include "core/RemotePath.h"
#include "session/Session.h"
#include "session/TransferRunner.h"

#include "IdException.h"
#include "IdFTP.h"
#include "IdRemoteFileSystem.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// The remote name kept with each tree node: the server's bytes.
constexpr int kRemoteNameRole = Qt::UserRole;

// Shows the hourglass for its lifetime.
class TWaitCursor {
 public:
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  // A copy would restore the cursor twice and take off an override that someone else had set.
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// The length is passed along, so a name with a zero byte in it is kept whole.
QByteArray RemoteNameData(const std::string& name) {
  return QByteArray(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

TRemoteBrowser::TRemoteBrowser(QSplitter* splitter, QLabel* currentDir, TCommandGate& gate,
                               TSession& session, TTransferRunner& transfers)
    : QObject(splitter), laCurrentDir(currentDir), FSession(session), FTransfers(transfers) {
  ImageList1 = {FolderClosedPicture(), FolderOpenPicture()};
  tvDir = new QTreeWidget(splitter);
  tvDir->setHeaderHidden(true);
  tvDir->setColumnCount(1);
  tvDir->setIndentation(19);
  tvDir->setRootIsDecorated(true);
  tvDir->setSortingEnabled(false);
  tvDir->setIconSize(QSize(16, 16));
  tvDir->setEditTriggers(QAbstractItemView::EditKeyPressed);
  tvDir->setMinimumWidth(30);
  tvDir->setContextMenuPolicy(Qt::CustomContextMenu);
  gate.Guard(tvDir);

  Files = new TFileList(splitter, gate);
  ListBox1 = Files->ListBox1;
}

// FRootDir is set before the listing here, so it holds the server's directory even when
// FillDirectory throws.
void TRemoteBrowser::ListTop() {
  // SFTP's paths are always POSIX paths.
  FPathSep = FSession.Sftp() || FSession.Engine().SystemType().find("UNIX") != std::string::npos ? '/' : '\\';
  FRootDir = FSession.CurrentDir();
  FSession.SetDirectory(FRootDir);
  FillDirectory(nullptr);
}

// The node has to stay in the tree until the listing is done, because its children are replaced
// only then.
void TRemoteBrowser::FillDirectory(QTreeWidgetItem* node) {
  {
    TWaitCursor hourglass;
    const std::string directory = FSession.CurrentDir();
    std::vector<std::string> lines;
    std::vector<TIdFTPListItem> entries;
    // Read once, so that the kind of listing asked for and the view that is filled agree. The
    // lambda below writes to these locals by reference, so Run must be finished with it when it
    // returns.
    const bool details = Files->DetailsShown();
    // The details view asks for the entries (MLSD when the server has it);
    // the lines ask exactly what they always did (over SFTP the server's
    // "ls -l" lines).
    FTransfers.Run(-1, [&] {
      if (FSession.Sftp() && details)
        entries = FSession.Remote().ListEntries("");
      else if (FSession.Sftp())
        FSession.Remote().ListLines("", [&lines](std::string_view line) { lines.emplace_back(line); });
      else if (details)
        entries = FSession.Engine().ListEntries("");
      else
        FSession.Engine().ListDir(&lines, "", true);
    });
    FSession.SetDirectory(directory);
    // Only a complete listing changes what the window shows: a failed or
    // cancelled one leaves the tree, the label and the list as they were.
    if (node)
      qDeleteAll(node->takeChildren());
    else
      tvDir->clear();
    laCurrentDir->setText(DecodeBytes(directory));
    laCurrentDir->adjustSize();
    QList<QTreeWidgetItem*> directories;
    for (const std::string& name :
         details ? Files->ShowEntries(std::move(entries)) : Files->ShowLines(lines))
      directories.append(NewFolderNode(name));
    FListedDir = directory;
    // A null node gives an invalid index, which ListedNode turns back into null. The index also
    // becomes invalid when its node is deleted, where a plain pointer would dangle.
    FListedNode = tvDir->indexFromItem(node);
    if (node)
      node->addChildren(directories);
    else
      tvDir->addTopLevelItems(directories);
  }
  if (node)
    node->setExpanded(true);
}

// The new node belongs to no tree yet; FillDirectory hands it over with addChildren or
// addTopLevelItems.
QTreeWidgetItem* TRemoteBrowser::NewFolderNode(const std::string& name) const {
  QIcon folder(ImageList1.at(0));
  folder.addPixmap(ImageList1.at(1), QIcon::Selected);
  auto* item = new QTreeWidgetItem(QStringList(DecodeBytes(name)));
  item->setIcon(0, folder);
  item->setData(0, kRemoteNameRole, RemoteNameData(name));
  // Tree items are not editable by default, and without this flag the edit key set for tvDir would
  // do nothing.
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  return item;
}

// FillDirectory goes by the session's current directory, not by FListedDir, so the session has to
// be in the shown directory when this is called.
void TRemoteBrowser::RefreshListed() {
  FillDirectory(tvDir->itemFromIndex(FListedNode));
}

void TRemoteBrowser::ClearTree() {
  tvDir->clear();
}

void TRemoteBrowser::Clear() {
  tvDir->clear();
  Files->Clear();
}

QTreeWidgetItem* TRemoteBrowser::SelectedNode() const {
  const QList<QTreeWidgetItem*> selected = tvDir->selectedItems();
  return selected.isEmpty() ? nullptr : selected.constFirst();
}

// The pointer is only compared, not followed, so it may belong to a node that has been deleted.
// The search walks the whole tree.
bool TRemoteBrowser::Holds(const QTreeWidgetItem* node) const {
  for (QTreeWidgetItemIterator it(tvDir); *it; ++it)
    if (*it == node)
      return true;
  return false;
}

std::string TRemoteBrowser::ListedName(const QTreeWidgetItem* node) {
  return RemotePath::NodeName(node->data(0, kRemoteNameRole).toByteArray().toStdString(), node->text(0));
}

std::string TRemoteBrowser::NodePath(const QTreeWidgetItem* node) const {
  std::vector<std::string> names;
  // Each parent goes in front, so the names run from the top down: node c in b in a gives a, b, c.
  for (const QTreeWidgetItem* step = node; step; step = step->parent())
    names.insert(names.begin(), ListedName(step));
  return RemotePath::NodePath(names, FPathSep);
}

std::string TRemoteBrowser::NodeDirectoryOf(QTreeWidgetItem* node) {
  // The root is replaced by its slash-ended form for later calls too, which is why this method is
  // not const.
  FRootDir = RemotePath::SlashEndedRoot(FRootDir, FPathSep);
  return RemotePath::NodeDirectory(FRootDir, FPathSep, NodePath(node));
}

std::string TRemoteBrowser::FileNameOfLine(int row) const {
  return Files->FileNameOfLine(row);
}

bool TRemoteBrowser::SelectedFileName(std::string& name) const {
  return Files->SelectedFileName(name);
}

std::vector<std::string> TRemoteBrowser::SelectedFileNames() const {
  return Files->SelectedFileNames();
}

void TRemoteBrowser::RenameListed(const std::string& name, const std::string& newName) {
  Files->RenameEntry(name, newName);
  // Looked up by the old name, among the direct children of the listed node only.
  if (QTreeWidgetItem* node = ChildNode(ListedNode(), name))
    RenameNode(node, newName);
}

// The text and the bytes change together because ListedName works from both. Between the two
// calls, a slot on itemChanged would find the new text beside the old bytes.
void TRemoteBrowser::RenameNode(QTreeWidgetItem* node, const std::string& newName) {
  node->setText(0, DecodeBytes(newName));
  node->setData(0, kRemoteNameRole, RemoteNameData(newName));
}

void TRemoteBrowser::FolderRemoved(QTreeWidgetItem* node, bool gone) {
  // This and the parent's path are settled before anything is deleted: deletion can invalidate
  // FListedNode, and the walk up from it would then miss the node.
  const bool listedInside = ListedWithin(node);
  QTreeWidgetItem* parent = node->parent();
  const std::string parentDir = parent ? NodeDirectoryOf(parent) : FRootDir;
  if (gone)
    delete node;
  else
    qDeleteAll(node->takeChildren());
  if (listedInside) {
    // The server's directory was in the folder: the window goes where it still exists.
    FSession.EnterDir(parentDir);
    FillEnteredDirectory(parent);
  } else if (parent == ListedNode() && Files->DetailsShown()) {
    // The details view has a row for the folder, which a new listing brings up to date; the lines
    // view shows files only.
    RefreshListed();
  }
}

bool TRemoteBrowser::ListedWithin(const QTreeWidgetItem* node) const {
  // Starts at the listed node itself, so the node's own folder counts. With the top level shown
  // there is no node to start from and the answer is false.
  for (const QTreeWidgetItem* step = ListedNode(); step; step = step->parent())
    if (step == node)
      return true;
  return false;
}

QTreeWidgetItem* TRemoteBrowser::ListedNode() const {
  return tvDir->itemFromIndex(FListedNode);
}

QTreeWidgetItem* TRemoteBrowser::ChildNode(QTreeWidgetItem* parent, const std::string& name) const {
  const int count = parent ? parent->childCount() : tvDir->topLevelItemCount();
  for (int i = 0; i < count; ++i) {
    QTreeWidgetItem* child = parent ? parent->child(i) : tvDir->topLevelItem(i);
    if (ListedName(child) == name)
      return child;
  }
  return nullptr;
}

void TRemoteBrowser::tvDirClick() {
  QTreeWidgetItem* node = SelectedNode();
  if (!node)
    return;
  const std::string path = NodePath(node);
  FSession.ReturnToSession();
  FRootDir = RemotePath::SlashEndedRoot(FRootDir, FPathSep);
  FSession.EnterDir(RemotePath::NodeDirectory(FRootDir, FPathSep, path));
  // The session is in the node's directory by now, and that is what gets listed.
  FillEnteredDirectory(node);
}

void TRemoteBrowser::FillEnteredDirectory(QTreeWidgetItem* node) {
  try {
    FillDirectory(node);
  } catch (...) {
    // The listing's error is the one to report; the way back is a courtesy.
    if (!FListedDir.empty() && FSession.Connected() && !FSession.SessionLost()) {
      try {
        FSession.EnterDir(FListedDir);
      } catch (const EIdException&) {
      }
    }
    // The inner handler has ended, so this passes on the listing's exception, not one from the way
    // back.
    throw;
  }
}

void TRemoteBrowser::bbUpClick() {
  FSession.ReturnToSession();
  if (RemotePath::IsTopDirectory(FSession.CurrentDir()))
    return;
  FSession.EnterParentDir();
  QTreeWidgetItem* node = SelectedNode();
  if (node && node->parent()) {
    FillEnteredDirectory(node->parent());
    return;
  }
  // The tree starts afresh from the parent, once it is listed.
  const std::string parent = FSession.CurrentDir();
  FillEnteredDirectory(nullptr);
  // Moved up only after the listing succeeded: when it throws, the old tree stays, and its paths
  // still start at the old root. Going up from /home/u to /home leaves /home as the root and its
  // folders as the top level.
  FRootDir = parent;
}
