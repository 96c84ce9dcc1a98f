#pragma once
// The Synchronize dialog: the remote folder it was opened on, the local
// folder, the direction, what the comparison goes by, whether files that
// the source lacks are deleted, exclusions; "Compare" fills the preview (one
// line per action, each checked) with the totals and what was left alone
// under it, "Synchronize" sends the checked actions and, while they run,
// becomes "Stop", "Cancel" stops a comparison; "Keep the remote folder up
// to date" (uploads only) goes on after the synchronize, until "Stop". The
// dialog itself talks to no server: its owner does (TSyncCommands), on the
// buttons' signals.

#include "IdSyncPlan.h"

#include <QDialog>

#include <cstddef>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class TfmSynchronize : public QDialog {
  Q_OBJECT

 public:
  // The preview's columns.
  enum TColumn { pcAction, pcPath, pcSourceSize, pcSourceTime, pcTargetSize, pcTargetTime };

  explicit TfmSynchronize(QWidget* parent = nullptr);

  // The remote folder shown at the top (the server's path as text).
  void SetRemoteFolder(const QString& folder);
  QString LocalFolder() const;
  void SetLocalFolder(const QString& folder);
  // The choices as the planner takes them.
  TIdSyncOptions Options() const;

  // Empties the preview (the choices changed, or a new comparison starts).
  void ClearPlan();
  // Fills the preview with every step of `plan`, each checked.
  void ShowPlan(const TIdSyncPlan& plan);
  // The indexes in the plan of the checked lines.
  std::vector<size_t> Checked() const;
  // While a comparison runs: Cancel enabled, the rest held.
  void SetComparing(bool comparing);
  // While a synchronize runs: Compare held, Synchronize is "Stop" (held
  // once clicked, until the run has ended).
  void SetSynchronizing(bool synchronizing);
  // The line above the buttons: progress, an error, what was sent.
  void ShowStatus(const QString& text);
  // Whether "Keep the remote folder up to date" is asked (an upload's only).
  bool Keep() const;
  // While keeping: Stop shown, the rest held.
  void SetKeeping(bool keeping);

  QLineEdit* edLocal;
  QPushButton* btBrowse;
  QComboBox* cbDirection;
  QComboBox* cbCompare;
  QCheckBox* ckDelete;
  QCheckBox* ckKeep;
  QLineEdit* edExclude;
  QTreeWidget* tvPlan;
  QLabel* laTotals;
  QLabel* laRemarks;
  QLabel* laStatus;
  QPushButton* btCompare;
  QPushButton* btCancel;
  QPushButton* btSynchronize;
  QPushButton* btClose;
  QPushButton* btStopKeeping;

 signals:
  void BrowseClicked();
  void CompareClicked();
  void CancelClicked();
  void SynchronizeClicked();
  void StopClicked();
  void StopKeepingClicked();

 private:
  QLabel* laRemote;
  bool FHasPlan = false;
  bool FComparing = false;
  bool FSynchronizing = false;
  bool FStopping = false;
  bool FKeeping = false;

  void CreateChoices();
  void CreatePreview();
  void CreateButtons();
  void EnableButtons();
  void ShowTotals();
};
