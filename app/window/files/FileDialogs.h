#pragma once
// The window's file dialogs: which files to upload (OpenDialog1), where Save
// As writes (SaveDialog1), and a local folder (FolderDialog1). Each watches
// its folder only while it is shown.

#include <QObject>

class QFileDialog;
class QWidget;

class TFileDialogs : public QObject {
  Q_OBJECT

 public:
  explicit TFileDialogs(QWidget* window);

  QFileDialog* OpenDialog1;
  QFileDialog* SaveDialog1;
  // Chooses a local folder: where several files or a folder go, or which to upload.
  QFileDialog* FolderDialog1;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
