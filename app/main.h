#pragma once
// The main window fmMain: the server's directories as a tree, the current
// directory's files as lines, the connection commands and a status bar fed by
// the FTP engine it owns. Every command runs through the window's command
// gate, one at a time, and its errors are reported in a message box. While a
// listing, download or upload runs, the status bar shows its progress and
// Cancel stops it, keeping the session. A session lost on the way is opened
// again by the next command that needs one (until Disconnect), and the
// Message Log pane (View menu) lists the exchange with the server.

#include <QList>
#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QPixmap>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "BatchProgress.h"
#include "CertificateTrust.h"
#include "CommandGate.h"
#include "IdComponent.h"
#include "Reconnect.h"
#include "IdFTPBatch.h"
#include "PlainSessionQuestion.h"
#include "TransferProgress.h"

class QAction;
class QDockWidget;
class QFileDialog;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QTimer;
class QSplitter;
class QStatusBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TDialogs;
class TEditWatcher;
class TOpenWith;
class TfmLogin;
class TfmSettings;
class TIdAntiFreeze;
class TIdFTP;
class TMessageLog;
class TFileDrop;
class TPadlock;

class TfmMain : public QMainWindow {
  Q_OBJECT

 public:
  // The default bound on every wait of the engine (a reply, data, the server's
  // incoming data connection), in milliseconds; the Settings dialog changes it.
  static constexpr int32_t EngineWaitBound = 60'000;

  // The window with its engine; the answerer and the connect dialog must
  // outlive it.
  TfmMain(TDialogs& dialogs, TfmLogin& login, QWidget* parent = nullptr);
  // Destroys the engine first: its socket closes without a command.
  ~TfmMain() override;

  // Main menu.
  QMenu* File1;
  QAction* Login1;
  QAction* Disconnect1;
  QAction* mnCancel;
  QAction* Settings1;
  QAction* N1;
  QAction* Exit1;
  QMenu* View1;
  QAction* mnMessageLog;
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
  // Directory tree, file list and status bar.
  QTreeWidget* tvDir;
  QSplitter* Splitter1;
  QListWidget* ListBox1;
  QStatusBar* StatusBar1;
  // The running transfer's figures and share, beside panel 0; hidden between transfers.
  QLabel* laTransfer;
  // A batch's file count and bytes ("File 3 of 12, ..."), beside laTransfer
  // while a batch runs.
  QLabel* laBatch;
  QProgressBar* ProgressBar1;
  // The status bar's padlock: closed, open, or hidden without a session.
  TPadlock* laPadlock;
  // The Message Log pane, docked below the browser; hidden unless the
  // person showed it last time.
  QDockWidget* dkMessageLog;
  TMessageLog* MessageLog1;
  // The file list's context menu.
  QMenu* PopupMenu1;
  QAction* Open1;
  QAction* SaveAs1;
  QAction* mnUpload;
  QAction* mnDeleteFile;
  QAction* mnCreateDir;
  // The tree's context menu.
  QMenu* PopupMenu2;
  QAction* mnDownloadFolder;
  QAction* mnUploadFolder;
  // Image 0: closed folder; image 1: open folder (shown while selected).
  QList<QPixmap> ImageList1;
  QFileDialog* OpenDialog1 = nullptr;
  QFileDialog* SaveDialog1 = nullptr;
  // The file that Open downloaded, watched for the person's changes.
  TEditWatcher* EditWatcher;
  // Chooses a local folder: where several files or a folder go, or which to upload.
  QFileDialog* FolderDialog1 = nullptr;
  // The FTP engine and the component that keeps the window alive during its waits.
  std::unique_ptr<TIdFTP> FTP;
  std::unique_ptr<TIdAntiFreeze> IdAntiFreeze1;
  // The Settings dialog, and the keep-alive of an idle session: runs from a
  // Connect while keep-alive is on until Disconnect or the server refuses
  // it. Its interval is the setting's, in ms; tests may shorten it.
  TfmSettings* fmSettings;
  QTimer* tmKeepAlive;

  // The handlers below run inside a command (see RunCommand), all but
  // Exit1Click, and throw the engine's errors (EIdException and its
  // subclasses) and local file errors.

  // Connect: asks the connect dialog, then closes any session and opens a new one.
  void Login1Click();
  // Disconnect: closes the session and empties tree and list.
  void Disconnect1Click();
  // Settings: asks the Settings dialog; when accepted, stores and applies its settings.
  void Settings1Click();
  // Exit: closes the window, which ends the program.
  void Exit1Click();
  // Cancel: stops the running transfer (the engine sends ABOR) and keeps the
  // session; does nothing when no transfer runs. Runs from the window's
  // event processing during the transfer's waits, never as a command.
  void mnCancelClick();
  // Enters the selected node's directory and lists it into the node.
  void tvDirClick();
  // Moves the server one directory up and lists again.
  void bbUpClick();
  // File commands of the list's context menu; with several lines selected,
  // Save As, Upload and Delete File act on each (a batch), Open on one.
  void ListBox1DblClick();
  void SaveAs1Click();
  void mnUploadClick();
  void mnDeleteFileClick();
  void mnCreateDirClick();
  // The opened file changed: asks whether to upload it back into the
  // directory it came from, and does so.
  void EditWatcherChanged();
  // Folder commands of the tree's context menu, on the selected node.
  void mnDownloadFolderClick();
  void mnUploadFolderClick();
  // Uploads what was dropped into the node's directory (the shown one when
  // null), as one command.
  void DropFiles(const QStringList& APaths, QTreeWidgetItem* ANode);
  // Help, About.
  void About1Click();

  // Engine events: status text, progress and end of work to panel 0 (and
  // the progress display). Once the engine has ended the session itself, its
  // "Disconnected." stays: the end of the transfer that lost it ("idle",
  // "Transfer complete") is not shown.
  void FTPStatus(TIdComponent* ASender, TIdStatus AStatus, const std::string& AStatusText);
  void FTPWorkBegin(TIdComponent* Sender, TWorkMode AWorkMode, int64_t AWorkCountMax);
  void FTPWork(TIdComponent* Sender, TWorkMode AWorkMode, int64_t AWorkCount);
  void FTPWorkEnd(TIdComponent* Sender, TWorkMode AWorkMode);
  // Engine question during the handshake: whether to go on with a server
  // whose certificate did not verify (see TCertificateTrust).
  bool FTPVerifyPeer(const TIdCertificateInfo& ACertificate);
  // Engine question before the log-in when a server refuses AUTH TLS in
  // "if available" mode: whether to go on unencrypted (see TPlainSessionQuestion).
  bool FTPTLSRefused(const TIdRFCReply& AReply);

  // Runs a command: refused (returns false at once) while another one runs;
  // otherwise the window's commands are held off, the command runs, and
  // whatever it throws is shown by the error report, never passed on.
  // Disconnect or close asked for during the command are carried out after it.
  bool RunCommand(const std::function<void()>& command);
  // Whether a command is running.
  bool Busy() const { return FGate.Busy(); }
  // Whether a listing, download or upload is running (Cancel applies).
  bool Transferring() const { return FTransferring; }
  // The text of the status bar's panel 0.
  QString PanelText() const;
  // The node that tvDirClick acts on, or null.
  QTreeWidgetItem* SelectedNode() const;
  // The remote name of a file line of ListBox1, as the server's bytes
  // (empty for a row that does not exist).
  std::string FileNameOfLine(int row) const;

  // Browsing state (public for the window's tests).
  std::string TempFile;
  char PathSep = 0;
  int64_t ExpectedSize = 0;
  std::string RootDir;
  // The figures of the progress display; tests set its clock.
  TTransferProgress Progress;

 signals:
  // Panel 0 got a new text (each status, progress and end-of-work report).
  void PanelTextChanged(const QString& text);

 protected:
  // Closing during a command ends the command's wait first, then closes.
  void closeEvent(QCloseEvent* event) override;
  // Keeps the strip's picture stretched over the strip; lets the file
  // dialogs watch their folder only while they are shown; remembers the
  // Message Log pane closed by its own button.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TDialogs& Dialogs;
  TfmLogin& fmLogin;
  QLabel* FPanel0;
  // One command at a time; each widget that starts one joins it where it is created.
  TCommandGate FGate;
  // The remote names of ListBox1's lines, row by row, as the server's bytes.
  std::vector<std::string> FListedNames;
  bool FTransferring = false;
  // Draws what the rate limit held back, at the same cadence.
  QTimer* FProgressTimer;
  // The size of the running transfer, negative when unknown.
  int64_t FTransferSize = -1;
  // Cancel was pressed during the running command: its abort is no news to the person.
  bool FCancelRequested = false;
  TCertificateTrust FTrust;
  TPlainSessionQuestion FPlainQuestion;
  // A lost session is being opened again (ReturnToSession).
  bool FReconnecting = false;
  // The running batch's figures (empty between batches).
  TBatchProgress FBatchProgress;
  // The running batch, which Cancel stops as a whole; null between batches.
  TIdFTPBatch* FBatch = nullptr;
  TFileDrop* FFileDrop;
  TAppSettings FSettings;
  std::unique_ptr<TOpenWith> FOpenWith;
  // The directory whose files ListBox1 shows, and its node (invalid for the top level).
  std::string FListedDir;
  QPersistentModelIndex FListedNode;
  TReconnect FReconnect;

  void CreateMenus();
  void CreateStrip();
  void CreateBrowser();
  void CreateEngine();
  void CreatePadlock();
  void CreateOpenEdit();
  // The session's server as the opened file remembers it: login, host and port.
  std::string SessionServer() const;
  void CreateMessageLog();
  // Before a command's first exchange: opens a lost session again (see TReconnect).
  void ReturnToSession();
  // A status text: to panel 0 and to the message log.
  void ShowStatus(const QString& text);
  // Puts the settings into the engine and the keep-alive timer.
  void ApplySettings(const TAppSettings& settings);
  // Runs the keep-alive as a command, never beside another one.
  void KeepAliveTimer();
  // Shows on the padlock whether the session just opened is encrypted.
  void ShowSessionSecurity();
  void ConnectCommand(QAction* action, void (TfmMain::*handler)());
  void SetPanelText(const QString& text);
  // Runs one engine transfer of ASize bytes (negative: unknown) with Cancel
  // enabled and the progress shown; both end with it, however it ends.
  void RunTransfer(int64_t ASize, const std::function<void()>& ATransfer);
  void ShowTransfer(bool AShown);
  void DrawProgress();
  // Whether the engine ended the session itself (until the next Connect):
  // the status bar then ends on "Disconnected.".
  bool SessionLost() const;
  void RequestDisconnect();
  void ShowPopupMenu(const QPoint& position);
  void ShowTreeMenu(const QPoint& position);
  // Runs a batch as one transfer: Cancel stays enabled from its first file
  // to its last, the question about existing files is asked, the progress
  // shows the batch's figures too. Throws what the batch throws.
  TIdBatchReport RunBatch(const std::function<TIdBatchReport(TIdFTPBatch&)>& ABatch);
  // The summary when something was skipped or failed, else ADoneText (when given).
  void ReportBatch(const TIdBatchReport& AReport, const QString& ADoneText);
  // The remote names of the selected lines, top to bottom.
  std::vector<std::string> SelectedFileNames() const;
  void SaveFilesInto(const std::vector<std::string>& ANames);
  void DeleteFiles(const std::vector<std::string>& ANames);
  // Asks about a Save As onto a shorter file when the server can resume;
  // returns false when the file was resumed or skipped (Save As is done),
  // else true with ATarget kept or renamed.
  bool AskBeforeSaving(const std::string& AName, std::string& ATarget);
  // Enters the node's directory and returns it (the server's bytes).
  std::string NodeDirectoryOf(QTreeWidgetItem* node);
  // The remote name of the file list's selected line; false when none is selected.
  bool SelectedFileName(std::string& name) const;
  // Lists the server's current directory into the node (the top level when
  // null) and the file list.
  void FillDirectory(QTreeWidgetItem* node);
  // FillDirectory after the server entered another directory: when the
  // listing fails or is cancelled, the server returns to the directory that
  // the window shows, so that commands go where the person sees.
  void FillEnteredDirectory(QTreeWidgetItem* node);
  // The host:port that Open's remembered programs are kept for.
  QByteArray OpenWithServer() const;
  std::string NodePath(QTreeWidgetItem* node) const;
};
