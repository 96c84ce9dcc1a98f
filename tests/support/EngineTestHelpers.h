// Small helpers shared by the engine tests: a recorder of status reports, an
// assertion on an exception's class and exact message together, the
// log-in of an engine to the scripted server and a listener that never
// takes a connection.
#pragma once

#include "IdComponent.h"
#include "IdFTP.h"
#include "ScriptedFtpServer.h"
#include "TestSocket.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <vector>

// How ConnectTo opens the session.
struct TLogin {
  std::string Username = "u";
  std::string Password = "p";
  int32_t ReadTimeout = 0;
  bool Passive = false;
  bool AutoLogin = true;
};

// Points AFtp at AServer, sets ALogin's fields and runs OpenSession(ALogin.AutoLogin, -1).
// Throws what OpenSession throws.
inline void ConnectTo(TIdFTP& AFtp, const TScriptedFtpServer& AServer, const TLogin& ALogin = {}) {
  AFtp.Host = AServer.Address();
  AFtp.Port = AServer.Port();
  AFtp.Username = ALogin.Username;
  AFtp.Password = ALogin.Password;
  AFtp.ReadTimeout = ALogin.ReadTimeout;
  AFtp.Passive = ALogin.Passive;
  AFtp.OpenSession(ALogin.AutoLogin, -1);
}

// Opens AClient to a fresh loopback listener and returns the peer's end of
// the connection. Throws what OpenConnection throws; fails the test when no
// connection arrives.
inline TTestSocket ConnectToPeer(TIdTCPClient& AClient) {
  TTestSocket listener = TTestSocket::Listen("127.0.0.1", 0);
  AClient.Host = "127.0.0.1";
  AClient.Port = listener.LocalPort();
  AClient.OpenConnection(-1);
  auto accepted = listener.Accept(std::chrono::seconds(10));
  if (!accepted) throw std::runtime_error("the client's connection never arrived");
  return std::move(*accepted);
}

// A listener whose accept queue is full, so a further connect gets no answer.
struct TSilentListener {
  TTestSocket Listener;
  TTestSocket Filler;
  TSilentListener() {
    Listener = TTestSocket::Listen("127.0.0.1", 0);
    ::listen(Listener.Handle(), 0);
    Filler = TTestSocket::Connect("127.0.0.1", Listener.LocalPort());
  }
};

// Collects every status text that a component reports, in order.
struct TStatusLog {
  std::vector<std::string> Texts;
  // Installs the recorder as AComponent's OnStatus.
  void Attach(TIdComponent& AComponent) {
    AComponent.OnStatus = [this](TIdComponent*, TIdStatus, const std::string& AText) { Texts.push_back(AText); };
  }
};

// Runs AAction and checks that it throws exactly class E (or a subclass) with AMessage.
template <typename E>
::testing::AssertionResult ThrowsWithMessage(const std::function<void()>& AAction, const std::string& AMessage) {
  try {
    AAction();
  } catch (const E& e) {
    if (e.what() == AMessage) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "message was \"" << e.what() << "\", expected \"" << AMessage << "\"";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "threw another class with \"" << e.what() << "\"";
  }
  return ::testing::AssertionFailure() << "nothing was thrown";
}
