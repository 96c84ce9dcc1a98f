// TIdSFTPReply::Parse on the fuzzer's bytes as one packet: it reads a reply
// or raises EIdSFTPProtocolError, never reads past the packet, and what it
// keeps is bounded by the packet (names, texts) or by its own limits.
#include "FuzzCheck.h"

#include "IdSFTPReply.h"
#include "IdSSHException.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view packet(reinterpret_cast<const char*>(AData), ASize);
  try {
    const TIdSFTPReply reply = TIdSFTPReply::Parse(packet);
    FUZZ_CHECK(ASize >= 1);
    FUZZ_CHECK(reply.Message.size() <= KMaxStatusMessage);
    FUZZ_CHECK(reply.Data.size() <= ASize);
    if (!reply.Data.empty())
      FUZZ_CHECK(reply.Data.data() >= packet.data() && reply.Data.data() + reply.Data.size() <= packet.data() + ASize);
    FUZZ_CHECK(reply.Handle.size() <= 256);
    size_t names = 0;
    for (const TIdSFTPName& name : reply.Names) names += name.FileName.size() + name.LongName.size();
    FUZZ_CHECK(names <= ASize);
    FUZZ_CHECK(reply.Extensions.size() <= 64);
  } catch (const EIdSFTPProtocolError&) {
  }
  return 0;
}
