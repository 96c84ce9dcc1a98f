// The known hosts reader over any bytes: each line that reads as an entry
// has a canonical key of its own type, and a plain name names itself; the
// bytes as the program's own file give entries that Remove takes out and
// keep the key that Trust adds.
#include "FuzzCheck.h"

#include "IdBase64.h"
#include "IdKnownHosts.h"
#include "IdKnownHostsFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A blob as an Ed25519 key's: its type, then 32 bytes.
const std::string& TrustedBlob() {
  static const std::string blob = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, 'k');
  return blob;
}

// The own file's folder: in memory where the system has a folder there, as
// every input writes the file several times. A plain array, still there for
// the removal at exit.
char Folder[] = "/dev/shm/vondrel-fuzz-known-hosts-XXXXXX";

void RemoveOwnFile();

const std::string& OwnFile() {
  static const std::string path = [] {
    if (::mkdtemp(Folder) == nullptr) {
      std::snprintf(Folder, sizeof Folder, "/tmp/vondrel-fuzz-known-hosts-XXXXXX");
      FUZZ_CHECK(::mkdtemp(Folder) != nullptr);
    }
    std::atexit(RemoveOwnFile);
    return std::string(Folder) + "/known_hosts";
  }();
  return path;
}

void RemoveOwnFile() {
  const std::string file = std::string(Folder) + "/known_hosts";
  ::unlink(file.c_str());
  ::rmdir(Folder);
}

bool PlainName(std::string_view AText) {
  return !AText.empty() && AText.find_first_of("*?!|") == std::string_view::npos;
}

void CheckLines(std::string_view AText) {
  for (const std::string_view text : IdKnownHostsFile::Lines(AText)) {
    const std::optional<TIdKnownHostLine> line = TIdKnownHostLine::Parse(text);
    if (!line) continue;
    FUZZ_CHECK(text.size() <= TIdKnownHostLine::KMaxLength);
    FUZZ_CHECK(!line->Hosts.empty() && !line->KeyType.empty());
    FUZZ_CHECK(IdBase64::Encode(line->Blob) == line->Key);
    FUZZ_CHECK(line->Blob.substr(4, line->KeyType.size()) == line->KeyType);
    const bool negations = line->Hosts.find('!') != std::string::npos;
    for (const std::string& pattern : line->Patterns()) {
      std::string lower = pattern;
      for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      if (!line->Hashed() && !negations && PlainName(pattern)) FUZZ_CHECK(line->Names(lower));
    }
  }
}

void CheckOwnFile(const std::string& ABytes) {
  ::unlink(OwnFile().c_str());
  std::ofstream(OwnFile(), std::ios::binary) << ABytes;
  ::chmod(OwnFile().c_str(), 0600);
  TIdKnownHosts hosts(OwnFile(), {});
  FUZZ_CHECK(hosts.OwnFileProblem().empty());
  const std::vector<TIdKnownHostEntry> entries = hosts.OwnEntries();
  if (!entries.empty()) {
    FUZZ_CHECK(hosts.Remove(entries.front()));
    for (const TIdKnownHostEntry& left : hosts.OwnEntries())
      FUZZ_CHECK(!(left.Pattern == entries.front().Pattern && left.KeyType == entries.front().KeyType &&
                   left.Key == entries.front().Key));
  }
  hosts.Trust("fuzz.example", 2222, "ssh-ed25519", TrustedBlob());
  const TIdHostKeyState state = hosts.Check("fuzz.example", 2222, "ssh-ed25519", TrustedBlob());
  FUZZ_CHECK(state == hkKnown || state == hkRevoked);
  FUZZ_CHECK(TIdKnownHosts(OwnFile(), {}).Check("fuzz.example", 2222, "ssh-ed25519", TrustedBlob()) == state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  CheckLines(text);
  CheckOwnFile(text);
  return 0;
}
