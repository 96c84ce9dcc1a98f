// The single-exchange directory and file commands, against the scripted server.
#include "EngineTestHelpers.h"
#include "IdException.h"
#include "IdFTP.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Runs the engine's one-command methods against a server that answers from a script. A test sets
// the reply for a verb, connects, calls the method, then compares the result or the error, and the
// command line the server recorded. The table tests send their rows over one session, so a reply
// left unread in one row would turn up in the next. Reply parsing, accepted codes, refused names
// and the resume probe are covered this way.
class FtpCommands : public ::testing::Test {
protected:
  void Connect() { ConnectTo(Ftp, Server); }

  TScriptedFtpServer Server;
  TIdFTP Ftp;
};

TEST_F(FtpCommands, CurrentDir) {
  // The scan takes a doubled quote as one character and a lone quote as the end. So four quotes in
  // a row are opening, doubled, closing, and give one quote, while in "/open"" the last two are a
  // pair, nothing closes the path and the result is empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"257 \"/home/user\" is the current directory.", "/home/user"},
      {"257 \"/\"", "/"},
      {"257 \"/pub/incoming\" and more \"words\"", "/pub/incoming"},
      {"257 No quotes at all", ""},
      {"257 Only \"one quote", ""},
      // RFC 959: a quote inside the path is doubled.
      {"257 \"/a \"\"quoted\"\" dir\" created", "/a \"quoted\" dir"},
      {"257 \"/x\"\"y\" is the current directory.", "/x\"y"},
      {"257 \"\"\"\"", "\""},
      {"257 \"/open\"\"", ""},
      {"257 \"\"", ""},
      {"257-\"/multi\" first line\r\n257 end", "/multi"},
  };
  for (const auto& [reply, dir] : cases) {
    Server.Reply("PWD", reply);
    // Connects for the first row; later rows use the same session while it lasts.
    if (!Ftp.IsConnected()) Connect();
    EXPECT_EQ(Ftp.CurrentDir(), dir) << reply;
    EXPECT_EQ(Server.Commands().back(), "PWD");
  }
}

// One command, one reply code, and whether the command succeeds.
struct TCommandCase {
  const char* Name;
  std::function<void(TIdFTP&)> Run;
  // Verb selects the scripted reply, Line is the whole command expected at the server, as with CWD
  // and "CWD /pub/my dir".
  std::string Verb;
  std::string Line;
  // Needs a three-digit code, one space and a text, because the refused branch cuts it at 3 and 4.
  std::string Reply;
  bool Succeeds;
};

TEST_F(FtpCommands, AcceptedAndRefusedCodes) {
  auto cwd = [](TIdFTP& f) { f.EnterDir("/pub/my dir"); };
  auto cdup = [](TIdFTP& f) { f.EnterParentDir(); };
  auto mkd = [](TIdFTP& f) { f.MakeRemoteDir("new dir"); };
  auto dele = [](TIdFTP& f) { f.RemoveFile("old file.txt"); };
  auto pwd = [](TIdFTP& f) { f.CurrentDir(); };
  // Success depends on the exact code, not on its first digit: 250 is fine for DELE but an error
  // for MKD, and 200 is fine for CWD but an error for DELE.
  const std::vector<TCommandCase> cases = {
      {"CWD 200", cwd, "CWD", "CWD /pub/my dir", "200 OK.", true},
      {"CWD 250", cwd, "CWD", "CWD /pub/my dir", "250 Directory changed.", true},
      {"CWD 550", cwd, "CWD", "CWD /pub/my dir", "550 No such directory.", false},
      {"CDUP 200", cdup, "CDUP", "CDUP", "200 OK.", true},
      {"CDUP 250", cdup, "CDUP", "CDUP", "250 OK.", true},
      {"CDUP 550", cdup, "CDUP", "CDUP", "550 No.", false},
      {"MKD 257", mkd, "MKD", "MKD new dir", "257 \"/elsewhere/entirely\" created.", true},
      {"MKD 250", mkd, "MKD", "MKD new dir", "250 Created.", false},
      {"DELE 250", dele, "DELE", "DELE old file.txt", "250 Deleted.", true},
      {"DELE 200", dele, "DELE", "DELE old file.txt", "200 Deleted?", false},
      {"DELE 550", dele, "DELE", "DELE old file.txt", "550 Permission denied.", false},
      {"PWD 550", pwd, "PWD", "PWD", "550 Not now.", false},
  };
  Connect();
  for (const TCommandCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Server.Reply(c.Verb, c.Reply);
    if (c.Succeeds) {
      EXPECT_NO_THROW(c.Run(Ftp));
    } else {
      // A try block instead of EXPECT_THROW, since the caught error's code and message are
      // compared too.
      try {
        c.Run(Ftp);
        ADD_FAILURE() << "no error";
      } catch (const EIdProtocolReplyError& e) {
        EXPECT_EQ(e.ReplyCode, std::stoi(c.Reply.substr(0, 3)));
        // The message keeps the reply's line break: "550 No." gives "No." plus CR LF.
        EXPECT_EQ(e.Message(), c.Reply.substr(4) + "\r\n");
      }
    }
    EXPECT_EQ(Server.Commands().back(), c.Line);
    // In step after a refusal: the next command gets its own reply.
    EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
  }
}

TEST_F(FtpCommands, RemoteSize) {
  // 9223372036854775807 is the largest int64_t, so one more must give -1 and not wrap round.
  // Spaces around the number are accepted, a word after it is not. A refusal also gives -1 instead
  // of an error, which keeps an empty file, 0, distinct.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"213 0", 0},
      {"213 4096", 4096},
      {"213 1048576", 1048576},
      {"213 2147483648", 2147483648LL},
      {"213 9223372036854775807", 9223372036854775807LL},
      {"213 9223372036854775808", -1},
      {"213 4096 bytes", -1},
      {"213 -5", -1},
      {"213 abc", -1},
      {"213", -1},
      {"213  4096  ", 4096},
      {"550 No such file.", -1},
      {"500 SIZE not understood.", -1},
      {"502 Not implemented.", -1},
  };
  Connect();
  for (const auto& [reply, size] : cases) {
    Server.Reply("SIZE", reply);
    EXPECT_EQ(Ftp.RemoteSize("some file.bin"), size) << reply;
    EXPECT_EQ(Server.Commands().back(), "SIZE some file.bin");
  }
}

TEST_F(FtpCommands, SendUncheckedCommandReturnsAnyCode) {
  Server.Reply("SITE", "550 Nope.");
  Connect();
  EXPECT_EQ(Ftp.SendUncheckedCommand("SITE CHMOD 644 x"), 550);
  EXPECT_EQ(Ftp.LastReply.Text, std::vector<std::string>{"Nope."});
}

TEST_F(FtpCommands, NamesGoOutExactlyAsGivenButNeverWithALineBreak) {
  Server.Reply("CWD", "250 OK.");
  Connect();
  Ftp.EnterDir("  spaced  name ");
  // Three spaces follow CWD: the separator and the name's own two.
  EXPECT_EQ(Server.Commands().back(), "CWD   spaced  name ");
  EXPECT_THROW(Ftp.RemoveFile("evil\r\nDELE other"), EIdUnsafeCommandLine);
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
  for (const std::string& command : Server.Commands()) EXPECT_EQ(command.find("DELE"), std::string::npos);
}

TEST_F(FtpCommands, ProbeResumeAsksOnceForTheEnginesLife) {
  Server.ReplySequence("REST", {"350 Restarting at 1.", "350 Restarting at 0."});
  Connect();
  EXPECT_TRUE(Ftp.ProbeResume());
  EXPECT_TRUE(Ftp.ProbeResume());
  // A later session, even to another server, keeps the answer.
  Ftp.CloseSession();
  Connect();
  EXPECT_TRUE(Ftp.ProbeResume());
  int probes = 0;
  // rfind with position 0 matches only at the start of the line, and the comparison adds 1 or 0.
  for (const std::string& command : Server.Commands()) probes += command.rfind("REST", 0) == 0;
  EXPECT_EQ(probes, 2);  // "REST 1", "REST 0"
}

TEST_F(FtpCommands, ProbeResumeRefused) {
  Server.Reply("REST", "502 Command not implemented.");
  Connect();
  EXPECT_FALSE(Ftp.ProbeResume());
  const std::vector<std::string> sent = Server.Commands();
  // "REST 0" follows even when "REST 1" was refused.
  EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()), (std::vector<std::string>{"REST 1", "REST 0"}));
}

TEST_F(FtpCommands, WithoutAConnectionNothingIsSent) {
  EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Ftp.CurrentDir(); }, "Not Connected"));
  EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Ftp.EnterDir("x"); }, "Not Connected"));
  EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Ftp.RemoteSize("x"); }, "Not Connected"));
  // Not even log-in commands are there, as this test does not call Connect.
  EXPECT_TRUE(Server.Commands().empty());
}

}  // namespace
