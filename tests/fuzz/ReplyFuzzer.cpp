// TIdTCPConnection::ReadRawReply over a loopback connection whose peer sends
// the fuzzer's bytes and closes: the replies read, and the error that ends the
// reading (the peer's close, a line over MaxLineLength, a reply over
// MaxReplySize), are those that the reply rules give for the whole stream,
// however the bytes arrive (the receive size is the fuzzer's choice too).
#include "FuzzCheck.h"

#include "IdException.h"
#include "IdIOHandlerSocket.h"
#include "IdRFCReply.h"
#include "IdTCPConnection.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// What the reply rules give

enum class TEnd { eClosed, eLineTooLong, eReplyTooLarge };

struct TExpected {
  std::vector<std::vector<std::string>> Replies;  // the lines of each reply, trimmed
  TEnd End = TEnd::eClosed;
};

std::string Trim(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
  return text.substr(first, last - first);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

class TReplyRules {
public:
  TReplyRules(const std::string& bytes, std::size_t maxLine) : FBytes(bytes), FMaxLine(maxLine) {}

  TExpected Run() {
    TExpected expected;
    for (;;) {
      std::vector<std::string> lines;
      if (const auto end = ReadReply(lines)) {
        expected.End = *end;
        return expected;
      }
      expected.Replies.push_back(std::move(lines));
    }
  }

private:
  // One reply; its end when the stream cannot give one.
  std::optional<TEnd> ReadReply(std::vector<std::string>& lines) {
    std::int64_t size = 0;
    std::string first;
    if (const auto end = NonBlankLine(size, first)) return end;
    lines.push_back(first);
    if (first.size() > 3 && first[3] == '-') {
      const std::string marker = first.substr(0, 3) + " ";
      for (;;) {
        std::string line;
        if (const auto end = NonBlankLine(size, line)) return end;
        lines.push_back(line);
        if (line.size() < 4 || EqualNoCase(line.substr(0, 4), marker)) break;
      }
    }
    return std::nullopt;
  }

  // Every line read counts towards the reply's size, blank ones and a last
  // unended one (read as empty) included.
  std::optional<TEnd> NonBlankLine(std::int64_t& size, std::string& line) {
    for (;;) {
      const std::size_t lf = FBytes.find('\n', FAt);
      if (lf == std::string::npos) {
        const std::size_t rest = FBytes.size() - FAt;
        if (rest > FMaxLine) return TEnd::eLineTooLong;
        if (rest > 0 && !FPartialSeen) {
          FPartialSeen = true;
          size += 2;
          if (size > TIdTCPConnection::MaxReplySize) return TEnd::eReplyTooLarge;
        }
        return TEnd::eClosed;
      }
      if (lf - FAt > FMaxLine) return TEnd::eLineTooLong;
      std::string raw = FBytes.substr(FAt, lf - FAt);
      FAt = lf + 1;
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      size += static_cast<std::int64_t>(raw.size()) + 2;
      if (size > TIdTCPConnection::MaxReplySize) return TEnd::eReplyTooLarge;
      line = Trim(raw);
      if (!line.empty()) return std::nullopt;
    }
  }

  const std::string& FBytes;
  std::size_t FMaxLine;
  std::size_t FAt = 0;
  bool FPartialSeen = false;
};

// The code's integer value: an optional sign and decimal digits, else 0.
std::int32_t CodeValue(const std::string& code) {
  std::size_t at = code.empty() || (code[0] != '+' && code[0] != '-') ? 0 : 1;
  if (at == code.size()) return 0;
  std::int64_t value = 0;
  for (std::size_t i = at; i < code.size(); ++i) {
    if (code[i] < '0' || code[i] > '9') return 0;
    value = value * 10 + (code[i] - '0');
  }
  return static_cast<std::int32_t>(code[0] == '-' ? -value : value);
}

void CheckParsed(const TIdRFCReply& reply, const std::vector<std::string>& lines) {
  std::string code = Trim(lines.front().substr(0, 4));
  if (code.size() == 4 && code[3] == '-') code.resize(3);
  FUZZ_CHECK(reply.TextCode() == code);
  FUZZ_CHECK(reply.NumericCode() == CodeValue(code));
  FUZZ_CHECK(reply.Text.size() == lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    FUZZ_CHECK(reply.Text[i] == (lines[i].size() > 4 ? lines[i].substr(4) : std::string()));
}

// ---------------------------------------------------------------------------
// The loopback peer

struct TListener {
  int Fd = -1;
  int Port = 0;
};

const TListener& Listener() {
  static const TListener listener = [] {
    TListener made;
    made.Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    FUZZ_CHECK(::bind(made.Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    FUZZ_CHECK(::listen(made.Fd, 16) == 0);
    FUZZ_CHECK(::getsockname(made.Fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0);
    made.Port = ntohs(addr.sin_port);
    return made;
  }();
  return listener;
}

void SendAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;  // the reader stopped early and the socket was shut
    done += static_cast<std::size_t>(sent);
  }
}

// Closes with a reset where the connection is still open: thousands of
// connections a second should leave few ports waiting in TIME_WAIT.
void Abort(int fd) {
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

struct TSettings {
  std::int32_t MaxLineLength;
  std::int32_t RecvBufferSize;
};

// Reads replies until an error ends them; checks each against the rules.
void ReadAll(TIdTCPConnection& connection, const TExpected& expected) {
  std::size_t count = 0;
  try {
    for (;;) {
      connection.ReadRawReply();
      FUZZ_CHECK(count < expected.Replies.size());
      CheckParsed(connection.LastReply, expected.Replies[count]);
      ++count;
    }
  } catch (const EIdConnClosedGracefully&) {
    FUZZ_CHECK(expected.End == TEnd::eClosed);
  } catch (const EIdReadLnMaxLineLengthExceeded&) {
    FUZZ_CHECK(expected.End == TEnd::eLineTooLong);
  } catch (const EIdReplyTooLarge&) {
    FUZZ_CHECK(expected.End == TEnd::eReplyTooLarge);
  }
  FUZZ_CHECK(count == expected.Replies.size());
}

void Exchange(const std::string& stream, const TSettings& settings) {
  const TExpected expected = TReplyRules(stream, static_cast<std::size_t>(settings.MaxLineLength)).Run();

  auto transport = std::make_shared<TIdIOHandlerSocket>();
  FUZZ_CHECK(transport->Binding().Allocate());
  FUZZ_CHECK(transport->Binding().Connect("127.0.0.1", Listener().Port));
  const int peer = ::accept4(Listener().Fd, nullptr, nullptr, SOCK_CLOEXEC);
  FUZZ_CHECK(peer >= 0);
  // A short stream fits the sockets' buffers and goes out before the reading
  // starts: no thread to switch to. A long one would fill them first.
  constexpr std::size_t kFitsBuffers = 32768;
  auto feed = [&] {
    SendAll(peer, stream);
    ::shutdown(peer, SHUT_WR);
  };
  std::thread feeder;
  if (stream.size() <= kFitsBuffers)
    feed();
  else
    feeder = std::thread(feed);
  {
    TIdTCPConnection connection;
    connection.SetIOHandler(transport);
    connection.MaxLineLength = settings.MaxLineLength;
    connection.RecvBufferSize = settings.RecvBufferSize;
    ReadAll(connection, expected);
    ::shutdown(peer, SHUT_RDWR);  // a feeder still sending gives up
    if (feeder.joinable()) feeder.join();
    Abort(peer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const auto lineChoice = data.ConsumeIntegral<std::uint8_t>();
  const auto receiveChoice = data.ConsumeIntegral<std::uint8_t>();
  const bool huge = data.ConsumeIntegral<std::uint8_t>() == 0xFF;
  std::string stream = data.ConsumeRemainingBytesAsString();
  TSettings settings;
  // Mostly the program's limit; sometimes one that a short input can pass.
  settings.MaxLineLength = lineChoice < 128 ? 16384 : lineChoice - 127;
  settings.RecvBufferSize = receiveChoice < 192 ? 32768 : receiveChoice % 16 + 1;
  if (huge) {
    // Past MaxReplySize, the limit on one reply: the input, then one reply
    // of the same long lines without end. The same lines every time, so that
    // the fuzzer finds nothing new in them and spends its time elsewhere.
    const std::string filler = "000-" + std::string(1020, 'f') + "\r\n";
    const auto copies = static_cast<std::size_t>(TIdTCPConnection::MaxReplySize) / filler.size() + 2;
    stream.reserve(stream.size() + copies * filler.size());
    for (std::size_t i = 0; i < copies; ++i) stream += filler;
    settings.RecvBufferSize = 32768;
  }
  Exchange(stream, settings);
  return 0;
}
