#pragma once
// The window's actions: the main menu, the context menus of the file list
// and the tree, and the tool strip with its buttons and the current
// directory's label. Each action or button that starts a command joins the
// command gate where it is made; Disconnect, Cancel and Exit stay enabled
// during a command (they end its wait).

#include <QObject>

class QAction;
class QLabel;
class QMainWindow;
class QMenu;
class QToolButton;
class QWidget;
class TCommandGate;

class TWindowActions : public QObject {
  Q_OBJECT

 public:
  // Makes the menus on the window's menu bar, and the strip in `stripParent`.
  TWindowActions(QMainWindow* window, QWidget* stripParent, TCommandGate& gate);

  // Main menu.
  QMenu* File1;
  QAction* Login1;
  QAction* mnSiteManager;
  QAction* Disconnect1;
  QAction* mnCancel;
  QAction* mnTrusted;
  QAction* Settings1;
  QAction* N1;
  QAction* Exit1;
  QMenu* Help1;
  QAction* About1;
  // Tool strip.
  QWidget* Panel1;
  QLabel* Image1;
  QToolButton* bbConnect;
  QToolButton* bbDisconnect;
  QToolButton* bbCancel;
  QToolButton* bbUp;
  QLabel* laCurrentDir;
  // The file list's context menu.
  QMenu* PopupMenu1;
  QAction* Open1;
  QAction* SaveAs1;
  QAction* mnUpload;
  QAction* mnDeleteFile;
  QAction* mnCreateDir;
  // Rename (F2 in the file list), delete a folder of the details view, permissions.
  QAction* mnRename;
  QAction* mnDeleteFolder;
  QAction* mnPermissions;
  // The tree's context menu.
  QMenu* PopupMenu2;
  QAction* mnDownloadFolder;
  QAction* mnUploadFolder;
  // Rename (F2 in the tree), delete and permissions of the node's folder.
  QAction* mnRenameFolder;
  QAction* mnDeleteTreeFolder;
  QAction* mnFolderPermissions;

  // Cancel applies while a transfer runs.
  void EnableCancel(bool enabled);

 protected:
  // Keeps the strip's picture stretched over the strip.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateMenus(QMainWindow* window, TCommandGate& gate);
  void CreateStrip(QWidget* parent, TCommandGate& gate);
};
