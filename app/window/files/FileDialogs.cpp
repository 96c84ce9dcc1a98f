#include "window/files/FileDialogs.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QWidget>

namespace {

// A file dialog's model watches its folder even while the dialog is hidden,
// and re-reads every file there when the folder changes: a download into
// that folder would have it re-read the folder again and again. It watches
// only while the dialog is shown.
void WatchFolder(QFileDialog* dialog, bool watching) {
  for (QFileSystemModel* model : dialog->findChildren<QFileSystemModel*>())
    model->setOption(QFileSystemModel::DontWatchForChanges, !watching);
}

}  // namespace

TFileDialogs::TFileDialogs(QWidget* window) : QObject(window) {
  OpenDialog1 = new QFileDialog(window);
  OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  SaveDialog1 = new QFileDialog(window);
  SaveDialog1->setFileMode(QFileDialog::AnyFile);
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, false);
  FolderDialog1 = new QFileDialog(window);
  FolderDialog1->setFileMode(QFileDialog::Directory);
  FolderDialog1->setOption(QFileDialog::ShowDirsOnly, true);
  FolderDialog1->setWindowTitle(QStringLiteral("Choose Folder"));
  for (QFileDialog* dialog : {OpenDialog1, SaveDialog1, FolderDialog1}) {
    WatchFolder(dialog, false);
    dialog->installEventFilter(this);
  }
}

bool TFileDialogs::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
    WatchFolder(static_cast<QFileDialog*>(watched), event->type() == QEvent::Show);
  return false;
}
