// The password leaves no copy behind in the engine: every block of memory
// that the client's threads give back during a session or a transfer
// queue's life (the heap, and OpenSSL's own buffers) is searched for the
// password before it is freed.
// An executable of its own, since it replaces the allocation functions.
#include "EngineTestHelpers.h"
#include "IdFTP.h"
#include "IdTransferQueue.h"
#include "IdTransferSettings.h"
#include "ScriptedFtpServer.h"
#include "TestCertificates.h"
#include "TestTLS.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Long enough that no string keeps it inside itself (small-string buffer).
constexpr const char* KSecret = "correct-horse-battery-staple-7c3f9a1e5d";

// Only the client's thread is watched: the scripted server runs in its own
// and keeps what it receives.
thread_local bool tWatching = false;
std::atomic<int> gCopiesFreed{0};
bool gOpenSSLWatched = false;

void Inspect(const void* ABlock, size_t ASize) {
  if (!tWatching || !ABlock) return;
  if (::memmem(ABlock, ASize, KSecret, std::strlen(KSecret))) ++gCopiesFreed;
}

void* OpenSSLMalloc(size_t ASize, const char*, int) { return std::malloc(ASize); }
void* OpenSSLRealloc(void* ABlock, size_t ASize, const char*, int) {
  // A moving realloc frees the old block with its content.
  if (ABlock) Inspect(ABlock, ::malloc_usable_size(ABlock));
  return std::realloc(ABlock, ASize);
}
void OpenSSLFree(void* ABlock, const char*, int) {
  if (ABlock) Inspect(ABlock, ::malloc_usable_size(ABlock));
  std::free(ABlock);
}

// Counts the blocks freed with the password in them while AAction runs.
int CopiesFreedDuring(const std::function<void()>& AAction) {
  gCopiesFreed = 0;
  tWatching = true;
  try {
    AAction();
  } catch (...) {
    tWatching = false;
    throw;
  }
  tWatching = false;
  return gCopiesFreed;
}

}  // namespace

void* operator new(size_t ASize) {
  if (void* block = std::malloc(ASize ? ASize : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* ABlock) noexcept { OpenSSLFree(ABlock, nullptr, 0); }
void operator delete(void* ABlock, size_t) noexcept { OpenSSLFree(ABlock, nullptr, 0); }

// Each row: a log-in form; the session opens, logs in and closes, and no
// block freed meanwhile holds the password.
TEST(FtpPasswordCopies, NoFreedBlockHoldsThePassword) {
  ASSERT_TRUE(gOpenSSLWatched) << "OpenSSL allocated before its memory could be watched";
  TTestCertificates certs;
  const auto files = certs.Issue("good", {});
  TTestTLSContext context(files.Certificate, files.Key);
  struct TCase {
    const char* Name;
    TIdUseTLS UseTLS;
    TIdFtpProxyType Proxy;
  };
  const std::vector<TCase> cases = {
      {"plain", utNoTLSSupport, fpcmNone},
      {"explicit TLS", utUseRequireTLS, fpcmNone},
      {"proxy USER user@proxy@host, PASS pass@proxypass", utNoTLSSupport, fpcmUserPass},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedFtpServer server;
    server.On("AUTH", [&context](TScriptedFtpSession& s, const std::string&) {
      s.Reply("234 Proceed with negotiation.");
      s.StartTLS(context);
    });
    server.Reply("PBSZ", "200 PBSZ=0");
    server.Reply("PROT", "200 Protection level set to P");
    TIdFTP ftp;
    ftp.UseTLS = c.UseTLS;
    ftp.CAFile = certs.CAFile();
    TIdFtpProxySettings proxy;
    proxy.ProxyType = c.Proxy;
    proxy.UserName = "proxyuser";
    proxy.Password = "proxypass";
    ftp.SetProxySettings(proxy);
    TLogin login;
    login.Password = KSecret;
    bool encrypted = false;
    const int copies = CopiesFreedDuring([&] {
      ConnectTo(ftp, server, login);
      encrypted = ftp.Encrypted();
      ftp.CloseSession();
    });
    EXPECT_EQ(copies, 0) << "blocks freed with the password in them";
    EXPECT_EQ(encrypted, c.UseTLS != utNoTLSSupport);
    // The password did go out, whole.
    bool sent = false;
    for (const std::string& command : server.Commands())
      sent = sent || command.rfind(std::string("PASS ") + KSecret, 0) == 0;
    EXPECT_TRUE(sent) << testing::PrintToString(server.Commands());
  }
}

// A transfer queue's copies of the settings (its own, each connection's)
// and its connections' engines wipe the password before they let it go:
// the workers' threads are watched from their first connection on.
TEST(FtpPasswordCopies, TransferQueueLeavesNone) {
  // One connection: the scripted server serves one session at a time.
  TScriptedFtpServer server;
  server.Reply("CWD", "550 No such folder.");
  const int copies = CopiesFreedDuring([&] {
    TIdTransferSettings settings;
    settings.Host = "127.0.0.1";
    settings.Port = server.Port();
    settings.Username = "u";
    settings.Password = KSecret;
    TIdTransferQueue queue(settings, 1);
    queue.OnConnection = [](TIdFTP&) { tWatching = true; };
    // Refused by the server: the item fails, the connection stays open; the
    // settings change under it.
    TIdQueueItem item;
    item.RemotePath = "/folder/file";
    item.LocalPath = "/nonexistent/file";
    queue.Add(item);
    queue.WaitUntilSettled();
    queue.Refresh(settings);
    TIdTransferSettings replaced = settings;
    replaced = TIdTransferSettings();
  });
  EXPECT_EQ(copies, 0) << "blocks freed with the password in them";
  bool sent = false;
  for (const std::string& command : server.Commands())
    sent = sent || command.rfind(std::string("PASS ") + KSecret, 0) == 0;
  EXPECT_TRUE(sent) << testing::PrintToString(server.Commands());
}

namespace {

// Before anything of OpenSSL runs: it takes these functions only then. A
// pre-initializer runs before the shared libraries' constructors (libssh's
// starts OpenSSL as it is loaded).
void WatchOpenSSL(int, char**, char**) {
  gOpenSSLWatched = CRYPTO_set_mem_functions(OpenSSLMalloc, OpenSSLRealloc, OpenSSLFree) == 1;
}
__attribute__((section(".preinit_array"), used)) void (*const KWatchOpenSSL)(int, char**, char**) = WatchOpenSSL;

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
