/*
 * Builds the main menu, the two context menus and the tool strip, all from the constructor, and
 * hands the controls that start commands to the gate as they are made. The two Cancel controls
 * stay out of the gate: they start disabled, and EnableCancel switches them together. No action or
 * button is connected to a slot here; the public members let other code do that. An event filter
 * on the strip makes its picture follow the strip's size.
 */
#include "window/WindowActions.h"

#include "window/CommandGate.h"
#include "window/Pictures.h"

#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

namespace {

// The icon is 6 pixels smaller than the button each way, so a 38 by 26 button carries a 32 by 20
// icon.
QToolButton* CreateStripButton(QWidget* parent, const QIcon& glyph, const QRect& geometry) {
  auto* button = new QToolButton(parent);
  button->setIcon(glyph);
  button->setIconSize(geometry.size() - QSize(6, 6));
  button->setGeometry(geometry);
  button->setAutoRaise(false);
  return button;
}

}  // namespace

TWindowActions::TWindowActions(QMainWindow* window, QWidget* stripParent, TCommandGate& gate)
    : QObject(window) {
  CreateMenus(window, gate);
  CreateStrip(stripParent, gate);
}

void TWindowActions::CreateMenus(QMainWindow* window, TCommandGate& gate) {
  File1 = window->menuBar()->addMenu(QStringLiteral("&File"));
  Login1 = File1->addAction(QStringLiteral("&Connect"));
  gate.Hold(Login1);
  mnSiteManager = File1->addAction(QStringLiteral("Site &Manager..."));
  gate.Hold(mnSiteManager);
  // Disconnect and Exit stay enabled during a command: they end its wait.
  Disconnect1 = File1->addAction(QStringLiteral("&Disconnect"));
  // "&Cancel" would share its key with "&Connect": Alt+F, C would only choose between them.
  mnCancel = File1->addAction(QStringLiteral("C&ancel"));
  // A disabled action's shortcut does not fire, so Escape triggers Cancel only after
  // EnableCancel(true).
  mnCancel->setShortcut(QKeySequence(Qt::Key_Escape));
  // The window's own action too: Escape works wherever the focus is in it.
  window->addAction(mnCancel);
  // Cancel is enabled only while a transfer runs, inside a command.
  mnCancel->setEnabled(false);
  mnTrusted = File1->addAction(QStringLiteral("&Trusted Certificates..."));
  gate.Hold(mnTrusted);
  Settings1 = File1->addAction(QStringLiteral("&Settings..."));
  gate.Hold(Settings1);
  N1 = File1->addSeparator();
  Exit1 = File1->addAction(QStringLiteral("E&xit"));
  Help1 = window->menuBar()->addMenu(QStringLiteral("&Help"));
  About1 = Help1->addAction(QStringLiteral("&About"));
  gate.Hold(About1);

  PopupMenu1 = new QMenu(window);
  Open1 = PopupMenu1->addAction(QStringLiteral("Open"));
  SaveAs1 = PopupMenu1->addAction(QStringLiteral("Save As"));
  mnUpload = PopupMenu1->addAction(QStringLiteral("Upload"));
  mnDeleteFile = PopupMenu1->addAction(QStringLiteral("Delete File"));
  mnCreateDir = PopupMenu1->addAction(QStringLiteral("Create Directory"));
  PopupMenu1->addSeparator();
  mnRename = PopupMenu1->addAction(QStringLiteral("Rename..."));
  mnDeleteFolder = PopupMenu1->addAction(QStringLiteral("Delete Folder..."));
  mnPermissions = PopupMenu1->addAction(QStringLiteral("Permissions..."));
  // Every command of this menu is held; a new one that must not start during another command has
  // to join this list.
  for (QAction* action : {Open1, SaveAs1, mnUpload, mnDeleteFile, mnCreateDir, mnRename,
                          mnDeleteFolder, mnPermissions})
    gate.Hold(action);

  PopupMenu2 = new QMenu(window);
  mnDownloadFolder = PopupMenu2->addAction(QStringLiteral("Download Folder..."));
  mnUploadFolder = PopupMenu2->addAction(QStringLiteral("Upload Folder..."));
  PopupMenu2->addSeparator();
  mnRenameFolder = PopupMenu2->addAction(QStringLiteral("Rename..."));
  mnDeleteTreeFolder = PopupMenu2->addAction(QStringLiteral("Delete Folder..."));
  mnFolderPermissions = PopupMenu2->addAction(QStringLiteral("Permissions..."));
  for (QAction* action :
       {mnDownloadFolder, mnUploadFolder, mnRenameFolder, mnDeleteTreeFolder, mnFolderPermissions})
    gate.Hold(action);
  // F2 renames in the view that has the focus (the views add the actions).
  for (QAction* action : {mnRename, mnRenameFolder}) {
    // Both actions use F2. The widget context lets each fire only where a widget that owns it has
    // the focus; with a window-wide context Qt would find the key ambiguous and trigger neither.
    action->setShortcut(QKeySequence(Qt::Key_F2));
    action->setShortcutContext(Qt::WidgetShortcut);
  }
}

void TWindowActions::CreateStrip(QWidget* parent, TCommandGate& gate) {
  Panel1 = new QWidget(parent);
  Panel1->setFixedHeight(41);
  Panel1->installEventFilter(this);  // keeps Image1 stretched over the strip
  // Made before the buttons and the directory label, because later siblings are stacked on top;
  // made after them, the picture would cover them.
  Image1 = new QLabel(Panel1);
  Image1->setPixmap(StripPicture());
  Image1->setScaledContents(true);
  Image1->setGeometry(0, 0, 544, 41);

  // The strip has no layout, so positions are worked out by hand: a button at x 16 that is 38 wide
  // ends at 54, and the next starts 7 pixels on, at 61.
  bbConnect = CreateStripButton(Panel1, ConnectGlyph(), QRect(16, 8, 38, 26));
  bbConnect->setToolTip(QStringLiteral("Connect"));
  gate.Hold(bbConnect);
  bbDisconnect = CreateStripButton(Panel1, DisconnectGlyph(), QRect(61, 8, 38, 26));
  bbDisconnect->setToolTip(QStringLiteral("Disconnect"));
  bbCancel = CreateStripButton(Panel1, CancelGlyph(), QRect(106, 8, 38, 26));
  bbCancel->setToolTip(QStringLiteral("Cancel"));
  bbCancel->setEnabled(false);
  bbUp = CreateStripButton(Panel1, UpGlyph(), QRect(160, 8, 33, 25));
  // Replaces the 27 by 19 that CreateStripButton derives from this smaller button.
  bbUp->setIconSize(QSize(22, 21));
  gate.Hold(bbUp);
  laCurrentDir = new QLabel(Panel1);
  laCurrentDir->setTextFormat(Qt::PlainText);  // the server's text, never markup
  laCurrentDir->setAttribute(Qt::WA_TranslucentBackground);
  // Only the position is set. Outside a layout the label does not grow with its text, so code that
  // sets a longer text must also resize it.
  laCurrentDir->move(208, 16);
}

void TWindowActions::EnableCancel(bool enabled) {
  mnCancel->setEnabled(enabled);
  bbCancel->setEnabled(enabled);
}

bool TWindowActions::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize)
    Image1->setGeometry(Panel1->rect());
  // False passes the event on, so the strip still handles its own resize.
  return false;
}
