// A listing's bytes through TIdLineSplitter in chunks of the fuzzer's choosing
// give the same lines as TIdFTP::SplitLines on the whole and as the line rules
// (CR, LF or CR LF end a line, a last unended line counts, NUL ends the text).
// Each line then reads in both listing styles as a skipped line, a directory or
// a file whose name and rest make up the line, and a file's line of the file
// list is its name padded to 16, " : " and the rest.
#include "FuzzCheck.h"

#include "core/ByteText.h"
#include "IdFTP.h"
#include "IdLineSplitter.h"
#include "IdStrings.h"
#include "core/ListingEntry.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ExpectedLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  bool pending = false;
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      pending = false;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
        ++i;
    } else {
      line += c;
      pending = true;
    }
  }
  if (pending)
    lines.push_back(line);
  return lines;
}

std::vector<std::string> SplitInChunks(const std::string& bytes, const std::vector<std::size_t>& sizes) {
  TIdLineSplitter splitter;
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    const std::size_t size = std::min(sizes.empty() ? bytes.size() : sizes[i % sizes.size()], bytes.size() - at);
    splitter.Write(bytes.data() + at, static_cast<std::int64_t>(size));
    // A write of nothing changes nothing.
    splitter.Write(bytes.data() + at, 0);
    at += size;
    FUZZ_CHECK(splitter.Size() == static_cast<std::int64_t>(at));
  }
  return splitter.TakeLines();
}

void CheckFileLine(const TListingEntry& entry) {
  const QString text = FileLineText(entry);
  const QString name = DecodeBytes(entry.Name);
  const QString rest = DecodeBytes(entry.Rest);
  const qsizetype width = std::max<qsizetype>(name.size(), 16);
  FUZZ_CHECK(text.size() == width + 3 + rest.size());
  FUZZ_CHECK(text.startsWith(name));
  for (qsizetype i = name.size(); i < width; ++i)
    FUZZ_CHECK(text[i] == QLatin1Char(' '));
  FUZZ_CHECK(text.mid(width, 3) == QLatin1String(" : "));
  FUZZ_CHECK(text.mid(width + 3) == rest);
}

void CheckEntry(const std::string& line, TListingStyle style) {
  const TListingEntry entry = ParseListingLine(line, style);
  const bool directoryLine = style == TListingStyle::lsDos ? line.find("<DIR>") != std::string::npos
                                                           : !line.empty() && line.front() == 'd';
  if (line.size() < 40) {
    FUZZ_CHECK(entry.Kind == TListingEntry::leSkip);
    return;
  }
  if (entry.Kind == TListingEntry::leSkip) {
    FUZZ_CHECK(directoryLine);
    return;
  }
  FUZZ_CHECK(IdStrings::TrimControl(entry.Name) == entry.Name);
  FUZZ_CHECK(line.find(entry.Name) != std::string::npos);
  if (entry.Kind == TListingEntry::leDirectory) {
    FUZZ_CHECK(directoryLine);
    FUZZ_CHECK(entry.Name != "." && entry.Name != "..");
    return;
  }
  FUZZ_CHECK(!directoryLine);
  const std::size_t at = entry.Name.empty() ? 0 : line.find(entry.Name);
  FUZZ_CHECK(entry.Rest == line.substr(0, at) + line.substr(at + entry.Name.size()));
  CheckFileLine(entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  std::vector<std::size_t> chunks(data.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (std::size_t& chunk : chunks)
    chunk = data.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string listing = data.ConsumeRemainingBytesAsString();

  const std::vector<std::string> lines = TIdFTP::SplitLines(listing);
  FUZZ_CHECK(lines == ExpectedLines(listing));
  FUZZ_CHECK(SplitInChunks(listing, chunks) == lines);

  const bool dosFirst = !lines.empty() && !lines.front().empty() && lines.front().front() >= '0' &&
                        lines.front().front() <= '3';
  FUZZ_CHECK(ListingStyleOf(lines) == (dosFirst ? TListingStyle::lsDos : TListingStyle::lsUnix));
  for (const std::string& line : lines) {
    CheckEntry(line, TListingStyle::lsDos);
    CheckEntry(line, TListingStyle::lsUnix);
  }
  return 0;
}
