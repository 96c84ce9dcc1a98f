// One parsed server reply (RFC 959 4.2): its code as number and as text, and
// its lines, each without the first four characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TIdRFCReply {
public:
  // A new reply is empty.
  TIdRFCReply() = default;

  // Parses the lines of one reply (as received, trimmed) into this reply.
  void ParseReply(const std::vector<std::string>& ALines);
  // Sets NumericCode to 0 and empties Text, Lines and TextCode.
  void Clear();
  // Clears this reply, then copies code, text code and lines as stored.
  void Assign(const TIdRFCReply& ASource);

  // The reply code as a number; 0 when the code text is not a number.
  int32_t NumericCode() const { return FNumericCode; }
  // Stores the number and, when it is above 0, its decimal text as TextCode.
  void SetNumericCode(int32_t AValue);
  // The reply code as text, normally three digits.
  const std::string& TextCode() const { return FTextCode; }
  // Stores the text and, when it is not empty, its integer value (or 0) as NumericCode.
  void SetTextCode(const std::string& AValue);

  // One entry per reply line, the line's first four characters removed.
  std::vector<std::string> Text;
  // The reply's lines whole, as received (trimmed): a FEAT reply's feature
  // lines (RFC 2389 3.2) are read from these, as their first four
  // characters are no code.
  std::vector<std::string> Lines;

private:
  int32_t FNumericCode = 0;
  std::string FTextCode;
};
