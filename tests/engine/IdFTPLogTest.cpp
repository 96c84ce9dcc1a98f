// The message log (OnLog): every command line sent and every reply line
// received, in order, passwords masked in every log-in form, and never the
// bytes of a listing.
#include "EngineTestHelpers.h"
#include "IdException.h"
#include "IdFTP.h"
#include "MemoryStream.h"
#include "ScriptedData.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Scripts name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Lines = std::vector<std::string>;

// Collects the log as "> command" and "< reply" lines.
struct TMessageLog {
  Lines Entries;
  // The handler keeps a pointer to this object, so the log must stay where it is while the client
  // runs. Only lines from this call on are collected: attached before the connection, the log
  // starts with the greeting, and attached after it, the log-in is left out.
  void Attach(TIdFTP& AFtp) {
    AFtp.OnLog = [this](TIdComponent*, TIdLogKind AKind, const std::string& AText) {
      Entries.push_back((AKind == lkCommand ? "> " : "< ") + AText);
    };
  }
};

}  // namespace

// The rows fix the rule: PASS counts only as the whole first word, in upper or lower case.
// "PASSWORD x" and "RETR PASS" therefore pass through unchanged. The mask is the same eight
// asterisks for a long password, an empty one or a missing one, so the log does not give away its
// length.
TEST(FtpLog, MaskedCommands) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PASS secret", "PASS ********"},
      {"pass secret", "PASS ********"},
      {"PASS secret@proxysecret", "PASS ********"},
      {"PASS ", "PASS ********"},
      {"PASS", "PASS ********"},
      {"USER anna@pu@ftp.example", "USER anna@pu@ftp.example"},
      {"PASSWORD x", "PASSWORD x"},
      {"SITE PASS x", "SITE PASS x"},
      {"RETR PASS", "RETR PASS"},
  };
  for (const auto& [line, logged] : cases) EXPECT_EQ(TIdFTP::MaskedCommand(line), logged) << line;
}

TEST(FtpLog, TheSessionIsLoggedLineByLineWithThePasswordMasked) {
  TScriptedFtpServer server;
  server.Greeting("220-Welcome\r\n220-to the server\r\n220 Ready.");
  TScriptedData data(server);
  // These two lines travel over the data connection. The exact comparison below has no room for
  // them, so the test fails if a listing line reaches the log.
  data.Download("LIST", "listing line 1\r\nlisting line 2\r\n");
  TIdFTP ftp;
  TMessageLog log;
  // Attached before the connection is made, since the three greeting lines are expected as the
  // first three entries.
  log.Attach(ftp);
  ConnectTo(ftp, server, {.Username = "anna", .Password = "secret", .Passive = true});
  ftp.ListDir(nullptr, "", true);
  // Entry 12 holds a port that changes from run to run, so it is compared with itself here and
  // checked by its prefix further down. The size test keeps a short log from being read past its
  // end; it then shows up as an ordinary mismatch.
  const Lines expected = {
      "< 220-Welcome",
      "< 220-to the server",
      "< 220 Ready.",
      "> USER anna",
      "< 331 Password required.",
      "> PASS ********",
      "< 230 Logged in.",
      "> TYPE I",
      "< 200 Type set.",
      "> SYST",
      "< 215 UNIX Type: L8",
      "> PASV",
      log.Entries.size() > 12 ? log.Entries[12] : "",  // the 227 with its port
      "> LIST",
      "< 150 Opening data connection.",
      "< 226 Transfer complete.",
  };
  EXPECT_EQ(log.Entries, expected);
  // Fatal, unlike the comparison before it, because the next line indexes entry 12.
  ASSERT_GT(log.Entries.size(), 12u);
  EXPECT_EQ(log.Entries[12].rfind("< 227 Entering Passive Mode (127,0,0,1,", 0), 0u) << log.Entries[12];
  // The server did get the password.
  EXPECT_EQ(server.Commands()[1], "PASS secret");
}

TEST(FtpLog, NoProxyFormLogsAPassword) {
  const TIdFtpProxyType types[] = {fpcmUserSite, fpcmSite, fpcmOpen, fpcmUserPass, fpcmTransparent};
  for (TIdFtpProxyType type : types) {
    SCOPED_TRACE(int(type));
    TScriptedFtpServer proxy;
    TIdFTP ftp;
    TMessageLog log;
    log.Attach(ftp);
    // Names under .invalid never resolve, so the session can open only if the client connects to
    // the proxy's address instead.
    ftp.Host = "ftp.example.invalid";
    ftp.Username = "anna";
    ftp.Password = "secret";
    ftp.SetProxySettings({"127.0.0.1", "pu", "proxysecret", type, proxy.Port()});
    ftp.OpenSession();
    int passLines = 0;
    for (const std::string& entry : log.Entries) {
      // "proxysecret" contains "secret", so this one search catches both passwords, in whatever
      // command they appear.
      EXPECT_EQ(entry.find("secret"), std::string::npos) << entry;
      if (entry.rfind("> PASS", 0) == 0) {
        EXPECT_EQ(entry, "> PASS ********");
        ++passLines;
      }
    }
    // fpcmUserPass sends both passwords joined in a single PASS; the other forms log in to the
    // proxy and the server with one PASS each.
    EXPECT_EQ(passLines, type == fpcmUserPass ? 1 : 2);
    // Every command sent is in the log, masked or not.
    Lines sent;
    // What the proxy received is masked by the same function and compared in order, so a command
    // missing from the log, logged twice or out of place is noticed.
    for (const std::string& command : proxy.Commands()) sent.push_back("> " + TIdFTP::MaskedCommand(command));
    Lines logged;
    for (const std::string& entry : log.Entries)
      if (entry.rfind("> ", 0) == 0) logged.push_back(entry);
    EXPECT_EQ(logged, sent);
  }
}

TEST(FtpLog, ABORIsLoggedToo) {
  TScriptedFtpServer server;
  TScriptedData data(server);
  // 300000 bytes in chunks of 1000 leave plenty still to send when the first progress call aborts
  // the download.
  data.Download("RETR", std::string(300000, 'a'), {.Final = {"426 Aborted.", "226 Abort done."}, .Chunk = 1000});
  server.Reply("ABOR", "225 No transfer to abort.");
  TIdFTP ftp;
  ConnectTo(ftp, server, {.Passive = true});
  TMessageLog log;
  log.Attach(ftp);
  ftp.OnWork = [&](TIdComponent*, TWorkMode, int64_t) { ftp.AbortTransfer(); };
  TMemoryStream dest;
  EXPECT_THROW(ftp.Retrieve("f", dest, false), EIdTransferAborted);
  Lines commands;
  for (const std::string& entry : log.Entries)
    if (entry.rfind("> ", 0) == 0) commands.push_back(entry);
  // The log was attached after the log-in, so the list starts at PASV. One ABOR is expected even
  // if the progress handler runs again, followed by the NOOP that the engine sends after it.
  EXPECT_EQ(commands, (Lines{"> PASV", "> RETR f", "> ABOR", "> NOOP"}));
}
