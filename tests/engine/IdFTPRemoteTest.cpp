// The FTP side of the remote file system against the scripted tree server
// (no FEAT, MLSD, RNFR, SITE, APPE or MFMT): each request sends the commands
// that the engine's own method sends, and nothing that it does not need.
#include "EngineTestHelpers.h"
#include "IdException.h"
#include "IdFTP.h"
#include "IdFTPRemote.h"
#include "MemoryStream.h"
#include "TreeFtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Each row makes one request on a fresh session and gives the exact commands that may reach the
// server after the log-in. An extra command fails the row just as a missing one does.
TEST(FtpRemote, EachRequestSendsTheEnginesOwnCommands) {
  struct TCase {
    std::string Name;
    std::function<void(TIdFTPRemote&)> Call;
    std::vector<std::string> Commands;
  };
  // Some rows show where a request stops. A refused RNFR is not followed by RNTO, and without MFMT
  // in the server's features no MFMT is sent, just the FEAT that asks. The mode 0640 goes out as
  // the octal digits 640.
  const std::vector<TCase> cases = {
      {"current folder", [](TIdFTPRemote& R) { EXPECT_EQ(R.CurrentDir(), "/"); }, {"PWD"}},
      {"enter", [](TIdFTPRemote& R) { R.EnterDir("/sub"); }, {"CWD /sub"}},
      {"plain listing",
       [](TIdFTPRemote& R) {
         // Without the wish for exact times a plain LIST is enough; the row after this one passes
         // true and so sends FEAT first.
         const std::vector<TIdFTPListItem> items = R.ListForTransfer("", false);
         ASSERT_EQ(items.size(), 2u);
         EXPECT_EQ(items[0].Name, "sub");
         EXPECT_EQ(items[0].Kind, ikFolder);
         EXPECT_EQ(items[1].Name, "a.txt");
         EXPECT_EQ(items[1].Kind, ikFile);
         // The size is the length of "alpha", the content given to the file below.
         EXPECT_EQ(items[1].Size, 5);
         EXPECT_GT(R.ListedBytes(), 0);
       },
       {"PASV", "LIST"}},
      {"listing with times, no MLSD", [](TIdFTPRemote& R) { R.ListForTransfer("", true); }, {"FEAT", "PASV", "LIST"}},
      {"entries", [](TIdFTPRemote& R) { R.ListEntries(""); }, {"FEAT", "PASV", "LIST"}},
      {"one entry", [](TIdFTPRemote& R) { EXPECT_EQ(R.Stat("sub")->Kind, ikFolder); }, {"PASV", "LIST"}},
      {"lines",
       [](TIdFTPRemote& R) {
         int lines = 0;
         // The argument goes to LIST as it stands, and the callback runs once for each of the two
         // entries.
         R.ListLines("-a", [&](std::string_view) { ++lines; });
         EXPECT_EQ(lines, 2);
       },
       {"PASV", "LIST -a"}},
      {"make", [](TIdFTPRemote& R) { R.MakeDir("new"); }, {"MKD new"}},
      {"remove folder", [](TIdFTPRemote& R) { R.RemoveDir("sub"); }, {"RMD sub"}},
      {"remove file", [](TIdFTPRemote& R) { R.RemoveFile("a.txt"); }, {"DELE a.txt"}},
      {"rename",
       [](TIdFTPRemote& R) { EXPECT_THROW(R.Rename("a.txt", "b.txt"), EIdProtocolReplyError); },
       {"RNFR a.txt"}},
      {"mode",
       [](TIdFTPRemote& R) { EXPECT_THROW(R.ChangeMode("a.txt", 0640), EIdProtocolReplyError); },
       {"SITE CHMOD 640 a.txt"}},
      {"size", [](TIdFTPRemote& R) { EXPECT_EQ(R.FileSize("a.txt"), 5); }, {"SIZE a.txt"}},
      {"time", [](TIdFTPRemote& R) { EXPECT_EQ(R.ModificationTime("a.txt"), std::nullopt); }, {"MDTM a.txt"}},
      {"no MFMT", [](TIdFTPRemote& R) { EXPECT_FALSE(R.SetModificationTime("a.txt", 0)); }, {"FEAT"}},
      {"download",
       [](TIdFTPRemote& R) {
         TMemoryStream dest;
         R.Download("a.txt", dest, false);
         EXPECT_EQ(std::string(dest.Memory(), static_cast<size_t>(dest.Size())), "alpha");
       },
       {"PASV", "RETR a.txt"}},
      {"resumed download",
       [](TIdFTPRemote& R) {
         TMemoryStream dest;
         // With "al" already there, the request first tries REST 1 and REST 0 to learn whether the
         // server can resume. It then sends REST 2, the number of bytes held, and receives the
         // remaining "pha".
         dest.Write("al", 2);
         R.Download("a.txt", dest, true);
         EXPECT_EQ(std::string(dest.Memory(), static_cast<size_t>(dest.Size())), "alpha");
       },
       {"REST 1", "REST 0", "PASV", "REST 2", "RETR a.txt"}},
      {"upload",
       [](TIdFTPRemote& R) {
         TMemoryStream source;
         source.Write("new", 3);
         // Back to the start, so that the upload sends the three bytes just written.
         source.SetPosition(0);
         R.Upload(source, "b.txt", false);
       },
       {"PASV", "STOR b.txt"}},
      {"resumed upload",
       [](TIdFTPRemote& R) {
         TMemoryStream source;
         // Resuming an upload means APPE, with no REST before it. This server refuses APPE, so the
         // source can stay empty. PASV still goes out, as the data connection is prepared before
         // the command.
         EXPECT_THROW(R.Upload(source, "b.txt", true), EIdProtocolReplyError);
       },
       {"PASV", "APPE b.txt"}},
      {"resume alone", [](TIdFTPRemote& R) { EXPECT_TRUE(R.CanResume()); }, {"REST 1", "REST 0"}},
      {"offers",
       [](TIdFTPRemote& R) {
         // The answer on resuming comes from the two REST commands, and those on times from FEAT,
         // which this server does not support, so both are false.
         const TIdRemoteOffers offers = R.Offers();
         EXPECT_TRUE(offers.Resume);
         EXPECT_FALSE(offers.ExactTimes);
         EXPECT_FALSE(offers.SetTimes);
       },
       {"REST 1", "REST 0", "FEAT"}},
      {"close",
       [](TIdFTPRemote& R) {
         EXPECT_EQ(R.ProtocolName(), "FTP");
         R.CloseSession();
         EXPECT_FALSE(R.IsConnected());
       },
       {"QUIT"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new server and session for each row, since some rows delete entries or close the session,
    // and the next row must not notice.
    TTreeFtpServer server;
    server.AddFile("/a.txt", "alpha");
    server.AddFolder("/sub");
    TIdFTP ftp;
    ConnectTo(ftp, server, {.Passive = true});
    TIdFTPRemote remote(ftp);
    ASSERT_TRUE(remote.IsConnected());
    // The log-in has already sent commands, so their number is noted and only what follows it is
    // compared.
    const size_t before = server.Commands().size();
    c.Call(remote);
    const std::vector<std::string> all = server.Commands();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.Commands);
  }
}

// A server that does not know MDTM is not asked again.
TEST(FtpRemote, ModificationTimesAreNotAskedOfAServerWithoutMdtm) {
  // A plain scripted server that is given no reply for MDTM here.
  TScriptedFtpServer server;
  TIdFTP ftp;
  ConnectTo(ftp, server, {.Passive = true});
  TIdFTPRemote remote(ftp);
  const size_t before = server.Commands().size();
  // Two different names show that the refusal is remembered for the server and not for one file:
  // the first call sends MDTM, the second returns no time without sending anything.
  EXPECT_EQ(remote.ModificationTime("a"), std::nullopt);
  EXPECT_EQ(remote.ModificationTime("b"), std::nullopt);
  const std::vector<std::string> all = server.Commands();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            std::vector<std::string>{"MDTM a"});
}

}  // namespace
