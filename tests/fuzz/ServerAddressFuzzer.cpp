// ParseServerText on any server text: the port is 1 to 65535; without "://" a
// split text is host, ":" and the port's digits, with a host that holds no
// ":"; an unsplit text is the whole text with port 21; "host:port" reads back
// as host and port. A text starting with "[" is refused with
// EServerTextError or is "[host]" and an optional ":port", the host without
// brackets. With "://" the text is refused with EServerTextError or
// gives a scheme and a host without "/", and the scheme's port when none is
// given; its scheme never gives less encryption than the one chosen, and
// "sftp://" (or any text of a site whose protocol is SFTP) gives SFTP.
#include "FuzzCheck.h"

#include "core/ServerAddress.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

namespace {

// 0: plain, 1: TLS when the server has it, 2: TLS or nothing.
int Strength(TIdUseTLS encryption) {
  switch (encryption) {
    case utNoTLSSupport: return 0;
    case utUseExplicitTLS: return 1;
    case utUseRequireTLS:
    case utUseImplicitTLS: return 2;
  }
  return 0;
}

int DefaultPort(TServerScheme scheme) {
  switch (scheme) {
    case ssFtps: return 990;
    case ssSftp: return 22;
    default: return 21;
  }
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

void CheckSchemeText(const std::string& text) {
  TServerAddress address;
  try {
    address = ParseServerText(text);
  } catch (const EServerTextError&) {
    return;
  }
  FUZZ_CHECK(address.Scheme != ssNone);
  FUZZ_CHECK(address.Port >= 1 && address.Port <= 65535);
  FUZZ_CHECK(!address.Host.empty());
  FUZZ_CHECK(address.Host.find('/') == std::string::npos);
  if (!address.PortGiven)
    FUZZ_CHECK(address.Port == DefaultPort(address.Scheme));
  // A scheme chooses the encryption, but never less than the person chose.
  for (const TIdUseTLS chosen : {utNoTLSSupport, utUseExplicitTLS, utUseRequireTLS, utUseImplicitTLS}) {
    TSessionTarget target;
    try {
      target = SessionTarget(text, chosen);
    } catch (const EServerTextError&) {
      FUZZ_CHECK(address.Scheme == ssFtp && Strength(chosen) == 2);
      continue;
    }
    FUZZ_CHECK(target.Host == address.Host && target.Port == address.Port);
    FUZZ_CHECK(target.Sftp == (address.Scheme == ssSftp));
    if (target.Sftp)
      continue;  // SSH encrypts everything; the TLS choice does not apply
    FUZZ_CHECK(Strength(target.UseTLS) >= Strength(chosen));
    if (address.Scheme == ssFtpes)
      FUZZ_CHECK(target.UseTLS == utUseRequireTLS);
    if (address.Scheme == ssFtps)
      FUZZ_CHECK(target.UseTLS == utUseImplicitTLS);
  }
}

void CheckBracketText(const std::string& text) {
  TServerAddress address;
  try {
    address = ParseServerText(text);
  } catch (const EServerTextError&) {
    return;
  }
  FUZZ_CHECK(address.Scheme == ssNone);
  FUZZ_CHECK(!address.Host.empty());
  FUZZ_CHECK(address.Host.find_first_of("[]") == std::string::npos);
  const std::string bracketed = "[" + address.Host + "]";
  FUZZ_CHECK(text.compare(0, bracketed.size(), bracketed) == 0);
  if (!address.PortGiven) {
    FUZZ_CHECK(text == bracketed && address.Port == 21);
    return;
  }
  FUZZ_CHECK(text[bracketed.size()] == ':');
  const std::string digits = text.substr(bracketed.size() + 1);
  FUZZ_CHECK(AllDigits(digits));
  FUZZ_CHECK(std::stol(digits) == address.Port);
}

// A site whose protocol is SFTP never gets an FTP session from its server text.
void CheckSftpSiteText(const std::string& text) {
  TServerAddress address;
  TSessionTarget target;
  try {
    address = ParseServerText(text);
    target = SessionTarget(text, utUseExplicitTLS, true);
  } catch (const EServerTextError&) {
    return;
  }
  FUZZ_CHECK(address.Scheme == ssNone || address.Scheme == ssSftp);
  FUZZ_CHECK(target.Sftp && target.Host == address.Host);
  FUZZ_CHECK(target.Port == (address.PortGiven ? address.Port : 22));
}

void CheckAnyText(const std::string& text) {
  CheckSftpSiteText(text);
  if (text.find("://") != std::string::npos) {
    CheckSchemeText(text);
    return;
  }
  if (!text.empty() && text.front() == '[') {
    CheckBracketText(text);
    return;
  }
  const TServerAddress address = ParseServerText(text);
  FUZZ_CHECK(address.Scheme == ssNone);
  FUZZ_CHECK(address.Port >= 1 && address.Port <= 65535);
  if (address.Host == text) {
    FUZZ_CHECK(address.Port == 21);
    return;
  }
  FUZZ_CHECK(!address.Host.empty());
  FUZZ_CHECK(address.Host.find(':') == std::string::npos);
  FUZZ_CHECK(text.compare(0, address.Host.size() + 1, address.Host + ":") == 0);
  const std::string digits = text.substr(address.Host.size() + 1);
  FUZZ_CHECK(AllDigits(digits));
  FUZZ_CHECK(std::stol(digits) == address.Port);
}

void CheckRoundTrip(FuzzedDataProvider& data) {
  const int port = data.ConsumeIntegralInRange<int>(1, 65535);
  std::string host = data.ConsumeRandomLengthString(64);
  if (host.empty() || host.find(':') != std::string::npos || host.front() == '[')
    return;
  const TServerAddress address = ParseServerText(host + ":" + std::to_string(port));
  FUZZ_CHECK(address.Host == host);
  FUZZ_CHECK(address.Port == port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  CheckAnyText(std::string(reinterpret_cast<const char*>(bytes), size));
  FuzzedDataProvider data(bytes, size);
  CheckRoundTrip(data);
  return 0;
}
