// Game frames: u32 little-endian payload length L (a multiple of 8), then L
// bytes enciphered with the connection's session cipher. The plaintext payload
// starts with 0x01 and holds one sub-message that runs to its end.
//
// Senders build the plaintext frame once (BuildMethodCallFrame,
// BuildMovementFrame) and hand it to SendFrame for each recipient, which
// enciphers a copy and sends it whole under the recipient's send lock.
//
// Game sockets are blocking with a send time-out (PrepareGameSocket). A frame
// that cannot go out whole within kGameSendTimeoutMs marks the connection
// failed (sendFailed) and shuts its socket down without closing the handle;
// later sends to it do nothing, and the owner's next ReceiveStep sees the
// connection ended and releases it. A peer may thus see the start of a frame
// followed by the close, never a frame followed by more frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/net/game_client.h"
#include "platform/socket.h"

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

// How long one frame may take to leave before the connection is given up.
inline constexpr int kGameSendTimeoutMs = 2000;

// Blocking mode and the send time-out. The listener calls it once on an
// accepted game socket, before the first send. False when an option failed.
bool PrepareGameSocket(platform::SocketHandle socket);

// False when the call cannot be framed: a method number of 2^28 or more, or
// arguments that do not fit the frame buffer.
bool BuildMethodCallFrame(frameBuffer_t* frame, std::uint32_t objectId, std::uint32_t method,
                          const std::uint8_t* args, std::uint32_t n);
bool BuildMovementFrame(frameBuffer_t* frame, const movementUpdate_t& update);
// Enciphers a copy of the plaintext frame for `client` and sends it whole.
// Returns the frame length, or 0 when nothing went out whole (the connection
// had failed, or fails now). Safe to call from any thread; takes the client's
// send lock and no other.
std::uint32_t SendFrame(gameClient_t* client, const frameBuffer_t& plain);

// Each returns the frame length, or 0 when nothing was sent. Safe to call from
// any thread.
std::uint32_t SendMethodCall(gameClient_t* client, std::uint32_t objectId, std::uint32_t method,
                             const std::uint8_t* args, std::uint32_t n);
// The block a writer holds; nothing is sent unless BlockReady(w).
std::uint32_t SendMethodCallBlock(gameClient_t* client, std::uint32_t objectId, std::uint32_t method,
                                  const packetWriter_t* w);
// Builds the frame once; each listed client (null entries are passed over)
// gets its own enciphered copy, in list order.
void SendMethodCallToEach(gameClient_t* const* clients, std::size_t count, std::uint32_t objectId,
                          std::uint32_t method, const std::uint8_t* args, std::uint32_t n);
std::uint32_t SendMovement(gameClient_t* client, const movementUpdate_t& update);
// Entity 1000 at raw x 5, y 65536, z 5; m1 10, m2 0, m3 11, m4 12.
std::uint32_t SendTestMovement(gameClient_t* client);

enum class receiveRules_t { kSelection, kWorld };

// Called for each complete sub-message of a frame; `sub` holds `size` bytes,
// its u16 length first. Returns false to end the connection.
using subMessageHandler_t = bool (*)(void* context, const std::uint8_t* sub, std::uint32_t size);

// One receive pass on a readable connection, by the thread that owns it: at
// most one receive call; when a frame is complete, deciphers it and walks its
// sub-messages. Returns false when the connection has ended (peer closed,
// receive error, a send to it failed, a prefix announcing more than the
// receive buffer holds, or a sub-message length rule).
bool ReceiveStep(gameClient_t* client, receiveRules_t rules, subMessageHandler_t handler, void* context);

// The sub-message walk of one deciphered payload of `length` bytes (whole
// blocks only). The first sub-message starts at payload[0] mod 9; each starts
// with its u16 length. Selection rules: a 43-byte sub-message with exactly 12
// bytes left is passed over; a length above 4000 is replaced by the offset of
// the second zero 16-bit word minus 2; a length below 4 ends the connection.
// World rules: a length of 0 ends the connection. A length that runs past the
// payload ends the walk. Returns false when the connection is to end.
bool WalkPayload(const std::uint8_t* payload, std::uint32_t length, receiveRules_t rules,
                 subMessageHandler_t handler, void* context);

// A client method call (sub-message class 0, type 12). Offsets: 9 a non-zero
// flag; 13 u32 method; 19 the argument length n, one byte below 0x40, or two
// bytes ((first & 0x3F) + second * 64) when the first is 0x40-0x7F; then the
// n-byte block, whose first byte is not an argument.
struct clientMethodCall_t {
  std::uint32_t method;
  const std::uint8_t* args;  // the block after its first byte
  std::uint32_t n;           // bytes at args
};

// False when the sub-message is not a method call to handle: another class
// or type, a zero flag, a header or block that runs past `size`, and during
// selection an argument length of 0 or a first length byte of 0x80 or more.
// In the world that first byte gives an empty block.
bool ReadClientMethodCall(const std::uint8_t* sub, std::uint32_t size, receiveRules_t rules,
                          clientMethodCall_t* call);
