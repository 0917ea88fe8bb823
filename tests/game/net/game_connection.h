// A game connection over loopback TCP for the frame tests: `client` is the
// server's record of the accepted socket, prepared as the listener prepares
// it; `peer` is the client's end, holding its own copy of the session cipher.
// The test thread owns the connection: it writes the output as it reads.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/net/frame_builder.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"
#include "tests/game/net/flushing_reader.h"
#include "tests/support/test_support.h"

namespace ms::test {

inline sessionCipher_t TestCipher(std::uint8_t seed) {
  std::uint8_t secret[64];
  for (int i = 0; i < 64; ++i) secret[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return DeriveSessionCipher(secret);
}

struct GameConnection {
  explicit GameConnection(std::uint8_t seed = 1) : client(std::make_shared<gameClient_t>()) {
    Listener listener;
    peer = ConnectLoopback(listener.port);
    client->socket = platform::AcceptSocket(listener.socket, nullptr, nullptr);
    cipher = TestCipher(seed);
    client->cipher = cipher;
    EXPECT_NE(platform::kInvalidSocket, peer);
    EXPECT_NE(platform::kInvalidSocket, client->socket);
    EXPECT_TRUE(PrepareGameSocket(client->socket));
    reader = FlushingReader(client.get(), peer);
  }
  ~GameConnection() {
    platform::CloseSocket(peer);
    platform::CloseSocket(client->socket);
  }
  GameConnection(const GameConnection&) = delete;
  GameConnection& operator=(const GameConnection&) = delete;

  // The next frame, as the test thread (the owner) writes it out.
  bool Next(tools::ServerFrame* frame, int timeoutMs) { return reader.Next(&cipher, frame, timeoutMs); }

  std::shared_ptr<gameClient_t> client;  // shared, as owners and writers hold it
  platform::SocketHandle peer = platform::kInvalidSocket;
  sessionCipher_t cipher{};
  FlushingReader reader{nullptr, platform::kInvalidSocket};
};

}  // namespace ms::test
