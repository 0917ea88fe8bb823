/*
 * Exercises TcpSocket's length-prefixed packet reads, its buffered sends and its accept over real
 * loopback connections. The fixture opens a listener, connects a plain blocking peer and accepts
 * the connection into connection_. Each test then writes raw bytes from peer_ and reads packets
 * from connection_, or writes through connection_ and reads raw bytes at peer_. ReceivePacket is
 * read as 1 for a packet, 0 for no whole packet yet and -1 for a fatal error, and Send as 1 for
 * sent, 0 for queued and -1 for refused. Open must run before any helper that touches peer_ or
 * connection_.
 */
#include "common/tcp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/socket.h"
#include "platform/system.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

using Clock = std::chrono::steady_clock;

// A listening TcpSocket on an ephemeral loopback port, a blocking peer
// connected to it, and the accepted connection.
class TcpSocketTest : public testing::Test {
 protected:
  // Binding port 0 lets the system pick a free port, which is read back through Address(). Accept
  // is polled because it returns false until the connection has arrived, and the 5 second limit
  // makes a lost connect fail rather than hang. Calling Open again replaces all three sockets.
  void Open(std::uint32_t headerSize) {
    listener_ = TcpSocket(headerSize);
    ASSERT_TRUE(listener_.Bind(ParseAddress("127.0.0.1", 0)));
    ASSERT_TRUE(listener_.Listen(4));
    peer_ = test::ConnectLoopback(listener_.Address().Port());
    ASSERT_NE(platform::kInvalidSocket, peer_);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!listener_.Accept(&connection_)) {
      ASSERT_LT(Clock::now(), deadline);
      platform::SleepMilliseconds(1);
    }
  }
  // Only the raw peer needs closing here, since listener_ and connection_ are TcpSocket members;
  // peer_ may already be kInvalidSocket when a test closed it.
  void TearDown() override { platform::CloseSocket(peer_); }

  // Setting peerSent_ tells the next ReceiveOnce to wait for these bytes to land first.
  void PeerSends(const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(test::SendAll(peer_, bytes.data(), bytes.size()));
    peerSent_ = true;
  }

  // Calls ReceivePacket until it reports something other than 0 or the bytes
  // had time to arrive.
  int Receive(std::vector<std::uint8_t>* payload) {
    std::uint8_t buffer[TcpSocket::kBufferSize];
    std::uint32_t length = 0;
    auto deadline = Clock::now() + std::chrono::seconds(2);
    int r = 0;
    // A 0 only means no whole packet yet, so it is retried until the 2 second limit; a 1 or -1
    // ends the loop at once.
    while ((r = connection_.ReceivePacket(buffer, &length)) == 0 && Clock::now() < deadline) {
      platform::SleepMilliseconds(1);
    }
    peerSent_ = false;
    // payload is left untouched unless a packet came out.
    if (r == 1) payload->assign(buffer, buffer + length);
    return r;
  }

  // One ReceivePacket, once what the peer sent since the last receive has
  // landed (the socket is readable).
  int ReceiveOnce(std::vector<std::uint8_t>* payload) {
    // Waiting for readability first means a 0 result says the bytes arrived and still form no
    // whole packet, not that they were still in transit.
    if (peerSent_) {
      const platform::SocketHandle socket = connection_.handle();
      std::uint8_t ready = 0;
      EXPECT_EQ(1, platform::WaitReadable(&socket, 1, &ready, 5000));
      peerSent_ = false;
    }
    std::uint8_t buffer[TcpSocket::kBufferSize];
    std::uint32_t length = 0;
    int r = connection_.ReceivePacket(buffer, &length);
    if (r == 1) payload->assign(buffer, buffer + length);
    return r;
  }

  TcpSocket listener_;
  TcpSocket connection_;
  platform::SocketHandle peer_ = platform::kInvalidSocket;
  bool peerSent_ = false;  // bytes sent that no receive has looked for yet
};

// With a 2-byte little-endian header the length counts the header too: {4,0} frames the two bytes
// AA BB, and {3,0} frames CC alone. Both packets arrive in one read and must come out one at a
// time, after which nothing is left.
TEST_F(TcpSocketTest, TwoPacketsInOneReadComeOutOneByOne) {
  Open(2);
  PeerSends({4, 0, 0xAA, 0xBB, 3, 0, 0xCC});
  std::vector<std::uint8_t> p;
  ASSERT_EQ(1, Receive(&p));
  EXPECT_EQ((std::vector<std::uint8_t>{0xAA, 0xBB}), p);
  ASSERT_EQ(1, Receive(&p));
  EXPECT_EQ((std::vector<std::uint8_t>{0xCC}), p);
  EXPECT_EQ(0, ReceiveOnce(&p));
}

// A length of 2 with a 2-byte header is a packet with no payload. It must stay pending until one
// more byte is buffered, then come out empty, replacing the 9 placed in p.
TEST_F(TcpSocketTest, HeaderOnlyPacketWaitsForOneMoreByte) {
  Open(2);
  PeerSends({2, 0});
  std::vector<std::uint8_t> p{9};
  EXPECT_EQ(0, ReceiveOnce(&p));
  PeerSends({3});
  ASSERT_EQ(1, Receive(&p));
  EXPECT_TRUE(p.empty());
}

// Here the 4-byte length counts only the bytes after the header, so 16 means 16 payload bytes. The
// first send is 19 bytes (the header plus 15) and must not complete the packet; the 16th byte,
// value 15, completes it.
TEST_F(TcpSocketTest, FourByteHeaderCountsTheBytesBehindIt) {
  Open(4);
  std::vector<std::uint8_t> frame{16, 0, 0, 0};
  for (int i = 0; i < 15; ++i) frame.push_back(static_cast<std::uint8_t>(i));
  PeerSends(frame);
  std::vector<std::uint8_t> p;
  EXPECT_EQ(0, ReceiveOnce(&p));
  PeerSends({15});
  ASSERT_EQ(1, Receive(&p));
  ASSERT_EQ(16u, p.size());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(i, p[i]);
}

// Each case opens fresh sockets. The peer is closed after each one so the next Open starts clean
// and TearDown finds nothing left to close.
TEST_F(TcpSocketTest, MalformedOrOversizedPacketsAreFatal) {
  struct Case {
    const char* name;
    std::uint32_t header;
    std::vector<std::uint8_t> bytes;
  };
  // The header announces 200 bytes but only 130 are sent, so the failure has to come from the
  // header alone, before the packet could be complete.
  std::vector<std::uint8_t> oversize{200, 0};
  oversize.resize(130, 1);
  const Case kCases[] = {
      {"length below the header", 2, {1, 0, 7}},
      {"zero length", 2, {0, 0, 7}},
      {"packet larger than the buffer", 2, oversize},
  };
  for (const Case& c : kCases) {
    Open(c.header);
    PeerSends(c.bytes);
    std::vector<std::uint8_t> p;
    EXPECT_EQ(-1, Receive(&p)) << c.name;
    platform::CloseSocket(peer_);
    peer_ = platform::kInvalidSocket;
  }
}

// Once the peer closes, both ReceivePacket and Pump must report -1; Pump is polled because the
// close may not be seen at once.
TEST_F(TcpSocketTest, PeerCloseIsReportedByPumpAndReceivePacket) {
  Open(2);
  platform::CloseSocket(peer_);
  peer_ = platform::kInvalidSocket;
  std::vector<std::uint8_t> p;
  EXPECT_EQ(-1, Receive(&p));
  auto deadline = Clock::now() + std::chrono::seconds(2);
  int r = 0;
  while ((r = connection_.Pump()) != -1 && Clock::now() < deadline) platform::SleepMilliseconds(1);
  EXPECT_EQ(-1, r);
}

TEST_F(TcpSocketTest, PartialSendIsFlushedInOrderBeforeNewerData) {
  Open(2);
  std::uint8_t next = 0;
  std::vector<std::uint8_t> expected;
  // next is a uint8_t, so the chunks carry a running pattern that wraps every 256 bytes, and any
  // reordering of 60-byte chunks shows up in the final comparison.
  auto chunk = [&](std::size_t n) {
    std::vector<std::uint8_t> c(n);
    for (auto& b : c) b = next++;
    return c;
  };
  // Fill the connection until the system stops taking bytes.
  int r = 1;
  for (int i = 0; i < 100000 && r == 1; ++i) {
    auto c = chunk(60);
    r = connection_.Send(c.data(), 60);
    ASSERT_NE(-1, r);
    expected.insert(expected.end(), c.begin(), c.end());
  }
  // A 0 means the system took only part of a chunk and the rest went into the pending buffer.
  ASSERT_EQ(0, r) << "the system never pushed back";
  ASSERT_GT(connection_.pendingBytes(), 0u);
  auto more = chunk(60);
  // Once bytes are pending, a new send is queued behind them instead of being written, which keeps
  // the order.
  ASSERT_EQ(0, connection_.Send(more.data(), 60));
  expected.insert(expected.end(), more.begin(), more.end());
  // A remainder that does not fit the pending buffer is refused.
  std::vector<std::uint8_t> big(200, 0xEE);
  // The refused bytes are not added to expected, so a -1 must leave none of them queued.
  EXPECT_EQ(-1, connection_.Send(big.data(), 200));

  std::vector<std::uint8_t> got(expected.size());
  std::size_t have = 0;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // Flush is repeated while the peer reads, because the pending bytes only drain as the peer
  // empties the connection; the 10 ms wait keeps the loop from spinning.
  while (have < got.size() && Clock::now() < deadline) {
    connection_.Flush();
    std::uint8_t ready = 0;
    if (platform::WaitReadable(&peer_, 1, &ready, 10) > 0) {
      int n = platform::ReceiveSocket(peer_, got.data() + have, static_cast<int>(got.size() - have));
      ASSERT_GT(n, 0);
      have += static_cast<std::size_t>(n);
    }
  }
  ASSERT_EQ(expected.size(), have);
  EXPECT_EQ(expected, got);
  EXPECT_EQ(0u, connection_.pendingBytes());
}

// A failed Accept must leave the target as it was constructed: not valid and with header size 0.
TEST(TcpSocketAcceptTest, NothingWaitingLeavesTheTargetEmpty) {
  TcpSocket listener(2);
  ASSERT_TRUE(listener.Bind(ParseAddress("127.0.0.1", 0)));
  ASSERT_TRUE(listener.Listen(4));
  TcpSocket target;
  EXPECT_FALSE(listener.Accept(&target));
  EXPECT_FALSE(target.valid());
  EXPECT_TRUE(target.listening());
  EXPECT_EQ(0u, target.headerSize());
}

// The port sits in bytes 2 and 3, high byte first (8001 is 0x1F41), the IPv4 address sits in bytes
// 4 to 7, and every later byte is zero. Text that is not an address gives address 0 but keeps the
// port that was passed in.
TEST(ParseAddressTest, LoopbackQueuePort) {
  SocketAddress a = ParseAddress("127.0.0.1", 8001);
  EXPECT_TRUE(a.IsIPv4());
  EXPECT_EQ(0x1F, a.bytes[2]);
  EXPECT_EQ(0x41, a.bytes[3]);
  EXPECT_EQ(127, a.bytes[4]);
  EXPECT_EQ(0, a.bytes[5]);
  EXPECT_EQ(0, a.bytes[6]);
  EXPECT_EQ(1, a.bytes[7]);
  for (std::size_t i = 8; i < sizeof(a.bytes); ++i) ASSERT_EQ(0, a.bytes[i]) << i;
  EXPECT_EQ("127.0.0.1:8001", a.ToString());
  SocketAddress bad = ParseAddress("not an address", 2106);
  EXPECT_EQ(0u, bad.IPv4());
  EXPECT_EQ(2106, bad.Port());
}

}  // namespace
}  // namespace ms
