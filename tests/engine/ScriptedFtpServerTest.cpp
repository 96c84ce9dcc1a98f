// The scripted server itself, and how a test uses it: scripting replies,
// reading the transcript, and opening data connections from a handler.
#include "IdFTP.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

TEST(ScriptedFtpServer, AnswersAScriptedSessionAndRecordsTheTranscript) {
  TScriptedFtpServer server;
  server.Greeting("220-Welcome\r\n220 Ready");
  server.Reply("SYST", "215 UNIX Type: L8");

  TIdFTP ftp;
  ftp.Host = server.Address();
  ftp.Port = server.Port();
  ftp.Username = "anna";
  ftp.Password = "secret";
  ftp.OpenSession(true, -1);

  EXPECT_EQ(ftp.WelcomeReply.Text, (std::vector<std::string>{"Welcome", "Ready"}));
  EXPECT_EQ(ftp.SystemType(), "UNIX Type: L8");
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER anna", "PASS secret", "TYPE I", "SYST"}));
  EXPECT_EQ(server.Received(), "USER anna\r\nPASS secret\r\nTYPE I\r\nSYST\r\n");
  ftp.CloseSession();
  EXPECT_TRUE(server.WaitForSessionsEnded(1));
}

TEST(ScriptedFtpServer, HandlerCanOpenADataConnectionToTheClient) {
  // A handler reaches the client's address and opens its own sockets; here
  // a hand-made client listens and the server connects from 127.0.0.2.
  TScriptedFtpServer server;
  TTestSocket listener = TTestSocket::Listen("127.0.0.1", 0);
  int dataPort = listener.LocalPort();
  server.On("LIST", [dataPort](TScriptedFtpSession& s, const std::string&) {
    s.Reply("150 Here it comes.");
    TTestSocket data = TTestSocket::Connect(s.ClientAddress(), dataPort, "127.0.0.2");
    data.SendAll("file1\r\n");
    data.Close();
    s.Reply("226 Done.");
  });

  TTestSocket client = TTestSocket::Connect(server.Address(), server.Port());
  ASSERT_TRUE(client.SendAll("LIST\r\n"));
  auto data = listener.Accept(10s);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->PeerAddress(), "127.0.0.2");
  EXPECT_EQ(data->ReceiveAll(10s), "file1\r\n");
  std::string replies;
  while (replies.find("226") == std::string::npos) {
    auto some = client.ReceiveSome(10s);
    ASSERT_TRUE(some && !some->empty());
    replies += *some;
  }
  EXPECT_EQ(replies, "220 Scripted FTP server ready.\r\n150 Here it comes.\r\n226 Done.\r\n");
}

namespace {

// Tells when it dies.
struct TLifeProbe {
  std::atomic<bool>& Alive;
  ~TLifeProbe() { Alive = false; }
};

// A server whose handler uses a member of its own, as TListingFtpServer's do.
class TProbedServer : public TScriptedFtpServer {
public:
  TProbedServer(std::atomic<bool>& AAlive, std::atomic<bool>& AEntered, std::atomic<bool>& AUsedDead)
      : FProbe{AAlive} {
    On("WAIT", [this, &AEntered, &AUsedDead](TScriptedFtpSession&, const std::string&) {
      AEntered = true;
      while (!Stopping()) std::this_thread::sleep_for(1ms);
      // Still running: whatever it touches now must be alive.
      std::this_thread::sleep_for(20ms);
      if (!FProbe.Alive) AUsedDead = true;
    });
  }
  ~TProbedServer() override { Stop(); }

private:
  TLifeProbe FProbe;
};

}  // namespace

TEST(ScriptedFtpServer, StopsBeforeTheStateItsHandlersUseDies) {
  std::atomic<bool> alive{true}, entered{false}, usedDead{false};
  TTestSocket client;
  {
    TProbedServer server(alive, entered, usedDead);
    client = TTestSocket::Connect(server.Address(), server.Port());
    ASSERT_TRUE(client.SendAll("WAIT\r\n"));
    while (!entered) std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(alive);
  EXPECT_FALSE(usedDead);
}

TEST(ScriptedFtpServer, StopIsFinalAndCanBeRepeated) {
  TScriptedFtpServer server;
  server.Stop();
  server.Stop();
  EXPECT_TRUE(server.Stopping());
  TTestSocket client = TTestSocket::Connect(server.Address(), server.Port());
  EXPECT_EQ(client.ReceiveSome(200ms), std::nullopt);  // no greeting: nobody serves
  EXPECT_EQ(server.SessionsStarted(), 0);
}
