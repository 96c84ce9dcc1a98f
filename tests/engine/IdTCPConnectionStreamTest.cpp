// Moving whole streams over a connection: ReceiveUntilClose and SendStream,
// with the work events they raise.
#include "EngineTestHelpers.h"
#include "IdException.h"
#include "IdTCPClient.h"
#include "MemoryStream.h"
#include "TestSocket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Every work event, as text: "begin r 0", "work r 32768", "end r".
struct TWorkLog {
  std::vector<std::string> Events;
  void Attach(TIdComponent& AComponent) {
    auto mode = [](TWorkMode m) { return m == wmRead ? "r" : "w"; };
    AComponent.OnWorkBegin = [this, mode](TIdComponent*, TWorkMode m, int64_t max) {
      Events.push_back(std::string("begin ") + mode(m) + " " + std::to_string(max));
    };
    AComponent.OnWork = [this, mode](TIdComponent*, TWorkMode m, int64_t count) {
      Events.push_back(std::string("work ") + mode(m) + " " + std::to_string(count));
    };
    AComponent.OnWorkEnd = [this, mode](TIdComponent*, TWorkMode m) {
      Events.push_back(std::string("end ") + mode(m));
    };
  }
};

std::string Pattern(size_t ASize) {
  std::string bytes(ASize, '\0');
  for (size_t i = 0; i < ASize; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string Content(const TMemoryStream& AStream) {
  return std::string(AStream.Memory(), static_cast<size_t>(AStream.Size()));
}

// A client connection and the peer's end of it.
class StreamTransfer : public ::testing::Test {
protected:
  void SetUp() override {
    Peer = ConnectToPeer(Client);
    Work.Attach(Client);
  }

  // The peer sends ABytes (in pieces of AChunk when given) and closes, on its own thread.
  std::thread PeerSends(std::string ABytes, size_t AChunk = 0) {
    return std::thread([this, bytes = std::move(ABytes), AChunk] {
      const size_t chunk = AChunk ? AChunk : std::max<size_t>(bytes.size(), 1);
      for (size_t pos = 0; pos < bytes.size(); pos += chunk) Peer.SendAll(bytes.substr(pos, chunk));
      Peer.Close();
    });
  }

  TIdTCPClient Client;
  TTestSocket Peer;
  TWorkLog Work;
};

struct ReceiveCase {
  size_t Size;
  size_t PeerChunk;  // the peer's sends (0: one send)
  std::vector<std::string> Events;
};

class ReceiveChunks : public StreamTransfer, public ::testing::WithParamInterface<ReceiveCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveChunks,
    ::testing::Values(
        // The last 1696 bytes complete no chunk: written, not reported.
        ReceiveCase{100000, 0, {"begin r 0", "work r 32768", "work r 65536", "work r 98304", "end r"}},
        ReceiveCase{100000, 7000, {"begin r 0", "work r 32768", "work r 65536", "work r 98304", "end r"}},
        ReceiveCase{65536, 0, {"begin r 0", "work r 32768", "work r 65536", "end r"}},
        ReceiveCase{0, 0, {"begin r 0", "end r"}}));

TEST_P(ReceiveChunks, ReceiveReportsEveryCompleteChunk) {
  const std::string bytes = Pattern(GetParam().Size);
  std::thread peer = PeerSends(bytes, GetParam().PeerChunk);
  TMemoryStream dest;
  Client.ReceiveUntilClose(dest);
  peer.join();
  EXPECT_TRUE(Content(dest) == bytes);
  EXPECT_EQ(dest.Position(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(Work.Events, GetParam().Events);
  EXPECT_FALSE(Client.IsConnected());
}

TEST_F(StreamTransfer, ReceiveWritesAtThePositionAndCutsALongerDestination) {
  TMemoryStream dest;
  dest.Write(std::string(500, 'o').data(), 500);
  dest.SetPosition(0);
  std::thread peer = PeerSends("0123456789");
  Client.ReceiveUntilClose(dest);
  peer.join();
  EXPECT_EQ(Content(dest), "0123456789");
}

TEST_F(StreamTransfer, ReceiveTakesBytesAlreadyPendingFirst) {
  std::thread peer = PeerSends("line\r\nrest of the data");
  EXPECT_EQ(Client.ReceiveLine(), "line");
  TMemoryStream dest;
  Client.ReceiveUntilClose(dest);
  peer.join();
  EXPECT_EQ(Content(dest), "rest of the data");
}

TEST_F(StreamTransfer, AResetKeepsTheCompleteChunksAndRaises) {
  const std::string bytes = Pattern(40000);
  // On loopback the bytes are queued at the client when the send returns,
  // so the client reads them before it meets the reset.
  Peer.SendAll(bytes);
  Peer.Reset();
  TMemoryStream dest;
  try {
    Client.ReceiveUntilClose(dest);
    FAIL() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.SocketErrorCode, 10054);
  }
  EXPECT_TRUE(Content(dest) == bytes.substr(0, 32768));
  EXPECT_EQ(Work.Events, (std::vector<std::string>{"begin r 0", "work r 32768", "end r"}));
}

TEST_F(StreamTransfer, ReceiveFromAPeerThatStopsSendingEndsAfterReadTimeout) {
  Client.ReadTimeout = 200;
  Peer.SendAll("partial");
  TMemoryStream dest;
  EXPECT_TRUE(ThrowsWithMessage<EIdReadTimeout>([&] { Client.ReceiveUntilClose(dest); }, "Read Timeout"));
  EXPECT_EQ(Work.Events, (std::vector<std::string>{"begin r 0", "end r"}));
  EXPECT_EQ(dest.Size(), 0);
}

TEST_F(StreamTransfer, SendSendsChunksAndReportsEachSend) {
  const std::string bytes = Pattern(70000);
  TMemoryStream source;
  source.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  Client.SendStream(source, true);
  Client.CloseSession();
  EXPECT_TRUE(Peer.ReceiveAll(10s) == bytes);
  EXPECT_EQ(Work.Events,
            (std::vector<std::string>{"begin w 70000", "work w 32768", "work w 65536", "work w 70000", "end w"}));
}

TEST_F(StreamTransfer, SendFromTheCurrentPositionOrFromTheStart) {
  const std::string bytes = Pattern(3000);
  TMemoryStream source;
  source.Write(bytes.data(), 3000);
  source.SetPosition(1000);
  Client.SendStream(source, false);
  source.SetPosition(1000);
  Client.SendStream(source, true);
  Client.CloseSession();
  EXPECT_TRUE(Peer.ReceiveAll(10s) == bytes.substr(1000) + bytes);
  EXPECT_EQ(Work.Events, (std::vector<std::string>{"begin w 2000", "work w 2000", "end w", "begin w 3000",
                                                   "work w 3000", "end w"}));
}

TEST_F(StreamTransfer, SendingAnEmptySourceSendsNothing) {
  TMemoryStream source;
  Client.SendStream(source, true);
  Client.CloseSession();
  EXPECT_EQ(Peer.ReceiveAll(10s), "");
  EXPECT_EQ(Work.Events, (std::vector<std::string>{"begin w 0", "end w"}));
}

// A source that claims more bytes than it yields.
class TShortStream : public TMemoryStream {
public:
  int64_t Size() const override { return TMemoryStream::Size() + 100; }
};

TEST_F(StreamTransfer, ASourceThatEndsEarlyRaisesNoDataToRead) {
  TShortStream source;
  source.Write("abc", 3);
  EXPECT_TRUE(ThrowsWithMessage<EIdNoDataToRead>([&] { Client.SendStream(source, true); }, "No data to read."));
  EXPECT_EQ(Work.Events, (std::vector<std::string>{"begin w 103", "work w 3", "end w"}));
}

TEST_F(StreamTransfer, SendToAPeerThatStopsReadingEndsAfterReadTimeout) {
  Client.ReadTimeout = 300;
  // Far more than the socket buffers of both ends hold.
  TMemoryStream source;
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 64; ++i) source.Write(block.data(), static_cast<int64_t>(block.size()));
  EXPECT_TRUE(ThrowsWithMessage<EIdWriteTimeout>([&] { Client.SendStream(source, true); },
                                                  "The server stopped taking data."));
  EXPECT_EQ(Work.Events.back(), "end w");
}

}  // namespace
