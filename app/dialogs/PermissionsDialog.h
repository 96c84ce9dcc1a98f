#pragma once
// The Permissions dialog fmPermissions: read, write and execute for owner,
// group and others as check boxes, and the same mode as an octal number
// kept in step with them (either may be edited). For a folder it offers to
// apply the mode to everything inside: its folders get the folder's mode,
// its files the mode for files. It only edits; its owner sends the change.

#include <QDialog>

#include <cstdint>
#include <optional>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

class TfmPermissions : public QDialog {
  Q_OBJECT

 public:
  explicit TfmPermissions(QWidget* parent = nullptr);

  // The check boxes, owner's read first, others' execute last.
  QCheckBox* chBits[9];
  // The mode in octal ("755").
  QLineEdit* edMode;
  // Folders only: apply to everything inside, files getting edFileMode.
  QCheckBox* chRecursive;
  QLineEdit* edFileMode;
  QLabel* laName;
  // OK answers QDialog::Accepted (only with a mode to send), Cancel QDialog::Rejected.
  QDialogButtonBox* bbButtons;

  // Sets the dialog up for the entry NAME with its mode; AFolder offers the
  // choice to apply it inside too.
  void SetUp(const QString& name, uint32_t mode, bool folder);
  // The mode shown; unset when the octal text is no mode.
  std::optional<uint32_t> Mode() const;
  // The mode for files inside, when the choice to apply inside is made.
  std::optional<uint32_t> FileMode() const;
  bool Recursive() const;

  // The octal text of a mode ("644").
  static QString OctalText(uint32_t mode);
  // The mode of an octal text of up to four digits; unset when it is none.
  static std::optional<uint32_t> ModeOfText(const QString& text);

 private:
  bool FFolder = false;

  void ShowBits(uint32_t mode);
  void BitsChanged();
  void TextChanged();
};
