// Listing entries from server bytes: an MLSD line, a LIST line (UNIX, MS-DOS
// or odd) against a clock of the fuzzer's choosing, an RFC 3659 time and a
// FEAT reply. Besides crashes and sanitizer reports it checks that an entry
// always has a name taken from the line, that its size, mode and time are in
// range, that times go back and forth unchanged, and that the natural order
// of two names is a consistent one.
#include "FuzzCheck.h"

#include "IdFTPFeatures.h"
#include "IdFTPListItem.h"
#include "IdNaturalOrder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void CheckItem(const std::string& line, const TIdFTPListItem& item) {
  FUZZ_CHECK(!item.Name.empty());
  FUZZ_CHECK(item.Name != "." && item.Name != "..");
  FUZZ_CHECK(line.find(item.Name) != std::string::npos);
  FUZZ_CHECK(item.Size >= -1);
  FUZZ_CHECK(!item.Mode || *item.Mode <= 07777);
  FUZZ_CHECK(item.Permissions.size() <= line.size());
  FUZZ_CHECK(item.Owner.size() <= line.size() && item.Group.size() <= line.size());
  if (item.Modified) FUZZ_CHECK(ParseFactTime(FactTimeText(*item.Modified)) == item.Modified);
}

int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  // Any clock from year 1 to 9999, and beyond (which gives year-less dates no year).
  const int64_t now = data.ConsumeIntegral<int64_t>();
  const std::string other = data.ConsumeRandomLengthString(256);
  const std::string line = data.ConsumeRemainingBytesAsString();

  TIdFTPListItem item;
  if (ParseMlsdLine(line, item)) {
    CheckItem(line, item);
    FUZZ_CHECK(item.Modified.has_value() == item.ModifiedIsUtc);
    FUZZ_CHECK(item.Name == line.substr(line.find(' ') + 1));
  }
  if (ParseListLine(line, now, item)) {
    CheckItem(line, item);
    FUZZ_CHECK(!item.ModifiedIsUtc);
  }
  if (const auto time = ParseFactTime(line)) {
    FUZZ_CHECK(line.size() >= 14);
    FUZZ_CHECK(FactTimeText(*time) == line.substr(0, 14));
  }

  std::vector<std::string> reply = {"211-Features:"};
  for (std::size_t at = 0; at < line.size() && reply.size() < 300;) {
    const std::size_t end = std::min(line.find('\n', at), line.size());
    reply.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  reply.push_back("211 End");
  const TIdFTPFeatures features = TIdFTPFeatures::Parse(reply);
  FUZZ_CHECK(features.Lines.size() <= TIdFTPFeatures::KMaxLines);
  FUZZ_CHECK(features.Mlst || features.MlstFacts.empty());

  // The order is antisymmetric, and equal only for equal bytes.
  const int ab = Sign(NaturalCompare(line, other));
  FUZZ_CHECK(ab == -Sign(NaturalCompare(other, line)));
  FUZZ_CHECK((ab == 0) == (line == other));
  FUZZ_CHECK(NaturalCompare(line, line) == 0);
  return 0;
}
