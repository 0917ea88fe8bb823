#include "game/net/frame_sender.h"

#include <cstring>
#include <utility>

#include "common/byte_order.h"
#include "common/spin_lock.h"
#include "game/net/output_writers.h"

namespace {

// A drained buffer keeps its capacity for the next pass only while that is
// about what it carried, and never more than kRetainedBytes: a connection
// holds what its traffic needs, not what a burst once made it take. An empty
// queue starts at kQueueStartBytes, so that a pass of small frames grows it
// once or twice rather than frame by frame.
constexpr std::size_t kRetainedBytes = 4096;
constexpr std::size_t kRetainedSlack = 512;
constexpr std::size_t kQueueStartBytes = 512;

void ReleaseDrained(std::vector<std::uint8_t>* buffer) {
  const std::size_t carried = buffer->size();
  buffer->clear();
  if (buffer->capacity() > kRetainedBytes || buffer->capacity() > 2 * carried + kRetainedSlack) {
    std::vector<std::uint8_t>().swap(*buffer);
  }
}

// Wakes the wait of the thread that writes for the connection, unless that
// is the calling thread.
void WakeOwner(gameClient_t* client) {
  ms::WakeLoop* owner = client->owner.load(std::memory_order_acquire);
  if (owner != nullptr && !owner->OnWaitingThread()) owner->Wake();
}

// Queues the plaintext frame for `client`; the owner enciphers it when it
// writes it out.
std::uint32_t QueueFrame(gameClient_t* client, const frameBuffer_t* frame) {
  const std::uint32_t length = frame->length;
  if (length < 4 || length > sizeof(frame->bytes)) return 0;
  {
    ms::SpinLockGuard guard(&client->sendLock);
    if (client->sendFailed.load(std::memory_order_relaxed) || client->outOverLimit.load(std::memory_order_relaxed)) {
      return 0;
    }
    if (client->outQueue.capacity() == 0) client->outQueue.reserve(kQueueStartBytes);
    client->outQueue.insert(client->outQueue.end(), frame->bytes, frame->bytes + length);
    const std::size_t pending = client->outPending.fetch_add(length, std::memory_order_acq_rel) + length;
    if (pending > kMaxQueuedBytes) client->outOverLimit.store(true, std::memory_order_release);
    // Only a sender under this lock writes them: no locked instruction.
    client->bytesSent.store(client->bytesSent.load(std::memory_order_relaxed) + length, std::memory_order_relaxed);
    client->framesQueued.store(client->framesQueued.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  if (outputWriter_t* writer = client->outWriter.load(std::memory_order_acquire)) {
    MarkForWriter(writer, client);
  } else {
    WakeOwner(client);
  }
  return length;
}

// Enciphers each whole frame of `bytes` in place. Each frame is its u32
// payload length, then the payload; every frame restarts from the initial
// vector. One connection's frames one after another keep its key state in
// the cache.
void EncipherFrames(const sessionCipher_t* cipher, std::uint8_t* bytes, std::size_t size) {
  std::size_t at = 0;
  while (size - at >= 4) {
    const std::uint32_t payload = ms::LoadLE32(bytes + at);
    if (payload > size - at - 4) break;
    if (payload >= 8) EncipherPayload(cipher, bytes + at + 4, payload);
    at += 4 + payload;
  }
}

}  // namespace

bool PrepareGameSocket(platform::SocketHandle socket) {
  return platform::SetNonBlocking(socket, true) && platform::SetNoDelay(socket);
}

std::uint32_t SendFrame(gameClient_t* client, const frameBuffer_t& plain) { return QueueFrame(client, &plain); }

std::uint32_t SendMethodCall(gameClient_t* client, std::uint32_t objectId, std::uint32_t method,
                             const std::uint8_t* args, std::uint32_t n) {
  frameBuffer_t frame;
  if (!BuildMethodCallFrame(&frame, objectId, method, args, n)) return 0;
  return QueueFrame(client, &frame);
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
  return QueueFrame(client, &frame);
}

std::uint32_t SendTestMovement(gameClient_t* client) {
  return SendMovement(client, movementUpdate_t{1000, 5, 65536, 5, 10, 0, 11, 12});
}

flushResult_t FlushOutputLocked(gameClient_t* client) {
  platform::SocketHandle socket;
  bool taken = false;
  const bool drained = client->outWritten == client->outWriting.size();
  if (drained) {
    // The drained buffer goes back to the senders, with its capacity only
    // when that is what its traffic needs (released here, outside the
    // senders' lock).
    if (!client->outWriting.empty()) ReleaseDrained(&client->outWriting);
    client->outWritten = 0;
  }
  {
    ms::SpinLockGuard guard(&client->sendLock);
    socket = client->socket;
    if (drained) {
      std::swap(client->outWriting, client->outQueue);
      taken = true;
    }
  }
  if (client->outWriting.empty()) return flushResult_t::kDone;
  // The cipher never changes after the key exchange, so this needs no lock.
  if (taken) EncipherFrames(&client->cipher, client->outWriting.data(), client->outWriting.size());
  if (socket == platform::kInvalidSocket) return flushResult_t::kFailed;
  const std::size_t left = client->outWriting.size() - client->outWritten;
  const int n = platform::SendSocket(socket, client->outWriting.data() + client->outWritten,
                                     static_cast<int>(left > (1u << 30) ? (1u << 30) : left));
  client->sendCalls.store(client->sendCalls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (n > 0) {
    client->outWritten += static_cast<std::size_t>(n);
    client->outTaken.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    client->outPending.fetch_sub(static_cast<std::size_t>(n), std::memory_order_acq_rel);
    if (client->outWritten == client->outWriting.size()) {
      ReleaseDrained(&client->outWriting);
      client->outWritten = 0;
    }
  } else if (n == 0 || !platform::IsWouldBlockError(platform::LastSocketError())) {
    return flushResult_t::kFailed;
  }
  return HasOutput(client) ? flushResult_t::kMore : flushResult_t::kDone;
}

flushResult_t FlushOutput(gameClient_t* client) {
  ms::SpinLockGuard guard(&client->writeLock);
  return FlushOutputLocked(client);
}

std::size_t OutputCapacity(gameClient_t* client) {
  ms::SpinLockGuard writing(&client->writeLock);
  ms::SpinLockGuard guard(&client->sendLock);
  return client->outQueue.capacity() + client->outWriting.capacity();
}

bool OutputStalledLocked(gameClient_t* client) {
  if (OutputOverLimit(client)) return true;
  const std::uint64_t taken = client->outTaken.load(std::memory_order_relaxed);
  if (client->outPending.load(std::memory_order_acquire) <= kStalledQueueBytes || taken != client->outTakenSeen) {
    client->outTakenSeen = taken;
    client->stalledPasses = 0;
    return false;
  }
  if (client->stalledPasses < kStalledPasses) ++client->stalledPasses;
  return client->stalledPasses >= kStalledPasses;
}

bool OutputStalled(gameClient_t* client) {
  ms::SpinLockGuard guard(&client->writeLock);
  return OutputStalledLocked(client);
}

void CloseGameConnection(gameClient_t* client) {
  // Under the write lock: a writer that still holds the record writes
  // nothing more, and never to a socket number given to a later connection.
  ms::SpinLockGuard writing(&client->writeLock);
  // What the socket takes at once still goes out: answers queued just before
  // a close reach a peer that is still there.
  for (int i = 0; i < 4 && !client->sendFailed.load() && HasOutput(client); ++i) {
    if (FlushOutputLocked(client) != flushResult_t::kMore) break;
  }
  platform::SocketHandle socket;
  {
    ms::SpinLockGuard guard(&client->sendLock);
    socket = client->socket;
    client->socket = platform::kInvalidSocket;
    client->sendFailed.store(true);
    client->outQueue.clear();
    client->outQueue.shrink_to_fit();
    client->outWriting.clear();
    client->outWriting.shrink_to_fit();
    client->outWritten = 0;
    client->outPending.store(0, std::memory_order_release);
  }
  client->owner.store(nullptr, std::memory_order_release);
  if (socket != platform::kInvalidSocket) platform::CloseSocket(socket);
}

void RequestClose(gameClient_t* client) {
  client->closeRequested.store(true);
  WakeOwner(client);
}
