#include "game/net/frame_sender.h"

#include <cstring>

#include "common/spin_lock.h"
#include "platform/system.h"

namespace {

// One frame, all of it, within the send time-out. On a blocking socket each
// send call is bounded by the socket's own time-out; a short send (time-out or
// signal) is carried on only while the frame's time is not used up.
bool SendWhole(platform::SocketHandle socket, const std::uint8_t* bytes, std::uint32_t length) {
  const std::uint64_t deadline = platform::MonotonicNs() + std::uint64_t{kGameSendTimeoutMs} * 1000000u;
  for (;;) {
    int n = platform::SendSocket(socket, bytes, static_cast<int>(length));
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::uint32_t>(n);
      if (length == 0) return true;
    } else if (n == 0 || !platform::IsTimeoutError(platform::LastSocketError())) {
      return false;
    }
    std::uint64_t now = platform::MonotonicNs();
    if (now >= deadline) return false;
    int waitMs = static_cast<int>((deadline - now) / 1000000u) + 1;
    if (platform::WaitWritable(socket, waitMs) <= 0) return false;
  }
}

// Enciphers `frame` in place and sends it to `client`.
std::uint32_t SendOwnFrame(gameClient_t* client, frameBuffer_t* frame) {
  std::uint32_t length = frame->length;
  if (length < 4 || length > sizeof(frame->bytes)) return 0;
  // The cipher never changes after the key exchange and every frame restarts
  // from the initial vector, so enciphering needs no lock.
  if (length - 4 >= 8) EncipherPayload(&client->cipher, frame->bytes + 4, length - 4);
  ms::SpinLockGuard guard(&client->sendLock);
  if (client->sendFailed.load(std::memory_order_relaxed)) return 0;
  if (!SendWhole(client->socket, frame->bytes, length)) {
    client->sendFailed.store(true);
    platform::ShutdownSocket(client->socket);
    return 0;
  }
  client->bytesSent.fetch_add(length, std::memory_order_relaxed);
  return length;
}

}  // namespace

bool PrepareGameSocket(platform::SocketHandle socket) {
  return platform::SetNonBlocking(socket, false) && platform::SetSendTimeout(socket, kGameSendTimeoutMs);
}

std::uint32_t SendFrame(gameClient_t* client, const frameBuffer_t& plain) {
  if (plain.length < 4 || plain.length > sizeof(plain.bytes)) return 0;
  frameBuffer_t copy;
  std::memcpy(copy.bytes, plain.bytes, plain.length);
  copy.length = plain.length;
  return SendOwnFrame(client, &copy);
}

std::uint32_t SendMethodCall(gameClient_t* client, std::uint32_t objectId, std::uint32_t method,
                             const std::uint8_t* args, std::uint32_t n) {
  frameBuffer_t frame;
  if (!BuildMethodCallFrame(&frame, objectId, method, args, n)) return 0;
  return SendOwnFrame(client, &frame);
}

std::uint32_t SendMethodCallBlock(gameClient_t* client, std::uint32_t objectId, std::uint32_t method,
                                  const packetWriter_t& w) {
  if (!BlockReady(&w)) return 0;
  return SendMethodCall(client, objectId, method, w.buffer, w.position);
}

void SendMethodCallToEach(gameClient_t* const* clients, std::size_t count, std::uint32_t objectId,
                          std::uint32_t method, const std::uint8_t* args, std::uint32_t n) {
  frameBuffer_t frame;
  if (!BuildMethodCallFrame(&frame, objectId, method, args, n)) return;
  for (std::size_t i = 0; i < count; ++i) {
    if (clients[i] != nullptr) SendFrame(clients[i], frame);
  }
}

std::uint32_t SendMovement(gameClient_t* client, const movementUpdate_t& update) {
  frameBuffer_t frame;
  if (!BuildMovementFrame(&frame, update)) return 0;
  return SendOwnFrame(client, &frame);
}

std::uint32_t SendTestMovement(gameClient_t* client) {
  return SendMovement(client, movementUpdate_t{1000, 5, 65536, 5, 10, 0, 11, 12});
}
