/*
 * PassServer runs one thread that calls Pass again and again, then sleeps in its event loop until
 * the next due time or until a listener or an added wait becomes readable. Start binds the
 * listeners and opens the loop before the thread starts. Stop stops the loop and joins the thread
 * before closing anything, so the thread never uses a closed socket. While the accept backoff is
 * holding, the listeners are left out of the wait and the wait ends no later than the hold.
 */
#include "common/pass_server.h"

#include <algorithm>

namespace ms {

// kNothingDue gives -1. Any other due time is clamped to the largest int: 0x80000000 becomes
// 0x7FFFFFFF.
int PassWaitMs(std::uint32_t dueMs) {
  if (dueMs == kNothingDue) return -1;
  return dueMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(dueMs);
}

PassServer::PassServer(const char* name, const SocketAddress& address, std::uint32_t headerSize, int backlog,
                       const Clock* clock)
    : acceptBackoff_(name),
      address_(address),
      clock_(clock != nullptr ? clock : SystemClock()),
      headerSize_(headerSize),
      backlog_(backlog) {}

PassServer::~PassServer() = default;

void PassServer::AlsoListenOn(const SocketAddress& address) {
  secondAddress_ = address;
  hasSecondAddress_ = true;
}

bool PassServer::Listen() {
  listener_ = TcpSocket(headerSize_);
  listenError_ = 0;
  if (!listener_.Bind(address_) || !listener_.Listen(backlog_)) {
    listenError_ = platform::LastSocketError();
    return false;
  }
  boundPort_ = listener_.Address().Port();
  // The second listener takes the port the first one actually bound, so both share one port even
  // when the first address left the choice to the system.
  if (hasSecondAddress_) {
    SocketAddress second = secondAddress_;
    second.SetPort(boundPort_);
    secondListener_ = TcpSocket(headerSize_);
    // On failure both listeners are closed, and listenError_ keeps the socket error.
    if (!secondListener_.Bind(second) || !secondListener_.Listen(backlog_)) {
      listenError_ = platform::LastSocketError();
      secondListener_.Close();
      listener_.Close();
      return false;
    }
  }
  OnListening();
  return true;
}

bool PassServer::Start() {
  // A Start while running does nothing and reports success.
  if (running_.load()) return true;
  if (!Listen() || !loop_.Open()) return false;
  running_.store(true);
  thread_ = std::thread(&PassServer::ThreadBody, this);
  return true;
}

void PassServer::Stop() {
  if (!running_.load()) return;
  // The thread still uses the listener; it is closed once the thread is gone.
  running_.store(false);
  loop_.RequestStop();
  if (thread_.joinable()) thread_.join();
  loop_.Close();
  listener_.Close();
  secondListener_.Close();
  OnStopped();
}

void PassServer::RunPass() {
  const std::uint32_t now = clock_->NowMs();
  Pass(now);
  std::uint32_t due = NextDueMs(now);
  // The listeners are not watched while held, so the wait must end by the time the hold lifts.
  if (acceptBackoff_.holding()) due = std::min(due, acceptBackoff_.HoldLeftMs(now));
  nextWaitMs_ = PassWaitMs(due);
  passes_.fetch_add(1, std::memory_order_acq_rel);
}

void PassServer::ThreadBody() {
  OnThreadStart();
  std::vector<platform::PollEntry> entries;
  while (running_.load()) {
    RunPass();
    entries.clear();
    // A held listener stays readable (the connection waits in the backlog):
    // watching it would end every wait at once.
    if (Accepting() && !acceptBackoff_.holding()) {
      entries.push_back({listener_.handle(), platform::kPollRead, 0});
      if (secondListener_.valid()) entries.push_back({secondListener_.handle(), platform::kPollRead, 0});
    }
    AddWaits(&entries);
    // A wait of 0 skips the loop's wait, so the next pass runs at once.
    if (nextWaitMs_ != 0) loop_.Wait(&entries, nextWaitMs_);
  }
  OnThreadEnd();
}

// Pump runs even for a closing connection. A closing connection or a Pump result of -1 gives -1;
// otherwise the result is ReceivePacket's.
int ReceiveClientPacket(TcpSocket* connection, bool closing, std::uint8_t* payload, std::uint32_t* length) {
  if (connection->Pump() == -1 || closing) return -1;
  return connection->ReceivePacket(payload, length);
}

}  // namespace ms
