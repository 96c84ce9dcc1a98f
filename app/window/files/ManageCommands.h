#pragma once
// The commands that manage what the server holds, from the file list's and
// the tree's context menus: rename (F2), delete a folder with everything in
// it (after a question that says how much it holds), and change the
// permissions of a file or folder (for a folder also of everything inside).
// The tree and the list take a rename without listing again.

#include "window/CommandContext.h"

#include "IdFTPListItem.h"

#include <QObject>
#include <QString>

#include <optional>
#include <string>

class QAction;
class QMenu;
class QTreeWidgetItem;
class TfmPermissions;
class TWindowActions;

class TManageCommands : public QObject {
  Q_OBJECT

 public:
  // Connects the actions to the commands, each run through the command runner.
  TManageCommands(const TCommandContext& context, TWindowActions& actions);

  // Each runs inside a command and throws the engine's errors.
  // The file list's entry (a folder only in the details view).
  void RenameSelected();
  void DeleteSelectedFolder();
  void PermissionsOfSelected();
  // The tree's selected node.
  void RenameNode();
  void DeleteNode();
  void PermissionsOfNode();

  // View, Details: the file list as columns instead of lines, remembered;
  // the shown directory is listed again into the view that is shown.
  QAction* AddDetailsChoice(QMenu* AView);

  TfmPermissions* fmPermissions;

 private:
  const TCommandContext C;

  // The new name for AName that the person types; unset when cancelled or
  // unchanged. Throws EIdException for a name that is not one plain name.
  std::optional<std::string> AskNewName(const std::string& AName);
  // The server path of a name in the shown directory.
  std::string ListedPath(const std::string& AName);
  // Asks, then deletes the folder APath (named AName); ANode is its node or null.
  void DeleteFolder(const std::string& APath, const std::string& AName, QTreeWidgetItem* ANode);
  // Asks for the mode of APath (named AName) and sends it; false when cancelled.
  bool ChangeMode(const std::string& APath, const std::string& AName, std::optional<uint32_t> AMode,
                  bool AFolder);
  void Wire(TWindowActions& actions);
};

// The question before a folder is deleted: "Delete the folder NAME with 12
// files and 3 folders?"
QString DeleteFolderQuestion(const QString& name, int files, int folders);
