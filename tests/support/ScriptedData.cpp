/*
 * Gives the scripted FTP server its data connections. The handlers for PORT, EPRT, EPSV and PASV
 * leave either a client address or a listener in a shared state, and the transfer handlers turn
 * that into a connected socket through TState::Open, then send or receive as their script says.
 * The handlers run on the server's thread while a test reads the results, so a mutex guards the
 * state. Each handler owns a share of the state, not a pointer to the TScriptedData, and so can
 * outlive that object.
 */
#include "ScriptedData.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// PortIP selects the mode of the next transfer: with an address in it the server connects out, and
// when it is empty the server accepts on PassiveListener.
struct TScriptedData::TState {
  mutable std::mutex Mutex;
  TScriptedFtpServer* Server = nullptr;
  // Where the last PORT said to connect; empty after PASV.
  std::string PortIP;
  int PortPort = 0;
  // The listener of the last PASV, and the trap on the advertised host.
  TTestSocket PassiveListener;
  mutable TTestSocket Trap;
  std::string AdvertisedHost;
  std::string PassiveText;
  mutable bool TrapHit = false;
  std::string Uploaded;
  std::string LastArgument;
  int Connections = 0;

  void Record(const std::string& AArgument) {
    std::lock_guard lock(Mutex);
    LastArgument = AArgument;
  }

  // Takes the address or listener under the lock but connects or waits without it, so the
  // accessors do not block for up to KWait. The listener is moved out and serves one transfer, so
  // the next passive one needs a new PASV or EPSV; a PORT address stays until one of those clears
  // it.
  TTestSocket Open(const TDataScript& AScript) {
    if (AScript.NeverConnect) return TTestSocket();
    std::string ip;
    int port = 0;
    TTestSocket listener;
    {
      std::lock_guard lock(Mutex);
      ip = PortIP;
      port = PortPort;
      listener = std::move(PassiveListener);
    }
    TTestSocket data;
    if (!ip.empty()) {
      // The foreign connection reaches the client's listener before the real one, so a client that
      // takes the first caller unchecked would read these bytes as its data.
      if (!AScript.ForeignBytes.empty()) {
        TTestSocket foreign = TTestSocket::Connect(ip, port, "127.0.0.2");
        foreign.SendAll(AScript.ForeignBytes);
        foreign.Close();
      }
      data = TTestSocket::Connect(ip, port, AScript.FromIP);
    } else {
      if (!listener.IsOpen()) return TTestSocket();
      auto accepted = listener.Accept(KWait);
      if (!accepted) return TTestSocket();
      data = std::move(*accepted);
    }
    // Counts only the connection handed back to the transfer; the foreign one is left out.
    std::lock_guard lock(Mutex);
    ++Connections;
    return data;
  }
};

namespace {

std::string PassiveNumbers(const std::string& AHost, int APort) {
  std::string numbers = AHost;
  std::replace(numbers.begin(), numbers.end(), '.', ',');
  return numbers + "," + std::to_string(APort / 256) + "," + std::to_string(APort % 256);
}

// Reads "h1,h2,h3,h4,p1,p2" (RFC 959 4.1.2).
bool ParsePort(const std::string& AText, std::string& AIP, int& APort) {
  int h[4], p[2];
  if (std::sscanf(AText.c_str(), "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6) return false;
  AIP = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) + "." + std::to_string(h[3]);
  APort = p[0] * 256 + p[1];
  return true;
}

// Reads "<d><proto><d><address><d><port><d>" (RFC 2428 2).
bool ParseExtendedPort(const std::string& AText, std::string& AIP, int& APort) {
  // The first character is the delimiter, whatever it is. "|2|::1|50000|" splits into "2", "::1"
  // and "50000"; start reaches the end of the text only if the last character is a delimiter too.
  // The protocol field is not used, since the address itself shows its family.
  if (AText.size() < 7) return false;
  const char d = AText[0];
  std::vector<std::string> fields;
  size_t start = 1;
  for (size_t at; (at = AText.find(d, start)) != std::string::npos; start = at + 1)
    fields.push_back(AText.substr(start, at - start));
  if (fields.size() != 3 || start != AText.size()) return false;
  AIP = fields[1];
  APort = std::atoi(fields[2].c_str());
  return APort > 0;
}

}  // namespace

TScriptedData::TScriptedData(TScriptedFtpServer& AServer) : FState(std::make_shared<TState>()) {
  FState->Server = &AServer;
  auto state = FState;
  AServer.On("PORT", [state](TScriptedFtpSession& s, const std::string& argument) {
    std::lock_guard lock(state->Mutex);
    if (!ParsePort(argument, state->PortIP, state->PortPort)) return s.Reply("501 Bad PORT.");
    // A PORT replaces an earlier PASV, so the listener that one left is dropped.
    state->PassiveListener = TTestSocket();
    s.Reply("200 PORT command successful.");
  });
  AServer.On("EPRT", [state](TScriptedFtpSession& s, const std::string& argument) {
    std::lock_guard lock(state->Mutex);
    if (!ParseExtendedPort(argument, state->PortIP, state->PortPort)) return s.Reply("501 Bad EPRT.");
    state->PassiveListener = TTestSocket();
    s.Reply("200 EPRT command successful.");
  });
  AServer.On("EPSV", [state](TScriptedFtpSession& s, const std::string&) {
    std::lock_guard lock(state->Mutex);
    // Clearing the address switches Open to passive mode, also when a scripted reply is sent
    // below.
    state->PortIP.clear();
    if (!state->PassiveText.empty()) return s.Reply(state->PassiveText);
    // Port 0 lets the system choose a free port, which LocalPort then reports for the reply.
    state->PassiveListener = TTestSocket::Listen(state->Server->Address(), 0);
    s.Reply("229 Entering Extended Passive Mode (|||" + std::to_string(state->PassiveListener.LocalPort()) + "|)");
  });
  AServer.On("PASV", [state](TScriptedFtpSession& s, const std::string&) {
    std::lock_guard lock(state->Mutex);
    state->PortIP.clear();
    if (!state->PassiveText.empty()) return s.Reply(state->PassiveText);
    state->PassiveListener = TTestSocket::Listen(state->Server->Address(), 0);
    const int port = state->PassiveListener.LocalPort();
    std::string host = state->Server->Address();
    if (!state->AdvertisedHost.empty()) {
      host = state->AdvertisedHost;
      // The trap has the same port number as the real listener but another address. A client that
      // follows the advertised host lands in the trap, and one that keeps to the server's own
      // address reaches the listener.
      state->Trap = TTestSocket::Listen(host, port);
    }
    s.Reply("227 Entering Passive Mode (" + PassiveNumbers(host, port) + ").");
  });
}

TScriptedData::~TScriptedData() = default;

void TScriptedData::AdvertisePassiveHost(const std::string& AHost) {
  std::lock_guard lock(FState->Mutex);
  FState->AdvertisedHost = AHost;
}

void TScriptedData::PassiveReplyText(const std::string& AText) {
  std::lock_guard lock(FState->Mutex);
  FState->PassiveText = AText;
}

std::string TScriptedData::Uploaded() const {
  std::lock_guard lock(FState->Mutex);
  return FState->Uploaded;
}

std::string TScriptedData::LastArgument() const {
  std::lock_guard lock(FState->Mutex);
  return FState->LastArgument;
}

int TScriptedData::DataConnections() const {
  std::lock_guard lock(FState->Mutex);
  return FState->Connections;
}

bool TScriptedData::TrapConnected() const {
  std::lock_guard lock(FState->Mutex);
  // A connection waits in the trap's listen queue until somebody asks, so a zero-wait accept is
  // enough to find it. The result is kept in TrapHit, so later calls still return true after that
  // connection has been taken.
  if (!FState->TrapHit && FState->Trap.IsOpen())
    FState->TrapHit = FState->Trap.Accept(std::chrono::milliseconds(0)).has_value();
  return FState->TrapHit;
}

void TScriptedData::Record(const std::string& AArgument) { FState->Record(AArgument); }

TTestSocket TScriptedData::Open(const TDataScript& AScript) { return FState->Open(AScript); }

void TScriptedData::Download(const std::string& AVerb, std::string ABytes, TDataScript AScript) {
  auto state = FState;
  FState->Server->On(AVerb, [state, bytes = std::move(ABytes), script = std::move(AScript)](
                                TScriptedFtpSession& s, const std::string& argument) {
    state->Record(argument);
    s.Reply(script.Preliminary);
    if (script.Preliminary.rfind("1", 0) != 0) return;  // refused: no data connection
    // This path sends all the bytes at once and ignores Delay, CloseAfter, Chunk and Stall.
    if (script.ConnectAfterFinal) {
      for (const std::string& reply : script.Final) s.Reply(reply);
      s.Delay(*script.ConnectAfterFinal);
      TTestSocket late = state->Open(script);
      late.SendAll(bytes);
      return;
    }
    TTestSocket data = state->Open(script);
    // No data connection means no final reply either: the client is left with the preliminary one.
    if (!data.IsOpen()) return;
    s.Delay(script.Delay);
    // With 100000 bytes, CloseAfter 1000 and Chunk 300 the sends are 300, 300, 300 and 100 bytes.
    // A Chunk of 0 becomes the whole count, raised to at least 1 so that the step is never zero.
    const size_t count = script.CloseAfter < 0 ? bytes.size() : std::min(bytes.size(), size_t(script.CloseAfter));
    const size_t chunk = script.Chunk ? script.Chunk : std::max<size_t>(count, 1);
    for (size_t pos = 0; pos < count; pos += chunk) data.SendAll(bytes.substr(pos, std::min(chunk, count - pos)));
    if (script.Stall) {
      // Hold the connection without sending until the client gives up.
      while (!s.Server().Stopping() && data.WaitReadable(std::chrono::milliseconds(20)) == 0) {
      }
      return;
    }
    // The close marks the end of the file for the client, so it comes before the final replies; a
    // client that reads to the end first would otherwise wait.
    data.Close();
    for (const std::string& reply : script.Final) s.Reply(reply);
  });
}

void TScriptedData::Upload(const std::string& AVerb, TDataScript AScript) {
  auto state = FState;
  FState->Server->On(AVerb, [state, script = std::move(AScript)](TScriptedFtpSession& s,
                                                                       const std::string& argument) {
    state->Record(argument);
    s.Reply(script.Preliminary);
    if (script.Preliminary.rfind("1", 0) != 0) return;
    TTestSocket data = state->Open(script);
    if (!data.IsOpen()) return;
    // Watches the control connection, not the data connection, where the client's unread bytes
    // would count as readable at once. The wait ends when the client sends a command or closes.
    if (script.StallUpload) {
      // Never read: the client's sends fill the windows and stop.
      while (!s.Server().Stopping() && s.Control().WaitReadable(std::chrono::milliseconds(20)) == 0) {
      }
      return;
    }
    // Received without the lock, as it may take as long as KWait. The bytes are stored before the
    // final reply goes out, so a test that has seen the reply finds them in Uploaded().
    std::string received = data.ReceiveAll(KWait);
    {
      std::lock_guard lock(state->Mutex);
      state->Uploaded = std::move(received);
    }
    for (const std::string& reply : script.Final) s.Reply(reply);
  });
}
