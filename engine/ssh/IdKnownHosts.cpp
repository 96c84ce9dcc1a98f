/*
 * Answers what the known hosts files say of a server's key, and edits the program's own file. The
 * constructor parses the shared files and then the own one; Check and KnownKeyTypes search both
 * sets of entries through LinesNaming. Trust and Remove work on the own file's text instead: they
 * reload it, parse each line only to decide whether it stays, and write the joined lines back, so
 * comments and lines that do not parse survive. A refused own file leaves its text and entries
 * empty and the reason in FOwnProblem.
 */
#include "IdKnownHosts.h"

#include "IdBase64.h"
#include "IdHostKeyFingerprint.h"
#include "IdKnownHostsFile.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

namespace {

void ReadLines(std::string_view AText, std::vector<TIdKnownHostLine>& ALines) {
  for (const std::string_view text : IdKnownHostsFile::Lines(AText))
    if (std::optional<TIdKnownHostLine> line = TIdKnownHostLine::Parse(text)) ALines.push_back(std::move(*line));
}

// AFormat must contain "%s": without it find gives npos and replace throws std::out_of_range.
std::string Formatted(const char* AFormat, const std::string& AValue) {
  std::string text = AFormat;
  text.replace(text.find("%s"), 2, AValue);
  return text;
}

// Whether AHost can stand in a line's host field as itself: no blank or
// control byte that would split or end the line, and none of the bytes that
// make a pattern, a list, a hashed name, a marker or a comment.
bool PlainHostName(std::string_view AHost) {
  // Brackets come off as in LookupName, so "[::1]" passes, while a bracket left inside the name
  // does not.
  if (AHost.size() >= 2 && AHost.front() == '[' && AHost.back() == ']') AHost = AHost.substr(1, AHost.size() - 2);
  if (AHost.empty()) return false;
  return std::none_of(AHost.begin(), AHost.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned, so bytes from 0x80 up, as in UTF-8 names, are not taken for control
    // bytes where char is signed.
    return byte <= 0x20 || byte == 0x7F || std::string_view(",*?!#|@[]").find(c) != std::string_view::npos;
  });
}

// The host and port that a pattern of the own file stands for.
void HostAndPortOf(const std::string& APattern, TIdKnownHostEntry& AEntry) {
  AEntry.Host = APattern;
  // The fallback for a pattern that is not a well-formed "[host]:port": the whole pattern stays as
  // the host.
  AEntry.Port = APattern[0] == '|' ? 0 : 22;
  const std::size_t close = APattern.rfind("]:");
  if (APattern[0] != '[' || close == std::string::npos) return;
  const char* digits = APattern.data() + close + 2;
  const char* end = APattern.data() + APattern.size();
  int32_t port = 0;
  const auto [stop, error] = std::from_chars(digits, end, port);
  // The digits must run to the end of the pattern: "[example.org]:2222" gives example.org and
  // 2222, but "[example.org]:22x" keeps the fallback.
  if (error != std::errc() || stop != end || digits == end || port < 1 || port > 65535) return;
  AEntry.Host = APattern.substr(1, close - 1);
  AEntry.Port = port;
}

// Each line gets an end, the last one too, even if the file had none there; no lines give an empty
// text.
std::string JoinLines(const std::vector<std::string>& ALines) {
  std::string text;
  for (const std::string& line : ALines) text += line + "\n";
  return text;
}

}  // namespace

TIdKnownHosts::TIdKnownHosts(std::string AOwnFile)
    : TIdKnownHosts(std::move(AOwnFile), {IdKnownHostsFile::UserFile(), IdKnownHostsFile::SystemFile()}) {}

TIdKnownHosts::TIdKnownHosts(std::string AOwnFile, const std::vector<std::string>& ASharedFiles)
    : FOwnFile(std::move(AOwnFile)) {
  for (const std::string& path : ASharedFiles)
    if (const std::optional<std::string> text = IdKnownHostsFile::ReadShared(path)) ReadLines(*text, FSharedLines);
  LoadOwn();
}

// Swallows the refusal that ReloadOwn throws on, so that construction succeeds and Check still
// answers from the shared files.
void TIdKnownHosts::LoadOwn() {
  try {
    ReloadOwn();
  } catch (const EIdKnownHostsRefused&) {
    // Kept in FOwnProblem: the own file counts for nothing until it is fixed.
  }
}

void TIdKnownHosts::ReloadOwn() {
  // Cleared before reading, so that a file refused now leaves no keys from an earlier read, and
  // one put right since loses its old problem.
  FOwnText.clear();
  FOwnLines.clear();
  FOwnProblem.clear();
  try {
    TakeOwnText(IdKnownHostsFile::ReadOwn(FOwnFile));
  } catch (const EIdKnownHostsRefused& refused) {
    FOwnProblem = refused.Message();
    // Thrown on so that Trust and Remove stop before they write.
    throw;
  }
}

// Sets text and entries together, after a read and after a write, so that lookups match the text
// held.
void TIdKnownHosts::TakeOwnText(std::string AText) {
  FOwnText = std::move(AText);
  FOwnLines.clear();
  ReadLines(FOwnText, FOwnLines);
}

void TIdKnownHosts::WriteOwn(std::string AText) {
  // The file comes first: if writing throws, the object keeps what it last read.
  IdKnownHostsFile::WriteOwn(FOwnFile, AText);
  TakeOwnText(std::move(AText));
}

// For OwnEntries, which does not read the file again and so raises the reason kept from the last
// read.
void TIdKnownHosts::RaiseIfRefused() const {
  if (!FOwnProblem.empty()) throw EIdKnownHostsRefused(FOwnProblem);
}

// The pointers lead into FSharedLines and FOwnLines, so they hold only until the own file is next
// reloaded or written.
std::vector<const TIdKnownHostLine*> TIdKnownHosts::LinesNaming(const std::string& AHost, int32_t APort) const {
  const std::string name = LookupName(AHost, APort);
  std::vector<const TIdKnownHostLine*> lines;
  for (const std::vector<TIdKnownHostLine>* file : {&FSharedLines, &FOwnLines})
    for (const TIdKnownHostLine& line : *file)
      if (line.Names(name)) lines.push_back(&line);
  return lines;
}

TIdHostKeyState TIdKnownHosts::CheckUnder(const std::string& AHost, int32_t APort, const std::string& AKeyType,
                                          const std::string& ABlob) const {
  // A host may have several keys, so both flags are gathered over all its lines, and one match
  // outweighs any number of other keys.
  bool known = false, changed = false;
  for (const TIdKnownHostLine* line : LinesNaming(AHost, APort)) {
    // Returns at once, even after a match on an earlier line, so the order of lines and files
    // cannot hide a revocation.
    if (line->Marker == khmRevoked && line->Blob == ABlob) return hkRevoked;
    // A revoked line for another key, or a certificate authority, makes the host neither known nor
    // changed.
    if (line->Marker != khmNone) continue;
    // The type is not compared: OpenSSH takes a known key of another type
    // for a changed key too.
    (line->KeyType == AKeyType && line->Blob == ABlob ? known : changed) = true;
  }
  return known ? hkKnown : changed ? hkChanged : hkUnknown;
}

TIdHostKeyState TIdKnownHosts::Check(const std::string& AHost, int32_t APort, const std::string& AKeyType,
                                     const std::string& ABlob) const {
  const TIdHostKeyState state = CheckUnder(AHost, APort, AKeyType, ABlob);
  if (state != hkUnknown || APort == 22) return state;
  // As ssh does: a host that nothing names with this port is known when
  // this key is the host's key without a port. A key revoked there is
  // refused here too (ssh would only ask).
  const TIdHostKeyState withoutPort = CheckUnder(AHost, 22, AKeyType, ABlob);
  // Another key at port 22 does not mean that this port's key changed: a host with key A there
  // that shows key B at 2222 is unknown, not changed.
  return withoutPort == hkChanged ? hkUnknown : withoutPort;
}

std::vector<std::string> TIdKnownHosts::KnownKeyTypes(const std::string& AHost, int32_t APort) const {
  std::vector<std::string> types;
  for (const TIdKnownHostLine* line : LinesNaming(AHost, APort))
    if (line->Marker == khmNone && std::find(types.begin(), types.end(), line->KeyType) == types.end())
      types.push_back(line->KeyType);
  return types;
}

void TIdKnownHosts::Trust(const std::string& AHost, int32_t APort, const std::string& AKeyType,
                          const std::string& ABlob) {
  const std::string pattern = LookupName(AHost, APort);
  // Tests AHost rather than pattern, which for a port other than 22 has brackets of its own.
  if (!PlainHostName(AHost) || APort < 1 || APort > 65535)
    throw EIdKnownHostsError(Formatted(IdKnownHostsText::BadHost, "\"" + pattern + "\""));
  const std::string added = pattern + " " + AKeyType + " " + IdBase64::Encode(ABlob);
  // What is written must be one line that reads back as this very key.
  const std::optional<TIdKnownHostLine> check = TIdKnownHostLine::Parse(added);
  // Parse splits words only at spaces and tabs, so a line break inside AKeyType could get past it.
  const bool oneLine = std::none_of(added.begin(), added.end(), [](char c) { return c == '\n' || c == '\r'; });
  if (!oneLine || !check || check->KeyType != AKeyType || check->Blob != ABlob || check->Hosts != pattern)
    throw EIdKnownHostsError(Formatted(IdKnownHostsText::BadKey, AKeyType));
  // Only after the checks above, so a bad host or key is reported without reading the file.
  ReloadOwn();
  std::vector<std::string> lines;
  for (const std::string_view text : IdKnownHostsFile::Lines(FOwnText)) {
    const std::optional<TIdKnownHostLine> line = TIdKnownHostLine::Parse(text);
    // The host field must be exactly this pattern: a line that lists further hosts, or is hashed
    // or marked, stays.
    const bool replaced = line && line->Marker == khmNone && line->Hosts == pattern && line->KeyType == AKeyType;
    if (!replaced) lines.emplace_back(text);
  }
  lines.push_back(added);
  WriteOwn(JoinLines(lines));
}

std::vector<TIdKnownHostEntry> TIdKnownHosts::OwnEntries() const {
  RaiseIfRefused();
  std::vector<TIdKnownHostEntry> entries;
  for (const TIdKnownHostLine& line : FOwnLines) {
    if (line.Marker != khmNone) continue;
    // A line for "a,[b]:2222,!c" gives two entries with the same key: a at port 22 and b at port
    // 2222.
    for (const std::string& pattern : line.Patterns()) {
      if (pattern.empty() || pattern[0] == '!') continue;
      TIdKnownHostEntry entry;
      HostAndPortOf(pattern, entry);
      entry.KeyType = line.KeyType;
      entry.Fingerprint = HostKeyFingerprint(line.Blob);
      entry.Pattern = pattern;
      entry.Key = line.Key;
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

bool TIdKnownHosts::Remove(const TIdKnownHostEntry& AEntry) {
  ReloadOwn();
  bool removed = false;
  std::vector<std::string> lines;
  for (const std::string_view text : IdKnownHostsFile::Lines(FOwnText)) {
    const std::optional<TIdKnownHostLine> line = TIdKnownHostLine::Parse(text);
    // Compares the key's base64 as written; lines that do not parse or have a marker are kept
    // untouched.
    if (!line || line->Marker != khmNone || line->KeyType != AEntry.KeyType || line->Key != AEntry.Key) {
      lines.emplace_back(text);
      continue;
    }
    std::vector<std::string> patterns = line->Patterns();
    // Takes out every repeat of the pattern in the line; zero means that the line holds this key
    // for other hosts only.
    if (std::erase(patterns, AEntry.Pattern) == 0) {
      lines.emplace_back(text);
      continue;
    }
    removed = true;
    // The line stays for the hosts that it still names.
    if (std::none_of(patterns.begin(), patterns.end(), [](const std::string& p) { return !p.empty() && p[0] != '!'; }))
      continue;
    std::string hosts;
    for (const std::string& pattern : patterns) hosts += (hosts.empty() ? "" : ",") + pattern;
    // Without a marker the entry begins with its host field, so only that span is replaced and
    // indentation, key and comment stay: "a,b KEYTYPE KEY note" without a becomes "b KEYTYPE KEY
    // note".
    const std::size_t at = text.find_first_not_of(" \t");
    lines.push_back(std::string(text.substr(0, at)) + hosts + std::string(text.substr(at + line->Hosts.size())));
  }
  // When nothing matched, the file is not written.
  if (removed) WriteOwn(JoinLines(lines));
  return removed;
}
