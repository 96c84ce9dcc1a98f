// The SFTP session against OpenSSH's own server (a test sshd) and against a
// hostile SFTP server behind it: files byte for byte in both directions,
// resumed, listings with odd names and links, the file commands, host keys,
// every way of logging in, and each way a server can break the protocol.
#include "FileStream.h"
#include "IdAntiFreeze.h"
#include "IdDownloadTarget.h"
#include "IdException.h"
#include "IdSFTP.h"
#include "IdSSHException.h"
#include "IdStopSignal.h"
#include "MemoryStream.h"
#include "SshAgent.h"
#include "SftpLogIn.h"
#include "SshdServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Pseudo-random content that can be repeated: the same count and seed give the same bytes, since
// the standard fixes the sequence of mt19937. Each byte is the low one of a 32-bit draw.
std::string Bytes(size_t ACount, unsigned ASeed = 1) {
  std::mt19937 random(ASeed);
  std::string bytes(ACount, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Copies the whole buffer from its start, wherever the stream's position stands after a transfer.
std::string Content(const TMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

// Gives each test a running server and a session that is not connected yet. Connect is a separate
// step, so a test can put its files in place first, or call PrepareSftp itself and change settings
// before the log-in.
class SftpRealServer : public ::testing::Test {
protected:
  void Connect() {
    PrepareSftp(Sftp, Server);
    Sftp.Connect();
  }
  std::string Root() const { return Server.RootDir(); }

  // Declared before the session, so it is destroyed after it: the session never outlives its
  // server.
  TSshdServer Server;
  TIdSFTP Sftp;
};

}  // namespace

TEST_F(SftpRealServer, FilesGoBothWaysByteForByteAndResume) {
  // 3145745 bytes, 17 past a multiple of 1 MiB, so the last block is a short one.
  const std::string big = Bytes(3 * 1024 * 1024 + 17);
  Server.PutFile("big.bin", big);
  Connect();
  EXPECT_EQ(Sftp.CurrentDir(), fs::canonical(Root()).string());
  TMemoryStream down;
  Sftp.Download("big.bin", down, false);
  EXPECT_EQ(Content(down), big);

  // Resumed at an offset: the first part is there already.
  TMemoryStream part;
  // 1000001 bytes are there already, an odd offset that falls on no block boundary. The remaining
  // 2145744 must be appended exactly, since one byte doubled or skipped would break the
  // comparison.
  part.Write(big.data(), 1000001);
  Sftp.Download("big.bin", part, true);
  EXPECT_EQ(Content(part), big);

  TMemoryStream up;
  up.Write(big.data(), static_cast<int64_t>(big.size()));
  // Writing left the position at the end; it goes back to 0 so that the upload starts with the
  // first byte.
  up.SetPosition(0);
  Sftp.Upload(up, "copy.bin", false);
  EXPECT_EQ(Server.GetFile("copy.bin"), big);

  // An upload that goes on from where the server's file ends.
  Server.PutFile("half.bin", big.substr(0, 123457));
  // The source stands at 123457, the length the server's file already has, so both ends go on from
  // the same byte.
  up.SetPosition(123457);
  Sftp.Upload(up, "half.bin", true);
  EXPECT_EQ(Server.GetFile("half.bin"), big);

  // Replacing a longer file leaves nothing of it behind.
  TMemoryStream small;
  small.Write("tiny", 4);
  small.SetPosition(0);
  // copy.bin still holds the 3145745 bytes uploaded above; without truncation the four new bytes
  // would be followed by the old rest.
  Sftp.Upload(small, "copy.bin", false);
  EXPECT_EQ(Server.GetFile("copy.bin"), "tiny");
}

TEST_F(SftpRealServer, ListingsTellKindsNamesAndLinksAsTheyAre) {
  Server.PutFile("with space.txt", "12345");
  Server.PutFile("\xc3\xbcnic\xc3\xb6" "de.txt", "x");
  fs::create_directories(Root() + "/sub/inner");
  fs::create_directories(Server.Dir() + "/outside");
  fs::create_directory_symlink(Server.Dir() + "/outside", Root() + "/sub/dlink");
  // The target is relative to the link's own folder: from sub it leads up to the file in the root.
  fs::create_symlink("../with space.txt", Root() + "/sub/flink");
  Connect();
  std::map<std::string, TIdFTPListItem> items;
  for (const TIdFTPListItem& item : Sftp.ListEntries("")) items[item.Name] = item;
  // Three entries are the two files and sub, so "." and ".." are left out. The count is asserted
  // before the lookups because operator[] on a map adds an empty item for a name that is missing.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items["with space.txt"].Kind, ikFile);
  EXPECT_EQ(items["with space.txt"].Size, 5);
  EXPECT_TRUE(items["with space.txt"].ModifiedIsUtc);
  struct stat status {};
  ASSERT_EQ(::stat((Root() + "/with space.txt").c_str(), &status), 0);
  EXPECT_EQ(items["with space.txt"].Modified, static_cast<int64_t>(status.st_mtim.tv_sec));
  EXPECT_EQ(items["sub"].Kind, ikFolder);
  EXPECT_EQ(items["\xc3\xbcnic\xc3\xb6" "de.txt"].Kind, ikFile);

  std::map<std::string, TIdFTPItemKind> inSub;
  for (const TIdFTPListItem& item : Sftp.ListEntries("sub")) inSub[item.Name] = item.Kind;
  // Links are links (never their targets' kinds).
  EXPECT_EQ(inSub, (std::map<std::string, TIdFTPItemKind>{{"dlink", ikLink}, {"flink", ikLink}, {"inner", ikFolder}}));

  std::vector<std::string> lines;
  // The callback gets a view, so each line is copied into a string of its own before the callback
  // returns.
  Sftp.ListLines("sub", [&](std::string_view ALine) { lines.emplace_back(ALine); });
  ASSERT_EQ(lines.size(), 3u);
  // The first character of a long listing line is the kind: l for a link, d for a folder.
  for (const std::string& line : lines) EXPECT_TRUE(line[0] == 'l' || line[0] == 'd') << line;

  Sftp.EnterDir("sub/inner");
  EXPECT_EQ(Sftp.CurrentDir(), fs::canonical(Root() + "/sub/inner").string());
  // A link leads where it leads: the folder's canonical path, not the link's.
  Sftp.EnterDir("../dlink");
  EXPECT_EQ(Sftp.CurrentDir(), fs::canonical(Server.Dir() + "/outside").string());
  // The path exists but is a file, so entering it has to fail with a status error.
  EXPECT_THROW(Sftp.EnterDir(Root() + "/with space.txt"), EIdSFTPStatus);
}

TEST_F(SftpRealServer, FileCommandsChangeWhatTheySayAndFailWithTheServersWord) {
  Server.PutFile("a.txt", "alpha");
  Connect();
  Sftp.MakeDir("new folder");
  EXPECT_TRUE(fs::is_directory(Root() + "/new folder"));
  // The new name lies in another folder, so the rename is a move as well.
  Sftp.Rename("a.txt", "new folder/b.txt");
  EXPECT_EQ(Server.GetFile("new folder/b.txt"), "alpha");
  Sftp.ChangeMode("new folder/b.txt", 0640);
  EXPECT_EQ(fs::status(Root() + "/new folder/b.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // 1'000'000'000 is 2001-09-09 01:46:40 UTC, far from the current time, so a time that was merely
  // left alone cannot pass for the one set.
  EXPECT_TRUE(Sftp.SetModificationTime("new folder/b.txt", 1'000'000'000));
  EXPECT_EQ(Sftp.ModificationTime("new folder/b.txt"), 1'000'000'000);
  EXPECT_EQ(Sftp.FileSize("new folder/b.txt"), 5);

  try {
    Sftp.RemoveDir("new folder");
    FAIL() << "a folder that holds a file was removed";
  } catch (const EIdSFTPStatus& e) {
    // Code 4 is the protocol's general failure, which does not say what went wrong or where; the
    // path in the text is what points the user to the folder.
    EXPECT_EQ(e.StatusCode, 4u);
    EXPECT_NE(std::string(e.what()).find("new folder"), std::string::npos) << e.what();
  }
  // The file has to go first, as the refusal above shows; after that the same RemoveDir call
  // succeeds.
  Sftp.RemoveFile("new folder/b.txt");
  Sftp.RemoveDir("new folder");
  EXPECT_FALSE(fs::exists(Root() + "/new folder"));

  TMemoryStream none;
  try {
    Sftp.Download("missing.txt", none, false);
    FAIL() << "a missing file was downloaded";
  } catch (const EIdSFTPStatus& e) {
    // Code 2 is the protocol's "no such file".
    EXPECT_EQ(e.StatusCode, 2u);
  }
  // An answered error leaves the session in step.
  EXPECT_TRUE(Sftp.IsConnected());
  // Asking about a missing file is no error here: the size comes back as -1 and the time as an
  // empty optional, where Download throws.
  EXPECT_EQ(Sftp.FileSize("missing.txt"), -1);
  EXPECT_EQ(Sftp.ModificationTime("missing.txt"), std::nullopt);
}

TEST_F(SftpRealServer, HostKeyThatIsNotTrustedStopsBeforeAnyLogIn) {
  PrepareSftp(Sftp, Server);
  TIdSSHHostKey seen;
  // Keeps the offered key for the checks below and refuses it by returning false.
  Sftp.SSH.OnHostKey = [&](const TIdSSHHostKey& AKey) {
    seen = AKey;
    return false;
  };
  EXPECT_THROW(Sftp.Connect(), EIdSSHHostKeyRejected);
  EXPECT_EQ(seen.Fingerprint, Server.HostKeyFingerprint());
  EXPECT_EQ(seen.Type, Server.HostKeyType());
  EXPECT_EQ(seen.Blob, Server.HostKeyBlob());
  EXPECT_FALSE(Sftp.IsConnected());
  // No authentication request reached the server, so the key was judged before any credential was
  // sent.
  EXPECT_TRUE(Server.AuthRequests().empty()) << Server.LogText();

  // The key that was trusted before is gone: the new one is refused just the same.
  Server.RestartWithNewHostKey();
  TIdSFTP again;
  PrepareSftp(again, Server);
  // Accepts just the fingerprint seen on the first attempt, as a user's stored key would; the
  // restarted server offers another, so the answer is false.
  again.SSH.OnHostKey = [&](const TIdSSHHostKey& AKey) { return AKey.Fingerprint == seen.Fingerprint; };
  EXPECT_THROW(again.Connect(), EIdSSHHostKeyRejected);
  EXPECT_TRUE(Server.AuthRequests().empty()) << Server.LogText();
}

TEST_F(SftpRealServer, KeysWithAPassphraseAndTheAgentLogIn) {
  // The test needs a server of its own, because the passphrase key is an option given at
  // construction; the fixture's server has none.
  TSshdServer server(TSshdOptions().WithPassphraseKey("open sesame"));
  TIdSFTP sftp;
  PrepareSftp(sftp, server);
  sftp.SSH.IdentityFile = server.PassphraseKeyFile();
  int asked = 0;
  sftp.SSH.OnPassphrase = [&](const std::string& AKeyFile) -> std::optional<std::string> {
    ++asked;
    EXPECT_EQ(AKeyFile, server.PassphraseKeyFile());
    return std::string("open sesame");
  };
  sftp.Connect();
  // One question for the whole log-in; the answer is then available from Passphrase(), from where
  // it can be handed to further sessions.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(sftp.SSH.Passphrase(), "open sesame");
  sftp.CloseSession();

  // A worker given the passphrase never asks.
  TIdSFTP worker;
  PrepareSftp(worker, server);
  worker.SSH.IdentityFile = server.PassphraseKeyFile();
  worker.SSH.KnownPassphrase = "open sesame";
  // Any question here is a failure of the test, because KnownPassphrase must be used first.
  worker.SSH.OnPassphrase = [&](const std::string&) -> std::optional<std::string> { ADD_FAILURE(); return {}; };
  worker.Connect();

  TSshAgent agent;
  agent.AddKey(server.ClientKeyFile());
  ::setenv("SSH_AUTH_SOCK", agent.SocketPath().c_str(), 1);
  // SSH_AUTH_SOCK is how a client finds the agent. It belongs to the whole process, so it is set
  // just for this log-in and unset afterwards.
  TIdSFTP viaAgent;
  PrepareSftp(viaAgent, server);
  // Without a key file the log-in can succeed only through the agent.
  viaAgent.SSH.IdentityFile.clear();
  viaAgent.SSH.UseAgent = true;
  viaAgent.Connect();
  ::unsetenv("SSH_AUTH_SOCK");
  EXPECT_EQ(viaAgent.SSH.AuthenticatedWith(), "agent");
}

TEST(SftpPasswordLogIn, PasswordAndKeyboardInteractive) {
  std::string why;
  // Not every machine lets a test sshd check passwords, so the test is skipped with the reason
  // instead of failing there.
  if (!TSshdServer::PasswordLoginsPossible(&why)) GTEST_SKIP() << why;
  TSshdServer server(TSshdOptions().WithPassword("s3cret"));
  {
    // PAM asks one hidden "Password:": the login's password answers it.
    TIdSFTP sftp;
    PrepareSftp(sftp, server);
    // The prepared key is taken away; otherwise it could log in before the password was tried.
    sftp.SSH.IdentityFile.clear();
    sftp.SSH.Password = "s3cret";
    sftp.Connect();
    // Either method may carry the password, so both names are accepted.
    EXPECT_TRUE(sftp.SSH.AuthenticatedWith() == "keyboard-interactive" || sftp.SSH.AuthenticatedWith() == "password");
  }
  {
    // Without a password the prompts are asked.
    TIdSFTP sftp;
    PrepareSftp(sftp, server);
    sftp.SSH.IdentityFile.clear();
    std::vector<TIdSSHPrompt> asked;
    sftp.SSH.OnPrompts = [&](const std::string&, const std::string&, const std::vector<TIdSSHPrompt>& APrompts)
        -> std::optional<std::vector<std::string>> {
      asked = APrompts;
      // One answer for each prompt, as keyboard-interactive requires the counts to match.
      return std::vector<std::string>(APrompts.size(), "s3cret");
    };
    sftp.Connect();
    ASSERT_EQ(asked.size(), 1u);
    // Echo is off for a password, so a window must hide what is typed.
    EXPECT_FALSE(asked[0].Echo);
    EXPECT_EQ(sftp.SSH.AuthenticatedWith(), "keyboard-interactive");
  }
  {
    TIdSFTP sftp;
    PrepareSftp(sftp, server);
    sftp.SSH.IdentityFile.clear();
    sftp.SSH.Password = "wrong";
    EXPECT_THROW(sftp.Connect(), EIdSSHAuthenticationFailed);
  }
}

TEST_F(SftpRealServer, ALostConnectionIsResumedByTheNextSession) {
  const std::string big = Bytes(8 * 1024 * 1024, 7);
  Server.PutFile("big.bin", big);
  const std::string local = Server.Dir() + "/local.bin";
  Connect();
  // Slow the download so the server can be stopped in the middle of it.
  Sftp.MaxRequests = 1;
  Sftp.BlockSize = 32768;
  bool stopped = false;
  Sftp.OnWork = [&](TIdComponent*, TWorkMode, int64_t ACount) {
    // The flag is set before the restart, so that later progress calls do not restart the server
    // again.
    if (!stopped && ACount > 1'000'000) {
      stopped = true;
      Server.Restart();
    }
  };
  {
    // The block ends this target's life before the second one opens the same path.
    TIdDownloadTarget target(local);
    // Answering true keeps the part that arrived before the break; the next session builds on it.
    target.KeepsBrokenOff = [] { return true; };
    EXPECT_THROW(target.Receive([&](TStream& AStream, bool AResume) { Sftp.Download("big.bin", AStream, AResume); },
                                static_cast<int64_t>(big.size())),
                 EIdException);
    // The restart came after more than 1000000 bytes were counted, and that part must have
    // survived the error.
    EXPECT_GT(target.Kept(), 1'000'000);
  }
  EXPECT_FALSE(Sftp.IsConnected());
  TIdSFTP next;
  PrepareSftp(next, Server);
  next.Connect();
  TIdDownloadTarget target(local);
  // Continue tells the callback through AResume whether to go on from the kept part. The whole
  // file is compared afterwards, so a seam in the wrong place would show.
  target.Continue([&](TStream& AStream, bool AResume) { next.Download("big.bin", AStream, AResume); }, true,
                  static_cast<int64_t>(big.size()));
  std::ifstream in(local, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), big);
}

TEST_F(SftpRealServer, TheStopSignalEndsATransferAtOnce) {
  Server.PutFile("big.bin", Bytes(64 * 1024 * 1024, 3));
  // Shared between the session and the raising thread; the thread's lambda holds a reference of
  // its own.
  auto stop = std::make_shared<TIdStopSignal>();
  PrepareSftp(Sftp, Server);
  Sftp.SetStopSignal(stop);
  Sftp.Connect();
  // 64 MiB in single requests of 4096 bytes are 16384 round trips, so the download is still
  // running when the signal comes after 100 ms.
  Sftp.MaxRequests = 1;
  Sftp.BlockSize = 4096;
  std::thread raiser([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop->Raise();
  });
  TMemoryStream down;
  EXPECT_THROW(Sftp.Download("big.bin", down, false), EIdTransferAborted);
  // EXPECT_THROW catches the exception, so this line is reached. A thread destroyed without a join
  // would end the whole test program.
  raiser.join();
  // An aborted transfer leaves answers on the way that nobody will read, so the session is closed
  // rather than used again.
  EXPECT_FALSE(Sftp.IsConnected());
  EXPECT_LT(down.Size(), 64 * 1024 * 1024);
}

// --- A hostile server behind a real sshd ------------------------------------------------

namespace {

// Mode is what the hostile server is started with. Error is a part of the expected message and
// stays empty where the download succeeds.
struct THostileCase {
  std::string Mode;
  // What a download of the file gives: its bytes, or the error's text.
  bool Downloads;
  std::string Error;
};

}  // namespace

TEST(SftpHostileServer, EachBreachIsAClearErrorAndLegitimateOrdersWork) {
  // 716805 bytes make 21 full blocks of 32768 and a last one of 28677, so each case covers a short
  // final read too.
  const std::string file = Bytes(700 * 1024 + 5, 9);
  const std::vector<THostileCase> cases = {
      {"normal", true, ""},
      {"out-of-order", true, ""},
      {"short-reads", true, ""},
      {"huge-length", false, "The server sent an SFTP packet of 2147483647 bytes"},
      {"long-data", false, "The server sent file data that was not asked for."},
      {"unknown-id", false, "The server answered a request that was never made."},
      {"stop-mid-file", false, "The server ended the SFTP session."},
      {"status-text", false, "f.bin: denied"},
  };
  for (const THostileCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    TSshdServer server(TSshdOptions().WithHostileSftp(c.Mode));
    server.PutFile("f.bin", file);
    TIdSFTP sftp;
    PrepareSftp(sftp, server);
    sftp.Connect();
    // Eight requests under way at once let answers arrive out of order; with a single one there
    // would be no order to break.
    sftp.MaxRequests = 8;
    sftp.BlockSize = 32768;
    const std::string local = server.Dir() + "/local.bin";
    {
      std::ofstream old(local, std::ios::binary);
      old << "old content";
    }
    // The target stands over an existing file on purpose: a broken download must leave its old
    // content, and a good one must replace it.
    TIdDownloadTarget target(local);
    try {
      // The resume flag is ignored because each case downloads the file from its first byte.
      target.Receive([&](TStream& AStream, bool) { sftp.Download("f.bin", AStream, false); }, -1);
      EXPECT_TRUE(c.Downloads);
    } catch (const EIdException& e) {
      // Reached in a case that should succeed, this reports the error's text; in the others the
      // message must contain the expected part.
      EXPECT_FALSE(c.Downloads) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
      // A server's text never carries its control characters along.
      for (char ch : std::string(e.what())) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << e.what();
    }
    std::ifstream in(local, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.Downloads ? file : "old content");
  }
}

TEST(SftpHostileServer, AnUploadsTimeGoesWithItsLastWritesAndARefusalKeepsTheFile) {
  // 307207 bytes are nine full blocks of 32768 and a rest of 12295, so several writes are under
  // way before the time is set.
  const std::string file = Bytes(300 * 1024 + 7, 4);
  for (const std::string mode : {"normal", "no-times"}) {
    SCOPED_TRACE(mode);
    TSshdServer server(TSshdOptions().WithHostileSftp(mode));
    TIdSFTP sftp;
    PrepareSftp(sftp, server);
    sftp.Connect();
    sftp.BlockSize = 32768;
    TMemoryStream source;
    source.Write(file.data(), static_cast<int64_t>(file.size()));
    source.SetPosition(0);
    // A refused time is no exception: the reason comes back as text, and an empty text means the
    // time was set. The bytes have to be complete in both cases.
    const std::string refused = sftp.UploadKeepingTime(source, "up.bin", 1'000'000'000);
    EXPECT_EQ(server.GetFile("up.bin"), file);
    if (mode == "normal") {
      EXPECT_EQ(refused, "");
      EXPECT_EQ(sftp.ModificationTime("up.bin"), 1'000'000'000);
    } else {
      EXPECT_NE(refused.find("up.bin: times are not kept here"), std::string::npos) << refused;
      EXPECT_NE(sftp.ModificationTime("up.bin"), 1'000'000'000);
    }
    // Every answer was taken in its turn: the session goes on.
    EXPECT_EQ(sftp.FileSize("up.bin"), static_cast<int64_t>(file.size()));
  }
}

TEST(SftpHostileServer, HostileNamesAreListedAsTheyAreAndNeverAsDotEntries) {
  TSshdServer server(TSshdOptions().WithHostileSftp("names"));
  server.PutFile("plain.txt", "x");
  TIdSFTP sftp;
  PrepareSftp(sftp, server);
  sftp.Connect();
  const std::vector<TIdFTPListItem> items = sftp.ListEntries("");
  bool plain = false;
  for (const TIdFTPListItem& item : items) {
    EXPECT_NE(item.Name, ".");
    EXPECT_NE(item.Name, "..");
    plain = plain || item.Name == "plain.txt";
  }
  EXPECT_TRUE(plain);
  // One file was put there, so the further entries are the hostile ones: a listing shows them, and
  // refusing them is left to whatever turns a name into a local path.
  EXPECT_GT(items.size(), 3u);
}

TEST(SftpAlgorithms, OnlyWhatOpenSSHEnablesByDefaultIsOffered) {
  {
    TSshdServer server;
    TIdSFTP sftp;
    PrepareSftp(sftp, server);
    sftp.Connect();
    EXPECT_EQ(sftp.SSH.KeyExchange().rfind("curve25519-sha256", 0), 0u) << sftp.SSH.KeyExchange();
    const std::string cipher = sftp.SSH.Cipher();
    EXPECT_TRUE(cipher == "aes128-gcm@openssh.com" || cipher == "chacha20-poly1305@openssh.com") << cipher;
  }
  // A server that offers only what OpenSSH 9 no longer enables is refused before any log-in.
  for (const std::string line : {"Ciphers aes128-cbc", "KexAlgorithms diffie-hellman-group14-sha1",
                                 "HostKeyAlgorithms ssh-rsa"}) {
    SCOPED_TRACE(line);
    // ssh-rsa signatures need an RSA host key, so the line that begins with "Host" gets one; the
    // other two lines keep ed25519 and fail on the cipher or the key exchange alone.
    TSshdServer server(TSshdOptions().WithHostKeyType(line.rfind("Host", 0) == 0 ? "rsa" : "ed25519").WithConfigLine(line));
    TIdSFTP sftp;
    PrepareSftp(sftp, server);
    EXPECT_THROW(sftp.Connect(), EIdSSHError);
    EXPECT_TRUE(server.AuthRequests().empty());
  }
}

TEST_F(SftpRealServer, TheWindowIsProcessedWhileDataFlowsAndItsDisconnectEndsTheTransfer) {
  const std::string big = Bytes(48 * 1024 * 1024, 5);
  Server.PutFile("big.bin", big);
  Connect();
  // The object is not handed to the session; that it exists is enough for the session's waits to
  // call OnProcess.
  TIdAntiFreeze antiFreeze;
  int runs = 0;
  antiFreeze.OnProcess = [&runs](bool) { ++runs; };
  const auto start = std::chrono::steady_clock::now();
  TMemoryStream down;
  Sftp.Download("big.bin", down, false);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(down.Size(), static_cast<int64_t>(big.size()));
  // A quick machine may finish before any processing is due, so the count is checked only for a
  // download that took longer than 300 ms.
  if (took > std::chrono::milliseconds(300)) {
    EXPECT_GT(runs, 0);
  }

  // The window's Disconnect during the transfer: the wait ends, the session with it.
  antiFreeze.OnProcess = [&](bool) { Sftp.SSH.CancelWait(); };
  TMemoryStream again;
  EXPECT_THROW(Sftp.Download("big.bin", again, false), EIdException);
  EXPECT_FALSE(Sftp.IsConnected());
  EXPECT_LT(again.Size(), static_cast<int64_t>(big.size()));
}
