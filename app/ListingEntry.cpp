#include "ListingEntry.h"

#include "ByteText.h"

namespace {

constexpr std::size_t kShortestEntryLine = 40;
// Fields before the name: DOS has date, time and size or <DIR>; UNIX "ls -l"
// has mode, links, owner, group, size, month, day and time or year. One more
// pass than there are fields, so a DOS name keeps no leading field.
constexpr int kDosStripPasses = 4;
constexpr int kUnixStripPasses = 8;

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Drops everything up to and including the first blank, then trims.
std::string StripField(const std::string& text) {
  const auto blank = text.find(' ');
  return TrimBlanks(blank == std::string::npos ? text : text.substr(blank + 1));
}

bool IsDirectoryLine(const std::string& line, TListingStyle style) {
  if (style == TListingStyle::lsDos)
    return line.find("<DIR>") != std::string::npos;
  return !line.empty() && line.front() == 'd';
}

}  // namespace

std::string TrimBlanks(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlankOrControl(text[first]))
    ++first;
  while (last > first && IsBlankOrControl(text[last - 1]))
    --last;
  return text.substr(first, last - first);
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
  std::string name = line;
  for (int pass = 0; pass < passes; ++pass)
    name = StripField(name);
  if (IsDirectoryLine(line, style)) {
    if (name == "." || name == "..")
      return entry;
    entry.Kind = TListingEntry::leDirectory;
    entry.Name = name;
    return entry;
  }
  entry.Kind = TListingEntry::leFile;
  entry.Rest = line;
  // The first occurrence is cut out, even when it lies before the name's own
  // place (a file named like its owner loses the owner field).
  if (!name.empty())
    entry.Rest.erase(entry.Rest.find(name), name.size());
  entry.Name = std::move(name);
  return entry;
}

QString FileLineText(const TListingEntry& entry) {
  return DecodeBytes(entry.Name).leftJustified(16) + QStringLiteral(" : ") + DecodeBytes(entry.Rest);
}
