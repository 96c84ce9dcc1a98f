#pragma once
// The file list's commands: open a file (downloaded into a private folder
// and handed to its program, then watched so that a saved change can go
// back to the server; a folder of the details view is entered), save it under a local name, upload, delete and make
// a directory. With several lines selected, Save As, Upload and Delete act
// on each as a batch (TFolderCommands). Single files go through the transfer
// queue when the settings say so, and so do edited files going back.

#include "window/CommandContext.h"

#include <QObject>

#include <memory>
#include <string>

class TEditWatcher;
class TFolderCommands;
class TOpenWith;
class TQueueCommands;

class TFileCommands : public QObject {
  Q_OBJECT

 public:
  TFileCommands(const TCommandContext& context, TFolderCommands& folders, TQueueCommands& queue);
  ~TFileCommands() override;

  // Each runs inside a command and throws the engine's errors and local file errors.
  void OpenSelected();
  void SaveSelectedAs();
  void UploadChosen();
  void DeleteSelected();
  void CreateDirectory();
  // The opened file changed: asks whether to upload it back into the
  // directory it came from, and does so.
  void UploadChangedFile();

  // The file that Open downloaded last.
  const std::string& TempFile() const { return FTempFile; }
  // Watches the file that Open downloaded for the person's changes.
  TEditWatcher* EditWatcher;

 private:
  const TCommandContext C;
  TFolderCommands& FFolders;
  TQueueCommands& FQueue;
  std::unique_ptr<TOpenWith> FOpenWith;
  std::string FTempFile;

  // Asks about a Save As onto a shorter file when the server can resume;
  // returns false when the file was resumed or skipped (Save As is done),
  // else true with ATarget kept or renamed.
  bool AskBeforeSaving(const std::string& AName, std::string& ATarget);
  // The selected file's name, its size asked of the server for the
  // progress (ExpectedSize); false when no line is selected.
  bool SizeSelected(std::string& AName);
  void DownloadCompleted();
  // Save As through the transfer queue: the save dialog, then the item.
  void QueueSelectedAs();
};
