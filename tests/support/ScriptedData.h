// Data connections for the scripted FTP server: PORT and PASV handlers and
// transfer commands whose data connection behaves as a test scripts it
// (bytes sent or received, an early close, a stall, no connection at all, a
// connection from another local address first, a hostile PASV address).
//
//   TScriptedFtpServer server;
//   TScriptedData data(server);
//   data.Download("RETR", std::string(100000, 'x'));
//   data.Upload("STOR");
//   ... ftp.Retrieve("name", stream, false); ... data.Uploaded() ...
//
// The handlers run on the server's thread; the accessors may be called from
// the test's thread at any time.
#pragma once

#include "ScriptedFtpServer.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// How the server side behaves in one transfer.
struct TDataScript {
  // The preliminary reply to the transfer command.
  std::string Preliminary = "150 Opening data connection.";
  // The replies sent after the data connection has been closed.
  std::vector<std::string> Final = {"226 Transfer complete."};
  // Active mode: the local address to connect from (empty: the server's own).
  std::string FromIP;
  // Active mode: before the real connection, one from 127.0.0.2 that sends these bytes.
  std::string ForeignBytes;
  // Never open (active) or accept (passive) the data connection; no final reply.
  bool NeverConnect = false;
  // Downloads: send only this many bytes, then close (-1: all of them).
  long long CloseAfter = -1;
  // Downloads: after the bytes, keep the connection open without sending
  // until the client closes it; no final reply.
  bool Stall = false;
  // Uploads: never read, so the client's sends stop moving; no final reply.
  bool StallUpload = false;
  // Split the bytes into sends of this size (0: one send).
  size_t Chunk = 0;
  // Downloads: wait this long after opening the data connection before sending.
  std::chrono::milliseconds Delay{0};
  // Downloads, active mode: send the final replies first and connect this long
  // after them, as a busy loopback may deliver a connection after a reply sent later.
  std::optional<std::chrono::milliseconds> ConnectAfterFinal;
};

class TScriptedData {
public:
  // Installs PORT, PASV, EPRT and EPSV handlers on AServer (EPSV listens on
  // the server's own address, so it serves an IPv6 server).
  explicit TScriptedData(TScriptedFtpServer& AServer);
  ~TScriptedData();

  // Serves AVerb as a download of ABytes.
  void Download(const std::string& AVerb, std::string ABytes, TDataScript AScript = {});
  // Serves AVerb as an upload; the bytes received become Uploaded().
  void Upload(const std::string& AVerb, TDataScript AScript = {});
  // Makes the PASV reply name AHost instead of the server's address; a trap
  // listener on AHost (same port) notices any connection made to it.
  void AdvertisePassiveHost(const std::string& AHost);
  // Replaces the whole PASV and EPSV reply with AText (then nothing is listened on).
  void PassiveReplyText(const std::string& AText);

  // The bytes of the last upload.
  std::string Uploaded() const;
  // The argument of the last transfer command.
  std::string LastArgument() const;
  // Whether anything connected to the advertised (trap) host.
  bool TrapConnected() const;
  // How many data connections the server has opened or accepted.
  int DataConnections() const;

  // Opens the data connection of the current transfer as AScript says
  // (connects to the PORT address, or accepts on the PASV listener);
  // an unopened socket when the client never came. For custom handlers.
  TTestSocket Open(const TDataScript& AScript);

  // How long the server waits for the client's passive connection or an upload's end.
  static constexpr std::chrono::seconds KWait{10};

private:
  struct TState;
  void Record(const std::string& AArgument);
  // Shared with the handlers, which may run until the server stops.
  std::shared_ptr<TState> FState;
};
