#pragma once
// The details view of the shown directory (tvFiles): its entries as sortable
// columns (TFileDetailsModel in the order of TFileDetailsOrder), folders
// among them, narrowed by the file filter. Knows which entries are selected.

#include "IdFTPListItem.h"

#include <QObject>

#include <string>
#include <vector>

class QRegularExpression;
class QTreeView;
class QWidget;
class TCommandGate;
class TFileDetailsModel;
class TFileDetailsOrder;

class TFileDetailsView : public QObject {
  Q_OBJECT

 public:
  // The view in `parent`, guarded by the gate; sorted by name at first.
  TFileDetailsView(QWidget* parent, TCommandGate& gate);

  QTreeView* tvFiles;

  // Shows these entries (their order is the view's own).
  void SetEntries(std::vector<TIdFTPListItem> entries);
  void Clear();
  // The entries that the view shows, top to bottom.
  std::vector<TIdFTPListItem> ShownEntries() const;
  // The selected entries, top to bottom.
  std::vector<TIdFTPListItem> SelectedEntries() const;
  // The entry with the focus when it is selected, else the first selected; false when none is.
  bool CurrentEntry(TIdFTPListItem& entry) const;
  // Renames the entry of that name (after the server did); false when it is not shown.
  bool RenameEntry(const std::string& name, const std::string& newName);
  // Selects the entry of this name and gives it the focus; false when it is not shown.
  bool SelectEntry(const std::string& name);
  // Narrows the view to the names that match.
  void SetNamePattern(const QRegularExpression& pattern);

 private:
  TFileDetailsModel* FModel;
  TFileDetailsOrder* FOrder;

  const TIdFTPListItem& EntryAt(int viewRow) const;
};
