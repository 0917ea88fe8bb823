// Sending frames to a game connection. SendFrame enciphers a copy of a
// plaintext frame with the recipient's session cipher and sends it whole
// under the recipient's send lock, so frames from several threads never
// interleave on a socket.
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

#include "game/net/frame_builder.h"
#include "game/net/game_client.h"
#include "platform/socket.h"

// How long one frame may take to leave before the connection is given up.
inline constexpr int kGameSendTimeoutMs = 2000;

// Blocking mode and the send time-out. The listener calls it once on an
// accepted game socket, before the first send. False when an option failed.
bool PrepareGameSocket(platform::SocketHandle socket);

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
                                  const packetWriter_t& w);
// Builds the frame once; each listed client (null entries are passed over)
// gets its own enciphered copy, in list order.
void SendMethodCallToEach(gameClient_t* const* clients, std::size_t count, std::uint32_t objectId,
                          std::uint32_t method, const std::uint8_t* args, std::uint32_t n);
std::uint32_t SendMovement(gameClient_t* client, const movementUpdate_t& update);
// Entity 1000 at raw x 5, y 65536, z 5; m1 10, m2 0, m3 11, m4 12.
std::uint32_t SendTestMovement(gameClient_t* client);
