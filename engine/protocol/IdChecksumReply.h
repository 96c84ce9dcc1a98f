// A server's checksum of a file, read strictly from the text of its reply
// (the reply's code and the four characters before the text already gone):
//
//   HASH (draft-bryan-ftpext-hash):  "SHA-256 0-1234 9f86d0...0a08 name with blanks"
//   XSHA256, XSHA1, XMD5, XCRC:      "9f86d0...0a08" or "9f86d0...0a08 name"
//
// The hex must be exactly as long as the algorithm's value (SHA-256 64
// digits, SHA-1 40, MD5 32, CRC32 8), in either letter case; the name, when
// there is one, is the server's business and not read. Anything else (no
// hex, a shorter or longer one, a HASH reply of another algorithm, a range
// that is no "START-END" of decimal numbers) is no checksum.
#pragma once

#include "IdException.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A reply that holds no checksum of the kind asked for.
class EIdChecksumReplyError : public EIdException {
public:
  explicit EIdChecksumReplyError(const std::string& AMessage) : EIdException(AMessage) {}
};

struct TIdChecksumReply {
  // The longest reply text read; a longer one is no checksum.
  static constexpr std::size_t KMaxLength = 8192;

  // Lower-case hex.
  std::string Hex;
  // HASH: the bytes the value covers, as the server wrote them; -1 for the X commands.
  int64_t RangeStart = -1;
  int64_t RangeEnd = -1;

  // The hex digits of an algorithm's value: 64, 40, 32, 8; 0 for a name not among them.
  static std::size_t HexLength(std::string_view AAlgorithm);
  // A reply to HASH for AAlgorithm ("SHA-256" ...: the reply must name it, in any letter case).
  // Throws EIdChecksumReplyError.
  static TIdChecksumReply ParseHash(std::string_view AText, std::string_view AAlgorithm);
  // A reply to XSHA256, XSHA1, XMD5 or XCRC for AAlgorithm.
  // Throws EIdChecksumReplyError.
  static TIdChecksumReply ParsePlain(std::string_view AText, std::string_view AAlgorithm);
  // Whether a HASH range covers a whole file of ASize bytes: it starts at 0
  // and ends at the file's last byte, its end taken as inclusive (RANG's
  // reading) or as exclusive (as many servers write it); "0-0" for an empty file.
  bool CoversWholeFile(int64_t ASize) const;
};
