#pragma once
// The question asked when a download would land on a local file that
// exists: "Overwrite", "Resume" (only when the file can resume), "Skip" and
// "Rename", with "Apply to all remaining files" for a batch. An answer given
// to all is remembered for the rest of the batch: Resume only for the files
// that can resume, so a file that cannot is asked about again (its question
// has no Resume), and the answer given to all there covers such files.

#include "IdFTPBatch.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class TDialogs;

class TExistingFileQuestion : public QDialog {
  Q_OBJECT

 public:
  // AForBatch shows "Apply to all remaining files".
  TExistingFileQuestion(TDialogs& dialogs, bool AForBatch, QWidget* parent = nullptr);

  QLabel* laText;
  QPushButton* bbOverwrite;
  QPushButton* bbResume;
  QPushButton* bbSkip;
  QPushButton* bbRename;
  QCheckBox* cbApplyToAll;

  // The answer for AFile: a remembered one, or the person's. Closing the
  // question without a button skips the file: nothing is lost that way.
  TIdExistingAction Ask(const TIdExistingFile& AFile);

 private:
  TDialogs& Dialogs;
  std::optional<TIdExistingAction> FAll;
  bool FResumeAll = false;
  std::optional<TIdExistingAction> FClicked;

  QPushButton* AddAnswer(const QString& text, TIdExistingAction action);
};
