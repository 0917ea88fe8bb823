// The skeleton of the login and queue servers: a listening TcpSocket, one
// thread that runs passes, and a table of connected clients that only that
// thread changes. Between passes the thread waits for its sockets (a
// connection to accept, bytes from a client, room for a client's pending
// bytes) or a wake (a router message, a stop), so that what arrives is
// served at once. The wait has no time limit unless the server has timed
// work (a client's deadline, a token's expiry): then it ends when the
// nearest one is due, on the server's clock. A pass that leaves work for the
// next one (a state that a later step acts on, a packet already buffered)
// is followed by the next pass at once. An idle server therefore sleeps.
//
// Threads: construct, Listen, Start and Stop on the start-up thread; the
// pass (and everything it calls) on the server thread, or on a test's
// thread that drives RunPass itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/accept_backoff.h"
#include "common/clock.h"
#include "common/socket_address.h"
#include "common/tcp_socket.h"
#include "common/wake_loop.h"
#include "platform/socket.h"

namespace ms {

// A client of the login or queue server that has not finished its exchange
// this long after it connected is closed, so that silent connections cannot
// fill the table.
inline constexpr std::uint32_t kClientDeadlineMs = 60000;

// Milliseconds until a server's next timed work: kNothingDue when it has
// none, 0 when the next pass should run at once.
inline constexpr std::uint32_t kNothingDue = 0xFFFFFFFFu;

// The time left of a span of `lengthMs` that began at `sinceMs`, at `nowMs`
// (0 once it has run out). The clock wraps; only differences count.
inline std::uint32_t DueInMs(std::uint32_t sinceMs, std::uint32_t lengthMs, std::uint32_t nowMs) {
  const std::uint32_t gone = nowMs - sinceMs;
  return gone >= lengthMs ? 0 : lengthMs - gone;
}

// The wait between passes for work due in `dueMs`: -1 (no limit) for
// kNothingDue, else `dueMs` as a poll time-out.
int PassWaitMs(std::uint32_t dueMs);

template <typename Client>
class ClientTable;

class PassServer {
 public:
  // `name` names the server in its log lines ("login", "queue"). `clock`
  // (the system's when null) is read once per pass and outlives the server.
  PassServer(const char* name, const SocketAddress& address, std::uint32_t headerSize, int backlog,
             const Clock* clock = nullptr);
  // A derived server stops itself in its own destructor: the pass calls into
  // it.
  virtual ~PassServer();
  PassServer(const PassServer&) = delete;
  PassServer& operator=(const PassServer&) = delete;

  // Before Listen: a second address to listen on, with the same port (the
  // home network's address beside loopback).
  void AlsoListenOn(const SocketAddress& address);
  // Binds and listens without starting the thread; tests then drive the
  // server with RunPass. False when a socket cannot be bound or listen.
  bool Listen();
  // Listen, then the server thread. True at once when it already runs.
  bool Start();
  // Joins the server thread, closes the listener, then OnStopped. Does
  // nothing when the server is not running.
  void Stop();
  // One pass at the clock's time; then works out the wait that follows it.
  void RunPass();
  // The wait (milliseconds, -1 without limit) that the server thread takes
  // after the last pass. Thread of the passes.
  int nextWaitMs() const { return nextWaitMs_; }

  std::uint16_t port() const { return boundPort_; }
  // The socket error of the last Listen that failed, 0 otherwise.
  int listenError() const { return listenError_; }
  std::uint64_t passes() const { return passes_.load(std::memory_order_acquire); }
  // Ends the wait between passes; any thread.
  void Wake() { loop_.Wake(); }
  // True while the listener is left alone after an accept that failed for
  // lack of descriptors. Server thread.
  bool acceptHeld() const { return acceptBackoff_.holding(); }

 protected:
  virtual void OnListening() {}
  // `nowMs`: the clock, read once for the whole pass.
  virtual void Pass(std::uint32_t nowMs) = 0;
  // The sockets to wait for between passes; the listener is the base's.
  virtual void AddWaits(std::vector<platform::PollEntry>* entries) = 0;
  // After a pass at `nowMs`: milliseconds until the next pass has work that
  // no socket or wake announces (0: at once), or kNothingDue.
  virtual std::uint32_t NextDueMs(std::uint32_t nowMs) const = 0;
  // True while the client table has room, so the listener is waited for.
  virtual bool Accepting() const = 0;
  virtual void OnThreadStart() {}
  virtual void OnThreadEnd() {}
  // After the thread has ended: release the clients and whatever else.
  virtual void OnStopped() {}

  // Accepts what waits into `table` while it holds fewer than `limit`
  // clients; make(connection, number) builds each client. Not while the
  // listener is held after a lack of descriptors. `nowMs`: the pass's time.
  template <typename Client, typename Make>
  void AcceptClients(ClientTable<Client>* table, std::size_t limit, std::uint32_t nowMs, Make make) {
    for (TcpSocket* listener : {&listener_, &secondListener_}) {
      if (!listener->valid() || !acceptBackoff_.MayAccept(nowMs)) continue;
      if (table->AcceptWaiting(listener, limit, make) > 0) acceptBackoff_.Accepted();
      if (listener->acceptError() != 0) acceptBackoff_.Failed(listener->acceptError(), nowMs);
    }
  }

  TcpSocket listener_;
  TcpSocket secondListener_;  // not valid without a second address
  WakeLoop loop_;  // the wait between passes

 private:
  void ThreadBody();

  AcceptBackoff acceptBackoff_;
  SocketAddress address_;
  SocketAddress secondAddress_;
  bool hasSecondAddress_ = false;
  const Clock* clock_;
  std::uint32_t headerSize_;
  int backlog_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::uint16_t boundPort_ = 0;
  int listenError_ = 0;
  std::atomic<std::uint64_t> passes_{0};
  int nextWaitMs_ = -1;
};

// The clients of a pass server, in connection order. Only the server thread
// changes the table; it takes `lock` for each change, so that another
// reader (a database completion, say) may take it to walk the table, while
// the server thread walks it without.
template <typename Client>
class ClientTable {
 public:
  std::deque<Client>& clients() { return clients_; }
  const std::deque<Client>& clients() const { return clients_; }
  std::recursive_mutex& lock() { return lock_; }
  std::size_t size() const { return clients_.size(); }

  // Each client's socket: readable, and writable while it has bytes pending.
  void AddWaits(std::vector<platform::PollEntry>* entries) const {
    for (const Client& c : clients_) {
      if (!c.connection.valid()) continue;
      const std::uint8_t want =
          static_cast<std::uint8_t>(platform::kPollRead | (c.connection.pendingBytes() > 0 ? platform::kPollWrite : 0));
      entries->push_back({c.connection.handle(), want, 0});
    }
  }

  // Accepts every waiting connection while fewer than `limit` clients are in
  // the table; make(connection, number) builds each client. Returns how
  // many were accepted.
  template <typename Make>
  std::size_t AcceptWaiting(TcpSocket* listener, std::size_t limit, Make make) {
    std::size_t accepted = 0;
    while (clients_.size() < limit) {
      TcpSocket connection;
      if (!listener->Accept(&connection)) break;
      std::lock_guard<std::recursive_mutex> guard(lock_);
      clients_.push_back(make(std::move(connection), nextNumber_++));
      ++accepted;
    }
    return accepted;
  }

  // Runs step(client) for each client in order and removes those for which
  // finished(client) then holds.
  template <typename Step, typename Finished>
  void RunSteps(Step step, Finished finished) {
    for (std::size_t i = 0; i < clients_.size();) {
      step(&clients_[i]);
      if (finished(clients_[i])) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }

  void Clear() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    clients_.clear();
  }

 private:
  std::recursive_mutex lock_;
  std::deque<Client> clients_;
  std::uint64_t nextNumber_ = 0;
};

// The start of a client step: flush and read once, then take at most one
// packet. -1 when the connection is to close (a socket error, a full buffer,
// a closed peer, or `closing` already set), 0 with no whole packet yet, 1
// with one packet's payload in `payload` (kBufferSize bytes).
int ReceiveClientPacket(TcpSocket* connection, bool closing, std::uint8_t* payload, std::uint32_t* length);

}  // namespace ms
