#pragma once
// The server's directories as a tree (tvDir) and the shown directory's files
// as lines (ListBox1): lists a directory into them, enters the directory of
// a node or its parent, and knows each node's remote path and each line's
// remote name. Holds the browsing state that the commands share: the path
// separator and the directory reached at connect time.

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

  // The remote name of a file line of ListBox1, as the server's bytes
  // (empty for a row that does not exist).
  std::string FileNameOfLine(int row) const;
  // The remote name of the selected line; false when none is selected.
  bool SelectedFileName(std::string& name) const;
  // The remote names of the selected lines, top to bottom.
  std::vector<std::string> SelectedFileNames() const;

 private:
  QLabel* laCurrentDir;
  TSession& FSession;
  TTransferRunner& FTransfers;
  char FPathSep = 0;
  std::string FRootDir;
  // The remote names of ListBox1's lines, row by row, as the server's bytes.
  std::vector<std::string> FListedNames;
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
};
