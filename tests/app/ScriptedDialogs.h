#pragma once
// A TDialogs for window tests: answers every question from a script set up
// in advance and records what was asked.

#include "dialogs/Dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class TScriptedDialogs : public TDialogs {
 public:
  struct TMessage {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon;
    QMessageBox::StandardButtons Buttons;
  };
  struct TCertificateQuestionAsked {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon;
    TCertificateAnswer Default;
  };

  // Answers for the next message boxes, in order; a box without one answers
  // with its first button.
  std::deque<QMessageBox::StandardButton> MessageAnswers;
  // Called as each message box is shown, before its answer.
  std::function<void(const TMessage&)> OnMessage;
  // Answers for the next input boxes; nothing means Cancel.
  std::deque<std::optional<QString>> InputAnswers;
  // Answers for the next file dialogs; nothing means Cancel.
  std::deque<std::optional<QString>> FileAnswers;
  // Answers for the next dialogs that may choose several files, taken
  // before FileAnswers; an empty list means Cancel.
  std::deque<QStringList> FilesAnswers;
  // Answers for the next modal dialogs: each is given the shown dialog and
  // should close it (for example by clicking a button); a dialog left open
  // is hidden and reported as result 0.
  std::deque<std::function<void(QDialog&)>> ModalAnswers;
  // Answers for the next certificate questions; a question without one is
  // answered with Cancel.
  std::deque<TCertificateAnswer> CertificateAnswers;

  // Answers for the next questions about a server that refused encryption;
  // a question without one is answered with Cancel.
  std::deque<TPlainSessionAnswer> PlainSessionAnswers;
  // The texts of the questions about a server that refused encryption.
  QStringList PlainSessionQuestions;
  // Called as each such question is asked, before its answer.
  std::function<void()> OnPlainSessionQuestion;

  // A log-in question as asked: its title, instruction and prompts.
  struct TLoginQuestion {
    QString Title;
    QString Instruction;
    QList<TLoginPrompt> Prompts;
  };
  // Answers for the next log-in questions; nothing (or none left) means Cancel.
  std::deque<std::optional<QStringList>> LoginAnswers;
  std::vector<TLoginQuestion> LoginQuestions;

  // Whether the desktop has an application for the files handed to it.
  bool DesktopOpens = true;
  // The programs that cannot be started; any other starts.
  QStringList BrokenPrograms;

  // What was asked and opened, in order.
  std::vector<TMessage> Messages;
  QStringList InputPrompts;
  int FileDialogs = 0;
  QStringList ModalTitles;
  std::vector<TCertificateQuestionAsked> CertificateQuestions;
  QStringList OpenedDocuments;
  // The programs started (or tried), each with its file.
  std::vector<std::pair<QString, QString>> StartedPrograms;

  QMessageBox::StandardButton MessageBox(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::Icon icon,
                                         QMessageBox::StandardButtons buttons) override {
    Messages.push_back({title, text, icon, buttons});
    if (OnMessage)
      OnMessage(Messages.back());
    if (!MessageAnswers.empty()) {
      const auto answer = MessageAnswers.front();
      MessageAnswers.pop_front();
      return answer;
    }
    for (int bit = 0; bit < 32; ++bit) {
      const auto button = static_cast<QMessageBox::StandardButton>(1u << bit);
      if (buttons.testFlag(button))
        return button;
    }
    return QMessageBox::NoButton;
  }

  std::optional<QString> InputBox(QWidget*, const QString&, const QString& prompt,
                                  const QString&) override {
    InputPrompts << prompt;
    if (InputAnswers.empty())
      return std::nullopt;
    return TakeFront(InputAnswers);
  }

  std::optional<QString> ExecuteFileDialog(QFileDialog&) override {
    ++FileDialogs;
    if (FileAnswers.empty())
      return std::nullopt;
    return TakeFront(FileAnswers);
  }

  QStringList ExecuteFilesDialog(QFileDialog& dialog) override {
    if (FilesAnswers.empty())
      return TDialogs::ExecuteFilesDialog(dialog);
    ++FileDialogs;
    const QStringList answer = FilesAnswers.front();
    FilesAnswers.pop_front();
    return answer;
  }

  int ShowModal(QDialog& dialog) override {
    ModalTitles << dialog.windowTitle();
    dialog.setResult(0);
    dialog.show();
    if (!ModalAnswers.empty()) {
      auto answer = std::move(ModalAnswers.front());
      ModalAnswers.pop_front();
      answer(dialog);
    }
    const int result = dialog.isVisible() ? 0 : dialog.result();
    dialog.hide();
    return result;
  }

  TCertificateAnswer CertificateQuestion(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::Icon icon,
                                         TCertificateAnswer defaultAnswer) override {
    CertificateQuestions.push_back({title, text, icon, defaultAnswer});
    if (CertificateAnswers.empty())
      return caCancel;
    const TCertificateAnswer answer = CertificateAnswers.front();
    CertificateAnswers.pop_front();
    return answer;
  }

  TPlainSessionAnswer PlainSessionQuestion(QWidget*, const QString&, const QString& text) override {
    PlainSessionQuestions << text;
    if (OnPlainSessionQuestion)
      OnPlainSessionQuestion();
    if (PlainSessionAnswers.empty())
      return {};
    const TPlainSessionAnswer answer = PlainSessionAnswers.front();
    PlainSessionAnswers.pop_front();
    return answer;
  }

  std::optional<QStringList> LoginPrompts(QWidget*, const QString& title, const QString& instruction,
                                          const QList<TLoginPrompt>& prompts) override {
    LoginQuestions.push_back({title, instruction, prompts});
    if (LoginAnswers.empty())
      return std::nullopt;
    const bool given = LoginAnswers.front().has_value();
    QStringList answers = given ? *LoginAnswers.front() : QStringList();
    LoginAnswers.pop_front();
    if (!given)
      return std::nullopt;
    return answers;
  }

  bool OpenDocument(const QString& path) override {
    OpenedDocuments << path;
    return DesktopOpens;
  }

  bool StartProgram(const QString& program, const QString& path) override {
    StartedPrograms.emplace_back(program, path);
    return !BrokenPrograms.contains(program);
  }

  // The error boxes shown so far (message boxes with the error icon).
  QStringList Errors() const {
    QStringList texts;
    for (const TMessage& message : Messages)
      if (message.Icon == QMessageBox::Critical)
        texts << message.Text;
    return texts;
  }

 private:
  // Takes the first scripted answer; built without copying an optional, which
  // GCC 12 at -O2 wrongly reports as maybe-uninitialized.
  static std::optional<QString> TakeFront(std::deque<std::optional<QString>>& answers) {
    const bool given = answers.front().has_value();
    QString text = given ? *answers.front() : QString();
    answers.pop_front();
    if (!given)
      return std::nullopt;
    return text;
  }
};
