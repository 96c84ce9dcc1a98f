// The server's checksums against the scripted server: which algorithm a
// session chooses from FEAT (and the commands that choice sends), and the
// replies of XSHA256, XSHA1, XMD5 and XCRC.
#include "EngineTestHelpers.h"
#include "IdChecksumReply.h"
#include "IdException.h"
#include "IdFTP.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 64 hex digits, the length of a SHA-256. The scripted server sends it as it stands, so these
// tests cover the parsing of replies and not the hashing.
const std::string KSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Holds one scripted server and one client for a whole test, which may open several sessions in
// turn. Call Connect for each, after scripting the replies, and CloseSession before the next.
class FtpChecksum : public ::testing::Test {
protected:
  // The commands sent after the log-in.
  std::vector<std::string> CommandsAfterLogIn() const {
    // Works on a copy, dropping the first FLogIn entries: if the log-in took three commands, the
    // result starts with the fourth.
    std::vector<std::string> commands = Server.Commands();
    commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(FLogIn));
    return commands;
  }
  void Connect() {
    ConnectTo(Ftp, Server);
    // Has to be counted straight after the log-in, and again for each session, or
    // CommandsAfterLogIn would cut at the wrong place.
    FLogIn = Server.Commands().size();
  }

  TScriptedFtpServer Server;
  TIdFTP Ftp;

private:
  size_t FLogIn = 0;
};

// Sent is the complete list of commands expected after the log-in, so an extra one fails the row
// too. An empty OptsReply goes with the rows where no OPTS is expected.
struct TChoiceCase {
  const char* Name;
  std::string Feat;
  std::string OptsReply;
  std::string Algorithm;
  std::vector<std::string> Sent;
};

TEST_F(FtpChecksum, ChoosesTheStrongestAlgorithmThatTheServerOffers) {
  // When OPTS is refused, the current algorithm is used if it is a known one: SHA-1* gives SHA-1.
  // With SHA-512* current that isn't possible, so the choice falls through to the listed XMD5 and
  // gives MD5.
  const std::vector<TChoiceCase> cases = {
      {"HASH, SHA-256 current", "211-Features:\r\n HASH SHA-256*;SHA-1;MD5;CRC32\r\n211 End", "", "SHA-256", {"FEAT"}},
      {"HASH, SHA-256 chosen", "211-Features:\r\n HASH SHA-1*;MD5;SHA-256\r\n211 End", "200 SHA-256", "SHA-256",
       {"FEAT", "OPTS HASH SHA-256"}},
      {"HASH, MD5 over CRC32", "211-Features:\r\n MDTM\r\n HASH CRC32*;MD5\r\n211 End", "200 MD5", "MD5",
       {"FEAT", "OPTS HASH MD5"}},
      {"HASH, OPTS refused: the current one", "211-Features:\r\n HASH SHA-256;SHA-1*\r\n211 End", "501 No", "SHA-1",
       {"FEAT", "OPTS HASH SHA-256"}},
      {"HASH, none of ours", "211-Features:\r\n HASH SHA-512*;SHA-384\r\n211 End", "", "", {"FEAT"}},
      {"HASH refused, XMD5 listed", "211-Features:\r\n HASH SHA-512*;SHA-256\r\n XMD5\r\n211 End", "501 No", "MD5",
       {"FEAT", "OPTS HASH SHA-256"}},
      {"X commands", "211-Features:\r\n XCRC\r\n XMD5\r\n XSHA1\r\n211 End", "", "SHA-1", {"FEAT"}},
      {"XSHA256 first", "211-Features:\r\n XCRC\r\n XSHA256\r\n211 End", "", "SHA-256", {"FEAT"}},
      {"none", "211-Features:\r\n MDTM\r\n SIZE\r\n211 End", "", "", {"FEAT"}},
      {"FEAT refused", "500 What?", "", "", {"FEAT"}},
  };
  for (const TChoiceCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Server.Reply("FEAT", c.Feat);
    Server.Reply("OPTS", c.OptsReply.empty() ? "502 Not here." : c.OptsReply);
    Connect();
    EXPECT_EQ(Ftp.ChecksumAlgorithm(), c.Algorithm);
    // Chosen once a session.
    EXPECT_EQ(Ftp.ChecksumAlgorithm(), c.Algorithm);
    // Two calls were made, yet FEAT and OPTS may appear only once. This holds for the empty result
    // as well: a refused FEAT isn't asked again.
    EXPECT_EQ(CommandsAfterLogIn(), c.Sent);
    // Ends the session so that the next row chooses afresh from its own FEAT reply.
    Ftp.CloseSession();
  }
}

TEST_F(FtpChecksum, NothingIsSentUntilAChecksumIsAsked) {
  Server.Reply("FEAT", "211-Features:\r\n HASH SHA-256*\r\n XSHA256\r\n211 End");
  Server.Reply("PWD", "257 \"/\"");
  Connect();
  Ftp.CurrentDir();
  // Looks at all the commands, log-in included, so a FEAT sent while connecting would fail here as
  // well.
  for (const std::string& command : Server.Commands()) {
    EXPECT_NE(command.rfind("FEAT", 0), 0u) << command;
    EXPECT_NE(command.rfind("HASH", 0), 0u) << command;
  }
}

struct TPlainCase {
  const char* Name;
  std::string Feat;
  std::string Verb;
  std::string Reply;
  std::string Hex;  // empty: fails
};

TEST_F(FtpChecksum, TheOlderCommandsAnswerWithTheHexAloneOrWithTheName) {
  // The digits must have the exact length for the algorithm: bf43926 has 7 where a CRC32 needs 8,
  // and an MD5's 32 are refused for XSHA256. Upper case comes back as lower case. A reply of two
  // lines is refused even though both carry the same valid checksum.
  const std::vector<TPlainCase> cases = {
      {"XSHA256 213", " XSHA256", "XSHA256", "213 " + KSha256, KSha256},
      {"XSHA256 250 with the name", " XSHA256", "XSHA256", "250 " + KSha256 + " my file.txt", KSha256},
      {"XMD5 upper case", " XMD5", "XMD5", "213 900150983CD24FB0D6963F7D28E17F72", "900150983cd24fb0d6963f7d28e17f72"},
      {"XSHA1", " XSHA1", "XSHA1", "213 a9993e364706816aba3e25717850c26c9cd0d89d my file.txt",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"XCRC", " XCRC", "XCRC", "213 cbf43926", "cbf43926"},
      {"XCRC short", " XCRC", "XCRC", "213 bf43926", ""},
      {"XSHA256 of MD5's length", " XSHA256", "XSHA256", "213 900150983cd24fb0d6963f7d28e17f72", ""},
      {"XSHA256 no hex", " XSHA256", "XSHA256", "213 File checksum follows.", ""},
      {"XSHA256 of two lines", " XSHA256", "XSHA256", "213-" + KSha256 + "\r\n213 " + KSha256, ""},
  };
  for (const TPlainCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Only one command is listed, which forces the algorithm and so the verb under test.
    Server.Reply("FEAT", "211-Features:\r\n" + c.Feat + "\r\n211 End");
    Server.Reply(c.Verb, c.Reply);
    Connect();
    if (c.Hex.empty()) {
      EXPECT_THROW(Ftp.Checksum("my file.txt"), EIdChecksumReplyError);
    } else {
      EXPECT_EQ(Ftp.Checksum("my file.txt"), c.Hex);
    }
    // Checked for the failing rows too: the error must come from the reply, after the right
    // command went out with the name unquoted despite its space.
    EXPECT_EQ(CommandsAfterLogIn().back(), c.Verb + " my file.txt");
    Ftp.CloseSession();
  }
}

TEST_F(FtpChecksum, ARefusedOrMissingChecksumIsAnError) {
  Server.Reply("FEAT", "211-Features:\r\n XSHA256\r\n211 End");
  Server.Reply("XSHA256", "550 No such file.");
  Connect();
  EXPECT_THROW(Ftp.Checksum("gone.txt"), EIdProtocolReplyError);
  // The choice lasts for a session, so without a new one the client would go on using XSHA256 and
  // never see the FEAT reply set below.
  Ftp.CloseSession();
  Server.Reply("FEAT", "211-Features:\r\n MDTM\r\n211 End");
  Connect();
  EXPECT_THROW(Ftp.Checksum("a.txt"), EIdException);
  // With no algorithm to use, the call fails after FEAT alone, and no checksum command is tried.
  EXPECT_EQ(CommandsAfterLogIn(), std::vector<std::string>{"FEAT"});
}

}  // namespace
