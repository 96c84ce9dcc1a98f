/*
 * Builds one SFTP request in a single string: four length bytes, type and id first, then each
 * field, high byte first, in the order of the Add calls. Bytes writes the length last, once the
 * size is known.
 */
#include "IdSFTPPacket.h"

TIdSFTPPacket::TIdSFTPPacket(uint8_t AType, uint32_t AId) {
  FBytes.assign(4, '\0');  // the length, filled in by Bytes()
  AddByte(AType);
  AddUInt32(AId);
}

TIdSFTPPacket& TIdSFTPPacket::AddByte(uint8_t AValue) {
  FBytes += static_cast<char>(AValue);
  return *this;
}

TIdSFTPPacket& TIdSFTPPacket::AddUInt32(uint32_t AValue) {
  for (int shift = 24; shift >= 0; shift -= 8) FBytes += static_cast<char>((AValue >> shift) & 0xff);
  return *this;
}

TIdSFTPPacket& TIdSFTPPacket::AddUInt64(uint64_t AValue) {
  AddUInt32(static_cast<uint32_t>(AValue >> 32));
  return AddUInt32(static_cast<uint32_t>(AValue));
}

TIdSFTPPacket& TIdSFTPPacket::AddString(std::string_view AValue) {
  AddUInt32(static_cast<uint32_t>(AValue.size()));
  FBytes += AValue;
  return *this;
}

TIdSFTPPacket& TIdSFTPPacket::AddAttributes(const TIdSFTPAttributes& AValue) {
  uint32_t flags = 0;
  if (AValue.Size) flags |= IdSFTP::AttrSize;
  // Ids, like times, share one flag, so one without its partner is left out.
  if (AValue.Uid && AValue.Gid) flags |= IdSFTP::AttrUidGid;
  if (AValue.Permissions) flags |= IdSFTP::AttrPermissions;
  if (AValue.AccessTime && AValue.ModifyTime) flags |= IdSFTP::AttrTimes;
  AddUInt32(flags);
  if (flags & IdSFTP::AttrSize) AddUInt64(*AValue.Size);
  if (flags & IdSFTP::AttrUidGid) AddUInt32(*AValue.Uid).AddUInt32(*AValue.Gid);
  if (flags & IdSFTP::AttrPermissions) AddUInt32(*AValue.Permissions);
  if (flags & IdSFTP::AttrTimes) AddUInt32(*AValue.AccessTime).AddUInt32(*AValue.ModifyTime);
  return *this;
}

const std::string& TIdSFTPPacket::Bytes() {
  // The length excludes its own four bytes: an OpenDir of "/a" holds 4+1+4+4+2 = 15 bytes, so 11
  // is written.
  const uint32_t length = static_cast<uint32_t>(FBytes.size() - 4);
  for (int i = 0; i < 4; ++i) FBytes[i] = static_cast<char>((length >> (24 - 8 * i)) & 0xff);
  return FBytes;
}
