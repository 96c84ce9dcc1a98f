// Engine sessions on worker threads against a real server (pyftpdlib): several
// sessions at once, each with its own errors, the window's anti-freeze never
// run by a worker's waits; the transfer queue moving a folder's files both
// ways on several connections; and TLS transfer connections that take only
// the certificate that the browsing session accepted.
#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdFTP.h"
#include "IdTransferQueue.h"
#include "LocalFileBytes.h"
#include "MemoryStream.h"
#include "PyFtpdServer.h"
#include "TestBytes.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Owns a fresh temporary folder for one test. mkdtemp fills in the X's in place, so the name must
// be a writable array. If it fails, Path stays empty and the destructor removes nothing.
struct TLocalFolder {
  TLocalFolder() {
    char name[] = "/tmp/vondrel-queue-real-XXXXXX";
    if (::mkdtemp(name)) Path = name;
  }
  ~TLocalFolder() { fs::remove_all(Path); }
  fs::path Path;
};

// Sets no TLS option, so a caller that wants TLS sets UseTLS and OnVerifyPeer before the call. A
// refused password leaves here as an exception.
void LogIn(TIdFTP& AFtp, const TPyFtpdServer& AServer, const std::string& APassword) {
  AFtp.Host = AServer.Address();
  AFtp.Port = AServer.Port();
  AFtp.Username = AServer.User();
  AFtp.Password = APassword;
  AFtp.Passive = true;
  AFtp.ReadTimeout = 30000;
  AFtp.OpenSession(true, -1);
}

}  // namespace

TEST(TransferQueueRealServer, SessionsRunOnSeveralThreadsAtOnceEachWithItsOwnErrors) {
  TPyFtpdServer server;
  constexpr int KThreads = 6;
  for (int i = 0; i < KThreads; ++i) server.PutFile("f" + std::to_string(i), Pattern(300000, i));
  // The window's anti-freeze, registered on this thread: no worker's wait may run it.
  TIdAntiFreeze antiFreeze;
  int runs = 0;
  antiFreeze.OnProcess = [&runs](bool) { ++runs; };
  // Sized before the threads start: each worker writes only its own element, so no lock is needed,
  // and the elements are read only after the joins.
  std::vector<std::string> outcome(KThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < KThreads; ++i) {
    // The index is captured by value because the loop goes on changing it; everything else is
    // shared by reference and outlives the joins below.
    threads.emplace_back([&, i] {
      // An exception that left the thread's function would end the whole process, so each one
      // becomes that thread's outcome.
      try {
        TIdFTP ftp;
        // The last one logs in wrongly: its error is its own.
        LogIn(ftp, server, i == KThreads - 1 ? "wrong" : server.Password());
        for (int round = 0; round < 3; ++round) {
          TMemoryStream got;
          ftp.Retrieve("f" + std::to_string(i), got, false);
          // The length is given explicitly, so a zero byte in the data does not cut the comparison
          // short.
          if (std::string(got.Memory(), static_cast<size_t>(got.Size())) != Pattern(300000, i))
            throw std::runtime_error("bytes differ");
          // The download has just filled this stream; the upload has to start from its first byte
          // again.
          got.SetPosition(0);
          ftp.Store(got, "up" + std::to_string(i), false);
          ftp.ListDir(nullptr, "", true);
        }
        ftp.CloseSession();
        outcome[static_cast<size_t>(i)] = "ok";
      } catch (const std::exception& e) {
        outcome[static_cast<size_t>(i)] = e.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Stops before the last thread, whose log-in must fail: with 6 threads, indexes 0 to 4 succeed
  // and 5 is checked below.
  for (int i = 0; i < KThreads - 1; ++i) {
    EXPECT_EQ(outcome[static_cast<size_t>(i)], "ok") << i;
    EXPECT_EQ(server.GetFile("up" + std::to_string(i)), Pattern(300000, i));
  }
  EXPECT_EQ(outcome.back(), "Authentication failed.\r\n");
  EXPECT_EQ(runs, 0);
}

TEST(TransferQueueRealServer, MovesAFoldersFilesBothWaysOnSeveralConnections) {
  TPyFtpdServer server;
  TLocalFolder local;
  constexpr int KFiles = 40;
  fs::create_directories(fs::path(server.RootDir()) / "down");
  // Lengths run from 20000 to 20039, so files swapped between connections differ in size too.
  for (int i = 0; i < KFiles; ++i) server.PutFile("down/f" + std::to_string(i), Pattern(20000 + i, i));
  fs::create_directories(fs::path(server.RootDir()) / "up");
  TIdTransferQueue queue(server.TransferSettings(), 4);
  for (int i = 0; i < KFiles; ++i) {
    TIdQueueItem item;
    item.RemotePath = "/down/f" + std::to_string(i);
    item.LocalPath = (local.Path / ("f" + std::to_string(i))).string();
    queue.Add(item);
  }
  // The uploads read the very files these downloads write, so all downloads must have ended before
  // the first upload is added.
  queue.WaitUntilSettled();
  for (int i = 0; i < KFiles; ++i) {
    TIdQueueItem item;
    item.Direction = TIdQueueDirection::qdUpload;
    item.RemotePath = "/up/f" + std::to_string(i);
    item.LocalPath = (local.Path / ("f" + std::to_string(i))).string();
    queue.Add(item);
  }
  queue.WaitUntilSettled();
  // Ended items stay in the list, so this covers the 40 downloads and the 40 uploads.
  for (const TIdQueueItem& item : queue.Items()) EXPECT_EQ(item.State, TIdQueueState::qsDone) << item.Error;
  for (int i = 0; i < KFiles; ++i) {
    EXPECT_EQ(ReadLocal(local.Path / ("f" + std::to_string(i))), Pattern(20000 + i, i)) << i;
    EXPECT_EQ(server.GetFile("up/f" + std::to_string(i)), Pattern(20000 + i, i)) << i;
  }
  // The queue lowers its limit when a server refuses a connection as one too many; still 4 means
  // that none was refused.
  EXPECT_EQ(queue.Limit(), 4);
}

TEST(TransferQueueRealServer, TLSConnectionsTakeOnlyTheCertificateAcceptedForTheSession) {
  TTestCertificates certs;
  TTestCertificateOptions options;
  options.SelfSigned = true;
  const auto files = certs.Issue("server", options);
  TPyFtpdServer server("127.0.0.1", files.Certificate, files.Key);
  server.PutFile("a", Pattern(50000, 1));
  TLocalFolder local;
  TIdFTP browsing;
  browsing.UseTLS = utUseRequireTLS;
  // The person accepts the self-signed certificate once, for this session.
  int asked = 0;
  // Accepts the first question only. Any later one would be refused and would also raise the count
  // checked at the end.
  browsing.OnVerifyPeer = [&asked](const TIdCertificateInfo&) { return ++asked == 1; };
  LogIn(browsing, server, server.Password());
  ASSERT_TRUE(browsing.Encrypted());
  // Taken after the log-in, since the fingerprint to pin is that of the certificate the server has
  // shown by then.
  const TIdTransferSettings accepted = TIdTransferSettings::Of(browsing);
  EXPECT_EQ(accepted.TrustedFingerprint, browsing.PeerFingerprint());
  EXPECT_EQ(accepted.UseTLS, utUseRequireTLS);

  const TIdTransferSettings other = [&] {
    TIdTransferSettings pinned = accepted;
    pinned.TrustedFingerprint = std::string(64, 'A');
    return pinned;
  }();
  // Goes over pointers, not copies, because the next line tells the two cases apart by address.
  for (const TIdTransferSettings* settings : {&accepted, &other}) {
    const bool same = settings == &accepted;
    SCOPED_TRACE(same ? "the accepted certificate" : "another pin");
    TIdTransferQueue queue(*settings, 2);
    TIdQueueItem item;
    item.RemotePath = "/a";
    // Each case has its own local name, so the refused one never meets the file the accepted one
    // left.
    item.LocalPath = (local.Path / (same ? "a" : "b")).string();
    const int id = queue.Add(item);
    queue.WaitUntilSettled();
    const TIdQueueItem done = queue.Items().front();
    EXPECT_EQ(done.Id, id);
    if (same) {
      EXPECT_EQ(done.State, TIdQueueState::qsDone) << done.Error;
      EXPECT_EQ(ReadLocal(item.LocalPath), Pattern(50000, 1));
    } else {
      // Refused at once, never retried, nothing asked.
      EXPECT_EQ(done.State, TIdQueueState::qsFailed);
      EXPECT_EQ(done.LostConnections, 0);
      EXPECT_NE(done.Error.find("certificate"), std::string::npos) << done.Error;
    }
  }
  // The one question came from the browsing log-in; neither queue asked through its handler.
  EXPECT_EQ(asked, 1);
  browsing.CloseSession();
}
