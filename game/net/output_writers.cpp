#include "game/net/output_writers.h"

#include <algorithm>

#include "common/log.h"
#include "game/net/frame_sender.h"
#include "game/net/game_client.h"
#include "platform/socket.h"

namespace {

// A writer with sockets that took not all looks at them this often, so that a
// peer that stopped reading is found out even when nothing else happens.
constexpr int kBlockedLookMs = 100;

// Ends the connection for its owner, whose next receive sees the end. Under
// the write lock, which the close also takes: the socket number is still this
// connection's.
void CutOff(gameClient_t* connection) MS_REQUIRES(connection->writeLock) {
  platform::SocketHandle socket;
  {
    ms::SpinLockGuard guard(&connection->sendLock);
    socket = connection->socket;
  }
  connection->sendFailed.store(true, std::memory_order_release);
  if (socket != platform::kInvalidSocket) platform::ShutdownSocket(socket);
  ms::WakeLoop* owner = connection->owner.load(std::memory_order_acquire);
  if (owner != nullptr) owner->Wake();
}

// Writes once for the connection unless it left this writer. True when its
// socket took not all.
bool WriteFor(outputWriter_t* writer, gameClient_t* connection) {
  ms::SpinLockGuard writing(&connection->writeLock);
  if (connection->sendFailed.load()) return false;
  outputWriter_t* now = connection->outWriter.load(std::memory_order_acquire);
  if (now != writer) {
    // It left this writer after it was marked: whoever writes for it now is
    // told, so that no frame waits for a mark that went elsewhere.
    if (now != nullptr) {
      MarkForWriter(now, connection);
    } else if (ms::WakeLoop* owner = connection->owner.load(std::memory_order_acquire)) {
      owner->Wake();
    }
    return false;
  }
  if (OutputStalledLocked(connection)) {
    ms::Log(ms::kWarn, " A game client stopped reading; closed with %llu bytes waiting\r\n",
            static_cast<unsigned long long>(connection->outPending.load()));
    CutOff(connection);
    return false;
  }
  const flushResult_t result = FlushOutputLocked(connection);
  if (result == flushResult_t::kFailed) CutOff(connection);
  return result == flushResult_t::kMore;
}

platform::SocketHandle SocketOf(gameClient_t* connection) {
  ms::SpinLockGuard guard(&connection->sendLock);
  return connection->socket;
}

void WriterThread(outputWriter_t* writer) {
  std::vector<std::shared_ptr<gameClient_t>> work;
  std::vector<platform::PollEntry> entries;
  while (!writer->loop.StopRequested()) {
    entries.clear();
    for (const std::shared_ptr<gameClient_t>& connection : writer->blocked) {
      const platform::SocketHandle socket = SocketOf(connection.get());
      if (socket != platform::kInvalidSocket) entries.push_back({socket, platform::kPollWrite, 0});
    }
    writer->loop.Wait(&entries, writer->blocked.empty() ? -1 : kBlockedLookMs);
    work.clear();
    {
      ms::SpinLockGuard guard(&writer->lock);
      work.swap(writer->dirty);
    }
    // Cleared before the queue is taken: a frame queued from here on marks
    // the connection again.
    for (const std::shared_ptr<gameClient_t>& connection : work) {
      connection->outMarked.store(false, std::memory_order_release);
    }
    work.insert(work.end(), writer->blocked.begin(), writer->blocked.end());
    writer->blocked.clear();
    std::sort(work.begin(), work.end());
    work.erase(std::unique(work.begin(), work.end()), work.end());
    for (std::shared_ptr<gameClient_t>& connection : work) {
      if (WriteFor(writer, connection.get())) writer->blocked.push_back(std::move(connection));
    }
  }
}

}  // namespace

bool StartOutputWriters(outputWriters_t* writers, std::uint32_t count) {
  count = std::max<std::uint32_t>(count, 1);
  writers->writers = std::make_unique<outputWriter_t[]>(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!writers->writers[i].loop.Open()) {
      writers->writers.reset();
      return false;
    }
  }
  writers->count = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    outputWriter_t* writer = &writers->writers[i];
    writer->thread = std::thread(WriterThread, writer);
  }
  return true;
}

void StopOutputWriters(outputWriters_t* writers) {
  for (std::uint32_t i = 0; i < writers->count; ++i) writers->writers[i].loop.RequestStop();
  for (std::uint32_t i = 0; i < writers->count; ++i) {
    outputWriter_t* writer = &writers->writers[i];
    if (writer->thread.joinable()) writer->thread.join();
    ms::SpinLockGuard guard(&writer->lock);
    for (const std::shared_ptr<gameClient_t>& connection : writer->dirty) connection->outMarked.store(false);
    writer->dirty.clear();
    writer->blocked.clear();
  }
  writers->writers.reset();
  writers->count = 0;
}

void HoldWakes(outputWriters_t* writers) {
  for (std::uint32_t i = 0; i < writers->count; ++i) {
    writers->writers[i].batchingThread.store(std::this_thread::get_id(), std::memory_order_release);
  }
}

void WakeWriters(outputWriters_t* writers, std::uint32_t marks) {
  for (std::uint32_t i = 0; i < writers->count; ++i) {
    outputWriter_t* writer = &writers->writers[i];
    if (writer->wakeOwed.load(std::memory_order_acquire) < std::max<std::uint32_t>(marks, 1)) continue;
    writer->wakeOwed.store(0, std::memory_order_release);
    writer->loop.Wake();
  }
}

void AttachWriter(outputWriters_t* writers, const std::shared_ptr<gameClient_t>& connection) {
  if (writers->count == 0) return;
  outputWriter_t* writer = &writers->writers[writers->next++ % writers->count];
  connection->outWriter.store(writer, std::memory_order_release);
  if (HasOutput(connection.get())) MarkForWriter(writer, connection.get());
}

void DetachWriter(gameClient_t* connection) {
  if (connection->outWriter.exchange(nullptr, std::memory_order_acq_rel) == nullptr) return;
  // A writer that was writing for it has finished once the lock is free; a
  // later pass sees it detached.
  ms::SpinLockGuard writing(&connection->writeLock);
}

void MarkForWriter(outputWriter_t* writer, gameClient_t* connection) {
  // Marked already: the writer clears the mark before it takes the queue,
  // so it takes the frame just queued too. Looked at first, since a
  // connection sent many frames in a pass is marked by the first.
  if (connection->outMarked.load(std::memory_order_acquire)) return;
  if (connection->outMarked.exchange(true, std::memory_order_acq_rel)) return;
  std::shared_ptr<gameClient_t> shared = connection->weak_from_this().lock();
  if (!shared) {
    connection->outMarked.store(false, std::memory_order_release);
    return;
  }
  {
    ms::SpinLockGuard guard(&writer->lock);
    writer->dirty.push_back(std::move(shared));
  }
  if (writer->batchingThread.load(std::memory_order_acquire) == std::this_thread::get_id()) {
    writer->wakeOwed.fetch_add(1, std::memory_order_acq_rel);
  } else {
    writer->loop.Wake();
  }
}
