/*
 * Runs the listener thread. It accepts game connections on one or two listening sockets, sends
 * each the first key-exchange message, keeps the pending exchanges in a fixed table, and serves
 * each one when its socket becomes readable. An established connection's socket and cipher go to
 * the configured handOff callback. Each pass expires old handshakes, builds the poll list
 * (listening sockets only when there is room, then every handshake), waits, serves the ready
 * handshakes and then accepts. StartGameListener opens the sockets and starts the thread;
 * StopGameListener joins the thread and then closes every pending handshake and listening socket.
 */
#include "game/net/listener.h"

#include <algorithm>
#include <vector>

#include "common/socket_address.h"
#include "game/net/frame_sender.h"
#include "platform/system.h"

namespace {

constexpr int kWaitMs = 1000;

// A short send counts as failure, and nothing retries the rest.
bool SendExactly(platform::SocketHandle socket, const std::uint8_t* bytes, int length) {
  return platform::SendSocket(socket, bytes, length) == length;
}

// The last entry moves into the freed slot, so table order is not kept and index now names another
// handshake. A caller that loops must either not advance or must look entries up by socket.
void RemoveHandshake(gameListener_t* listener, std::uint32_t index, bool closeSocket) {
  handshakeClient_t& entry = listener->handshakes[index];
  if (closeSocket) platform::CloseSocket(entry.socket);
  std::uint32_t last = listener->handshakeCount - 1;
  if (index != last) entry = listener->handshakes[last];
  // The moved-from copy held x and Z; they are secrets.
  listener->handshakes[last] = handshakeClient_t{};
  listener->handshakeCount = last;
}

// False when nothing was waiting.
bool AcceptOne(gameListener_t* listener, platform::SocketHandle listening, std::uint32_t now) {
  listener->owner.Check("AcceptOne");
  platform::SocketHandle socket = platform::AcceptSocket(listening, nullptr, nullptr);
  if (socket == platform::kInvalidSocket) {
    const int error = platform::LastSocketError();
    // A would-block error only means the backlog is empty. Other errors go to acceptBackoff, and
    // the counter rises only when the backoff reports the failure.
    if (!platform::IsWouldBlockError(error) && listener->acceptBackoff.Failed(error, now)) {
      listener->acceptsWithoutDescriptors.fetch_add(1, std::memory_order_relaxed);
    }
    return false;
  }
  listener->acceptBackoff.Accepted();
  if (!PrepareGameSocket(socket)) {
    platform::CloseSocket(socket);
    // True even though this socket was dropped: the caller goes on draining the backlog.
    return true;
  }
  // Frames leave in one send each; waiting to coalesce them only delays the
  // client.
  platform::SetNoDelay(socket);
  // The caller has checked that a slot is free. The count rises only after BeginHandshake
  // succeeded, so a failure leaves the table unchanged.
  std::uint32_t index = listener->handshakeCount;
  handshakeClient_t& entry = listener->handshakes[index];
  std::uint8_t message[kFirstMessageSize];
  if (!BeginHandshake(&entry, socket, listener->prime, message)) {
    platform::CloseSocket(socket);
    return true;
  }
  entry.acceptedMs = now;
  listener->handshakeCount = index + 1;
  // The entry just added is removed and its socket closed; true is still returned, since an accept
  // did happen.
  if (!SendExactly(socket, message, sizeof(message))) RemoveHandshake(listener, index, true);
  return true;
}

// Closes the handshakes past their deadline; returns the milliseconds until
// the next one falls due (kWaitMs at most).
int ExpireHandshakes(gameListener_t* listener, std::uint32_t now) {
  std::uint32_t next = kWaitMs;
  for (std::uint32_t i = 0; i < listener->handshakeCount;) {
    // Unsigned subtraction survives the tick wrapping: now 5 and accepted 0xFFFFFFFB give an age
    // of 10.
    const std::uint32_t age = now - listener->handshakes[i].acceptedMs;
    if (age >= listener->keyExchangeDeadlineMs) {
      RemoveHandshake(listener, i, true);
      // i is not advanced, because the removal moved the last entry into slot i.
      continue;
    }
    // With a deadline of 10000 and an age of 9700, the next wait is at most 300 ms.
    next = std::min(next, listener->keyExchangeDeadlineMs - age);
    ++i;
  }
  return static_cast<int>(next);
}

// The read steps of one readable entry. False when the entry is to go; then
// *closeSocket says whether its socket goes with it.
bool ServeHandshake(gameListener_t* listener, handshakeClient_t* entry, bool* closeSocket) {
  *closeSocket = true;
  std::uint32_t want = HandshakeWanted(entry);
  // The receive is capped at HandshakeWanted, so each call completes at most the prefix or the
  // message.
  int n = platform::ReceiveSocket(entry->socket, entry->receiveBuffer + entry->received, static_cast<int>(want));
  if (n <= 0) return false;
  switch (HandshakeReceived(entry, static_cast<std::uint32_t>(n))) {
    case handshakeProgress_t::kMore:
      return true;
    case handshakeProgress_t::kRejected:
      return false;
    case handshakeProgress_t::kComplete:
      break;
  }
  std::uint8_t confirmation[kConfirmationSize];
  switch (RunExchange(entry, listener->prime, confirmation)) {
    case exchangeResult_t::kIgnored:
      // The entry stays. RunExchange reset its counters, so the next bytes are read as a new
      // message.
      return true;
    case exchangeResult_t::kRejected:
      return false;
    case exchangeResult_t::kEstablished:
      break;
  }
  if (!SendExactly(entry->socket, confirmation, sizeof(confirmation))) return false;
  *closeSocket = false;
  // The socket now belongs to the handOff receiver, so false takes the entry out of the table
  // while closeSocket keeps its socket open.
  listener->handOff(listener->handOffContext, entry->socket, entry->cipher);
  return false;
}

}  // namespace

void gameListenerThread(gameListener_t* listener) {
  listener->owner.Claim();
  std::vector<platform::PollEntry> entries;
  std::vector<platform::SocketHandle> readySockets;
  while (!listener->loop.StopRequested()) {
    const std::uint32_t passMs = listener->clock->NowMs();
    int waitMs = ExpireHandshakes(listener, passMs);
    // With the table full, or the listener held after a lack of descriptors,
    // the listening socket is not watched: what connects waits in the
    // backlog until an entry leaves or the hold ends.
    const bool room = listener->handshakeCount < kHandshakeTableSize && listener->acceptBackoff.MayAccept(passMs);
    if (listener->acceptBackoff.holding()) {
      // The +1 makes the wait end just after the hold rather than just before it.
      waitMs = std::min(waitMs, static_cast<int>(listener->acceptBackoff.HoldLeftMs(passMs)) + 1);
    }
    entries.clear();
    std::size_t listening = 0;
    // Listening sockets come first in the poll list, and listening counts them, so later loops
    // split the entries at that index.
    for (platform::SocketHandle s : {listener->listenSocket, listener->secondSocket}) {
      if (room && s != platform::kInvalidSocket) {
        entries.push_back({s, platform::kPollRead, 0});
        ++listening;
      }
    }
    for (std::uint32_t i = 0; i < listener->handshakeCount; ++i) {
      entries.push_back({listener->handshakes[i].socket, platform::kPollRead, 0});
    }
    // When Wait returns 0 the pass starts over, and expiry runs again.
    if (listener->loop.Wait(&entries, waitMs) == 0) continue;
    // Handshakes first, by socket: accepting may not move them, but a
    // removal does.
    readySockets.clear();
    for (std::size_t i = listening; i < entries.size(); ++i) {
      if (entries[i].got != 0) readySockets.push_back(entries[i].socket);
    }
    // Each ready socket is looked up again because a removal earlier in this loop may have moved
    // an entry to another index.
    for (platform::SocketHandle socket : readySockets) {
      for (std::uint32_t i = 0; i < listener->handshakeCount; ++i) {
        if (listener->handshakes[i].socket != socket) continue;
        bool closeSocket = true;
        if (!ServeHandshake(listener, &listener->handshakes[i], &closeSocket)) {
          RemoveHandshake(listener, i, closeSocket);
        }
        break;
      }
    }
    for (std::size_t i = 0; i < listening; ++i) {
      if (entries[i].got == 0) continue;
      // The time is read again so that the new entries' deadlines count from after the handshakes
      // were served.
      const std::uint32_t now = listener->clock->NowMs();
      // Accepts until AcceptOne finds nothing waiting or the table fills.
      while (listener->handshakeCount < kHandshakeTableSize && AcceptOne(listener, entries[i].socket, now)) {
      }
    }
  }
  listener->owner.Release();
}

namespace {

// A non-blocking listening socket on `address`; kInvalidSocket with
// bindError set when it cannot be bound or listen.
platform::SocketHandle OpenListening(gameListener_t* listener, const ms::SocketAddress& address) {
  platform::SocketHandle socket = platform::OpenTcpSocket();
  if (socket == platform::kInvalidSocket) return socket;
  platform::SetRestartableAddress(socket);
  if (!platform::BindSocket(socket, address.bytes, ms::SocketAddress::kIPv4Length) ||
      !platform::ListenSocket(socket, kGameListenBacklog)) {
    listener->bindError = platform::LastSocketError();
    platform::CloseSocket(socket);
    return platform::kInvalidSocket;
  }
  if (!platform::SetNonBlocking(socket, true)) {
    platform::CloseSocket(socket);
    return platform::kInvalidSocket;
  }
  return socket;
}

}  // namespace

bool StartGameListener(gameListener_t* listener, const gameListenerConfig_t& config) {
  // A second start while the thread runs, or a config without handOff, is refused.
  if (listener->thread.joinable() || config.handOff == nullptr) return false;
  if (!platform::StartSockets()) return false;

  listener->bindError = 0;
  platform::SocketHandle socket = OpenListening(listener, ms::ParseAddress(config.address.c_str(), config.port));
  if (socket == platform::kInvalidSocket) return false;
  ms::SocketAddress bound;
  int length = sizeof(bound.bytes);
  if (!platform::GetLocalAddress(socket, bound.bytes, &length) || !listener->loop.Open()) {
    platform::CloseSocket(socket);
    return false;
  }
  platform::SocketHandle second = platform::kInvalidSocket;
  if (!config.secondAddress.empty()) {
    // The second listening socket uses the port the first one actually bound.
    second = OpenListening(listener, ms::ParseAddress(config.secondAddress.c_str(), bound.Port()));
    if (second == platform::kInvalidSocket) {
      listener->loop.Close();
      platform::CloseSocket(socket);
      return false;
    }
  }
  listener->secondSocket = second;
  listener->prime = LoadGroupPrime(config.prime);
  listener->handOff = config.handOff;
  listener->handOffContext = config.handOffContext;
  listener->keyExchangeDeadlineMs = config.keyExchangeDeadlineMs;
  listener->clock = config.clock != nullptr ? config.clock : ms::SystemClock();
  listener->listenSocket = socket;
  listener->port = bound.Port();
  listener->handshakeCount = 0;
  // Every field is set before the thread starts, since the thread reads them without a lock.
  listener->thread = std::thread(gameListenerThread, listener);
  return true;
}

void StopGameListener(gameListener_t* listener) {
  if (!listener->thread.joinable()) return;
  listener->loop.RequestStop();
  listener->thread.join();
  while (listener->handshakeCount > 0) RemoveHandshake(listener, listener->handshakeCount - 1, true);
  platform::CloseSocket(listener->listenSocket);
  listener->listenSocket = platform::kInvalidSocket;
  if (listener->secondSocket != platform::kInvalidSocket) platform::CloseSocket(listener->secondSocket);
  listener->secondSocket = platform::kInvalidSocket;
  listener->loop.Close();
  listener->port = 0;
}
