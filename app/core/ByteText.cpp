#include "core/ByteText.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>

QString DecodeBytes(std::string_view bytes) {
  const auto raw = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // Plain ASCII reads the same either way; most names are.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return QString::fromLatin1(raw);
  // A leading byte order mark is part of the name: dropping it would show two
  // different names alike.
  QStringDecoder utf8(QStringDecoder::Utf8,
                      QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = utf8(raw);
  if (!utf8.hasError())
    return text;
  return QString::fromLatin1(raw);
}

std::string EncodeText(const QString& text) {
  return text.toUtf8().toStdString();
}
