// FTP over TLS against real servers on loopback ports, with a certificate
// made for the test run: vsftpd (explicit and implicit TLS, data connections
// that must resume the control connection's session, uploads that must end
// with the closing alert) and pyftpdlib's TLS handler (explicit). Listing,
// download and upload in active and passive mode, byte for byte.
#include "IdException.h"
#include "IdFTP.h"
#include "MemoryStream.h"
#include "PyFtpdServer.h"
#include "TestBytes.h"
#include "TestCertificates.h"
#include "VsftpdServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs one transfer test against three TLS server setups, each in active and passive mode. The
// servers sit in one object shared by the suite: the first case that needs a server starts it, and
// later cases use it again. Each case opens its own encrypted session in SetUp, places files
// directly on the server to download, and reads its uploads back from the server's side. As cases
// share servers, file names carry the case's name. The last test stands apart, with its own server
// and a client that is given no CA.
enum TServerKind { skVsftpdExplicit, skVsftpdImplicit, skPyFtpdExplicit };

struct TCase {
  TServerKind Server;
  bool Passive;
};

std::string CaseName(const TCase& ACase) {
  // Indexed by TServerKind, so the order must follow the enum. The result names both test and
  // files: skVsftpdImplicit with Passive gives "VsftpdImplicitPassive". It must stay unique and
  // free of punctuation, as GoogleTest demands of parameter names.
  const char* server[] = {"VsftpdExplicit", "VsftpdImplicit", "PyFtpdExplicit"};
  return std::string(server[ACase.Server]) + (ACase.Passive ? "Passive" : "Active");
}

// The servers, started once for the whole suite.
struct TServers {
  // The order matters: Files is issued from Certs, and the servers below are destroyed before
  // both.
  TTestCertificates Certs;
  TTestCertificates::TFiles Files = Certs.Issue("server", {});
  std::unique_ptr<TVsftpdServer> Explicit;
  std::unique_ptr<TVsftpdServer> Implicit;
  std::unique_ptr<TPyFtpdServer> PyFtpd;
};

class FtpTLSRealServer : public ::testing::TestWithParam<TCase> {
protected:
  static void SetUpTestSuite() { Servers = std::make_unique<TServers>(); }
  static void TearDownTestSuite() { Servers.reset(); }

  void SetUp() override {
    const bool vsftpd = GetParam().Server != skPyFtpdExplicit;
    // The skip leaves SetUp at once, before any server is started, and the test body does not run.
    // The pyftpdlib cases go on.
    if (vsftpd && !TVsftpdServer::Available()) GTEST_SKIP() << "vsftpd needs root and an ftp user here";
    Ftp.Host = "127.0.0.1";
    Ftp.Passive = GetParam().Passive;
    Ftp.ReadTimeout = 30000;
    Ftp.CAFile = Servers->Certs.CAFile();
    if (vsftpd) {
      // A reference to the shared slot, so a server started here stays in Servers and the other
      // mode's case finds it running.
      auto& server = GetParam().Server == skVsftpdImplicit ? Servers->Implicit : Servers->Explicit;
      if (!server) server = std::make_unique<TVsftpdServer>(Servers->Files.Certificate, Servers->Files.Key,
                                                            GetParam().Server == skVsftpdImplicit);
      Vsftpd = server.get();
      Ftp.Port = server->Port();
      Ftp.Username = "anonymous";
      UploadDir = "upload/";
    } else {
      if (!Servers->PyFtpd)
        Servers->PyFtpd = std::make_unique<TPyFtpdServer>("127.0.0.1", Servers->Files.Certificate, Servers->Files.Key);
      Ftp.Port = Servers->PyFtpd->Port();
      Ftp.Username = Servers->PyFtpd->User();
      Ftp.Password = Servers->PyFtpd->Password();
    }
    // Implicit TLS starts the handshake as soon as it is connected; explicit TLS begins in plain
    // text and asks for it with AUTH TLS.
    Ftp.UseTLS = GetParam().Server == skVsftpdImplicit ? utUseImplicitTLS : utUseRequireTLS;
    Ftp.OpenSession(true, -1);
  }

  void PutFile(const std::string& AName, const std::string& AContent) {
    if (Vsftpd) {
      Vsftpd->PutFile(AName, AContent);
    } else {
      Servers->PyFtpd->PutFile(AName, AContent);
    }
  }
  std::string GetFile(const std::string& AName) {
    return Vsftpd ? Vsftpd->GetFile(AName) : Servers->PyFtpd->GetFile(AName);
  }
  std::string Name(const std::string& ABase) const { return CaseName(GetParam()) + "-" + ABase; }

  static std::unique_ptr<TServers> Servers;
  // Not owned, and null in the pyftpdlib cases; PutFile and GetFile choose the server by it.
  TVsftpdServer* Vsftpd = nullptr;
  std::string UploadDir;
  TIdFTP Ftp;
};

std::unique_ptr<TServers> FtpTLSRealServer::Servers;

TEST_P(FtpTLSRealServer, ListsDownloadsAndUploadsByteForByte) {
  EXPECT_TRUE(Ftp.Encrypted());
  // An empty file, a single byte, a middling one, and 3145735 bytes, which is 96 blocks of 32768
  // and 7 bytes over, so the last block is a partial one.
  const std::vector<size_t> sizes = {0, 1, 100000, 3 * 1024 * 1024 + 7};
  for (size_t size : sizes) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    const std::string bytes = Pattern(size, static_cast<unsigned>(size));
    const std::string down = Name("down-" + std::to_string(size));
    PutFile(down, bytes);
    TMemoryStream dest;
    Ftp.Retrieve(down, dest, false);
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of content.
    EXPECT_TRUE(std::string(dest.Memory(), static_cast<size_t>(dest.Size())) == bytes) << "download differs";

    const std::string up = UploadDir + Name("up-" + std::to_string(size));
    TMemoryStream source;
    source.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing left the position at the end; the upload has to start at the first byte.
    source.SetPosition(0);
    Ftp.Store(source, up, false);
    EXPECT_TRUE(GetFile(up) == bytes) << "upload differs";
  }
  std::vector<std::string> lines;
  Ftp.ListDir(&lines, "", true);
  const std::string wanted = Name("down-100000");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    // The name closes a listing line, so only the line's end is compared, and something must stand
    // before it.
    return l.size() > wanted.size() && l.compare(l.size() - wanted.size(), wanted.size(), wanted) == 0;
  })) << "no " << wanted;
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpTLSRealServer,
                         ::testing::Values(TCase{skVsftpdExplicit, false}, TCase{skVsftpdExplicit, true},
                                           TCase{skVsftpdImplicit, false}, TCase{skVsftpdImplicit, true},
                                           TCase{skPyFtpdExplicit, false}, TCase{skPyFtpdExplicit, true}),
                         [](const auto& AInfo) { return CaseName(AInfo.param); });

// Without the test CA the certificate does not verify: nothing but AUTH TLS is sent.
TEST(FtpTLSRealServerTrust, AnUntrustedCertificateEndsTheSessionBeforeTheLogIn) {
  TTestCertificates certs;
  const auto files = certs.Issue("server", {});
  TPyFtpdServer server("127.0.0.1", files.Certificate, files.Key);
  TIdFTP ftp;
  ftp.Host = "127.0.0.1";
  ftp.Port = server.Port();
  ftp.Username = server.User();
  ftp.Password = server.Password();
  ftp.ReadTimeout = 30000;
  ftp.UseTLS = utUseRequireTLS;
  // CAFile was left unset, unlike in the fixture. The exception's type tells a rejected
  // certificate from a timeout or a refused log-in.
  EXPECT_THROW(ftp.OpenSession(true, -1), EIdTLSCertificateRejected);
  EXPECT_FALSE(ftp.IsConnected());
}

}  // namespace
