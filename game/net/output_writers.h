// Writer threads for the connections in the world: the world thread only
// queues plaintext frames (frame_sender.h); a writer takes the connections
// that have output, enciphers their frames and writes them, one send a
// connection a pass, and waits on the sockets that did not take everything.
//
// A connection belongs to one writer while it is in the world (AttachWriter
// to DetachWriter). A sender marks it once (gameClient_t::outMarked) on its
// writer's dirty list; the writer clears the mark before it takes the queue,
// so a frame queued after that marks it again. Frames of one connection stay
// in order and its cipher and write buffer are used by one thread at a time:
// every write and the close run under the connection's writeLock.
//
// Wakes: a thread registered with HoldWakes (the world thread) marks without
// waking and wakes each writer once at the end of its pass (WakeWriters), and
// earlier only when many connections were marked, so a pass that queues for
// many connections costs a wake or a few; any other thread's mark wakes the
// writer at once.
//
// A connection that stops reading (OutputStalled) or whose socket fails is
// shut down by its writer: its owner's next receive sees the end and closes
// it (the owner alone closes and releases a socket).
//
// Lock order: a connection's writeLock before its sendLock; a sender releases
// the sendLock before it takes a writer's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/spin_lock.h"
#include "common/thread_annotations.h"
#include "common/wake_loop.h"

struct gameClient_t;

struct outputWriter_t {
  ms::WakeLoop loop;
  std::thread thread;
  ms::SpinLock lock;
  std::vector<std::shared_ptr<gameClient_t>> dirty MS_GUARDED_BY(lock);  // marked since the last pass
  std::atomic<std::thread::id> batchingThread{};
  std::atomic<std::uint32_t> wakeOwed{0};  // marks by the batching thread since it last woke the writer
  // The writer's thread only: connections whose socket took not all.
  std::vector<std::shared_ptr<gameClient_t>> blocked;
};

struct outputWriters_t {
  std::unique_ptr<outputWriter_t[]> writers;
  std::uint32_t count = 0;
  std::uint32_t next = 0;  // AttachWriter's round robin; the attaching thread only
};

// Starts `count` writer threads (at least one). False when a wake cannot be
// made; then none runs.
bool StartOutputWriters(outputWriters_t* writers, std::uint32_t count);
// Stops and joins them; the connections they held are let go (their owner
// closes them).
void StopOutputWriters(outputWriters_t* writers);
// The calling thread's marks wake the writers only at its WakeWriters.
void HoldWakes(outputWriters_t* writers);
// Wakes each writer that the calling thread marked at least `marks`
// connections for since it last woke it.
void WakeWriters(outputWriters_t* writers, std::uint32_t marks);

// Gives the connection to a writer for as long as it is in the world; output
// already queued is marked. The connection's owner.
void AttachWriter(outputWriters_t* writers, const std::shared_ptr<gameClient_t>& connection);
// Takes it back: returns once no writer writes for it, and later output wakes
// its owner again. The connection's owner.
void DetachWriter(gameClient_t* connection);

// Puts the connection on its writer's dirty list unless it is there. Called
// by the senders after they queued a frame. Any thread.
void MarkForWriter(outputWriter_t* writer, gameClient_t* connection);
