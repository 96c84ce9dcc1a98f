#include "IdListingEntry.h"

#include "IdStrings.h"

#include <charconv>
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
  if (style == TListingStyle::lsDos) return line.find("<DIR>") != std::string::npos;
  return !line.empty() && line.front() == 'd';
}

// The field at AIndex (0 for the first) of text split at runs of blanks.
std::string_view FieldAt(std::string_view text, int index) {
  std::size_t start = text.find_first_not_of(' ');
  for (int field = 0; field < index && start != std::string_view::npos; ++field)
    start = text.find_first_not_of(' ', text.find(' ', start));
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find(' ', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

std::string TrimBlanks(const std::string& text) { return std::string(IdStrings::TrimControl(text)); }

TListingStyle ListingStyleOf(const std::vector<std::string>& lines) {
  if (!lines.empty() && !lines.front().empty() && lines.front().front() >= '0' && lines.front().front() <= '3')
    return TListingStyle::lsDos;
  return TListingStyle::lsUnix;
}

TListingEntry ParseListingLine(const std::string& line, TListingStyle style) {
  TListingEntry entry;
  if (line.size() < kShortestEntryLine) return entry;
  const int passes = style == TListingStyle::lsDos ? kDosStripPasses : kUnixStripPasses;
  std::string_view name = line;
  for (int pass = 0; pass < passes; ++pass) name = StripField(name);
  if (IsDirectoryLine(line, style)) {
    if (name == "." || name == "..") return entry;
    entry.Kind = TListingEntry::leDirectory;
    entry.Name = std::string(name);
    return entry;
  }
  entry.Kind = TListingEntry::leFile;
  entry.Name = std::string(name);
  entry.Rest = line;
  // The first occurrence is cut out, even when it lies before the name's own
  // place (a file named like its owner loses the owner field).
  if (!name.empty()) entry.Rest.erase(entry.Rest.find(entry.Name), entry.Name.size());
  return entry;
}

int64_t ListingSizeOf(const std::string& line, TListingStyle style) {
  const std::string_view field = FieldAt(line, style == TListingStyle::lsDos ? 2 : 4);
  int64_t size = -1;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), size);
  if (field.empty() || error != std::errc() || end != field.data() + field.size() || size < 0) return -1;
  return size;
}
