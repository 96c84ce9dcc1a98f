#pragma once
// The windows' questions to the person, and the desktop's "open with the
// default application", behind one interface: the program answers them with
// Qt's dialogs (TQtDialogs), tests with a scripted answerer.

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <optional>

class QDialog;
class QFileDialog;
class QWidget;

// The answers to the question about a server certificate that did not verify.
enum TCertificateAnswer { caCancel, caTrustOnce, caAlwaysTrust };

// The answer to the question about a server that refused encryption: go on
// unencrypted or not, and whether to ask again for that server.
struct TPlainSessionAnswer {
  bool GoOn = false;
  bool DontAskAgain = false;
};

// One field of a log-in question: the server's prompt, and whether the
// answer may show as it is typed (otherwise dots, as a password).
struct TLoginPrompt {
  QString Text;
  bool Echo = false;
};

class TDialogs {
 public:
  virtual ~TDialogs() = default;

  // Shows a message box and returns the button that closed it.
  virtual QMessageBox::StandardButton MessageBox(QWidget* parent, const QString& title,
                                                 const QString& text, QMessageBox::Icon icon,
                                                 QMessageBox::StandardButtons buttons) = 0;

  // Shows an input box with one edit field; returns the text, or nothing when cancelled.
  virtual std::optional<QString> InputBox(QWidget* parent, const QString& caption,
                                          const QString& prompt, const QString& initial) = 0;

  // Shows a file dialog, set up by its owner; returns the chosen path, or
  // nothing when cancelled.
  virtual std::optional<QString> ExecuteFileDialog(QFileDialog& dialog) = 0;
  // Shows a file dialog that may choose several files; returns them, or
  // none when cancelled. An answerer that chooses one file at a time needs
  // nothing more than ExecuteFileDialog.
  virtual QStringList ExecuteFilesDialog(QFileDialog& dialog) {
    const std::optional<QString> chosen = ExecuteFileDialog(dialog);
    return chosen ? QStringList{*chosen} : QStringList{};
  }

  // Shows a dialog modally and returns its result code.
  virtual int ShowModal(QDialog& dialog) = 0;

  // Asks whether to trust a server's certificate: the text with the buttons
  // "Trust once", "Always trust" and "Cancel"; Enter gives `defaultAnswer`,
  // Escape and the close box give Cancel.
  virtual TCertificateAnswer CertificateQuestion(QWidget* parent, const QString& title,
                                                 const QString& text, QMessageBox::Icon icon,
                                                 TCertificateAnswer defaultAnswer) = 0;

  // Asks whether to go on with a server that refused encryption: the text
  // with the buttons "Connect unencrypted" and "Cancel" and the check box
  // "Don't ask again for this server"; Enter, Escape and the close box give
  // Cancel.
  virtual TPlainSessionAnswer PlainSessionQuestion(QWidget* parent, const QString& title,
                                                   const QString& text) = 0;

  // Asks what a log-in needs from the person (a key's passphrase, a round of
  // a server's keyboard-interactive questions) in one dialog: the title, the
  // instruction above the fields, one field per prompt; OK gives the answers
  // in the prompts' order, Cancel, Escape and the close box nothing. An
  // answerer that cannot ask answers nothing.
  virtual std::optional<QStringList> LoginPrompts(QWidget* /*parent*/, const QString& /*title*/,
                                                  const QString& /*instruction*/,
                                                  const QList<TLoginPrompt>& /*prompts*/) {
    return std::nullopt;
  }

  // Opens a local file with the desktop's default application for its type;
  // false when the desktop has none for it.
  virtual bool OpenDocument(const QString& path) = 0;

  // Starts the program with the local file as its one argument, never
  // through a shell; false when it cannot be started.
  virtual bool StartProgram(const QString& program, const QString& path) = 0;
};
