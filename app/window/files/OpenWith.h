#pragma once
// How Open hands a downloaded file to a program. A program that the person
// chose for the file's extension and the server it came from comes first
// (remembered in the settings file, group "OpenWith"); else the desktop's
// default application for the file's type. When neither opens it, the person
// is told ("No application is set up to open NAME from SERVER.") and may
// choose a program, which opens the file at once and is remembered for that
// extension and server. A program chosen for files of one server never runs
// the files of another: a server could otherwise hand over any file of that
// type to a program that runs what it is given.

#include "IdException.h"

#include <QByteArray>
#include <QString>

#include <string>

class QWidget;
class TDialogs;

// A chosen program that could not be started.
class EOpenWithError : public EIdException {
 public:
  explicit EOpenWithError(const std::string& message) : EIdException(message) {}
};

class TOpenWith {
 public:
  // Asks through the dialogs, over the parent window.
  TOpenWith(TDialogs& dialogs, QWidget* parent);

  // Opens the local file that came from the server ("host:port"). A
  // remembered program that no longer starts counts as none. Throws
  // EOpenWithError when the program the person chooses cannot be started.
  void Open(const QString& path, const QByteArray& server);

 private:
  TDialogs& Dialogs;
  QWidget* Parent;

  // Says that nothing opens the file and offers to choose a program.
  void OfferProgram(const QString& path, const QByteArray& server);
};
