#include "ServerAddress.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr int kFtpPort = 21;

// A decimal port from 1 to 65535, digits only; 0 when the text is not one.
int PortNumber(const std::string& digits) {
  if (digits.empty() || digits.size() > 5)
    return 0;
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return 0;
  const int port = std::stoi(digits);
  return port <= 65535 ? port : 0;
}

}  // namespace

TServerAddress ParseServerText(const std::string& text) {
  const auto colon = text.find(':');
  // Exactly one colon: a second one would make it an IPv6 address, not host:port.
  if (colon == std::string::npos || colon == 0 || text.find(':', colon + 1) != std::string::npos)
    return {text, kFtpPort};
  const int port = PortNumber(text.substr(colon + 1));
  if (port == 0)
    return {text, kFtpPort};
  return {text.substr(0, colon), port};
}
