#include "settings/EncryptionSetting.h"

#include "settings/ConfigFolder.h"

#include <QSettings>

#include <array>
#include <utility>

namespace {

const QString kEncryptionKey = QStringLiteral("Connect/Encryption");

// Words rather than the enum's numbers, so that the file reads plainly and
// a reordered enum cannot change what a stored choice means.
const std::array<std::pair<TIdUseTLS, const char*>, 4> kWords = {{
    {utNoTLSSupport, "plain"},
    {utUseExplicitTLS, "explicit"},
    {utUseRequireTLS, "require-explicit"},
    {utUseImplicitTLS, "implicit"},
}};

QSettings ProgramSettings() {
  return QSettings(SettingsFileName(), QSettings::IniFormat);
}

}  // namespace

QString EncryptionWord(TIdUseTLS encryption) {
  for (const auto& [choice, word] : kWords)
    if (choice == encryption)
      return QString::fromLatin1(word);
  return QString::fromLatin1(kWords.front().second);
}

TIdUseTLS LoadEncryption() {
  const QString stored = ProgramSettings().value(kEncryptionKey).toString();
  for (const auto& [choice, word] : kWords)
    if (stored == QLatin1String(word))
      return choice;
  return utNoTLSSupport;
}

void SaveEncryption(TIdUseTLS encryption) {
  ProgramSettings().setValue(kEncryptionKey, EncryptionWord(encryption));
}
