#pragma once
// Files and folders dropped from the desktop's file manager onto the file
// list (either view) or a node of the directory tree: the window is told the local paths
// and the node they were dropped on (null for the list, or the tree's empty
// space: the directory shown).

#include "IdFTPBatch.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <vector>

class QAbstractItemView;
class QTreeWidget;
class QTreeWidgetItem;

// Dropped paths sorted by what they are.
struct TDroppedItems {
  QStringList Files;
  QStringList Folders;
  // Neither a file nor a folder (a device, a socket, a path that is gone).
  std::vector<TIdBatchProblem> Others;
};

class TFileDrop : public QObject {
  Q_OBJECT

 public:
  using THandler = std::function<void(const QStringList& APaths, QTreeWidgetItem* ANode)>;

  // Takes drops on the file list's views (the lines, the details view) and
  // the tree while AAccepting says so (not during a command).
  TFileDrop(const QList<QAbstractItemView*>& AFileViews, QTreeWidget* ATree, std::function<bool()> AAccepting,
            THandler AOnDrop);

  static TDroppedItems Sort(const QStringList& APaths);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTreeWidget* FTree;
  std::function<bool()> FAccepting;
  THandler FOnDrop;
};
