// TIdFTP::ParsePassiveReply on any reply line: it gives a host and a port of 1
// to 65535, or raises one of its two errors; a PORT-style text of a real
// address and port reads back as that address and port.
#include "FuzzCheck.h"

#include "IdException.h"
#include "IdFTP.h"
#include "IdStrings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

namespace {

void CheckAnyLine(const std::string& line) {
  try {
    const TIdPassiveAddress address = TIdFTP::ParsePassiveReply(line);
    FUZZ_CHECK(address.Port >= 1 && address.Port <= 65535);
    FUZZ_CHECK(!address.Host.empty());
  } catch (const EConvertError&) {
  } catch (const EIdInvalidPassiveReply&) {
  }
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)." minus the code, as the
// reply's first text line arrives, and the bare form after the last blank.
void CheckRoundTrip(FuzzedDataProvider& data) {
  const std::uint32_t ip = data.ConsumeIntegral<std::uint32_t>();
  const int port = data.ConsumeIntegralInRange<int>(1, 65535);
  const std::string dotted = std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
                             std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
  const std::string numbers = TIdFTP::PortCommand(dotted, port).substr(5);
  for (const std::string& line : {"Entering Passive Mode (" + numbers + ").", "Entering Passive Mode " + numbers}) {
    const TIdPassiveAddress address = TIdFTP::ParsePassiveReply(line);
    FUZZ_CHECK(address.Port == port);
    FUZZ_CHECK(address.Host == dotted);
    FUZZ_CHECK(IdStrings::ParseDottedQuad(address.Host) == ip);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  CheckAnyLine(std::string(reinterpret_cast<const char*>(bytes), size));
  FuzzedDataProvider data(bytes, size);
  CheckRoundTrip(data);
  return 0;
}
