#pragma once
// The server's directories as a tree (tvDir) and the shown directory's files
// (TFileList: lines, or the details view): lists a directory into them,
// enters the directory of a node or its parent, and knows each node's remote
// path. Holds the browsing state that the commands share: the path separator
// and the directory reached at connect time.

#include <QList>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPixmap>

#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TFileList;
class TCommandGate;
class TSession;
class TTransferRunner;

class TRemoteBrowser : public QObject {
  Q_OBJECT

 public:
  // Makes the tree and the list in the splitter, guarded by the gate; shows
  // the listed directory's name on the label.
  TRemoteBrowser(QSplitter* splitter, QLabel* currentDir, TCommandGate& gate, TSession& session,
                 TTransferRunner& transfers);

  QTreeWidget* tvDir;
  // The shown directory's files, and their lines (Files->ListBox1).
  TFileList* Files;
  QListWidget* ListBox1;
  // Image 0: closed folder; image 1: open folder (shown while selected).
  QList<QPixmap> ImageList1;

  char& PathSep() { return FPathSep; }
  std::string& RootDir() { return FRootDir; }

  // After Connect opened a session: the separator from the server's system
  // type, and the top level listed from the server's current directory.
  void ListTop();
  // Enters the selected node's directory and lists it into the node.
  void tvDirClick();
  // Moves the server one directory up and lists again.
  void bbUpClick();
  // Lists the directory shown again.
  void RefreshListed();
  // Empties the tree, or the tree and the list.
  void ClearTree();
  void Clear();

  // The node that tvDirClick acts on, or null.
  QTreeWidgetItem* SelectedNode() const;
  // Whether the node is still in the tree.
  bool Holds(const QTreeWidgetItem* node) const;
  // The remote name of the node, as the server's bytes.
  static std::string ListedName(const QTreeWidgetItem* node);
  // The node's remote directory (the server's bytes).
  std::string NodeDirectoryOf(QTreeWidgetItem* node);
  // The directory whose files ListBox1 shows.
  const std::string& ListedDir() const { return FListedDir; }

  // As TFileList's: a line's remote name, the selected file (of several,
  // the one with the focus) and the selected files.
  std::string FileNameOfLine(int row) const;
  bool SelectedFileName(std::string& name) const;
  std::vector<std::string> SelectedFileNames() const;

  // After the server renamed an entry of the shown directory: its line or
  // row, and its node when it is a folder, take the new name.
  void RenameListed(const std::string& name, const std::string& newName);
  // After the server renamed a node's folder: the node takes the new name.
  void RenameNode(QTreeWidgetItem* node, const std::string& newName);
  // After a folder was deleted (gone) or partly deleted: its node goes, or
  // its children; when the shown directory was inside it, the server and
  // the window go to its parent. The details view of its parent is listed again.
  void FolderRemoved(QTreeWidgetItem* node, bool gone);
  // Whether the shown directory is the node's folder or lies inside it.
  bool ListedWithin(const QTreeWidgetItem* node) const;
  // The node of the shown directory (null for the top level).
  QTreeWidgetItem* ListedNode() const;
  // The child node of that name (of the top level when the parent is null), or null.
  QTreeWidgetItem* ChildNode(QTreeWidgetItem* parent, const std::string& name) const;

 private:
  QLabel* laCurrentDir;
  TSession& FSession;
  TTransferRunner& FTransfers;
  char FPathSep = 0;
  std::string FRootDir;
  // The directory whose files ListBox1 shows, and its node (invalid for the top level).
  std::string FListedDir;
  QPersistentModelIndex FListedNode;

  // Lists the server's current directory into the node (the top level when
  // null) and the file list.
  void FillDirectory(QTreeWidgetItem* node);
  // FillDirectory after the server entered another directory: when the
  // listing fails or is cancelled, the server returns to the directory that
  // the window shows, so that commands go where the person sees.
  void FillEnteredDirectory(QTreeWidgetItem* node);
  std::string NodePath(const QTreeWidgetItem* node) const;
  QTreeWidgetItem* NewFolderNode(const std::string& name) const;
};
