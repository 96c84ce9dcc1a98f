#include "core/ServerAddress.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace {

constexpr int kFtpPort = 21;
constexpr int kImplicitTlsPort = 990;
constexpr int kSftpPort = 22;
constexpr std::string_view kSchemeEnd = "://";

struct TSchemeName {
  std::string_view Name;
  TServerScheme Scheme;
  int DefaultPort;
};
constexpr std::array<TSchemeName, 4> kSchemes = {{
    {"ftp", ssFtp, kFtpPort},
    {"ftpes", ssFtpes, kFtpPort},
    {"ftps", ssFtps, kImplicitTlsPort},
    {"sftp", ssSftp, kSftpPort},
}};

// A decimal port from 1 to 65535, digits only; 0 when the text is not one.
int PortNumber(const std::string& digits) {
  if (digits.empty() || digits.size() > 5)
    return 0;
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return 0;
  const int port = std::stoi(digits);
  return port <= 65535 ? port : 0;
}

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

const TSchemeName& SchemeNamed(const std::string& name) {
  const std::string lowered = Lowered(name);
  for (const TSchemeName& scheme : kSchemes)
    if (scheme.Name == lowered)
      return scheme;
  throw EServerTextError("Unknown scheme \"" + name +
                         "\" in the server text (use ftp://, ftpes://, ftps:// or sftp://)");
}

[[noreturn]] void ThrowNoHost() {
  throw EServerTextError("The server text must be a host name or address after the scheme, "
                         "with \":port\" if needed");
}

[[noreturn]] void ThrowBadBrackets() {
  throw EServerTextError("An IPv6 address in the server text goes in brackets, "
                         "followed by nothing or \":port\" (like [::1]:2121)");
}

// A port text that was given must be a number: unlike a plain "host:port",
// a bracketed or scheme text cannot fall back to taking it as part of the host.
int GivenPort(const std::string& portText) {
  const int port = PortNumber(portText);
  if (port == 0)
    throw EServerTextError("The port \"" + portText +
                           "\" in the server text is not a number from 1 to 65535");
  return port;
}

// "[IPv6 address][:port]"; false when the brackets are not closed or
// something other than ":port" follows them.
bool SplitBracketed(const std::string& text, std::string& host, std::string& portText,
                    bool& portGiven) {
  const auto close = text.find(']');
  if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':'))
    return false;
  host = text.substr(1, close - 1);
  portGiven = close + 1 < text.size();
  if (portGiven)
    portText = text.substr(close + 2);
  return true;
}

// "host[:port]" or "[IPv6 address][:port]" after a scheme: unlike a text
// without one, a port that is not a number is an error, not part of the host.
TServerAddress ParseAfterScheme(const std::string& rest, const TSchemeName& scheme) {
  std::string host;
  std::string portText;
  bool portGiven = false;
  if (!rest.empty() && rest.front() == '[') {
    if (!SplitBracketed(rest, host, portText, portGiven))
      ThrowNoHost();
  } else {
    const auto colon = rest.rfind(':');
    host = rest.substr(0, colon);
    portGiven = colon != std::string::npos;
    if (portGiven)
      portText = rest.substr(colon + 1);
    if (host.find(':') != std::string::npos)
      ThrowNoHost();
  }
  if (host.empty() || host.find_first_of("/[]") != std::string::npos)
    ThrowNoHost();
  const int port = portGiven ? GivenPort(portText) : scheme.DefaultPort;
  return {host, port, scheme.Scheme, portGiven};
}

// "[IPv6 address][:port]" without a scheme: the brackets are what lets an
// IPv6 address have a port.
TServerAddress ParseBracketed(const std::string& text) {
  std::string host;
  std::string portText;
  bool portGiven = false;
  if (!SplitBracketed(text, host, portText, portGiven) || host.empty() ||
      host.find_first_of("[]") != std::string::npos)
    ThrowBadBrackets();
  const int port = portGiven ? GivenPort(portText) : kFtpPort;
  return {host, port, ssNone, portGiven};
}

}  // namespace

TServerAddress ParseServerText(const std::string& text) {
  const auto schemeEnd = text.find(kSchemeEnd);
  if (schemeEnd != std::string::npos)
    return ParseAfterScheme(text.substr(schemeEnd + kSchemeEnd.size()),
                            SchemeNamed(text.substr(0, schemeEnd)));
  if (!text.empty() && text.front() == '[')
    return ParseBracketed(text);
  const auto colon = text.find(':');
  // Exactly one colon: a second one would make it an IPv6 address, not host:port.
  if (colon == std::string::npos || colon == 0 || text.find(':', colon + 1) != std::string::npos)
    return {text, kFtpPort};
  const int port = PortNumber(text.substr(colon + 1));
  if (port == 0)
    return {text, kFtpPort};
  return {text.substr(0, colon), port, ssNone, true};
}

TSessionTarget SessionTarget(const std::string& serverText, TIdUseTLS chosen) {
  const TServerAddress address = ParseServerText(serverText);
  TSessionTarget target{address.Host, address.Port, chosen};
  switch (address.Scheme) {
    case ssNone:
      if (!address.PortGiven && chosen == utUseImplicitTLS)
        target.Port = kImplicitTlsPort;
      break;
    case ssFtp:
      // The text may ask for less than the person chose, never get it.
      if (chosen == utUseRequireTLS || chosen == utUseImplicitTLS)
        throw EServerTextError("The server text asks for plain FTP, but Encryption requires TLS.");
      if (chosen != utUseExplicitTLS)
        target.UseTLS = utNoTLSSupport;
      break;
    case ssFtpes:
      target.UseTLS = utUseRequireTLS;
      break;
    case ssFtps:
      target.UseTLS = utUseImplicitTLS;
      break;
    case ssSftp:
      target.Sftp = true;
      break;
  }
  return target;
}

TSessionTarget SessionTarget(const std::string& serverText, TIdUseTLS chosen, bool chosenSftp) {
  if (!chosenSftp)
    return SessionTarget(serverText, chosen);
  const TServerAddress address = ParseServerText(serverText);
  if (address.Scheme != ssNone && address.Scheme != ssSftp)
    throw EServerTextError("The server text asks for FTP, but the site's protocol is SFTP.");
  TSessionTarget target{address.Host, address.PortGiven ? address.Port : kSftpPort, utNoTLSSupport};
  target.Sftp = true;
  return target;
}
