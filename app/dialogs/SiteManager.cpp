/*
 * Keeps the list of sites in FSites, with FCurrent as the row whose site the form shows, and
 * writes each change to the sites file at once. Most button handlers first call SaveShown, which
 * settles the keyring, then passes a changed list to Store; Store writes it and calls Refill,
 * which rebuilds the list widget and sets FCurrent. Load has to run before the dialog is used,
 * since Refill is also what disables the buttons that need a selected site. After Connect, the
 * owner reads Chosen and calls TakePassword while the dialog still exists.
 */
#include "dialogs/SiteManager.h"

#include "core/ByteText.h"
#include "dialogs/Dialogs.h"
#include "dialogs/SiteForm.h"
#include "settings/ConfigFolder.h"
#include "settings/PasswordKeyring.h"
#include "settings/SettingsStore.h"
#include "settings/SiteFile.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace {

// Saving accepts a name that does not exist yet, opening only an existing file. The default suffix
// completes a bare name: "mine" becomes "mine.json".
QFileDialog* SitesFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title) {
  auto* dialog = new QFileDialog(parent, title);
  dialog->setAcceptMode(mode);
  dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog->setNameFilter(QStringLiteral("Sites (*.json)"));
  dialog->setDefaultSuffix(QStringLiteral("json"));
  return dialog;
}

}  // namespace

TfmSites::TfmSites(TDialogs& dialogs, QWidget* parent) : QDialog(parent), Dialogs(dialogs) {
  setObjectName(QStringLiteral("fmSites"));
  setWindowTitle(QStringLiteral("Site Manager"));
  auto* layout = new QHBoxLayout(this);
  lbSites = new QListWidget(this);
  layout->addWidget(lbSites);
  Form = new TSiteForm(this);
  layout->addWidget(Form, 1);
  CreateButtons(layout);
  ExportDialog = SitesFileDialog(this, QFileDialog::AcceptSave, QStringLiteral("Export Sites"));
  ImportDialog = SitesFileDialog(this, QFileDialog::AcceptOpen, QStringLiteral("Import Sites"));
  // Rows also change while Refill clears and fills the list. Without the FFilling test each of
  // those would save and refill again in the middle of a refill.
  connect(lbSites, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!FFilling)
      ShowRow(row);
  });
}

void TfmSites::CreateButtons(QBoxLayout* layout) {
  auto* buttons = new QVBoxLayout;
  layout->addLayout(buttons);
  const auto add = [this, buttons](const QString& text, void (TfmSites::*handler)()) {
    auto* button = new QPushButton(text, this);
    // Push buttons in a QDialog are autoDefault, and a focused one would then take Enter from
    // Connect. Close, made below without this helper, keeps that behaviour.
    button->setAutoDefault(false);
    buttons->addWidget(button);
    connect(button, &QPushButton::clicked, this, handler);
    return button;
  };
  bbNew = add(QStringLiteral("&New..."), &TfmSites::NewSite);
  bbDuplicate = add(QStringLiteral("D&uplicate"), &TfmSites::DuplicateSite);
  bbRename = add(QStringLiteral("Ren&ame..."), &TfmSites::RenameSite);
  bbDelete = add(QStringLiteral("Dele&te"), &TfmSites::DeleteSite);
  bbExport = add(QStringLiteral("E&xport..."), &TfmSites::ExportSites);
  bbImport = add(QStringLiteral("&Import..."), &TfmSites::ImportSites);
  buttons->addStretch();
  bbConnect = add(QStringLiteral("&Connect"), &TfmSites::ConnectSite);
  bbConnect->setDefault(true);
  bbClose = new QPushButton(QStringLiteral("Close"), this);
  buttons->addWidget(bbClose);
  // Close does not discard edits: QDialog::reject ends in the virtual done, which saves the shown
  // site first.
  connect(bbClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmSites::Load() {
  TSiteFile file(SitesFileName());
  if (!file.Load())
    Warn(QStringLiteral("Sites not read"), file.FileName() + QStringLiteral(" cannot be read: ") + file.ErrorText());
  FSites = file.Sites();
  FCurrent = -1;
  Refill(FSites.isEmpty() ? QString() : FSites.first().Name);
}

// Rebuilds the list widget from FSites and selects the site by name, as positions may have
// shifted. A negative index from SiteIndex means no selection: the form gets an empty TSite, which
// disables it, and the four buttons that work on a site are disabled.
void TfmSites::Refill(const QString& selected) {
  FFilling = true;
  lbSites->clear();
  for (const TSite& site : FSites)
    lbSites->addItem(site.Name);
  const int row = static_cast<int>(SiteIndex(FSites, selected));
  lbSites->setCurrentRow(row);
  FFilling = false;
  FCurrent = row;
  Form->Show(row >= 0 ? FSites[row] : TSite{});
  for (QPushButton* button : {bbDuplicate, bbRename, bbDelete, bbConnect})
    button->setEnabled(row >= 0);
}

// FCurrent still names the row being left, so SaveShown stores the form under the right site. The
// new row stays valid across that save, because it replaces one site in place and neither adds,
// removes nor moves any.
void TfmSites::ShowRow(int row) {
  SaveShown();
  Refill(row >= 0 && row < FSites.size() ? FSites[row].Name : QString());
}

void TfmSites::SaveShown() {
  if (FCurrent < 0 || FCurrent >= FSites.size())
    return;
  // The keyring comes before the comparison, since it decides the Remember flags. A retyped
  // password for a site that already remembers one reaches the keyring here, though the site then
  // compares equal and the file is not written.
  const TSite site = RememberedAsAsked(Form->Edited());
  if (site == FSites[FCurrent])
    return;
  TSites sites = FSites;
  sites[FCurrent] = site;
  Store(sites, site.Name);
}

// Brings the keyring in line with the form and returns the site with flags that tell what happened
// there. A checked box with nothing typed changes nothing, so a password kept earlier stays. When
// the keyring reports an error the flag keeps its old value and the person is told.
TSite TfmSites::RememberedAsAsked(TSite site) {
  const bool asked = Form->chRemember->isChecked();
  const QString typed = Form->edPassword->text();
  if (asked && !typed.isEmpty()) {
    std::string bytes = EncodeText(typed);
    const QString error = TPasswordKeyring::Store(site.Name, QByteArray::fromStdString(bytes));
    std::fill(bytes.begin(), bytes.end(), '\0');
    if (error.isEmpty())
      site.RememberPassword = true;
    else
      Warn(QStringLiteral("Password not remembered"), error + QStringLiteral(". Nothing was stored."));
  } else if (!asked && site.RememberPassword) {
    // The flag drops only after the keyring has let go, so a failed removal leaves the site marked
    // as remembering and the next save tries again.
    const QString error = TPasswordKeyring::Remove(site.Name);
    if (error.isEmpty())
      site.RememberPassword = false;
    else
      Warn(QStringLiteral("Password not removed"), error);
  }
  // A passphrase no longer to be kept goes at once.
  if (!site.RememberPassphrase && FCurrent >= 0 && FSites[FCurrent].RememberPassphrase) {
    // This also runs when the protocol moves away from SFTP, as Edited then gives a false flag. An
    // error puts the flag back, so the entry is not forgotten while it may still exist.
    if (const QString error = TPasswordKeyring::Remove(TPasswordKeyring::PassphraseEntry(site.Name)); !error.isEmpty()) {
      site.RememberPassphrase = true;
      Warn(QStringLiteral("Passphrase not removed"), error);
    }
  }
  return site;
}

void TfmSites::Store(const TSites& sites, const QString& selected) {
  TSiteFile file(SitesFileName());
  if (!file.Store(sites))
    Warn(QStringLiteral("Sites not stored"),
         file.FileName() + QStringLiteral(" cannot be written: ") + file.ErrorText());
  // The new list is taken even when the write failed: the edits live on in the dialog, and the
  // next Store writes the complete list again.
  FSites = sites;
  // The typed password stays in its field for Connect.
  const QString typed = Form->edPassword->text();
  // Refill shows the site anew, which empties the password field, so the text has to be read
  // before this call and put back after it.
  Refill(selected);
  Form->edPassword->setText(typed);
}

void TfmSites::Warn(const QString& title, const QString& text) {
  Dialogs.MessageBox(this, title, text, QMessageBox::Warning, QMessageBox::Ok);
}

// Cancel, an empty name and an unchanged one all give nullopt without a message; only a taken name
// is reported. Trimming comes first, so renaming "Work" to " Work " counts as unchanged.
std::optional<QString> TfmSites::AskName(const QString& title, const QString& initial) {
  const std::optional<QString> answer = Dialogs.InputBox(this, title, QStringLiteral("Name of the site:"), initial);
  const QString name = answer ? answer->trimmed() : QString();
  if (name.isEmpty() || name == initial)
    return std::nullopt;
  if (SiteIndex(FSites, name) >= 0) {
    Warn(title, QStringLiteral("A site named \"") + name + QStringLiteral("\" exists already."));
    return std::nullopt;
  }
  return name;
}

void TfmSites::NewSite() {
  SaveShown();
  const std::optional<QString> name = AskName(QStringLiteral("New Site"), QString());
  if (!name)
    return;
  TSite site;
  site.Name = *name;
  // A new site starts with the encryption from the settings store, and its protocol is derived
  // from that so the form's two boxes agree.
  site.Encryption = TSettingsStore::Encryption();
  site.Protocol = ProtocolOf(site.Encryption);
  Store(FSites + TSites{site}, site.Name);
}

void TfmSites::DuplicateSite() {
  SaveShown();
  // FCurrent is a valid row here, because Refill enables this button only with a site selected;
  // Rename and Delete rely on the same.
  TSite copy = FSites[FCurrent];
  copy.Name = UniqueSiteName(FSites, copy.Name);
  // The copy has no password or passphrase of its own in the keyring yet.
  copy.RememberPassword = false;
  copy.RememberPassphrase = false;
  Store(FSites + TSites{copy}, copy.Name);
}

void TfmSites::RenameSite() {
  SaveShown();
  TSite site = FSites[FCurrent];
  const std::optional<QString> name = AskName(QStringLiteral("Rename Site"), site.Name);
  if (!name)
    return;
  // Keyring entries go by site name, so the password moves before the list is stored. If it cannot
  // move, the old name stays and still finds it.
  if (site.RememberPassword) {
    if (const QString error = TPasswordKeyring::Move(site.Name, *name); !error.isEmpty()) {
      Warn(QStringLiteral("Site not renamed"), error);
      return;
    }
  }
  // A passphrase that cannot move is asked again at the next connect.
  if (site.RememberPassphrase)
    TPasswordKeyring::Move(TPasswordKeyring::PassphraseEntry(site.Name), TPasswordKeyring::PassphraseEntry(*name));
  TSites sites = FSites;
  sites[FCurrent].Name = *name;
  Store(sites, *name);
}

// SaveShown is left out on purpose of order: edits to a site about to go need no storing.
void TfmSites::DeleteSite() {
  const TSite site = FSites[FCurrent];
  if (Dialogs.MessageBox(this, QStringLiteral("Delete Site"),
                         QStringLiteral("Delete the site \"") + site.Name + QStringLiteral("\"?"),
                         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  // The password goes with its site; a site whose password cannot be removed stays.
  if (const QString error = TPasswordKeyring::Remove(site.Name); !error.isEmpty()) {
    Warn(QStringLiteral("Site not deleted"), error);
    return;
  }
  if (site.RememberPassphrase) {
    if (const QString error = TPasswordKeyring::Remove(TPasswordKeyring::PassphraseEntry(site.Name)); !error.isEmpty()) {
      Warn(QStringLiteral("Site not deleted"), error);
      return;
    }
  }
  TSites sites = FSites;
  sites.removeAt(FCurrent);
  // No row counts as shown until Refill picks one. With the old index, a save in between would put
  // the form's site over its neighbour: after removing row 1 of three, the former row 2 stands at
  // 1.
  FCurrent = -1;
  Store(sites, sites.isEmpty() ? QString() : sites.first().Name);
}

void TfmSites::ExportSites() {
  SaveShown();
  const std::optional<QString> fileName = Dialogs.ExecuteFileDialog(*ExportDialog);
  if (!fileName)
    return;
  TSiteFile file(*fileName);
  if (!file.Store(FSites, true))
    Warn(QStringLiteral("Sites not exported"), *fileName + QStringLiteral(" cannot be written: ") + file.ErrorText());
}

void TfmSites::ImportSites() {
  SaveShown();
  const std::optional<QString> fileName = Dialogs.ExecuteFileDialog(*ImportDialog);
  if (!fileName)
    return;
  TSiteFile file(*fileName);
  if (!file.Load()) {
    Warn(QStringLiteral("Sites not imported"), *fileName + QStringLiteral(" cannot be read: ") + file.ErrorText());
    return;
  }
  // The list changes only after the file has been read. The selection is passed by name, as Refill
  // looks the row up again in the merged list.
  Store(WithImported(FSites, file.Sites()), FCurrent >= 0 ? FSites[FCurrent].Name : QString());
}

void TfmSites::ConnectSite() {
  SaveShown();
  if (FCurrent < 0)
    return;
  // A copy, so later changes to FSites do not touch the choice. accept then runs done, which calls
  // SaveShown once more.
  FChosen = FSites[FCurrent];
  accept();
}

void TfmSites::done(int result) {
  SaveShown();
  QDialog::done(result);
}

// Typed text wins over the keyring. An empty result means that nothing was typed and the site
// remembers no password, which is not an error; a remembered password that the keyring does not
// hold is one.
std::string TfmSites::TakePassword() {
  std::string typed = Form->TakePassword();
  if (!typed.empty() || !FChosen.RememberPassword)
    return typed;
  std::optional<QByteArray> stored = TPasswordKeyring::Read(FChosen.Name);
  if (!stored)
    throw EKeyringError("The desktop's keyring holds no password for the site " + EncodeText(FChosen.Name) + '.');
  // The size is given so that a zero byte inside the password does not cut it short.
  std::string password(stored->constData(), static_cast<size_t>(stored->size()));
  // This has to follow the copy above, or the caller would receive zeros.
  stored->fill('\0');
  return password;
}
