#include "window/browser/FileList.h"

#include "core/ByteText.h"
#include "core/ListingEntry.h"
#include "core/RemotePath.h"
#include "window/CommandGate.h"
#include "window/browser/FileDetailsView.h"
#include "window/browser/FileFilter.h"

#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The file lines line up only in a fixed-pitch font.
QFont FixedPitchFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (!QFontInfo(font).fixedPitch()) {
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
  }
  return font;
}

// The width that FileLineText pads a name to.
constexpr qsizetype kNameWidth = 16;

}  // namespace

TFileList::TFileList(QWidget* parent, TCommandGate& gate) : QObject(parent) {
  pnFiles = new QWidget(parent);
  pnFiles->setMinimumWidth(30);
  auto* layout = new QVBoxLayout(pnFiles);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  FViews = new QStackedWidget(pnFiles);
  layout->addWidget(FViews);
  // Below the list: the lines start level with the tree's first node, as they always did.
  Filter = new TFileFilter(pnFiles);
  layout->addWidget(Filter->edFilter);

  ListBox1 = new QListWidget(FViews);
  ListBox1->setFont(FixedPitchFont());
  ListBox1->setSortingEnabled(false);
  ListBox1->setUniformItemSizes(true);
  ListBox1->setMinimumWidth(30);
  ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
  ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  gate.Guard(ListBox1);
  FViews->addWidget(ListBox1);
  Details = new TFileDetailsView(FViews, gate);
  FViews->addWidget(Details->tvFiles);
  connect(Filter, &TFileFilter::Changed, this, &TFileList::ApplyFilter);
}

void TFileList::ShowDetails(bool shown) {
  FDetailsShown = shown;
  FViews->setCurrentIndex(shown ? 1 : 0);
}

std::vector<std::string> TFileList::ShowLines(const std::vector<std::string>& lines) {
  const TListingStyle style = ListingStyleOf(lines);
  Clear();
  QStringList fileLines;
  std::vector<std::string> folders;
  for (const std::string& line : lines) {
    const TListingEntry entry = ParseListingLine(line, style);
    if (entry.Kind == TListingEntry::leDirectory) {
      folders.push_back(entry.Name);
    } else if (entry.Kind == TListingEntry::leFile) {
      fileLines.append(FileLineText(entry));
      FListedNames.push_back(entry.Name);
      FListedSizes.push_back(ListingSizeOf(line, style));
    }
  }
  // One insertion for all lines: a listing can hold a hundred thousand.
  ListBox1->addItems(fileLines);
  ApplyFilter();
  return folders;
}

std::vector<std::string> TFileList::ShowEntries(std::vector<TIdFTPListItem> entries) {
  Clear();
  std::vector<std::string> folders;
  for (const TIdFTPListItem& entry : entries)
    if (entry.Kind == ikFolder)
      folders.push_back(entry.Name);
  Details->SetEntries(std::move(entries));
  ApplyFilter();
  return folders;
}

void TFileList::Clear() {
  ListBox1->clear();
  FListedNames.clear();
  FListedSizes.clear();
  FLinesFiltered = false;
  Details->Clear();
}

void TFileList::ApplyFilter() {
  Details->SetNamePattern(Filter->Pattern());
  // Fresh lines are all shown: a listing of many lines and no filter costs nothing here.
  if (Filter->Pattern().pattern().isEmpty() && !FLinesFiltered)
    return;
  FLinesFiltered = !Filter->Pattern().pattern().isEmpty();
  for (int row = 0; row < ListBox1->count(); ++row) {
    const bool shown = Filter->Accepts(DecodeBytes(FileNameOfLine(row)));
    ListBox1->setRowHidden(row, !shown);
    // What the filter hides is no longer chosen.
    if (!shown)
      ListBox1->item(row)->setSelected(false);
  }
}

std::string TFileList::FileNameOfLine(int row) const {
  const QListWidgetItem* item = ListBox1->item(row);
  if (!item)
    return {};
  if (ListBox1->count() == static_cast<int>(FListedNames.size()))
    return FListedNames[static_cast<std::size_t>(row)];
  // A line that no listing put there is read by its text.
  return RemotePath::FileNameOfLine(EncodeText(item->text()));
}

bool TFileList::SelectedFileName(std::string& name) const {
  if (FDetailsShown) {
    TIdFTPListItem entry;
    if (!Details->CurrentEntry(entry) || entry.Kind == ikFolder)
      return false;
    name = entry.Name;
    return true;
  }
  const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
  if (selected.isEmpty())
    return false;
  // Of several selected lines, the one with the focus.
  const QListWidgetItem* current = ListBox1->currentItem();
  name =
      FileNameOfLine(ListBox1->row(current && current->isSelected() ? current : selected.first()));
  return true;
}

std::vector<std::string> TFileList::SelectedFileNames() const {
  std::vector<std::string> names;
  if (FDetailsShown) {
    for (const TIdFTPListItem& entry : Details->SelectedEntries())
      if (entry.Kind != ikFolder)
        names.push_back(entry.Name);
    return names;
  }
  std::vector<int> rows;
  for (const QListWidgetItem* item : ListBox1->selectedItems())
    rows.push_back(ListBox1->row(item));
  std::sort(rows.begin(), rows.end());
  for (int row : rows)
    names.push_back(FileNameOfLine(row));
  return names;
}

bool TFileList::SelectedEntry(TIdFTPListItem& entry) const {
  if (FDetailsShown)
    return Details->CurrentEntry(entry);
  entry = TIdFTPListItem();
  entry.Kind = ikFile;
  return SelectedFileName(entry.Name);
}

std::vector<TIdFTPListItem> TFileList::ShownEntries() const {
  if (FDetailsShown)
    return Details->ShownEntries();
  // The size that the line shows goes with the name: a shorter local file can then resume.
  const bool listed = ListBox1->count() == static_cast<int>(FListedSizes.size());
  std::vector<TIdFTPListItem> entries;
  for (int row = 0; row < ListBox1->count(); ++row)
    if (!ListBox1->isRowHidden(row)) {
      entries.emplace_back();
      entries.back().Name = FileNameOfLine(row);
      entries.back().Kind = ikFile;
      if (listed)
        entries.back().Size = FListedSizes[static_cast<std::size_t>(row)];
    }
  return entries;
}

void TFileList::RenameEntry(const std::string& name, const std::string& newName) {
  Details->RenameEntry(name, newName);
  const auto found = std::find(FListedNames.begin(), FListedNames.end(), name);
  const int row = static_cast<int>(found - FListedNames.begin());
  if (found == FListedNames.end() || row >= ListBox1->count())
    return;
  // The line's padded name is replaced; the rest of the line stays the server's.
  QListWidgetItem* line = ListBox1->item(row);
  const QString oldName = DecodeBytes(name).leftJustified(kNameWidth);
  QString text = line->text();
  if (text.startsWith(oldName))
    text.replace(0, oldName.size(), DecodeBytes(newName).leftJustified(kNameWidth));
  line->setText(text);
  *found = newName;
}
