// A scripted FTP server for tests. It listens on a loopback port that the
// system chooses, serves one control connection at a time (one after the
// other), answers each command from a per-test handler or a default, and
// records the exact bytes and lines that the client sent, so a test can
// assert that nothing was sent after a failure and that no command was
// injected.
//
// A handler gets the session (the server side of the control connection)
// and the command's argument. Through the session it can reply, send any
// bytes (garbage, a reply split into pieces, several replies at once), delay,
// close or reset the connection, and reach the control socket's addresses.
// Data connections are opened by handlers with TTestSocket (connect to the
// address a PORT command gave, listen for PASV, connect from 127.0.0.2).
//
//   TScriptedFtpServer server;
//   server.Reply("SYST", "215 UNIX Type: L8");
//   server.On("PASS", [](TScriptedFtpSession& s, const std::string&) {
//     s.SendSplit("230 Logged in.\r\n", 1, std::chrono::milliseconds(1));
//   });
//   ftp.Host = "127.0.0.1"; ftp.Port = server.Port(); ftp.OpenSession();
//   EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER u", "PASS p", "TYPE I", "SYST"}));
//
// Handlers run on the server's thread until Stop() has joined it. Whatever
// a handler uses must outlive that: a subclass whose handlers reach its own
// members calls Stop() first thing in its destructor (its members die before
// this base's destructor runs), and so does any owner of such state.
#pragma once

#include "TestSocket.h"
#include "TestTLS.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TScriptedFtpServer;

// The server side of one control connection, as handlers see it.
class TScriptedFtpSession {
public:
  TScriptedFtpSession(TScriptedFtpServer& AServer, TTestSocket ASocket);

  // Sends AText followed by CR LF unless it already ends in LF.
  void Reply(const std::string& AText);
  // Sends the bytes exactly as given.
  void Send(const std::string& ABytes);
  // Sends the bytes in pieces of AChunk bytes with ADelay between them.
  void SendSplit(const std::string& ABytes, size_t AChunk, std::chrono::milliseconds ADelay);
  // Waits ADelay (cut short when the server stops).
  void Delay(std::chrono::milliseconds ADelay);
  // Closes the connection in order (the client sees the end of the stream).
  void Close();
  // Closes the connection abruptly (the client sees a reset).
  void Reset();
  // Runs the server's TLS handshake on the control connection (after a 234
  // reply, or first thing for implicit TLS); from then on replies and
  // commands go through TLS. False when the handshake failed.
  bool StartTLS(const TTestTLSContext& AContext, std::chrono::milliseconds ATimeout = std::chrono::seconds(10));
  // The control connection's TLS, null while plain.
  TTestTLSConnection* TLS() { return FTLS.get(); }
  // Whether the connection has been closed by this side or by the client.
  bool Closed() const { return !FSocket.IsOpen() || FClientClosed; }

  // The control socket (its local and peer addresses, raw access).
  TTestSocket& Control() { return FSocket; }
  // The client's address as seen by the server.
  std::string ClientAddress() const { return FSocket.PeerAddress(); }
  // The server that runs this session.
  TScriptedFtpServer& Server() { return FServer; }
  // Free storage for a test's handlers that keep state across commands of one session.
  std::map<std::string, std::string> Vars;

  // Serves commands until the connection ends or the server stops (used by the server).
  void Run();

private:
  bool ReadLine(std::string& ALine);

  TScriptedFtpServer& FServer;
  TTestSocket FSocket;
  std::unique_ptr<TTestTLSConnection> FTLS;
  std::string FBuffer;
  bool FClientClosed = false;
};

class TScriptedFtpServer {
public:
  // A handler for one command: the session and the text after the first blank.
  using THandler = std::function<void(TScriptedFtpSession& ASession, const std::string& AArgument)>;

  // Listens on AAddress (a loopback address) at a port that the system chooses and starts serving.
  explicit TScriptedFtpServer(const std::string& AAddress = "127.0.0.1");
  // Stops serving (Stop).
  virtual ~TScriptedFtpServer();
  TScriptedFtpServer(const TScriptedFtpServer&) = delete;
  TScriptedFtpServer& operator=(const TScriptedFtpServer&) = delete;

  // The listening address and port.
  const std::string& Address() const { return FAddress; }
  int Port() const { return FPort; }

  // Answers AVerb (upper case, e.g. "USER") with AHandler from now on.
  void On(const std::string& AVerb, THandler AHandler);
  // Answers AVerb with a fixed reply (CR LF added unless the text ends in LF).
  void Reply(const std::string& AVerb, const std::string& AText);
  // Answers AVerb with these replies in turn; after the last one, the last one again.
  void ReplySequence(const std::string& AVerb, std::vector<std::string> ATexts);
  // Runs AHandler when a client connects, instead of sending the greeting.
  void OnConnect(THandler AHandler);
  // Sends this greeting (CR LF added unless it ends in LF) when a client connects.
  void Greeting(const std::string& AText);

  // Every command line the client sent, in order, without its CR LF.
  std::vector<std::string> Commands() const;
  // Every byte the client sent, exactly.
  std::string Received() const;
  // Control connections accepted, and ended (by either side), so far.
  int SessionsStarted() const;
  int SessionsEnded() const;
  // Waits (bounded) until at least ACount command lines have arrived.
  bool WaitForCommands(size_t ACount, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) const;
  // Waits (bounded) until at least ACount control connections have ended.
  bool WaitForSessionsEnded(int ACount, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) const;
  // Whether the server is stopping (handlers that wait should give up).
  bool Stopping() const { return FStop; }
  // Stops serving: a running handler is asked to give up (Stopping), its
  // session's socket is closed and the thread is joined, so no handler runs
  // afterwards. Call it from the test's thread; calling it again does nothing.
  void Stop();

  // The default answers: greeting 220, USER 331, PASS 230, TYPE 200,
  // SYST "215 UNIX Type: L8", NOOP 200, QUIT 221 and close; anything else 502.
  static void DefaultHandler(TScriptedFtpSession& ASession, const std::string& AVerb, const std::string& AArgument);

private:
  friend class TScriptedFtpSession;
  void Serve();
  void Dispatch(TScriptedFtpSession& ASession, const std::string& ALine);
  void Record(const std::string& ABytes, const std::string* ALine);

  std::string FAddress;
  int FPort = 0;
  TTestSocket FListener;
  std::atomic<bool> FStop{false};
  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  std::map<std::string, THandler> FHandlers;
  THandler FConnectHandler;
  std::vector<std::string> FCommands;
  std::string FReceived;
  int FSessionsStarted = 0;
  int FSessionsEnded = 0;
  std::thread FThread;
};
