// The streams that transfers read from and write to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

#include "FileStream.h"
#include "MemoryStream.h"

namespace {

// Checks the streams by writing at chosen positions and reading the whole content back through
// this helper, which rewinds the stream first and leaves it at the end. The StreamBehaviour tests
// run once per stream kind; the FileStream and MemoryStream tests cover what one class adds. Read
// may give less than asked, so the loop goes on until Size is reached or a read returns 0.
std::string ReadAll(TStream& stream) {
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  std::int64_t got = 0;
  while (got < stream.Size()) {
    const std::int64_t n = stream.Read(bytes.data() + got, stream.Size() - got);
    if (n == 0) break;
    got += n;
  }
  // Cut to what really came, so a short read shows as a difference and not as trailing zeros.
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

// Owns a unique path for one test. mkstemp creates the file empty and its descriptor is closed at
// once, since only the name is needed.
class TempFile {
public:
  TempFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vondrel-stream-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    Path = pattern;
  }
  ~TempFile() { std::remove(Path.c_str()); }
  std::string Path;
};

// Every stream kind behaves the same; the tests run over both.
struct StreamKind {
  const char* Name;
  // The memory kind ignores the path.
  std::function<std::unique_ptr<TStream>(const std::string& path)> Make;
};

class StreamBehaviour : public ::testing::TestWithParam<StreamKind> {
protected:
  TempFile File;
  // Declared after File on purpose: the path exists before the stream is made, and the stream is
  // closed before the file is removed.
  std::unique_ptr<TStream> Stream = GetParam().Make(File.Path);
};

INSTANTIATE_TEST_SUITE_P(Kinds, StreamBehaviour,
    ::testing::Values(
        StreamKind{"Memory", [](const std::string&) { return std::make_unique<TMemoryStream>(); }},
        StreamKind{"File", [](const std::string& path) { return std::make_unique<TFileStream>(path, fmCreate); }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_P(StreamBehaviour, WritesAtThePositionAndGrows) {
  Stream->Write("hello world", 11);
  EXPECT_EQ(Stream->Position(), 11);
  EXPECT_EQ(Stream->Size(), 11);
  Stream->SetPosition(6);
  // Six bytes from position 6 replace the last five of "world" and add one, so the size goes from
  // 11 to 12.
  Stream->Write("there!", 6);
  EXPECT_EQ(Stream->Position(), 12);
  EXPECT_EQ(Stream->Size(), 12);
  EXPECT_EQ(ReadAll(*Stream), "hello there!");
}

TEST_P(StreamBehaviour, ReadsUpToTheEnd) {
  Stream->Write("abcdef", 6);
  Stream->SetPosition(4);
  char buffer[10] = {};
  // Only 6 - 4 = 2 bytes are left; a read at the end then returns 0 instead of failing.
  EXPECT_EQ(Stream->Read(buffer, 10), 2);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(Stream->Position(), 6);
  EXPECT_EQ(Stream->Read(buffer, 10), 0);
}

TEST_P(StreamBehaviour, TruncateCutsAtThePosition) {
  Stream->Write(std::string(500, 'x').data(), 500);
  Stream->SetPosition(0);
  Stream->Write("0123456789", 10);
  // Position 10 of 500: the 490 bytes behind it go.
  Stream->Truncate();
  EXPECT_EQ(Stream->Size(), 10);
  EXPECT_EQ(ReadAll(*Stream), "0123456789");
  Stream->SetPosition(10);
  Stream->Truncate();  // at the end: nothing to cut
  EXPECT_EQ(Stream->Size(), 10);
}

TEST_P(StreamBehaviour, WritingPastTheEndFillsWithZeros) {
  // A position beyond the end is allowed, and the gap is filled by the write. The explicit length
  // 4 is needed because the expected text begins with zero bytes.
  Stream->SetPosition(3);
  Stream->Write("z", 1);
  EXPECT_EQ(ReadAll(*Stream), std::string("\0\0\0z", 4));
}

TEST_P(StreamBehaviour, RefusesANegativePosition) {
  EXPECT_THROW(Stream->SetPosition(-1), EStreamError);
}

TEST(FileStream, OpensAnExistingFileForReadingFromItsStart) {
  TempFile file;
  // The temporary ofstream closes at the end of the statement, so the bytes are in the file before
  // it is opened below.
  std::ofstream(file.Path, std::ios::binary) << "payload";
  TFileStream stream(file.Path, fmOpenRead);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Size(), 7);
  EXPECT_EQ(ReadAll(stream), "payload");
  EXPECT_THROW(stream.Write("x", 1), EWriteError);
}

TEST(FileStream, CreateEmptiesAnExistingFile) {
  TempFile file;
  std::ofstream(file.Path, std::ios::binary) << "old content";
  TFileStream stream(file.Path, fmCreate);
  EXPECT_EQ(stream.Size(), 0);
}

TEST(FileStream, OpenReadWriteKeepsTheContent) {
  TempFile file;
  std::ofstream(file.Path, std::ios::binary) << "keep";
  TFileStream stream(file.Path, fmOpenReadWrite);
  EXPECT_EQ(stream.Size(), 4);
}

TEST(FileStream, NamesTheFileAndTheReasonWhenItCannotOpen) {
  // The folder itself is missing, so creating fails as well as opening, each with its own
  // exception type.
  const std::string missing = "/nonexistent-vondrel-dir/file.bin";
  try {
    TFileStream stream(missing, fmOpenRead);
    FAIL() << "opened " << missing;
  } catch (const EFOpenError& e) {
    EXPECT_STREQ(e.what(), "Cannot open file \"/nonexistent-vondrel-dir/file.bin\". No such file or directory");
  }
  try {
    TFileStream stream(missing, fmCreate);
    FAIL() << "created " << missing;
  } catch (const EFCreateError& e) {
    EXPECT_STREQ(e.what(), "Cannot create file \"/nonexistent-vondrel-dir/file.bin\". No such file or directory");
  }
}

TEST(FileStream, RefusesADirectory) {
  // On Linux a plain read-only open of a directory succeeds and only reading fails; the refusal
  // has to come from the constructor.
  EXPECT_THROW(TFileStream(std::filesystem::temp_directory_path().string(), fmOpenRead), EFOpenError);
}

TEST(MemoryStream, ClearEmptiesIt) {
  TMemoryStream stream;
  stream.Write("abc", 3);
  // Clear also takes the position back from 3 to 0, so a next write starts at the beginning
  // without a gap.
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);
}

}  // namespace
