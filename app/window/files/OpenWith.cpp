/*
 * Opens a downloaded file by falling through three attempts, each ending the call once it
 * succeeds: the program stored for this server and kind of file, the desktop's own handler, then
 * one picked in a file dialog. Open makes the first two and leaves the third to OfferProgram,
 * which asks with the text from OfferText. The settings store is written only at the end, after
 * the picked program has started.
 */
#include "window/files/OpenWith.h"

#include "core/ByteText.h"
#include "settings/SettingsStore.h"
#include "dialogs/Dialogs.h"

#include <QFileDialog>
#include <QFileInfo>

#include <optional>
#include <utility>

namespace {

QString OfferText(const QString& path, const QByteArray& server) {
  const QFileInfo file(path);
  // suffix() is the part after the last dot, lowered here: "notes.tar.GZ" gives ".gz files".
  const QString kind = file.suffix().isEmpty()
                           ? QStringLiteral("files without an extension")
                           : QStringLiteral(".") + file.suffix().toLower() + QStringLiteral(" files");
  const QString serverText = QString::fromUtf8(server);
  QString text = QStringLiteral("No application is set up to open ") + file.fileName() +
                 QStringLiteral(" from ") + serverText + QStringLiteral(".");
  if (const auto elsewhere = TSettingsStore::OpenWithElsewhere(server, path))
    text += QStringLiteral("\n") + elsewhere->first + QStringLiteral(" opens ") + kind +
            QStringLiteral(" from ") + elsewhere->second + QStringLiteral(" only.");
  return text + QStringLiteral("\nChoose a program to open ") + kind + QStringLiteral(" from ") +
         serverText + QStringLiteral("?");
}

}  // namespace

TOpenWith::TOpenWith(TDialogs& dialogs, QWidget* parent) : Dialogs(dialogs), Parent(parent) {}

void TOpenWith::Open(const QString& path, const QByteArray& server) {
  const QString program = TSettingsStore::OpenWithProgram(server, path);
  // An empty string stands for no stored program; a failed start falls through to the desktop
  // instead of ending here.
  if (!program.isEmpty() && Dialogs.StartProgram(program, path))
    return;
  if (Dialogs.OpenDocument(path))
    return;
  OfferProgram(path, server);
}

void TOpenWith::OfferProgram(const QString& path, const QByteArray& server) {
  const QMessageBox::StandardButton answer =
      Dialogs.MessageBox(Parent, QStringLiteral("Open"), OfferText(path, server),
                         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes)
    return;
  // Made for the moment only: a file dialog's model keeps reading and
  // watching its folder, here one of the system's largest.
  QFileDialog dialog(Parent, QStringLiteral("Choose a program"), QStringLiteral("/usr/bin"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  const std::optional<QString> program = Dialogs.ExecuteFileDialog(dialog);
  if (!program)
    return;
  // Started before it is stored: the throw leaves the settings as they were, so a program that
  // fails here is not remembered.
  if (!Dialogs.StartProgram(*program, path))
    throw EOpenWithError(EncodeText(QStringLiteral("Cannot start the program \"") + *program +
                                    QStringLiteral("\".")));
  TSettingsStore::SetOpenWithProgram(server, path, *program);
}
