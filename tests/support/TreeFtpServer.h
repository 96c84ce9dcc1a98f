// A scripted FTP server that serves a small tree of folders and files held
// in memory: PWD, CWD, CDUP, MKD, LIST (UNIX style), SIZE, REST, RETR,
// STOR, DELE, RMD (of an empty folder) and MDTM (of a file given a time) act on it, over active or passive data connections (TScriptedData).
// A test adds what a hostile or odd server does: raw listing lines, folders
// that a CWD leads to elsewhere (links the server resolves), files that are
// listed but gone, a refused REST.
//
//   TTreeFtpServer server;
//   server.AddFile("/pub/a.txt", "alpha");
//   server.AddListingLine("/pub", "-rw-r--r-- 1 u g 5 Jan  1 12:00 ../evil");
//   ... TIdFTPBatch(ftp).DownloadFolder("pub", local) ...
#pragma once

#include "ScriptedData.h"
#include "ScriptedFtpServer.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class TTreeFtpServer : public TScriptedFtpServer {
public:
  // Serves "/" (the directory after log-in) with nothing in it.
  TTreeFtpServer();
  // The handlers use the members below: the thread stops before they die.
  ~TTreeFtpServer() override;

  // Adds a folder (an absolute path) and the folders above it.
  void AddFolder(const std::string& APath);
  // Adds a file (an absolute path) and the folders above it.
  void AddFile(const std::string& APath, const std::string& AContent);
  // Lists AFolder with this line too, as it is.
  void AddListingLine(const std::string& AFolder, const std::string& ALine);
  // Makes a CWD to APath (a folder that is listed) lead to ATarget instead.
  void AddAlias(const std::string& APath, const std::string& ATarget);
  // Adds a link APath to the folder ATarget (absolute paths) that its
  // parent's LIST shows as one ("l"); a CWD to it leads to ATarget.
  void AddLink(const std::string& APath, const std::string& ATarget);
  // Lists the file (ASize bytes) but answers its RETR and SIZE with 550.
  void AddVanished(const std::string& APath, long long ASize);
  // Answers REST with 502 from now on.
  void RefuseRest();
  // Closes the control connection, unanswered, at the RETR of APath.
  void DropAt(const std::string& APath);
  // At the next RETR of APath: sends its first ABytes bytes, then resets the control connection (once).
  void ResetOnceAt(const std::string& APath, size_t ABytes);
  // Sends all of APath at each RETR but never the reply that ends the transfer.
  void WithholdReplyAt(const std::string& APath);
  // Sends APath in pieces of AChunk bytes with ADelay after each.
  void PaceAt(const std::string& APath, size_t AChunk, std::chrono::milliseconds ADelay);

  // Answers DELE or RMD of APath (a file or folder) with 550 from now on.
  void RefuseRemoval(const std::string& APath);
  // Gives the file a modification time for MDTM ("YYYYMMDDHHMMSS"); files without one get 550.
  void SetTime(const std::string& APath, const std::string& ATime);

  // The content of a file, or "(none)".
  std::string File(const std::string& APath) const;
  // Whether the folder exists.
  bool HasFolder(const std::string& APath) const;

  TScriptedData Data{*this};

private:
  // The absolute path of AArgument from the session's current folder.
  std::string Resolve(TScriptedFtpSession& ASession, const std::string& AArgument) const;
  std::string Listing(const std::string& AFolder) const;
  void Retrieve(TScriptedFtpSession& ASession, const std::string& APath);
  void Store(TScriptedFtpSession& ASession, const std::string& APath);

  mutable std::mutex FMutex;
  std::set<std::string> FFolders{"/"};
  std::map<std::string, std::string> FFiles;
  std::map<std::string, long long> FVanished;
  std::map<std::string, std::vector<std::string>> FExtraLines;
  std::map<std::string, std::string> FAliases;
  std::set<std::string> FDropAt;
  std::map<std::string, size_t> FResetAt;
  std::set<std::string> FWithheld;
  struct TPace {
    size_t Chunk;
    std::chrono::milliseconds Delay;
  };
  std::map<std::string, TPace> FPaced;
  std::set<std::string> FRefused;
  std::map<std::string, std::string> FTimes;
  bool FRestRefused = false;
};
