/*
 * Opens a local file by trying three ways in turn: the program remembered for its extension, the
 * system's own choice, and a program the user picks. A pick is stored in the settings file under
 * the extension, so the next file of that kind goes straight to it.
 */
#include "OpenWith.h"

#include "ByteText.h"
#include "ConfigFolder.h"
#include "Dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

namespace {

// Percent-encoded: QSettings would read a "/" or "\" in a key as a subgroup.
// No encoded extension reads "(none)".
QString ExtensionKey(const QString& fileName) {
  // Only the part after the last dot counts, in lower case: "a.tar.GZ" and "b.gz" share one entry.
  const QString extension = QFileInfo(fileName).suffix().toLower();
  const QString key = extension.isEmpty() ? QStringLiteral("(none)")
                                          : QString::fromLatin1(QUrl::toPercentEncoding(extension));
  return QStringLiteral("OpenWith/") + key;
}

// A QSettings cannot be copied, so it must be built in the return statement itself. The callers'
// temporary ends with their statement, and its destructor writes a changed value out.
QSettings ProgramSettings() {
  return QSettings(SettingsFileName(), QSettings::IniFormat);
}

QString OfferText(const QString& path) {
  const QFileInfo file(path);
  const QString kind = file.suffix().isEmpty()
                           ? QStringLiteral("files without an extension")
                           : QStringLiteral(".") + file.suffix().toLower() + QStringLiteral(" files");
  return QStringLiteral("No application is set up to open ") + file.fileName() +
         QStringLiteral(".\nChoose a program to open ") + kind + QStringLiteral("?");
}

}  // namespace

QString RememberedProgram(const QString& fileName) {
  return ProgramSettings().value(ExtensionKey(fileName)).toString();
}

void RememberProgram(const QString& fileName, const QString& program) {
  ProgramSettings().setValue(ExtensionKey(fileName), program);
}

TOpenWith::TOpenWith(TDialogs& dialogs, QWidget* parent) : Dialogs(dialogs), Parent(parent) {}

void TOpenWith::Open(const QString& path) {
  const QString program = RememberedProgram(path);
  // A remembered program that does not start keeps its entry and the next way is tried; only a new
  // pick replaces it.
  if (!program.isEmpty() && Dialogs.StartProgram(program, path))
    return;
  if (Dialogs.OpenDocument(path))
    return;
  OfferProgram(path);
}

void TOpenWith::OfferProgram(const QString& path) {
  const QMessageBox::StandardButton answer =
      Dialogs.MessageBox(Parent, QStringLiteral("Open"), OfferText(path), QMessageBox::Question,
                         QMessageBox::Yes | QMessageBox::No);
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
  // Started first, remembered after: a program that cannot start throws here and never reaches the
  // settings.
  if (!Dialogs.StartProgram(*program, path))
    throw EOpenWithError(EncodeText(QStringLiteral("Cannot start the program \"") + *program +
                                    QStringLiteral("\".")));
  RememberProgram(path, *program);
}
