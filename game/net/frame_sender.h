// Sending frames to a game connection. A sender queues a copy of the
// plaintext frame whole on the recipient's connection under its send lock;
// frames from several threads therefore never interleave, and no sender ever
// waits for a socket. The thread that owns the connection writes the queue
// out with FlushOutput, one send a call, enciphering each frame with the
// connection's session cipher as it takes the queue (a broadcast's frame is
// built once and enciphered for each recipient); what the socket does not
// take stays queued, in order.
//
// A client that stops reading is told apart from one that is sent a burst
// (a view full of objects, a long list) by what its socket takes over time:
// its owner closes it once more than kStalledQueueBytes wait and the socket
// has taken nothing for kStalledPasses passes of the owner in a row
// (OutputStalled). Past kMaxQueuedBytes, whatever the socket does, the
// connection is marked over the limit, nothing more is queued for it, and its
// owner closes it at its next step: the bound on the memory one client holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/net/frame_builder.h"
#include "game/net/game_client.h"
#include "platform/socket.h"

inline constexpr std::size_t kMaxQueuedBytes = std::size_t{4} << 20;
inline constexpr std::size_t kStalledQueueBytes = std::size_t{1} << 20;
inline constexpr std::uint32_t kStalledPasses = 32;

// Non-blocking mode and no delay. The listener calls it once on an accepted
// game socket, before the first send. False when an option failed.
bool PrepareGameSocket(platform::SocketHandle socket);

// Queues a copy of the plaintext frame for `client`.
// Returns the frame length, or 0 when nothing was queued (the connection is
// closed or over its limit). Safe to call from any thread; takes the client's
// send lock and no other, and wakes the owner when called from elsewhere.
std::uint32_t SendFrame(gameClient_t* client, const frameBuffer_t& plain);

// Each returns the frame length, or 0 when nothing was queued. Safe to call
// from any thread.
std::uint32_t SendMethodCall(gameClient_t* client, std::uint32_t objectId, std::uint32_t method,
                             const std::uint8_t* args, std::uint32_t n);
// The block a writer holds; nothing is sent unless BlockReady(w).
std::uint32_t SendMethodCallBlock(gameClient_t* client, std::uint32_t objectId, std::uint32_t method,
                                  const packetWriter_t& w);
// Builds the frame once; each listed client (null entries are passed over)
// gets its own copy, in list order.
void SendMethodCallToEach(gameClient_t* const* clients, std::size_t count, std::uint32_t objectId,
                          std::uint32_t method, const std::uint8_t* args, std::uint32_t n);
std::uint32_t SendMovement(gameClient_t* client, const movementUpdate_t& update);
// Entity 1000 at raw x 5, y 65536, z 5; m1 10, m2 0, m3 11, m4 12.
std::uint32_t SendTestMovement(gameClient_t* client);

// The owner's side.
enum class flushResult_t {
  kDone,    // nothing is left to write
  kMore,    // bytes are left: wait for the socket to take more
  kFailed,  // the socket failed; the connection is to close
};
// Writes what is queued, with one send call, under the connection's write
// lock (the Locked form: with it held). Once drained, a write buffer keeps
// its capacity only while that is about what it carried, at most 4 KiB. The thread that writes for
// the connection (its owner, or its writer while it is in the world).
flushResult_t FlushOutput(gameClient_t* client);
flushResult_t FlushOutputLocked(gameClient_t* client) MS_REQUIRES(client->writeLock);
// Bytes queued or being written.
inline bool HasOutput(const gameClient_t* client) { return client->outPending.load(std::memory_order_acquire) > 0; }
inline bool OutputOverLimit(const gameClient_t* client) {
  return client->outOverLimit.load(std::memory_order_acquire);
}
// Bytes the connection's two output buffers hold reserved (their capacity):
// what a burst made them take and not yet gave back.
std::size_t OutputCapacity(gameClient_t* client);
// Whether the client stopped reading: over kMaxQueuedBytes, or over
// kStalledQueueBytes with nothing taken by the socket in the last
// kStalledPasses calls. The thread that writes for the connection calls it
// once a pass, before it writes.
bool OutputStalled(gameClient_t* client);
bool OutputStalledLocked(gameClient_t* client) MS_REQUIRES(client->writeLock);
// What the owner waits for on the connection: readable, and writable while
// it has output.
inline std::uint8_t WaitFlags(const gameClient_t* client) {
  return static_cast<std::uint8_t>(platform::kPollRead | (HasOutput(client) ? platform::kPollWrite : 0));
}
// Closes the connection for good: what the socket takes at once of the queue
// is written, nothing more is queued or written, and the socket is closed.
// Under the write and send locks, so that a sender or a writer still holding
// the record queues into nothing and writes nothing, never for a later
// connection that was given the same socket number. The owner's thread (or
// any thread once no owner writes for it).
void CloseGameConnection(gameClient_t* client);
// Asks the connection's owner to close it at its next pass (and wakes it).
// Any thread.
void RequestClose(gameClient_t* client);
