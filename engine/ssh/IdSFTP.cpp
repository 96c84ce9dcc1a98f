/*
 * Speaks SFTP version 3 as a client over one SSH channel. Requests are queued in FOut and sent by
 * Flush; replies are cut out of the receive buffer FIn by ReadPacket and parsed by ReadReply.
 * Simple operations pass through Exchange, one request and one reply at a time, while Download and
 * Send keep many requests on the way and match replies by id. Guarded keeps the session after a
 * refusal the server answered in step and closes it when replies may no longer match requests.
 * Connect must run first: it settles the version, the block size and the current folder.
 */
#include "IdSFTP.h"

#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdSSHException.h"
#include "Stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

namespace {

constexpr const char* KEnded = "The server ended the SFTP session.";
// The room a read of the channel offers is also the SSH window this side
// opens to the server (TIdSSHSession::Receive): a download moves at most
// about half of it per round trip. 4 MiB keeps a 50 ms link near 30 MB/s.
constexpr size_t KReceiveRoom = size_t{4} << 20;
// What each packet of a READ or WRITE adds to its bytes (type, id, handle, offset, length).
constexpr uint32_t KRequestOverhead = 1024;

// Version 3 keeps times in 32 bits.
bool TimeFits(int64_t ATime) { return ATime >= 0 && ATime <= int64_t{std::numeric_limits<uint32_t>::max()}; }

// Stands in for the message when the server sends a status without text; codes not listed read as
// "Failure".
const char* StatusText(uint32_t ACode) {
  switch (ACode) {
    case IdSFTP::Eof: return "End of file";
    case IdSFTP::NoSuchFile: return "No such file";
    case IdSFTP::PermissionDenied: return "Permission denied";
    case IdSFTP::BadMessage: return "Bad message";
    case IdSFTP::OpUnsupported: return "Operation unsupported";
    default: return "Failure";
  }
}

// A server's text as one plain line: control characters become spaces.
std::string PlainText(std::string AText) {
  for (char& c : AText)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return AText;
}

// Bit i counts down from 0400, so 0755 gives "rwxr-xr-x". The three special bits then overwrite an
// execute place: 04755 gives "rwsr-xr-x", and 04644 gives "rwSr--r--", the capital telling that
// the execute bit is off.
std::string ModeLetters(uint32_t AMode) {
  const char* const KLetters = "rwxrwxrwx";
  std::string letters(9, '-');
  for (int i = 0; i < 9; ++i)
    if (AMode & (0400u >> i)) letters[i] = KLetters[i];
  if (AMode & 04000) letters[2] = (AMode & 0100) ? 's' : 'S';
  if (AMode & 02000) letters[5] = (AMode & 0010) ? 's' : 'S';
  if (AMode & 01000) letters[8] = (AMode & 0001) ? 't' : 'T';
  return letters;
}

char TypeLetter(uint32_t APermissions) {
  switch (APermissions & IdSFTP::KTypeMask) {
    case IdSFTP::KTypeFolder: return 'd';
    case IdSFTP::KTypeLink: return 'l';
    case IdSFTP::KTypeFile: return '-';
    case 0020000: return 'c';
    case 0060000: return 'b';
    case 0010000: return 'p';
    case 0140000: return 's';
    default: return '?';
  }
}

// Takes eight bytes, highest first, off the front of ABytes, so calls in a row read fields in a
// row. The bytes 00 00 00 00 00 00 01 00 give 256.
uint64_t ReadUInt64(std::string_view& ABytes) {
  if (ABytes.size() < 8) throw EIdSFTPProtocolError("The server sent a malformed SFTP packet.");
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | static_cast<uint8_t>(ABytes[i]);
  ABytes.remove_prefix(8);
  return value;
}

}  // namespace

TIdSFTP::TIdSFTP() : FIn(KReceiveRoom) {}

TIdSFTP::~TIdSFTP() { CloseSession(); }

void TIdSFTP::SetStopSignal(std::shared_ptr<const TIdStopSignal> AStop) { SSH.SetStopSignal(std::move(AStop)); }

bool TIdSFTP::IsConnected() { return SSH.IsConnected(); }

void TIdSFTP::CloseSession() {
  SSH.CloseSession();
  // Unread bytes, unsent requests and ids of dropped answers belong to the ended session; left in
  // place they would be mixed into the next one.
  FInStart = FInEnd = 0;
  FOut.clear();
  FUnawaited.clear();
}

// Runs AWork and decides by the exception whether the session can go on. Calls may nest, as
// Exchange runs inside a transfer's own Guarded when a handle is closed there; closing again on
// the way out does no more than repeat the reset.
template <class F>
auto TIdSFTP::Guarded(F&& AWork) -> decltype(AWork()) {
  try {
    return AWork();
  } catch (const EIdSFTPStatus&) {
    throw;  // answered in step: the session goes on
  } catch (const EIdTransferAborted&) {
    // AbortTransfer's end is in step; the stop signal's is not.
    if (!std::exchange(FAbortedInStep, false)) CloseSession();
    throw;
  } catch (...) {
    // A failure of any other kind may have left half a packet or unread replies behind, so the
    // next request could be given the wrong answer.
    CloseSession();
    throw;
  }
}

void TIdSFTP::Connect() {
  // Set before SSH.Connect, so that what is logged and reported while connecting already reaches
  // this object's handlers.
  SSH.OnLog = [this](TIdComponent*, TIdLogKind AKind, const std::string& AText) { Log(AKind, AText); };
  SSH.OnStatus = [this](TIdComponent*, TIdStatus AStatus, const std::string& AText) {
    if (OnStatus) OnStatus(this, AStatus, AText);
  };
  SSH.Connect();
  Guarded([this] {
    SSH.OpenSubsystem("sftp");
    // INIT has to be the first packet, and its answer is read directly, since a VERSION packet
    // carries no request id that Exchange could compare.
    TIdSFTPPacket init(IdSFTP::Init, IdSFTP::KVersion);
    SSH.Send(init.Bytes());
    const TIdSFTPReply version = TIdSFTPReply::Parse(ReadPacket());
    if (version.Type != IdSFTP::Version || version.Version != IdSFTP::KVersion)
      ProtocolError("The server does not speak SFTP version 3.");
    FExtensions = version.Extensions;
    Log(lkReply, "SFTP version 3");
    // Asked before any transfer, because it may lower BlockSize.
    if (FExtensions.count("limits@openssh.com")) ReadLimits();
    FCurrentDir = RealPath(".");
  });
}

// One BlockSize serves reads and writes, so the smaller limit decides. A limit of 0 sets no bound.
// With a BlockSize of 65536, a read limit of 261120 and a write limit of 32768 lower it to 32768.
// It is never raised here, and a limit below 1024 is ignored.
void TIdSFTP::ReadLimits() {
  TIdSFTPPacket packet(IdSFTP::Extended, NextId());
  packet.AddString("limits@openssh.com");
  const TIdSFTPReply reply = Exchange(packet, "EXTENDED limits@openssh.com");
  // A server that refuses the question leaves BlockSize as it is.
  if (reply.Type != IdSFTP::ExtendedReply) return;
  std::string_view fields = reply.Data;
  ReadUInt64(fields);  // the packet length: the reads and writes below bound ours
  const uint64_t maxRead = ReadUInt64(fields);
  const uint64_t maxWrite = ReadUInt64(fields);
  const uint64_t least = std::min(maxRead ? maxRead : BlockSize, maxWrite ? maxWrite : BlockSize);
  if (least >= 1024 && least < BlockSize) BlockSize = static_cast<uint32_t>(least);
}

// ---------------------------------------------------------------------------
// Packets

void TIdSFTP::Queue(TIdSFTPPacket& APacket) { FOut += APacket.Bytes(); }

// FOut is cleared only after Send returns. If Send throws, Guarded closes the session, which
// empties the queue as well.
void TIdSFTP::Flush() {
  if (FOut.empty()) return;
  try {
    SSH.Send(FOut);
  } catch (const EIdSSHChannelClosed&) {
    throw EIdSFTPProtocolError(KEnded);
  }
  FOut.clear();
}

// Returns the packet without its four length bytes. The view points into FIn and holds only until
// the next call, which may move or overwrite those bytes.
std::string_view TIdSFTP::ReadPacket() {
  // Receives until ANeed unread bytes lie between FInStart and FInEnd, often more, which then
  // serve later packets without another receive.
  const auto fill = [this](size_t ANeed) {
    while (FInEnd - FInStart < ANeed) {
      // When little room is left behind the data, the unread part moves to the front: 10 to 30
      // becomes 0 to 20. Without this the buffer would run out of room in the middle of a packet.
      if (FIn.size() - FInEnd < IdSFTP::KMaxPacket && FInStart > 0) {
        std::memmove(FIn.data(), FIn.data() + FInStart, FInEnd - FInStart);
        FInEnd -= FInStart;
        FInStart = 0;
      }
      const size_t n = SSH.Receive(FIn.data() + FInEnd, FIn.size() - FInEnd);
      if (n == 0) throw EIdSFTPProtocolError(KEnded);
      FInEnd += n;
    }
  };
  fill(4);
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<uint8_t>(FIn[FInStart + i]);
  // Checked before the body is waited for, since the length is the server's word and a larger
  // packet need not fit into FIn. A length of 0 leaves no room even for the type byte.
  if (length == 0 || length > IdSFTP::KMaxPacket)
    throw EIdSFTPProtocolError("The server sent an SFTP packet of " + std::to_string(length) +
                               " bytes; at most " + std::to_string(IdSFTP::KMaxPacket) + " are taken.");
  fill(4 + size_t{length});
  // Taken only after fill, which may have moved the bytes and changed FInStart.
  const std::string_view packet(FIn.data() + FInStart + 4, length);
  FInStart += 4 + size_t{length};
  return packet;
}

TIdSFTPReply TIdSFTP::ReadReply() {
  for (;;) {
    // An unawaited id is erased when its answer comes, so it is dropped once. VERSION is left out
    // because it has no id to look up.
    TIdSFTPReply reply = TIdSFTPReply::Parse(ReadPacket());
    // The answer to a request whose outcome does not matter (a download's CLOSE).
    if (reply.Type != IdSFTP::Version && FUnawaited.erase(reply.Id)) continue;
    return reply;
  }
}

// Sends one request and waits for its reply. APacket must be the last packet given an id, as the
// reply is compared with FLastId, and no other awaited request may be on the way; a transfer
// therefore drains its replies before it closes its handle through here.
TIdSFTPReply TIdSFTP::Exchange(TIdSFTPPacket& APacket, const std::string& ALogText) {
  return Guarded([&] {
    Log(lkCommand, ALogText);
    Queue(APacket);
    Flush();
    TIdSFTPReply reply = ReadReply();
    if (reply.Id != FLastId) ProtocolError("The server answered a request that was never made.");
    return reply;
  });
}

void TIdSFTP::CheckOk(const TIdSFTPReply& AReply, const std::string& APath) {
  if (AReply.Type == IdSFTP::Status && AReply.StatusCode == IdSFTP::Ok) return;
  RaiseStatus(AReply, APath);
}

// Does not return. A status becomes an EIdSFTPStatus, which leaves the session usable; a reply of
// another type ends it, because the caller has already ruled out the type it wanted.
void TIdSFTP::RaiseStatus(const TIdSFTPReply& AReply, const std::string& APath) {
  if (AReply.Type != IdSFTP::Status) ProtocolError("The server sent an SFTP reply of an unexpected type.");
  const std::string text = PlainText(AReply.Message.empty() ? StatusText(AReply.StatusCode) : AReply.Message);
  Log(lkReply, "Error: " + text);
  throw EIdSFTPStatus(AReply.StatusCode, APath.empty() ? text : APath + ": " + text);
}

void TIdSFTP::ProtocolError(const std::string& AText) {
  // Closed here and not left to Guarded, since RaiseStatus also gets here after Exchange has
  // returned, outside any guard.
  CloseSession();
  throw EIdSFTPProtocolError(AText);
}

void TIdSFTP::Log(TIdLogKind AKind, const std::string& AText) {
  if (OnLog) OnLog(this, AKind, AText);
}

// In "/home" the name "a" gives "/home/a", in "/" it gives "/a" without a doubled slash, and an
// empty path gives the current folder. Before a current folder is known, a path goes out as it is
// and the server resolves it.
std::string TIdSFTP::Absolute(const std::string& APath) const {
  if (APath.empty()) return FCurrentDir.empty() ? "." : FCurrentDir;
  if (APath[0] == '/' || FCurrentDir.empty()) return APath;
  return FCurrentDir == "/" ? "/" + APath : FCurrentDir + "/" + APath;
}

// ---------------------------------------------------------------------------
// Paths and attributes

std::string TIdSFTP::RealPath(const std::string& APath) {
  TIdSFTPPacket packet(IdSFTP::RealPath, NextId());
  const std::string path = Absolute(APath);
  packet.AddString(path);
  const TIdSFTPReply reply = Exchange(packet, "REALPATH " + path);
  // Exactly one name is a valid answer; a NAME reply with none or several ends the session as a
  // protocol error.
  if (reply.Type != IdSFTP::Name || reply.Names.size() != 1) RaiseStatus(reply, path);
  return reply.Names[0].FileName;
}

TIdSFTPAttributes TIdSFTP::StatOf(uint8_t AType, const std::string& APath) {
  TIdSFTPPacket packet(AType, NextId());
  const std::string path = Absolute(APath);
  packet.AddString(path);
  const TIdSFTPReply reply = Exchange(packet, (AType == IdSFTP::LStat ? "LSTAT " : "STAT ") + path);
  if (reply.Type != IdSFTP::Attrs) RaiseStatus(reply, path);
  return reply.Attributes;
}

// LSTAT tells of a link itself, STAT below of what the link leads to.
TIdSFTPAttributes TIdSFTP::LinkAttributes(const std::string& APath) { return StatOf(IdSFTP::LStat, APath); }
TIdSFTPAttributes TIdSFTP::Attributes(const std::string& APath) { return StatOf(IdSFTP::Stat, APath); }

// Built on LSTAT, so a link is listed as a link, even a dangling one. Only "no such file" means
// nothing; another refusal, such as a denied permission, is passed on so that it is not mistaken
// for a missing file.
std::optional<TIdFTPListItem> TIdSFTP::Stat(const std::string& APath) {
  TIdSFTPName name;
  try {
    name.Attributes = LinkAttributes(APath);
  } catch (const EIdSFTPStatus& e) {
    if (e.StatusCode == IdSFTP::NoSuchFile) return std::nullopt;
    throw;
  }
  const size_t slash = APath.find_last_of('/');
  name.FileName = slash == std::string::npos ? APath : APath.substr(slash + 1);
  return ItemOf(name);
}

void TIdSFTP::EnterDir(const std::string& APath) {
  const std::string path = RealPath(APath);
  const TIdSFTPAttributes attributes = Attributes(path);
  // A server that leaves out the permissions gives no proof of a folder, so that is refused too.
  // FCurrentDir changes only after the check, and a failed call keeps the old folder.
  if (!attributes.Permissions || (*attributes.Permissions & IdSFTP::KTypeMask) != IdSFTP::KTypeFolder)
    throw EIdSFTPStatus(IdSFTP::NoSuchFile, path + ": Not a folder");
  FCurrentDir = path;
}

int64_t TIdSFTP::FileSize(const std::string& APath) {
  TIdSFTPAttributes attributes;
  try {
    attributes = Attributes(APath);
  } catch (const EIdSFTPStatus&) {
    return -1;  // as FTP's SIZE that the server refuses
  }
  // A size that does not fit into int64_t is reported as unknown instead of turning negative.
  if (!attributes.Size || *attributes.Size > uint64_t(std::numeric_limits<int64_t>::max())) return -1;
  return static_cast<int64_t>(*attributes.Size);
}

// Nothing means that the server refused or sent no time; the two are not told apart. A lost
// connection still throws.
std::optional<int64_t> TIdSFTP::ModificationTime(const std::string& APath) {
  TIdSFTPAttributes attributes;
  try {
    attributes = Attributes(APath);
  } catch (const EIdSFTPStatus&) {
    return std::nullopt;
  }
  if (!attributes.ModifyTime) return std::nullopt;
  return int64_t{*attributes.ModifyTime};
}

void TIdSFTP::SetAttributes(const std::string& APath, const TIdSFTPAttributes& AAttributes,
                            const std::string& ALogText) {
  TIdSFTPPacket packet(IdSFTP::SetStat, NextId());
  const std::string path = Absolute(APath);
  packet.AddString(path).AddAttributes(AAttributes);
  CheckOk(Exchange(packet, "SETSTAT " + path + " " + ALogText), path);
}

bool TIdSFTP::SetModificationTime(const std::string& APath, int64_t ATime) {
  // Returns false without asking the server: 4294967295 is the last time that fits, 4294967296
  // does not. A refusal by the server throws instead.
  if (!TimeFits(ATime)) return false;
  TIdSFTPPacket packet = TimePacket(APath, ATime);
  CheckOk(Exchange(packet, "SETSTAT " + Absolute(APath) + " mtime " + FactTimeText(ATime)), Absolute(APath));
  return true;
}

// The caller must have checked TimeFits, as the cast would silently cut a larger value. The packet
// takes a new id, which is FLastId right after the call; Send and Exchange rely on that.
TIdSFTPPacket TIdSFTP::TimePacket(const std::string& APath, int64_t ATime) {
  // Version 3 sets access and modification together.
  TIdSFTPAttributes attributes;
  attributes.AccessTime = attributes.ModifyTime = static_cast<uint32_t>(ATime);
  TIdSFTPPacket packet(IdSFTP::SetStat, NextId());
  packet.AddString(Absolute(APath)).AddAttributes(attributes);
  return packet;
}

void TIdSFTP::ChangeMode(const std::string& APath, uint32_t AMode) {
  // Keeps file type bits out of the request; 07777 covers the permissions and the three special
  // bits.
  if (AMode > 07777) throw EIdException("Not a file mode: " + std::to_string(AMode));
  TIdSFTPAttributes attributes;
  attributes.Permissions = AMode;
  char octal[8];
  // At least three digits: 0644 reads "644", 04755 reads "4755", 7 reads "007".
  std::snprintf(octal, sizeof octal, "%03o", AMode);
  SetAttributes(APath, attributes, std::string("mode ") + octal);
}

// ---------------------------------------------------------------------------
// Folders and names

void TIdSFTP::MakeDir(const std::string& APath) {
  TIdSFTPPacket packet(IdSFTP::MkDir, NextId());
  const std::string path = Absolute(APath);
  // The attributes are sent empty, which leaves the new folder's mode to the server.
  packet.AddString(path).AddAttributes({});
  CheckOk(Exchange(packet, "MKDIR " + path), path);
}

void TIdSFTP::RemoveDir(const std::string& APath) {
  TIdSFTPPacket packet(IdSFTP::RmDir, NextId());
  const std::string path = Absolute(APath);
  packet.AddString(path);
  CheckOk(Exchange(packet, "RMDIR " + path), path);
}

void TIdSFTP::RemoveFile(const std::string& APath) {
  TIdSFTPPacket packet(IdSFTP::Remove, NextId());
  const std::string path = Absolute(APath);
  packet.AddString(path);
  CheckOk(Exchange(packet, "REMOVE " + path), path);
}

void TIdSFTP::Rename(const std::string& AFrom, const std::string& ATo) {
  TIdSFTPPacket packet(IdSFTP::Rename, NextId());
  const std::string from = Absolute(AFrom), to = Absolute(ATo);
  packet.AddString(from).AddString(to);
  CheckOk(Exchange(packet, "RENAME " + from + " " + to), from);
}

// Serves OPEN and OPENDIR; only OPEN carries flags and attributes, so AFlags is ignored for a
// folder. APath must already be absolute, since it is not resolved here.
std::string TIdSFTP::OpenHandle(uint8_t AType, const std::string& APath, uint32_t AFlags,
                                const std::string& ALogText) {
  TIdSFTPPacket packet(AType, NextId());
  packet.AddString(APath);
  if (AType == IdSFTP::Open) packet.AddUInt32(AFlags).AddAttributes({});
  const TIdSFTPReply reply = Exchange(packet, ALogText + " " + APath);
  if (reply.Type != IdSFTP::Handle) RaiseStatus(reply, APath);
  return reply.Handle;
}

// Without ACheck a refused CLOSE is ignored, which keeps an earlier error the one the caller sees.
// A lost session still throws.
void TIdSFTP::CloseHandle(const std::string& AHandle, bool ACheck) {
  TIdSFTPPacket packet(IdSFTP::Close, NextId());
  packet.AddString(AHandle);
  const TIdSFTPReply reply = Exchange(packet, "CLOSE");
  if (ACheck) CheckOk(reply, "");
}

// Asks READDIR again and again, as a reply carries just a part of the folder, until the server
// answers with Eof. Entries go to AOnName as they arrive, so a caller may have received some
// before an error is thrown.
void TIdSFTP::ReadFolder(const std::string& APath, const std::function<void(TIdSFTPName&)>& AOnName) {
  const std::string path = Absolute(APath);
  const std::string handle = OpenHandle(IdSFTP::OpenDir, path, 0, "OPENDIR");
  int64_t entries = 0, bytes = 0;
  try {
    for (;;) {
      TIdSFTPPacket packet(IdSFTP::ReadDir, NextId());
      packet.AddString(handle);
      TIdSFTPReply reply = Exchange(packet, "READDIR");
      if (reply.Type == IdSFTP::Status && reply.StatusCode == IdSFTP::Eof) break;
      if (reply.Type != IdSFTP::Name) RaiseStatus(reply, path);
      for (TIdSFTPName& name : reply.Names) {
        entries += 1;
        bytes += static_cast<int64_t>(name.FileName.size() + name.LongName.size());
        // Runs on over several listings, while entries and bytes start at 0 for each folder. The
        // limits are checked before the entry is handed on.
        FListedBytes += static_cast<int64_t>(name.FileName.size() + name.LongName.size());
        if (entries > MaxListingEntries || bytes > MaxListingBytes)
          throw EIdListingTooLarge("The listing of " + path + " is larger than the program takes.");
        AOnName(name);
      }
    }
  } catch (const EIdSFTPStatus&) {
    // The last reply has been read, so the session is in step and the handle can still be given
    // back to the server.
    CloseHandle(handle, false);
    throw;
  } catch (const EIdListingLimitExceeded&) {
    CloseHandle(handle, false);
    throw;
  }
  CloseHandle(handle, false);
}

TIdFTPListItem TIdSFTP::ItemOf(const TIdSFTPName& AName) {
  TIdFTPListItem item;
  item.Name = AName.FileName;
  const TIdSFTPAttributes& a = AName.Attributes;
  // Attributes are optional in the protocol; where one is missing, the item keeps its default
  // instead of a made-up value.
  if (a.Permissions) {
    switch (*a.Permissions & IdSFTP::KTypeMask) {
      case IdSFTP::KTypeFolder: item.Kind = ikFolder; break;
      case IdSFTP::KTypeFile: item.Kind = ikFile; break;
      case IdSFTP::KTypeLink: item.Kind = ikLink; break;
      default: item.Kind = ikOther; break;
    }
    item.Mode = *a.Permissions & 07777;
    item.Permissions = ModeLetters(*a.Permissions);
  }
  if (a.Size && *a.Size <= uint64_t(std::numeric_limits<int64_t>::max())) item.Size = static_cast<int64_t>(*a.Size);
  if (a.ModifyTime) {
    item.Modified = int64_t{*a.ModifyTime};
    item.ModifiedIsUtc = true;
  }
  // The server's own line names the owner and group; the numbers otherwise.
  TIdFTPListItem fromLine;
  // Only the owner and group are taken from the text line; kind, size and time come from the
  // binary attributes, which need no guessing about format.
  if (!AName.LongName.empty() && ParseUnixListLine(AName.LongName, std::time(nullptr), fromLine)) {
    item.Owner = fromLine.Owner;
    item.Group = fromLine.Group;
  } else if (a.Uid && a.Gid) {
    item.Owner = std::to_string(*a.Uid);
    item.Group = std::to_string(*a.Gid);
  }
  return item;
}

// Returns the server's own line when there is one, and otherwise builds one in the layout of ls,
// with "?" for what is unknown.
std::string TIdSFTP::LineOf(const TIdSFTPName& AName) {
  if (!AName.LongName.empty()) return AName.LongName;
  const TIdSFTPAttributes& a = AName.Attributes;
  const uint32_t permissions = a.Permissions.value_or(0);
  const TIdFTPListItem item = ItemOf(AName);
  char date[32] = "Jan  1  1970";
  if (a.ModifyTime) {
    const std::time_t t = *a.ModifyTime;
    std::tm tm {};
    gmtime_r(&t, &tm);
    // As ls does, the last 182 days show the time of day and older dates the year. A time in the
    // future gives a negative difference and counts as recent.
    const bool recent = std::time(nullptr) - t < 182 * 24 * 3600;
    std::strftime(date, sizeof date, recent ? "%b %e %H:%M" : "%b %e  %Y", &tm);
  }
  char line[256];
  std::snprintf(line, sizeof line, "%c%s    1 %-8s %-8s %8lld %s ", a.Permissions ? TypeLetter(permissions) : '?',
                a.Permissions ? ModeLetters(permissions).c_str() : "?????????",
                item.Owner.empty() ? "?" : item.Owner.c_str(), item.Group.empty() ? "?" : item.Group.c_str(),
                static_cast<long long>(std::max<int64_t>(item.Size, 0)), date);
  // The name is added outside the fixed buffer, so a long one is not cut.
  return line + AName.FileName;
}

std::vector<TIdFTPListItem> TIdSFTP::ListEntries(const std::string& ADir) {
  std::vector<TIdFTPListItem> items;
  ReadFolder(ADir, [&](TIdSFTPName& AName) {
    if (AName.FileName != "." && AName.FileName != "..") items.push_back(ItemOf(AName));
  });
  return items;
}

// ASpecifier goes to OPENDIR as a folder's path; no pattern in it is matched here.
void TIdSFTP::ListLines(const std::string& ASpecifier, const std::function<void(std::string_view)>& AOnLine) {
  ReadFolder(ASpecifier, [&](TIdSFTPName& AName) {
    if (AName.FileName != "." && AName.FileName != "..") AOnLine(LineOf(AName));
  });
}

// ---------------------------------------------------------------------------
// Transfers

void TIdSFTP::Drain(size_t AOutstanding) {
  // Reads off the answers still on the way, so that the next request meets its own reply. A
  // failure closes the session instead of throwing, because the callers are about to raise their
  // own error; they ask IsConnected afterwards.
  try {
    for (; AOutstanding > 0; --AOutstanding) ReadReply();
  } catch (...) {
    CloseSession();
  }
}

// Called after a reply has been taken out of the outstanding requests, so that AOutstanding is the
// exact number still to come. If draining and closing succeed, FAbortedInStep tells Guarded to
// keep the session.
void TIdSFTP::CheckAbort(size_t AOutstanding, const std::string& AHandle) {
  if (!FAbortRequested) return;
  FAbortRequested = false;
  Drain(AOutstanding);
  if (IsConnected()) CloseHandle(AHandle, false);
  FAbortedInStep = IsConnected();
  throw EIdTransferAborted(IdText::TransferAborted);
}

void TIdSFTP::Download(const std::string& APath, TStream& ADest, bool AResume) {
  FAbortRequested = false;
  const std::string path = Absolute(APath);
  const std::string handle = OpenHandle(IdSFTP::Open, path, IdSFTP::OpenRead, "OPEN (read)");
  // A resumed download goes on at ADest's position, which the caller must have set to the number
  // of bytes it already has.
  const uint64_t start = AResume ? static_cast<uint64_t>(ADest.Position()) : 0;
  std::map<uint32_t, TRead> outstanding;
  // Data that came before the bytes in front of it, by remote offset.
  std::map<uint64_t, std::string> early;
  // next is the first offset not yet asked for, written the first not yet delivered, and end the
  // file's end once the server has told it.
  uint64_t next = start, written = start;
  std::optional<uint64_t> end;
  const auto ask = [&](uint64_t AOffset, uint32_t ALength) {
    const uint32_t id = NextId();
    TIdSFTPPacket packet(IdSFTP::Read, id);
    packet.AddString(handle).AddUInt64(AOffset).AddUInt32(ALength);
    Queue(packet);
    outstanding[id] = {AOffset, ALength};
  };
  // ADest receives bytes in order only. If the block at 100 comes before the one at 0, it waits in
  // early; once the block at 0 has brought written to 100, the loop finds and writes it.
  const auto deliver = [&](uint64_t AOffset, std::string_view AData) {
    if (AOffset != written) {
      early.emplace(AOffset, std::string(AData));
      return;
    }
    ADest.Write(AData.data(), static_cast<int64_t>(AData.size()));
    written += AData.size();
    AddProgress(wmRead, static_cast<int64_t>(AData.size()));
    for (auto it = early.begin(); it != early.end() && it->first == written; it = early.erase(it)) {
      ADest.Write(it->second.data(), static_cast<int64_t>(it->second.size()));
      written += it->second.size();
      AddProgress(wmRead, static_cast<int64_t>(it->second.size()));
    }
  };
  Log(lkCommand, "READ " + path + (start ? " from " + std::to_string(start) : ""));
  BeginProgress(wmRead, 0);
  // Data may flow without a single wait: the window gets its turn by time.
  TIdAntiFreeze::TPacing pacing;
  try {
    Guarded([&] {
      for (;;) {
        pacing.Tick();
        // Once an end is known, no new blocks are asked for, and the loop runs on until the open
        // requests are answered.
        while (outstanding.size() < size_t(std::max(MaxRequests, 1)) && !end) {
          ask(next, BlockSize);
          next += BlockSize;
        }
        Flush();
        if (outstanding.empty()) break;
        const TIdSFTPReply reply = ReadReply();
        const auto found = outstanding.find(reply.Id);
        if (found == outstanding.end()) ProtocolError("The server answered a request that was never made.");
        const TRead asked = found->second;
        outstanding.erase(found);
        CheckAbort(outstanding.size(), handle);
        if (reply.Type == IdSFTP::Data) {
          // Empty data would have the same block asked for without end, more than was asked would
          // overlap the next block, and data at or past a reported end contradicts it.
          if (reply.Data.empty() || reply.Data.size() > asked.Length || (end && asked.Offset >= *end))
            ProtocolError("The server sent file data that was not asked for.");
          // With 40 bytes in answer to 100 asked for at 200, a new request goes out for 60 at 240.
          deliver(asked.Offset, reply.Data);
          // A short read: the rest of the block is asked for again.
          if (reply.Data.size() < asked.Length)
            ask(asked.Offset + reply.Data.size(), asked.Length - static_cast<uint32_t>(reply.Data.size()));
        } else if (reply.Type == IdSFTP::Status && reply.StatusCode == IdSFTP::Eof) {
          // The lowest offset answered with Eof counts. With blocks of 100 and a file of 250, the
          // block at 200 brings 50 bytes and the rest is asked for at 250; Eof comes for 300 and
          // for 250, and end becomes 250, equal to written.
          end = std::min(end.value_or(asked.Offset), asked.Offset);
        } else {
          // The open replies are read before the CLOSE, whose own reply would otherwise be
          // mistaken for one of them. The session then survives the refusal.
          Drain(outstanding.size());
          if (IsConnected()) CloseHandle(handle, false);
          RaiseStatus(reply, path);
        }
      }
      // Every request is answered by now, so a block still waiting or an end other than written
      // means that bytes in between never came.
      if (!early.empty() || (end && written != *end))
        ProtocolError("The server's data for " + path + " has a gap.");
    });
  } catch (...) {
    EndProgress(wmRead);
    throw;
  }
  EndProgress(wmRead);
  // Nothing of a download depends on the CLOSE: it goes out now, and its
  // answer is read with the next request's instead of costing a round trip.
  TIdSFTPPacket close(IdSFTP::Close, NextId());
  close.AddString(handle);
  Log(lkCommand, "CLOSE");
  Queue(close);
  // FLastId is still the id of the CLOSE, since no packet was made after it.
  FUnawaited.insert(FLastId);
  Guarded([this] { Flush(); });
}

void TIdSFTP::Upload(TStream& ASource, const std::string& APath, bool AResume) {
  std::string timeError;
  Send(ASource, APath, AResume, std::nullopt, timeError);
}

// Returns an empty text when the time was set, otherwise why not. A failure of the upload itself
// throws, so a returned reason means that the content did arrive.
std::string TIdSFTP::UploadKeepingTime(TStream& ASource, const std::string& APath, int64_t AModified) {
  std::string timeError;
  Send(ASource, APath, false, AModified, timeError);
  return timeError;
}

void TIdSFTP::Send(TStream& ASource, const std::string& APath, bool AResume, std::optional<int64_t> AModified,
                   std::string& ATimeError) {
  FAbortRequested = false;
  const std::string path = Absolute(APath);
  // Plain values: the optional inside the loop's lambda confuses GCC's uninitialized check.
  const int64_t modified = AModified.value_or(0);
  bool keepTime = AModified.has_value();
  // A time that cannot be sent does not stop the upload; it is reported through ATimeError.
  if (keepTime && !TimeFits(modified)) {
    ATimeError = path + ": the time does not fit into SFTP's 32 bits";
    keepTime = false;
  }
  // A resumed upload must not truncate, or the part already there would be lost.
  const uint32_t flags = IdSFTP::OpenWrite | IdSFTP::OpenCreate | (AResume ? 0u : uint32_t{IdSFTP::OpenTruncate});
  const std::string handle = OpenHandle(IdSFTP::Open, path, flags, AResume ? "OPEN (append)" : "OPEN (write)");
  // The source's position is also the offset written to on the server, so the caller must have
  // moved ASource to where the remote file goes on.
  uint64_t offset = AResume ? static_cast<uint64_t>(ASource.Position()) : 0;
  std::map<uint32_t, uint32_t> outstanding;
  std::vector<char> block(BlockSize);
  bool atEnd = false;
  // Writes on the way stay within three quarters of the server's window: a
  // full window makes every send wait for the server's next adjustment and
  // go out in pieces of what it allows (on loopback 256 MiB took 2.1 s with
  // 64 x 64 KiB against sshd's 2 MiB, 1.5 s kept to 1.5 MiB, at 50 ms the
  // same). A server with a larger window, or none known yet, gets the whole pipeline.
  const uint64_t perBlock = uint64_t{BlockSize} + KRequestOverhead;
  // With a window of 2097152 the bound is 1572864, and blocks of 65536 plus 1024 fit 23 times.
  // With nothing on the way a block may go whatever the window, since otherwise the loop would
  // wait for a reply to nothing.
  const auto room = [&](uint64_t AOnTheWay) {
    const uint64_t window = SSH.LargestSendWindow();
    return AOnTheWay == 0 || window == 0 || AOnTheWay + perBlock <= std::max(perBlock, window / 4 * 3);
  };
  uint64_t onTheWay = 0;
  // 0 means that no such request has been sent. timeId returns to 0 when its answer is read;
  // closeId keeps its value, and closed tells that its answer came.
  uint32_t closeId = 0;
  uint32_t timeId = 0;
  bool closed = false;
  Log(lkCommand, "WRITE " + path + (offset ? " from " + std::to_string(offset) : ""));
  BeginProgress(wmWrite, 0);
  TIdAntiFreeze::TPacing pacing;
  try {
    Guarded([&] {
      for (;;) {
        pacing.Tick();
        while (outstanding.size() < size_t(std::max(MaxRequests, 1)) && !atEnd && room(onTheWay)) {
          const int64_t n = ASource.Read(block.data(), static_cast<int64_t>(block.size()));
          if (n <= 0) {
            atEnd = true;
            break;
          }
          const uint32_t id = NextId();
          TIdSFTPPacket packet(IdSFTP::Write, id);
          packet.AddString(handle).AddUInt64(offset).AddString(std::string_view(block.data(), static_cast<size_t>(n)));
          Queue(packet);
          outstanding[id] = static_cast<uint32_t>(n);
          onTheWay += static_cast<uint64_t>(n) + KRequestOverhead;
          offset += static_cast<uint64_t>(n);
          // Sends after about four blocks, so that the queue does not hold a copy of the whole
          // pipeline before the first byte leaves.
          if (FOut.size() >= 4 * (BlockSize + KRequestOverhead)) Flush();
        }
        // The CLOSE follows the last WRITE at once: a write error may show
        // only there, and its answer comes with the writes' in one round trip.
        if (atEnd && closeId == 0) {
          closeId = NextId();
          TIdSFTPPacket close(IdSFTP::Close, closeId);
          close.AddString(handle);
          Log(lkCommand, "CLOSE");
          Queue(close);
          // After the CLOSE, so that nothing of the upload comes after it.
          if (keepTime) {
            TIdSFTPPacket time = TimePacket(path, modified);
            timeId = FLastId;
            Log(lkCommand, "SETSTAT " + path + " mtime " + FactTimeText(modified));
            Queue(time);
          }
        }
        Flush();
        if (outstanding.empty() && closeId == 0) break;
        const TIdSFTPReply reply = ReadReply();
        if (timeId != 0 && reply.Id == timeId) {
          // This answer may come before or after that of the CLOSE; whichever is read last ends
          // the loop. A refused time is only noted, as the file is already written.
          timeId = 0;
          if (reply.Type != IdSFTP::Status) ProtocolError("The server answered SETSTAT with something else than a status.");
          if (reply.StatusCode != IdSFTP::Ok) {
            ATimeError = path + ": " + PlainText(reply.Message.empty() ? StatusText(reply.StatusCode) : reply.Message);
            Log(lkReply, "Error: " + ATimeError);
          }
          if (closed) break;
          continue;
        }
        if (closeId != 0 && reply.Id == closeId) {
          // The CLOSE was sent after the last WRITE, and its answer is accepted only when no write
          // is still open.
          if (!outstanding.empty()) ProtocolError("The server answered a request that was never made.");
          // A refused CLOSE raises; the time's answer, still to come, is dropped when it does.
          if (timeId != 0) FUnawaited.insert(timeId);
          CheckOk(reply, path);
          if (timeId != 0) FUnawaited.erase(timeId);
          closed = true;
          if (timeId == 0) break;
          continue;
        }
        const auto found = outstanding.find(reply.Id);
        if (found == outstanding.end()) ProtocolError("The server answered a request that was never made.");
        const uint32_t length = found->second;
        outstanding.erase(found);
        // Takes off exactly what was added when the block was queued, also for a short last block,
        // so onTheWay returns to 0 when all writes are answered.
        onTheWay -= length + KRequestOverhead;
        if (reply.Type != IdSFTP::Status || reply.StatusCode != IdSFTP::Ok) {
          // Beside the writes, the CLOSE and SETSTAT may be on the way as well, and their answers
          // must be read too. The handle is closed here only if its CLOSE has not gone out yet.
          Drain(outstanding.size() + (closeId != 0 ? 1 : 0) + (timeId != 0 ? 1 : 0));
          if (IsConnected() && closeId == 0) CloseHandle(handle, false);
          RaiseStatus(reply, path);
        }
        AddProgress(wmWrite, length);
        // Once the CLOSE is sent, an abort is no longer heeded: the whole file is on its way, and
        // the handle must not be closed twice.
        if (closeId == 0) CheckAbort(outstanding.size(), handle);
      }
    });
  } catch (...) {
    EndProgress(wmWrite);
    throw;
  }
  EndProgress(wmWrite);
}
