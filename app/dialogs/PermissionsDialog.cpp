/*
 * Edits a mode through nine check boxes and an octal text that update each other. The text is the
 * master: Mode reads only it, BitsChanged rewrites it from the boxes, and TextChanged sets the
 * boxes from it. Neither update sets off the other, so they cannot loop. SetUp must run before a
 * showing, as it fills in the name and mode and decides whether the rows for a folder's content
 * appear.
 */
#include "dialogs/PermissionsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {

QLineEdit* CreateModeEdit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-7]{1,4}")), edit));
  edit->setMaxLength(4);
  return edit;
}

}  // namespace

TfmPermissions::TfmPermissions(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmPermissions"));
  setWindowTitle(QStringLiteral("Permissions"));
  auto* layout = new QFormLayout(this);
  laName = new QLabel(this);
  laName->setTextFormat(Qt::PlainText);  // the server's name, never markup
  layout->addRow(laName);
  auto* grid = new QGridLayout;
  const char* const kWho[3] = {"Owner", "Group", "Others"};
  const char* const kWhat[3] = {"Read", "Write", "Execute"};
  for (int what = 0; what < 3; ++what)
    grid->addWidget(new QLabel(QString::fromLatin1(kWhat[what]), this), 0, what + 1);
  for (int who = 0; who < 3; ++who) {
    grid->addWidget(new QLabel(QString::fromLatin1(kWho[who]), this), who + 1, 0);
    for (int what = 0; what < 3; ++what) {
      // A reference to the array slot, so the new box is stored there: Group is row 1 and Write
      // column 1, which makes group's write chBits[4].
      QCheckBox*& box = chBits[who * 3 + what];
      box = new QCheckBox(this);
      grid->addWidget(box, who + 1, what + 1);
      connect(box, &QCheckBox::toggled, this, &TfmPermissions::BitsChanged);
    }
  }
  layout->addRow(grid);
  edMode = CreateModeEdit(this);
  layout->addRow(QStringLiteral("&Mode (octal)"), edMode);
  connect(edMode, &QLineEdit::textEdited, this, &TfmPermissions::TextChanged);
  chRecursive =
      new QCheckBox(QStringLiteral("&Apply to everything inside (folders get this mode)"), this);
  layout->addRow(chRecursive);
  edFileMode = CreateModeEdit(this);
  layout->addRow(QStringLiteral("&Files inside get (octal)"), edFileMode);
  connect(chRecursive, &QCheckBox::toggled, edFileMode, &QLineEdit::setEnabled);
  bbButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addRow(bbButtons);
  connect(bbButtons, &QDialogButtonBox::accepted, this, [this] {
    // The optionals are tested for presence, not value, so 000 passes as a mode. When a needed
    // text is no mode, OK does nothing and the dialog stays open.
    if (Mode() && (!Recursive() || FileMode()))
      done(QDialog::Accepted);
  });
  connect(bbButtons, &QDialogButtonBox::rejected, this, [this] { done(QDialog::Rejected); });
}

void TfmPermissions::SetUp(const QString& name, uint32_t mode, bool folder) {
  laName->setText(name);
  edMode->setText(OctalText(mode));
  ShowBits(mode);
  FFolder = folder;
  chRecursive->setChecked(false);
  edFileMode->setText(QStringLiteral("644"));
  // Set outright, because setChecked(false) emits toggled only when the box was checked before.
  edFileMode->setEnabled(false);
  auto* form = static_cast<QFormLayout*>(layout());
  form->setRowVisible(chRecursive, folder);
  form->setRowVisible(edFileMode, folder);
}

std::optional<uint32_t> TfmPermissions::Mode() const {
  return ModeOfText(edMode->text());
}

std::optional<uint32_t> TfmPermissions::FileMode() const {
  return ModeOfText(edFileMode->text());
}

bool TfmPermissions::Recursive() const {
  return FFolder && chRecursive->isChecked();
}

// Pads to three digits and lets longer numbers through: 5 gives "005", octal 4755 gives "4755".
QString TfmPermissions::OctalText(uint32_t mode) {
  return QStringLiteral("%1").arg(mode, 3, 8, QLatin1Char('0'));
}

std::optional<uint32_t> TfmPermissions::ModeOfText(const QString& text) {
  bool ok = false;
  const uint value = text.toUInt(&ok, 8);
  if (!ok || text.isEmpty() || text.size() > 4 || value > 07777)
    return std::nullopt;
  return value;
}

void TfmPermissions::ShowBits(uint32_t mode) {
  // Bit 0 is 0400, owner's read, and each step shifts right by one: bit 4 is 0020, group's write,
  // and bit 8 is 0001, others' execute.
  for (int bit = 0; bit < 9; ++bit) {
    // Without the blocker the first box to change would run BitsChanged, which would rewrite the
    // text from boxes only partly updated.
    const QSignalBlocker quiet(chBits[bit]);
    chBits[bit]->setChecked(mode & (0400u >> bit));
  }
}

void TfmPermissions::BitsChanged() {
  // The bits above 0777 (set-user-ID and the like) stay as the number has them.
  uint32_t mode = Mode().value_or(0) & ~0777u;
  for (int bit = 0; bit < 9; ++bit)
    if (chBits[bit]->isChecked())
      mode |= 0400u >> bit;
  // setText does not emit textEdited, so TextChanged stays out of it. With 4755 shown and others'
  // execute cleared, the text becomes 4754.
  edMode->setText(OctalText(mode));
}

// While the text is no mode, as when it is empty, the boxes keep their last state.
void TfmPermissions::TextChanged() {
  if (const std::optional<uint32_t> mode = Mode())
    ShowBits(*mode);
}
