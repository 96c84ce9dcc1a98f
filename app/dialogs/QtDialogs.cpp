/*
 * Answers the program's questions with Qt's modal dialogs and hands files to the desktop or to
 * another program. A question builds its dialog or takes the caller's, runs it until it is closed,
 * and turns the outcome into a plain value; a cancelled one gives nothing, an empty list or the
 * Cancel answer. Dialogs built here live no longer than the call, so no state passes from one
 * question to the next. The message boxes come from CreateMessageBox, which sets them to plain
 * text.
 */
#include "dialogs/QtDialogs.h"

#include "window/files/DesktopApplication.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <map>

// With NoButton the caller adds its own buttons before exec, as CertificateQuestion and
// PlainSessionQuestion do.
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& title,
                                              const QString& text, QMessageBox::Icon icon,
                                              QMessageBox::StandardButtons buttons) {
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
  // ok tells a cancel from an OK with an empty field, since the text is empty in both cases.
  QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, initial, &ok);
  if (!ok)
    return std::nullopt;
  return text;
}

std::optional<QString> TQtDialogs::ExecuteFileDialog(QFileDialog& dialog) {
  // Accepted without a file counts as cancelled, which also keeps constFirst from running on an
  // empty list.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

QStringList TQtDialogs::ExecuteFilesDialog(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted)
    return {};
  return dialog.selectedFiles();
}

TCertificateAnswer TQtDialogs::CertificateQuestion(QWidget* parent, const QString& title,
                                                   const QString& text, QMessageBox::Icon icon,
                                                   TCertificateAnswer defaultAnswer) {
  const std::unique_ptr<QMessageBox> box =
      CreateMessageBox(parent, title, text, icon, QMessageBox::NoButton);
  QPushButton* once = box->addButton(QStringLiteral("Trust once"), QMessageBox::AcceptRole);
  QPushButton* always = box->addButton(QStringLiteral("Always trust"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  // Buttons added by text have no standard code for exec to return, so the answer is found by
  // comparing clickedButton with these pointers; the same table finds the default button.
  const std::map<TCertificateAnswer, QPushButton*> buttons = {
      {caTrustOnce, once}, {caAlwaysTrust, always}, {caCancel, cancel}};
  box->setDefaultButton(buttons.at(defaultAnswer));
  box->setEscapeButton(cancel);
  box->exec();
  for (const auto& [answer, button] : buttons)
    if (box->clickedButton() == button)
      return answer;
  // Reached when none of the three buttons was clicked; the answer is then the one that grants no
  // trust.
  return caCancel;
}

TPlainSessionAnswer TQtDialogs::PlainSessionQuestion(QWidget* parent, const QString& title,
                                                     const QString& text) {
  const std::unique_ptr<QMessageBox> box =
      CreateMessageBox(parent, title, text, QMessageBox::Warning, QMessageBox::NoButton);
  QPushButton* goOn = box->addButton(QStringLiteral("Connect unencrypted"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  // Enter must never send a password in the clear.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  auto* dontAsk = new QCheckBox(QStringLiteral("Don't ask again for this server"), box.get());
  box->setCheckBox(dontAsk);
  box->exec();
  const bool accepted = box->clickedButton() == goOn;
  // The check box counts only together with going on: ticked and then cancelled gives false for
  // both.
  return {accepted, accepted && dontAsk->isChecked()};
}

std::optional<QStringList> TQtDialogs::LoginPrompts(QWidget* parent, const QString& title,
                                                    const QString& instruction,
                                                    const QList<TLoginPrompt>& prompts) {
  QDialog dialog(parent);
  dialog.setWindowTitle(title);
  auto* layout = new QFormLayout(&dialog);
  if (!instruction.isEmpty()) {
    // The server's words, never markup.
    auto* label = new QLabel(instruction, &dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addRow(label);
  }
  QList<QLineEdit*> fields;
  // fields keeps the prompts' order, which the answers must follow. With no prompts the dialog has
  // only its buttons, and OK returns an empty list, which differs from the nullopt of a cancel.
  for (const TLoginPrompt& prompt : prompts) {
    auto* field = new QLineEdit(&dialog);
    field->setEchoMode(prompt.Echo ? QLineEdit::Normal : QLineEdit::Password);
    auto* label = new QLabel(prompt.Text, &dialog);
    label->setTextFormat(Qt::PlainText);
    layout->addRow(label, field);
    fields << field;
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted)
    return std::nullopt;
  QStringList answers;
  for (QLineEdit* field : fields)
    answers << field->text();
  return answers;
}

int TQtDialogs::ShowModal(QDialog& dialog) {
  return dialog.exec();
}

bool TQtDialogs::OpenDocument(const QString& path) {
  return OpenWithDesktop(path);
}

// program is taken whole as the executable and path as a single argument, so spaces in either
// split nothing. True means that the program started, not that it could open the file.
bool TQtDialogs::StartProgram(const QString& program, const QString& path) {
  return QProcess::startDetached(program, {path});
}
