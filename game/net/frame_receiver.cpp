#include "game/net/frame_receiver.h"

#include "common/byte_order.h"
#include "game/net/session_cipher.h"
#include "platform/socket.h"

namespace {

constexpr std::uint32_t kSelectionIgnoredFrame = 852;  // L = 848, with its prefix

// The result of one receive call: >0 bytes, 0 nothing yet, -1 ended.
int ReceiveSome(gameClient_t* client, std::uint32_t want) {
  int n = platform::ReceiveSocket(client->socket, client->receiveBuffer + client->received, static_cast<int>(want));
  if (n > 0) return n;
  if (n < 0 && platform::IsWouldBlockError(platform::LastSocketError())) return 0;
  return -1;
}

}  // namespace

bool ReceiveStep(gameClient_t* client, receiveRules_t rules, subMessageHandler_t handler, void* context,
                 bool* readSomething) {
  if (readSomething != nullptr) *readSomething = false;
  if (client->sendFailed.load(std::memory_order_relaxed)) return false;
  std::uint8_t* buffer = client->receiveBuffer;
  if (client->received < 4) {
    int n = ReceiveSome(client, 4 - client->received);
    if (n < 0) return false;
    if (readSomething != nullptr) *readSomething = n > 0;
    client->received += static_cast<std::uint32_t>(n);
    if (client->received == 4) {
      std::uint32_t payload = ms::LoadLE32(buffer);
      if (payload > sizeof(client->receiveBuffer) - 4) return false;
      client->expected = payload + 4;
      // An empty frame is complete with its prefix; there is nothing to walk.
      if (payload == 0) client->received = 0;
    }
    return true;
  }
  int n = ReceiveSome(client, client->expected - client->received);
  if (n < 0) return false;
  if (readSomething != nullptr) *readSomething = n > 0;
  client->received += static_cast<std::uint32_t>(n);
  if (client->received < client->expected) return true;

  std::uint32_t payload = client->expected - 4;
  client->received = 0;
  client->expected = 0;
  if (rules == receiveRules_t::kSelection && payload + 4 == kSelectionIgnoredFrame) return true;
  // Only whole blocks are enciphered; a tail is not part of any sub-message.
  std::uint32_t whole = payload & ~7u;
  DecipherPayload(&client->cipher, buffer + 4, whole);
  return WalkPayload(buffer + 4, whole, rules, handler, context);
}
