#include "IdFileChecksum.h"

#include "IdException.h"
#include "IdFileDescriptor.h"
#include "IdStrings.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read in pieces this large: the file is never held whole.
constexpr size_t KBlockSize = 256 * 1024;

// The CRC-32 of zlib, PNG and XCRC (polynomial 0xEDB88320, reflected,
// complemented at both ends), a byte at a time from a table made once.
class TCrc32 {
public:
  void Update(const unsigned char* AData, size_t ALength) {
    static const std::array<uint32_t, 256> KTable = MakeTable();
    for (size_t i = 0; i < ALength; ++i) FCrc = KTable[(FCrc ^ AData[i]) & 0xFF] ^ (FCrc >> 8);
  }
  uint32_t Value() const { return ~FCrc; }

private:
  static std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }
  uint32_t FCrc = 0xFFFFFFFFu;
};

std::string Hex(const unsigned char* ABytes, size_t ALength) {
  static const char KDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(ALength * 2);
  for (size_t i = 0; i < ALength; ++i) {
    text += KDigits[ABytes[i] >> 4];
    text += KDigits[ABytes[i] & 0xF];
  }
  return text;
}

// OpenSSL's digest of an algorithm of ours; null for CRC32 and unknown names.
const EVP_MD* DigestOf(const std::string& AAlgorithm) {
  if (AAlgorithm == "SHA-256") return EVP_sha256();
  if (AAlgorithm == "SHA-1") return EVP_sha1();
  if (AAlgorithm == "MD5") return EVP_md5();
  return nullptr;
}

// Calls AConsume with each block of the file until its end.
template <typename TConsume>
void ReadBlocks(const std::string& APath, TConsume AConsume) {
  // Never waits at a pipe or a device: only a plain file has a checksum.
  const TIdFileDescriptor file(::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) throw EIdException("Cannot read " + APath + ": " + IdStrings::SystemErrorText(errno));
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
    throw EIdException("Cannot read " + APath + ": it is not a plain file");
  std::vector<unsigned char> block(KBlockSize);
  for (;;) {
    const ssize_t got = ::read(file.Get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EIdException("Cannot read " + APath + ": " + IdStrings::SystemErrorText(errno));
    if (got == 0) return;
    AConsume(block.data(), static_cast<size_t>(got));
  }
}

}  // namespace

std::string IdFileChecksum(const std::string& AAlgorithm, const std::string& ALocalPath) {
  if (AAlgorithm == "CRC32") {
    TCrc32 crc;
    ReadBlocks(ALocalPath, [&](const unsigned char* AData, size_t ALength) { crc.Update(AData, ALength); });
    const uint32_t value = crc.Value();
    const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return Hex(bytes, sizeof bytes);
  }
  const EVP_MD* digest = DigestOf(AAlgorithm);
  if (!digest) throw EIdException("No checksum of this kind: " + AAlgorithm);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), digest, nullptr) != 1)
    throw EIdException("The " + AAlgorithm + " checksum cannot be computed here.");
  ReadBlocks(ALocalPath, [&](const unsigned char* AData, size_t ALength) {
    EVP_DigestUpdate(context.get(), AData, ALength);
  });
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), value, &length) != 1)
    throw EIdException("The " + AAlgorithm + " checksum cannot be computed here.");
  return Hex(value, length);
}
