#pragma once
// A scripted FTP server with a small directory tree for window tests: PWD,
// CWD, CDUP and LIST (over an active-mode data connection to the PORT
// address) act on per-directory listings set up by the test. Everything the
// client sent is in Commands().

#include "ScriptedFtpServer.h"
#include "TestSocket.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class TListingFtpServer : public TScriptedFtpServer {
 public:
  // Serves `root` as the directory after login, with a UNIX system type.
  explicit TListingFtpServer(std::string root = "/home/user") : FRoot(std::move(root)) {
    On("PWD", [this](TScriptedFtpSession& s, const std::string&) {
      if (Refused("PWD")) {
        s.Reply("550 PWD not allowed.");
        return;
      }
      s.Reply("257 \"" + Dir(s) + "\" is the current directory.");
    });
    On("CWD", [this](TScriptedFtpSession& s, const std::string& path) {
      if (Refused("CWD")) {
        s.Reply("550 " + path + ": No such file or directory.");
        return;
      }
      s.Vars["dir"] = path;
      s.Reply("250 Directory changed.");
    });
    On("CDUP", [this](TScriptedFtpSession& s, const std::string&) {
      if (Refused("CDUP")) {
        s.Reply("550 Cannot go up.");
        return;
      }
      std::string dir = Dir(s);
      const auto slash = dir.find_last_of("/\\");
      dir = slash == 0 || slash == std::string::npos ? dir.substr(0, 1) : dir.substr(0, slash);
      s.Vars["dir"] = dir;
      s.Reply("250 Directory changed.");
    });
    On("PORT", [](TScriptedFtpSession& s, const std::string& argument) {
      s.Vars["port"] = argument;
      s.Reply("200 PORT command successful.");
    });
    On("LIST", [this](TScriptedFtpSession& s, const std::string&) { List(s); });
  }

  // The handlers use the members below: the thread stops before they die.
  ~TListingFtpServer() override { Stop(); }

  // The listing lines of a directory (each sent with CR LF).
  void SetListing(const std::string& dir, std::vector<std::string> lines) {
    std::lock_guard lock(FLock);
    FListings[dir] = std::move(lines);
  }
  // Makes the next commands of this verb fail (PWD, CWD, CDUP, LIST).
  void Refuse(const std::string& verb, bool refused = true) {
    std::lock_guard lock(FLock);
    FRefused[verb] = refused;
  }
  // Makes LIST send its 150 and then nothing on the data connection until
  // the client goes away or the server stops.
  void HangListing(bool hang = true) {
    std::lock_guard lock(FLock);
    FHang = hang;
  }
  // Delays LIST's data by this much.
  void DelayListing(std::chrono::milliseconds delay) {
    std::lock_guard lock(FLock);
    FListDelay = delay;
  }

  // "h1,h2,h3,h4,p1,p2" as given to PORT.
  static void PortAddress(const std::string& argument, std::string& ip, int& port) {
    std::vector<int> parts;
    std::size_t start = 0;
    while (start <= argument.size()) {
      const auto comma = argument.find(',', start);
      parts.push_back(std::stoi(argument.substr(start, comma - start)));
      if (comma == std::string::npos)
        break;
      start = comma + 1;
    }
    ip = std::to_string(parts.at(0)) + "." + std::to_string(parts.at(1)) + "." +
         std::to_string(parts.at(2)) + "." + std::to_string(parts.at(3));
    port = parts.at(4) * 256 + parts.at(5);
  }

 private:
  std::string FRoot;
  std::mutex FLock;
  std::map<std::string, std::vector<std::string>> FListings;
  std::map<std::string, bool> FRefused;
  bool FHang = false;
  std::chrono::milliseconds FListDelay{0};

  std::string Dir(TScriptedFtpSession& s) {
    auto it = s.Vars.find("dir");
    return it == s.Vars.end() ? FRoot : it->second;
  }
  bool Refused(const std::string& verb) {
    std::lock_guard lock(FLock);
    return FRefused[verb];
  }


  void List(TScriptedFtpSession& s) {
    if (Refused("LIST")) {
      s.Reply("550 Cannot list.");
      return;
    }
    std::string ip;
    int port = 0;
    PortAddress(s.Vars["port"], ip, port);
    std::string data;
    bool hang = false;
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(FLock);
      for (const std::string& line : FListings[s.Vars.count("dir") ? s.Vars["dir"] : FRoot])
        data += line + "\r\n";
      hang = FHang;
      delay = FListDelay;
    }
    s.Reply("150 Opening ASCII mode data connection for file list.");
    TTestSocket channel = TTestSocket::Connect(ip, port);
    if (hang) {
      // Nothing comes until the client closes its side or the server stops.
      while (!Stopping() && channel.WaitReadable(std::chrono::milliseconds(50)) == 0) {
      }
      return;
    }
    s.Delay(delay);
    channel.SendAll(data);
    channel.Close();
    s.Reply("226 Transfer complete.");
  }
};
