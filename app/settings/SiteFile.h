#pragma once
// The Site Manager's sites as a JSON file: the sites file in the
// configuration folder (SitesFileName), and the files that Export writes and
// Import reads, in the same format. No password is ever in one: a site only
// says whether the keyring holds its password, and an exported site does not
// even say that. The file is replaced whole (QSaveFile), readable by the user
// alone, so a crash never leaves half a file.

#include "core/Site.h"

#include <QString>

class TSiteFile {
 public:
  explicit TSiteFile(QString fileName);

  // Reads the sites; a missing file holds none. False, with ErrorText, when
  // the file cannot be read or is no sites file.
  bool Load();
  // Replaces the file with these sites, mode 0600. False, with ErrorText,
  // when it cannot be written. `forExport` leaves out whether passwords are
  // remembered: they stay behind in this desktop's keyring.
  bool Store(const TSites& sites, bool forExport = false);

  const TSites& Sites() const { return FSites; }
  QString ErrorText() const { return FError; }
  QString FileName() const { return FFileName; }

 private:
  QString FFileName;
  TSites FSites;
  QString FError;
};

// The imported sites added to the sites: a name already taken gets a number
// ("NAME (2)"), and no imported site remembers a password or passphrase,
// since this keyring holds none for it.
TSites WithImported(TSites sites, const TSites& imported);
