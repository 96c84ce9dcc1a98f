/*
 * Opens a file by trying three ways in turn: the program remembered for this server and file
 * extension, the system's own choice, and last a program that the person picks. Each step runs
 * only when the one before it has failed. A picked program is stored in the settings file once it
 * has started, and the next Open for the same server and extension finds it under the same key.
 * Reading and writing both build that key through ProgramKey, so they cannot drift apart.
 */
#include "window/OpenWith.h"

#include "core/ByteText.h"
#include "settings/ConfigFolder.h"
#include "dialogs/Dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <optional>
#include <utility>

namespace {

const QString kGroup = QStringLiteral("OpenWith");

// Percent-encoded: QSettings would read a "/" or "\" in a key as a subgroup.
// No encoded extension reads "(none)".
QString ExtensionKey(const QString& fileName) {
  // Only the part after the last dot counts, in lower case: "a.tar.GZ" is filed under "gz", so
  // "b.gz" shares its program.
  const QString extension = QFileInfo(fileName).suffix().toLower();
  return extension.isEmpty() ? QStringLiteral("(none)")
                             : QString::fromLatin1(QUrl::toPercentEncoding(extension));
}

QString ServerGroup(const QByteArray& server) {
  return QString::fromLatin1(QUrl::toPercentEncoding(server));
}

// For server "host:21" and "notes.TXT" the key is "OpenWith/host%3A21/txt".
QString ProgramKey(const QByteArray& server, const QString& fileName) {
  return kGroup + QLatin1Char('/') + ServerGroup(server) + QLatin1Char('/') + ExtensionKey(fileName);
}

// QSettings can be neither copied nor moved; returning the unnamed object builds it directly in
// the caller's place.
QSettings ProgramSettings() {
  return QSettings(SettingsFileName(), QSettings::IniFormat);
}

// A program that another server's files of this type open with, and that server.
std::optional<std::pair<QString, QString>> ProgramElsewhere(const QByteArray& server,
                                                            const QString& fileName) {
  QSettings settings = ProgramSettings();
  settings.beginGroup(kGroup);
  // Group names come back still encoded, so they are compared with the encoded server and decoded
  // only for display. The first other server with a program for this extension wins.
  for (const QString& group : settings.childGroups()) {
    const QString program = settings.value(group + QLatin1Char('/') + ExtensionKey(fileName)).toString();
    if (group != ServerGroup(server) && !program.isEmpty())
      return std::make_pair(program, QString::fromUtf8(QByteArray::fromPercentEncoding(group.toLatin1())));
  }
  return std::nullopt;
}

// The extension is shown in lower case, as it is stored: for "report.PDF" the question speaks of
// ".pdf files". The line about another server appears only when one has a program for them.
QString OfferText(const QString& path, const QByteArray& server) {
  const QFileInfo file(path);
  const QString kind = file.suffix().isEmpty()
                           ? QStringLiteral("files without an extension")
                           : QStringLiteral(".") + file.suffix().toLower() + QStringLiteral(" files");
  const QString serverText = QString::fromUtf8(server);
  QString text = QStringLiteral("No application is set up to open ") + file.fileName() +
                 QStringLiteral(" from ") + serverText + QStringLiteral(".");
  if (const auto elsewhere = ProgramElsewhere(server, path))
    text += QStringLiteral("\n") + elsewhere->first + QStringLiteral(" opens ") + kind +
            QStringLiteral(" from ") + elsewhere->second + QStringLiteral(" only.");
  return text + QStringLiteral("\nChoose a program to open ") + kind + QStringLiteral(" from ") +
         serverText + QStringLiteral("?");
}

}  // namespace

// Gives an empty string when nothing is stored, which Open takes as no program.
QString RememberedProgram(const QByteArray& server, const QString& fileName) {
  return ProgramSettings().value(ProgramKey(server, fileName)).toString();
}

// The settings object lives for this statement only, and its destructor writes the change to the
// file.
void RememberProgram(const QByteArray& server, const QString& fileName, const QString& program) {
  ProgramSettings().setValue(ProgramKey(server, fileName), program);
}

TOpenWith::TOpenWith(TDialogs& dialogs, QWidget* parent) : Dialogs(dialogs), Parent(parent) {}

// A remembered program that does not start is not forgotten; the file just goes on to the system's
// choice.
void TOpenWith::Open(const QString& path, const QByteArray& server) {
  const QString program = RememberedProgram(server, path);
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
  // Started before it is remembered, so a program that cannot run is never stored. The exception
  // carries encoded bytes, as its text is a byte string.
  if (!Dialogs.StartProgram(*program, path))
    throw EOpenWithError(EncodeText(QStringLiteral("Cannot start the program \"") + *program +
                                    QStringLiteral("\".")));
  RememberProgram(server, path, *program);
}
