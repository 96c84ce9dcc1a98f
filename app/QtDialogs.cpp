/*
 * Runs the program's dialogs as modal Qt windows and hands back what the user chose. A cancelled
 * input or file dialog comes back as nullopt, so callers can tell it from an answer.
 */
#include "QtDialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QUrl>

std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& title,
                                              const QString& text, QMessageBox::Icon icon,
                                              QMessageBox::StandardButtons buttons) {
  // The caller owns the box although it has a parent; left to the parent alone, each box shown
  // would stay in memory until the parent ends.
  auto box = std::make_unique<QMessageBox>(icon, title, text, buttons, parent);
  // Texts carry the server's words (error replies, file names): never read them as markup.
  box->setTextFormat(Qt::PlainText);
  return box;
}

QMessageBox::StandardButton TQtDialogs::MessageBox(QWidget* parent, const QString& title,
                                                   const QString& text, QMessageBox::Icon icon,
                                                   QMessageBox::StandardButtons buttons) {
  const std::unique_ptr<QMessageBox> box = CreateMessageBox(parent, title, text, icon, buttons);
  return static_cast<QMessageBox::StandardButton>(box->exec());
}

std::optional<QString> TQtDialogs::InputBox(QWidget* parent, const QString& caption,
                                            const QString& prompt, const QString& initial) {
  bool ok = false;
  QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, initial, &ok);
  // Only ok tells a cancel from an empty text that the user confirmed.
  if (!ok)
    return std::nullopt;
  return text;
}

std::optional<QString> TQtDialogs::ExecuteFileDialog(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  // Just the first file is returned, even from a dialog that lets several be selected.
  return dialog.selectedFiles().constFirst();
}

int TQtDialogs::ShowModal(QDialog& dialog) {
  return dialog.exec();
}

void TQtDialogs::OpenDocument(const QString& path) {
  // fromLocalFile keeps a "#" or "?" in a file name as part of the path.
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
