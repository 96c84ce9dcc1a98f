#pragma once
// The right pane of the browser: the shown directory's files, above the
// filter box (TFileFilter), either as lines (ListBox1, the server's listing
// lines) or as the details view of all its entries (TFileDetailsView). Knows
// each line's and entry's remote name and which of them are selected.

#include "IdFTPListItem.h"

#include <QObject>

#include <string>
#include <vector>

class QListWidget;
class QStackedWidget;
class QWidget;
class TCommandGate;
class TFileDetailsView;
class TFileFilter;

class TFileList : public QObject {
  Q_OBJECT

 public:
  // The pane in `parent`, its views guarded by the gate; the lines shown.
  TFileList(QWidget* parent, TCommandGate& gate);

  QWidget* pnFiles;
  QListWidget* ListBox1;
  TFileDetailsView* Details;
  TFileFilter* Filter;

  // Shows the details view instead of the lines, or the lines again.
  void ShowDetails(bool shown);
  bool DetailsShown() const { return FDetailsShown; }

  // Shows a listing's lines (LIST), or its entries in the details view;
  // returns the names of its folders.
  std::vector<std::string> ShowLines(const std::vector<std::string>& lines);
  std::vector<std::string> ShowEntries(std::vector<TIdFTPListItem> entries);
  void Clear();

  // The remote name of a line of ListBox1, as the server's bytes (empty
  // for a row that does not exist).
  std::string FileNameOfLine(int row) const;
  // The remote name of the selected file (of several, the one with the
  // focus); false when none is selected.
  bool SelectedFileName(std::string& name) const;
  // The remote names of the selected files, top to bottom.
  std::vector<std::string> SelectedFileNames() const;
  // The one entry that the list's commands act on, folders included (a
  // line is a file of unknown mode); false when none is selected.
  bool SelectedEntry(TIdFTPListItem& entry) const;
  // The entries shown now (past the filter), top to bottom; in the lines
  // view files by their names, with the sizes that their lines show.
  std::vector<TIdFTPListItem> ShownEntries() const;
  // Gives the line or entry of that name the new name (after the server renamed it).
  void RenameEntry(const std::string& name, const std::string& newName);

 private:
  QStackedWidget* FViews;
  bool FDetailsShown = false;
  // The remote names of ListBox1's lines, row by row, as the server's bytes.
  std::vector<std::string> FListedNames;
  // Their sizes as the lines show them, -1 where a line shows none.
  std::vector<int64_t> FListedSizes;
  // Some lines are hidden by the filter.
  bool FLinesFiltered = false;

  // Hides the lines and rows that the filter keeps out.
  void ApplyFilter();
};
