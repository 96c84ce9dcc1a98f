#pragma once
// The Settings dialog fmSettings: how data connections are made, how long the
// engine waits for the server, whether an idle session is kept alive,
// whether folder transfers keep the files' modification times, how many
// transfers the queue runs at once, and what goes through it.
// It edits a TAppSettings; its owner stores and applies the result.

#include "settings/AppSettings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QSpinBox;

class TfmSettings : public QDialog {
  Q_OBJECT

 public:
  explicit TfmSettings(QWidget* parent = nullptr);

  // Each item's data is its TIdDataPortMode.
  QComboBox* cbDataMode;
  QSpinBox* seWaitSeconds;
  QCheckBox* chKeepAlive;
  // Enabled only while keep-alive is on.
  QSpinBox* seKeepAliveSeconds;
  // Folder transfers keep the files' modification times.
  QCheckBox* chKeepTimes;
  // The transfer queue's simultaneous transfers.
  QSpinBox* seConnections;
  // Several files, folders, drops and edited files go through the queue.
  QCheckBox* chQueueSeveral;
  // Single-file Save As and Upload go through the queue.
  QCheckBox* chQueueSingleFiles;
  // OK answers QDialog::Accepted, Cancel and the close box QDialog::Rejected.
  QDialogButtonBox* bbButtons;

  void SetSettings(const TAppSettings& settings);
  // The settings shown, with those that the dialog does not show (the walk
  // bounds) as SetSettings gave them.
  TAppSettings Settings() const;

 public slots:
  void reject() override;

 private:
  TAppSettings FGiven;
};
