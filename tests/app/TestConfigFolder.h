#pragma once
// Points the user's configuration folder (XDG_CONFIG_HOME) at a fresh
// temporary folder for the object's lifetime, so that window tests never read
// or write the person's own settings and trusted certificates.

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

class TTestConfigFolder {
 public:
  TTestConfigFolder() : FOld(qgetenv("XDG_CONFIG_HOME")), FHadOld(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", FDir.path().toLocal8Bit());
  }
  ~TTestConfigFolder() {
    if (FHadOld)
      qputenv("XDG_CONFIG_HOME", FOld);
    else
      qunsetenv("XDG_CONFIG_HOME");
  }
  TTestConfigFolder(const TTestConfigFolder&) = delete;
  TTestConfigFolder& operator=(const TTestConfigFolder&) = delete;

  QString Path() const { return FDir.path(); }

 private:
  QTemporaryDir FDir;
  QByteArray FOld;
  bool FHadOld;
};
