/*
 * Lists three kinds of lasting trust and takes single entries back: certificates from the trust
 * file, SSH host keys from the program's known hosts file, and servers allowed to stay unencrypted
 * from the settings store. Load fills all three lists and has to be called by the owner, as the
 * constructor only builds the widgets. Each remove button changes its store at once and then calls
 * Load, so the lists show what is stored rather than what was asked for. Close therefore has
 * nothing left to save.
 */
#include "dialogs/TrustedCertificates.h"

#include "dialogs/Dialogs.h"
#include "settings/ConfigFolder.h"
#include "settings/SettingsStore.h"
#include "settings/TrustFile.h"

#include "core/ByteText.h"

#include "IdKnownHosts.h"

#include <QFile>

#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// An entry without a valid date still gets a readable cell; a valid one is turned into local time.
QString TrustedText(const QDateTime& trusted) {
  return trusted.isValid() ? trusted.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                           : QStringLiteral("(not recorded)");
}

}  // namespace

TfmTrusted::TfmTrusted(TDialogs& dialogs, QWidget* parent) : QDialog(parent), Dialogs(dialogs) {
  setObjectName(QStringLiteral("fmTrusted"));
  setWindowTitle(QStringLiteral("Trusted Certificates"));
  resize(720, 420);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Certificates trusted for good (\"Always trust\"):"), this));
  tvCertificates = new QTreeWidget(this);
  tvCertificates->setRootIsDecorated(false);
  tvCertificates->setHeaderLabels({QStringLiteral("Server"), QStringLiteral("Subject"),
                                   QStringLiteral("SHA-256 fingerprint"), QStringLiteral("Trusted on")});
  layout->addWidget(tvCertificates);
  bbRemoveCertificate = new QPushButton(QStringLiteral("&Remove Certificate"), this);
  layout->addWidget(bbRemoveCertificate, 0, Qt::AlignLeft);
  layout->addWidget(new QLabel(QStringLiteral("SSH host keys trusted for good (\"Always trust\"):"), this));
  tvHostKeys = new QTreeWidget(this);
  tvHostKeys->setRootIsDecorated(false);
  tvHostKeys->setHeaderLabels(
      {QStringLiteral("Server"), QStringLiteral("Key type"), QStringLiteral("SHA-256 fingerprint")});
  layout->addWidget(tvHostKeys);
  bbRemoveHostKey = new QPushButton(QStringLiteral("Remove &Host Key"), this);
  layout->addWidget(bbRemoveHostKey, 0, Qt::AlignLeft);
  layout->addWidget(new QLabel(QStringLiteral("Servers allowed to stay unencrypted (\"Don't ask again\"):"), this));
  lbUnencrypted = new QListWidget(this);
  layout->addWidget(lbUnencrypted);
  bbRemoveUnencrypted = new QPushButton(QStringLiteral("Remove &Server"), this);
  layout->addWidget(bbRemoveUnencrypted, 0, Qt::AlignLeft);
  bbClose = new QPushButton(QStringLiteral("Close"), this);
  layout->addWidget(bbClose, 0, Qt::AlignRight);
  // Enter closes: nothing is taken back but by its own button.
  for (QPushButton* remove : {bbRemoveCertificate, bbRemoveHostKey, bbRemoveUnencrypted})
    remove->setAutoDefault(false);
  bbClose->setDefault(true);
  connect(bbRemoveCertificate, &QPushButton::clicked, this, &TfmTrusted::RemoveCertificate);
  connect(bbRemoveHostKey, &QPushButton::clicked, this, &TfmTrusted::RemoveHostKey);
  connect(bbRemoveUnencrypted, &QPushButton::clicked, this, &TfmTrusted::RemoveUnencrypted);
  connect(bbClose, &QPushButton::clicked, this, &QDialog::accept);
}

// Every list is cleared before it is filled, so calling this again does not double the rows. A
// problem with one file is told in a message box and the remaining lists are still loaded.
void TfmTrusted::Load() {
  tvCertificates->clear();
  TTrustFile file(TrustFileName());
  if (!file.Load())
    Dialogs.MessageBox(this, QStringLiteral("Trusted Certificates"),
                       file.FileName() + QStringLiteral(" cannot be read: ") + file.ErrorText(),
                       QMessageBox::Warning, QMessageBox::Ok);
  for (const TTrustEntry& entry : file.Entries())
    tvCertificates->addTopLevelItem(new QTreeWidgetItem(
        {QString::fromUtf8(entry.Server), entry.Subject, QString::fromLatin1(entry.Fingerprint),
         TrustedText(entry.Trusted)}));
  // The widths are fitted to the contents, so this has to come after the rows are added.
  tvCertificates->header()->resizeSections(QHeaderView::ResizeToContents);
  LoadHostKeys();
  lbUnencrypted->clear();
  for (const QByteArray& server : TSettingsStore::PlainSessionServers())
    lbUnencrypted->addItem(QString::fromUtf8(server));
}

// The server text in column 0 is the key for the removal, turned back into the UTF-8 bytes that
// Load decoded. Changing what that column shows would break the match.
void TfmTrusted::RemoveCertificate() {
  const QTreeWidgetItem* item = tvCertificates->currentItem();
  if (!item)
    return;
  TTrustFile file(TrustFileName());
  // The file is read afresh, so entries added since the list was filled are kept. Remove runs only
  // if that read worked.
  if (!file.Load() || !file.Remove(item->text(0).toUtf8()))
    Dialogs.MessageBox(this, QStringLiteral("Certificate not removed"),
                       file.FileName() + QStringLiteral(" cannot be changed: ") + file.ErrorText(),
                       QMessageBox::Warning, QMessageBox::Ok);
  Load();
}

void TfmTrusted::RemoveUnencrypted() {
  if (const QListWidgetItem* item = lbUnencrypted->currentItem())
    TSettingsStore::ForgetPlainSession(item->text().toUtf8());
  // The item belongs to the list that Load clears, so it is not to be used after this call.
  Load();
}

namespace {

// The host as people write it: "[host]:port" for a port other than 22.
QString HostKeyServer(const TIdKnownHostEntry& entry) {
  // With host example.org, port 2222 gives "[example.org]:2222", while 22 or 0 gives plain
  // "example.org". RemoveHostKey compares this text too, so listing and removal have to share this
  // function.
  const QString host = DecodeBytes(entry.Host);
  if (entry.Port == 22 || entry.Port == 0)
    return host;
  return QLatin1Char('[') + host + QStringLiteral("]:") + QString::number(entry.Port);
}

// Makes a new object for each use, so RemoveHostKey does not work on the one that filled the list.
// encodeName gives the path in the bytes that the file system uses.
TIdKnownHosts OwnKnownHosts() {
  return TIdKnownHosts(QFile::encodeName(KnownHostsFileName()).toStdString(), {});
}

}  // namespace

void TfmTrusted::LoadHostKeys() {
  tvHostKeys->clear();
  const TIdKnownHosts hosts = OwnKnownHosts();
  if (!hosts.OwnFileProblem().empty()) {
    Dialogs.MessageBox(this, QStringLiteral("Trusted Certificates"),
                       KnownHostsFileName() + QStringLiteral(" cannot be used: ") +
                           DecodeBytes(hosts.OwnFileProblem()),
                       QMessageBox::Warning, QMessageBox::Ok);
    // The tree stays empty here, and Load goes on with the unencrypted servers.
    return;
  }
  const std::vector<TIdKnownHostEntry> entries = hosts.OwnEntries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto* item = new QTreeWidgetItem(
        {HostKeyServer(entries[i]), DecodeBytes(entries[i].KeyType), DecodeBytes(entries[i].Fingerprint)});
    // The row remembers its entry's position in OwnEntries, so RemoveHostKey can pass on the full
    // entry, not just its displayed text.
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<qulonglong>(i)));
    tvHostKeys->addTopLevelItem(item);
  }
  tvHostKeys->header()->resizeSections(QHeaderView::ResizeToContents);
}

// Finds the entry by its remembered position, then checks that server and fingerprint still read
// as listed. Say A, B and C were listed and A has gone since: position 1, shown as B, now holds C,
// so the texts differ; position 2, shown as C, is past the end. Neither removes anything.
void TfmTrusted::RemoveHostKey() {
  const QTreeWidgetItem* item = tvHostKeys->currentItem();
  if (!item)
    return;
  const QString shown = item->text(0) + QLatin1Char(' ') + item->text(2);
  TIdKnownHosts hosts = OwnKnownHosts();
  // The entry as listed, unless the file changed since: then nothing goes.
  bool removed = false;
  // A file that cannot be used skips the removal, and its problem becomes the message below.
  QString problem = DecodeBytes(hosts.OwnFileProblem());
  if (problem.isEmpty()) {
    const std::vector<TIdKnownHostEntry> entries = hosts.OwnEntries();
    const std::size_t index = item->data(0, Qt::UserRole).toULongLong();
    if (index < entries.size() &&
        HostKeyServer(entries[index]) + QLatin1Char(' ') + DecodeBytes(entries[index].Fingerprint) == shown) {
      // A write that fails is told here: no exception leaves a button's slot.
      try {
        removed = hosts.Remove(entries[index]);
      } catch (const EIdException& error) {
        problem = DecodeBytes(error.what());
      }
    }
  }
  // When the entry merely changed, problem is empty and no message appears; the reload below shows
  // the current keys.
  if (!removed && !problem.isEmpty())
    Dialogs.MessageBox(this, QStringLiteral("Host key not removed"),
                       KnownHostsFileName() + QStringLiteral(" cannot be changed: ") + problem,
                       QMessageBox::Warning, QMessageBox::Ok);
  Load();
}
