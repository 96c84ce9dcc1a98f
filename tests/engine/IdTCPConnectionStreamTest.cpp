// Moving whole streams over a connection: ReceiveUntilClose and SendStream,
// with the work events they raise.
#include "EngineTestHelpers.h"
#include "FileStream.h"
#include "IdException.h"
#include "IdTCPClient.h"
#include "MemoryStream.h"
#include "TestSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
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

// Where a receive writes: memory takes the bytes through a buffer of the
// process, a file takes them from the socket inside the system.
enum TDestKind { dkMemory, dkFile };

class TDestination {
public:
  explicit TDestination(TDestKind AKind) {
    if (AKind == dkMemory) {
      FStream = std::make_unique<TMemoryStream>();
      return;
    }
    static int serial = 0;
    FPath = (std::filesystem::temp_directory_path() /
             ("vondrel-receive-" + std::to_string(::getpid()) + "-" + std::to_string(++serial)))
                .string();
    FStream = std::make_unique<TFileStream>(FPath, fmCreate);
  }
  ~TDestination() {
    FStream.reset();
    if (!FPath.empty()) std::filesystem::remove(FPath);
  }
  TStream& Stream() { return *FStream; }
  // Every byte of the destination, as it is now.
  std::string Content() const {
    if (FPath.empty()) return ::Content(static_cast<const TMemoryStream&>(*FStream));
    std::ifstream file(FPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

private:
  std::string FPath;
  std::unique_ptr<TStream> FStream;
};

std::string KindName(const ::testing::TestParamInfo<TDestKind>& AInfo) {
  return AInfo.param == dkMemory ? "Memory" : "File";
}

struct ReceiveCase {
  size_t Size;
  size_t PeerChunk;  // the peer's sends (0: one send)
  std::vector<std::string> Events;
};

class ReceiveChunks : public StreamTransfer,
                      public ::testing::WithParamInterface<std::tuple<ReceiveCase, TDestKind>> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveChunks,
    ::testing::Combine(
        ::testing::Values(
            // The last 1696 bytes complete no chunk: written, not reported.
            ReceiveCase{100000, 0, {"begin r 0", "work r 32768", "work r 65536", "work r 98304", "end r"}},
            ReceiveCase{100000, 7000, {"begin r 0", "work r 32768", "work r 65536", "work r 98304", "end r"}},
            ReceiveCase{65536, 0, {"begin r 0", "work r 32768", "work r 65536", "end r"}},
            ReceiveCase{0, 0, {"begin r 0", "end r"}}),
        ::testing::Values(dkMemory, dkFile)));

TEST_P(ReceiveChunks, ReceiveReportsEveryCompleteChunk) {
  const auto& [receive, kind] = GetParam();
  const std::string bytes = Pattern(receive.Size);
  std::thread peer = PeerSends(bytes, receive.PeerChunk);
  TDestination dest(kind);
  Client.ReceiveUntilClose(dest.Stream());
  peer.join();
  EXPECT_TRUE(dest.Content() == bytes);
  EXPECT_EQ(dest.Stream().Position(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(Work.Events, receive.Events);
  EXPECT_FALSE(Client.IsConnected());
}

class ReceiveInto : public StreamTransfer, public ::testing::WithParamInterface<TDestKind> {};

INSTANTIATE_TEST_SUITE_P(Destinations, ReceiveInto, ::testing::Values(dkMemory, dkFile), KindName);

TEST_P(ReceiveInto, ReceiveWritesAtThePositionAndCutsALongerDestination) {
  TDestination dest(GetParam());
  dest.Stream().Write(std::string(500, 'o').data(), 500);
  dest.Stream().SetPosition(0);
  std::thread peer = PeerSends("0123456789");
  Client.ReceiveUntilClose(dest.Stream());
  peer.join();
  EXPECT_EQ(dest.Content(), "0123456789");
}

TEST_P(ReceiveInto, ReceiveTakesBytesAlreadyPendingFirst) {
  std::thread peer = PeerSends("line\r\nrest of the data");
  EXPECT_EQ(Client.ReceiveLine(), "line");
  TDestination dest(GetParam());
  Client.ReceiveUntilClose(dest.Stream());
  peer.join();
  EXPECT_EQ(dest.Content(), "rest of the data");
}

TEST_P(ReceiveInto, AResetKeepsTheCompleteChunksAndRaises) {
  const std::string bytes = Pattern(40000);
  // On loopback the bytes are queued at the client when the send returns,
  // so the client reads them before it meets the reset.
  Peer.SendAll(bytes);
  Peer.Reset();
  TDestination dest(GetParam());
  try {
    Client.ReceiveUntilClose(dest.Stream());
    FAIL() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.SocketErrorCode, 10054);
  }
  EXPECT_TRUE(dest.Content() == bytes.substr(0, 32768));
  EXPECT_EQ(Work.Events, (std::vector<std::string>{"begin r 0", "work r 32768", "end r"}));
}

TEST_P(ReceiveInto, ReceiveFromAPeerThatStopsSendingEndsAfterReadTimeout) {
  Client.ReadTimeout = 200;
  Peer.SendAll("partial");
  TDestination dest(GetParam());
  EXPECT_TRUE(ThrowsWithMessage<EIdReadTimeout>([&] { Client.ReceiveUntilClose(dest.Stream()); }, "Read Timeout"));
  EXPECT_EQ(Work.Events, (std::vector<std::string>{"begin r 0", "end r"}));
  EXPECT_EQ(dest.Content(), "");
}

// A fast stream makes the receive wait for many bytes at once; when the
// sender then slows to a few bytes at a time, each must still come through
// at once, well within ReadTimeout, and be counted as before.
TEST_P(ReceiveInto, ASenderThatSlowsDownIsNotHeldBack) {
  Client.ReadTimeout = 500;
  constexpr size_t KBurst = 7 * 32768 - 6;
  constexpr size_t KPiece = 7;
  constexpr int KPieces = 30;  // 1.5 s in all: far past ReadTimeout
  const std::string bytes = Pattern(KBurst + KPiece * KPieces);
  std::thread peer([&] {
    Peer.SendAll(bytes.substr(0, KBurst));
    for (size_t pos = KBurst; pos < bytes.size(); pos += KPiece) {
      std::this_thread::sleep_for(50ms);
      Peer.SendAll(bytes.substr(pos, KPiece));
    }
    Peer.Close();
  });
  TDestination dest(GetParam());
  // The first slow piece completes the seventh chunk.
  Client.ReceiveUntilClose(dest.Stream());
  peer.join();
  EXPECT_TRUE(dest.Content() == bytes);
  std::vector<std::string> expected{"begin r 0"};
  for (int chunk = 1; chunk <= 7; ++chunk) expected.push_back("work r " + std::to_string(chunk * 32768));
  expected.push_back("end r");
  EXPECT_EQ(Work.Events, expected);
}

TEST_P(ReceiveInto, APeerThatFallsSilentAfterAFastStreamEndsAfterReadTimeout) {
  Client.ReadTimeout = 300;
  const std::string bytes = Pattern(200000);
  Peer.SendAll(bytes);
  TDestination dest(GetParam());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ThrowsWithMessage<EIdReadTimeout>([&] { Client.ReceiveUntilClose(dest.Stream()); }, "Read Timeout"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(dest.Content() == bytes.substr(0, 6 * 32768));
  EXPECT_EQ(Work.Events.size(), 8u);
}

// A destination that can take bytes from a pipe, and counts how often it does.
class TPipeTakingStream : public TMemoryStream {
public:
  bool CanWriteFromPipe() const override { return true; }
  void WriteFromPipe(int APipe, int64_t ACount) override {
    ++Calls;
    std::string bytes(static_cast<size_t>(ACount), '\0');
    for (size_t got = 0; got < bytes.size();) {
      const ssize_t n = ::read(APipe, bytes.data() + got, bytes.size() - got);
      if (n <= 0) throw EWriteError("pipe read failed");
      got += static_cast<size_t>(n);
    }
    Write(bytes.data(), ACount);
  }
  int Calls = 0;
};

// A transport that must see every byte it receives, as one that decrypts.
class TSeeingTransport : public TIdIOHandlerSocket {
public:
  bool ReceivesToPipe() const override { return false; }
};

TEST(StreamReceivePath, BytesGoThroughAPipeUnlessTheTransportDeclines) {
  for (const bool declines : {false, true}) {
    SCOPED_TRACE(declines ? "declining transport" : "plain transport");
    TIdTCPClient client;
    if (declines) client.SetIOHandler(std::make_shared<TSeeingTransport>());
    TTestSocket peer = ConnectToPeer(client);
    TWorkLog work;
    work.Attach(client);
    const std::string bytes = Pattern(70000);
    peer.SendAll(bytes);
    peer.Close();
    TPipeTakingStream dest;
    client.ReceiveUntilClose(dest);
    EXPECT_TRUE(Content(dest) == bytes);
    EXPECT_EQ(dest.Calls > 0, !declines);
    EXPECT_EQ(work.Events, (std::vector<std::string>{"begin r 0", "work r 32768", "work r 65536", "end r"}));
  }
}

// /dev/full takes no bytes through splice: they go through write(), whose
// own failure (the device is full) is the one reported.
TEST_F(StreamTransfer, AFileThatRefusesThePipeGetsTheBytesWrittenAndItsErrorShown) {
  TFileStream dest("/dev/full", fmOpenReadWrite);
  std::thread peer = PeerSends(Pattern(1000));
  try {
    Client.ReceiveUntilClose(dest);
    ADD_FAILURE() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
  peer.join();
  EXPECT_EQ(Work.Events, (std::vector<std::string>{"begin r 0", "end r"}));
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
