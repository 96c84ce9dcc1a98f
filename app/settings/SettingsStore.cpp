/*
 * Reads and writes values of one INI file through static calls that share no state in memory: each
 * opens its own QSettings on SettingsFileName, and a setter's change goes out to the file when
 * that object is destroyed. Choices are kept as words from tables and numbers are checked on
 * reading, so a missing or hand-edited value ends in a usable one. What depends on a server lies
 * under a group plus the server's percent-encoded name, which the listing functions decode again.
 */
#include "settings/SettingsStore.h"

#include "settings/ConfigFolder.h"
#include "settings/ChoiceWords.h"

#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace {

// These names are the file's format: a value is found only under the name it was stored with, so
// changing one makes existing files fall back to the default there.
const QString kDataModeKey = QStringLiteral("Network/DataConnection");
const QString kWaitKey = QStringLiteral("Network/WaitSeconds");
const QString kKeepAliveKey = QStringLiteral("Network/KeepAlive");
const QString kKeepAliveSecondsKey = QStringLiteral("Network/KeepAliveSeconds");
const QString kKeepTimesKey = QStringLiteral("Transfer/KeepTimes");
const QString kConnectionsKey = QStringLiteral("Queue/Connections");
const QString kQueueSeveralKey = QStringLiteral("Queue/Several");
const QString kQueueSingleFilesKey = QStringLiteral("Queue/SingleFiles");
const QString kDetailsKey = QStringLiteral("View/Details");
const QString kBatchMaxFoldersKey = QStringLiteral("Batch/MaxFolders");
const QString kBatchMaxFilesKey = QStringLiteral("Batch/MaxFiles");
const QString kBatchMaxListingBytesKey = QStringLiteral("Batch/MaxListingBytes");
const QString kEncryptionKey = QStringLiteral("Connect/Encryption");
const QString kKeyFileKey = QStringLiteral("Connect/KeyFile");
const QString kUnencryptedGroup = QStringLiteral("Unencrypted");
const QString kOpenWithGroup = QStringLiteral("OpenWith");
const QString kSyncGroup = QStringLiteral("Synchronize");
const QString kMessageLogKey = QStringLiteral("View/MessageLog");
const QString kGeometryKey = QStringLiteral("Window/Geometry");
const QString kStateKey = QStringLiteral("Window/State");
const QString kSplitterKey = QStringLiteral("Window/Splitter");

// QSettings can be neither copied nor moved, so this return builds it straight in the caller's
// object; returning a named local instead would not compile.
QSettings SettingsFile() {
  return QSettings(SettingsFileName(), QSettings::IniFormat);
}

// Both bounds are included, and a number outside them is dropped, not clamped: with 1 to 60 and a
// fallback of 20, a stored 90 gives 20. A missing key or text that is no number leaves isNumber
// false and ends at the fallback too.
int StoredSeconds(const QSettings& settings, const QString& key, int low, int high, int fallback) {
  bool isNumber = false;
  const int seconds = settings.value(key).toInt(&isNumber);
  return isNumber && seconds >= low && seconds <= high ? seconds : fallback;
}

// A number brought into its range; the fallback when it is none.
int StoredClamped(const QSettings& settings, const QString& key, int low, int high, int fallback) {
  bool isNumber = false;
  const int value = settings.value(key).toInt(&isNumber);
  // With a range of 1 to 10, a stored 50 gives 10 and a stored 0 gives 1.
  return isNumber ? std::clamp(value, low, high) : fallback;
}

// A positive count, else the fallback.
template <typename T>
T StoredCount(const QSettings& settings, const QString& key, T fallback) {
  bool isNumber = false;
  // Read as 64 bits and compared with T's maximum before the cast, so a count too large for T
  // gives the fallback instead of a cut-off number: for a 32-bit int, 3000000000 is refused.
  const qlonglong count = settings.value(key).toLongLong(&isNumber);
  return isNumber && count > 0 && count <= std::numeric_limits<T>::max() ? static_cast<T>(count)
                                                                         : fallback;
}

// Percent-encoded: QSettings would read a "/" in a key as a subgroup, and
// the colons of an IPv6 address are best kept out of an INI key.
QString ServerGroup(const QByteArray& server) {
  // The encoded form is plain ASCII, so Latin-1 loses nothing, and fromPercentEncoding gives the
  // server back: "[::1]:21" becomes "%5B%3A%3A1%5D%3A21".
  return QString::fromLatin1(QUrl::toPercentEncoding(server));
}

// Percent-encoded as the server is ("/" or "\" would make subgroups); no
// extension reads "(none)", which no encoded extension can.
QString ExtensionKey(const QString& fileName) {
  // Only what follows the last dot counts, in lower case: "a.tar.GZ" and "b.gz" share the key
  // "gz". The name is merely parsed; no such file need exist.
  const QString extension = QFileInfo(fileName).suffix().toLower();
  return extension.isEmpty() ? QStringLiteral("(none)")
                             : QString::fromLatin1(QUrl::toPercentEncoding(extension));
}

// "notes.TXT" from "host:21" gives "OpenWith/host%3A21/txt". OpenWithElsewhere builds the same
// path piece by piece, so the two must change together.
QString ProgramKey(const QByteArray& server, const QString& fileName) {
  return kOpenWithGroup + QLatin1Char('/') + ServerGroup(server) + QLatin1Char('/') + ExtensionKey(fileName);
}

}  // namespace

TAppSettings TSettingsStore::Network() {
  const QSettings settings = SettingsFile();
  // A fresh TAppSettings holds the defaults, so a field passed as its own fallback stays unchanged
  // when the file has nothing usable for it.
  TAppSettings loaded;
  loaded.DataPortMode = kDataModeWords.Value(settings.value(kDataModeKey).toString(), loaded.DataPortMode);
  loaded.WaitSeconds = StoredSeconds(settings, kWaitKey, TAppSettings::MinWaitSeconds,
                                     TAppSettings::MaxWaitSeconds, loaded.WaitSeconds);
  loaded.KeepAlive = settings.value(kKeepAliveKey, false).toBool();
  loaded.KeepAliveSeconds = StoredSeconds(settings, kKeepAliveSecondsKey, TAppSettings::MinKeepAliveSeconds,
                                          TAppSettings::MaxKeepAliveSeconds, loaded.KeepAliveSeconds);
  loaded.KeepTimes = settings.value(kKeepTimesKey, loaded.KeepTimes).toBool();
  loaded.Connections = StoredClamped(settings, kConnectionsKey, TAppSettings::MinConnections,
                                     TAppSettings::MaxConnections, loaded.Connections);
  loaded.QueueSeveral = settings.value(kQueueSeveralKey, loaded.QueueSeveral).toBool();
  loaded.QueueSingleFiles = settings.value(kQueueSingleFilesKey, loaded.QueueSingleFiles).toBool();
  loaded.BatchMaxFolders = StoredCount(settings, kBatchMaxFoldersKey, loaded.BatchMaxFolders);
  loaded.BatchMaxFiles = StoredCount(settings, kBatchMaxFilesKey, loaded.BatchMaxFiles);
  loaded.BatchMaxListingBytes = StoredCount(settings, kBatchMaxListingBytesKey, loaded.BatchMaxListingBytes);
  return loaded;
}

void TSettingsStore::SetNetwork(const TAppSettings& settings) {
  // setValue touches just the keys named here, so walk bounds written into the file by hand stay
  // as they are, whatever the passed settings hold for them.
  QSettings file = SettingsFile();
  file.setValue(kDataModeKey, kDataModeWords.Word(settings.DataPortMode));
  file.setValue(kWaitKey, settings.WaitSeconds);
  file.setValue(kKeepAliveKey, settings.KeepAlive);
  file.setValue(kKeepAliveSecondsKey, settings.KeepAliveSeconds);
  file.setValue(kKeepTimesKey, settings.KeepTimes);
  file.setValue(kConnectionsKey, settings.Connections);
  file.setValue(kQueueSeveralKey, settings.QueueSeveral);
  file.setValue(kQueueSingleFilesKey, settings.QueueSingleFiles);
}

QString TSettingsStore::SyncFolder(const QByteArray& server) {
  return SettingsFile().value(kSyncGroup + QLatin1Char('/') + ServerGroup(server)).toString();
}

void TSettingsStore::SetSyncFolder(const QByteArray& server, const QString& folder) {
  SettingsFile().setValue(kSyncGroup + QLatin1Char('/') + ServerGroup(server), folder);
}

TIdUseTLS TSettingsStore::Encryption() {
  return kEncryptionWords.Value(SettingsFile().value(kEncryptionKey).toString(), utNoTLSSupport);
}

void TSettingsStore::SetEncryption(TIdUseTLS encryption) {
  SettingsFile().setValue(kEncryptionKey, kEncryptionWords.Word(encryption));
}

QString TSettingsStore::KeyFile() {
  return SettingsFile().value(kKeyFileKey).toString();
}

void TSettingsStore::SetKeyFile(const QString& keyFile) {
  SettingsFile().setValue(kKeyFileKey, keyFile);
}

// The port is part of the key, so leave given for "host:21" does not cover "host:2121".
bool TSettingsStore::PlainSessionAllowed(const QByteArray& server) {
  return SettingsFile().value(kUnencryptedGroup + QLatin1Char('/') + ServerGroup(server), false).toBool();
}

void TSettingsStore::AllowPlainSession(const QByteArray& server) {
  SettingsFile().setValue(kUnencryptedGroup + QLatin1Char('/') + ServerGroup(server), true);
}

QList<QByteArray> TSettingsStore::PlainSessionServers() {
  QSettings settings = SettingsFile();
  // The group holds for this one object, so the whole listing has to use it. Encoded servers
  // contain no "/", which makes each a direct child that childKeys returns; a key whose value is
  // not true is passed over.
  settings.beginGroup(kUnencryptedGroup);
  QList<QByteArray> servers;
  for (const QString& key : settings.childKeys())
    if (settings.value(key).toBool())
      servers << QByteArray::fromPercentEncoding(key.toLatin1());
  return servers;
}

void TSettingsStore::ForgetPlainSession(const QByteArray& server) {
  SettingsFile().remove(kUnencryptedGroup + QLatin1Char('/') + ServerGroup(server));
}

QString TSettingsStore::OpenWithProgram(const QByteArray& server, const QString& fileName) {
  return SettingsFile().value(ProgramKey(server, fileName)).toString();
}

void TSettingsStore::SetOpenWithProgram(const QByteArray& server, const QString& fileName,
                                        const QString& program) {
  SettingsFile().setValue(ProgramKey(server, fileName), program);
}

std::optional<std::pair<QString, QString>> TSettingsStore::OpenWithElsewhere(const QByteArray& server,
                                                                             const QString& fileName) {
  QSettings settings = SettingsFile();
  settings.beginGroup(kOpenWithGroup);
  // The first other server in the order of childGroups that has a program for this extension wins.
  // Groups are compared in their encoded form, as they are stored, and only the one returned is
  // decoded.
  for (const QString& group : settings.childGroups()) {
    const QString program = settings.value(group + QLatin1Char('/') + ExtensionKey(fileName)).toString();
    if (group != ServerGroup(server) && !program.isEmpty())
      return std::make_pair(program, QString::fromUtf8(QByteArray::fromPercentEncoding(group.toLatin1())));
  }
  return std::nullopt;
}

bool TSettingsStore::MessageLogShown() {
  return SettingsFile().value(kMessageLogKey, false).toBool();
}

void TSettingsStore::SetMessageLogShown(bool shown) {
  SettingsFile().setValue(kMessageLogKey, shown);
}

bool TSettingsStore::DetailsShown() {
  return SettingsFile().value(kDetailsKey, false).toBool();
}

void TSettingsStore::SetDetailsShown(bool shown) {
  SettingsFile().setValue(kDetailsKey, shown);
}

TStoredLayout TSettingsStore::WindowLayout() {
  const QSettings settings = SettingsFile();
  // The values fill TStoredLayout by position, so their order must follow that of its fields; all
  // three are byte arrays, and the compiler would not notice a swap.
  return {settings.value(kGeometryKey).toByteArray(), settings.value(kStateKey).toByteArray(),
          settings.value(kSplitterKey).toByteArray()};
}

void TSettingsStore::SetWindowLayout(const TStoredLayout& layout) {
  QSettings settings = SettingsFile();
  settings.setValue(kGeometryKey, layout.Geometry);
  settings.setValue(kStateKey, layout.State);
  settings.setValue(kSplitterKey, layout.Splitter);
}
