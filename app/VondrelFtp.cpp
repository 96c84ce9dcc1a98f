// The program body: creates the main window and the connect dialog and runs
// the message loop until the main window closes.

#include "Login.h"
#include "QtDialogs.h"
#include "main.h"

#include <QApplication>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  TQtDialogs dialogs;
  TfmLogin fmLogin(dialogs);
  TfmMain fmMain(dialogs, fmLogin);
  fmMain.show();
  return application.exec();
}
