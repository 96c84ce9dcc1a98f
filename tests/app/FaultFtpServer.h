#pragma once
// A scripted FTP server for window tests that breaks its session at one
// chosen step: the greeting, a command's reply, or a transfer (LIST, RETR,
// STOR over active-mode data connections) before its first reply, in the
// middle of a reply line, in the middle of the data, before or after its
// final reply; by closing the control connection in order (after a farewell
// reply or not) or by resetting it.
// "/home/user" holds a directory "a" and the files of PutFile.
//
//   TFaultFtpServer server;
//   server.Arm({"RETR", TFault::fsInData, TFault::fmReset});
//   ... Save As of data.bin: the session ends half-way through the bytes ...

#include "ScriptedFtpServer.h"
#include "TestSocket.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

// Where and how the server breaks its session.
struct TFault {
  enum TStage {
    fsNone,
    fsBeforeReply,
    fsInReplyLine,
    fsInData,
    fsBeforeFinalReply,
    fsAfterFinalReply
  };
  // fmFarewell: says "421 Timeout." and closes in order, as at an idle timeout.
  enum TMode { fmClose, fmReset, fmFarewell };
  // The command's verb, or "GREETING" for the server's first reply.
  std::string Verb;
  TStage Stage = fsNone;
  TMode Mode = fmClose;
};

class TFaultFtpServer : public TScriptedFtpServer {
 public:
  TFaultFtpServer() { AnswerAsUsual(); }

  // The handlers use the members below: the thread stops before they die.
  ~TFaultFtpServer() override { Stop(); }

  // Answers every command as a new server does again, after a test replaced
  // some answers (an armed fault stays armed).
  void AnswerAsUsual() {
    OnConnect([this](TScriptedFtpSession& s, const std::string&) {
      Answer(s, "GREETING", "220 Fault server ready.");
    });
    On("USER", [this](TScriptedFtpSession& s, const std::string&) {
      Answer(s, "USER", "331 Password required.");
    });
    On("PASS",
       [this](TScriptedFtpSession& s, const std::string&) { Answer(s, "PASS", "230 Logged in."); });
    On("PWD", [this](TScriptedFtpSession& s, const std::string&) {
      Answer(s, "PWD", "257 \"" + Dir(s) + "\" is the current directory.");
    });
    On("CWD", [this](TScriptedFtpSession& s, const std::string& path) {
      s.Vars["dir"] = path;
      Answer(s, "CWD", "250 Directory changed.");
    });
    On("PORT", [this](TScriptedFtpSession& s, const std::string& argument) {
      s.Vars["port"] = argument;
      Answer(s, "PORT", "200 PORT command successful.");
    });
    On("SIZE", [this](TScriptedFtpSession& s, const std::string& name) {
      Answer(s, "SIZE", "213 " + std::to_string(File(name).size()));
    });
    On("LIST", [this](TScriptedFtpSession& s, const std::string&) {
      const std::string listing = Listing(Dir(s));
      Transfer(s, "LIST", &listing);
    });
    On("RETR", [this](TScriptedFtpSession& s, const std::string& name) {
      const std::string content = File(name);
      Transfer(s, "RETR", &content);
    });
    On("STOR",
       [this](TScriptedFtpSession& s, const std::string&) { Transfer(s, "STOR", nullptr); });
  }

  // Breaks the session at this step, once.
  void Arm(const TFault& fault) {
    std::lock_guard lock(FLock);
    FFault = fault;
  }
  // A file of "/home/user": listed, and served by SIZE and RETR.
  void PutFile(const std::string& name, const std::string& content) {
    std::lock_guard lock(FLock);
    FFiles[name] = content;
  }
  // The bytes that the last complete STOR received.
  std::string Uploaded() {
    std::lock_guard lock(FLock);
    return FUploaded;
  }

  // Connects to the address of the session's last PORT ("h1,h2,h3,h4,p1,p2").
  static TTestSocket DataConnection(TScriptedFtpSession& s) {
    int p[6] = {};
    std::sscanf(s.Vars["port"].c_str(), "%d,%d,%d,%d,%d,%d", &p[0], &p[1], &p[2], &p[3], &p[4],
                &p[5]);
    const std::string ip = std::to_string(p[0]) + "." + std::to_string(p[1]) + "." +
                           std::to_string(p[2]) + "." + std::to_string(p[3]);
    return TTestSocket::Connect(ip, p[4] * 256 + p[5]);
  }

 private:
  std::mutex FLock;
  TFault FFault;
  std::map<std::string, std::string> FFiles;
  std::string FUploaded;

  static std::string Dir(TScriptedFtpSession& s) {
    const auto it = s.Vars.find("dir");
    return it == s.Vars.end() ? "/home/user" : it->second;
  }

  std::string File(const std::string& name) {
    std::lock_guard lock(FLock);
    const auto it = FFiles.find(name);
    return it == FFiles.end() ? std::string() : it->second;
  }

  std::string Listing(const std::string& dir) {
    if (dir != "/home/user")
      return "-rw-r--r--   1 user     group           3 Jan  1 12:00 inner.txt\r\n";
    std::string listing = "drwxr-xr-x   2 user     group        4096 Jan  1 12:00 a\r\n";
    std::lock_guard lock(FLock);
    for (const auto& [name, content] : FFiles) {
      char size[16];
      std::snprintf(size, sizeof size, "%12zu", content.size());
      listing +=
          std::string("-rw-r--r--   1 user     group") + size + " Jan  1 12:00 " + name + "\r\n";
    }
    return listing;
  }

  // The armed fault when it is for this verb (then disarmed), else none.
  TFault Take(const std::string& verb) {
    std::lock_guard lock(FLock);
    if (FFault.Verb != verb)
      return {};
    const TFault fault = FFault;
    FFault = {};
    return fault;
  }

  static void Break(TScriptedFtpSession& s, const TFault& fault) {
    if (fault.Mode == TFault::fmFarewell)
      s.Reply("421 Timeout.");
    if (fault.Mode == TFault::fmReset)
      s.Reset();
    else
      s.Close();
  }

  // Sends a reply unless the fault comes before it or in its middle; true
  // when the session goes on.
  static bool Say(TScriptedFtpSession& s, const TFault& fault, const std::string& reply) {
    if (fault.Stage == TFault::fsBeforeReply) {
      Break(s, fault);
      return false;
    }
    if (fault.Stage == TFault::fsInReplyLine) {
      s.Send(reply.substr(0, reply.size() / 2));
      s.Delay(std::chrono::milliseconds(50));  // the half line arrives first
      Break(s, fault);
      return false;
    }
    s.Reply(reply);
    return true;
  }

  void Answer(TScriptedFtpSession& s, const std::string& verb, const std::string& reply) {
    Say(s, Take(verb), reply);
  }

  // A download of `content`, or an upload when it is null.
  void Transfer(TScriptedFtpSession& s, const std::string& verb, const std::string* content) {
    const TFault fault = Take(verb);
    if (!Say(s, fault, "150 Opening BINARY mode data connection."))
      return;
    TTestSocket data = DataConnection(s);
    const bool inData = fault.Stage == TFault::fsInData;
    if (content) {
      data.SendAll(inData ? content->substr(0, content->size() / 2) : *content);
    } else if (inData) {
      data.ReceiveSome(std::chrono::seconds(10));
    } else {
      const std::string received = data.ReceiveAll(std::chrono::seconds(10));
      std::lock_guard lock(FLock);
      FUploaded = received;
    }
    if (inData && fault.Mode == TFault::fmReset)
      data.Reset();
    data.Close();
    if (inData || fault.Stage == TFault::fsBeforeFinalReply)
      return Break(s, fault);
    s.Reply("226 Transfer complete.");
    if (fault.Stage == TFault::fsAfterFinalReply)
      Break(s, fault);
  }
};
