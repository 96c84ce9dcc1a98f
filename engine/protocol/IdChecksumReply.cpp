/*
 * Reads checksum replies by taking blank-separated words off the front of a view of the text. Both
 * parsers first bound and trim the text, then hand the hex word to one shared check, which also
 * settles its letter case. Whatever does not fit is thrown as EIdChecksumReplyError, so a parser
 * that returns has filled Hex. Neither parser compares the range with a file's size: that is a
 * separate call, which needs the size from the caller.
 */
#include "IdChecksumReply.h"

#include "IdStrings.h"

#include <charconv>

namespace {

// The next word of AText (up to a blank), taken off its front with the blanks after it.
std::string_view TakeWord(std::string_view& AText) {
  // Without a blank the whole text is the word, and the cut below must use the text's size, since
  // npos exceeds what remove_prefix may take.
  const std::size_t end = AText.find(' ');
  const std::string_view word = AText.substr(0, end);
  AText.remove_prefix(end == std::string_view::npos ? AText.size() : end);
  while (!AText.empty() && AText.front() == ' ') AText.remove_prefix(1);
  return word;
}

// AText trimmed, or an error when it is too long.
std::string_view Trimmed(std::string_view AText) {
  if (AText.size() > TIdChecksumReply::KMaxLength) throw EIdChecksumReplyError("The checksum reply is too long.");
  return IdStrings::TrimControl(AText);
}

std::string HexValue(std::string_view AWord, std::string_view AAlgorithm) {
  const std::size_t length = TIdChecksumReply::HexLength(AAlgorithm);
  if (length == 0) throw EIdChecksumReplyError("No checksum of this kind: " + std::string(AAlgorithm));
  if (AWord.size() != length)
    throw EIdChecksumReplyError("The server's " + std::string(AAlgorithm) + " checksum is not " +
                                std::to_string(length) + " hex digits long.");
  std::string hex(AWord);
  // Capitals are lowered before the test, so "9F86" passes and is stored as "9f86".
  for (char& c : hex) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      throw EIdChecksumReplyError("The server's " + std::string(AAlgorithm) + " checksum is not hex.");
  }
  return hex;
}

// A decimal number of up to 18 digits (no sign, no blank).
int64_t Number(std::string_view AText) {
  int64_t value = -1;
  // 18 digits stay below the int64_t limit of about 9.2e18, so the conversion cannot overflow and
  // its result needs no check.
  if (AText.empty() || AText.size() > 18 || AText.find_first_not_of("0123456789") != std::string_view::npos)
    throw EIdChecksumReplyError("The server's checksum names no range of bytes.");
  std::from_chars(AText.data(), AText.data() + AText.size(), value);
  return value;
}

}  // namespace

std::size_t TIdChecksumReply::HexLength(std::string_view AAlgorithm) {
  if (AAlgorithm == "SHA-256") return 64;
  if (AAlgorithm == "SHA-1") return 40;
  if (AAlgorithm == "MD5") return 32;
  if (AAlgorithm == "CRC32") return 8;
  return 0;
}

TIdChecksumReply TIdChecksumReply::ParseHash(std::string_view AText, std::string_view AAlgorithm) {
  std::string_view rest = Trimmed(AText);
  const std::string_view algorithm = TakeWord(rest);
  if (!IdStrings::EqualsNoCase(algorithm, AAlgorithm))
    throw EIdChecksumReplyError("The server sent no " + std::string(AAlgorithm) + " checksum.");
  const std::string_view range = TakeWord(rest);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) throw EIdChecksumReplyError("The server's checksum names no range of bytes.");
  TIdChecksumReply reply;
  reply.RangeStart = Number(range.substr(0, dash));
  // Only the first dash splits: "0-1234" gives 0 and 1234, while "0-5-9" leaves "5-9", which
  // Number refuses.
  reply.RangeEnd = Number(range.substr(dash + 1));
  if (reply.RangeEnd < reply.RangeStart) throw EIdChecksumReplyError("The server's checksum names no range of bytes.");
  reply.Hex = HexValue(TakeWord(rest), AAlgorithm);
  return reply;
}

TIdChecksumReply TIdChecksumReply::ParsePlain(std::string_view AText, std::string_view AAlgorithm) {
  std::string_view rest = Trimmed(AText);
  TIdChecksumReply reply;
  reply.Hex = HexValue(TakeWord(rest), AAlgorithm);
  return reply;
}

bool TIdChecksumReply::CoversWholeFile(int64_t ASize) const {
  if (RangeStart != 0 || ASize < 0) return false;
  // For 1234 bytes both "0-1234" and "0-1233" pass. A plain reply keeps RangeStart at -1 and never
  // gets this far.
  return RangeEnd == ASize || RangeEnd == ASize - 1;
}
