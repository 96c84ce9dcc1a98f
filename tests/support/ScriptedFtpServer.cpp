/*
 * Plays the server side of FTP control connections on one background thread, one client at a time.
 * Serve accepts a client and greets it, then the session's Run reads its lines, records each in
 * the server's transcript and dispatches it by verb to a handler the test installed or to a
 * default reply. Handlers and transcript are shared with the test's thread under FMutex, and
 * FChanged wakes the calls that wait for progress. Stopping works by polling a flag, so a handler
 * that waits should use Delay or check Stopping, or Stop blocks in its join.
 */
#include "ScriptedFtpServer.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

// The longest that accepting, reading or delaying blocks before the stop flag is looked at again.
constexpr std::chrono::milliseconds KPollSlice(20);

// Text that already ends in a newline goes out unchanged, so a test can script a whole multi-line
// reply or a bare LF; "220 Hi" gets CR LF added.
std::string WithLineEnd(const std::string& AText) {
  return (!AText.empty() && AText.back() == '\n') ? AText : AText + "\r\n";
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 can be in a plain char.
std::string Upper(std::string AText) {
  for (char& c : AText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return AText;
}

}  // namespace

// ---------------------------------------------------------------------------
// Session

TScriptedFtpSession::TScriptedFtpSession(TScriptedFtpServer& AServer, TTestSocket ASocket)
    : FServer(AServer), FSocket(std::move(ASocket)) {}

void TScriptedFtpSession::Reply(const std::string& AText) { Send(WithLineEnd(AText)); }

void TScriptedFtpSession::Send(const std::string& ABytes) {
  // Sending after Close or Reset does nothing, so a handler may go on replying without checking.
  if (!FSocket.IsOpen()) return;
  if (FTLS) {
    FTLS->SendAll(ABytes);
  } else {
    FSocket.SendAll(ABytes);
  }
}

bool TScriptedFtpSession::StartTLS(const TTestTLSContext& AContext, std::chrono::milliseconds ATimeout) {
  // From here on Send and ReadLine go through TLS, even if the handshake fails, so a reply meant
  // to be in the clear must be sent before this call.
  FTLS = std::make_unique<TTestTLSConnection>(AContext, FSocket.Handle());
  return FTLS->Accept(ATimeout);
}

void TScriptedFtpSession::SendSplit(const std::string& ABytes, size_t AChunk, std::chrono::milliseconds ADelay) {
  // A chunk of 0 would never advance the loop. Ten bytes in chunks of 4 go out as 4, 4 and 2, with
  // a delay before the second and the third.
  AChunk = std::max<size_t>(AChunk, 1);
  for (size_t pos = 0; pos < ABytes.size() && !FServer.Stopping(); pos += AChunk) {
    if (pos > 0) Delay(ADelay);
    Send(ABytes.substr(pos, AChunk));
  }
}

// Sleeps in slices so that Stop is noticed early. The added millisecond makes up for the cast
// rounding down: with 0.4 ms left it sleeps 1 ms instead of spinning on 0.
void TScriptedFtpSession::Delay(std::chrono::milliseconds ADelay) {
  auto until = std::chrono::steady_clock::now() + ADelay;
  while (!FServer.Stopping() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
        KPollSlice, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()) +
                        std::chrono::milliseconds(1)));
}

void TScriptedFtpSession::Close() { FSocket.Close(); }

void TScriptedFtpSession::Reset() { FSocket.Reset(); }

// Returns one line with its newline and keeps the rest in FBuffer, so commands that arrive
// together come out one by one. Buffered lines are handed out before the socket or the stop flag
// is looked at, so they are still dispatched after a Close.
bool TScriptedFtpSession::ReadLine(std::string& ALine) {
  for (;;) {
    size_t lf = FBuffer.find('\n');
    if (lf != std::string::npos) {
      ALine = FBuffer.substr(0, lf + 1);
      FBuffer.erase(0, lf + 1);
      return true;
    }
    if (!FSocket.IsOpen() || FServer.Stopping()) return false;
    auto some = FTLS ? FTLS->ReceiveSome(KPollSlice) : FSocket.ReceiveSome(KPollSlice);
    if (!some) {
      // Nothing came within the slice: a negative result ends the session, anything else means the
      // client is just idle.
      if (FSocket.WaitReadable(std::chrono::milliseconds(0)) < 0) return false;
      continue;
    }
    // An empty string, unlike no value, means that the client has closed its side.
    if (some->empty()) {
      FClientClosed = true;
      // An unterminated last line is still part of the transcript.
      if (!FBuffer.empty()) FServer.Record(FBuffer, nullptr);
      return false;
    }
    FBuffer += *some;
  }
}

void TScriptedFtpSession::Run() {
  std::string raw;
  while (ReadLine(raw)) {
    std::string line = raw;
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The raw bytes go to Received() and the line without its ending to Commands(). Recording
    // comes before the dispatch, so a test that has seen the reply also finds the command.
    FServer.Record(raw, &line);
    FServer.Dispatch(*this, line);
  }
}

// ---------------------------------------------------------------------------
// Server

TScriptedFtpServer::TScriptedFtpServer(const std::string& AAddress)
    : FAddress(AAddress), FListener(TTestSocket::Listen(AAddress, 0)) {
  // The listener is already bound, so the port is known and clients can queue as soon as the
  // constructor returns. The thread starts last because Serve uses the other members.
  FPort = FListener.LocalPort();
  FThread = std::thread([this] { Serve(); });
}

TScriptedFtpServer::~TScriptedFtpServer() { Stop(); }

// A second call finds nothing to join and returns. It must not be called from a handler, as the
// thread would then join itself.
void TScriptedFtpServer::Stop() {
  FStop = true;
  if (FThread.joinable()) FThread.join();
}

void TScriptedFtpServer::On(const std::string& AVerb, THandler AHandler) {
  std::lock_guard lock(FMutex);
  // Stored in upper case to match the lookup in Dispatch; a later handler for the same verb
  // replaces the earlier one.
  FHandlers[Upper(AVerb)] = std::move(AHandler);
}

void TScriptedFtpServer::Reply(const std::string& AVerb, const std::string& AText) {
  On(AVerb, [AText](TScriptedFtpSession& s, const std::string&) { s.Reply(AText); });
}

void TScriptedFtpServer::ReplySequence(const std::string& AVerb, std::vector<std::string> ATexts) {
  // Dispatch calls a copy of the handler, so the counter is shared between copies; held by value
  // it would start from 0 each time. It also runs on across sessions.
  auto next = std::make_shared<size_t>(0);
  On(AVerb, [texts = std::move(ATexts), next](TScriptedFtpSession& s, const std::string&) {
    if (texts.empty()) return;
    // The last text repeats: with two texts the third command picks min(2, 1) = 1, the second text
    // again.
    s.Reply(texts[std::min(*next, texts.size() - 1)]);
    ++*next;
  });
}

void TScriptedFtpServer::OnConnect(THandler AHandler) {
  std::lock_guard lock(FMutex);
  FConnectHandler = std::move(AHandler);
}

void TScriptedFtpServer::Greeting(const std::string& AText) {
  OnConnect([AText](TScriptedFtpSession& s, const std::string&) { s.Reply(AText); });
}

std::vector<std::string> TScriptedFtpServer::Commands() const {
  std::lock_guard lock(FMutex);
  return FCommands;
}

std::string TScriptedFtpServer::Received() const {
  std::lock_guard lock(FMutex);
  return FReceived;
}

int TScriptedFtpServer::SessionsStarted() const {
  std::lock_guard lock(FMutex);
  return FSessionsStarted;
}

int TScriptedFtpServer::SessionsEnded() const {
  std::lock_guard lock(FMutex);
  return FSessionsEnded;
}

bool TScriptedFtpServer::WaitForCommands(size_t ACount, std::chrono::milliseconds ATimeout) const {
  std::unique_lock lock(FMutex);
  // Returns at once if enough commands came before the call; the count runs over all sessions
  // since the server started.
  return FChanged.wait_for(lock, ATimeout, [&] { return FCommands.size() >= ACount; });
}

bool TScriptedFtpServer::WaitForSessionsEnded(int ACount, std::chrono::milliseconds ATimeout) const {
  std::unique_lock lock(FMutex);
  return FChanged.wait_for(lock, ATimeout, [&] { return FSessionsEnded >= ACount; });
}

void TScriptedFtpServer::Record(const std::string& ABytes, const std::string* ALine) {
  {
    std::lock_guard lock(FMutex);
    FReceived += ABytes;
    // A null ALine marks an unterminated tail, which joins the raw transcript but is not counted
    // as a command.
    if (ALine) FCommands.push_back(*ALine);
  }
  FChanged.notify_all();
}

void TScriptedFtpServer::DefaultHandler(TScriptedFtpSession& ASession, const std::string& AVerb,
                                        const std::string& AArgument) {
  (void)AArgument;
  // Serve passes an empty verb for a new connection, which makes this reply the default greeting.
  if (AVerb.empty()) {
    ASession.Reply("220 Scripted FTP server ready.");
  } else if (AVerb == "USER") {
    ASession.Reply("331 Password required.");
  } else if (AVerb == "PASS") {
    ASession.Reply("230 Logged in.");
  } else if (AVerb == "TYPE") {
    ASession.Reply("200 Type set.");
  } else if (AVerb == "SYST") {
    ASession.Reply("215 UNIX Type: L8");
  } else if (AVerb == "NOOP") {
    ASession.Reply("200 OK.");
  } else if (AVerb == "QUIT") {
    ASession.Reply("221 Goodbye.");
    ASession.Close();
  } else {
    ASession.Reply("502 Command not implemented.");
  }
}

void TScriptedFtpServer::Dispatch(TScriptedFtpSession& ASession, const std::string& ALine) {
  // Only the first blank separates, so "retr a b.txt" gives the verb "RETR" and the argument "a
  // b.txt". Without a blank the whole line is the verb.
  size_t blank = ALine.find(' ');
  std::string verb = Upper(ALine.substr(0, blank));
  std::string argument = blank == std::string::npos ? std::string() : ALine.substr(blank + 1);
  THandler handler;
  {
    std::lock_guard lock(FMutex);
    auto it = FHandlers.find(verb);
    // The handler is copied and then called without FMutex, so it can call server methods that
    // take the lock, and the test can read the transcript while it runs.
    if (it != FHandlers.end()) handler = it->second;
  }
  if (handler) {
    handler(ASession, argument);
  } else {
    DefaultHandler(ASession, verb, argument);
  }
}

void TScriptedFtpServer::Serve() {
  while (!FStop) {
    // The next client is accepted only after the current session has ended; until then it waits in
    // the listen queue.
    auto client = FListener.Accept(KPollSlice);
    if (!client) continue;
    TScriptedFtpSession session(*this, std::move(*client));
    {
      std::lock_guard lock(FMutex);
      ++FSessionsStarted;
    }
    FChanged.notify_all();
    // An exception that left the thread function would end the whole test process.
    try {
      THandler connect;
      {
        std::lock_guard lock(FMutex);
        connect = FConnectHandler;
      }
      if (connect) {
        connect(session, {});
      } else {
        DefaultHandler(session, {}, {});
      }
      session.Run();
    } catch (...) {
      // A failing handler ends its session; the test sees the connection close.
    }
    // Closed before the session is counted as ended, so whoever wakes from WaitForSessionsEnded
    // finds the connection already closed.
    session.Close();
    {
      std::lock_guard lock(FMutex);
      ++FSessionsEnded;
    }
    FChanged.notify_all();
  }
}
