/*
 * Turns drags over the file views and the tree into one callback. The filter on their viewports
 * refuses a drag without local paths or while the window is not accepting. A drop passes on its
 * paths, with the tree node under the pointer or null. Sort stands apart: the receiver calls it
 * when the upload starts.
 */
#include "window/files/FileDrop.h"

#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>

namespace {

QStringList LocalPaths(const QMimeData* data) {
  QStringList paths;
  if (!data || !data->hasUrls())
    return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile())
      paths << url.toLocalFile();
  return paths;
}

}  // namespace

TFileDrop::TFileDrop(const QList<QAbstractItemView*>& AFileViews, QTreeWidget* ATree,
                     std::function<bool()> AAccepting, THandler AOnDrop)
    : QObject(ATree), FTree(ATree), FAccepting(std::move(AAccepting)), FOnDrop(std::move(AOnDrop)) {
  for (QAbstractItemView* view : AFileViews + QList<QAbstractItemView*>{ATree}) {
    view->setAcceptDrops(true);
    view->viewport()->setAcceptDrops(true);
    // An item view gets its drag events at the viewport, so a filter on the view itself would miss
    // them.
    view->viewport()->installEventFilter(this);
  }
}

TDroppedItems TFileDrop::Sort(const QStringList& APaths) {
  TDroppedItems items;
  for (const QString& path : APaths) {
    // QFileInfo follows links: a link to a folder counts as a folder, a broken link goes to
    // Others.
    const QFileInfo info(path);
    if (info.isDir())
      items.Folders << path;
    else if (info.isFile())
      items.Files << path;
    else
      items.Others.push_back({QFile::encodeName(path).toStdString(), "Not a file or a folder"});
  }
  return items;
}

bool TFileDrop::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
    return false;
  // Drag enter and move events derive from QDropEvent, so the cast holds for the three types let
  // through.
  auto* drop = static_cast<QDropEvent*>(event);
  const QStringList paths = LocalPaths(drop->mimeData());
  if (paths.isEmpty() || !FAccepting()) {
    drop->ignore();
    return true;
  }
  drop->setDropAction(Qt::CopyAction);
  drop->accept();
  if (type == QEvent::Drop) {
    QTreeWidgetItem* node = nullptr;
    if (watched == FTree->viewport())
      node = FTree->itemAt(drop->position().toPoint());
    FOnDrop(paths, node);
  }
  return true;
}
