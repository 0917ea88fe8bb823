#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "game/net/frame_sender.h"
#include "game/net/output_writers.h"
#include "tests/game/net/game_connection.h"
#include "tools/game_frames.h"

namespace {

using ms::test::GameConnection;
using ms::tools::Bytes;
using ms::tools::ServerFrame;

constexpr int kWaitMs = 10000;
constexpr std::size_t kPacedBytes = 256 * 1024;

// Connections in the world: the writers write their output, and the test
// reads the peers' ends without writing anything itself.
class OutputWritersTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartOutputWriters(&writers_, 2)); }
  void TearDown() override { StopOutputWriters(&writers_); }

  std::unique_ptr<GameConnection> Attached(std::uint8_t seed) {
    auto c = std::make_unique<GameConnection>(seed);
    c->reader = ms::test::FlushingReader(nullptr, c->peer);
    AttachWriter(&writers_, c->client);
    return c;
  }

  outputWriters_t writers_;
};

// Producer p sends method p + 1 with argument block [p, seq (LE u32), fill]:
// what the peer sees shows each producer's frames in order, whole.
Bytes ProducerArgs(int producer, std::uint32_t seq, std::size_t size) {
  Bytes args(size, static_cast<std::uint8_t>(0x40 + producer));
  args[0] = static_cast<std::uint8_t>(producer);
  for (int i = 0; i < 4; ++i) args[1 + i] = static_cast<std::uint8_t>(seq >> (8 * i));
  return args;
}

std::uint32_t SeqOf(const ServerFrame& frame) {
  std::uint32_t seq = 0;
  for (int i = 0; i < 4; ++i) seq |= static_cast<std::uint32_t>(frame.args[1 + i]) << (8 * i);
  return seq;
}

// Many producers send to every connection at once (the world, selection and
// the database thread do so): each connection receives every frame, each
// producer's in the order sent, each enciphered with that connection's key.
TEST_F(OutputWritersTest, ConcurrentProducersKeepEachConnectionsOrder) {
  constexpr int kConnections = 6;
  constexpr int kProducers = 4;
  constexpr std::uint32_t kFrames = 300;
  std::vector<std::unique_ptr<GameConnection>> connections;
  for (int i = 0; i < kConnections; ++i) connections.push_back(Attached(static_cast<std::uint8_t>(i + 1)));
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&connections, p] {
      for (std::uint32_t seq = 0; seq < kFrames; ++seq) {
        const Bytes args = ProducerArgs(p, seq, 40 + (seq * 37 + static_cast<std::uint32_t>(p) * 101) % 700);
        for (const auto& c : connections) {
          SendMethodCall(c->client.get(), 7, static_cast<std::uint32_t>(p + 1), args.data(),
                         static_cast<std::uint32_t>(args.size()));
        }
      }
    });
  }
  for (int i = 0; i < kConnections; ++i) {
    std::uint32_t next[kProducers] = {};
    for (std::uint32_t n = 0; n < kProducers * kFrames; ++n) {
      ServerFrame frame;
      ASSERT_TRUE(connections[static_cast<std::size_t>(i)]->Next(&frame, kWaitMs)) << "connection " << i << ", " << n;
      ASSERT_GE(frame.method, 1u);
      ASSERT_LE(frame.method, static_cast<std::uint32_t>(kProducers));
      const int p = static_cast<int>(frame.method - 1);
      ASSERT_EQ(ProducerArgs(p, next[p], frame.args.size()), frame.args) << "connection " << i;
      EXPECT_EQ(next[p]++, SeqOf(frame)) << "connection " << i << ", producer " << p;
    }
  }
  for (std::thread& t : producers) t.join();
  for (const auto& c : connections) EXPECT_FALSE(HasOutput(c->client.get()));
}

// The world closes a connection while producers still send to it and its
// writer may be writing: the close waits for the write, the peer sees an
// unbroken run of each producer's frames and then the end, later sends queue
// nothing, and the record outlives no one (the writer held its own share).
TEST_F(OutputWritersTest, ACloseDuringWritesIsSafe) {
  for (int round = 0; round < 10; ++round) {
    std::unique_ptr<GameConnection> c = Attached(static_cast<std::uint8_t>(round + 1));
    std::atomic<bool> closed{false};
    std::atomic<int> refusedAfterClose{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
      producers.emplace_back([&c, &closed, &refusedAfterClose, p] {
        for (std::uint32_t seq = 0;; ++seq) {
          // Paced well below the cut-off for a peer that stops reading: on a
          // loaded machine this test's reader may not run for a while.
          while (!closed.load() && c->client->outPending.load() > kPacedBytes) std::this_thread::yield();
          const bool wasClosed = closed.load();
          const Bytes args = ProducerArgs(p, seq, 300);
          const std::uint32_t sent = SendMethodCall(c->client.get(), 7, static_cast<std::uint32_t>(p + 1),
                                                    args.data(), static_cast<std::uint32_t>(args.size()));
          if (wasClosed) {
            if (sent == 0) ++refusedAfterClose;
            return;
          }
        }
      });
    }
    ServerFrame frame;
    ASSERT_TRUE(c->Next(&frame, kWaitMs)) << "frames flow before the close";
    DetachWriter(c->client.get());
    CloseGameConnection(c->client.get());
    closed.store(true);
    for (std::thread& t : producers) t.join();
    EXPECT_EQ(3, refusedAfterClose.load()) << "round " << round;
    std::uint32_t next[3] = {};
    next[frame.method - 1] = SeqOf(frame) + 1;
    for (int n = 0; n < 100000 && c->Next(&frame, kWaitMs); ++n) {
      const int p = static_cast<int>(frame.method - 1);
      ASSERT_EQ(next[p]++, SeqOf(frame)) << "round " << round;
    }
    EXPECT_TRUE(ms::test::WaitForClose(c->peer, kWaitMs));
  }
}

// A frame queued just before the close reaches a peer that is still there,
// though the world, not the writer, ends up writing it.
TEST_F(OutputWritersTest, TheLastFrameBeforeACloseGoesOut) {
  std::unique_ptr<GameConnection> c = Attached(3);
  const Bytes args = ProducerArgs(0, 99, 64);
  ASSERT_GT(SendMethodCall(c->client.get(), 7, 1, args.data(), static_cast<std::uint32_t>(args.size())), 0u);
  DetachWriter(c->client.get());
  CloseGameConnection(c->client.get());
  ServerFrame frame;
  ASSERT_TRUE(c->Next(&frame, kWaitMs));
  EXPECT_EQ(99u, SeqOf(frame));
  EXPECT_TRUE(ms::test::WaitForClose(c->peer, kWaitMs));
}

}  // namespace
