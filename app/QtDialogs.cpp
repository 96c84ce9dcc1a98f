#include "QtDialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QUrl>

QMessageBox::StandardButton TQtDialogs::MessageBox(QWidget* parent, const QString& title,
                                                   const QString& text, QMessageBox::Icon icon,
                                                   QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, title, text, buttons, parent);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

std::optional<QString> TQtDialogs::InputBox(QWidget* parent, const QString& caption,
                                            const QString& prompt, const QString& initial) {
  bool ok = false;
  QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, initial, &ok);
  if (!ok)
    return std::nullopt;
  return text;
}

std::optional<QString> TQtDialogs::ExecuteFileDialog(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

int TQtDialogs::ShowModal(QDialog& dialog) {
  return dialog.exec();
}

void TQtDialogs::OpenDocument(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
