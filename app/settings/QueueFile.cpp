#include "settings/QueueFile.h"

#include "settings/EnumWords.h"
#include "settings/FileOwnership.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace {

// Even a queue of a million files stays well below this.
constexpr qint64 kQueueFileLimit = 256 * 1024 * 1024;
const QString kFormat = QStringLiteral("vondrel-ftp-queue");
constexpr int kVersion = 1;

constexpr TEnumWords<TIdQueueDirection, 2> kDirectionWords({{
    {TIdQueueDirection::qdDownload, "download"},
    {TIdQueueDirection::qdUpload, "upload"},
}});

// Only the states that a saved item can have; anything else is no saved item.
constexpr TEnumWords<TIdQueueState, 4> kStateWords({{
    {TIdQueueState::qsQueued, "queued"},
    {TIdQueueState::qsRunning, "running"},
    {TIdQueueState::qsPaused, "paused"},
    {TIdQueueState::qsFailed, "failed"},
}});
constexpr auto kNoState = TIdQueueState::qsDone;

// A path's bytes: as text when they are UTF-8 (a server's or a local name
// need not be), else as {"base64": ...}, so that every byte comes back.
QJsonValue PathValue(const std::string& bytes) {
  const QByteArray raw = QByteArray::fromStdString(bytes);
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(raw);
  if (!decoder.hasError())
    return text;
  return QJsonObject{{"base64", QString::fromLatin1(raw.toBase64())}};
}

std::string PathOf(const QJsonValue& value) {
  if (value.isObject())
    return QByteArray::fromBase64(value.toObject().value("base64").toString().toLatin1()).toStdString();
  return value.toString().toStdString();
}

QJsonObject ItemObject(const TIdQueueItem& item) {
  QJsonObject object{
      {"direction", kDirectionWords.Word(item.Direction)},
      {"remote", PathValue(item.RemotePath)},
      {"local", PathValue(item.LocalPath)},
      {"size", static_cast<qint64>(item.Size)},
      {"bytes", static_cast<qint64>(item.Bytes)},
      {"state", kStateWords.Word(item.State)},
  };
  if (item.Modified)
    object.insert("modified", static_cast<qint64>(*item.Modified));
  return object;
}

// Why a saved local path is not one to write to, or an empty text: every
// item names a file of its own by its full path, never one found by going up.
QString LocalPathProblem(const std::string& path) {
  if (path.empty() || path.front() != '/')
    return QStringLiteral("its local path is not absolute");
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0)
      return QStringLiteral("its local path holds \"..\"");
    start = end + 1;
  }
  return {};
}

// Why an entry is no saved item, or an empty text.
QString ReadItem(const QJsonObject& object, TIdQueueItem& item) {
  item.RemotePath = PathOf(object.value("remote"));
  item.LocalPath = PathOf(object.value("local"));
  const QString direction = object.value("direction").toString();
  item.Direction = kDirectionWords.Value(direction, TIdQueueDirection::qdDownload);
  if (kDirectionWords.Word(item.Direction) != direction)
    return QStringLiteral("its direction \"%1\" is unknown").arg(direction);
  const QString state = object.value("state").toString();
  item.State = kStateWords.Value(state, kNoState);
  if (item.State == kNoState)
    return QStringLiteral("its state \"%1\" is unknown").arg(state);
  if (item.RemotePath.empty())
    return QStringLiteral("it names no remote file");
  if (const QString problem = LocalPathProblem(item.LocalPath); !problem.isEmpty())
    return problem;
  item.Size = object.value("size").toInteger(-1);
  item.Bytes = std::max<qint64>(0, object.value("bytes").toInteger(0));
  if (object.contains("modified"))
    item.Modified = object.value("modified").toInteger();
  return {};
}

// The key of a server as this version writes it: the older ones, without
// a scheme, were FTP's.
QString ServerKeyOf(const QString& stored) {
  return stored.contains(QStringLiteral("://")) ? stored : QStringLiteral("ftp://") + stored;
}

// How a refused item is named in a line about it.
QString ItemName(const QString& server, const TIdQueueItem& item) {
  const std::string& path = item.RemotePath.empty() ? item.LocalPath : item.RemotePath;
  return server + QStringLiteral(" ") + QString::fromUtf8(path);
}

}  // namespace

TQueueFile::TQueueFile(QString fileName) : FFileName(std::move(fileName)) {}

bool TQueueFile::Load() {
  FQueues.clear();
  FRefused.clear();
  FLoaded = false;
  QFile file(FFileName);
  if (!file.exists()) {
    FLoaded = true;
    return true;
  }
  FError = OpenOwnFile(file, kQueueFileLimit, QStringLiteral("the file is larger than a queue file can be"));
  if (!FError.isEmpty())
    return false;
  QJsonParseError parsed{};
  const QJsonObject top = QJsonDocument::fromJson(file.readAll(), &parsed).object();
  if (parsed.error != QJsonParseError::NoError || top.value("format").toString() != kFormat ||
      top.value("version").toInt() != kVersion) {
    FError = QStringLiteral("it is not a queue file of this version of Vondrel FTP Client");
    return false;
  }
  const QJsonObject servers = top.value("servers").toObject();
  for (auto server = servers.begin(); server != servers.end(); ++server) {
    // An older key and this version's of the same server share their items.
    const QString key = ServerKeyOf(server.key());
    std::vector<TIdQueueItem>& items = FQueues[key];
    for (const QJsonValue& value : server.value().toArray()) {
      TIdQueueItem item;
      if (const QString problem = ReadItem(value.toObject(), item); !problem.isEmpty())
        FRefused << ItemName(key, item) + QStringLiteral(": ") + problem;
      else
        items.push_back(std::move(item));
    }
    if (items.empty())
      FQueues.erase(key);
  }
  FLoaded = true;
  return true;
}

bool TQueueFile::Store(const TSavedQueues& queues) {
  if (!FLoaded) {
    FError = QStringLiteral("the file could not be read, so it is left as it is");
    return false;
  }
  QJsonObject servers;
  for (const auto& [key, items] : queues) {
    QJsonArray array;
    for (const TIdQueueItem& item : items)
      array.append(ItemObject(item));
    if (!array.isEmpty())
      servers.insert(key, array);
  }
  const QJsonObject top{{"format", kFormat}, {"version", kVersion}, {"servers", servers}};
  QDir().mkpath(QFileInfo(FFileName).absolutePath());
  QSaveFile file(FFileName);
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       file.write(QJsonDocument(top).toJson(QJsonDocument::Compact)) >= 0 && file.commit();
  if (!written) {
    FError = file.errorString();
    return false;
  }
  FQueues = queues;
  return true;
}
