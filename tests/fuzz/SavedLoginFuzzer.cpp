// ReadSavedLogin on any Login.ini bytes: it gives what a reader of two text
// lines gives, and what the dialog writes (two lines, CR LF each) reads back
// unchanged; the dialog's decoding of both fields never fails.
#include "FuzzCheck.h"

#include "core/ByteText.h"
#include "core/SavedLogin.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace {

// What a line reader gives: LF ends a line, one CR before it goes with it.
TSavedLogin ReadTwoLines(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string lines[2];
  for (std::string& line : lines) {
    if (!std::getline(in, line)) {
      line.clear();
      continue;
    }
    // Only a line that ended at a LF loses a CR.
    if (!in.eof() && !line.empty() && line.back() == '\r')
      line.pop_back();
  }
  return {lines[0], lines[1]};
}

void CheckAnyFile(const std::string& bytes) {
  const TSavedLogin saved = ReadSavedLogin(bytes);
  FUZZ_CHECK(saved.Server.find('\n') == std::string::npos);
  FUZZ_CHECK(saved.Login.find('\n') == std::string::npos);
  const TSavedLogin expected = ReadTwoLines(bytes);
  FUZZ_CHECK(saved.Server == expected.Server);
  FUZZ_CHECK(saved.Login == expected.Login);
  (void)DecodeBytes(saved.Server);
  (void)DecodeBytes(saved.Login);
}

void CheckWrittenFile(FuzzedDataProvider& data) {
  std::string server = data.ConsumeRandomLengthString(128);
  std::string login = data.ConsumeRandomLengthString(128);
  if (server.find('\n') != std::string::npos || login.find('\n') != std::string::npos)
    return;
  const TSavedLogin saved = ReadSavedLogin(server + "\r\n" + login + "\r\n");
  FUZZ_CHECK(saved.Server == server);
  FUZZ_CHECK(saved.Login == login);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  CheckAnyFile(std::string(reinterpret_cast<const char*>(bytes), size));
  FuzzedDataProvider data(bytes, size);
  CheckWrittenFile(data);
  return 0;
}
