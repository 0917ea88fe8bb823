// Game frames: u32 little-endian payload length L (a multiple of 8), then L
// bytes enciphered with the connection's session cipher. The plaintext payload
// starts with 0x01 and holds one sub-message that runs to its end.
//
// Senders build the plaintext frame once (BuildMethodCallFrame,
// BuildMovementFrame) and hand it to SendFrame for each recipient, which
// enciphers a copy under the recipient's send lock and sends it whole. A frame
// that cannot go out whole within the send time-out marks the connection
// failed and shuts its socket down; the owner then sees it closed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/net/game_client.h"

// Movement of one entity, positions in 1/256 units held within 24 bits.
struct movementUpdate_t {
  std::uint64_t entityId;
  std::int32_t x, y, z;
  std::uint16_t m1;
  std::uint8_t m2;
  std::uint16_t m3;
  std::uint16_t m4;
};

struct frameBuffer_t {
  std::uint8_t bytes[8192];
  std::uint32_t length;  // whole frame, prefix included
};

// False when the call cannot be framed: a method number of 2^28 or more, or
// arguments that do not fit the frame buffer.
bool BuildMethodCallFrame(frameBuffer_t* frame, std::uint32_t objectId, std::uint32_t method,
                          const std::uint8_t* args, std::uint32_t n);
bool BuildMovementFrame(frameBuffer_t* frame, const movementUpdate_t& update);
// Enciphers a copy of the plaintext frame for `client` and sends it. Returns the
// frame length. Safe to call from any thread.
std::uint32_t SendFrame(gameClient_t* client, const frameBuffer_t& plain);

// Each returns the frame length, or 0 when nothing was sent.
std::uint32_t SendMethodCall(gameClient_t* client, std::uint32_t objectId, std::uint32_t method,
                             const std::uint8_t* args, std::uint32_t n);
void SendMethodCallToEach(gameClient_t* const* clients, std::size_t count, std::uint32_t objectId,
                          std::uint32_t method, const std::uint8_t* args, std::uint32_t n);
std::uint32_t SendMovement(gameClient_t* client, const movementUpdate_t& update);
std::uint32_t SendTestMovement(gameClient_t* client);

enum class receiveRules_t { kSelection, kWorld };

// Called for each complete sub-message of a frame. Returns false to end the
// connection.
using subMessageHandler_t = bool (*)(void* context, const std::uint8_t* sub, std::uint32_t size);

// One receive pass on a readable connection: reads what is there, and when a
// frame is complete deciphers it and walks its sub-messages. Returns false when
// the connection has ended (peer closed, receive error, a frame too large for
// the receive buffer, or a sub-message length rule).
bool ReceiveStep(gameClient_t* client, receiveRules_t rules, subMessageHandler_t handler, void* context);
