#include "main.h"

#include "ByteText.h"
#include "about.h"
#include "Dialogs.h"
#include "EditWatcher.h"
#include "ErrorReport.h"
#include "FileDrop.h"
#include "ListingEntry.h"
#include "MessageLog.h"
#include "Login.h"
#include "OpenWith.h"
#include "Padlock.h"
#include "Pictures.h"
#include "RemotePath.h"
#include "ReplacingFileStream.h"
#include "ServerAddress.h"
#include "SettingsDialog.h"
#include "TempFolder.h"
#include "WindowLayout.h"

#include "IdAntiFreeze.h"
#include "FileStream.h"
#include "IdException.h"
#include "IdFTP.h"
#include "IdPlainFileName.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFileInfo>
#include <QFontDatabase>
#include <QScopeGuard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The remote name kept with each tree node: the server's bytes.
constexpr int kRemoteNameRole = Qt::UserRole;

// Shows the hourglass for its lifetime.
class TWaitCursor {
 public:
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Removes a file that is being written unless told to keep it: a download
// that failed leaves nothing behind.
class TPartialFile {
 public:
  explicit TPartialFile(std::string path) : FPath(std::move(path)) {}
  ~TPartialFile() {
    if (!FKept)
      ::unlink(FPath.c_str());
  }
  TPartialFile(const TPartialFile&) = delete;
  TPartialFile& operator=(const TPartialFile&) = delete;
  void Keep() { FKept = true; }

 private:
  std::string FPath;
  bool FKept = false;
};

QByteArray RemoteNameData(const std::string& name) {
  return QByteArray(name.data(), static_cast<qsizetype>(name.size()));
}

// The file lines line up only in a fixed-pitch font.
QFont FixedPitchFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (!QFontInfo(font).fixedPitch()) {
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
  }
  return font;
}

// A file dialog's model watches its folder even while the dialog is hidden,
// and re-reads every file there when the folder changes: a download into
// that folder would have it re-read the folder again and again. It watches
// only while the dialog is shown.
void WatchFolder(QFileDialog* dialog, bool watching) {
  for (QFileSystemModel* model : dialog->findChildren<QFileSystemModel*>())
    model->setOption(QFileSystemModel::DontWatchForChanges, !watching);
}

QToolButton* CreateStripButton(QWidget* parent, const QIcon& glyph, const QRect& geometry) {
  auto* button = new QToolButton(parent);
  button->setIcon(glyph);
  button->setIconSize(geometry.size() - QSize(6, 6));
  button->setGeometry(geometry);
  button->setAutoRaise(false);
  return button;
}

}  // namespace

TfmMain::TfmMain(TDialogs& dialogs, TfmLogin& login, QWidget* parent)
    : QMainWindow(parent),
      Dialogs(dialogs),
      fmLogin(login),
      FGate([this] { FTP->CancelWait(); }, [this] { RunCommand([this] { Disconnect1Click(); }); },
            [this] { close(); }),
      FTrust(dialogs, this),
      FPlainQuestion(dialogs, this) {
  setObjectName(QStringLiteral("fmMain"));
  setWindowTitle(QStringLiteral("Vondrel FTP Client"));
  resize(544, 375);
  move(192, 107);
  CreateMenus();
  CreateStrip();
  CreateBrowser();
  CreateMessageLog();
  CreateEngine();
  CreatePadlock();
  CreateOpenEdit();
  setTabOrder(bbConnect, bbDisconnect);
  setTabOrder(bbDisconnect, bbUp);
  setTabOrder(bbUp, tvDir);
  setTabOrder(tvDir, ListBox1);
  // As the person left it last time; whether the Message Log shows is its own setting's word.
  TWindowLayout::Restore(*this, *Splitter1);
  dkMessageLog->setVisible(MessageLogShown());
}

TfmMain::~TfmMain() {
  FReconnect.Forget(*FTP);
  // The engine goes before the widgets that its events write to.
  FTP.reset();
  IdAntiFreeze1.reset();
}

void TfmMain::CreateMenus() {
  File1 = menuBar()->addMenu(QStringLiteral("&File"));
  Login1 = File1->addAction(QStringLiteral("&Connect"));
  Disconnect1 = File1->addAction(QStringLiteral("&Disconnect"));
  // "&Cancel" would share its key with "&Connect": Alt+F, C would only choose between them.
  mnCancel = File1->addAction(QStringLiteral("C&ancel"));
  mnCancel->setShortcut(QKeySequence(Qt::Key_Escape));
  // The window's own action too: Escape works wherever the focus is in it.
  addAction(mnCancel);
  Settings1 = File1->addAction(QStringLiteral("&Settings..."));
  N1 = File1->addSeparator();
  Exit1 = File1->addAction(QStringLiteral("E&xit"));
  Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
  About1 = Help1->addAction(QStringLiteral("&About"));
  ConnectCommand(Login1, &TfmMain::Login1Click);
  ConnectCommand(About1, &TfmMain::About1Click);
  ConnectCommand(Settings1, &TfmMain::Settings1Click);
  // Disconnect and Exit stay enabled during a command: they end its wait.
  connect(Disconnect1, &QAction::triggered, this, &TfmMain::RequestDisconnect);
  connect(Exit1, &QAction::triggered, this, &TfmMain::Exit1Click);
  // Cancel is enabled only while a transfer runs, inside a command.
  mnCancel->setEnabled(false);
  connect(mnCancel, &QAction::triggered, this, &TfmMain::mnCancelClick);

  PopupMenu1 = new QMenu(this);
  Open1 = PopupMenu1->addAction(QStringLiteral("Open"));
  SaveAs1 = PopupMenu1->addAction(QStringLiteral("Save As"));
  mnUpload = PopupMenu1->addAction(QStringLiteral("Upload"));
  mnDeleteFile = PopupMenu1->addAction(QStringLiteral("Delete File"));
  mnCreateDir = PopupMenu1->addAction(QStringLiteral("Create Directory"));
  ConnectCommand(Open1, &TfmMain::ListBox1DblClick);
  ConnectCommand(SaveAs1, &TfmMain::SaveAs1Click);
  ConnectCommand(mnUpload, &TfmMain::mnUploadClick);
  ConnectCommand(mnDeleteFile, &TfmMain::mnDeleteFileClick);
  ConnectCommand(mnCreateDir, &TfmMain::mnCreateDirClick);

  PopupMenu2 = new QMenu(this);
  mnDownloadFolder = PopupMenu2->addAction(QStringLiteral("Download Folder..."));
  mnUploadFolder = PopupMenu2->addAction(QStringLiteral("Upload Folder..."));
  ConnectCommand(mnDownloadFolder, &TfmMain::mnDownloadFolderClick);
  ConnectCommand(mnUploadFolder, &TfmMain::mnUploadFolderClick);
}

void TfmMain::CreateStrip() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(central);

  Panel1 = new QWidget(central);
  Panel1->setFixedHeight(41);
  Panel1->installEventFilter(this);  // keeps Image1 stretched over the strip
  layout->addWidget(Panel1);
  Image1 = new QLabel(Panel1);
  Image1->setPixmap(StripPicture());
  Image1->setScaledContents(true);
  Image1->setGeometry(0, 0, 544, 41);

  bbConnect = CreateStripButton(Panel1, ConnectGlyph(), QRect(16, 8, 38, 26));
  bbConnect->setToolTip(QStringLiteral("Connect"));
  FGate.Hold(bbConnect);
  bbDisconnect = CreateStripButton(Panel1, DisconnectGlyph(), QRect(61, 8, 38, 26));
  bbDisconnect->setToolTip(QStringLiteral("Disconnect"));
  bbCancel = CreateStripButton(Panel1, CancelGlyph(), QRect(106, 8, 38, 26));
  bbCancel->setToolTip(QStringLiteral("Cancel"));
  bbCancel->setEnabled(false);
  bbUp = CreateStripButton(Panel1, UpGlyph(), QRect(160, 8, 33, 25));
  bbUp->setIconSize(QSize(22, 21));
  FGate.Hold(bbUp);
  laCurrentDir = new QLabel(Panel1);
  laCurrentDir->setTextFormat(Qt::PlainText);  // the server's text, never markup
  laCurrentDir->setAttribute(Qt::WA_TranslucentBackground);
  laCurrentDir->move(208, 16);

  connect(bbConnect, &QToolButton::clicked, this, [this] { RunCommand([this] { Login1Click(); }); });
  connect(bbDisconnect, &QToolButton::clicked, this, &TfmMain::RequestDisconnect);
  connect(bbCancel, &QToolButton::clicked, this, &TfmMain::mnCancelClick);
  connect(bbUp, &QToolButton::clicked, this, [this] { RunCommand([this] { bbUpClick(); }); });
}

void TfmMain::CreateBrowser() {
  Splitter1 = new QSplitter(Qt::Horizontal, centralWidget());
  Splitter1->setHandleWidth(7);
  Splitter1->setChildrenCollapsible(true);
  centralWidget()->layout()->addWidget(Splitter1);

  ImageList1 = {FolderClosedPicture(), FolderOpenPicture()};
  tvDir = new QTreeWidget(Splitter1);
  tvDir->setHeaderHidden(true);
  tvDir->setColumnCount(1);
  tvDir->setIndentation(19);
  tvDir->setRootIsDecorated(true);
  tvDir->setSortingEnabled(false);
  tvDir->setIconSize(QSize(16, 16));
  tvDir->setEditTriggers(QAbstractItemView::EditKeyPressed);
  tvDir->setMinimumWidth(30);
  FGate.Guard(tvDir);
  connect(tvDir, &QTreeWidget::itemClicked, this, [this] { RunCommand([this] { tvDirClick(); }); });
  tvDir->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tvDir, &QTreeWidget::customContextMenuRequested, this, &TfmMain::ShowTreeMenu);

  ListBox1 = new QListWidget(Splitter1);
  ListBox1->setFont(FixedPitchFont());
  ListBox1->setSortingEnabled(false);
  ListBox1->setUniformItemSizes(true);
  ListBox1->setMinimumWidth(30);
  ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
  ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FGate.Guard(ListBox1);
  connect(ListBox1, &QListWidget::itemDoubleClicked, this,
          [this] { RunCommand([this] { ListBox1DblClick(); }); });
  connect(ListBox1, &QListWidget::customContextMenuRequested, this, &TfmMain::ShowPopupMenu);
  FFileDrop = new TFileDrop(
      ListBox1, tvDir, [this] { return !FGate.Busy() && FTP->IsConnected(); },
      [this](const QStringList& paths, QTreeWidgetItem* node) { DropFiles(paths, node); });

  Splitter1->addWidget(tvDir);
  Splitter1->addWidget(ListBox1);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->setSizes({142, 544 - 142 - 7});

  StatusBar1 = statusBar();
  StatusBar1->setFixedHeight(19);
  StatusBar1->setSizeGripEnabled(true);
  FPanel0 = new QLabel(StatusBar1);
  FPanel0->setTextFormat(Qt::PlainText);  // status texts carry the server's words
  StatusBar1->addWidget(FPanel0, 1);
  laTransfer = new QLabel(StatusBar1);
  laTransfer->setTextFormat(Qt::PlainText);
  laBatch = new QLabel(StatusBar1);
  StatusBar1->addPermanentWidget(laBatch);
  ProgressBar1 = new QProgressBar(StatusBar1);
  ProgressBar1->setFixedWidth(120);
  ProgressBar1->setMaximumHeight(15);
  ProgressBar1->setTextVisible(true);
  StatusBar1->addPermanentWidget(laTransfer);
  StatusBar1->addPermanentWidget(ProgressBar1);
  FProgressTimer = new QTimer(this);
  FProgressTimer->setInterval(TTransferProgress::RedrawInterval);
  connect(FProgressTimer, &QTimer::timeout, this, [this] {
    if (Progress.Settle())
      DrawProgress();
  });
  ShowTransfer(false);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  SaveDialog1 = new QFileDialog(this);
  SaveDialog1->setFileMode(QFileDialog::AnyFile);
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, false);
  FolderDialog1 = new QFileDialog(this);
  FolderDialog1->setFileMode(QFileDialog::Directory);
  FolderDialog1->setOption(QFileDialog::ShowDirsOnly, true);
  FolderDialog1->setWindowTitle(QStringLiteral("Choose Folder"));
  for (QFileDialog* dialog : {OpenDialog1, SaveDialog1, FolderDialog1}) {
    WatchFolder(dialog, false);
    dialog->installEventFilter(this);
  }
}

void TfmMain::CreateEngine() {
  IdAntiFreeze1 = std::make_unique<TIdAntiFreeze>();
  // The window repaints and takes input while the engine waits; the command
  // gate keeps that input from starting a second exchange.
  IdAntiFreeze1->OnProcess = [](bool) { QCoreApplication::processEvents(QEventLoop::AllEvents); };

  FTP = std::make_unique<TIdFTP>();
  FTP->MaxLineAction = maException;
  FTP->SetProxySettings(TIdFtpProxySettings{});
  FTP->OnStatus = [this](TIdComponent* sender, TIdStatus status, const std::string& text) {
    FTPStatus(sender, status, text);
  };
  FTP->OnWorkBegin = [this](TIdComponent* sender, TWorkMode mode, int64_t max) {
    FTPWorkBegin(sender, mode, max);
  };
  FTP->OnWork = [this](TIdComponent* sender, TWorkMode mode, int64_t count) {
    FTPWork(sender, mode, count);
  };
  FTP->OnWorkEnd = [this](TIdComponent* sender, TWorkMode mode) { FTPWorkEnd(sender, mode); };
  FTP->OnVerifyPeer = [this](const TIdCertificateInfo& certificate) {
    return FTPVerifyPeer(certificate);
  };
  FTP->OnTLSRefused = [this](const TIdRFCReply& reply) { return FTPTLSRefused(reply); };
  FTP->OnLog = [this](TIdComponent*, TIdLogKind kind, const std::string& line) {
    MessageLog1->Append(kind == lkCommand ? mkCommand : mkReply, DecodeBytes(line));
  };
  fmSettings = new TfmSettings(this);
  tmKeepAlive = new QTimer(this);
  connect(tmKeepAlive, &QTimer::timeout, this, &TfmMain::KeepAliveTimer);
  ApplySettings(TAppSettings::Load());
}

// Without a stored setting the engine waits as long as it always did.
static_assert(TAppSettings{}.WaitSeconds * 1000 == TfmMain::EngineWaitBound);

void TfmMain::ApplySettings(const TAppSettings& settings) {
  FSettings = settings;
  FTP->DataPortMode = settings.DataPortMode;
  FTP->ReadTimeout = settings.WaitSeconds * 1000;
  tmKeepAlive->setInterval(settings.KeepAliveSeconds * 1000);
  if (!settings.KeepAlive)
    tmKeepAlive->stop();
  else if (FTP->IsConnected() && !tmKeepAlive->isActive())
    tmKeepAlive->start();
}

void TfmMain::KeepAliveTimer() {
  if (FGate.Busy())
    return;
  // Stopped first: an error ends the keep-alive with the session it lost.
  tmKeepAlive->stop();
  RunCommand([this] {
    if (FTP->KeepAlive())
      tmKeepAlive->start();
  });
}

void TfmMain::CreatePadlock() {
  laPadlock = new TPadlock(StatusBar1);
  StatusBar1->addPermanentWidget(laPadlock);
}

void TfmMain::CreateOpenEdit() {
  FOpenWith = std::make_unique<TOpenWith>(Dialogs, this);
  EditWatcher = new TEditWatcher(this);
  // A change during another command is taken up once that command has ended.
  connect(EditWatcher, &TEditWatcher::Changed, this, [this] {
    if (!RunCommand([this] { EditWatcherChanged(); }))
      EditWatcher->Retry();
  });
}

void TfmMain::CreateMessageLog() {
  MessageLog1 = new TMessageLog(this);
  dkMessageLog = new QDockWidget(QStringLiteral("Message Log"), this);
  dkMessageLog->setObjectName(QStringLiteral("dkMessageLog"));
  dkMessageLog->setWidget(MessageLog1);
  addDockWidget(Qt::BottomDockWidgetArea, dkMessageLog);
  dkMessageLog->setVisible(MessageLogShown());
  View1 = new QMenu(QStringLiteral("&View"), this);
  menuBar()->insertMenu(Help1->menuAction(), View1);
  // The dock keeps the item's check mark in step, its own close button included.
  mnMessageLog = dkMessageLog->toggleViewAction();
  mnMessageLog->setText(QStringLiteral("&Message Log"));
  View1->addAction(mnMessageLog);
  // Only the person's choices are remembered: closing the window hides the
  // pane too. The pane's close button is seen by eventFilter.
  connect(mnMessageLog, &QAction::triggered, this, &SetMessageLogShown);
  dkMessageLog->installEventFilter(this);
}

void TfmMain::ConnectCommand(QAction* action, void (TfmMain::*handler)()) {
  FGate.Hold(action);
  connect(action, &QAction::triggered, this, [this, handler] { RunCommand([this, handler] { (this->*handler)(); }); });
}

// --- Commands -----------------------------------------------------------------------

bool TfmMain::RunCommand(const std::function<void()>& command) {
  // Called from Qt's slots, where nothing may pass through: RunReported ends every error.
  return FGate.Run([this, &command] {
    FCancelRequested = false;
    // An error caused by the person's own Disconnect, close or Cancel is not news to them.
    RunReported(
        Dialogs, this, command, [this] { return FGate.StopRequested() || FCancelRequested; },
        [this](const QString& report) { MessageLog1->Append(mkError, report); });
  });
}

void TfmMain::RequestDisconnect() {
  FGate.RequestDisconnect();
}

void TfmMain::closeEvent(QCloseEvent* event) {
  // During a command the close waits until the command has unwound.
  if (FGate.DeferClose()) {
    event->ignore();
    return;
  }
  TWindowLayout::Save(*this, *Splitter1);
  QMainWindow::closeEvent(event);
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize)
    Image1->setGeometry(Panel1->rect());
  if (watched == dkMessageLog && event->type() == QEvent::Close)
    SetMessageLogShown(false);
  const bool shownOrHidden = event->type() == QEvent::Show || event->type() == QEvent::Hide;
  if (shownOrHidden && (watched == OpenDialog1 || watched == SaveDialog1 || watched == FolderDialog1))
    WatchFolder(static_cast<QFileDialog*>(watched), event->type() == QEvent::Show);
  return false;
}

void TfmMain::ShowPopupMenu(const QPoint& position) {
  if (!FGate.Busy())
    PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(position));
}

void TfmMain::ShowTreeMenu(const QPoint& position) {
  QTreeWidgetItem* node = tvDir->itemAt(position);
  if (FGate.Busy() || !node)
    return;
  // The folder commands act on the node that the menu was opened on.
  tvDir->setCurrentItem(node);
  PopupMenu2->popup(tvDir->viewport()->mapToGlobal(position));
}

void TfmMain::Login1Click() {
  if (Dialogs.ShowModal(fmLogin) != mrOk)
    return;
  FReconnect.Forget(*FTP);
  // A server text that cannot be used changes nothing.
  const TSessionTarget target =
      SessionTarget(EncodeText(fmLogin.edServer->text()), fmLogin.Encryption());
  // From here the typed password lives on in the engine only, whatever happens next.
  const auto clearField = qScopeGuard([this] { fmLogin.edPassword->clear(); });
  ShowStatus(QStringLiteral("Connecting to : ") + fmLogin.edServer->text());
  FTP->Host = target.Host;
  FTP->Port = target.Port;
  FTP->UseTLS = target.UseTLS;
  FTP->Username = EncodeText(fmLogin.edLogin->text());
  FTP->Password = EncodeText(fmLogin.edPassword->text());
  FTP->CloseSession();
  try {
    FTP->OpenSession(true, -1);
  } catch (...) {
    FReconnect.Forget(*FTP);
    throw;
  }
  tvDir->clear();
  if (FTP->IsConnected()) {
    ShowSessionSecurity();
    FReconnect.Arm(fmLogin.edServer->text(), *FTP);
    PathSep = FTP->SystemType().find("UNIX") != std::string::npos ? '/' : '\\';
    RootDir = FTP->CurrentDir();
    FReconnect.SetDirectory(RootDir);
    FillDirectory(nullptr);
    ShowStatus(ConnectedText(*FTP));
    if (FSettings.KeepAlive)
      tmKeepAlive->start();
  }
}

void TfmMain::Disconnect1Click() {
  tmKeepAlive->stop();
  FReconnect.Forget(*FTP);
  FTP->CloseSession();
  tvDir->clear();
  ListBox1->clear();
  FListedNames.clear();
}

void TfmMain::Settings1Click() {
  fmSettings->SetSettings(FSettings);
  if (Dialogs.ShowModal(*fmSettings) != mrOk)
    return;
  const TAppSettings settings = fmSettings->Settings();
  settings.Save();
  ApplySettings(settings);
}

void TfmMain::Exit1Click() {
  close();
}

void TfmMain::mnCancelClick() {
  if (!FTransferring)
    return;
  FCancelRequested = true;
  // The transfer ends with "Transfer aborted" once the server has answered.
  if (FBatch)
    FBatch->Cancel();
  else
    FTP->AbortTransfer();
}

void TfmMain::RunTransfer(int64_t ASize, const std::function<void()>& ATransfer) {
  FTransferring = true;
  FTransferSize = ASize;
  Progress.Start(ASize);
  DrawProgress();
  ShowTransfer(true);
  try {
    ATransfer();
  } catch (...) {
    ShowTransfer(false);
    FTransferring = false;
    throw;
  }
  ShowTransfer(false);
  FTransferring = false;
}

void TfmMain::ShowTransfer(bool AShown) {
  if (AShown)
    FProgressTimer->start();
  else
    FProgressTimer->stop();
  mnCancel->setEnabled(AShown);
  bbCancel->setEnabled(AShown);
  laTransfer->setVisible(AShown);
  laBatch->setVisible(AShown && !laBatch->text().isEmpty());
  ProgressBar1->setVisible(AShown);
}

void TfmMain::DrawProgress() {
  // A range of 0 to 0 is Qt's busy indicator.
  ProgressBar1->setRange(0, Progress.Known() ? 100 : 0);
  ProgressBar1->setValue(Progress.Known() ? Progress.Percent() : 0);
  laTransfer->setText(Progress.Text());
  laBatch->setText(FBatchProgress.Text());
  laBatch->setVisible(FTransferring && !laBatch->text().isEmpty());
}

// --- Engine events --------------------------------------------------------------------

void TfmMain::FTPStatus(TIdComponent*, TIdStatus AStatus, const std::string& AStatusText) {
  if (AStatus == hsDisconnected)
    laPadlock->ShowNoSession();
  // A transfer still reports its end after the engine gave its session up;
  // "Transfer complete" would then read as success over "Disconnected.".
  if (AStatus == ftpReady && SessionLost())
    return;
  ShowStatus(DecodeBytes(AStatusText));
}

void TfmMain::FTPWorkBegin(TIdComponent*, TWorkMode, int64_t) {
  // The rate counts from the first byte, not from the wait for the connection.
  if (FTransferring)
    Progress.Start(FTransferSize);
}

void TfmMain::FTPWork(TIdComponent*, TWorkMode, int64_t AWorkCount) {
  FBatchProgress.Update(AWorkCount);
  if (FTransferring && Progress.Update(AWorkCount))
    DrawProgress();
  SetPanelText(QString::number(AWorkCount) + QStringLiteral(" out of ") + QString::number(ExpectedSize));
}

void TfmMain::FTPWorkEnd(TIdComponent*, TWorkMode) {
  // Nothing is idle on a session that is gone: "Disconnected." stays.
  if (SessionLost())
    return;
  SetPanelText(QStringLiteral("idle"));
}

bool TfmMain::FTPVerifyPeer(const TIdCertificateInfo& ACertificate) {
  return FTrust.VerifyPeer(ACertificate);
}

bool TfmMain::FTPTLSRefused(const TIdRFCReply& AReply) {
  // A reconnect goes on unencrypted only where the person agreed for the lost session.
  if (FReconnecting)
    return FReconnect.PlainAccepted();
  const bool goOn = FPlainQuestion.Ask(FTP->Host, FTP->Port, AReply);
  FReconnect.SetPlainAccepted(goOn);
  // The person's own Cancel ends the session: no news to them.
  if (!goOn)
    FCancelRequested = true;
  return goOn;
}

void TfmMain::ShowSessionSecurity() {
  if (FTP->Encrypted())
    laPadlock->ShowEncrypted(DecodeBytes(FTP->TLSDescription()));
  else
    laPadlock->ShowPlain();
}

void TfmMain::ReturnToSession() {
  if (!FReconnect.Needed(*FTP))
    return;
  // Only the certificate that the person accepted for the lost session, or
  // one that verifies: a reconnect asks nothing.
  if (FReconnect.Encrypted())
    FTrust.Pin(FReconnect.Fingerprint());
  FReconnecting = true;
  const auto reconnected = qScopeGuard([this] {
    FReconnecting = false;
    FTrust.Unpin();
  });
  FReconnect.Reopen(*FTP, [this](const QString& text) { ShowStatus(text); });
  ShowSessionSecurity();
  if (FSettings.KeepAlive)
    tmKeepAlive->start();
}

bool TfmMain::SessionLost() const {
  // The engine is gone while the window is destroyed.
  return FTP && FTP->SessionLost();
}

void TfmMain::ShowStatus(const QString& text) {
  SetPanelText(text);
  MessageLog1->Append(mkStatus, text);
}

void TfmMain::SetPanelText(const QString& text) {
  FPanel0->setText(text);
  emit PanelTextChanged(text);
}

QString TfmMain::PanelText() const {
  return FPanel0->text();
}

// --- Directory browsing -----------------------------------------------------------------

void TfmMain::FillDirectory(QTreeWidgetItem* node) {
  {
    TWaitCursor hourglass;
    const std::string directory = FTP->CurrentDir();
    std::vector<std::string> lines;
    RunTransfer(-1, [this, &lines] { FTP->ListDir(&lines, "", true); });
    FReconnect.SetDirectory(directory);
    // Only a complete listing changes what the window shows: a failed or
    // cancelled one leaves the tree, the label and the list as they were.
    if (node)
      qDeleteAll(node->takeChildren());
    else
      tvDir->clear();
    laCurrentDir->setText(DecodeBytes(directory));
    laCurrentDir->adjustSize();
    const TListingStyle style = ListingStyleOf(lines);
    ListBox1->clear();
    FListedNames.clear();
    QStringList fileLines;
    QList<QTreeWidgetItem*> directories;
    QIcon folder(ImageList1.at(0));
    folder.addPixmap(ImageList1.at(1), QIcon::Selected);
    for (const std::string& line : lines) {
      const TListingEntry entry = ParseListingLine(line, style);
      if (entry.Kind == TListingEntry::leDirectory) {
        auto* item = new QTreeWidgetItem(QStringList(DecodeBytes(entry.Name)));
        item->setIcon(0, folder);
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
    FListedNode = tvDir->indexFromItem(node);
    if (node)
      node->addChildren(directories);
    else
      tvDir->addTopLevelItems(directories);
  }
  if (node)
    node->setExpanded(true);
}

QTreeWidgetItem* TfmMain::SelectedNode() const {
  const QList<QTreeWidgetItem*> selected = tvDir->selectedItems();
  return selected.isEmpty() ? nullptr : selected.constFirst();
}

std::string TfmMain::NodePath(QTreeWidgetItem* node) const {
  std::vector<std::string> names;
  for (QTreeWidgetItem* step = node; step; step = step->parent()) {
    const std::string listed = step->data(0, kRemoteNameRole).toByteArray().toStdString();
    names.insert(names.begin(), RemotePath::NodeName(listed, step->text(0)));
  }
  return RemotePath::NodePath(names, PathSep);
}

std::string TfmMain::FileNameOfLine(int row) const {
  const QListWidgetItem* item = ListBox1->item(row);
  if (!item)
    return {};
  if (ListBox1->count() == static_cast<int>(FListedNames.size()))
    return FListedNames[static_cast<std::size_t>(row)];
  // A line that no listing put there is read by its text.
  return RemotePath::FileNameOfLine(EncodeText(item->text()));
}

void TfmMain::tvDirClick() {
  QTreeWidgetItem* node = SelectedNode();
  if (!node)
    return;
  const std::string path = NodePath(node);
  ReturnToSession();
  RootDir = RemotePath::SlashEndedRoot(RootDir, PathSep);
  FTP->EnterDir(RemotePath::NodeDirectory(RootDir, PathSep, path));
  FillEnteredDirectory(node);
}

void TfmMain::FillEnteredDirectory(QTreeWidgetItem* node) {
  try {
    FillDirectory(node);
  } catch (...) {
    // The listing's error is the one to report; the way back is a courtesy.
    if (!FListedDir.empty() && FTP->IsConnected() && !SessionLost()) {
      try {
        FTP->EnterDir(FListedDir);
      } catch (const EIdException&) {
      }
    }
    throw;
  }
}

void TfmMain::bbUpClick() {
  ReturnToSession();
  if (RemotePath::IsTopDirectory(FTP->CurrentDir()))
    return;
  FTP->EnterParentDir();
  QTreeWidgetItem* node = SelectedNode();
  if (node && node->parent()) {
    FillEnteredDirectory(node->parent());
    return;
  }
  // The tree starts afresh from the parent, once it is listed.
  const std::string parent = FTP->CurrentDir();
  FillEnteredDirectory(nullptr);
  RootDir = parent;
}

// --- File commands and About ---------------------------------------------------------------

bool TfmMain::SelectedFileName(std::string& name) const {
  const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
  if (selected.isEmpty())
    return false;
  // Of several selected lines, the one with the focus.
  const QListWidgetItem* current = ListBox1->currentItem();
  name = FileNameOfLine(ListBox1->row(current && current->isSelected() ? current : selected.first()));
  return true;
}

std::vector<std::string> TfmMain::SelectedFileNames() const {
  std::vector<int> rows;
  for (const QListWidgetItem* item : ListBox1->selectedItems())
    rows.push_back(ListBox1->row(item));
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> names;
  for (int row : rows)
    names.push_back(FileNameOfLine(row));
  return names;
}

void TfmMain::ListBox1DblClick() {
  std::string name;
  if (!SelectedFileName(name))
    return;
  ReturnToSession();
  ExpectedSize = FTP->RemoteSize(name);
  EditWatcher->Stop();
  if (!TempFile.empty())
    ::unlink(TempFile.c_str());  // a failure to delete is ignored
  // The server's name becomes a local path only inside the user's private
  // folder, and only when it is one plain file name.
  const std::string path = CreatePrivateTempFile(name);
  TPartialFile partial(path);
  {
    // The file just made, never a link put in its place since.
    TFileStream local(AT_FDCWD, path, path);
    RunTransfer(ExpectedSize, [&] { FTP->Retrieve(name, local, false); });
  }
  // A file that the server cut short is never opened.
  FTP->CheckTransferComplete();
  partial.Keep();
  TempFile = path;
  const QString local = QFile::decodeName(QByteArray::fromStdString(path));
  // Watched before any program has it, so that no early save slips by.
  EditWatcher->Watch(local, {SessionServer(), FListedDir, name});
  FOpenWith->Open(local, OpenWithServer());
}

void TfmMain::SaveAs1Click() {
  const std::vector<std::string> names = SelectedFileNames();
  if (names.size() > 1)
    return SaveFilesInto(names);
  std::string name;
  if (!SelectedFileName(name))
    return;
  ReturnToSession();
  ExpectedSize = FTP->RemoteSize(name);
  SaveDialog1->selectFile(IsPlainFileName(name) ? DecodeBytes(name) : QString());
  const std::optional<QString> chosen = Dialogs.ExecuteFileDialog(*SaveDialog1);
  if (!chosen)
    return;
  std::string target = QFile::encodeName(*chosen).toStdString();
  if (!AskBeforeSaving(name, target))
    return;
  {
    // A failed download must not cost the file that was there before.
    TReplacingFileStream local(target);
    RunTransfer(ExpectedSize, [&] { FTP->Retrieve(name, local, false); });
    FTP->CheckTransferComplete();
    local.Commit();
  }
  Dialogs.MessageBox(this, QStringLiteral("Information"), QStringLiteral("Download completed"),
                     QMessageBox::Information, QMessageBox::Ok);
}

void TfmMain::mnUploadClick() {
  const QStringList chosen = Dialogs.ExecuteFilesDialog(*OpenDialog1);
  if (chosen.isEmpty())
    return;
  ReturnToSession();
  if (chosen.size() > 1) {
    std::vector<std::string> paths;
    for (const QString& path : chosen)
      paths.push_back(QFile::encodeName(path).toStdString());
    ReportBatch(RunBatch([&](TIdFTPBatch& batch) { return batch.UploadFiles(paths); }), QString());
  } else {
    TFileStream local(QFile::encodeName(chosen.constFirst()).toStdString(), fmOpenRead);
    const std::string remote = QFile::encodeName(QFileInfo(chosen.constFirst()).fileName()).toStdString();
    RunTransfer(local.Size(), [&] { FTP->Store(local, remote, false); });
    FTP->CheckTransferComplete();
  }
  tvDirClick();
}

void TfmMain::mnDeleteFileClick() {
  const std::vector<std::string> names = SelectedFileNames();
  if (names.size() > 1)
    return DeleteFiles(names);
  std::string name;
  if (!SelectedFileName(name))
    return;
  const QMessageBox::StandardButton answer = Dialogs.MessageBox(
      this, QStringLiteral("Confirm"), QStringLiteral("Delete current file\n") + DecodeBytes(name),
      QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes)
    return;
  ReturnToSession();
  FTP->RemoveFile(name);
  tvDirClick();
}

void TfmMain::mnCreateDirClick() {
  const std::optional<QString> typed =
      Dialogs.InputBox(this, QStringLiteral("New Directory"),
                       QStringLiteral("Input directory name to be created"), QString());
  if (!typed)
    return;
  ReturnToSession();
  FTP->MakeRemoteDir(EncodeText(*typed));
  tvDirClick();
}

void TfmMain::EditWatcherChanged() {
  if (!EditWatcher->TakeChange())
    return;
  const TRemoteOrigin origin = EditWatcher->Origin();
  const QString name = DecodeBytes(origin.Name);
  // Never into a server that merely has a directory of the same name.
  if (origin.Server != SessionServer()) {
    Dialogs.MessageBox(this, QStringLiteral("Information"),
                       QStringLiteral("The file ") + name +
                           QStringLiteral(" has changed, but it came from another server than "
                                          "this session's: it is not uploaded."),
                       QMessageBox::Information, QMessageBox::Ok);
    return;
  }
  const QMessageBox::StandardButton answer = Dialogs.MessageBox(
      this, QStringLiteral("Confirm"),
      QStringLiteral("The file ") + name + QStringLiteral(" has changed. Upload it back to the server?"),
      QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes)
    return;
  ReturnToSession();
  {
    TFileStream local(QFile::encodeName(EditWatcher->Path()).toStdString(), fmOpenRead);
    // A path of its own: the server's current directory stays the one shown.
    const std::string remote = RemotePath::FileInDirectory(origin.Directory, PathSep, origin.Name);
    RunTransfer(local.Size(), [&] { FTP->Store(local, remote, false); });
    FTP->CheckTransferComplete();
  }
  if (origin.Directory == FListedDir)
    FillDirectory(tvDir->itemFromIndex(FListedNode));
}

QByteArray TfmMain::OpenWithServer() const {
  return TrustedServerName(FTP->Host, FTP->Port);
}

std::string TfmMain::SessionServer() const {
  return FTP->Username + '@' + FTP->Host + ':' + std::to_string(FTP->Port);
}

void TfmMain::About1Click() {
  ShowAboutBox(Dialogs, this, QCoreApplication::applicationFilePath());
}
