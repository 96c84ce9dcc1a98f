/*
 * Answers FTP commands from a tree in memory that a test fills and may change while a client is
 * connected. The constructor registers a handler for each command. A session's current folder and
 * restart offset live in its Vars as "dir" and "rest", while the tree and the configured oddities
 * are shared and guarded by FMutex. Paths are plain string keys, made absolute by Resolve before
 * they are looked up. The mutex is not recursive, so members that lock it must be called without
 * it, and transfers do not hold it while data moves.
 */
#include "TreeFtpServer.h"

#include <algorithm>

namespace {

// "/pub/a.txt" gives "/pub", while "/pub", "/" and a name without a slash give "/". Since the root
// is its own parent, loops and listings have to treat it apart.
std::string Parent(const std::string& APath) {
  const size_t slash = APath.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : APath.substr(0, slash);
}

// Without a slash, npos + 1 wraps to 0 and the whole string is the name.
std::string NameOf(const std::string& APath) { return APath.substr(APath.rfind('/') + 1); }

// One UNIX-style line; AKind is its first character, "d" for a folder or "-" for a file. Mode,
// owner and date are fixed, so only kind, size and name tell entries apart.
std::string Line(char AKind, long long ASize, const std::string& AName) {
  return std::string(1, AKind) + "rw-r--r--   1 user     group    " + std::to_string(ASize) + " Jan  1 12:00 " + AName +
         "\r\n";
}

}  // namespace

TTreeFtpServer::TTreeFtpServer() {
  // A session without "dir" has not changed folder yet and is at the root; the other handlers read
  // it the same way.
  On("PWD", [](TScriptedFtpSession& s, const std::string&) {
    s.Reply("257 \"" + (s.Vars.count("dir") ? s.Vars["dir"] : std::string("/")) + "\" is the current directory.");
  });
  On("CWD", [this](TScriptedFtpSession& s, const std::string& argument) {
    std::string path = Resolve(s, argument);
    std::lock_guard lock(FMutex);
    // The alias is followed one step, before the check that the folder exists, so the target must
    // itself be in the tree. The session then stands in the target, and PWD shows that path.
    if (FAliases.count(path)) path = FAliases[path];
    if (!FFolders.count(path)) return s.Reply("550 " + argument + ": No such directory.");
    s.Vars["dir"] = path;
    s.Reply("250 Directory changed.");
  });
  On("CDUP", [](TScriptedFtpSession& s, const std::string&) {
    // This touches only the session's own Vars, so it needs no lock. From an aliased folder it
    // climbs from the target, and at "/" it stays there.
    s.Vars["dir"] = Parent(s.Vars.count("dir") ? s.Vars["dir"] : std::string("/"));
    s.Reply("250 Directory changed.");
  });
  On("MKD", [this](TScriptedFtpSession& s, const std::string& argument) {
    const std::string path = Resolve(s, argument);
    std::lock_guard lock(FMutex);
    // Folders above are not created on the way: MKD of "/a/b" is refused until "/a" exists.
    if (FFolders.count(path) || FFiles.count(path) || !FFolders.count(Parent(path)))
      return s.Reply("550 " + argument + ": Cannot create.");
    FFolders.insert(path);
    s.Reply("257 \"" + path + "\" created.");
  });
  On("SIZE", [this](TScriptedFtpSession& s, const std::string& argument) {
    const std::string path = Resolve(s, argument);
    std::lock_guard lock(FMutex);
    // Files added by AddVanished are not in FFiles, so they fail here although LIST shows them.
    if (!FFiles.count(path)) return s.Reply("550 " + argument + ": No such file.");
    s.Reply("213 " + std::to_string(FFiles[path].size()));
  });
  On("REST", [this](TScriptedFtpSession& s, const std::string& argument) {
    std::lock_guard lock(FMutex);
    if (FRestRefused) return s.Reply("502 REST not implemented.");
    // The text is kept as it came; the next RETR in this session turns it into a number and uses
    // it up.
    s.Vars["rest"] = argument;
    s.Reply("350 Restarting at " + argument + ".");
  });
  On("LIST", [this](TScriptedFtpSession& s, const std::string&) {
    // The argument is ignored: the current folder is what gets listed. Listing takes the lock
    // itself, so it is not held here or while the data is sent.
    const std::string listing = Listing(s.Vars.count("dir") ? s.Vars["dir"] : std::string("/"));
    s.Reply("150 Here comes the listing.");
    TTestSocket data = Data.Open({});
    data.SendAll(listing);
    data.Close();
    s.Reply("226 Listing sent.");
  });
  On("DELE", [this](TScriptedFtpSession& s, const std::string& argument) {
    const std::string path = Resolve(s, argument);
    std::lock_guard lock(FMutex);
    if (FRefused.count(path) || !FFiles.count(path)) return s.Reply("550 " + argument + ": Cannot delete.");
    FFiles.erase(path);
    s.Reply("250 Deleted.");
  });
  On("RMD", [this](TScriptedFtpSession& s, const std::string& argument) {
    const std::string path = Resolve(s, argument);
    std::lock_guard lock(FMutex);
    // Looking at direct children is enough, because anything deeper, such as "/pub/sub/x", has
    // "/pub/sub" in FFolders as a child of "/pub". Vanished files and extra listing lines do not
    // count as content.
    const auto inside = [&](const std::string& AOther) { return Parent(AOther) == path; };
    const bool empty = std::none_of(FFolders.begin(), FFolders.end(), inside) &&
                       std::none_of(FFiles.begin(), FFiles.end(), [&](const auto& AFile) { return inside(AFile.first); });
    if (FRefused.count(path) || path == "/" || !FFolders.count(path) || !empty)
      return s.Reply("550 " + argument + ": Cannot remove.");
    FFolders.erase(path);
    s.Reply("250 Removed.");
  });
  On("MDTM", [this](TScriptedFtpSession& s, const std::string& argument) {
    const std::string path = Resolve(s, argument);
    std::lock_guard lock(FMutex);
    if (!FTimes.count(path)) return s.Reply("550 " + argument + ": No time.");
    s.Reply("213 " + FTimes[path]);
  });
  On("RETR", [this](TScriptedFtpSession& s, const std::string& argument) { Retrieve(s, Resolve(s, argument)); });
  On("STOR", [this](TScriptedFtpSession& s, const std::string& argument) { Store(s, Resolve(s, argument)); });
}

TTreeFtpServer::~TTreeFtpServer() { Stop(); }

void TTreeFtpServer::AddFolder(const std::string& APath) {
  std::lock_guard lock(FMutex);
  // "/a/b/c" inserts itself, "/a/b" and "/a". The walk stops at "/", which is in the set from the
  // start.
  for (std::string path = APath; path != "/"; path = Parent(path)) FFolders.insert(path);
}

void TTreeFtpServer::AddFile(const std::string& APath, const std::string& AContent) {
  // AddFolder locks FMutex, so it has to finish before the lock is taken here; calling it under
  // the lock would deadlock.
  AddFolder(Parent(APath));
  std::lock_guard lock(FMutex);
  FFiles[APath] = AContent;
}

void TTreeFtpServer::AddListingLine(const std::string& AFolder, const std::string& ALine) {
  std::lock_guard lock(FMutex);
  FExtraLines[AFolder].push_back(ALine);
}

void TTreeFtpServer::AddAlias(const std::string& APath, const std::string& ATarget) {
  // APath becomes a real folder so that LIST shows it as an ordinary one. ATarget is not created:
  // without it, the CWD gets 550.
  AddFolder(APath);
  std::lock_guard lock(FMutex);
  FAliases[APath] = ATarget;
}

void TTreeFtpServer::AddLink(const std::string& APath, const std::string& ATarget) {
  AddFolder(Parent(APath));
  AddFolder(ATarget);
  std::lock_guard lock(FMutex);
  FAliases[APath] = ATarget;
  // The link is not put into FFolders, or LIST would show it twice. As in a UNIX listing, the size
  // is the length of the target's path: a link to "/data" has size 5.
  FExtraLines[Parent(APath)].push_back("lrwxrwxrwx   1 user     group    " + std::to_string(ATarget.size()) +
                                       " Jan  1 12:00 " + NameOf(APath) + " -> " + ATarget);
}

void TTreeFtpServer::AddVanished(const std::string& APath, long long ASize) {
  AddFolder(Parent(APath));
  std::lock_guard lock(FMutex);
  FVanished[APath] = ASize;
}

void TTreeFtpServer::RefuseRest() {
  std::lock_guard lock(FMutex);
  FRestRefused = true;
}

void TTreeFtpServer::DropAt(const std::string& APath) {
  std::lock_guard lock(FMutex);
  FDropAt.insert(APath);
}

void TTreeFtpServer::RefuseRemoval(const std::string& APath) {
  std::lock_guard lock(FMutex);
  FRefused.insert(APath);
}

void TTreeFtpServer::SetTime(const std::string& APath, const std::string& ATime) {
  std::lock_guard lock(FMutex);
  FTimes[APath] = ATime;
}

std::string TTreeFtpServer::File(const std::string& APath) const {
  std::lock_guard lock(FMutex);
  const auto it = FFiles.find(APath);
  return it == FFiles.end() ? "(none)" : it->second;
}

bool TTreeFtpServer::HasFolder(const std::string& APath) const {
  std::lock_guard lock(FMutex);
  return FFolders.count(APath) > 0;
}

std::string TTreeFtpServer::Resolve(TScriptedFtpSession& ASession, const std::string& AArgument) const {
  // Nothing is normalised: from "/pub", the argument ".." becomes "/pub/..", which matches no key
  // unless a test added one. From "/pub", "a.txt" becomes "/pub/a.txt"; from the root it becomes
  // "/a.txt", without a doubled slash.
  if (!AArgument.empty() && AArgument.front() == '/') return AArgument;
  const std::string dir = ASession.Vars.count("dir") ? ASession.Vars["dir"] : std::string("/");
  return dir == "/" ? "/" + AArgument : dir + "/" + AArgument;
}

std::string TTreeFtpServer::Listing(const std::string& AFolder) const {
  std::lock_guard lock(FMutex);
  std::string listing;
  // Folders come first, then files, vanished files and the raw lines. The first three are sorted
  // by path because they come from ordered containers; raw lines keep the order in which they were
  // added.
  for (const std::string& folder : FFolders)
    if (folder != "/" && Parent(folder) == AFolder) listing += Line('d', 4096, NameOf(folder));
  for (const auto& [path, content] : FFiles)
    if (Parent(path) == AFolder) listing += Line('-', static_cast<long long>(content.size()), NameOf(path));
  for (const auto& [path, size] : FVanished)
    if (Parent(path) == AFolder) listing += Line('-', size, NameOf(path));
  if (FExtraLines.count(AFolder))
    for (const std::string& line : FExtraLines.at(AFolder)) listing += line + "\r\n";
  return listing;
}

void TTreeFtpServer::Retrieve(TScriptedFtpSession& ASession, const std::string& APath) {
  const long long offset = ASession.Vars.count("rest") ? std::stoll(ASession.Vars["rest"]) : 0;
  // The offset serves one RETR, and is spent even when that RETR is refused.
  ASession.Vars.erase("rest");
  std::string content;
  size_t resetAfter = std::string::npos;
  bool withhold = false;
  TPace pace{0, std::chrono::milliseconds(0)};
  {
    std::lock_guard lock(FMutex);
    // The drop is checked before the file is looked up, so it works for a path that has no file
    // too.
    if (FDropAt.count(APath)) return ASession.Close();
    if (!FFiles.count(APath)) return ASession.Reply("550 " + NameOf(APath) + ": No such file.");
    // After REST 3, "alpha" is sent as "ha". An offset past the end is cut to the size, giving an
    // empty transfer, where substr would otherwise throw. The copy lets the lock go before the
    // slow part.
    content = FFiles[APath].substr(std::min<size_t>(static_cast<size_t>(offset), FFiles[APath].size()));
    if (FResetAt.count(APath)) resetAfter = FResetAt[APath];
    // Forgetting the entry is what makes the reset happen once: the client's next attempt gets the
    // file through.
    FResetAt.erase(APath);
    withhold = FWithheld.count(APath) > 0;
    if (FPaced.count(APath)) pace = FPaced[APath];
  }
  ASession.Reply("150 Opening data connection.");
  TTestSocket data = Data.Open({});
  if (resetAfter != std::string::npos) {
    // The count starts at the restart offset, since content is already cut. A count beyond the end
    // sends what there is and then resets.
    data.SendAll(content.substr(0, resetAfter));
    return ASession.Reset();
  }
  // With no pace, or a chunk of 0, everything goes in one piece; the minimum of 1 keeps the step
  // above zero. Ten bytes in chunks of 4 go out as 4, 4 and 2.
  const size_t chunk = pace.Chunk ? pace.Chunk : std::max<size_t>(content.size(), 1);
  // Stopping is checked before each piece, so a slowly paced transfer does not hold up the
  // server's shutdown until its end.
  for (size_t at = 0; at < content.size() && !Stopping(); at += chunk) {
    if (!data.SendAll(content.substr(at, chunk))) break;
    ASession.Delay(pace.Delay);
  }
  data.Close();
  // The data connection is closed by now, so a client left without the reply has still seen the
  // end of the data.
  if (!withhold) ASession.Reply("226 Transfer complete.");
}

void TTreeFtpServer::ResetOnceAt(const std::string& APath, size_t ABytes) {
  std::lock_guard lock(FMutex);
  FResetAt[APath] = ABytes;
}

void TTreeFtpServer::WithholdReplyAt(const std::string& APath) {
  std::lock_guard lock(FMutex);
  FWithheld.insert(APath);
}

void TTreeFtpServer::PaceAt(const std::string& APath, size_t AChunk, std::chrono::milliseconds ADelay) {
  std::lock_guard lock(FMutex);
  FPaced[APath] = {AChunk, ADelay};
}

void TTreeFtpServer::Store(TScriptedFtpSession& ASession, const std::string& APath) {
  {
    // The lock covers the check and, later, the assignment, but not the upload between them, so a
    // test can call the other members meanwhile. Until the data has ended, File returns the old
    // content or "(none)".
    std::lock_guard lock(FMutex);
    if (!FFolders.count(Parent(APath))) return ASession.Reply("553 " + NameOf(APath) + ": No such folder.");
  }
  ASession.Reply("150 Ok to send data.");
  TTestSocket data = Data.Open({});
  const std::string content = data.ReceiveAll(TScriptedData::KWait);
  {
    std::lock_guard lock(FMutex);
    FFiles[APath] = content;
  }
  ASession.Reply("226 Transfer complete.");
}
