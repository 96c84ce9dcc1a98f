#pragma once
// The main window's parts as the window tests and the window benchmarks
// reach them: its widgets, its engine, its browsing state and its commands,
// by the names the window gives them. Tests name nothing of TfmMain but
// through this class, so that the window can move its parts around.

#include "window/Padlock.h"
#include "window/MessageLog.h"
#include "dialogs/SettingsDialog.h"
#include "dialogs/SiteManager.h"
#include "dialogs/TrustedCertificates.h"
#include "window/files/EditWatcher.h"
#include "session/Session.h"
#include "session/TransferRunner.h"
#include "window/CommandRunner.h"
#include "window/ConnectCommands.h"
#include "window/files/FileCommands.h"
#include "window/browser/FileDetailsView.h"
#include "window/files/FileDialogs.h"
#include "window/browser/FileFilter.h"
#include "window/browser/FileList.h"
#include "window/files/ManageCommands.h"
#include "window/queue/QueueCommands.h"
#include "window/queue/QueuePane.h"
#include "dialogs/PermissionsDialog.h"
#include "window/browser/RemoteBrowser.h"
#include "window/StatusPanel.h"
#include "window/WindowActions.h"
#include "window/main.h"
#include "window/sync/SyncCommands.h"
#include "window/sync/SyncDialog.h"

#include "IdFTP.h"

#include <functional>
#include <string>

class TWindowParts {
 public:
  explicit TWindowParts(TfmMain& main) : M(main) {}

  // The default bound on every wait of the engine, in milliseconds.
  static constexpr int32_t EngineWaitBound = TSession::EngineWaitBound;

  // Menus, tool strip, views, status bar, panes, dialogs and timers.
  auto* File1() const { return M.FActions->File1; }
  auto* Login1() const { return M.FActions->Login1; }
  auto* mnSiteManager() const { return M.FActions->mnSiteManager; }
  auto* Disconnect1() const { return M.FActions->Disconnect1; }
  auto* mnCancel() const { return M.FActions->mnCancel; }
  auto* mnTrusted() const { return M.FActions->mnTrusted; }
  auto* Settings1() const { return M.FActions->Settings1; }
  auto* N1() const { return M.FActions->N1; }
  auto* Exit1() const { return M.FActions->Exit1; }
  auto* View1() const { return M.View1; }
  auto* mnMessageLog() const { return M.mnMessageLog; }
  auto* Help1() const { return M.FActions->Help1; }
  auto* About1() const { return M.FActions->About1; }
  auto* Panel1() const { return M.FActions->Panel1; }
  auto* Image1() const { return M.FActions->Image1; }
  auto* bbConnect() const { return M.FActions->bbConnect; }
  auto* bbDisconnect() const { return M.FActions->bbDisconnect; }
  auto* bbCancel() const { return M.FActions->bbCancel; }
  auto* bbUp() const { return M.FActions->bbUp; }
  auto* laCurrentDir() const { return M.FActions->laCurrentDir; }
  auto* tvDir() const { return M.FBrowser->tvDir; }
  auto* Splitter1() const { return M.Splitter1; }
  auto* ListBox1() const { return M.FBrowser->ListBox1; }
  auto* StatusBar1() const { return M.FStatus->StatusBar1; }
  auto* laTransfer() const { return M.FStatus->laTransfer; }
  auto* laBatch() const { return M.FStatus->laBatch; }
  auto* ProgressBar1() const { return M.FStatus->ProgressBar1; }
  auto* laPadlock() const { return M.FStatus->laPadlock; }
  auto* dkMessageLog() const { return M.dkMessageLog; }
  auto* MessageLog1() const { return M.MessageLog1; }
  auto* PopupMenu1() const { return M.FActions->PopupMenu1; }
  auto* Open1() const { return M.FActions->Open1; }
  auto* SaveAs1() const { return M.FActions->SaveAs1; }
  auto* mnUpload() const { return M.FActions->mnUpload; }
  auto* mnDeleteFile() const { return M.FActions->mnDeleteFile; }
  auto* mnCreateDir() const { return M.FActions->mnCreateDir; }
  auto* PopupMenu2() const { return M.FActions->PopupMenu2; }
  auto* mnDownloadFolder() const { return M.FActions->mnDownloadFolder; }
  auto* mnUploadFolder() const { return M.FActions->mnUploadFolder; }
  auto* mnRename() const { return M.FActions->mnRename; }
  auto* mnDeleteFolder() const { return M.FActions->mnDeleteFolder; }
  auto* mnPermissions() const { return M.FActions->mnPermissions; }
  auto* mnRenameFolder() const { return M.FActions->mnRenameFolder; }
  auto* mnDeleteTreeFolder() const { return M.FActions->mnDeleteTreeFolder; }
  auto* mnFolderPermissions() const { return M.FActions->mnFolderPermissions; }
  auto* mnDetails() const { return M.mnDetails; }
  auto* edFilter() const { return M.FBrowser->Files->Filter->edFilter; }
  auto* tvFiles() const { return M.FBrowser->Files->Details->tvFiles; }
  auto* fmPermissions() const { return M.FManage->fmPermissions; }
  auto* Queue() const { return M.FQueue; }
  auto* Sync() const { return M.FSync; }
  auto* mnQueue() const { return M.FQueue->Pane().ToggleAction(); }
  auto* OpenDialog1() const { return M.FFileDialogs->OpenDialog1; }
  auto* SaveDialog1() const { return M.FFileDialogs->SaveDialog1; }
  auto* FolderDialog1() const { return M.FFileDialogs->FolderDialog1; }
  auto* EditWatcher() const { return M.FFiles->EditWatcher; }
  auto* tmKeepAlive() const { return M.FSession->KeepAliveTimer(); }
  auto* fmSettings() const { return M.FConnect->fmSettings; }
  auto* fmSites() const { return M.FConnect->fmSites; }
  auto* fmTrusted() const { return M.FConnect->fmTrusted; }
  TIdFTP* FTP() const { return &M.FSession->Engine(); }
  TSession& Session() const { return *M.FSession; }

  // Browsing state and the progress figures.
  const QList<QPixmap>& ImageList1() const { return M.FBrowser->ImageList1; }
  const std::string& TempFile() const { return M.FFiles->TempFile(); }
  char& PathSep() const { return M.FBrowser->PathSep(); }
  int64_t& ExpectedSize() const { return M.FTransfers->ExpectedSize(); }
  std::string& RootDir() const { return M.FBrowser->RootDir(); }
  TTransferProgress& Progress() const { return M.FTransfers->Progress(); }

  // Runs a command as the window does (see TfmMain::RunCommand).
  bool RunCommand(const std::function<void()>& command) const { return M.FCommands->Run(command); }
  bool Busy() const { return M.FCommands->Busy(); }
  bool Transferring() const { return M.FTransfers->Transferring(); }
  QString PanelText() const { return M.FStatus->PanelText(); }
  QTreeWidgetItem* SelectedNode() const { return M.FBrowser->SelectedNode(); }
  std::string FileNameOfLine(int row) const { return M.FBrowser->FileNameOfLine(row); }
  // The entries that the file list shows (past the filter), top to bottom.
  std::vector<TIdFTPListItem> ShownEntries() const { return M.FBrowser->Files->ShownEntries(); }
  // Selects the details view's entry of this name; false when it is not shown.
  bool SelectEntry(const std::string& name) const {
    return M.FBrowser->Files->Details->SelectEntry(name);
  }
  // Panel 0 and the other parts of the status bar.
  TStatusPanel* StatusPanel() const { return M.FStatus; }
  // Calls a panel text's receiver for each text that panel 0 gets, while `context` lives.
  QMetaObject::Connection OnPanelText(QObject* context, std::function<void(const QString&)> receiver) const {
    return QObject::connect(M.FStatus, &TStatusPanel::PanelTextChanged, context, std::move(receiver));
  }

  // The commands themselves, without their menu items (inside RunCommand
  // where the window would run them so).
  void Login1Click() const { M.Login1Click(); }
  void tvDirClick() const { M.tvDirClick(); }
  void bbUpClick() const { M.bbUpClick(); }
  void ListBox1DblClick() const { M.ListBox1DblClick(); }
  void SaveAs1Click() const { M.SaveAs1Click(); }
  void mnCancelClick() const { M.FTransfers->Cancel(); }
  // The engine's progress events, as a data connection raises them.
  void FTPWork(TIdComponent* sender, TWorkMode mode, int64_t count) const { FTP()->OnWork(sender, mode, count); }
  void FTPWorkEnd(TIdComponent* sender, TWorkMode mode) const { FTP()->OnWorkEnd(sender, mode); }

 private:
  TfmMain& M;
};
