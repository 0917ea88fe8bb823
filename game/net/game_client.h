// One game connection. It has three owners in turn: the listener's handshake
// table, the character-selection table, and one map channel. The record stays
// at one address for its whole life (owners hold std::shared_ptr), so store
// completions on the database thread never write into another connection.
//
// Output: any thread queues whole plaintext frames (frame_sender.h) under the
// send lock and never waits for the socket. They are enciphered and written
// out (FlushOutput) under the write lock by one thread at a time: the owner's
// thread, or while the connection is in the world its writer thread
// (output_writers.h).
//
// Lock order: a channel's lock before the send locks of its clients; the world
// lock before a connection's send lock; a connection's write lock before its
// send lock. No sender holds two send locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/spin_lock.h"
#include "common/wake_loop.h"
#include "game/net/packet_reader.h"
#include "game/net/packet_writer.h"
#include "game/net/session_cipher.h"
#include "platform/socket.h"

struct outputWriter_t;

// The largest incoming frame, its length prefix included.
inline constexpr std::uint32_t kReceiveBufferBytes = 8192;

// Shared: owners hold it by std::shared_ptr, and so does a writer's list.
struct gameClient_t : std::enable_shared_from_this<gameClient_t> {
  // What a sender touches for each frame comes first, side by side: a
  // movement for a crowd queues a frame on hundreds of connections in a row,
  // and each should cost a cache line or two, not one for each field.
  platform::SocketHandle socket = platform::kInvalidSocket;  // changed under sendLock
  ms::SpinLock sendLock;   // held while a thread queues a frame for this client
  // Set when the connection is closed, or its socket failed: nothing more is
  // queued, and the owner's next ReceiveStep reports the connection ended.
  std::atomic<bool> sendFailed{false};
  // More than kMaxQueuedBytes waited: the owner closes the connection.
  std::atomic<bool> outOverLimit{false};
  // Whether it is on its writer's dirty list.
  std::atomic<bool> outMarked{false};
  // Frames queued and not yet taken for writing.
  std::vector<std::uint8_t> outQueue MS_GUARDED_BY(sendLock);
  std::atomic<std::size_t> outPending{0};  // queued or being written
  // Written under sendLock only (atomic for the readers elsewhere).
  std::atomic<std::uint64_t> bytesSent{0};  // all frames queued, prefixes included
  std::atomic<std::uint64_t> framesQueued{0};
  // The writer that writes for it while it is in the world (null: its owner
  // writes).
  std::atomic<outputWriter_t*> outWriter{nullptr};
  // The wait of the thread that owns the connection now, woken when another
  // thread queues a frame; null while nobody writes for it.
  std::atomic<ms::WakeLoop*> owner{nullptr};

  ms::SpinLock worldLock;  // used by the map-channel worker
  // The incoming frame not yet whole, length prefix included: held only
  // while a frame is partly received, so that an idle connection holds no
  // receive buffer. kReceiveBufferBytes when held.
  std::unique_ptr<std::uint8_t[]> receiveBuffer;
  std::uint32_t received = 0;        // bytes of the current frame so far
  std::uint32_t expected = 0;        // prefix + 4, valid once 4 bytes arrived
  std::uint32_t helloValues[2] = {0, 0};
  std::uint64_t userId = 0;          // 1 after the hello
  char userName[20] = {};            // account user name, NUL-terminated
  std::atomic<std::uint32_t> state{0};      // 0 new, 1 list sent, 3 entering the world
  std::atomic<std::uint32_t> mapId{0};
  std::atomic<std::uint32_t> selectedSlot{0};
  // Set by another thread (a store completion that failed) to have the
  // owner close the connection at its next pass.
  std::atomic<bool> closeRequested{false};
  // Character selection's thread: the tick when the connection last sent
  // something, or entered selection.
  std::uint32_t lastHeardMs = 0;

  // The writing side, away from the senders' fields: another thread uses it.
  // Held by the thread that enciphers and writes (the owner or the writer).
  ms::SpinLock writeLock;
  // Bytes taken from outQueue, enciphered, written up to outWritten.
  std::vector<std::uint8_t> outWriting MS_GUARDED_BY(writeLock);
  std::size_t outWritten MS_GUARDED_BY(writeLock) = 0;
  std::atomic<std::uint64_t> sendCalls{0};  // send calls made for it; written under writeLock
  // Bytes the socket took in all, that count when OutputStalled last looked,
  // and its passes in a row since with a long queue and nothing taken.
  std::atomic<std::uint64_t> outTaken{0};  // written under writeLock
  std::uint64_t outTakenSeen MS_GUARDED_BY(writeLock) = 0;
  std::uint32_t stalledPasses MS_GUARDED_BY(writeLock) = 0;
  // Last: its key tables are large, and used only to encipher and decipher.
  sessionCipher_t cipher{};
};
