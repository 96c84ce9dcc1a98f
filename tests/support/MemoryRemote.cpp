/*
 * Acts as a remote file system held in memory, so that client code can run against it without a
 * server. The tree is one flat map from absolute path to node; parents and children are found by
 * comparing path strings, never through pointers. A remote operation first turns its path into a
 * map key, following links as that operation needs, then passes Request, which logs it and may
 * throw, and only then reads or changes nodes. The setup and inspection calls skip both link
 * following and the log, so a test can look at the tree without disturbing what it recorded.
 */
#include "MemoryRemote.h"

#include "IdException.h"
#include "IdStopSignal.h"
#include "Stream.h"

#include <cstdio>
#include <ctime>

namespace {

// The SFTP status codes that the double answers with (draft-ietf-secsh-filexfer-02, 7).
constexpr int32_t KNoSuchFile = 2;
constexpr int32_t KPermissionDenied = 3;
constexpr int32_t KFailure = 4;

// Has to throw in every case: NodeAt and others use the iterator or node straight after the check
// that calls this, with no else branch.
[[noreturn]] void Deny(int32_t ACode, const std::string& AText) { throw EIdProtocolReplyError(ACode, AText); }

// Expects the form that Absolute gives, with a leading slash and none at the end. "/a/b" gives
// "/a" and "/a" gives "/". The root is its own parent, so code that climbs or compares parents
// must treat "/" apart.
std::string ParentOf(const std::string& AAbsolute) {
  const size_t slash = AAbsolute.rfind('/');
  return slash == 0 ? "/" : AAbsolute.substr(0, slash);
}

std::string NameOf(const std::string& AAbsolute) { return AAbsolute.substr(AAbsolute.rfind('/') + 1); }

// The root already ends in a slash; without the special case its children would get keys such as
// "//a", which no lookup finds.
std::string Join(const std::string& ADir, const std::string& AName) {
  return ADir == "/" ? "/" + AName : ADir + "/" + AName;
}

// Whether APath is ABase or lies below it.
bool Within(const std::string& APath, const std::string& ABase) {
  if (ABase == "/") return true;
  // The slash test keeps siblings apart: "/ab" starts with "/a", but its character at index 2 is
  // "b", so it is not below "/a".
  return APath == ABase ||
         (APath.size() > ABase.size() && APath.compare(0, ABase.size(), ABase) == 0 && APath[ABase.size()] == '/');
}

std::string Octal(uint32_t AMode) {
  char text[8];
  std::snprintf(text, sizeof text, "%03o", AMode);
  return text;
}

// Takes three bits at a time from the owner's down: 0644 on a file gives "-rw-r--r--". Bits above
// the lowest nine do not show.
std::string ModeLetters(TIdFTPItemKind AKind, uint32_t AMode) {
  std::string letters = AKind == ikFolder ? "d" : AKind == ikLink ? "l" : "-";
  for (int shift = 6; shift >= 0; shift -= 3) {
    letters += (AMode >> shift) & 4 ? 'r' : '-';
    letters += (AMode >> shift) & 2 ? 'w' : '-';
    letters += (AMode >> shift) & 1 ? 'x' : '-';
  }
  return letters;
}

}  // namespace

// The root must exist from the start: lookups of a top-level entry's parent end here, and
// AddFolder stops its climb at "/" without creating it.
TMemoryRemote::TMemoryRemote() { FNodes["/"] = TNode{}; }

// --- The tree -----------------------------------------------------------------------------

void TMemoryRemote::AddFolder(const std::string& APath) {
  const std::string path = Absolute(APath);
  if (path != "/") AddFolder(ParentOf(path));
  // An entry that is already there stays untouched, so adding a file below an existing folder does
  // not reset that folder's mode or time.
  FNodes.try_emplace(path, TNode{});
}

void TMemoryRemote::AddFile(const std::string& APath, const std::string& AContent, int64_t AModified) {
  const std::string path = Absolute(APath);
  AddFolder(ParentOf(path));
  FNodes[path] = TNode{ikFile, AContent, "", 0644, AModified};
}

// The target is kept as given and not checked, so a test can build relative, broken or looping
// links.
void TMemoryRemote::AddLink(const std::string& APath, const std::string& ATarget) {
  const std::string path = Absolute(APath);
  AddFolder(ParentOf(path));
  FNodes[path] = TNode{ikLink, "", ATarget, 0777, 1623752430};
}

void TMemoryRemote::Refuse(const std::string& APath) { FRefused.insert(Absolute(APath)); }

bool TMemoryRemote::Exists(const std::string& APath) const { return FNodes.count(Absolute(APath)) > 0; }

// A missing path, a folder and a link all give the same empty string as an empty file; Exists
// tells a missing path from the others.
std::string TMemoryRemote::File(const std::string& APath) const {
  const auto node = FNodes.find(Absolute(APath));
  return node != FNodes.end() && node->second.Kind == ikFile ? node->second.Data : std::string();
}

std::optional<uint32_t> TMemoryRemote::Mode(const std::string& APath) const {
  const auto node = FNodes.find(Absolute(APath));
  if (node == FNodes.end()) return std::nullopt;
  return node->second.Mode;
}

std::optional<int64_t> TMemoryRemote::Modified(const std::string& APath) const {
  const auto node = FNodes.find(Absolute(APath));
  if (node == FNodes.end()) return std::nullopt;
  return node->second.Modified;
}

// Relies on Request filling both lists together: the absolute path selects the entry, and the text
// as the caller gave it is returned. Requests below APath count too; a rename is found under its
// source only.
std::vector<std::string> TMemoryRemote::RequestsAt(const std::string& APath) const {
  std::vector<std::string> found;
  for (size_t request = 0; request < FRequests.size(); ++request)
    if (Within(FAbsoluteRequests[request], APath)) found.push_back(FRequests[request]);
  return found;
}

// --- Paths ------------------------------------------------------------------------------

std::string TMemoryRemote::Absolute(const std::string& APath) const {
  // Works on the text alone, so ".." drops the name before it even if that name is a link, and at
  // the root it does nothing. With "/home" as current folder, "../a//./b" becomes "/a/b".
  std::vector<std::string> names;
  const std::string whole = !APath.empty() && APath.front() == '/' ? APath : FCurrent + "/" + APath;
  for (size_t start = 0; start <= whole.size();) {
    const size_t end = std::min(whole.find('/', start), whole.size());
    const std::string name = whole.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else {
      names.push_back(name);
    }
  }
  std::string path;
  for (const std::string& name : names) path += "/" + name;
  return path.empty() ? "/" : path;
}

// Walks from the root and starts again after each link, since a target may itself lead through
// links. If "/l" points to "/real", "/l/x" becomes "/real/x". With AFollowLast false a link in
// last place is kept, for requests that act on the link itself.
std::string TMemoryRemote::Resolve(const std::string& APath, bool AFollowLast) const {
  std::string path = Absolute(APath);
  // A chain of links longer than this is a loop: the path stays as it is.
  for (int hops = 0; hops < 32; ++hops) {
    std::string walked = "/";
    bool followed = false;
    for (size_t start = 1; start <= path.size() && !followed;) {
      const size_t end = std::min(path.find('/', start), path.size());
      walked = Join(walked, path.substr(start, end - start));
      start = end + 1;
      const bool last = start > path.size();
      const auto node = FNodes.find(walked);
      // A broken way: what the request then finds missing.
      if (node == FNodes.end()) return path;
      if (node->second.Kind == ikLink && (!last || AFollowLast)) {
        const std::string& target = node->second.Target;
        // A relative target counts from the folder that holds the link, not from the current
        // folder.
        const std::string from = !target.empty() && target.front() == '/' ? target : Join(ParentOf(walked), target);
        path = Absolute(from + (last ? "" : path.substr(end)));
        followed = true;
      }
    }
    if (!followed) return path;
  }
  return path;
}

// Logs before it can throw, so stopped and refused requests are recorded as well. A raised stop
// signal wins over a refusal. Refusal matches the resolved path exactly: refusing a folder does
// not refuse its contents, and refusing a link does not stop requests that follow it to its
// target.
void TMemoryRemote::Request(const std::string& AVerb, const std::string& APath, const std::string& AAbsolute) {
  FRequests.push_back(APath.empty() ? AVerb : AVerb + " " + APath);
  FAbsoluteRequests.push_back(AAbsolute);
  if (FStop && FStop->Raised()) throw EIdTransferAborted(IdText::TransferAborted);
  if (FRefused.count(AAbsolute) > 0) Deny(KPermissionDenied, "Permission denied");
}

TMemoryRemote::TNode& TMemoryRemote::NodeAt(const std::string& AAbsolute) {
  const auto node = FNodes.find(AAbsolute);
  if (node == FNodes.end()) Deny(KNoSuchFile, "No such file");
  return node->second;
}

TIdFTPListItem TMemoryRemote::ItemOf(const std::string& AName, const TNode& ANode) const {
  TIdFTPListItem item;
  item.Name = AName;
  item.Kind = ANode.Kind;
  item.Size = ANode.Kind == ikFile ? static_cast<int64_t>(ANode.Data.size()) : 0;
  item.Modified = ANode.Modified;
  item.ModifiedIsUtc = true;
  item.Mode = ANode.Mode;
  item.Permissions = ModeLetters(ANode.Kind, ANode.Mode).substr(1);
  item.Owner = "owner";
  item.Group = "group";
  item.LinkTarget = ANode.Target;
  return item;
}

// Scans the whole map for direct children. The root is left out because it would otherwise be
// listed as its own child.
std::vector<std::string> TMemoryRemote::ChildrenOf(const std::string& AAbsolute) const {
  std::vector<std::string> names;
  for (const auto& [path, node] : FNodes)
    if (path != "/" && ParentOf(path) == AAbsolute) names.push_back(NameOf(path));
  return names;
}

// The flag is cleared before the throw, so one abort ends one transfer and the next can run.
void TMemoryRemote::CheckAborted() {
  if (!FAborted) return;
  FAborted = false;
  throw EIdTransferAborted(IdText::TransferAborted);
}

// --- Folders ----------------------------------------------------------------------------

std::string TMemoryRemote::CurrentDir() { return FCurrent; }

void TMemoryRemote::EnterDir(const std::string& APath) {
  // A folder is entered by the path a server's REALPATH gives: a link's target.
  const std::string path = Resolve(APath, true);
  Request("REALPATH", APath, path);
  if (NodeAt(path).Kind != ikFolder) Deny(KNoSuchFile, "Not a directory");
  // Set last, so a refused, missing or non-folder path leaves the current folder as it was.
  FCurrent = path;
}

std::vector<TIdFTPListItem> TMemoryRemote::ListEntries(const std::string& ADir) {
  const std::string path = Resolve(ADir.empty() ? "." : ADir, true);
  Request("READDIR", ADir, path);
  if (NodeAt(path).Kind != ikFolder) Deny(KNoSuchFile, "Not a directory");
  std::vector<TIdFTPListItem> items;
  for (const std::string& name : ChildrenOf(path)) {
    // Links are listed as links, with their own mode and target text, because the node is taken
    // without following it.
    items.push_back(ItemOf(name, FNodes.at(Join(path, name))));
    FListedBytes += static_cast<int64_t>(name.size());
  }
  return items;
}

// A missing entry is an empty result here, not an error; a refusal or a stop still throws.
std::optional<TIdFTPListItem> TMemoryRemote::Stat(const std::string& APath) {
  const std::string path = Resolve(APath, false);
  Request("LSTAT", APath, path);
  const auto node = FNodes.find(path);
  if (node == FNodes.end()) return std::nullopt;
  return ItemOf(NameOf(path), node->second);
}

void TMemoryRemote::ListLines(const std::string& ASpecifier, const std::function<void(std::string_view)>& AOnLine) {
  for (const TIdFTPListItem& item : ListEntries(ASpecifier)) {
    std::string line = ModeLetters(item.Kind, item.Mode.value_or(0)) + " 1 owner group " + std::to_string(item.Size) +
                       " Jun 15  2021 " + item.Name;
    if (item.Kind == ikLink) line += " -> " + item.LinkTarget;
    // The view points into a local string, so the callback must copy what it wants to keep.
    AOnLine(line);
  }
}

void TMemoryRemote::MakeDir(const std::string& APath) {
  const std::string path = Resolve(APath, false);
  Request("MKDIR", APath, path);
  if (FNodes.count(path) > 0) Deny(KFailure, "Failure");
  if (NodeAt(ParentOf(path)).Kind != ikFolder) Deny(KNoSuchFile, "No such file");
  FNodes[path] = TNode{};
}

void TMemoryRemote::RemoveDir(const std::string& APath) {
  const std::string path = Resolve(APath, false);
  Request("RMDIR", APath, path);
  if (NodeAt(path).Kind != ikFolder || path == "/") Deny(KFailure, "Not a directory");
  if (!ChildrenOf(path).empty()) Deny(KFailure, "Directory not empty");
  FNodes.erase(path);
}

// --- Files ------------------------------------------------------------------------------

void TMemoryRemote::RemoveFile(const std::string& APath) {
  // The entry itself: a link goes, never its target.
  const std::string path = Resolve(APath, false);
  Request("REMOVE", APath, path);
  // A link to a folder passes, because its own kind is checked and not its target's.
  if (NodeAt(path).Kind == ikFolder) Deny(KFailure, "Is a directory");
  FNodes.erase(path);
}

void TMemoryRemote::Rename(const std::string& AFrom, const std::string& ATo) {
  const std::string from = Resolve(AFrom, false);
  const std::string to = Resolve(ATo, false);
  Request("RENAME", AFrom + " " + ATo, from);
  NodeAt(from);
  // Refuses to overwrite, and to move a folder into itself, such as "/a" to "/a/b". As all paths
  // lie within "/", the root cannot be renamed either.
  if (FNodes.count(to) > 0 || Within(to, from)) Deny(KFailure, "Failure");
  // Moved nodes wait in a second map so that the loop cannot meet them again under their new keys.
  // From "/a" to "/b", "/a/x" keeps its tail "/x" and becomes "/b/x".
  std::map<std::string, TNode> moved;
  for (auto node = FNodes.begin(); node != FNodes.end();) {
    if (Within(node->first, from)) {
      moved[to + node->first.substr(from.size())] = node->second;
      node = FNodes.erase(node);
    } else {
      ++node;
    }
  }
  FNodes.merge(moved);
}

void TMemoryRemote::ChangeMode(const std::string& APath, uint32_t AMode) {
  // As chmod does: through a link, on its target.
  const std::string path = Resolve(APath, true);
  Request("SETSTAT", APath + " " + Octal(AMode), path);
  NodeAt(path).Mode = AMode & 07777;
}

int64_t TMemoryRemote::FileSize(const std::string& APath) {
  const std::string path = Resolve(APath, true);
  Request("STAT", APath, path);
  const auto node = FNodes.find(path);
  // Missing paths and anything but a file give -1 rather than an error.
  return node != FNodes.end() && node->second.Kind == ikFile ? static_cast<int64_t>(node->second.Data.size()) : -1;
}

std::optional<int64_t> TMemoryRemote::ModificationTime(const std::string& APath) {
  const std::string path = Resolve(APath, true);
  Request("STAT", APath, path);
  const auto node = FNodes.find(path);
  if (node == FNodes.end()) return std::nullopt;
  return node->second.Modified;
}

bool TMemoryRemote::SetModificationTime(const std::string& APath, int64_t ATime) {
  const std::string path = Resolve(APath, true);
  Request("SETSTAT", APath + " @" + std::to_string(ATime), path);
  NodeAt(path).Modified = ATime;
  return true;
}

void TMemoryRemote::Download(const std::string& APath, TStream& ADest, bool AResume) {
  const std::string path = Resolve(APath, true);
  Request("READ", APath, path);
  CheckAborted();
  const TNode& node = NodeAt(path);
  if (node.Kind != ikFile) Deny(KFailure, "Not a regular file");
  // A resume starts at the destination's own position, which the caller must set. For 10 bytes and
  // position 4 the last 6 are written; at position 10 or beyond, none.
  const size_t offset = AResume ? static_cast<size_t>(ADest.Position()) : 0;
  if (offset < node.Data.size())
    ADest.Write(node.Data.data() + offset, static_cast<int64_t>(node.Data.size() - offset));
}

void TMemoryRemote::Upload(TStream& ASource, const std::string& APath, bool AResume) {
  const std::string path = Resolve(APath, true);
  Request("WRITE", APath, path);
  CheckAborted();
  if (NodeAt(ParentOf(path)).Kind != ikFolder) Deny(KNoSuchFile, "No such file");
  const auto existing = FNodes.find(path);
  if (existing != FNodes.end() && existing->second.Kind != ikFile) Deny(KFailure, "Failure");
  TNode& node = FNodes[path];
  node.Kind = ikFile;
  node.Modified = static_cast<int64_t>(std::time(nullptr));
  // A resume keeps the bytes before the source's position and appends the rest: with 10 stored and
  // position 4, 4 stay. If fewer are stored than the position says, the gap is filled with zero
  // bytes. Without a resume the old content goes, while an existing file keeps its mode.
  node.Data.resize(AResume ? static_cast<size_t>(ASource.Position()) : 0);
  char buffer[4096];
  for (int64_t count; (count = ASource.Read(buffer, sizeof buffer)) > 0;)
    node.Data.append(buffer, static_cast<size_t>(count));
}
