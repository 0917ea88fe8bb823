#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "game/net/frame_builder.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"
#include "tests/game/net/game_connection.h"
#include "tools/game_frames.h"

namespace {

using ms::test::GameConnection;
using ms::tools::Bytes;

constexpr int kWaitMs = 5000;

Bytes Plain(std::uint32_t objectId, std::uint32_t method, const Bytes& args) {
  frameBuffer_t f;
  EXPECT_TRUE(BuildMethodCallFrame(&f, objectId, method, args.data(), static_cast<std::uint32_t>(args.size())));
  return Bytes(f.bytes, f.bytes + f.length);
}

Bytes Receive(GameConnection& c) {
  Bytes frame;
  EXPECT_TRUE(c.reader.NextBytes(&frame, kWaitMs));
  return frame;
}

Bytes Deciphered(const GameConnection& c, Bytes frame) {
  if (frame.size() >= 4) DecipherPayload(&c.cipher, frame.data() + 4, frame.size() - 4);
  return frame;
}

const Bytes kArgs = {0x28, 0x01, 0x00, 0x00, 0x00, 0x4E};

TEST(FrameSender, IdenticalFramesGiveIdenticalCiphertext) {
  GameConnection c;
  EXPECT_EQ(36u, SendMethodCall(c.client.get(), 5, 77, kArgs.data(), 6));
  EXPECT_EQ(36u, SendMethodCall(c.client.get(), 5, 77, kArgs.data(), 6));
  Bytes first = Receive(c);
  Bytes second = Receive(c);
  EXPECT_EQ(first, second);
  EXPECT_NE(Plain(5, 77, kArgs), first) << "the payload is enciphered";
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 4), Bytes({0x20, 0, 0, 0})) << "the prefix is not";
  EXPECT_EQ(Plain(5, 77, kArgs), Deciphered(c, first));
  EXPECT_EQ(72u, c.client->bytesSent.load());
}

TEST(FrameSender, EachRecipientGetsItsOwnCipher) {
  GameConnection a(1), b(2);
  gameClient_t* list[] = {a.client.get(), nullptr, b.client.get()};
  SendMethodCallToEach(list, 3, 5, 77, kArgs.data(), 6);
  Bytes atA = Receive(a);
  Bytes atB = Receive(b);
  EXPECT_NE(atA, atB);
  EXPECT_EQ(Plain(5, 77, kArgs), Deciphered(a, atA));
  EXPECT_EQ(Plain(5, 77, kArgs), Deciphered(b, atB));
  EXPECT_EQ(36u, a.client->bytesSent.load());
  EXPECT_EQ(36u, b.client->bytesSent.load());
}

TEST(FrameSender, MovementAndTestMovement) {
  GameConnection c;
  EXPECT_EQ(36u, SendTestMovement(c.client.get()));
  const movementUpdate_t update{4097, -256, 65664, 12, 1, 2, 3, 4};
  EXPECT_GT(SendMovement(c.client.get(), update), 0u);

  ms::tools::ServerFrame frame;
  ASSERT_TRUE(c.Next(&frame, kWaitMs));
  EXPECT_EQ(ms::tools::ServerFrameKind::kMovement, frame.kind);
  EXPECT_EQ(1000u, frame.movement.entityId);
  EXPECT_EQ(65536, frame.movement.y);
  ASSERT_TRUE(c.Next(&frame, kWaitMs));
  EXPECT_EQ(4097u, frame.movement.entityId);
  EXPECT_EQ(-256, frame.movement.x);
  EXPECT_EQ(65664, frame.movement.y);
  EXPECT_EQ(12, frame.movement.z);
  EXPECT_EQ(1, frame.movement.m1);
  EXPECT_EQ(2, frame.movement.m2);
  EXPECT_EQ(3, frame.movement.m3);
  EXPECT_EQ(4, frame.movement.m4);
}

TEST(FrameSender, RefusedCallsSendNothing) {
  GameConnection c;
  EXPECT_EQ(0u, SendMethodCall(c.client.get(), 5, 1u << 28, kArgs.data(), 6));
  gameClient_t* list[] = {c.client.get()};
  SendMethodCallToEach(list, 1, 5, 1u << 28, kArgs.data(), 6);

  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, 1);
  EXPECT_EQ(0u, SendMethodCallBlock(c.client.get(), 5, 10, w)) << "a container is still open";
  EndTuple(&w);
  EndTuple(&w);
  EXPECT_EQ(0u, SendMethodCallBlock(c.client.get(), 5, 11, w)) << "the block failed";

  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, 1);
  EndTuple(&w);
  std::uint32_t length = SendMethodCallBlock(c.client.get(), 5, 12, w);
  EXPECT_GT(length, 0u);

  ms::tools::ServerFrame frame;
  ASSERT_TRUE(c.Next(&frame, kWaitMs));
  EXPECT_EQ(12u, frame.method) << "the first frame on the wire is the only one sent";
  EXPECT_EQ(Bytes(w.buffer, w.buffer + w.position), frame.args);
  EXPECT_EQ(length, c.client->bytesSent.load());
}

// Frames from several threads to one client never interleave on the wire.
TEST(FrameSender, ConcurrentSendersKeepFramesWhole) {
  GameConnection c;
  constexpr int kThreads = 4;
  constexpr int kFrames = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&c, t] {
      Bytes args(static_cast<std::size_t>(100 + 300 * t), static_cast<std::uint8_t>(t));
      for (int i = 0; i < kFrames; ++i) {
        SendMethodCall(c.client.get(), static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(i), args.data(),
                       static_cast<std::uint32_t>(args.size()));
      }
    });
  }
  int next[kThreads] = {};
  int received = 0;
  for (; received < kThreads * kFrames; ++received) {
    ms::tools::ServerFrame frame;
    if (!c.Next(&frame, kWaitMs)) break;
    ASSERT_LT(frame.objectId, static_cast<std::uint32_t>(kThreads));
    EXPECT_EQ(static_cast<std::uint32_t>(next[frame.objectId]++), frame.method) << "each thread's frames in order";
    EXPECT_EQ(Bytes(100 + 300 * frame.objectId, static_cast<std::uint8_t>(frame.objectId)), frame.args);
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(kThreads * kFrames, received);
  EXPECT_FALSE(c.client->sendFailed.load());
}

// A peer that stops reading: frames queue up without any sender waiting,
// until the queue passes its limit; then nothing more is queued and the
// connection is marked for its owner to close.
TEST(FrameSender, APeerThatStopsReadingIsCutOffAtTheLimit) {
  GameConnection c;
  Bytes args(4000, 0x55);
  std::uint64_t queued = 0;
  int frames = 0;
  for (; frames < 2000; ++frames) {
    std::uint32_t n = SendMethodCall(c.client.get(), 1, 2, args.data(), static_cast<std::uint32_t>(args.size()));
    if (n == 0) break;
    queued += n;
  }
  EXPECT_LT(frames, 2000);
  EXPECT_TRUE(OutputOverLimit(c.client.get()));
  EXPECT_TRUE(OutputStalled(c.client.get())) << "past the hard limit at once, whatever the socket does";
  EXPECT_GT(queued, kMaxQueuedBytes);
  EXPECT_LT(queued, kMaxQueuedBytes + 4200) << "the frame that crossed the limit is the last one";
  EXPECT_EQ(queued, c.client->bytesSent.load()) << "the counter counts what was queued";
  EXPECT_EQ(0u, SendMethodCall(c.client.get(), 1, 2, args.data(), 10));
}

// Queues `bytes` (in 4000-byte calls) on a connection whose socket buffers
// hold about `socketBuffer` bytes each way; returns what was queued.
std::uint64_t QueueBurst(GameConnection* c, std::size_t bytes, int socketBuffer) {
  platform::SetSendBufferSize(c->client->socket, socketBuffer);
  platform::SetReceiveBufferSize(c->peer, socketBuffer);
  Bytes args(4000, 0x33);
  std::uint64_t queued = 0;
  while (queued < bytes) {
    const std::uint32_t n =
        SendMethodCall(c->client.get(), 1, 2, args.data(), static_cast<std::uint32_t>(args.size()));
    if (n == 0) break;
    queued += n;
  }
  return queued;
}

// A burst above the stall bound to a peer that reads it: each pass of the
// owner the socket takes some, so the connection is never taken for one
// that stopped reading, and every byte arrives.
TEST(FrameSender, ABurstToAPeerThatReadsIsNeverAStall) {
  GameConnection c;
  const std::uint64_t queued = QueueBurst(&c, 3 * kStalledQueueBytes, 16384);
  ASSERT_GT(queued, kStalledQueueBytes);
  std::uint64_t received = 0;
  int passes = 0;
  std::uint32_t passesOverTheBound = 0;
  while (received < queued && passes < 100000) {
    ++passes;
    if (c.client->outPending.load() > kStalledQueueBytes) ++passesOverTheBound;
    ASSERT_FALSE(OutputStalled(c.client.get())) << "pass " << passes << ", " << received << " bytes read";
    ASSERT_NE(flushResult_t::kFailed, FlushOutput(c.client.get()));
    std::uint8_t ready = 0;
    if (platform::WaitReadable(&c.peer, 1, &ready, kWaitMs) <= 0) break;
    std::uint8_t buffer[65536];
    const int n = platform::ReceiveSocket(c.peer, buffer, sizeof(buffer));
    if (n <= 0) break;
    received += static_cast<std::uint64_t>(n);
  }
  EXPECT_EQ(queued, received);
  EXPECT_GT(passesOverTheBound, kStalledPasses) << "long enough over the bound to be taken for a stall";
  EXPECT_FALSE(OutputOverLimit(c.client.get()));
}

// A peer that takes nothing while more than the stall bound waits is cut off
// on the kStalledPasses-th pass in a row, not before; one byte taken starts
// the count again.
TEST(FrameSender, APeerThatTakesNothingIsAStallAfterItsPasses) {
  GameConnection c;
  ASSERT_GT(QueueBurst(&c, kStalledQueueBytes + 100000, 4096), kStalledQueueBytes);
  ASSERT_EQ(flushResult_t::kMore, FlushOutput(c.client.get()));
  EXPECT_FALSE(OutputStalled(c.client.get())) << "the socket took the first bytes";
  for (std::uint32_t pass = 1; pass < kStalledPasses; ++pass) {
    EXPECT_FALSE(OutputStalled(c.client.get())) << pass;
  }
  EXPECT_TRUE(OutputStalled(c.client.get()));
  EXPECT_TRUE(OutputStalled(c.client.get())) << "and stays so";

  // The peer reads again: once its socket takes something, the count starts over.
  const std::uint64_t takenBefore = c.client->outTaken;
  for (int i = 0; i < 1000 && c.client->outTaken == takenBefore; ++i) {
    std::uint8_t ready = 0;
    ASSERT_GT(platform::WaitReadable(&c.peer, 1, &ready, kWaitMs), 0);
    std::uint8_t buffer[65536];
    ASSERT_GT(platform::ReceiveSocket(c.peer, buffer, sizeof(buffer)), 0);
    ASSERT_NE(flushResult_t::kFailed, FlushOutput(c.client.get()));
  }
  ASSERT_NE(takenBefore, c.client->outTaken);
  EXPECT_FALSE(OutputStalled(c.client.get()));
  EXPECT_FALSE(OutputStalled(c.client.get()));
}

// A socket that takes part of the queue keeps the rest, in order, for the
// next write once it can take more.
TEST(FrameSender, APartialWriteKeepsTheRestForLater) {
  GameConnection c;
  platform::SetSendBufferSize(c.client->socket, 4096);
  platform::SetReceiveBufferSize(c.peer, 4096);
  Bytes args(3000, 0x11);
  constexpr int kFrames = 100;
  for (int i = 0; i < kFrames; ++i) {
    args[0] = static_cast<std::uint8_t>(i);
    ASSERT_GT(SendMethodCall(c.client.get(), 7, static_cast<std::uint32_t>(i), args.data(),
                             static_cast<std::uint32_t>(args.size())),
              0u);
  }
  EXPECT_EQ(flushResult_t::kMore, FlushOutput(c.client.get())) << "300 KB do not fit the socket at once";
  EXPECT_TRUE(HasOutput(c.client.get()));
  for (int i = 0; i < kFrames; ++i) {
    ms::tools::ServerFrame frame;
    ASSERT_TRUE(c.Next(&frame, kWaitMs)) << i;
    EXPECT_EQ(static_cast<std::uint32_t>(i), frame.method);
    ASSERT_EQ(args.size(), frame.args.size());
    EXPECT_EQ(static_cast<std::uint8_t>(i), frame.args[0]);
  }
  EXPECT_FALSE(HasOutput(c.client.get()));
  EXPECT_EQ(flushResult_t::kDone, FlushOutput(c.client.get()));
}

// A closed connection writes what its socket takes at once and queues
// nothing more; its owner's next receive pass sees it ended.
TEST(FrameSender, AClosedConnectionTakesNoMoreFrames) {
  GameConnection c;
  ASSERT_GT(SendMethodCall(c.client.get(), 5, 77, kArgs.data(), 6), 0u);
  CloseGameConnection(c.client.get());
  EXPECT_FALSE(HasOutput(c.client.get()));
  EXPECT_EQ(0u, SendMethodCall(c.client.get(), 5, 77, kArgs.data(), 6));
  EXPECT_FALSE(ReceiveStep(c.client.get(), receiveRules_t::kWorld,
                           [](void*, const std::uint8_t*, std::uint32_t) { return true; }, nullptr));
  ms::tools::ServerFrame frame;
  ASSERT_TRUE(c.Next(&frame, kWaitMs)) << "the frame queued before the close";
  EXPECT_EQ(77u, frame.method);
  EXPECT_TRUE(ms::test::WaitForClose(c.peer, kWaitMs));
}

}  // namespace

namespace {

// A burst (a view full of introductions) makes the write buffers large; once
// the peer has read it all, they give it back and keep a small size.
TEST(FrameSender, ADrainedBufferGivesBackWhatABurstTook) {
  GameConnection c;
  Bytes args(4000, 0x5A);
  constexpr int kFrames = 300;  // about 1.2 MB
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_GT(SendMethodCall(c.client.get(), 9, static_cast<std::uint32_t>(i), args.data(),
                             static_cast<std::uint32_t>(args.size())),
              0u);
  }
  EXPECT_GT(OutputCapacity(c.client.get()), std::size_t{1} << 20) << "the burst waits in the queue";
  for (int i = 0; i < kFrames; ++i) {
    ms::tools::ServerFrame frame;
    ASSERT_TRUE(c.Next(&frame, kWaitMs)) << i;
    ASSERT_EQ(static_cast<std::uint32_t>(i), frame.method);
  }
  EXPECT_EQ(flushResult_t::kDone, FlushOutput(c.client.get()));
  EXPECT_LE(OutputCapacity(c.client.get()), std::size_t{8} << 10) << "drained, the buffers are small again";
  // Small frames afterwards still go out whole, and the buffers shrink to
  // what a pass of them carries.
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_GT(SendMethodCall(c.client.get(), 9, 4242, kArgs.data(), 6), 0u);
    EXPECT_EQ(flushResult_t::kDone, FlushOutput(c.client.get()));
    ms::tools::ServerFrame frame;
    ASSERT_TRUE(c.Next(&frame, kWaitMs));
    EXPECT_EQ(4242u, frame.method);
  }
  EXPECT_LE(OutputCapacity(c.client.get()), std::size_t{2} << 10) << "sized to what is in flight";
}

}  // namespace
