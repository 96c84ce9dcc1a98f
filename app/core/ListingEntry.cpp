/*
 * Builds the file list's line for an entry, decoding the server's bytes for display.
 */
#include "core/ListingEntry.h"

#include "core/ByteText.h"

#include <algorithm>

namespace {

bool IsAscii(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void AppendDecoded(QString& text, const std::string& bytes) {
  if (IsAscii(bytes))
    text.append(QLatin1String(bytes.data(), static_cast<qsizetype>(bytes.size())));
  else
    text.append(DecodeBytes(bytes));
}

}  // namespace

QString FileLineText(const TListingEntry& entry) {
  constexpr qsizetype kNameWidth = 16;
  // Built in place without temporaries: a listing can hold a hundred thousand of these.
  QString line;
  // Bytes bound the decoded length: a 5-byte name with a 60-byte rest reserves 16 + 3 + 60 = 79.
  line.reserve(std::max(static_cast<qsizetype>(entry.Name.size()), kNameWidth) + 3 +
               static_cast<qsizetype>(entry.Rest.size()));
  AppendDecoded(line, entry.Name);
  // Counts decoded characters, not bytes, so accented names line up too; longer names are not cut.
  while (line.size() < kNameWidth)
    line.append(QLatin1Char(' '));
  line.append(QLatin1String(" : "));
  AppendDecoded(line, entry.Rest);
  return line;
}
