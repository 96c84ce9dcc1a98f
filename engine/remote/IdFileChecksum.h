// The checksum of a local file in one of the algorithms that FTP servers
// offer (HASH, XSHA256, XSHA1, XMD5, XCRC): "SHA-256", "SHA-1", "MD5" or
// "CRC32", as lower-case hex, to compare with TIdRemoteFileSystem::Checksum
// (CRC32, zlib's, as 8 digits). The file is read in blocks, never whole;
// SHA-256, SHA-1 and MD5 are OpenSSL's, CRC32 a table of our own.
#pragma once

#include <string>

// Throws EIdException for an algorithm not named above, or when the file
// cannot be read (with the system's reason) or is no plain file.
std::string IdFileChecksum(const std::string& AAlgorithm, const std::string& ALocalPath);
