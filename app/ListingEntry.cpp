#include "ListingEntry.h"

#include "ByteText.h"

#include "IdStrings.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::size_t kShortestEntryLine = 40;
// Fields before the name: DOS has date, time and size or <DIR>; UNIX "ls -l"
// has mode, links, owner, group, size, month, day and time or year. One more
// pass than there are fields, so a DOS name keeps no leading field.
constexpr int kDosStripPasses = 4;
constexpr int kUnixStripPasses = 8;

// Drops everything up to and including the first blank, then trims.
std::string_view StripField(std::string_view text) {
  const auto blank = text.find(' ');
  return IdStrings::TrimControl(blank == std::string_view::npos ? text : text.substr(blank + 1));
}

bool IsDirectoryLine(const std::string& line, TListingStyle style) {
  if (style == TListingStyle::lsDos)
    return line.find("<DIR>") != std::string::npos;
  return !line.empty() && line.front() == 'd';
}

}  // namespace

std::string TrimBlanks(const std::string& text) {
  return std::string(IdStrings::TrimControl(text));
}

TListingStyle ListingStyleOf(const std::vector<std::string>& lines) {
  if (!lines.empty() && !lines.front().empty() && lines.front().front() >= '0' &&
      lines.front().front() <= '3')
    return TListingStyle::lsDos;
  return TListingStyle::lsUnix;
}

TListingEntry ParseListingLine(const std::string& line, TListingStyle style) {
  TListingEntry entry;
  if (line.size() < kShortestEntryLine)
    return entry;
  const int passes = style == TListingStyle::lsDos ? kDosStripPasses : kUnixStripPasses;
  std::string_view name = line;
  for (int pass = 0; pass < passes; ++pass)
    name = StripField(name);
  if (IsDirectoryLine(line, style)) {
    if (name == "." || name == "..")
      return entry;
    entry.Kind = TListingEntry::leDirectory;
    entry.Name = std::string(name);
    return entry;
  }
  entry.Kind = TListingEntry::leFile;
  entry.Name = std::string(name);
  entry.Rest = line;
  // The first occurrence is cut out, even when it lies before the name's own
  // place (a file named like its owner loses the owner field).
  if (!name.empty())
    entry.Rest.erase(entry.Rest.find(entry.Name), entry.Name.size());
  return entry;
}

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
  line.reserve(std::max(static_cast<qsizetype>(entry.Name.size()), kNameWidth) + 3 +
               static_cast<qsizetype>(entry.Rest.size()));
  AppendDecoded(line, entry.Name);
  while (line.size() < kNameWidth)
    line.append(QLatin1Char(' '));
  line.append(QLatin1String(" : "));
  AppendDecoded(line, entry.Rest);
  return line;
}
