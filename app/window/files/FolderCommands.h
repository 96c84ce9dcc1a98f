#pragma once
// The window's commands on many files and whole folders: several selected
// files, the tree's folder commands and drops from the desktop. Each goes to
// the transfer queue (TQueueCommands) when the settings say so, else it runs
// as one batch of the engine with one summary at its end.

#include "window/CommandContext.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QTreeWidgetItem;
class TIdFTPBatch;
class TQueueCommands;
struct TDroppedItems;
struct TIdBatchReport;

class TFolderCommands : public QObject {
  Q_OBJECT

 public:
  TFolderCommands(const TCommandContext& context, TQueueCommands& queue);

  // Downloads the files into a folder that the person chooses.
  void SaveFilesInto(const std::vector<std::string>& ANames);
  // Deletes the files, after one question.
  void DeleteFiles(const std::vector<std::string>& ANames);
  // Uploads the chosen local files into the directory shown.
  void UploadFiles(const QStringList& APaths);
  // The tree's folder commands, on the selected node.
  void DownloadFolder();
  void UploadFolder();
  // Uploads what was dropped into the node's directory (the shown one when
  // null), as one command once the drop has ended.
  void UploadDropped(const QStringList& APaths, QTreeWidgetItem* ANode);

 private:
  const TCommandContext C;
  TQueueCommands& FQueue;

  // The summary when something was skipped or failed, else ADoneText (when given).
  void ReportBatch(const TIdBatchReport& AReport, const QString& ADoneText);
  // Runs a folder transfer as a batch that keeps the files' times when the settings say so.
  TIdBatchReport RunFolderBatch(const std::function<TIdBatchReport(TIdFTPBatch&)>& ABatch);
  // The selected node and a local folder chosen for it (its local bytes);
  // null when there is no node or the choice was cancelled.
  QTreeWidgetItem* NodeAndFolder(std::string& ALocal);
  // Puts what was dropped into the queue, for the server folder ARemoteDir.
  void QueueDropped(const TDroppedItems& AItems, const std::string& ARemoteDir);
};
