// Building one SFTP request (version 3, draft-ietf-secsh-filexfer-02): the
// length is filled in when the packet is taken. The SFTP packet types,
// attribute flags and status codes live here too.
//
//   TIdSFTPPacket packet(SSH_FXP_OPEN, id);
//   packet.AddString(path).AddUInt32(flags).AddAttributes({});
//   channel.Write(packet.Bytes());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace IdSFTP {
inline constexpr uint32_t KVersion = 3;
enum TPacketType : uint8_t {
  Init = 1, Version = 2, Open = 3, Close = 4, Read = 5, Write = 6, LStat = 7, FStat = 8, SetStat = 9,
  FSetStat = 10, OpenDir = 11, ReadDir = 12, Remove = 13, MkDir = 14, RmDir = 15, RealPath = 16,
  Stat = 17, Rename = 18, ReadLink = 19, Symlink = 20,
  Status = 101, Handle = 102, Data = 103, Name = 104, Attrs = 105,
  Extended = 200, ExtendedReply = 201,
};
enum TOpenFlags : uint32_t { OpenRead = 1, OpenWrite = 2, OpenAppend = 4, OpenCreate = 8, OpenTruncate = 16, OpenExclusive = 32 };
enum TAttrFlags : uint32_t { AttrSize = 1, AttrUidGid = 2, AttrPermissions = 4, AttrTimes = 8, AttrExtended = 0x80000000u };
enum TStatusCode : uint32_t { Ok = 0, Eof = 1, NoSuchFile = 2, PermissionDenied = 3, Failure = 4,
  BadMessage = 5, NoConnection = 6, ConnectionLost = 7, OpUnsupported = 8 };
// The file-type bits of a mode (POSIX S_IFMT).
inline constexpr uint32_t KTypeMask = 0170000, KTypeFolder = 0040000, KTypeFile = 0100000, KTypeLink = 0120000;
// The largest packet taken from a server: OpenSSH's own limit (256 KiB of
// payload) and room for the header.
inline constexpr uint32_t KMaxPacket = 256 * 1024 + 1024;
}  // namespace IdSFTP

// The attributes of a file (ATTRS): every field optional.
struct TIdSFTPAttributes {
  std::optional<uint64_t> Size;
  std::optional<uint32_t> Uid, Gid;
  // The whole mode, with the file type bits.
  std::optional<uint32_t> Permissions;
  std::optional<uint32_t> AccessTime, ModifyTime;
};

class TIdSFTPPacket {
public:
  // A request of AType with the request id AId (INIT takes none: it gives the version instead).
  TIdSFTPPacket(uint8_t AType, uint32_t AId);
  TIdSFTPPacket& AddByte(uint8_t AValue);
  TIdSFTPPacket& AddUInt32(uint32_t AValue);
  TIdSFTPPacket& AddUInt64(uint64_t AValue);
  TIdSFTPPacket& AddString(std::string_view AValue);
  TIdSFTPPacket& AddAttributes(const TIdSFTPAttributes& AValue);
  // The whole packet with its length in front.
  const std::string& Bytes();

private:
  std::string FBytes;
};
