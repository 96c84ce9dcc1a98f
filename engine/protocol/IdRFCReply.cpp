#include "IdRFCReply.h"

#include "IdStrings.h"

#include <charconv>

namespace {

// Removes leading and trailing bytes of value 32 or less.
// The whole text as a signed 32-bit integer (an optional sign, then digits), or 0.
int32_t StrToIntDef0(const std::string& AText) {
  const char* begin = AText.data();
  const char* end = begin + AText.size();
  // One sign only: "+-1" is no number.
  if (begin != end && *begin == '+' && ++begin != end && *begin == '-') return 0;
  int32_t value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  return (ec == std::errc() && ptr == end && begin != end) ? value : 0;
}

}  // namespace

void TIdRFCReply::ParseReply(const std::vector<std::string>& ALines) {
  Clear();
  if (ALines.empty()) return;
  std::string code(IdStrings::TrimControl(std::string_view(ALines.front()).substr(0, 4)));
  if (code.size() == 4 && code[3] == '-') code.resize(3);
  SetTextCode(code);
  for (const std::string& line : ALines) Text.push_back(line.size() > 4 ? line.substr(4) : std::string());
  Lines = ALines;
}

void TIdRFCReply::Clear() {
  FNumericCode = 0;
  FTextCode.clear();
  Text.clear();
  Lines.clear();
}

void TIdRFCReply::Assign(const TIdRFCReply& ASource) {
  if (this == &ASource) return;
  Clear();
  FNumericCode = ASource.FNumericCode;
  Text = ASource.Text;
  Lines = ASource.Lines;
  FTextCode = ASource.FTextCode;
}

void TIdRFCReply::SetNumericCode(int32_t AValue) {
  FNumericCode = AValue;
  if (AValue > 0) FTextCode = std::to_string(AValue);
}

void TIdRFCReply::SetTextCode(const std::string& AValue) {
  FTextCode = AValue;
  if (!AValue.empty()) FNumericCode = StrToIntDef0(AValue);
}
