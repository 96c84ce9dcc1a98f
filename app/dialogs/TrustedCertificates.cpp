#include "dialogs/TrustedCertificates.h"

#include "dialogs/Dialogs.h"
#include "settings/ConfigFolder.h"
#include "settings/SettingsStore.h"
#include "settings/TrustFile.h"

#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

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
  layout->addWidget(new QLabel(QStringLiteral("Servers allowed to stay unencrypted (\"Don't ask again\"):"), this));
  lbUnencrypted = new QListWidget(this);
  layout->addWidget(lbUnencrypted);
  bbRemoveUnencrypted = new QPushButton(QStringLiteral("Remove &Server"), this);
  layout->addWidget(bbRemoveUnencrypted, 0, Qt::AlignLeft);
  bbClose = new QPushButton(QStringLiteral("Close"), this);
  layout->addWidget(bbClose, 0, Qt::AlignRight);
  // Enter closes: nothing is taken back but by its own button.
  for (QPushButton* remove : {bbRemoveCertificate, bbRemoveUnencrypted})
    remove->setAutoDefault(false);
  bbClose->setDefault(true);
  connect(bbRemoveCertificate, &QPushButton::clicked, this, &TfmTrusted::RemoveCertificate);
  connect(bbRemoveUnencrypted, &QPushButton::clicked, this, &TfmTrusted::RemoveUnencrypted);
  connect(bbClose, &QPushButton::clicked, this, &QDialog::accept);
}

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
  tvCertificates->header()->resizeSections(QHeaderView::ResizeToContents);
  lbUnencrypted->clear();
  for (const QByteArray& server : TSettingsStore::PlainSessionServers())
    lbUnencrypted->addItem(QString::fromUtf8(server));
}

void TfmTrusted::RemoveCertificate() {
  const QTreeWidgetItem* item = tvCertificates->currentItem();
  if (!item)
    return;
  TTrustFile file(TrustFileName());
  if (!file.Load() || !file.Remove(item->text(0).toUtf8()))
    Dialogs.MessageBox(this, QStringLiteral("Certificate not removed"),
                       file.FileName() + QStringLiteral(" cannot be changed: ") + file.ErrorText(),
                       QMessageBox::Warning, QMessageBox::Ok);
  Load();
}

void TfmTrusted::RemoveUnencrypted() {
  if (const QListWidgetItem* item = lbUnencrypted->currentItem())
    TSettingsStore::ForgetPlainSession(item->text().toUtf8());
  Load();
}
