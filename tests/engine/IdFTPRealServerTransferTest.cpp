// Listings, downloads, uploads and the file commands against a real FTP
// server (pyftpdlib on a loopback port), in active and passive mode.
#include "IdException.h"
#include "IdFTP.h"
#include "MemoryStream.h"
#include "PyFtpdServer.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Empty, a single byte, one byte either side of 32768, and two larger sizes: 100000, which is no
// multiple of 32768, and 5 MiB, which is exactly 160 times it.
const std::vector<size_t> KSizes = {0, 1, 32767, 32768, 32769, 100000, 5 * 1024 * 1024};

// The parameter is the data connection mode: true for passive, false for active. Each test runs
// once in each mode with a session of its own, while the server and its files are shared.
class FtpRealServerTransfer : public ::testing::TestWithParam<bool> {
protected:
  // One server for the whole suite: each start costs a Python start-up.
  static void SetUpTestSuite() { Server = std::make_unique<TPyFtpdServer>(); }
  // Stops the server when the suite ends rather than leaving it to the destruction of static
  // objects at program exit.
  static void TearDownTestSuite() { Server.reset(); }

  void SetUp() override {
    Ftp.Host = "127.0.0.1";
    Ftp.Port = Server->Port();
    Ftp.Username = Server->User();
    Ftp.Password = Server->Password();
    Ftp.Passive = GetParam();
    Ftp.ReadTimeout = 30000;
    Ftp.OpenSession(true, -1);
  }

  // A name of this test's own, so the modes never share files.
  std::string Name(const std::string& ABase) const { return (GetParam() ? "passive-" : "active-") + ABase; }

  static std::unique_ptr<TPyFtpdServer> Server;
  TIdFTP Ftp;
};

std::unique_ptr<TPyFtpdServer> FtpRealServerTransfer::Server;

INSTANTIATE_TEST_SUITE_P(Modes, FtpRealServerTransfer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST_P(FtpRealServerTransfer, DownloadsEverySizeByteForByte) {
  for (size_t size : KSizes) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    const std::string name = Name("down-" + std::to_string(size));
    // The size also seeds the pattern, so that the contents differ from one size to the next, and
    // a file left from an earlier round would not pass.
    const std::string bytes = Pattern(size, static_cast<unsigned>(size));
    Server->PutFile(name, bytes);
    TMemoryStream dest;
    Ftp.Retrieve(name, dest, false);
    EXPECT_EQ(dest.Size(), static_cast<int64_t>(size));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(std::string(dest.Memory(), static_cast<size_t>(dest.Size())) == bytes);
    EXPECT_EQ(Ftp.RemoteSize(name), static_cast<int64_t>(size));
  }
}

TEST_P(FtpRealServerTransfer, UploadsEverySizeByteForByte) {
  for (size_t size : KSizes) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    const std::string name = Name("up-" + std::to_string(size));
    // The added 7 gives an upload other bytes than the download test uses for the same size.
    const std::string bytes = Pattern(size, static_cast<unsigned>(size) + 7);
    TMemoryStream source;
    source.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing leaves the position at the end of the stream; without going back to the start there
    // would be nothing left to upload.
    source.SetPosition(0);
    Ftp.Store(source, name, false);
    EXPECT_TRUE(Server->GetFile(name) == bytes);
  }
}

TEST_P(FtpRealServerTransfer, ListsTheDirectory) {
  const std::string dir = Name("listing");
  Ftp.MakeRemoteDir(dir);
  Ftp.EnterDir(dir);
  // The files are put straight into the server's folder, not uploaded, so the listing is tested
  // apart from uploads. The name with blanks must come back whole.
  for (const char* file : {"alpha.txt", "beta with blank.bin", "gamma"}) Server->PutFile(dir + "/" + file, file);
  std::vector<std::string> names;
  Ftp.ListDir(&names, "", false);
  // Sorted first, so the test does not depend on the order in which the server lists the names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha.txt", "beta with blank.bin", "gamma"}));
  std::vector<std::string> details;
  Ftp.ListDir(&details, "", true);
  ASSERT_EQ(details.size(), 3u);
  // In a Unix-style listing the leading '-' marks a regular file.
  for (const std::string& line : details) EXPECT_EQ(line.front(), '-') << line;
  EXPECT_EQ(Ftp.LastListing, details);
}

TEST_P(FtpRealServerTransfer, DirectoryAndFileCommands) {
  const std::string dir = Name("commands");
  Ftp.MakeRemoteDir(dir);
  Ftp.EnterDir(dir);
  EXPECT_EQ(Ftp.CurrentDir(), "/" + dir);
  TMemoryStream source;
  source.Write("12345", 5);
  source.SetPosition(0);
  Ftp.Store(source, "file", false);
  // The same five bytes are sent again, so appending gives 5 + 5 = 10, where overwriting would
  // leave 5.
  source.SetPosition(0);
  Ftp.Store(source, "file", true);  // APPE
  EXPECT_EQ(Ftp.RemoteSize("file"), 10);
  // For a missing file the size is -1, not an exception, unlike removing or downloading one.
  EXPECT_EQ(Ftp.RemoteSize("missing"), -1);
  Ftp.RemoveFile("file");
  EXPECT_THROW(Ftp.RemoveFile("file"), EIdProtocolReplyError);
  Ftp.EnterParentDir();
  EXPECT_EQ(Ftp.CurrentDir(), "/");
  TMemoryStream dest;
  EXPECT_THROW(Ftp.Retrieve("no-such-file", dest, false), EIdProtocolReplyError);
  // A refused download must give up its data connection, and the NOOP after it shows that command
  // and reply are still in step.
  EXPECT_EQ(Ftp.DataConnection(), nullptr);
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
}

TEST_P(FtpRealServerTransfer, ResumesADownload) {
  const std::string name = Name("resume");
  const std::string bytes = Pattern(100000, 3);
  Server->PutFile(name, bytes);
  TMemoryStream dest;
  // The stream already holds the first 40000 of 100000 bytes, so the resumed download has to add
  // the last 60000. The comparison with the whole file catches a gap, an overlap and a restart
  // from zero.
  dest.Write(bytes.data(), 40000);
  Ftp.Retrieve(name, dest, true);
  EXPECT_TRUE(Ftp.ResumeAllowed);
  EXPECT_TRUE(std::string(dest.Memory(), static_cast<size_t>(dest.Size())) == bytes);
}

}  // namespace
