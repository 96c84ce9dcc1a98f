// FTP over TLS against the scripted server with a TLS side of its own: where
// AUTH TLS, PBSZ 0 and PROT P stand in the session, implicit TLS, the
// certificate checks and the question about a certificate that does not
// verify, and each way a server can get TLS wrong; nothing is sent that
// should not be.
#include "EngineTestHelpers.h"
#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdFTP.h"
#include "MemoryStream.h"
#include "ScriptedData.h"
#include "ScriptedFtpServer.h"
#include "TestCertificates.h"
#include "TestTLS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

// Tests compare the server's whole command list with these, so one extra, missing or reordered
// command fails them. USER u and PASS p are what ConnectTo logs in with when a test passes no
// other name.
const Lines KPlainLogIn = {"USER u", "PASS p", "TYPE I", "SYST"};
// AUTH TLS stands first so that the name and password already travel encrypted. PBSZ comes before
// PROT because RFC 4217 wants that order, and both come before a transfer can open a data
// connection.
const Lines KExplicitLogIn = {"AUTH TLS", "USER u", "PASS p", "PBSZ 0", "PROT P", "TYPE I", "SYST"};

// What the server side saw of the TLS connections, read by the test's thread.
struct TSeen {
  std::mutex Mutex;
  std::string ServerName;
  std::string Uploaded;
  bool Alert = false;
  bool Resumed = false;
};

// Gives each test its own server and client but shares one set of certificates among the tests of
// a suite. A test first scripts the server, then calls Open, then compares the recorded commands
// and the client's state.
class FtpTLS : public ::testing::Test {
protected:
  // GoogleTest runs this for each suite built on the fixture, derived ones included, so the static
  // pointers are filled again after TearDownTestSuite has emptied them.
  static void SetUpTestSuite() {
    Certs = std::make_unique<TTestCertificates>();
    const auto good = Certs->Issue("good", {});
    Good = std::make_unique<TTestTLSContext>(good.Certificate, good.Key);
  }
  static void TearDownTestSuite() {
    Good.reset();
    Certs.reset();
  }

  // AUTH TLS is accepted with AContext's certificate; PBSZ and PROT are accepted.
  void ServeExplicit(const TTestTLSContext& AContext) {
    // The handler keeps a reference to AContext, not a copy, so the context must outlive the
    // sessions that can still send AUTH. Good is static; a context made in a test must stay in
    // scope until its last Open.
    Server.On("AUTH", [this, &AContext](TScriptedFtpSession& s, const std::string&) {
      // The 234 has to leave in plain text before StartTLS, because the client begins its
      // handshake only after reading it.
      s.Reply("234 Proceed with negotiation.");
      if (s.StartTLS(AContext)) Remember(*s.TLS());
    });
    Server.Reply("PBSZ", "200 PBSZ=0");
    Server.Reply("PROT", "200 Protection level set to P");
  }
  void Remember(TTestTLSConnection& ATLS) {
    std::lock_guard lock(Seen.Mutex);
    Seen.ServerName = ATLS.ServerName();
  }
  // May be called again in one test for another session on the same server. The recorded commands
  // then add up, which is why later checks expect the earlier attempts' AUTH TLS too.
  void Open(TIdUseTLS AMode, TLogin ALogin = {}) {
    Ftp.UseTLS = AMode;
    Ftp.CAFile = Certs->CAFile();
    ConnectTo(Ftp, Server, ALogin);
  }
  // A certificate made for this test and a server context for it.
  static std::unique_ptr<TTestTLSContext> Context(const std::string& AName, const TTestCertificateOptions& AOptions) {
    const auto files = Certs->Issue(AName, AOptions);
    return std::make_unique<TTestTLSContext>(files.Certificate, files.Key);
  }

  static std::unique_ptr<TTestCertificates> Certs;
  static std::unique_ptr<TTestTLSContext> Good;
  // Declared before Server and so destroyed after it, which keeps it alive for handlers that write
  // to it through this.
  TSeen Seen;
  TScriptedFtpServer Server;
  TIdFTP Ftp;
};

std::unique_ptr<TTestCertificates> FtpTLS::Certs;
std::unique_ptr<TTestTLSContext> FtpTLS::Good;

TEST_F(FtpTLS, ExplicitTLSComesAfterTheGreetingAndDataProtectionAfterTheLogIn) {
  ServeExplicit(*Good);
  Open(utUseRequireTLS);
  EXPECT_EQ(Server.Commands(), KExplicitLogIn);
  EXPECT_TRUE(Ftp.Encrypted());
  EXPECT_EQ(Ftp.TLSDescription().rfind("TLSv1.3 TLS_", 0), 0u) << Ftp.TLSDescription();
  Ftp.CloseSession();
  EXPECT_FALSE(Ftp.Encrypted());
  EXPECT_EQ(Ftp.TLSDescription(), "");
}

TEST_F(FtpTLS, APlainSessionIsUnchanged) {
  // AUTH would be accepted here, so its absence from the commands shows that the mode decides and
  // not the server.
  ServeExplicit(*Good);
  Open(utNoTLSSupport);
  EXPECT_EQ(Server.Commands(), KPlainLogIn);
  EXPECT_FALSE(Ftp.Encrypted());
}

TEST_F(FtpTLS, IfAvailableGoesOnInPlainFTPWhenTheServerRefuses) {
  Server.Reply("AUTH", "502 Command not implemented.");
  Open(utUseExplicitTLS);
  EXPECT_EQ(Server.Commands(), (Lines{"AUTH TLS", "USER u", "PASS p", "TYPE I", "SYST"}));
  EXPECT_FALSE(Ftp.Encrypted());
}

// The handler is asked before USER; its "no" ends the session with nothing more sent.
TEST_F(FtpTLS, IfAvailableAsksBeforeTheLogInWhenTheServerRefuses) {
  Server.Reply("AUTH", "502 Command not implemented.");
  // The order matters: the false round expects exactly one recorded command and one ended session,
  // which holds only if it runs first. It leaves one AUTH TLS behind, so start is 0 in the first
  // round and 1 in the second.
  for (const bool goOn : {false, true}) {
    Lines sentBefore;
    std::string reply;
    Ftp.OnTLSRefused = [&](const TIdRFCReply& AReply) {
      sentBefore = Server.Commands();
      reply = AReply.TextCode() + " " + AReply.Text.front();
      return goOn;
    };
    const std::size_t start = Server.Commands().size();
    if (goOn) {
      Open(utUseExplicitTLS);
      const Lines all = Server.Commands();
      EXPECT_EQ(Lines(all.begin() + long(start), all.end()), (Lines{"AUTH TLS", "USER u", "PASS p", "TYPE I", "SYST"}));
    } else {
      EXPECT_TRUE(ThrowsWithMessage<EIdTLSNotSupported>([&] { Open(utUseExplicitTLS); },
                                                        "The server does not support encryption."));
      // Waiting for the session's end first makes the next check final: a command sent late would
      // already be in the list.
      EXPECT_TRUE(Server.WaitForSessionsEnded(1));
      EXPECT_EQ(Server.Commands(), (Lines{"AUTH TLS"}));
      EXPECT_FALSE(Ftp.IsConnected());
    }
    EXPECT_EQ(sentBefore.back(), "AUTH TLS");
    EXPECT_EQ(reply, "502 Command not implemented.");
  }
}

TEST_F(FtpTLS, RequireEndsTheSessionBeforeTheLogInWhenTheServerRefuses) {
  Server.Reply("AUTH", "502 Command not implemented.");
  EXPECT_TRUE(ThrowsWithMessage<EIdTLSNotSupported>([&] { Open(utUseRequireTLS); },
                                                    "The server does not support encryption."));
  EXPECT_TRUE(Server.WaitForSessionsEnded(1));
  EXPECT_EQ(Server.Commands(), (Lines{"AUTH TLS"}));
  EXPECT_FALSE(Ftp.IsConnected());
}

TEST_F(FtpTLS, ImplicitTLSStartsWithTheFirstByte) {
  // StartTLS comes before the 220, the reverse of the AUTH handler, since in implicit mode even
  // the greeting is encrypted. No AUTH TLS is expected, but PBSZ and PROT still are, as they
  // concern the data connections.
  Server.OnConnect([](TScriptedFtpSession& s, const std::string&) {
    if (s.StartTLS(*Good)) s.Reply("220 Secure greeting.");
  });
  Server.Reply("PBSZ", "200 PBSZ=0");
  Server.Reply("PROT", "200 Protection level set to P");
  Open(utUseImplicitTLS);
  EXPECT_EQ(Server.Commands(), (Lines{"USER u", "PASS p", "PBSZ 0", "PROT P", "TYPE I", "SYST"}));
  EXPECT_TRUE(Ftp.Encrypted());
  EXPECT_EQ(Ftp.WelcomeReply.Text, (Lines{"Secure greeting."}));
}

TEST_F(FtpTLS, AHostNameIsSentAsSNIAndChecked) {
  ServeExplicit(*Good);
  Ftp.UseTLS = utUseRequireTLS;
  Ftp.CAFile = Certs->CAFile();
  Ftp.Host = "localhost";
  Ftp.Port = Server.Port();
  Ftp.Username = "u";
  Ftp.Password = "p";
  Ftp.OpenSession();
  std::lock_guard lock(Seen.Mutex);
  EXPECT_EQ(Seen.ServerName, "localhost");
}

TEST_F(FtpTLS, AnAddressIsCheckedWithoutSNI) {
  ServeExplicit(*Good);
  Open(utUseRequireTLS);
  std::lock_guard lock(Seen.Mutex);
  // SNI carries DNS names and not addresses (RFC 6066), so none is sent; the successful log-in
  // shows that the certificate was accepted for the address.
  EXPECT_EQ(Seen.ServerName, "");
}

// A certificate that does not verify: refused before USER unless the question says "trust".
struct TBadCertificate {
  // Names both the issued certificate and the test case, so it may hold only letters, digits and
  // underscores, as GoogleTest demands of case names.
  const char* Name;
  TTestCertificateOptions Options;
  const char* Problem;
};

class FtpTLSBadCertificate : public FtpTLS, public ::testing::WithParamInterface<TBadCertificate> {};

// Three attempts against one server: without a handler, with one that says no, with one that says
// yes. The first two must fail with the same message, so a missing handler counts as a refusal.
TEST_P(FtpTLSBadCertificate, IsRefusedBeforeTheLogInUnlessTrusted) {
  const TBadCertificate& c = GetParam();
  const auto context = Context(c.Name, c.Options);
  ServeExplicit(*context);
  const std::string message = std::string("The server's certificate is not trusted: ") + c.Problem;
  EXPECT_TRUE(ThrowsWithMessage<EIdTLSCertificateRejected>([&] { Open(utUseRequireTLS); }, message));
  EXPECT_EQ(Server.Commands(), (Lines{"AUTH TLS"}));
  EXPECT_FALSE(Ftp.IsConnected());

  std::optional<TIdCertificateInfo> asked;
  Ftp.OnVerifyPeer = [&](const TIdCertificateInfo& AInfo) {
    asked = AInfo;
    return false;
  };
  EXPECT_TRUE(ThrowsWithMessage<EIdTLSCertificateRejected>([&] { Open(utUseRequireTLS); }, message));
  EXPECT_EQ(Server.Commands(), (Lines{"AUTH TLS", "AUTH TLS"}));
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->Host, "127.0.0.1");
  EXPECT_EQ(asked->Port, Server.Port());
  EXPECT_EQ(asked->Problem, c.Problem);
  EXPECT_NE(asked->Subject.find("CN=" + c.Options.CommonName), std::string::npos) << asked->Subject;
  // 32 bytes as two hex digits each with a colon between neighbours: 64 digits and 31 colons, 95
  // characters.
  EXPECT_EQ(asked->Fingerprint.size(), 32u * 3 - 1) << asked->Fingerprint;
  EXPECT_EQ(asked->Fingerprint.find_first_not_of("0123456789ABCDEF:"), std::string::npos);
  EXPECT_EQ(asked->NotAfter.size(), std::string("2026-12-15 12:00:00 UTC").size()) << asked->NotAfter;

  Ftp.OnVerifyPeer = [](const TIdCertificateInfo&) { return true; };
  Open(utUseRequireTLS);
  EXPECT_TRUE(Ftp.Encrypted());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpTLSBadCertificate,
    ::testing::Values(
        TBadCertificate{"other_name", {.CommonName = "example.org", .DnsNames = {"example.org"}, .IpAddresses = {}},
                        "The certificate is not for this host."},
        TBadCertificate{"expired", {.ValidFromDays = -10, .ValidToDays = -1}, "certificate has expired"},
        TBadCertificate{"self_signed", {.SelfSigned = true}, "self-signed certificate"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(FtpTLS, APinnedFingerprintTrustsExactlyThatCertificate) {
  const auto self = Certs->Issue("pinned", {.SelfSigned = true});
  TTestTLSContext context(self.Certificate, self.Key);
  ServeExplicit(context);
  std::string fingerprint;
  Ftp.OnVerifyPeer = [&](const TIdCertificateInfo& AInfo) {
    fingerprint = AInfo.Fingerprint;
    return false;
  };
  EXPECT_THROW(Open(utUseRequireTLS), EIdTLSCertificateRejected);
  ASSERT_FALSE(fingerprint.empty());

  // With the handler gone, nothing but the pin can accept the self-signed certificate.
  Ftp.OnVerifyPeer = nullptr;
  Ftp.TrustedFingerprint = fingerprint;
  Open(utUseRequireTLS);
  EXPECT_TRUE(Ftp.Encrypted());
  // The accepted certificate, as a reconnect has to find it again.
  EXPECT_EQ(Ftp.PeerFingerprint(), fingerprint);
  Ftp.CloseSession();
  EXPECT_EQ(Ftp.PeerFingerprint(), "");

  // A changed certificate, even one that verifies, is not the one expected.
  Server.On("AUTH", [](TScriptedFtpSession& s, const std::string&) {
    s.Reply("234 Proceed with negotiation.");
    s.StartTLS(*Good);
  });
  // This pin cannot match, while Good would verify by itself: once a pin is set it must match, and
  // a normal verification is no second way in.
  Ftp.TrustedFingerprint = "00:11:22";
  EXPECT_THROW(Open(utUseRequireTLS), EIdTLSCertificateRejected);
  Lines expected = KExplicitLogIn;
  // One rejected AUTH TLS, then the full log-in of the pinned session, then another rejected AUTH
  // TLS: 1 + 7 + 1 = 9 commands.
  expected.insert(expected.begin(), "AUTH TLS");
  expected.push_back("AUTH TLS");
  EXPECT_EQ(Server.Commands(), expected);
}

TEST_F(FtpTLS, PlainTextWhereTheHandshakeShouldBeFailsItClearly) {
  Server.On("AUTH", [](TScriptedFtpSession& s, const std::string&) {
    s.Reply("234 Proceed with negotiation.");
    s.Delay(200ms);  // the client's hello is on its way; answer it in plain text
    s.Reply("500 What is this?");
  });
  try {
    Open(utUseRequireTLS);
    FAIL() << "the handshake succeeded";
  } catch (const EIdTLSHandshakeFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("The encryption handshake with the server failed: ", 0), 0u) << e.what();
  }
  // The plain server reads the client's hello as lines; no command follows it.
  const Lines commands = Server.Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "AUTH TLS");
  EXPECT_TRUE(std::none_of(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("USER", 0) == 0; }));
}

TEST_F(FtpTLS, PlainTextRightAfterTheAcceptanceIsNeverTaken) {
  // Bytes injected behind the 234 would otherwise pass as said under encryption.
  Server.On("AUTH", [](TScriptedFtpSession& s, const std::string&) {
    // One Send puts both lines on the wire together, so the 230 can already lie in the client's
    // buffer when it has read the 234. The client has to check for such leftovers before its
    // handshake.
    s.Send("234 Proceed with negotiation.\r\n230 Logged in already.\r\n");
  });
  EXPECT_TRUE(ThrowsWithMessage<EIdTLSHandshakeFailed>(
      [&] { Open(utUseRequireTLS); },
      "The encryption handshake with the server failed: it sent plain text after accepting AUTH TLS."));
  EXPECT_EQ(Server.Commands(), (Lines{"AUTH TLS"}));
}

TEST_F(FtpTLS, AServerThatClosesDuringTheHandshakeFailsIt) {
  Server.On("AUTH", [](TScriptedFtpSession& s, const std::string&) {
    s.Reply("234 Proceed with negotiation.");
    s.Delay(100ms);
    s.Close();
  });
  EXPECT_TRUE(ThrowsWithMessage<EIdTLSHandshakeFailed>(
      [&] { Open(utUseRequireTLS); }, "The server closed the connection during the encryption handshake."));
}

TEST_F(FtpTLS, AServerThatStopsInTheHandshakeIsBoundedByReadTimeout) {
  Server.On("AUTH", [](TScriptedFtpSession& s, const std::string&) {
    s.Reply("234 Proceed with negotiation.");
    // Far beyond both the ReadTimeout of 300 and the 10 s bound below, so only the client's own
    // limit can end the attempt in time.
    s.Delay(30s);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ThrowsWithMessage<EIdTLSHandshakeTimeout>(
      [&] { Open(utUseRequireTLS, {.ReadTimeout = 300}); },
      "The server did not complete the encryption handshake in time."));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(Server.Commands(), (Lines{"AUTH TLS"}));
}

TEST_F(FtpTLS, AServerThatStopsInTheHandshakeCanBeCancelled) {
  Server.On("AUTH", [](TScriptedFtpSession& s, const std::string&) {
    s.Reply("234 Proceed with negotiation.");
    s.Delay(30s);
  });
  TIdAntiFreeze antiFreeze;
  antiFreeze.IdleTimeOut = 20;
  int runs = 0;
  antiFreeze.OnProcess = [&](bool) {
    if (++runs == 5) Ftp.CancelWait();
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(Open(utUseRequireTLS), EIdConnClosedGracefully);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(Ftp.IsConnected());
  EXPECT_EQ(Server.Commands(), (Lines{"AUTH TLS"}));
}

TEST_F(FtpTLS, RefusedDataProtectionEndsTheSession) {
  ServeExplicit(*Good);
  // Replaces the 200 that ServeExplicit scripted for PROT, so it must come after that call. The
  // session has to end here: going on would send files unencrypted.
  Server.Reply("PROT", "534 Request denied for policy reasons.");
  EXPECT_TRUE(ThrowsWithMessage<EIdTLSDataProtectionRefused>(
      [&] { Open(utUseRequireTLS); }, "The server refused to encrypt the data connections."));
  EXPECT_EQ(Server.Commands(), (Lines{"AUTH TLS", "USER u", "PASS p", "PBSZ 0", "PROT P"}));
  EXPECT_FALSE(Ftp.IsConnected());
}

// Data connections in both modes: each resumes the control connection's session.
class FtpTLSData : public FtpTLS, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override { ServeExplicit(*Good); }
  // RETR sends ABytes over TLS, with or without the closing alert, then 226.
  void ServeDownload(const std::string& ABytes, bool AAlert) {
    Server.On("RETR", [this, ABytes, AAlert](TScriptedFtpSession& s, const std::string&) {
      s.Reply("150 Opening BINARY mode data connection.");
      TTestSocket socket = Data.Open(TDataScript{});
      TTestTLSConnection tls(*Good, socket.Handle());
      if (tls.Accept(10s)) {
        {
          // The inner scope gives the mutex back before the bytes are sent, so it is not held over
          // a slow network call.
          std::lock_guard lock(Seen.Mutex);
          Seen.Resumed = tls.Resumed();
        }
        tls.SendAll(ABytes);
        // Without the alert the client sees just a closed socket, which it cannot tell from a
        // connection cut short; that is the truncated case.
        if (AAlert) tls.Shutdown();
      }
      socket.Close();
      s.Reply("226 Transfer complete.");
    });
  }
  TScriptedData Data{Server};
};

TEST_P(FtpTLSData, ADownloadResumesTheSessionAndEndsWithTheClosingAlert) {
  const std::string bytes(300000, 'd');
  ServeDownload(bytes, true);
  Open(utUseRequireTLS, {.Passive = GetParam()});
  TMemoryStream dest;
  Ftp.Retrieve("f", dest, false);
  // EXPECT_TRUE with == instead of EXPECT_EQ keeps a mismatch from printing 300000 bytes.
  EXPECT_TRUE(std::string(dest.Memory(), static_cast<size_t>(dest.Size())) == bytes) << "download differs";
  std::lock_guard lock(Seen.Mutex);
  EXPECT_TRUE(Seen.Resumed);
}

TEST_P(FtpTLSData, ADownloadWithoutTheClosingAlertIsTruncated) {
  ServeDownload(std::string(300000, 'd'), false);
  Open(utUseRequireTLS, {.Passive = GetParam()});
  TMemoryStream dest;
  EXPECT_TRUE(ThrowsWithMessage<EIdTLSTruncated>(
      [&] { Ftp.Retrieve("f", dest, false); },
      "The data connection ended without the encryption's closing alert: the transfer is incomplete."));
  // The server's reply to the transfer was read: the session goes on in step.
  EXPECT_EQ(Ftp.SendUncheckedCommand("NOOP"), 200);
}

TEST_P(FtpTLSData, AnUploadEndsWithTheClosingAlert) {
  Server.On("STOR", [this](TScriptedFtpSession& s, const std::string&) {
    s.Reply("150 Ok to send data.");
    TTestSocket socket = Data.Open(TDataScript{});
    TTestTLSConnection tls(*Good, socket.Handle());
    if (tls.Accept(10s)) {
      // ReceiveAll must come first: how the connection ended, which ClosedByAlert reports, is
      // known only when the data has been read to its end. The lock is taken after it, and Seen is
      // filled before the 226 that Store waits for.
      const std::string got = tls.ReceiveAll(10s);
      std::lock_guard lock(Seen.Mutex);
      Seen.Uploaded = got;
      Seen.Alert = tls.ClosedByAlert();
      Seen.Resumed = tls.Resumed();
    }
    socket.Close();
    s.Reply("226 Transfer complete.");
  });
  Open(utUseRequireTLS, {.Passive = GetParam()});
  const std::string bytes(300000, 'u');
  TMemoryStream source;
  source.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing left the position at the end, and a passive upload starts from the current position,
  // so without this the passive case would send nothing.
  source.SetPosition(0);
  Ftp.Store(source, "f", false);
  std::lock_guard lock(Seen.Mutex);
  EXPECT_TRUE(Seen.Uploaded == bytes) << "upload differs";
  EXPECT_TRUE(Seen.Alert);
  EXPECT_TRUE(Seen.Resumed);
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpTLSData, ::testing::Values(false, true),
                         [](const auto& AInfo) { return AInfo.param ? "Passive" : "Active"; });

}  // namespace
