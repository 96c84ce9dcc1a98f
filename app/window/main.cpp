/*
 * Builds the main window of an FTP client from separate parts and joins them with signals and
 * callbacks. A click or menu choice goes through RunCommand to the command runner, which calls a
 * handler that forwards to the browser or a command object; Disconnect, Cancel and Exit take their
 * own ways. News flows back from the session and the transfer runner to the status panel, the
 * message log and the browser. The parts depend on each other, so their order of creation matters.
 */
#include "window/main.h"

#include "dialogs/about.h"
#include "window/files/FileDrop.h"
#include "window/MessageLog.h"
#include "settings/SettingsStore.h"
#include "settings/WindowLayout.h"
#include "session/Session.h"
#include "session/TransferRunner.h"
#include "window/CommandRunner.h"
#include "window/ConnectCommands.h"
#include "window/files/FileCommands.h"
#include "window/files/FileDialogs.h"
#include "window/browser/FileDetailsView.h"
#include "window/browser/FileList.h"
#include "window/files/FolderCommands.h"
#include "window/ListRoom.h"
#include "window/files/ManageCommands.h"
#include "window/queue/QueueCommands.h"
#include "window/queue/QueuePane.h"
#include "window/browser/RemoteBrowser.h"
#include "window/StatusPanel.h"
#include "window/sync/SyncCommands.h"
#include "window/WindowActions.h"

#include "IdFTP.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDockWidget>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

// CreateParts must run before both Wire methods, the tab order and the layout, since they use the
// pointers it sets.
TfmMain::TfmMain(TDialogs& dialogs, TfmLogin& login, QWidget* parent)
    : QMainWindow(parent), Dialogs(dialogs) {
  setObjectName(QStringLiteral("fmMain"));
  setWindowTitle(QStringLiteral("Vondrel FTP Client"));
  resize(544, 375);
  move(192, 107);
  CreateParts(login);
  WireSession();
  WireActions();
  setTabOrder(FActions->bbConnect, FActions->bbDisconnect);
  setTabOrder(FActions->bbDisconnect, FActions->bbUp);
  setTabOrder(FActions->bbUp, FBrowser->tvDir);
  setTabOrder(FBrowser->tvDir, FBrowser->ListBox1);
  // As the person left it last time; whether the Message Log shows is its own setting's word.
  TWindowLayout::Restore(*this, *Splitter1);
  dkMessageLog->setVisible(TSettingsStore::MessageLogShown());
}

// Qt deletes child objects in the base class destructor, after this body has run, so the session
// and the widgets still exist while Shutdown works.
TfmMain::~TfmMain() {
  // The engine goes before the widgets that its events write to.
  FSession->Shutdown();
}

// The callbacks given to the command runner read FSession and FCommands when they are called, not
// when they are made. That lets the runner come first, but none of them may be called until both
// pointers are set.
void TfmMain::CreateParts(TfmLogin& login) {
  // The gate's Disconnect closes the session as a command of its own.
  FCommands = new TCommandRunner(
      Dialogs, this, [this] { FSession->CancelWait(); },
      [this] { FCommands->Run([this] { FSession->Close(); }); }, [this] { close(); });
  FSession = new TSession(Dialogs, this);
  FTransfers = new TTransferRunner(*FSession, Dialogs, this);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(central);
  FActions = new TWindowActions(this, central, FCommands->Gate());
  layout->addWidget(FActions->Panel1);

  Splitter1 = new QSplitter(Qt::Horizontal, central);
  Splitter1->setHandleWidth(7);
  Splitter1->setChildrenCollapsible(true);
  layout->addWidget(Splitter1);
  FBrowser = new TRemoteBrowser(Splitter1, FActions->laCurrentDir, FCommands->Gate(), *FSession, *FTransfers);
  Splitter1->addWidget(FBrowser->tvDir);
  Splitter1->addWidget(FBrowser->Files->pnFiles);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  // 142 for the tree, 7 for the handle and the rest of the starting width of 544 for the files:
  // 395.
  Splitter1->setSizes({142, 544 - 142 - 7});

  FStatus = new TStatusPanel(statusBar(), *FTransfers);
  FFileDialogs = new TFileDialogs(this);
  // The context is built from the parts above, so they must exist by now. The queue commands come
  // next because the folder, file and sync commands take them.
  const TCommandContext context{Dialogs, this, *FSession, *FTransfers, *FBrowser, *FFileDialogs, *FCommands};
  FQueue = new TQueueCommands(context, this, *FActions);
  new TListRoom(*this, FQueue->Pane(), *FBrowser->ListBox1, *FBrowser->Files->Details->tvFiles, size());
  FFolders = new TFolderCommands(context, *FQueue);
  FFiles = new TFileCommands(context, *FFolders, *FQueue);
  FManage = new TManageCommands(context, *FActions);
  FSync = new TSyncCommands(context, *FActions, *FQueue);
  FConnect = new TConnectCommands(Dialogs, this, login, *FSession, *FBrowser, *FStatus, *FFileDialogs);
  FFileDrop = new TFileDrop(
      {FBrowser->ListBox1, FBrowser->Files->Details->tvFiles}, FBrowser->tvDir,
      [this] { return !FCommands->Busy() && FSession->Connected(); },
      [this](const QStringList& paths, QTreeWidgetItem* node) { FFolders->UploadDropped(paths, node); });
  // After the commands: the View menu holds the details view's choice.
  CreateMessageLog();
}

void TfmMain::CreateMessageLog() {
  MessageLog1 = new TMessageLog(this);
  dkMessageLog = new QDockWidget(QStringLiteral("Message Log"), this);
  // QMainWindow::saveState and restoreState recognise a dock by its object name, so a new name
  // would cut it off from any state saved that way.
  dkMessageLog->setObjectName(QStringLiteral("dkMessageLog"));
  dkMessageLog->setWidget(MessageLog1);
  addDockWidget(Qt::BottomDockWidgetArea, dkMessageLog);
  dkMessageLog->setVisible(TSettingsStore::MessageLogShown());
  View1 = new QMenu(QStringLiteral("&View"), this);
  menuBar()->insertMenu(FActions->Help1->menuAction(), View1);
  // The dock keeps the item's check mark in step, its own close button included.
  mnMessageLog = dkMessageLog->toggleViewAction();
  mnMessageLog->setText(QStringLiteral("&Message Log"));
  View1->addAction(mnMessageLog);
  // Only the person's choices are remembered: closing the window hides the
  // pane too. The pane's close button is seen by eventFilter.
  connect(mnMessageLog, &QAction::triggered, this, &TSettingsStore::SetMessageLogShown);
  dkMessageLog->installEventFilter(this);
  mnDetails = FManage->AddDetailsChoice(View1);
  FQueue->AddViewChoice(View1);
}

// Where a lambda is connected, the object after the signal is its context: the connection ends
// with that object, so a lambda writing to MessageLog1 is not called after the log is gone.
void TfmMain::WireSession() {
  TSession* session = FSession;
  TStatusPanel* status = FStatus;
  connect(session, &TSession::Status, status, &TStatusPanel::ShowStatus);
  connect(session, &TSession::Disconnected, status, &TStatusPanel::ShowNoSession);
  connect(session, &TSession::Secured, status, &TStatusPanel::ShowSecurity);
  connect(session, &TSession::WorkBegun, FTransfers, &TTransferRunner::WorkBegun);
  connect(session, &TSession::Worked, FTransfers, &TTransferRunner::Worked);
  connect(session, &TSession::WorkEnded, status, [status] { status->SetPanelText(QStringLiteral("idle")); });
  connect(session, &TSession::Logged, MessageLog1, [this](TIdLogKind kind, const QString& line) {
    // Any kind other than lkCommand is logged as a reply.
    MessageLog1->Append(kind == lkCommand ? mkCommand : mkReply, line);
  });
  connect(session, &TSession::CancelledByPerson, FCommands, &TCommandRunner::NoteCancelled);
  connect(session, &TSession::Closed, FBrowser, &TRemoteBrowser::Clear);
  // The keep-alive never runs beside another command.
  connect(session, &TSession::KeepAliveDue, this, [this] {
    // When a command is running, this keep-alive is dropped, not queued.
    if (!FCommands->Busy())
      FCommands->Run([this] { FSession->KeepAlive(); });
  });
  connect(FTransfers, &TTransferRunner::TransferShown, status, &TStatusPanel::ShowTransfer);
  connect(FTransfers, &TTransferRunner::TransferShown, FActions, &TWindowActions::EnableCancel);
  connect(FTransfers, &TTransferRunner::ProgressChanged, status, &TStatusPanel::DrawProgress);
  connect(FTransfers, &TTransferRunner::WorkText, status, &TStatusPanel::SetPanelText);
  connect(FTransfers, &TTransferRunner::Cancelling, FCommands, &TCommandRunner::NoteCancelled);
  connect(status, &TStatusPanel::StatusShown, MessageLog1,
          [this](const QString& text) { MessageLog1->Append(mkStatus, text); });
  connect(FCommands, &TCommandRunner::Reported, MessageLog1,
          [this](const QString& report) { MessageLog1->Append(mkError, report); });
}

// Disconnect, Cancel and Exit are not wrapped in RunCommand, since they must also work while a
// command is running: Disconnect asks the gate, Cancel goes straight to the transfer runner, and
// Exit closes the window, where closeEvent decides.
void TfmMain::WireActions() {
  TWindowActions& a = *FActions;
  RunFrom(a.Login1, &TfmMain::Login1Click);
  RunFrom(a.About1, &TfmMain::About1Click);
  connect(a.mnSiteManager, &QAction::triggered, this, [this] { RunCommand([this] { FConnect->ConnectToSite(); }); });
  connect(a.mnTrusted, &QAction::triggered, this, [this] { RunCommand([this] { FConnect->ShowTrusted(); }); });
  connect(a.Settings1, &QAction::triggered, this, [this] { RunCommand([this] { FConnect->ChangeSettings(); }); });
  connect(a.Disconnect1, &QAction::triggered, this, [this] { FCommands->Gate().RequestDisconnect(); });
  connect(a.Exit1, &QAction::triggered, this, &TfmMain::Exit1Click);
  connect(a.mnCancel, &QAction::triggered, FTransfers, &TTransferRunner::Cancel);
  RunFrom(a.Open1, &TfmMain::ListBox1DblClick);
  RunFrom(a.SaveAs1, &TfmMain::SaveAs1Click);
  RunFrom(a.mnUpload, &TfmMain::mnUploadClick);
  RunFrom(a.mnDeleteFile, &TfmMain::mnDeleteFileClick);
  RunFrom(a.mnCreateDir, &TfmMain::mnCreateDirClick);
  connect(a.mnDownloadFolder, &QAction::triggered, this,
          [this] { RunCommand([this] { FFolders->DownloadFolder(); }); });
  connect(a.mnUploadFolder, &QAction::triggered, this,
          [this] { RunCommand([this] { FFolders->UploadFolder(); }); });

  connect(a.bbConnect, &QToolButton::clicked, this, [this] { RunCommand([this] { Login1Click(); }); });
  connect(a.bbDisconnect, &QToolButton::clicked, this, [this] { FCommands->Gate().RequestDisconnect(); });
  connect(a.bbCancel, &QToolButton::clicked, FTransfers, &TTransferRunner::Cancel);
  connect(a.bbUp, &QToolButton::clicked, this, [this] { RunCommand([this] { bbUpClick(); }); });

  QTreeWidget* tree = FBrowser->tvDir;
  connect(tree, &QTreeWidget::itemClicked, this, [this] { RunCommand([this] { tvDirClick(); }); });
  connect(tree, &QTreeWidget::customContextMenuRequested, this, &TfmMain::ShowTreeMenu);
  QListWidget* list = FBrowser->ListBox1;
  connect(list, &QListWidget::itemDoubleClicked, this, [this] { RunCommand([this] { ListBox1DblClick(); }); });
  connect(list, &QListWidget::customContextMenuRequested, this, &TfmMain::ShowPopupMenu);
  QTreeView* details = FBrowser->Files->Details->tvFiles;
  connect(details, &QTreeView::doubleClicked, this, [this] { RunCommand([this] { ListBox1DblClick(); }); });
  connect(details, &QTreeView::customContextMenuRequested, this, &TfmMain::ShowPopupMenu);
}

// The handler is captured by value as a member pointer and called on this window when the action
// fires. The outer lambda takes no parameter, so the checked flag that triggered carries is
// dropped.
void TfmMain::RunFrom(QAction* action, void (TfmMain::*handler)()) {
  connect(action, &QAction::triggered, this, [this, handler] { RunCommand([this, handler] { (this->*handler)(); }); });
}

bool TfmMain::RunCommand(const std::function<void()>& command) {
  return FCommands->Run(command);
}

// sender() is null on a direct call, and then no menu opens. An item view reports the position in
// its viewport's coordinates, so it is mapped through the viewport, not the view.
void TfmMain::ShowPopupMenu(const QPoint& position) {
  // The lines or the details view, whichever asked.
  const auto* view = qobject_cast<QAbstractItemView*>(sender());
  if (!FCommands->Busy() && view)
    FActions->PopupMenu1->popup(view->viewport()->mapToGlobal(position));
}

// A click beside the nodes finds no node and opens no menu. Making the node current does not emit
// itemClicked, so opening the menu does not enter the directory.
void TfmMain::ShowTreeMenu(const QPoint& position) {
  QTreeWidget* tree = FBrowser->tvDir;
  QTreeWidgetItem* node = tree->itemAt(position);
  if (FCommands->Busy() || !node)
    return;
  // The folder commands act on the node that the menu was opened on.
  tree->setCurrentItem(node);
  FActions->PopupMenu2->popup(tree->viewport()->mapToGlobal(position));
}

void TfmMain::closeEvent(QCloseEvent* event) {
  // During a command the close waits until the command has unwound.
  if (FCommands->Gate().DeferClose() || !FQueue->MayClose()) {
    // The queue is asked only when no command holds the close back. The runner was given close()
    // as a callback, and a later call passes both checks again.
    event->ignore();
    return;
  }
  // Reached only when the close goes ahead, so a refused close saves nothing.
  TWindowLayout::Save(*this, *Splitter1);
  QMainWindow::closeEvent(event);
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == dkMessageLog && event->type() == QEvent::Close)
    TSettingsStore::SetMessageLogShown(false);
  // False passes the event on, so the dock still closes.
  return false;
}

void TfmMain::Login1Click() {
  FConnect->Connect();
}

// Closes the session directly, without the gate that the menu and button use, so it belongs inside
// a command. Tree and list are emptied through the Closed signal wired in WireSession.
void TfmMain::Disconnect1Click() {
  FSession->Close();
}

// close() leads to closeEvent, so the window stays open when a running command or the queue holds
// it back.
void TfmMain::Exit1Click() {
  close();
}

void TfmMain::tvDirClick() {
  FBrowser->tvDirClick();
}

void TfmMain::bbUpClick() {
  FBrowser->bbUpClick();
}

// Serves three ways in: the Open action and a double-click in either file view.
void TfmMain::ListBox1DblClick() {
  FFiles->OpenSelected();
}

void TfmMain::SaveAs1Click() {
  FFiles->SaveSelectedAs();
}

void TfmMain::mnUploadClick() {
  FFiles->UploadChosen();
}

void TfmMain::mnDeleteFileClick() {
  FFiles->DeleteSelected();
}

void TfmMain::mnCreateDirClick() {
  FFiles->CreateDirectory();
}

void TfmMain::About1Click() {
  ShowAboutBox(Dialogs, fmAbout, this, QCoreApplication::applicationFilePath());
}
