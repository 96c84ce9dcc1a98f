#pragma once
// The program's answerer: Qt's own dialogs and the desktop services.

#include "dialogs/Dialogs.h"

#include <memory>

// The message box that TQtDialogs shows: its text is plain text, whatever
// it holds.
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& title,
                                              const QString& text, QMessageBox::Icon icon,
                                              QMessageBox::StandardButtons buttons);

class TQtDialogs : public TDialogs {
 public:
  // Shows a QMessageBox.
  QMessageBox::StandardButton MessageBox(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::Icon icon,
                                         QMessageBox::StandardButtons buttons) override;
  // Shows a QInputDialog.
  std::optional<QString> InputBox(QWidget* parent, const QString& caption, const QString& prompt,
                                  const QString& initial) override;
  // Runs the dialog's own loop.
  std::optional<QString> ExecuteFileDialog(QFileDialog& dialog) override;
  // Runs the dialog's own loop.
  QStringList ExecuteFilesDialog(QFileDialog& dialog) override;
  // Runs the dialog's own loop.
  int ShowModal(QDialog& dialog) override;
  // Shows a QMessageBox with the three buttons.
  TCertificateAnswer CertificateQuestion(QWidget* parent, const QString& title,
                                         const QString& text, QMessageBox::Icon icon,
                                         TCertificateAnswer defaultAnswer) override;
  // Shows a QMessageBox with the two buttons and the check box.
  TPlainSessionAnswer PlainSessionQuestion(QWidget* parent, const QString& title,
                                           const QString& text) override;
  // Shows a dialog of its own: a label and a line edit per prompt, OK and Cancel.
  std::optional<QStringList> LoginPrompts(QWidget* parent, const QString& title, const QString& instruction,
                                          const QList<TLoginPrompt>& prompts) override;
  // Asks the desktop (see OpenWithDesktop).
  bool OpenDocument(const QString& path) override;
  // Starts it detached with QProcess.
  bool StartProgram(const QString& program, const QString& path) override;
};
