/*
 * Reads and writes the program's INI file: the network settings, the walk bounds, the message log
 * choice and the window layout. Load starts from the defaults of TAppSettings and replaces a value
 * only when the stored one is usable, so a missing or badly edited entry falls back by itself
 * without spoiling the others. The functions share no open settings object; each makes its own
 * through ProgramSettings.
 */
#include "settings/AppSettings.h"

#include "settings/ConfigFolder.h"

#include <QSettings>

#include <array>
#include <limits>
#include <utility>

namespace {

const QString kDataModeKey = QStringLiteral("Network/DataConnection");
const QString kWaitKey = QStringLiteral("Network/WaitSeconds");
const QString kKeepAliveKey = QStringLiteral("Network/KeepAlive");
const QString kKeepAliveSecondsKey = QStringLiteral("Network/KeepAliveSeconds");
const QString kMessageLogKey = QStringLiteral("View/MessageLog");
const QString kGeometryKey = QStringLiteral("Window/Geometry");
const QString kStateKey = QStringLiteral("Window/State");
const QString kSplitterKey = QStringLiteral("Window/Splitter");
const QString kBatchMaxFoldersKey = QStringLiteral("Batch/MaxFolders");
const QString kBatchMaxFilesKey = QStringLiteral("Batch/MaxFiles");
const QString kBatchMaxListingBytesKey = QStringLiteral("Batch/MaxListingBytes");

// Words, not the enum's numbers: the file reads plainly and survives a reordered enum.
const std::array<std::pair<TIdDataPortMode, const char*>, 3> kModeWords = {{
    {dpmActiveThenPassive, "active-then-passive"},
    {dpmActive, "active"},
    {dpmPassive, "passive"},
}};

// QSettings cannot be copied; the object is built directly in the caller. Changes set on it are
// written to the file at the latest when it is destroyed.
QSettings ProgramSettings() {
  return QSettings(SettingsFileName(), QSettings::IniFormat);
}

// A number out of range is replaced by the fallback, not moved to the nearest bound: a stored wait
// of 4 is below the minimum of 5 and gives the default 60, not 5.
int StoredSeconds(const QSettings& settings, const QString& key, int low, int high, int fallback) {
  bool isNumber = false;
  const int seconds = settings.value(key).toInt(&isNumber);
  return isNumber && seconds >= low && seconds <= high ? seconds : fallback;
}

// A positive count, else the fallback.
template <typename T>
T StoredCount(const QSettings& settings, const QString& key, T fallback) {
  bool isNumber = false;
  const qlonglong count = settings.value(key).toLongLong(&isNumber);
  // The upper bound is checked before the cast, which could otherwise change the value. For an int
  // setting 3000000000 is above 2147483647, so the fallback is taken; 0 and negative numbers are
  // refused as well.
  return isNumber && count > 0 && count <= std::numeric_limits<T>::max() ? static_cast<T>(count)
                                                                         : fallback;
}

}  // namespace

QString DataPortModeWord(TIdDataPortMode mode) {
  for (const auto& [choice, word] : kModeWords)
    if (choice == mode)
      return QString::fromLatin1(word);
  // A mode missing from the table is written as its first word, "active-then-passive", so the
  // order of kModeWords matters here.
  return QString::fromLatin1(kModeWords.front().second);
}

TAppSettings TAppSettings::Load() {
  const QSettings settings = ProgramSettings();
  TAppSettings loaded;
  const QString mode = settings.value(kDataModeKey).toString();
  // A missing or unknown word matches no entry and leaves the default mode in place. The
  // comparison is exact, so "Passive" is not taken for "passive".
  for (const auto& [choice, word] : kModeWords)
    if (mode == QLatin1String(word))
      loaded.DataPortMode = choice;
  loaded.WaitSeconds =
      StoredSeconds(settings, kWaitKey, MinWaitSeconds, MaxWaitSeconds, loaded.WaitSeconds);
  loaded.KeepAlive = settings.value(kKeepAliveKey, false).toBool();
  loaded.KeepAliveSeconds = StoredSeconds(settings, kKeepAliveSecondsKey, MinKeepAliveSeconds,
                                          MaxKeepAliveSeconds, loaded.KeepAliveSeconds);
  loaded.BatchMaxFolders = StoredCount(settings, kBatchMaxFoldersKey, loaded.BatchMaxFolders);
  loaded.BatchMaxFiles = StoredCount(settings, kBatchMaxFilesKey, loaded.BatchMaxFiles);
  loaded.BatchMaxListingBytes =
      StoredCount(settings, kBatchMaxListingBytesKey, loaded.BatchMaxListingBytes);
  return loaded;
}

void TAppSettings::Save() const {
  QSettings settings = ProgramSettings();
  settings.setValue(kDataModeKey, DataPortModeWord(DataPortMode));
  settings.setValue(kWaitKey, WaitSeconds);
  settings.setValue(kKeepAliveKey, KeepAlive);
  settings.setValue(kKeepAliveSecondsKey, KeepAliveSeconds);
}

bool MessageLogShown() {
  return ProgramSettings().value(kMessageLogKey, false).toBool();
}

void SetMessageLogShown(bool shown) {
  // The temporary ends with this statement, which is when the change reaches the file.
  ProgramSettings().setValue(kMessageLogKey, shown);
}

// An entry not stored yet comes back as an empty byte array.
TStoredLayout StoredWindowLayout() {
  const QSettings settings = ProgramSettings();
  return {settings.value(kGeometryKey).toByteArray(), settings.value(kStateKey).toByteArray(),
          settings.value(kSplitterKey).toByteArray()};
}

void SetStoredWindowLayout(const TStoredLayout& layout) {
  QSettings settings = ProgramSettings();
  settings.setValue(kGeometryKey, layout.Geometry);
  settings.setValue(kStateKey, layout.State);
  settings.setValue(kSplitterKey, layout.Splitter);
}
