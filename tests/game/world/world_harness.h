// Fixtures of the world tests: loopback connections with a session cipher
// known to both ends, characters, and a channel driven by the test thread
// (which then acts as the world thread).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/net/frame_builder.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"
#include "game/net/game_client.h"
#include "game/net/session_cipher.h"
#include "game/store/character_jobs.h"
#include "game/world/channel_clients.h"
#include "game/world/chat_channels.h"
#include "game/world/dispatch.h"
#include "game/world/entities.h"
#include "game/world/map_channel.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "tests/game/net/flushing_reader.h"
#include "tests/support/test_support.h"
#include "tools/game_frames.h"
#include "tools/value_tree.h"

namespace world_test {

using ms::tools::Bytes;
using ms::tools::ServerFrame;
using ms::tools::ServerFrameKind;
using ms::tools::Value;
using namespace ms::tools;  // value constructors: Int, Tuple, ...

inline sessionCipher_t TestCipher() {
  std::uint8_t secret[64];
  for (int i = 0; i < 64; ++i) secret[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return DeriveSessionCipher(secret);
}

// One game connection over loopback TCP: the server's record and the test's
// end of the socket.
class Peer {
 public:
  Peer() : cipher_(TestCipher()) {
    ms::test::Listener listener;
    socket_ = ms::test::ConnectLoopback(listener.port);
    platform::SocketHandle accepted = platform::AcceptSocket(listener.socket, nullptr, nullptr);
    connection_ = std::make_shared<gameClient_t>();
    connection_->socket = accepted;
    connection_->cipher = cipher_;
    connection_->userId = 1;
    PrepareGameSocket(accepted);
    reader_ = ms::test::FlushingReader(nullptr, socket_);
  }
  ~Peer() { Close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  const std::shared_ptr<gameClient_t>& connection() const { return connection_; }
  platform::SocketHandle socket() const { return socket_; }
  void Close() {
    if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
    socket_ = platform::kInvalidSocket;
  }

  // The test thread writes the connection's output itself before it reads
  // (it plays the world thread); otherwise the world thread does.
  void SetFlushing(bool flushing) { reader_ = ms::test::FlushingReader(flushing ? connection_.get() : nullptr, socket_); }

  bool SendSubs(const std::vector<Bytes>& subs) {
    Bytes frame = ClientFrame(subs, &cipher_);
    return ms::test::SendAll(socket_, frame.data(), frame.size());
  }
  bool Call(std::uint32_t method, const Value& args) {
    Bytes values;
    if (!EncodeClientValue(args, &values)) return false;
    return SendSubs({ClientMethodCallSub(method, values)});
  }
  bool CallWithoutArgs(std::uint32_t method) { return SendSubs({ClientMethodCallSub(method, {})}); }

  // The next frame within timeoutMs.
  bool Next(ServerFrame* out, int timeoutMs = 3000) { return reader_.Next(&cipher_, out, timeoutMs); }
  bool Readable(int timeoutMs) {
    std::uint8_t ready = 0;
    return platform::WaitReadable(&socket_, 1, &ready, timeoutMs) > 0;
  }

 private:
  sessionCipher_t cipher_;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  std::shared_ptr<gameClient_t> connection_;
  ms::test::FlushingReader reader_{nullptr, platform::kInvalidSocket};
};

struct Call {
  std::uint32_t object = 0;
  std::uint32_t method = 0;
  Value args;
  bool movement = false;
  movementUpdate_t update{};
};

inline std::string Describe(const Call& c) {
  if (c.movement) return "movement of " + std::to_string(c.update.entityId);
  return std::to_string(c.object) + " / " + std::to_string(c.method) + " " + Describe(c.args);
}

// The next frame as a call (or movement); a frame that does not arrive or
// does not decode fails the test.
inline Call NextCall(Peer* peer, int timeoutMs = 3000) {
  Call call;
  ServerFrame frame;
  if (!peer->Next(&frame, timeoutMs)) {
    ADD_FAILURE() << "no frame";
    return call;
  }
  if (frame.kind == ServerFrameKind::kMovement) {
    call.movement = true;
    call.update = frame.movement;
    return call;
  }
  call.object = frame.objectId;
  call.method = frame.method;
  if (!DecodeServerValue(frame.args.data(), frame.args.size(), &call.args)) ADD_FAILURE() << "undecodable args";
  return call;
}

inline characterRecord_t MakeCharacter(const char* first, const char* last, float x, float y, float z,
                                       std::uint32_t context = 1220) {
  characterRecord_t r;
  std::snprintf(r.data.name, sizeof(r.data.name), "%s", first);
  std::snprintf(r.data.lastName, sizeof(r.data.lastName), "%s", last);
  r.data.genderFlag = 1;
  r.data.race = 2;
  r.data.slot = 1;
  r.data.classId = 1;
  r.data.userId = 1;
  r.data.x = x;
  r.data.y = y;
  r.data.z = z;
  r.data.contextId = context;
  r.data.appearance[0] = {10908, 0xFF808080u};
  r.data.appearance[14] = {7052, 0x01020304u};
  return r;
}

// A world of one channel served by the test thread, which claims it. Clients
// are admitted loaded, as the database completion would leave them.
class TestChannel {
 public:
  explicit TestChannel(std::uint32_t contextId = 1220) {
    InitWorld(&world_, {contextId}, platform::TickCountMs());
    world_.owner.Claim();
  }
  ~TestChannel() {
    mapChannel_t* channel = this->channel();
    while (!channel->clients.empty()) {
      mapChannelClient_t* client = channel->clients.back().get();
      client->leaving = client->connectionLost = 1;
      RemoveClient(channel, client);
    }
  }

  mapChannel_t* channel() { return &world_.channels[0]; }
  mapChannelList_t* world() { return &world_; }
  entityRegistry_t* entities() { return &world_.entities; }

  mapChannelClient_t* Admit(Peer* peer, const characterRecord_t& record) {
    auto owned = std::make_unique<mapChannelClient_t>();
    mapChannelClient_t* client = owned.get();
    client->connection = peer->connection();
    client->id = NextEntityId(&world_.entities, kEntityClient);
    client->channel = channel();
    client->characterRecord = std::make_unique<characterRecord_t>(record);
    peer->SetFlushing(true);
    RegisterEntity(&world_.entities, client);
    channel()->clients.push_back(std::move(owned));
    channel()->clientsBySocket[peer->connection()->socket] = client;
    return client;
  }

  // Admits and enters the world (method 107); the frames of the entry are
  // left for the test to read or skip.
  mapChannelClient_t* Enter(Peer* peer, const characterRecord_t& record) {
    mapChannelClient_t* client = Admit(peer, record);
    DispatchMethod(client, 107, nullptr, 0);
    return client;
  }

  // Serves one whole frame from the client, once it has arrived, as the world
  // thread does over its ready events. False when it did not arrive in time.
  bool Serve(Peer* peer) {
    const std::shared_ptr<gameClient_t>& connection = peer->connection();
    const platform::SocketHandle s = connection->socket;
    for (int step = 0; step < 16; ++step) {
      std::uint8_t ready = 0;
      if (platform::WaitReadable(&s, 1, &ready, 3000) <= 0) return false;
      ServeReadyClient(channel(), s);
      if (channel()->clientsBySocket.count(s) == 0 || connection->received == 0) return true;
    }
    return false;
  }

 private:
  mapChannelList_t world_;
};

// Reads frames until an echo (actor / 202) of `marker` arrives; returns what
// came before it. A missing echo fails the test.
inline std::vector<Call> CallsUntilEcho(Peer* peer, std::int64_t marker) {
  std::vector<Call> calls;
  for (int i = 0; i < 1000; ++i) {
    Call c = NextCall(peer);
    if (c.method == 0 && !c.movement) return calls;
    if (!c.movement && c.method == 202 && c.args == Tuple({Long(marker)})) return calls;
    calls.push_back(c);
  }
  ADD_FAILURE() << "no echo";
  return calls;
}

inline void DispatchValues(mapChannelClient_t* client, std::uint32_t method, const Value& args) {
  Bytes values;
  ASSERT_TRUE(EncodeClientValue(args, &values));
  DispatchMethod(client, method, values.data(), static_cast<std::uint32_t>(values.size()));
}

// Sends the echo marker through dispatch and returns what the client got
// before the echo: everything the calls before it sent.
inline std::vector<Call> Drain(Peer* peer, mapChannelClient_t* client, std::int64_t marker = 777) {
  DispatchValues(client, 202, Tuple({Long(marker)}));
  return CallsUntilEcho(peer, marker);
}

inline bool operator==(const Call& a, const Call& b) {
  if (a.movement != b.movement) return false;
  if (a.movement) {
    return a.update.entityId == b.update.entityId && a.update.x == b.update.x && a.update.y == b.update.y &&
           a.update.z == b.update.z && a.update.m1 == b.update.m1 && a.update.m2 == b.update.m2 &&
           a.update.m3 == b.update.m3 && a.update.m4 == b.update.m4;
  }
  return a.object == b.object && a.method == b.method && a.args == b.args;
}
inline void PrintTo(const Call& c, std::ostream* out) { *out << Describe(c); }

inline Call MakeCall(std::uint32_t object, std::uint32_t method, Value args) {
  Call c;
  c.object = object;
  c.method = method;
  c.args = std::move(args);
  return c;
}

inline Call MakeMovement(std::uint64_t entity, std::int32_t x, std::int32_t y, std::int32_t z) {
  Call c;
  c.movement = true;
  c.update.entityId = entity;
  c.update.x = x;
  c.update.y = y;
  c.update.z = z;
  return c;
}

// True when the calls hold the introduction (5 / 49) of the actor.
inline bool Introduced(const std::vector<Call>& calls, std::int32_t actorId) {
  for (const Call& c : calls) {
    if (c.object == 5 && c.method == 49 && c.args.items.size() == 3 && c.args.items[0].integer == actorId) return true;
  }
  return false;
}

inline std::vector<std::uint32_t> Methods(const std::vector<Call>& calls) {
  std::vector<std::uint32_t> out;
  for (const Call& c : calls) out.push_back(c.movement ? 0 : c.method);
  return out;
}

}  // namespace world_test
