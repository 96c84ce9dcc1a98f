// Checksums: the reply parser (HASH and the X commands) and the local
// file's checksum in each algorithm.
#include "IdChecksumReply.h"
#include "IdException.h"
#include "IdFileChecksum.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Checks both directions of a checksum comparison: the digest read out of a server's reply and the
// digest computed from a local file. The reply tests run a table of texts through ParseHash or
// ParsePlain, then test on its own whether a reply's range spans a file of a given size. The file
// tests write small files into a temporary folder that each test gets anew, and compare
// IdFileChecksum with known digests or with one that OpenSSL computes in memory. The constant
// below, the SHA-256 of the three bytes "abc", serves both halves, so parsed and computed digests
// are held to the same lower-case form.
const std::string KSha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// One row of the parser table. Since an empty Hex means that the parser must throw, a row cannot
// describe a success with an empty digest.
struct TReplyCase {
  const char* Name;
  bool Hash;  // ParseHash, else ParsePlain
  std::string Text;
  std::string Algorithm;
  std::string Hex;  // empty: no checksum
};

TEST(ChecksumReply, ReadsOnlyWhatIsACheckSumOfTheKindAsked) {
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  // A digest must have the exact length of the algorithm asked for: SHA-256 takes 64 digits, so
  // substr(1) with 63 and the appended "0" with 65 are both refused. The huge range ends in a
  // 20-digit number, more than a signed 64-bit integer holds. In the last row the digest itself is
  // well formed, but the text is 65 characters longer than KMaxLength.
  const std::vector<TReplyCase> cases = {
      {"hash", true, "SHA-256 0-3 " + KSha256Abc + " abc.txt", "SHA-256", KSha256Abc},
      {"hash, name with blanks", true, "SHA-256 0-3 " + KSha256Abc + " a b  c.txt", "SHA-256", KSha256Abc},
      {"hash, no name", true, "SHA-256 0-3 " + KSha256Abc, "SHA-256", KSha256Abc},
      {"hash, upper case", true, "sha-256 0-3 " + upper + " abc", "SHA-256", KSha256Abc},
      {"hash, CRC32", true, "CRC32 0-9 cbf43926 x", "CRC32", "cbf43926"},
      {"hash, another algorithm", true, "SHA-1 0-3 " + KSha256Abc + " abc", "SHA-256", ""},
      {"hash, short hex", true, "SHA-256 0-3 " + KSha256Abc.substr(1) + " abc", "SHA-256", ""},
      {"hash, long hex", true, "SHA-256 0-3 " + KSha256Abc + "0 abc", "SHA-256", ""},
      {"hash, not hex", true, "SHA-256 0-3 " + std::string(64, 'g') + " abc", "SHA-256", ""},
      {"hash, no range", true, "SHA-256 " + KSha256Abc + " abc", "SHA-256", ""},
      {"hash, range not numbers", true, "SHA-256 a-b " + KSha256Abc, "SHA-256", ""},
      {"hash, negative range", true, "SHA-256 -1-3 " + KSha256Abc, "SHA-256", ""},
      {"hash, backwards range", true, "SHA-256 5-3 " + KSha256Abc, "SHA-256", ""},
      {"hash, huge range", true, "SHA-256 0-99999999999999999999 " + KSha256Abc, "SHA-256", ""},
      {"hash, empty", true, "", "SHA-256", ""},
      {"hash, unknown algorithm", true, "SHA-512 0-3 " + KSha256Abc, "SHA-512", ""},
      {"plain", false, KSha256Abc, "SHA-256", KSha256Abc},
      {"plain with name", false, upper + " file name.txt", "SHA-256", KSha256Abc},
      {"plain MD5", false, "900150983cd24fb0d6963f7d28e17f72", "MD5", "900150983cd24fb0d6963f7d28e17f72"},
      {"plain SHA-1", false, "a9993e364706816aba3e25717850c26c9cd0d89d", "SHA-1",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"plain CRC32", false, "CBF43926", "CRC32", "cbf43926"},
      {"plain CRC32 without leading digits", false, "bf43926", "CRC32", ""},
      {"plain, name first", false, "file.txt " + KSha256Abc, "SHA-256", ""},
      {"plain, MD5 asked, SHA-256 given", false, KSha256Abc, "MD5", ""},
      {"plain, too long", false, KSha256Abc + " " + std::string(TIdChecksumReply::KMaxLength, 'n'), "SHA-256", ""},
  };
  for (const TReplyCase& c : cases) {
    // The expectations do not stop the loop, so the trace is what tells which row failed.
    SCOPED_TRACE(c.Name);
    // Parsing is wrapped in a lambda so that the call happens inside EXPECT_THROW; parsed
    // beforehand, a refused row would end the whole test.
    const auto parse = [&] {
      return c.Hash ? TIdChecksumReply::ParseHash(c.Text, c.Algorithm) : TIdChecksumReply::ParsePlain(c.Text, c.Algorithm);
    };
    if (c.Hex.empty()) {
      EXPECT_THROW(parse(), EIdChecksumReplyError);
    } else {
      // Upper-case input is compared with lower-case Hex, so the parser has to normalise the
      // digits.
      EXPECT_EQ(parse().Hex, c.Hex);
    }
  }
}

TEST(ChecksumReply, ARangeCoversTheWholeFileFromItsFirstByteToItsLast) {
  const auto range = [](int64_t AStart, int64_t AEnd) {
    TIdChecksumReply reply;
    reply.RangeStart = AStart;
    reply.RangeEnd = AEnd;
    return reply;
  };
  // In a file of 1234 bytes the last byte is at offset 1233, so an end of 1233 or 1234 counts as
  // whole, and 1232 or 1235 does not.
  EXPECT_TRUE(range(0, 1234).CoversWholeFile(1234));   // the end exclusive
  EXPECT_TRUE(range(0, 1233).CoversWholeFile(1234));   // the end inclusive
  EXPECT_TRUE(range(0, 0).CoversWholeFile(0));
  EXPECT_FALSE(range(0, 1232).CoversWholeFile(1234));
  EXPECT_FALSE(range(1, 1234).CoversWholeFile(1234));
  EXPECT_FALSE(range(0, 1235).CoversWholeFile(1234));
  EXPECT_FALSE(range(0, 0).CoversWholeFile(-1));  // the size unknown
}

class FileChecksum : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the name must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/vondrel-checksum-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Folder = name;
  }
  void TearDown() override { fs::remove_all(Folder); }
  std::string Write(const std::string& AName, const std::string& ABytes) {
    const fs::path path = Folder / AName;
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // bytes are on disk before the path is returned. Binary mode keeps them unchanged.
    std::ofstream(path, std::ios::binary) << ABytes;
    return path.string();
  }
  fs::path Folder;
};

TEST_F(FileChecksum, EachAlgorithmGivesItsKnownValueInLowerCaseHex) {
  const std::string abc = Write("abc", "abc");
  const std::string digits = Write("digits", "123456789");
  const std::string empty = Write("empty", "");
  EXPECT_EQ(IdFileChecksum("SHA-256", abc), KSha256Abc);
  EXPECT_EQ(IdFileChecksum("SHA-1", abc), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(IdFileChecksum("MD5", abc), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(IdFileChecksum("CRC32", digits), "cbf43926");
  EXPECT_EQ(IdFileChecksum("CRC32", abc), "352441c2");
  // Leading zeros are kept, giving eight digits even for the value zero; the reply parser likewise
  // refuses a CRC32 of seven digits.
  EXPECT_EQ(IdFileChecksum("CRC32", empty), "00000000");
  EXPECT_EQ(IdFileChecksum("MD5", empty), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(FileChecksum, AFileOfManyBlocksIsStreamed) {
  // 1,000,003 is a prime number, so whatever block size the reader uses, the last block is a
  // partial one.
  std::string bytes(1'000'003, '\0');
  // The bytes vary along the file: for i = 1, 7919 >> 3 is 989, whose low byte is 0xDD.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  const std::string path = Write("big", bytes);
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The expected digest comes from a single call over the bytes in memory, independent of how the
  // file is read. The assertion stops the test on failure, as value would then hold nothing
  // usable.
  ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), value, &length, EVP_sha256(), nullptr), 1);
  std::string expected;
  for (unsigned int i = 0; i < length; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", value[i]);
    expected += two;
  }
  EXPECT_EQ(IdFileChecksum("SHA-256", path), expected);
}

TEST_F(FileChecksum, RefusesAnUnknownAlgorithmAMissingFileAndAFolder) {
  const std::string abc = Write("abc", "abc");
  EXPECT_THROW(IdFileChecksum("SHA-512", abc), EIdException);
  EXPECT_THROW(IdFileChecksum("SHA-256", (Folder / "missing").string()), EIdException);
  // On Linux a folder can be opened for reading and fails at the first read, so a check of the
  // opening alone would not be enough.
  EXPECT_THROW(IdFileChecksum("SHA-256", Folder.string()), EIdException);
}

}  // namespace
