/*
 * Shows the choices, the preview of a plan and the buttons, and leaves the work to its owner:
 * clicks go out as signals, and the owner reports back through ShowPlan, ShowStatus and the Set
 * methods. Four flags, FHasPlan, FComparing, FSynchronizing and FKeeping, hold the dialog's state,
 * and EnableButtons works out from them what can be used. Changing a choice that affects the
 * comparison clears the preview, so what is sent matches what is shown. Each preview line carries
 * its step's index in the plan, which is what Checked returns.
 */
#include "window/sync/SyncDialog.h"

#include "core/ByteText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>

namespace {

// The line's index in the plan.
constexpr int StepRole = Qt::UserRole;

// ShowTotals compares these words to sort the lines, so a change to "copy" or "update" has to be
// made there too; otherwise such lines would count as deletions.
QString ActionText(TIdSyncAction action) {
  switch (action) {
    case TIdSyncAction::saCopy:
      return QStringLiteral("copy");
    case TIdSyncAction::saUpdate:
      return QStringLiteral("update");
    case TIdSyncAction::saDelete:
      return QStringLiteral("delete");
  }
  return {};
}

// Empty for a side that does not exist, a folder, or a negative size; an empty file still shows 0.
QString SizeText(const std::optional<TIdSyncFile>& file) {
  if (!file || file->Folder || file->Size < 0)
    return {};
  return QString::number(file->Size);
}

QString TimeText(const std::optional<TIdSyncFile>& file) {
  if (!file || !file->Modified)
    return {};
  return QDateTime::fromSecsSinceEpoch(*file->Modified)
      .toLocalTime()
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The slash tells a folder from a file of the same name: "docs/" against "docs".
QString PathText(const TIdSyncStep& step) {
  return DecodeBytes(step.Path) + (step.Folder ? QStringLiteral("/") : QString());
}

QLabel* PlainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);  // names from the server, never markup
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The Create methods add their parts to the same layout, so their order is the order on screen.
// EnableButtons comes last because it touches widgets from each of them.
TfmSynchronize::TfmSynchronize(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Synchronize"));
  auto* layout = new QVBoxLayout(this);
  laRemote = PlainLabel(this);
  layout->addWidget(laRemote);
  CreateChoices();
  CreatePreview();
  CreateButtons();
  resize(720, 480);
  EnableButtons();
}

// The signals are connected after the boxes are filled. Adding the first entry moves the index
// from -1 to 0, and ClearPlan would then reach for preview widgets that do not exist yet.
void TfmSynchronize::CreateChoices() {
  auto* form = new QFormLayout;
  edLocal = new QLineEdit(this);
  btBrowse = new QPushButton(QStringLiteral("Browse..."), this);
  auto* local = new QHBoxLayout;
  local->addWidget(edLocal);
  local->addWidget(btBrowse);
  form->addRow(QStringLiteral("Local folder:"), local);
  cbDirection = new QComboBox(this);
  // The order counts: Options, Keep and EnableButtons take index 1 as upload.
  cbDirection->addItems({QStringLiteral("Download: make the local folder like the remote one"),
                         QStringLiteral("Upload: make the remote folder like the local one")});
  form->addRow(QStringLiteral("Direction:"), cbDirection);
  cbCompare = new QComboBox(this);
  // Must stay in the order of kCompare in Options, which is looked up by this index.
  cbCompare->addItems(
      {QStringLiteral("Time and size"), QStringLiteral("Size"), QStringLiteral("Checksum")});
  form->addRow(QStringLiteral("Compare by:"), cbCompare);
  ckDelete = new QCheckBox(QStringLiteral("Delete files that are not in the source"), this);
  form->addRow(QString(), ckDelete);
  ckKeep = new QCheckBox(QStringLiteral("Keep the remote folder up to date"), this);
  form->addRow(QString(), ckKeep);
  edExclude = new QLineEdit(this);
  edExclude->setToolTip(
      QStringLiteral("Patterns separated by spaces, such as *.tmp .git/ docs/*.pdf"));
  form->addRow(QStringLiteral("Exclude:"), edExclude);
  static_cast<QVBoxLayout*>(layout())->addLayout(form);
  connect(btBrowse, &QPushButton::clicked, this, &TfmSynchronize::BrowseClicked);
  // A preview of other choices would send what they no longer say.
  for (QComboBox* box : {cbDirection, cbCompare})
    connect(box, &QComboBox::currentIndexChanged, this, &TfmSynchronize::ClearPlan);
  connect(ckDelete, &QCheckBox::toggled, this, &TfmSynchronize::ClearPlan);
  // Keeping uploads: a download never keeps.
  connect(cbDirection, &QComboBox::currentIndexChanged, this, [this](int direction) {
    // Unchecked as well as disabled, so that switching back to upload does not bring keeping back
    // unasked.
    if (direction != 1)
      ckKeep->setChecked(false);
    EnableButtons();
  });
  // Keeping does not alter the comparison, so the preview stays; only the buttons depend on it.
  connect(ckKeep, &QCheckBox::toggled, this, [this] { EnableButtons(); });
  // textEdited comes from the user's typing and not from setText, which is why SetLocalFolder
  // calls ClearPlan itself.
  for (QLineEdit* line : {edLocal, edExclude})
    connect(line, &QLineEdit::textEdited, this, &TfmSynchronize::ClearPlan);
}

void TfmSynchronize::CreatePreview() {
  tvPlan = new QTreeWidget(this);
  tvPlan->setRootIsDecorated(false);
  tvPlan->setHeaderLabels({QStringLiteral("Action"), QStringLiteral("Path"),
                           QStringLiteral("Source size"), QStringLiteral("Source time"),
                           QStringLiteral("Target size"), QStringLiteral("Target time")});
  tvPlan->header()->setSectionResizeMode(pcPath, QHeaderView::Stretch);
  tvPlan->header()->setStretchLastSection(false);
  laTotals = PlainLabel(this);
  laRemarks = PlainLabel(this);
  laStatus = PlainLabel(this);
  auto* box = static_cast<QVBoxLayout*>(layout());
  box->addWidget(tvPlan, 1);
  box->addWidget(laTotals);
  box->addWidget(laRemarks);
  box->addWidget(laStatus);
  // Checking or unchecking a line arrives here, and ShowTotals then updates the buttons as well.
  connect(tvPlan, &QTreeWidget::itemChanged, this, [this] { ShowTotals(); });
}

void TfmSynchronize::CreateButtons() {
  auto* row = new QHBoxLayout;
  btCompare = new QPushButton(QStringLiteral("Compare"), this);
  btCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btSynchronize = new QPushButton(QStringLiteral("Synchronize"), this);
  btClose = new QPushButton(QStringLiteral("Close"), this);
  row->addStretch(1);
  for (QPushButton* button : {btCompare, btCancel, btSynchronize, btClose}) {
    // Otherwise Enter in one of the line edits would press a button of the dialog.
    button->setAutoDefault(false);
    row->addWidget(button);
  }
  // Shown only while keeping the remote folder up to date.
  btStopKeeping = new QPushButton(QStringLiteral("Stop"), this);
  btStopKeeping->setAutoDefault(false);
  row->insertWidget(row->indexOf(btClose), btStopKeeping);
  connect(btStopKeeping, &QPushButton::clicked, this, &TfmSynchronize::StopKeepingClicked);
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
  connect(btCompare, &QPushButton::clicked, this, &TfmSynchronize::CompareClicked);
  connect(btCancel, &QPushButton::clicked, this, &TfmSynchronize::CancelClicked);
  // One button serves for start and stop, told apart by FSynchronizing. FStopping is set before
  // the signal goes out, because the run may end during it, and SetSynchronizing then has to have
  // the last word on the flag.
  connect(btSynchronize, &QPushButton::clicked, this, [this] {
    if (!FSynchronizing)
      return emit SynchronizeClicked();
    FStopping = true;
    EnableButtons();
    emit StopClicked();
  });
  // Rejecting emits finished, which the owner uses to end a comparison or keeping.
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmSynchronize::SetRemoteFolder(const QString& folder) {
  laRemote->setText(QStringLiteral("Remote folder: ") + folder);
}

QString TfmSynchronize::LocalFolder() const {
  return edLocal->text();
}

void TfmSynchronize::SetLocalFolder(const QString& folder) {
  edLocal->setText(folder);
  ClearPlan();
}

TIdSyncOptions TfmSynchronize::Options() const {
  TIdSyncOptions options;
  options.Direction =
      cbDirection->currentIndex() == 1 ? TIdSyncDirection::sdUpload : TIdSyncDirection::sdDownload;
  constexpr std::array kCompare{TIdSyncCompare::scTime, TIdSyncCompare::scSize,
                                TIdSyncCompare::scChecksum};
  // An index of -1, when nothing is selected, is raised to 0 and means comparing by time and size.
  options.Compare = kCompare[static_cast<size_t>(std::max(cbCompare->currentIndex(), 0))];
  options.Delete = ckDelete->isChecked();
  for (const QString& pattern :
       edExclude->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
    options.Excludes.push_back(EncodeText(pattern));
  return options;
}

// Clears only what is shown. With FHasPlan false the Synchronize button stays disabled, whatever
// plan the owner still holds.
void TfmSynchronize::ClearPlan() {
  tvPlan->clear();
  laTotals->clear();
  laRemarks->clear();
  FHasPlan = false;
  EnableButtons();
}

void TfmSynchronize::ShowPlan(const TIdSyncPlan& plan) {
  // Blocks the tree's own signals up to the end of the method, so the totals are worked out once,
  // by the call below, and not for changes made while filling.
  const QSignalBlocker quiet(tvPlan);
  tvPlan->clear();
  QList<QTreeWidgetItem*> lines;
  for (size_t index = 0; index < plan.Steps.size(); ++index) {
    const TIdSyncStep& step = plan.Steps[index];
    auto* line =
        new QTreeWidgetItem({ActionText(step.Action), PathText(step), SizeText(step.Source),
                             TimeText(step.Source), SizeText(step.Target), TimeText(step.Target)});
    line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
    line->setCheckState(pcAction, Qt::Checked);
    // The index ties the line to its step, so Checked does not rely on row numbers.
    line->setData(pcAction, StepRole, QVariant::fromValue<qulonglong>(index));
    // Kept as a number for the totals, with -1 where there is no source, as the visible text may
    // be empty.
    line->setData(pcSourceSize, Qt::UserRole,
                  QVariant::fromValue<qlonglong>(step.Source ? step.Source->Size : -1));
    lines << line;
  }
  tvPlan->addTopLevelItems(lines);
  QStringList remarks;
  if (!plan.Fallback.empty())
    remarks << DecodeBytes(plan.Fallback);
  for (const TIdSyncRemark& remark : plan.Remarks)
    remarks << DecodeBytes(remark.Path) + QStringLiteral(": ") + DecodeBytes(remark.Text);
  laRemarks->setText(remarks.join('\n'));
  // Has to be set before ShowTotals, which otherwise only empties its label.
  FHasPlan = true;
  ShowTotals();
  EnableButtons();
}

std::vector<size_t> TfmSynchronize::Checked() const {
  std::vector<size_t> checked;
  for (int row = 0; row < tvPlan->topLevelItemCount(); ++row) {
    const QTreeWidgetItem* line = tvPlan->topLevelItem(row);
    if (line->checkState(pcAction) == Qt::Checked)
      checked.push_back(line->data(pcAction, StepRole).toULongLong());
  }
  return checked;
}

// Counts the checked lines by action. Two checked copies of 100 and 50 bytes and one deletion give
// "Copy: 2 file(s), 150 bytes. Update: 0 file(s), 0 bytes. Delete: 1."
void TfmSynchronize::ShowTotals() {
  if (!FHasPlan)
    return laTotals->clear();
  struct TTotal {
    int Files = 0;
    qlonglong Bytes = 0;
  };
  std::array<TTotal, 3> totals{};
  for (int row = 0; row < tvPlan->topLevelItemCount(); ++row) {
    const QTreeWidgetItem* line = tvPlan->topLevelItem(row);
    if (line->checkState(pcAction) != Qt::Checked)
      continue;
    const QString action = line->text(pcAction);
    TTotal& total = totals[action == QLatin1String("copy")     ? 0
                           : action == QLatin1String("update") ? 1
                                                               : 2];
    ++total.Files;
    // A size of -1 adds nothing instead of lowering the sum.
    total.Bytes += std::max<qlonglong>(line->data(pcSourceSize, Qt::UserRole).toLongLong(), 0);
  }
  // Tests the number of lines, not of checked ones: a plan with every line unchecked shows zeros
  // instead of this message.
  if (tvPlan->topLevelItemCount() == 0)
    return laTotals->setText(QStringLiteral("Nothing to do: the folders are the same."));
  laTotals->setText(
      QStringLiteral("Copy: %1 file(s), %2 bytes. Update: %3 file(s), %4 bytes. Delete: %5.")
          .arg(totals[0].Files)
          .arg(totals[0].Bytes)
          .arg(totals[1].Files)
          .arg(totals[1].Bytes)
          .arg(totals[2].Files));
  // Unchecking the last line has to disable Synchronize, unless Keep is on.
  EnableButtons();
}

void TfmSynchronize::SetComparing(bool comparing) {
  FComparing = comparing;
  EnableButtons();
}

// FStopping is reset at both start and end, so Stop can be pressed in the next run too.
void TfmSynchronize::SetSynchronizing(bool synchronizing) {
  FSynchronizing = synchronizing;
  FStopping = false;
  btSynchronize->setText(synchronizing ? QStringLiteral("Stop") : QStringLiteral("Synchronize"));
  EnableButtons();
}

void TfmSynchronize::ShowStatus(const QString& text) {
  laStatus->setText(text);
}

bool TfmSynchronize::Keep() const {
  return ckKeep->isChecked() && cbDirection->currentIndex() == 1;
}

void TfmSynchronize::SetKeeping(bool keeping) {
  FKeeping = keeping;
  EnableButtons();
}

// Works out each state afresh from the flags, so it can be called after any change and in any
// order. The choices are locked while a job is active, which keeps them in line with what that job
// was given.
void TfmSynchronize::EnableButtons() {
  const bool idle = !FComparing && !FSynchronizing && !FKeeping;
  for (QWidget* choice : std::initializer_list<QWidget*>{edLocal, btBrowse, cbDirection, cbCompare,
                                                         ckDelete, edExclude})
    choice->setEnabled(idle);
  btCompare->setEnabled(idle);
  btCancel->setEnabled(FComparing);
  // Keeping starts also when there is nothing to do now.
  btSynchronize->setEnabled(FSynchronizing ? !FStopping : idle && FHasPlan && (!Checked().empty() || Keep()));
  // Not in the list above, because it depends on the direction as well.
  ckKeep->setEnabled(idle && cbDirection->currentIndex() == 1);
  btStopKeeping->setVisible(FKeeping);
}
