#pragma once
// The scripted server of the window's file command tests: a directory tree
// (TListingFtpServer) plus files of the current directory.

#include "ListingFtpServer.h"
#include "TestSocket.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

// A listing line for a file of the given size and name.
inline std::string FileLine(const std::string& name, std::size_t size) {
  char sizeText[16];
  std::snprintf(sizeText, sizeof sizeText, "%12zu", size);
  return std::string("-rw-r--r--   1 user     group") + sizeText + " Jan  1 12:00 " + name;
}

// The directory tree of TListingFtpServer plus files: SIZE, RETR and STOR
// over active-mode data connections, DELE and MKD; any of them can be refused.
class TFileFtpServer : public TListingFtpServer {
public:
  TFileFtpServer() {
    On("SIZE", [this](TScriptedFtpSession& s, const std::string& name) {
      std::lock_guard lock(FFilesLock);
      const auto file = FFiles.find(name);
      if (FRefusedVerbs.count("SIZE") || file == FFiles.end())
        s.Reply("550 Could not get file size.");
      else
        s.Reply("213 " + std::to_string(file->second.size()));
    });
    On("RETR", [this](TScriptedFtpSession& s, const std::string& name) { Retrieve(s, name); });
    On("STOR", [this](TScriptedFtpSession& s, const std::string& name) { Store(s, name); });
    On("DELE", [this](TScriptedFtpSession& s, const std::string& name) {
      std::lock_guard lock(FFilesLock);
      if (FRefusedVerbs.count("DELE") || FFiles.erase(name) == 0)
        return s.Reply("550 " + name + ": No such file.");
      s.Reply("250 DELE command successful.");
    });
    On("MKD", [this](TScriptedFtpSession& s, const std::string& name) {
      std::lock_guard lock(FFilesLock);
      if (FRefusedVerbs.count("MKD"))
        return s.Reply("550 Create directory operation failed.");
      s.Reply("257 \"" + name + "\" created.");
    });
  }

  // The handlers use the members below: the thread stops before they die.
  ~TFileFtpServer() override { Stop(); }

  // A file that SIZE and RETR serve, also shown in the directory's listing.
  void PutFile(const std::string& name, const std::string& content) {
    std::lock_guard lock(FFilesLock);
    FFiles[name] = content;
  }
  std::map<std::string, std::string> Files() {
    std::lock_guard lock(FFilesLock);
    return FFiles;
  }
  // Makes every later command of this verb fail with a 550 (SIZE, RETR, STOR, DELE, MKD).
  void RefuseFileCommand(const std::string& verb) {
    std::lock_guard lock(FFilesLock);
    FRefusedVerbs[verb] = true;
  }
  // RETR sends this many bytes of the file, then ends with 451.
  void BreakRetrieveAfter(std::size_t bytes) {
    std::lock_guard lock(FFilesLock);
    FBreakAfter = bytes;
  }
  // RETR sends this many bytes of the file, then aborts on its own: this
  // code (426 or 450) and then 226, as servers end a transfer they gave up.
  void AbortRetrieveAfter(std::size_t bytes, int code) {
    std::lock_guard lock(FFilesLock);
    FBreakAfter = bytes;
    FAbortCode = code;
  }

private:
  std::mutex FFilesLock;
  std::map<std::string, std::string> FFiles;
  std::map<std::string, bool> FRefusedVerbs;
  std::size_t FBreakAfter = std::string::npos;
  int FAbortCode = 0;

  TTestSocket DataConnection(TScriptedFtpSession& s) {
    std::string ip;
    int port = 0;
    const std::string& argument = s.Vars["port"];
    int parts[6] = {};
    std::sscanf(argument.c_str(), "%d,%d,%d,%d,%d,%d", &parts[0], &parts[1], &parts[2], &parts[3],
                &parts[4], &parts[5]);
    ip = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) +
         "." + std::to_string(parts[3]);
    port = parts[4] * 256 + parts[5];
    return TTestSocket::Connect(ip, port);
  }

  void Retrieve(TScriptedFtpSession& s, const std::string& name) {
    std::string content;
    std::size_t breakAfter;
    int abortCode;
    {
      std::lock_guard lock(FFilesLock);
      const auto file = FFiles.find(name);
      if (FRefusedVerbs.count("RETR") || file == FFiles.end())
        return s.Reply("550 " + name + ": No such file.");
      content = file->second;
      breakAfter = FBreakAfter;
      abortCode = FAbortCode;
    }
    s.Reply("150 Opening BINARY mode data connection.");
    TTestSocket channel = DataConnection(s);
    channel.SendAll(content.substr(0, breakAfter));
    channel.Close();
    if (abortCode != 0 && breakAfter < content.size()) {
      s.Reply(std::to_string(abortCode) + " Connection closed; transfer aborted.");
      return s.Reply("226 Abort successful.");
    }
    s.Reply(breakAfter < content.size() ? "451 Local error: transfer aborted."
                                        : "226 Transfer complete.");
  }

  void Store(TScriptedFtpSession& s, const std::string& name) {
    {
      std::lock_guard lock(FFilesLock);
      if (FRefusedVerbs.count("STOR"))
        return s.Reply("550 Permission denied.");
    }
    s.Reply("150 Ok to send data.");
    TTestSocket channel = DataConnection(s);
    const std::string content = channel.ReceiveAll(std::chrono::seconds(10));
    PutFile(name, content);
    s.Reply("226 Transfer complete.");
  }
};
