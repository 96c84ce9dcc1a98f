#pragma once
// One entry of a directory listing with what the server tells of it: name,
// kind, size, modification time, permissions, owner and group. Read from a
// machine listing (MLSD, RFC 3659 7) or from a LIST line in the UNIX "ls -l"
// form, the MS-DOS form, or anything else that at least shows a name.
//
// Everything here is the server's bytes and may be hostile: a name is not
// checked (IsPlainFileName decides whether it may become a path or a command
// argument), every field is bounded by the line it came from, and a field
// that does not read as expected is left unknown rather than guessed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a listing entry is.
enum TIdFTPItemKind : uint8_t {
  ikFile = 0,
  ikFolder = 1,
  // A symbolic link (UNIX "l" lines, MLSD "OS.unix=slink" and "OS.unix=symlink").
  ikLink = 2,
  // A device, socket, pipe, or a line whose kind cannot be told.
  ikOther = 3,
};

struct TIdFTPListItem {
  // The entry's name, as the server's bytes (a link's without " -> TARGET").
  std::string Name;
  TIdFTPItemKind Kind = ikOther;
  // Bytes; -1 when unknown.
  int64_t Size = -1;
  // Modification time in seconds since 1970-01-01 00:00 UTC; unset when unknown.
  std::optional<int64_t> Modified;
  // Whether Modified is in UTC (MLSD, MDTM) or the server's own clock read
  // as UTC (LIST, which names no zone).
  bool ModifiedIsUtc = false;
  // What Modified is exact to, in seconds: 1 for MLSD, MDTM and SFTP; 60 for
  // a LIST line that shows hours and minutes; a day for one that shows a
  // year instead of the time.
  int64_t ModifiedPrecision = 1;
  // The permission bits (07777) when the listing gives them (a UNIX mode
  // string, or MLSD's UNIX.mode).
  std::optional<uint32_t> Mode;
  // The permissions as the listing shows them: "rwxr-xr-x" (UNIX), or
  // MLSD's perm fact ("adfrw"); empty when none.
  std::string Permissions;
  // Owner and group by name, or by number when only that is given; empty when none.
  std::string Owner;
  std::string Group;
  // A link's target as the listing names it, empty when none.
  std::string LinkTarget;
};

// The longest text of one fact value that is kept (longer ones are cut).
inline constexpr std::size_t KMaxFactLength = 256;
// The most facts that are read of one MLSD line; more are ignored.
inline constexpr int KMaxFacts = 64;
// How far a year-less LIST time may lie after "now" and still count as this
// year (server clocks run ahead, and in other time zones).
inline constexpr int64_t KYearlessMargin = 2 * 24 * 3600;

// Reads one MLSD or MLST entry line (RFC 3659 7.2: "fact=value;...; NAME").
// Facts read: type, size, modify, perm, UNIX.mode, UNIX.owner, UNIX.uid,
// UNIX.group, UNIX.gid (names in any letter case; others are ignored).
// False when the line holds no name, and for the entries "." and ".." and
// those of type cdir or pdir (the folder itself and its parent).
bool ParseMlsdLine(std::string_view ALine, TIdFTPListItem& AItem);

// Reads one LIST line in the UNIX form ("-rw-r--r-- 1 owner group 1234 Jan  5
// 12:34 name", the group or the link count may be missing, a year instead of
// the time). A year-less date takes the most recent year in which it is not
// later than ANow (seconds since 1970, UTC) plus KYearlessMargin.
// False when the line is not in that form, or names "." or "..".
bool ParseUnixListLine(std::string_view ALine, int64_t ANow, TIdFTPListItem& AItem);

// Reads one LIST line in the MS-DOS form ("12-31-25  11:59PM  <DIR>  name",
// "07-18-2003  23:32  1234 name"). Two-digit years below 70 are 20xx.
// False when the line is not in that form, or names "." or "..".
bool ParseDosListLine(std::string_view ALine, TIdFTPListItem& AItem);

// Reads one LIST line in whichever form it is: UNIX, then MS-DOS, then, for
// a line of one word, that word as a name of unknown kind (an "NLST"-like
// line). False when no name can be found ("total 12", empty lines, ".").
bool ParseListLine(std::string_view ALine, int64_t ANow, TIdFTPListItem& AItem);

// The entries of a listing's lines (AMachine: MLSD lines, else LIST lines),
// in the listing's order; lines that give no entry are left out.
std::vector<TIdFTPListItem> ParseListing(const std::vector<std::string>& ALines, bool AMachine, int64_t ANow);

// Takes into a machine listing's entries (MLSD) what a LIST of the same
// folder shows of them. MLSD may give a link its target's type and mode
// (pyftpdlib: "type=dir", "type=file"), where LIST shows an "l": an entry
// that LIST shows as a link becomes one; a file or folder that LIST does not
// show with the same kind (left out, of another kind, or a line whose kind
// cannot be told) becomes ikOther, as nothing tells what it is. Entries
// that MLSD shows as links or others stay as they are.
void TakeKindsFromList(std::vector<TIdFTPListItem>& AMachine, const std::vector<TIdFTPListItem>& AList);

// The time of an RFC 3659 time-val ("YYYYMMDDHHMMSS" with an optional
// fraction ".s" to ".sss...", UTC) in seconds since 1970, the fraction
// dropped; unset when the text is not one, or names no real date and time.
std::optional<int64_t> ParseFactTime(std::string_view AText);
// ATime (seconds since 1970, UTC) as an RFC 3659 time-val, "YYYYMMDDHHMMSS".
std::string FactTimeText(int64_t ATime);
// Seconds since 1970 of a date and time read as UTC; unset when it is no
// real date (month 1 to 12, day within the month, hour 0 to 23, minute and
// second 0 to 59; years 1 to 9999).
std::optional<int64_t> UtcSeconds(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond);
// The permission bits of a UNIX mode string's nine letters ("rwxr-sr-T"); unset when it is not one.
std::optional<uint32_t> ModeOfPermissions(std::string_view ALetters);
