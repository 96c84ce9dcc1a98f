#pragma once
// The main window fmMain: the server's directories as a tree, the current
// directory's files as lines, the connection commands and a status bar fed by
// the FTP session it owns. Every command runs through the window's command
// gate, one at a time, and its errors are reported in a message box. While a
// listing, download or upload runs, the status bar shows its progress and
// Cancel stops it, keeping the session. A session lost on the way is opened
// again by the next command that needs one (until Disconnect), and the
// Message Log pane (View menu) lists the exchange with the server.
//
// The window makes its parts and wires them together: the session
// (TSession), the transfer runner (TTransferRunner), the browser
// (TRemoteBrowser), the status panel (TStatusPanel), the actions
// (TWindowActions) and the commands (TConnectCommands, TFileCommands,
// TFolderCommands, TManageCommands, TQueueCommands, TSyncCommands).

#include <QMainWindow>

#include <functional>

class QAction;
class QDockWidget;
class QMenu;
class QSplitter;
class TCommandRunner;
class TConnectCommands;
class TDialogs;
class TFileCommands;
class TFileDialogs;
class TFileDrop;
class TFolderCommands;
class TManageCommands;
class TMessageLog;
class TQueueCommands;
class TRemoteBrowser;
class TSession;
class TStatusPanel;
class TSyncCommands;
class TTransferRunner;
class TWindowActions;
class TfmAbout;
class TfmLogin;

class TfmMain : public QMainWindow {
  Q_OBJECT

 public:
  // The window with its session; the answerer and the connect dialog must
  // outlive it.
  TfmMain(TDialogs& dialogs, TfmLogin& login, QWidget* parent = nullptr);
  // Destroys the engine first: its socket closes without a command.
  ~TfmMain() override;

  // The published handlers run inside a command (see TCommandRunner), all
  // but Exit1Click, and throw the engine's errors (EIdException and its
  // subclasses) and local file errors.

  // Connect: asks the connect dialog, then closes any session and opens a new one.
  void Login1Click();
  // Disconnect: closes the session and empties tree and list.
  void Disconnect1Click();
  // Exit: closes the window, which ends the program.
  void Exit1Click();
  // Enters the selected node's directory and lists it into the node.
  void tvDirClick();
  // Moves the server one directory up and lists again.
  void bbUpClick();
  // File commands of the list's context menu.
  void ListBox1DblClick();
  void SaveAs1Click();
  void mnUploadClick();
  void mnDeleteFileClick();
  void mnCreateDirClick();
  // Help, About.
  void About1Click();

 protected:
  // Closing during a command ends the command's wait first, then closes.
  void closeEvent(QCloseEvent* event) override;
  // Remembers the Message Log pane closed by its own button.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The window tests and benchmarks reach the parts through it.
  friend class TWindowParts;

  TDialogs& Dialogs;
  TCommandRunner* FCommands;
  TSession* FSession;
  TTransferRunner* FTransfers;
  TWindowActions* FActions;
  QSplitter* Splitter1;
  TRemoteBrowser* FBrowser;
  TStatusPanel* FStatus;
  TFileDialogs* FFileDialogs;
  TFolderCommands* FFolders;
  TFileCommands* FFiles;
  TManageCommands* FManage;
  TQueueCommands* FQueue;
  TConnectCommands* FConnect;
  TSyncCommands* FSync;
  TFileDrop* FFileDrop;
  // The Message Log pane, docked below the browser; hidden unless the
  // person showed it last time.
  QDockWidget* dkMessageLog;
  TMessageLog* MessageLog1;
  QMenu* View1;
  QAction* mnMessageLog;
  // The file list as columns (the details view) instead of lines.
  QAction* mnDetails;
  // The About box that Help, About shows: created at its first use, then kept.
  TfmAbout* fmAbout = nullptr;

  void CreateParts(TfmLogin& login);
  void CreateMessageLog();
  void WireSession();
  void WireActions();
  // Starts the command from the action, through the command gate.
  void RunFrom(QAction* action, void (TfmMain::*handler)());
  bool RunCommand(const std::function<void()>& command);
  void ShowPopupMenu(const QPoint& position);
  void ShowTreeMenu(const QPoint& position);
};
