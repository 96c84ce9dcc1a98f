// DecodeBytes and EncodeText on any bytes: valid UTF-8 decodes to exactly its
// code points and encodes back to the same bytes; anything else decodes one
// character per byte (Latin-1); text typed by the user survives the way out
// to bytes and back.
#include "FuzzCheck.h"

#include "core/ByteText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// The code points of strict UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF), or nothing when the bytes are not that.
std::optional<std::vector<char32_t>> Utf8CodePoints(const std::string& bytes) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    int extra = 0;
    char32_t point = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      point = lead;
    } else if (lead >= 0xC0 && lead < 0xE0) {
      extra = 1, point = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      extra = 2, point = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF8) {
      extra = 3, point = lead & 0x07, least = 0x10000;
    } else {
      return std::nullopt;
    }
    if (bytes.size() - i <= static_cast<std::size_t>(extra))
      return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80)
        return std::nullopt;
      point = (point << 6) | (next & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return std::nullopt;
    points.push_back(point);
    i += 1 + extra;
  }
  return points;
}

void CheckBytes(const std::string& bytes) {
  const QString text = DecodeBytes(bytes);
  if (const auto points = Utf8CodePoints(bytes)) {
    const QList<uint> decoded = text.toUcs4();
    FUZZ_CHECK(static_cast<std::size_t>(decoded.size()) == points->size());
    for (std::size_t i = 0; i < points->size(); ++i)
      FUZZ_CHECK(decoded[static_cast<qsizetype>(i)] == (*points)[i]);
    FUZZ_CHECK(EncodeText(text) == bytes);
    return;
  }
  FUZZ_CHECK(static_cast<std::size_t>(text.size()) == bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    FUZZ_CHECK(text[static_cast<qsizetype>(i)].unicode() == static_cast<unsigned char>(bytes[i]));
}

// Text as a user can type it: any Unicode scalar values.
void CheckTypedText(FuzzedDataProvider& data) {
  std::u32string points;
  while (data.remaining_bytes() >= 4 && points.size() < 64) {
    char32_t point = data.ConsumeIntegralInRange<char32_t>(0, 0x10FFFF - 0x800);
    if (point >= 0xD800)
      point += 0x800;  // past the surrogates
    points.push_back(point);
  }
  const QString typed = QString::fromUcs4(points.data(), static_cast<qsizetype>(points.size()));
  FUZZ_CHECK(DecodeBytes(EncodeText(typed)) == typed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  CheckBytes(std::string(reinterpret_cast<const char*>(bytes), size));
  FuzzedDataProvider data(bytes, size);
  CheckTypedText(data);
  return 0;
}
