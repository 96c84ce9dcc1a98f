/*
 * Keeps a directory tree and a file list in step with the directory of the FTP session. A click
 * turns a node into a remote path, enters it on the server and lists it; FillDirectory then puts
 * folders under the node and files into the list. FListedDir, FListedNode and FListedNames
 * describe the listing on view and are replaced only after a complete one. Node paths are built
 * from FRootDir and FPathSep, so ListTop has to run before the first click. When a listing fails
 * after the server has moved, FillEnteredDirectory tries to lead it back to the directory still
 * shown.
 */
#include "window/RemoteBrowser.h"

#include "core/ByteText.h"
#include "window/CommandGate.h"
#include "core/ListingEntry.h"
#include "window/Pictures.h"
#include "core/RemotePath.h"
#include "session/Session.h"
#include "session/TransferRunner.h"

#include "IdException.h"
#include "IdFTP.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>

namespace {

// The remote name kept with each tree node: the server's bytes.
constexpr int kRemoteNameRole = Qt::UserRole;

// Shows the hourglass for its lifetime.
class TWaitCursor {
 public:
  // Override cursors form a stack, so each set needs exactly one restore. The destructor does it
  // even when a listing throws; a copy would restore twice.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

QByteArray RemoteNameData(const std::string& name) {
  return QByteArray(name.data(), static_cast<qsizetype>(name.size()));
}

// The file lines line up only in a fixed-pitch font.
QFont FixedPitchFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // QFontInfo tells about the font really found, which may differ from the one asked for.
  if (!QFontInfo(font).fixedPitch()) {
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
  }
  return font;
}

}  // namespace

TRemoteBrowser::TRemoteBrowser(QSplitter* splitter, QLabel* currentDir, TCommandGate& gate,
                               TSession& session, TTransferRunner& transfers)
    : QObject(splitter), laCurrentDir(currentDir), FSession(session), FTransfers(transfers) {
  // Index 0 is the closed folder and 1 the open one; FillDirectory reads them by these positions.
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

  ListBox1 = new QListWidget(splitter);
  ListBox1->setFont(FixedPitchFont());
  // Must stay off: row n of the list belongs to FListedNames[n], and sorting would pair lines with
  // the wrong names.
  ListBox1->setSortingEnabled(false);
  ListBox1->setUniformItemSizes(true);
  ListBox1->setMinimumWidth(30);
  ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
  ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  gate.Guard(ListBox1);
}

void TRemoteBrowser::ListTop() {
  TIdFTP& ftp = FSession.Engine();
  // A system type such as "UNIX Type: L8" selects the slash; one without "UNIX" selects the
  // backslash.
  FPathSep = ftp.SystemType().find("UNIX") != std::string::npos ? '/' : '\\';
  FRootDir = ftp.CurrentDir();
  FSession.SetDirectory(FRootDir);
  FillDirectory(nullptr);
}

// Lists the server's current directory; the node only says where the folders go, null meaning the
// top level. The caller must therefore have entered the node's directory first.
void TRemoteBrowser::FillDirectory(QTreeWidgetItem* node) {
  {
    // The inner block ends the hourglass before the node is expanded.
    TWaitCursor hourglass;
    TIdFTP& ftp = FSession.Engine();
    const std::string directory = ftp.CurrentDir();
    std::vector<std::string> lines;
    FTransfers.Run(-1, [&ftp, &lines] { ftp.ListDir(&lines, "", true); });
    FSession.SetDirectory(directory);
    // Only a complete listing changes what the window shows: a failed or
    // cancelled one leaves the tree, the label and the list as they were.
    if (node)
      qDeleteAll(node->takeChildren());
    else
      tvDir->clear();
    laCurrentDir->setText(DecodeBytes(directory));
    laCurrentDir->adjustSize();
    // Judged once from all lines, then used to parse each of them.
    const TListingStyle style = ListingStyleOf(lines);
    ListBox1->clear();
    // Cleared and refilled together with the list, one name per file line, which keeps rows and
    // names parallel.
    FListedNames.clear();
    QStringList fileLines;
    QList<QTreeWidgetItem*> directories;
    QIcon folder(ImageList1.at(0));
    folder.addPixmap(ImageList1.at(1), QIcon::Selected);
    // An entry that is neither directory nor file is dropped: 3 folders, 5 files and 1 other line
    // give 3 nodes and 5 rows.
    for (const std::string& line : lines) {
      const TListingEntry entry = ParseListingLine(line, style);
      if (entry.Kind == TListingEntry::leDirectory) {
        auto* item = new QTreeWidgetItem(QStringList(DecodeBytes(entry.Name)));
        item->setIcon(0, folder);
        // The decoded text need not turn back into the same bytes, so the server's own are kept
        // beside it.
        item->setData(0, kRemoteNameRole, RemoteNameData(entry.Name));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        directories.append(item);
      } else if (entry.Kind == TListingEntry::leFile) {
        fileLines.append(FileLineText(entry));
        FListedNames.push_back(entry.Name);
      }
    }
    // One insertion for all lines: a listing can hold a hundred thousand.
    ListBox1->addItems(fileLines);
    FListedDir = directory;
    // A null node gives an invalid index, which RefreshListed turns back into null and so refills
    // the whole tree.
    FListedNode = tvDir->indexFromItem(node);
    if (node)
      node->addChildren(directories);
    else
      tvDir->addTopLevelItems(directories);
  }
  if (node)
    node->setExpanded(true);
}

void TRemoteBrowser::RefreshListed() {
  FillDirectory(tvDir->itemFromIndex(FListedNode));
}

void TRemoteBrowser::ClearTree() {
  tvDir->clear();
}

// The names go with the lines, or FileNameOfLine could match new lines to old names.
void TRemoteBrowser::Clear() {
  tvDir->clear();
  ListBox1->clear();
  FListedNames.clear();
}

QTreeWidgetItem* TRemoteBrowser::SelectedNode() const {
  const QList<QTreeWidgetItem*> selected = tvDir->selectedItems();
  return selected.isEmpty() ? nullptr : selected.constFirst();
}

// Compares addresses and never reads through the pointer, so it can be asked about a node that may
// already be deleted.
bool TRemoteBrowser::Holds(const QTreeWidgetItem* node) const {
  for (QTreeWidgetItemIterator it(tvDir); *it; ++it)
    if (*it == node)
      return true;
  return false;
}

// Passes on both the stored bytes and the shown text, since the text can have been edited.
std::string TRemoteBrowser::ListedName(const QTreeWidgetItem* node) {
  return RemotePath::NodeName(node->data(0, kRemoteNameRole).toByteArray().toStdString(), node->text(0));
}

// Climbs from the node to the top and puts each name in front: c under b under a gives a, b, c.
std::string TRemoteBrowser::NodePath(const QTreeWidgetItem* node) const {
  std::vector<std::string> names;
  for (const QTreeWidgetItem* step = node; step; step = step->parent())
    names.insert(names.begin(), ListedName(step));
  return RemotePath::NodePath(names, FPathSep);
}

// Also changes state: the root is stored back in the form SlashEndedRoot gives it.
std::string TRemoteBrowser::NodeDirectoryOf(QTreeWidgetItem* node) {
  FRootDir = RemotePath::SlashEndedRoot(FRootDir, FPathSep);
  return RemotePath::NodeDirectory(FRootDir, FPathSep, NodePath(node));
}

// A row without a line gives an empty name.
std::string TRemoteBrowser::FileNameOfLine(int row) const {
  const QListWidgetItem* item = ListBox1->item(row);
  if (!item)
    return {};
  // Equal counts mean the lines came from a listing. One line added to an empty listing makes 1
  // against 0, and its text is read instead.
  if (ListBox1->count() == static_cast<int>(FListedNames.size()))
    return FListedNames[static_cast<std::size_t>(row)];
  // A line that no listing put there is read by its text.
  return RemotePath::FileNameOfLine(EncodeText(item->text()));
}

// Leaves name untouched when it returns false.
bool TRemoteBrowser::SelectedFileName(std::string& name) const {
  const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
  if (selected.isEmpty())
    return false;
  // Of several selected lines, the one with the focus.
  const QListWidgetItem* current = ListBox1->currentItem();
  // The focused line can itself be unselected, for example after a Ctrl+click; then the first
  // selected one is taken.
  name = FileNameOfLine(ListBox1->row(current && current->isSelected() ? current : selected.first()));
  return true;
}

std::vector<std::string> TRemoteBrowser::SelectedFileNames() const {
  std::vector<int> rows;
  for (const QListWidgetItem* item : ListBox1->selectedItems())
    rows.push_back(ListBox1->row(item));
  // The selection need not come in row order; sorting gives the names as the list shows them.
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> names;
  for (int row : rows)
    names.push_back(FileNameOfLine(row));
  return names;
}

void TRemoteBrowser::tvDirClick() {
  QTreeWidgetItem* node = SelectedNode();
  if (!node)
    return;
  const std::string path = NodePath(node);
  FSession.ReturnToSession();
  FRootDir = RemotePath::SlashEndedRoot(FRootDir, FPathSep);
  // The server has to be in the node's directory before the fill, which lists whatever directory
  // is current.
  FSession.Engine().EnterDir(RemotePath::NodeDirectory(FRootDir, FPathSep, path));
  FillEnteredDirectory(node);
}

void TRemoteBrowser::FillEnteredDirectory(QTreeWidgetItem* node) {
  try {
    FillDirectory(node);
  } catch (...) {
    // The listing's error is the one to report; the way back is a courtesy.
    TIdFTP& ftp = FSession.Engine();
    // No way back is tried when nothing was listed yet or the connection or session is gone.
    if (!FListedDir.empty() && ftp.IsConnected() && !FSession.SessionLost()) {
      try {
        ftp.EnterDir(FListedDir);
      } catch (const EIdException&) {
      }
    }
    // Rethrows the listing's error; one caught on the way back has already been dropped.
    throw;
  }
}

void TRemoteBrowser::bbUpClick() {
  FSession.ReturnToSession();
  TIdFTP& ftp = FSession.Engine();
  if (RemotePath::IsTopDirectory(ftp.CurrentDir()))
    return;
  ftp.EnterParentDir();
  // With b selected under a, the branch of a is refilled. A top-level node, or none, has no parent
  // in the tree to fill.
  QTreeWidgetItem* node = SelectedNode();
  if (node && node->parent()) {
    FillEnteredDirectory(node->parent());
    return;
  }
  // The tree starts afresh from the parent, once it is listed.
  const std::string parent = ftp.CurrentDir();
  FillEnteredDirectory(nullptr);
  // Set only after the listing succeeded; had it thrown, the old tree would still need the old
  // root.
  FRootDir = parent;
}
