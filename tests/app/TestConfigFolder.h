#pragma once
// Points the user's configuration folder (XDG_CONFIG_HOME) at a temporary
// folder for the object's lifetime, so that window tests never read or write
// the person's own settings and trusted certificates. Each object starts
// without any of the program's files. The folder is one per test program,
// made beside it rather than in the temporary folder (which some tests point
// elsewhere and count the entries of), and removed when the program ends:
// Qt's own dialogs write their settings there too, as late as at exit.

#include "settings/ConfigFolder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

class TTestConfigFolder {
 public:
  TTestConfigFolder()
      : FOld(qgetenv("XDG_CONFIG_HOME")), FHadOld(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", Folder().path().toLocal8Bit());
    QDir(ConfigFolder()).removeRecursively();
  }
  ~TTestConfigFolder() {
    if (FHadOld)
      qputenv("XDG_CONFIG_HOME", FOld);
    else
      qunsetenv("XDG_CONFIG_HOME");
  }
  TTestConfigFolder(const TTestConfigFolder&) = delete;
  TTestConfigFolder& operator=(const TTestConfigFolder&) = delete;

  QString Path() const { return Folder().path(); }

 private:
  QByteArray FOld;
  bool FHadOld;

  static const QTemporaryDir& Folder() {
    static const QTemporaryDir folder(QCoreApplication::applicationDirPath() +
                                      QStringLiteral("/config-XXXXXX"));
    return folder;
  }
};
