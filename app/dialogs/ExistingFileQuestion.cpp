/*
 * Asks in a modal dialog what to do about a local file that exists, and turns the button clicked
 * into an action. One object has to serve a whole batch, since the answers given to all live in
 * its fields FResumeAll and FAll, which Ask consults before it shows anything. A button's handler
 * leaves its action in FClicked, and Ask reads it once the modal call returns.
 */
#include "dialogs/ExistingFileQuestion.h"

#include "core/ByteText.h"
#include "dialogs/Dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TExistingFileQuestion::TExistingFileQuestion(TDialogs& dialogs, bool AForBatch, QWidget* parent)
    : QDialog(parent), Dialogs(dialogs) {
  setObjectName(QStringLiteral("fmExistingFile"));
  setWindowTitle(QStringLiteral("File exists"));
  auto* layout = new QVBoxLayout(this);
  laText = new QLabel(this);
  // The text carries the server's file name.
  laText->setTextFormat(Qt::PlainText);
  layout->addWidget(laText);
  cbApplyToAll = new QCheckBox(QStringLiteral("Apply to all remaining files"), this);
  cbApplyToAll->setVisible(AForBatch);
  layout->addWidget(cbApplyToAll);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  bbOverwrite = AddAnswer(QStringLiteral("Overwrite"), TIdExistingAction::eaOverwrite);
  bbResume = AddAnswer(QStringLiteral("Resume"), TIdExistingAction::eaResume);
  bbSkip = AddAnswer(QStringLiteral("Skip"), TIdExistingAction::eaSkip);
  bbRename = AddAnswer(QStringLiteral("Rename"), TIdExistingAction::eaRename);
  for (QPushButton* button : {bbOverwrite, bbResume, bbSkip, bbRename})
    buttons->addWidget(button);
}

QPushButton* TExistingFileQuestion::AddAnswer(const QString& text, TIdExistingAction action) {
  auto* button = new QPushButton(text, this);
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then pick an
  // answer such as Overwrite.
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, [this, action] {
    FClicked = action;
    accept();
  });
  return button;
}

TIdExistingAction TExistingFileQuestion::Ask(const TIdExistingFile& AFile) {
  // Tested before FAll: after Resume for all and a later Skip for all, files that can resume still
  // do and the others are skipped.
  if (AFile.CanResume && FResumeAll)
    return TIdExistingAction::eaResume;
  if (FAll)
    return *FAll;
  QString text = QStringLiteral("The file\n") + QFile::decodeName(QByteArray::fromStdString(AFile.LocalPath)) +
                 QStringLiteral("\nexists (") + QString::number(AFile.LocalSize) + QStringLiteral(" bytes).");
  if (AFile.RemoteSize >= 0)
    text += QStringLiteral("\nThe server's ") + DecodeBytes(AFile.RemotePath) + QStringLiteral(" has ") +
            QString::number(AFile.RemoteSize) + QStringLiteral(" bytes.");
  laText->setText(text);
  bbResume->setVisible(AFile.CanResume);
  cbApplyToAll->setChecked(false);
  // Cleared before each showing, so that closing the dialog without a button cannot return the
  // previous file's click.
  FClicked.reset();
  Dialogs.ShowModal(*this);
  const TIdExistingAction answer = FClicked.value_or(TIdExistingAction::eaSkip);
  // isHidden and not isVisible: the dialog is closed by now, so isVisible would be false even for
  // a box that was shown.
  if (FClicked && !cbApplyToAll->isHidden() && cbApplyToAll->isChecked()) {
    if (answer == TIdExistingAction::eaResume)
      FResumeAll = true;
    else
      FAll = answer;
  }
  return answer;
}
