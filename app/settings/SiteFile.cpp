/*
 * Turns a list of sites into JSON and back, and keeps the last list read or written in FSites.
 * Load fills it by way of SiteOf; Store writes a whole new file from SiteObject's objects and
 * takes the list over only once that worked. Both leave the reason in FError when they return
 * false. WithImported touches no file: it merges one list into another.
 */
#include "settings/SiteFile.h"

#include "settings/ChoiceWords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <utility>

namespace {

// A sites file is a few kilobytes; anything this large is not one.
constexpr qint64 kSiteFileLimit = 16 * 1024 * 1024;
const QString kFormat = QStringLiteral("vondrel-ftp-sites");
constexpr int kVersion = 1;

// An export leaves out the two remember marks, which SiteOf then reads as false.
QJsonObject SiteObject(const TSite& site, bool forExport) {
  QJsonObject object{
      {"name", site.Name},
      {"server", site.Server},
      {"login", site.Login},
      {"encryption", kEncryptionWords.Word(site.Encryption)},
      {"dataConnection", kDataModeWords.Word(site.DataMode)},
      {"remoteFolder", site.RemoteFolder},
      {"localFolder", site.LocalFolder},
      {"comment", site.Comment},
      {"protocol", kProtocolWords.Word(site.Protocol)},
      {"keyFile", site.KeyFile},
  };
  if (!forExport) {
    object.insert("rememberPassword", site.RememberPassword);
    object.insert("rememberPassphrase", site.RememberPassphrase);
  }
  return object;
}

TSite SiteOf(const QJsonObject& object) {
  TSite site;
  site.Name = object.value("name").toString();
  site.Server = object.value("server").toString();
  site.Login = object.value("login").toString();
  site.Encryption = kEncryptionWords.Value(object.value("encryption").toString(), utNoTLSSupport);
  site.DataMode = kDataModeWords.Value(object.value("dataConnection").toString(), dpmActiveThenPassive);
  site.RemoteFolder = object.value("remoteFolder").toString();
  site.LocalFolder = object.value("localFolder").toString();
  site.Comment = object.value("comment").toString();
  // An entry without a known protocol takes it from its encryption, so Encryption must be filled
  // in before this line.
  site.Protocol = kProtocolWords.Value(object.value("protocol").toString(), ProtocolOf(site.Encryption));
  site.KeyFile = object.value("keyFile").toString();
  site.RememberPassphrase = object.value("rememberPassphrase").toBool(false);
  site.RememberPassword = object.value("rememberPassword").toBool(false);
  return site;
}

}  // namespace

TSiteFile::TSiteFile(QString fileName) : FFileName(std::move(fileName)) {}

bool TSiteFile::Load() {
  FSites.clear();
  QFile file(FFileName);
  if (!file.exists())
    return true;
  // The size is checked before readAll, so an oversized file is not taken into memory; isOpen then
  // tells the two failures apart.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kSiteFileLimit) {
    FError = file.isOpen() ? QStringLiteral("the file is larger than a sites file can be") : file.errorString();
    return false;
  }
  QJsonParseError parsed{};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parsed);
  const QJsonObject top = document.object();
  if (parsed.error != QJsonParseError::NoError || top.value("format").toString() != kFormat) {
    FError = QStringLiteral("it is not a file of Vondrel FTP Client's sites");
    return false;
  }
  for (const QJsonValue& value : top.value("sites").toArray()) {
    // Of two entries with one name the first stays. An element that is no JSON object yields an
    // empty name and is dropped as well.
    const TSite site = SiteOf(value.toObject());
    // A damaged entry without a name, or a second one of a name, is left out.
    if (!site.Name.isEmpty() && SiteIndex(FSites, site.Name) < 0)
      FSites << site;
  }
  return true;
}

bool TSiteFile::Store(const TSites& sites, bool forExport) {
  QJsonArray array;
  for (const TSite& site : sites)
    array.append(SiteObject(site, forExport));
  const QJsonObject top{{"format", kFormat}, {"version", kVersion}, {"sites", array}};
  QDir().mkpath(QFileInfo(FFileName).absolutePath());
  QSaveFile file(FFileName);
  // The owner-only mode is set before any content is written, and only commit replaces the old
  // file: when an earlier step fails, the chain stops and the old file stays.
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       file.write(QJsonDocument(top).toJson()) >= 0 && file.commit();
  if (!written) {
    FError = file.errorString();
    return false;
  }
  FSites = sites;
  return true;
}

TSites WithImported(TSites sites, const TSites& imported) {
  for (TSite site : imported) {
    // Each name is checked against the list as it grows, so imported sites are compared with one
    // another too.
    site.Name = UniqueSiteName(sites, site.Name);
    site.RememberPassword = false;
    site.RememberPassphrase = false;
    sites << site;
  }
  return sites;
}
