// TIdChecksumReply::ParseHash and ParsePlain on any reply text, for each
// algorithm: a checksum read is exactly the algorithm's length of
// lower-case hex, a HASH range runs forward from 0 or more, or the text is
// refused with EIdChecksumReplyError; and a reply made of a real value
// (any letter case, any name after it) reads back as that value.
#include "FuzzCheck.h"

#include "IdChecksumReply.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

namespace {

const char* const KAlgorithms[] = {"SHA-256", "SHA-1", "MD5", "CRC32"};

void CheckRead(const TIdChecksumReply& AReply, const std::string& AAlgorithm, bool AHash) {
  FUZZ_CHECK(AReply.Hex.size() == TIdChecksumReply::HexLength(AAlgorithm));
  FUZZ_CHECK(AReply.Hex.find_first_not_of("0123456789abcdef") == std::string::npos);
  if (AHash) FUZZ_CHECK(AReply.RangeStart >= 0 && AReply.RangeStart <= AReply.RangeEnd);
}

void CheckAnyText(const std::string& AText) {
  for (const std::string algorithm : KAlgorithms) {
    try {
      CheckRead(TIdChecksumReply::ParseHash(AText, algorithm), algorithm, true);
    } catch (const EIdChecksumReplyError&) {
    }
    try {
      CheckRead(TIdChecksumReply::ParsePlain(AText, algorithm), algorithm, false);
    } catch (const EIdChecksumReplyError&) {
    }
  }
}

void CheckRoundTrip(FuzzedDataProvider& AData) {
  const std::string algorithm = KAlgorithms[AData.ConsumeIntegralInRange<int>(0, 3)];
  std::string hex, expected;
  for (size_t i = 0; i < TIdChecksumReply::HexLength(algorithm); ++i) {
    const char digit = "0123456789abcdefABCDEF"[AData.ConsumeIntegralInRange<int>(0, 21)];
    hex += digit;
    expected += digit >= 'A' && digit <= 'F' ? static_cast<char>(digit - 'A' + 'a') : digit;
  }
  const int64_t end = AData.ConsumeIntegralInRange<int64_t>(0, 999'999'999'999);
  const std::string name = AData.ConsumeRandomLengthString(200);
  const std::string tail = name.empty() || name.front() == ' ' ? "" : " " + name;
  const TIdChecksumReply plain = TIdChecksumReply::ParsePlain(hex + tail, algorithm);
  FUZZ_CHECK(plain.Hex == expected);
  const TIdChecksumReply hash =
      TIdChecksumReply::ParseHash(algorithm + " 0-" + std::to_string(end) + " " + hex + tail, algorithm);
  FUZZ_CHECK(hash.Hex == expected && hash.RangeStart == 0 && hash.RangeEnd == end);
  FUZZ_CHECK(hash.CoversWholeFile(end));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  CheckAnyText(std::string(reinterpret_cast<const char*>(bytes), size));
  FuzzedDataProvider data(bytes, size);
  CheckRoundTrip(data);
  return 0;
}
