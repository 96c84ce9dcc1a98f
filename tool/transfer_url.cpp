/*
 * Turns a server URL into protocol, encryption, host, port and login, cutting the text from left
 * to right. The scheme comes first and sets a default port, which an explicit port later
 * overwrites. What is left is then shortened step by step: a closing slash, the login up to "@",
 * and last the host with its port. Text without "://" gives an unset result, while a malformed URL
 * throws std::invalid_argument.
 */
#include "transfer_url.h"

#include <stdexcept>

namespace {

// Gives -1 for a character that is no hex digit, which Unescaped relies on to reject the escape.
int HexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

// "%40" and the like (RFC 3986 2.1), as a login that holds "@" is written.
std::string Unescaped(const std::string& AText) {
  std::string out;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '%') {
      out += AText[i];
      continue;
    }
    // Both digits must lie inside the text, so a cut-off "%4" at the end gives -1 and is refused;
    // "%40" gives 4 * 16 + 0 = 64, "@".
    const int high = i + 2 < AText.size() ? HexValue(AText[i + 1]) : -1;
    const int low = i + 2 < AText.size() ? HexValue(AText[i + 2]) : -1;
    if (high < 0 || low < 0) throw std::invalid_argument("a '%' in the URL's user name is not followed by two hex digits");
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (out.find('\0') != std::string::npos) throw std::invalid_argument("the URL's user name holds a NUL");
  return out;
}

int32_t PortOf(const std::string& AText) {
  // The length and digit tests run first, so std::stol meets neither a sign nor a number too large
  // for it.
  if (AText.empty() || AText.size() > 5 || AText.find_first_not_of("0123456789") != std::string::npos ||
      std::stol(AText) < 1 || std::stol(AText) > 65535)
    throw std::invalid_argument("the URL's port must be a number from 1 to 65535, not '" + AText + "'");
  return static_cast<int32_t>(std::stol(AText));
}

}  // namespace

std::optional<TServerUrl> ParseServerUrl(const std::string& AText) {
  const size_t schemeEnd = AText.find("://");
  if (schemeEnd == std::string::npos) return std::nullopt;
  const std::string scheme = AText.substr(0, schemeEnd);
  TServerUrl url;
  if (scheme == "sftp") {
    url.Sftp = true;
    url.Port = 22;
  } else if (scheme == "ftp" || scheme == "ftpes") {
    url.UseTLS = scheme == "ftp" ? utNoTLSSupport : utUseRequireTLS;
    url.Port = 21;
  } else if (scheme == "ftps") {
    url.UseTLS = utUseImplicitTLS;
    url.Port = 990;
  } else {
    throw std::invalid_argument("the URL's scheme must be ftp, ftpes, ftps or sftp, not '" + scheme + "'");
  }
  std::string rest = AText.substr(schemeEnd + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('/') != std::string::npos)
    throw std::invalid_argument("the URL names a server only (SCHEME://[USER@]HOST[:PORT]), no path");
  // The last "@" ends the login, so one left unescaped in it still parses.
  if (const size_t at = rest.rfind('@'); at != std::string::npos) {
    const std::string user = rest.substr(0, at);
    // Tested before unescaping, so "%3A" passes as part of the login.
    if (user.find(':') != std::string::npos)
      throw std::invalid_argument("a password in the URL would show in the process list; set VONDREL_PASSWORD instead");
    url.User = Unescaped(user);
    rest = rest.substr(at + 1);
  }
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) throw std::invalid_argument("the URL's IPv6 address has no closing ']'");
    // "[::1]:2222" gives "::1" here and leaves ":2222".
    url.Host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') throw std::invalid_argument("the URL has text after its IPv6 address");
      url.Port = PortOf(rest.substr(1));
    }
  } else if (const size_t colon = rest.find(':'); colon != std::string::npos) {
    url.Host = rest.substr(0, colon);
    url.Port = PortOf(rest.substr(colon + 1));
  } else {
    url.Host = rest;
  }
  if (url.Host.empty()) throw std::invalid_argument("the URL names no host");
  return url;
}
