#pragma once
// The Site Manager fmSites (File, "Site Manager..."): the list of sites with
// New, Duplicate, Rename, Delete, Export and Import, the form of the
// selected site, and Connect, which closes the dialog as Accepted with the
// site chosen. Every change is stored in the sites file at once; a password
// that the person asks to remember goes to the desktop's keyring, and when
// the keyring cannot take it the person is told so and nothing is stored.
// Renaming a site moves its password, deleting one removes it. Problems
// are told in message boxes: nothing is thrown out of the dialog's buttons.

#include "core/Site.h"

#include <QDialog>

#include <optional>
#include <string>

class QBoxLayout;
class QFileDialog;
class QListWidget;
class QPushButton;
class TDialogs;
class TSiteForm;

class TfmSites : public QDialog {
  Q_OBJECT

 public:
  TfmSites(TDialogs& dialogs, QWidget* parent = nullptr);

  QListWidget* lbSites;
  TSiteForm* Form;
  QPushButton* bbNew;
  QPushButton* bbDuplicate;
  QPushButton* bbRename;
  QPushButton* bbDelete;
  QPushButton* bbExport;
  QPushButton* bbImport;
  QPushButton* bbConnect;
  QPushButton* bbClose;
  QFileDialog* ExportDialog;
  QFileDialog* ImportDialog;

  // Reads the sites file and shows the first site.
  void Load();
  const TSites& Sites() const { return FSites; }
  // The site that Connect chose.
  const TSite& Chosen() const { return FChosen; }
  // The password to connect to the chosen site with: the typed one, else the
  // keyring's for a site that remembers it, else none. Throws EKeyringError
  // when the keyring cannot give a remembered password.
  std::string TakePassword();

  // Stores the shown site's edits before the dialog closes.
  void done(int result) override;

 private:
  TDialogs& Dialogs;
  TSites FSites;
  int FCurrent = -1;
  TSite FChosen;
  // The list is being filled: its row changes are not the person's.
  bool FFilling = false;

  void CreateButtons(QBoxLayout* layout);
  void Refill(const QString& selected);
  void ShowRow(int row);
  // Stores the shown site's edits, its password in the keyring when asked to.
  void SaveShown();
  TSite RememberedAsAsked(TSite site);
  void Store(const TSites& sites, const QString& selected);
  void Warn(const QString& title, const QString& text);
  std::optional<QString> AskName(const QString& title, const QString& initial);
  void NewSite();
  void DuplicateSite();
  void RenameSite();
  void DeleteSite();
  void ExportSites();
  void ImportSites();
  void ConnectSite();
};
