#include "core/SavedLogin.h"

namespace {

// Line `index` of the text: a line ends at LF, and a CR just before it is
// dropped; a missing line is empty.
std::string LineOf(const std::string& text, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const auto lf = text.find('\n', start);
    if (lf == std::string::npos)
      return {};
    start = lf + 1;
  }
  const auto lf = text.find('\n', start);
  std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
  if (lf != std::string::npos && !line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

}  // namespace

TSavedLogin ReadSavedLogin(const std::string& bytes) {
  return {LineOf(bytes, 0), LineOf(bytes, 1)};
}
