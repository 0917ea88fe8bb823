#include "game/net/listener.h"

#include <memory>
#include <vector>

#include "common/settings.h"
#include "common/socket_address.h"
#include "game/net/frame.h"
#include "platform/system.h"

namespace {

constexpr int kWaitMs = 1000;

// The running listener; main thread only.
std::unique_ptr<gameListener_t>& Current() {
  static std::unique_ptr<gameListener_t> listener;
  return listener;
}

bool SendExactly(platform::SocketHandle socket, const std::uint8_t* bytes, int length) {
  return platform::SendSocket(socket, bytes, length) == length;
}

void RemoveHandshake(gameListener_t* listener, std::uint32_t index, bool closeSocket) {
  handshakeClient_t& entry = listener->handshakes[index];
  if (closeSocket) platform::CloseSocket(entry.socket);
  std::uint32_t last = listener->handshakeCount - 1;
  if (index != last) entry = listener->handshakes[last];
  // The moved-from copy held x and Z; they are secrets.
  listener->handshakes[last] = handshakeClient_t{};
  listener->handshakeCount = last;
}

void AcceptOne(gameListener_t* listener) {
  platform::SocketHandle socket = platform::AcceptSocket(listener->listenSocket, nullptr, nullptr);
  if (socket == platform::kInvalidSocket) return;
  // No room: closing at once tells the client rather than leaving it waiting
  // for parameters that never come.
  if (listener->handshakeCount >= kHandshakeTableSize || !PrepareGameSocket(socket)) {
    platform::CloseSocket(socket);
    return;
  }
  // Frames leave in one send each; waiting to coalesce them only delays the
  // client.
  platform::SetNoDelay(socket);
  std::uint32_t index = listener->handshakeCount;
  handshakeClient_t& entry = listener->handshakes[index];
  std::uint8_t message[kFirstMessageSize];
  if (!BeginHandshake(&entry, socket, listener->prime, message)) {
    platform::CloseSocket(socket);
    return;
  }
  listener->handshakeCount = index + 1;
  if (!SendExactly(socket, message, sizeof(message))) RemoveHandshake(listener, index, true);
}

// The read steps of one readable entry. False when the entry is to go; then
// *closeSocket says whether its socket goes with it.
bool ServeHandshake(gameListener_t* listener, handshakeClient_t* entry, bool* closeSocket) {
  *closeSocket = true;
  std::uint32_t want = HandshakeWanted(entry);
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
      return true;
    case exchangeResult_t::kRejected:
      return false;
    case exchangeResult_t::kEstablished:
      break;
  }
  if (!SendExactly(entry->socket, confirmation, sizeof(confirmation))) return false;
  *closeSocket = false;
  listener->handOff(entry->socket, entry->cipher);
  return false;
}

void DrainWake(platform::SocketHandle reader) {
  std::uint8_t bytes[64];
  while (platform::ReceiveSocket(reader, bytes, sizeof(bytes)) > 0) {
  }
}

}  // namespace

void gameListenerThread(gameListener_t* listener) {
  std::vector<platform::SocketHandle> sockets;
  std::vector<std::uint8_t> ready;
  std::vector<platform::SocketHandle> readySockets;
  while (!listener->stopRequested.load(std::memory_order_acquire)) {
    sockets.assign({listener->wakeReader, listener->listenSocket});
    for (std::uint32_t i = 0; i < listener->handshakeCount; ++i) sockets.push_back(listener->handshakes[i].socket);
    ready.assign(sockets.size(), 0);
    int count = platform::WaitReadable(sockets.data(), static_cast<int>(sockets.size()), ready.data(), kWaitMs);
    if (count < 0) {
      platform::SleepMilliseconds(1);
      continue;
    }
    if (count == 0) continue;
    if (ready[0]) DrainWake(listener->wakeReader);
    // Handshakes first, by socket: accepting may not move them, but a
    // removal does.
    readySockets.clear();
    for (std::size_t i = 2; i < sockets.size(); ++i) {
      if (ready[i]) readySockets.push_back(sockets[i]);
    }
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
    if (ready[1]) AcceptOne(listener);
  }
}

bool StartGameListener(std::uint16_t port, handOff_t handOff) {
  std::unique_ptr<gameListener_t>& current = Current();
  if (current || handOff == nullptr) return false;
  if (!platform::StartSockets()) return false;

  auto listener = std::make_unique<gameListener_t>();
  listener->prime = LoadGroupPrime(ms::CurrentSettings().dhPrime);
  listener->handOff = handOff;

  const ms::SocketAddress address = ms::ParseAddress(ms::CurrentSettings().gameAddress.c_str(), port);
  platform::SocketHandle socket = platform::OpenTcpSocket();
  if (socket == platform::kInvalidSocket) return false;
  ms::SocketAddress bound;
  int length = sizeof(bound.bytes);
  if (!platform::BindSocket(socket, address.bytes, ms::SocketAddress::kIPv4Length) ||
      !platform::ListenSocket(socket, kGameListenBacklog) || !platform::SetNonBlocking(socket, true) ||
      !platform::GetLocalAddress(socket, bound.bytes, &length)) {
    platform::CloseSocket(socket);
    return false;
  }
  platform::SocketHandle wake[2];
  if (!platform::MakeSocketPair(wake)) {
    platform::CloseSocket(socket);
    return false;
  }
  platform::SetNonBlocking(wake[0], true);
  platform::SetNonBlocking(wake[1], true);
  listener->listenSocket = socket;
  listener->port = bound.Port();
  listener->wakeReader = wake[0];
  listener->wakeWriter = wake[1];
  listener->thread = std::thread(gameListenerThread, listener.get());
  current = std::move(listener);
  return true;
}

std::uint16_t GameListenerPort() {
  const std::unique_ptr<gameListener_t>& current = Current();
  return current ? current->port : 0;
}

void StopGameListener() {
  std::unique_ptr<gameListener_t>& current = Current();
  if (!current) return;
  gameListener_t* listener = current.get();
  listener->stopRequested.store(true, std::memory_order_release);
  const std::uint8_t byte = 1;
  platform::SendSocket(listener->wakeWriter, &byte, 1);
  listener->thread.join();
  while (listener->handshakeCount > 0) RemoveHandshake(listener, listener->handshakeCount - 1, true);
  platform::CloseSocket(listener->listenSocket);
  platform::CloseSocket(listener->wakeReader);
  platform::CloseSocket(listener->wakeWriter);
  current.reset();
}
