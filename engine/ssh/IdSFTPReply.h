// One SFTP reply (version 3) read from the server's bytes: STATUS, HANDLE,
// DATA, NAME, ATTRS, VERSION or EXTENDED_REPLY. Every field is checked
// against the packet it comes from; a packet that does not hold what its
// type says is a protocol error (EIdSFTPProtocolError), never a guess. The
// reader keeps views into the packet: the packet outlives the reply.
#pragma once

#include "IdSFTPPacket.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// One entry of a NAME reply.
struct TIdSFTPName {
  std::string FileName;
  // The server's "ls -l" line (OpenSSH gives one for READDIR, not for REALPATH).
  std::string LongName;
  TIdSFTPAttributes Attributes;
};

struct TIdSFTPReply {
  uint8_t Type = 0;
  // The request's id (VERSION has none: 0).
  uint32_t Id = 0;
  // STATUS.
  uint32_t StatusCode = 0;
  std::string Message;
  // HANDLE: the handle; DATA: the bytes, EXTENDED_REPLY: its fields (views into the packet).
  std::string Handle;
  std::string_view Data;
  // NAME.
  std::vector<TIdSFTPName> Names;
  // ATTRS.
  TIdSFTPAttributes Attributes;
  // VERSION: the version and the extensions the server names.
  uint32_t Version = 0;
  std::map<std::string, std::string> Extensions;

  // Reads APacket (the bytes after the length field).
  // Throws EIdSFTPProtocolError.
  static TIdSFTPReply Parse(std::string_view APacket);
};

// The longest server text kept from a STATUS message (the rest is cut).
inline constexpr size_t KMaxStatusMessage = 1024;
// The most entries taken from one NAME reply.
inline constexpr uint32_t KMaxNamesPerReply = 100'000;
