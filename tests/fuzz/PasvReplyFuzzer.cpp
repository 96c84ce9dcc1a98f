// TIdFTP::ParsePassiveReply and ParseExtendedPassiveReply on any reply line:
// they give a port of 1 to 65535 (and PASV a host), or raise their errors; a
// PORT-style text of a real address and port reads back as that address and
// port, and an EPSV text of a port as that port.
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
  try {
    const int32_t port = TIdFTP::ParseExtendedPassiveReply(line);
    FUZZ_CHECK(port >= 1 && port <= 65535);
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
  const char delimiter = static_cast<char>(data.ConsumeIntegralInRange<int>(33, 126));
  if (delimiter >= '0' && delimiter <= '9') return;
  const std::string d(1, delimiter);
  FUZZ_CHECK(TIdFTP::ParseExtendedPassiveReply("Entering Extended Passive Mode (" + d + d + d +
                                               std::to_string(port) + d + ")") == port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  CheckAnyLine(std::string(reinterpret_cast<const char*>(bytes), size));
  FuzzedDataProvider data(bytes, size);
  CheckRoundTrip(data);
  return 0;
}
