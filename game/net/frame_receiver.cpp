#include "game/net/frame_receiver.h"

#include <cstring>
#include <memory>
#include <utility>

#include "common/byte_order.h"
#include "game/net/session_cipher.h"
#include "platform/socket.h"

namespace {

constexpr std::uint32_t kSelectionIgnoredFrame = 852;  // L = 848, with its prefix

// The result of one receive call into `into`: >0 bytes, 0 nothing yet, -1
// ended.
int ReceiveSome(gameClient_t* client, std::uint8_t* into, std::uint32_t want) {
  int n = platform::ReceiveSocket(client->socket, into, static_cast<int>(want));
  if (n > 0) return n;
  if (n < 0 && platform::IsWouldBlockError(platform::LastSocketError())) return 0;
  return -1;
}

// A frame whose prefix announces more than the receive buffer holds can
// never be taken.
bool FrameFits(std::uint32_t payload) { return payload <= kReceiveBufferBytes - 4; }

bool WalkFrame(gameClient_t* client, std::uint8_t* frame, std::uint32_t payload, receiveRules_t rules,
               subMessageHandler_t handler, void* context) {
  if (rules == receiveRules_t::kSelection && payload + 4 == kSelectionIgnoredFrame) return true;
  // Only whole blocks are enciphered; a tail is not part of any sub-message.
  const std::uint32_t whole = payload & ~7u;
  DecipherPayload(&client->cipher, frame + 4, whole);
  return WalkPayload(frame + 4, whole, rules, handler, context);
}

// The world's pass: one receive of what the socket holds, as much as the
// buffer takes, then every frame that is complete. It works on the stack; the
// start of a next frame is kept in the connection's buffer, which is let go
// once no frame is partly received.
bool ReceiveWorld(gameClient_t* client, subMessageHandler_t handler, void* context, bool* readSomething) {
  std::uint8_t buffer[kReceiveBufferBytes];
  if (client->received > 0) std::memcpy(buffer, client->receiveBuffer.get(), client->received);
  const int n = ReceiveSome(client, buffer + client->received, kReceiveBufferBytes - client->received);
  if (n < 0) return false;
  if (readSomething != nullptr) *readSomething = n > 0;
  if (n == 0) return true;
  const std::uint32_t received = client->received + static_cast<std::uint32_t>(n);
  std::uint32_t at = 0;
  bool usable = true;
  while (usable && received - at >= 4) {
    const std::uint32_t payload = ms::LoadLE32(buffer + at);
    if (!FrameFits(payload)) return false;
    if (received - at < payload + 4) break;
    usable = WalkFrame(client, buffer + at, payload, receiveRules_t::kWorld, handler, context);
    at += payload + 4;
  }
  client->received = received - at;
  if (client->received == 0) {
    client->receiveBuffer.reset();
    client->expected = 0;
  } else {
    if (client->receiveBuffer == nullptr) client->receiveBuffer.reset(new std::uint8_t[kReceiveBufferBytes]);
    std::memcpy(client->receiveBuffer.get(), buffer + at, client->received);
    client->expected = client->received >= 4 ? ms::LoadLE32(buffer + at) + 4 : 0;
  }
  return usable;
}

}  // namespace

bool ReceiveStep(gameClient_t* client, receiveRules_t rules, subMessageHandler_t handler, void* context,
                 bool* readSomething) {
  if (readSomething != nullptr) *readSomething = false;
  if (client->sendFailed.load(std::memory_order_relaxed)) return false;
  if (rules == receiveRules_t::kWorld) return ReceiveWorld(client, handler, context, readSomething);
  // Selection reads exactly what the current frame still lacks: the bytes
  // after a selected character's next prefix belong to the world.
  if (client->receiveBuffer == nullptr) client->receiveBuffer.reset(new std::uint8_t[kReceiveBufferBytes]);
  std::uint8_t* buffer = client->receiveBuffer.get();
  if (client->received < 4) {
    int n = ReceiveSome(client, buffer + client->received, 4 - client->received);
    if (n < 0) return false;
    if (readSomething != nullptr) *readSomething = n > 0;
    client->received += static_cast<std::uint32_t>(n);
    if (client->received == 4) {
      std::uint32_t payload = ms::LoadLE32(buffer);
      if (!FrameFits(payload)) return false;
      client->expected = payload + 4;
      // An empty frame is complete with its prefix; there is nothing to walk.
      if (payload == 0) client->received = 0;
    }
    if (client->received == 0) client->receiveBuffer.reset();
    return true;
  }
  int n = ReceiveSome(client, buffer + client->received, client->expected - client->received);
  if (n < 0) return false;
  if (readSomething != nullptr) *readSomething = n > 0;
  client->received += static_cast<std::uint32_t>(n);
  if (client->received < client->expected) return true;

  std::uint32_t payload = client->expected - 4;
  client->received = 0;
  client->expected = 0;
  // The whole frame is walked from here; the connection holds no buffer
  // again until its next frame starts.
  const std::unique_ptr<std::uint8_t[]> frame = std::move(client->receiveBuffer);
  return WalkFrame(client, frame.get(), payload, rules, handler, context);
}
