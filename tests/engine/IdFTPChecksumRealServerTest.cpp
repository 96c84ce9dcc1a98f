// The server's checksums against pyftpdlib with HASH and the X commands
// added (tests/support/hash_ftp_server.py): good checksums in each
// algorithm, refused and malformed ones, a range short of the file; and the
// transfer queue's Verify: a match, a mismatch from a server that lies, and
// a server that computes none.
#include "IdChecksumReply.h"
#include "IdException.h"
#include "IdFTP.h"
#include "IdFTPRemote.h"
#include "IdFileChecksum.h"
#include "IdTransferQueue.h"
#include "IdVerifyChecksum.h"
#include "PyFtpdServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bytes of a length that spans several of IdFileChecksum's blocks.
std::string Content(size_t ASize) {
  std::string bytes(ASize, '\0');
  // The low byte of i * 131 repeats after 256 bytes, so i >> 9 changes the pattern every 512: byte
  // 0 is 0, byte 512 is 0 ^ 1 = 1. A block read twice or out of order therefore tends to change
  // the checksum, which constant bytes would hide.
  for (size_t i = 0; i < ASize; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return bytes;
}

// Owns a temporary directory and deletes it with everything in it on destruction, so paths from
// Write are good only while the object lives. Pass it by reference: a copy would delete the same
// directory when it goes.
struct TLocalFolder {
  TLocalFolder() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/vondrel-verify-XXXXXX";
    if (::mkdtemp(name)) Path = name;
  }
  ~TLocalFolder() { fs::remove_all(Path); }
  std::string Write(const std::string& AName, const std::string& ABytes) const {
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before the caller gets the path and hashes the file.
    std::ofstream((Path / AName).string(), std::ios::binary) << ABytes;
    return (Path / AName).string();
  }
  fs::path Path;
};

void LogIn(TIdFTP& AFtp, const TPyFtpdServer& AServer) {
  AFtp.Host = AServer.Address();
  AFtp.Port = AServer.Port();
  AFtp.Username = AServer.User();
  AFtp.Password = AServer.Password();
  AFtp.Passive = true;
  AFtp.ReadTimeout = 30000;
  AFtp.OpenSession(true, -1);
}

TPyFtpdServer HashServer(std::vector<std::string> AArguments) {
  return TPyFtpdServer(TPyFtpdServer::TScript{"hash_ftp_server.py", std::move(AArguments)});
}

// One server set-up and the algorithm the client should settle on. Arguments needs at least two
// entries, since the trace message reads Arguments[1].
struct TAlgorithmCase {
  std::vector<std::string> Arguments;
  std::string Algorithm;
};

TEST(FtpChecksumRealServer, TheServersChecksumIsTheLocalFilesInTheAlgorithmChosen) {
  // The asterisk marks the server's current algorithm. The first row expects SHA-256 although
  // SHA-1 is current; with --refuse-opts the switch to SHA-256 fails and the current SHA-1 has to
  // serve. The --x rows offer no HASH, so the choice comes from the X commands.
  const std::vector<TAlgorithmCase> cases = {
      {{"--hash", "SHA-1*;SHA-256;MD5;CRC32"}, "SHA-256"},
      {{"--hash", "MD5;SHA-1*"}, "SHA-1"},
      {{"--hash", "CRC32*;MD5"}, "MD5"},
      {{"--hash", "CRC32*"}, "CRC32"},
      {{"--hash", "SHA-256;SHA-1*", "--refuse-opts"}, "SHA-1"},
      {{"--hash", "MD5*", "--range", "inclusive"}, "MD5"},
      {{"--x", "XMD5;XSHA256"}, "SHA-256"},
      {{"--x", "XCRC"}, "CRC32"},
  };
  TLocalFolder local;
  // An odd size, so that reading in blocks of any even size ends with a partly filled one.
  const std::string bytes = Content(700'001);
  const std::string path = local.Write("same.bin", bytes);
  for (const TAlgorithmCase& c : cases) {
    SCOPED_TRACE(c.Algorithm + " of " + c.Arguments[1]);
    TPyFtpdServer server = HashServer(c.Arguments);
    // The space in the name checks that the whole of it reaches the server as one argument.
    server.PutFile("a file.bin", bytes);
    // Declared after the server, and the remote after the client, so that destruction runs in
    // reverse and the server is still there when the client goes.
    TIdFTP ftp;
    LogIn(ftp, server);
    TIdFTPRemote remote(ftp);
    EXPECT_EQ(remote.ChecksumAlgorithm(), c.Algorithm);
    EXPECT_EQ(remote.Checksum("a file.bin"), IdFileChecksum(c.Algorithm, path));
    EXPECT_TRUE(IdVerifyChecksum(remote, "a file.bin", path));
  }
}

TEST(FtpChecksumRealServer, RefusedMalformedAndPartialChecksumsAreErrors) {
  TLocalFolder local;
  {
    TPyFtpdServer server = HashServer({"--hash", "SHA-256*"});
    TIdFTP ftp;
    LogIn(ftp, server);
    // EXPECT_THROW checks only the type; the reply code needs a catch. A refusal surfaces as the
    // protocol error with the server's own 550, unlike the replies below, which arrive but can't
    // be used.
    try {
      ftp.Checksum("missing.bin");
      ADD_FAILURE() << "no error";
    } catch (const EIdProtocolReplyError& e) {
      EXPECT_EQ(e.ReplyCode, 550);
    }
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--hash", "SHA-256*", "--malformed"},
        std::vector<std::string>{"--hash", "SHA-256*", "--range", "short"},
        std::vector<std::string>{"--x", "XSHA256", "--malformed"}}) {
    SCOPED_TRACE(arguments.back());
    TPyFtpdServer server = HashServer(arguments);
    server.PutFile("f.bin", Content(5000));
    TIdFTP ftp;
    LogIn(ftp, server);
    // The same error covers a reply that can't be parsed and a well-formed one whose range stops
    // before the end of the 5000 bytes.
    EXPECT_THROW(ftp.Checksum("f.bin"), EIdChecksumReplyError);
  }
}

TEST(FtpChecksumRealServer, PlainPyftpdlibComputesNone) {
  TPyFtpdServer server;
  TIdFTP ftp;
  LogIn(ftp, server);
  TIdFTPRemote remote(ftp);
  EXPECT_EQ(remote.ChecksumAlgorithm(), "");
  // Neither file exists, so the false result comes from the server having no algorithm and not
  // from a comparison.
  EXPECT_FALSE(IdVerifyChecksum(remote, "any", "/nonexistent"));
}

// Downloads and uploads the file "f.bin" through a queue with Verify.
std::vector<TIdQueueItem> VerifiedRoundTrip(const TPyFtpdServer& AServer, const TLocalFolder& ALocal,
                                            bool& AUnverified) {
  TIdTransferQueue queue(AServer.TransferSettings(), 2);
  queue.Verify = true;
  // Direction keeps its default here, which is a download; only the upload below sets it.
  TIdQueueItem down;
  down.RemotePath = "/f.bin";
  down.LocalPath = (ALocal.Path / "down.bin").string();
  queue.Add(down);
  TIdQueueItem up;
  up.Direction = TIdQueueDirection::qdUpload;
  up.RemotePath = "/up.bin";
  up.LocalPath = ALocal.Write("up.bin", Content(300'000));
  queue.Add(up);
  // States, errors and the unverified flag are read only after both transfers have come to an end.
  // The queue is local, so the results have to leave through the return value and AUnverified.
  queue.WaitUntilSettled();
  AUnverified = queue.Unverified();
  return queue.Items();
}

TEST(FtpChecksumRealServer, TheQueueVerifiesEachTransferWhereTheServerComputesChecksums) {
  TLocalFolder local;
  // Starts as true so that the first block's EXPECT_FALSE passes only if the queue's answer was
  // really stored.
  bool unverified = true;
  {
    TPyFtpdServer server = HashServer({"--hash", "SHA-256*;MD5"});
    server.PutFile("f.bin", Content(400'000));
    for (const TIdQueueItem& item : VerifiedRoundTrip(server, local, unverified)) {
      EXPECT_EQ(item.State, TIdQueueState::qsDone) << item.Error;
      EXPECT_EQ(item.Error, "");
    }
    EXPECT_FALSE(unverified);
  }
  {
    // A server whose checksums are not of the file.
    TPyFtpdServer server = HashServer({"--hash", "SHA-256*", "--lie"});
    server.PutFile("f.bin", Content(400'000));
    for (const TIdQueueItem& item : VerifiedRoundTrip(server, local, unverified)) {
      EXPECT_EQ(item.State, TIdQueueState::qsFailed);
      // rfind with position 0 can match only at the start, so a result of 0 means the message
      // begins with this text.
      EXPECT_EQ(item.Error.rfind("The checksum does not match: the server's SHA-256 is ", 0), 0u) << item.Error;
      // Hashing item.LocalPath here also relies on the local file still being there after the
      // failure, for the download as well as the upload.
      EXPECT_NE(item.Error.find(", the local file's is " + IdFileChecksum("SHA-256", item.LocalPath) + "."),
                std::string::npos)
          << item.Error;
    }
  }
  {
    // None computed: done, and the queue says nothing was verified.
    TPyFtpdServer server;
    server.PutFile("f.bin", Content(400'000));
    for (const TIdQueueItem& item : VerifiedRoundTrip(server, local, unverified))
      EXPECT_EQ(item.State, TIdQueueState::qsDone) << item.Error;
    // A missing checksum doesn't fail a transfer: the items are qsDone as in the first block, and
    // this flag alone tells the two outcomes apart.
    EXPECT_TRUE(unverified);
  }
}

}  // namespace
