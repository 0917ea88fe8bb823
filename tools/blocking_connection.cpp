/*
 * Owns one platform TCP socket handle and gives bounded transfers over it. Connect builds 16-byte
 * IPv4 address records with IPv4Record, binds when asked, and connects. It stores the handle in
 * socket_ only after every step succeeds, so a failed attempt leaves the object unconnected.
 * SendAll and ReceiveExact loop over partial transfers, and the waits go through
 * platform::WaitReadable with a time limit. A move hands the handle over and leaves the source
 * invalid, so only the destination's Close shuts it.
 */
#include "tools/blocking_connection.h"

#include <chrono>
#include <cstring>
#include <utility>

namespace ms::tools {

BlockingConnection::BlockingConnection(BlockingConnection&& other) noexcept
    : socket_(std::exchange(other.socket_, platform::kInvalidSocket)) {}

BlockingConnection& BlockingConnection::operator=(BlockingConnection&& other) noexcept {
  // Without this check, Close would shut the socket that is about to be taken back, leaving the
  // object unconnected.
  if (this != &other) {
    Close();
    socket_ = std::exchange(other.socket_, platform::kInvalidSocket);
  }
  return *this;
}

namespace {

void IPv4Record(std::uint32_t hostOrder, std::uint16_t port, std::uint8_t (&address)[16]) {
  std::memset(address, 0, sizeof(address));
  auto family = static_cast<std::uint16_t>(platform::FamilyIPv4());
  std::memcpy(address, &family, 2);
  address[2] = static_cast<std::uint8_t>(port >> 8);
  address[3] = static_cast<std::uint8_t>(port);
  address[4] = static_cast<std::uint8_t>(hostOrder >> 24);
  address[5] = static_cast<std::uint8_t>(hostOrder >> 16);
  address[6] = static_cast<std::uint8_t>(hostOrder >> 8);
  address[7] = static_cast<std::uint8_t>(hostOrder);
}

}  // namespace

bool BlockingConnection::Connect(std::uint32_t hostOrder, std::uint16_t port, std::uint32_t fromHostOrder) {
  // Drops any earlier socket, so calling Connect again reconnects.
  Close();
  platform::StartSockets();
  platform::SocketHandle s = platform::OpenTcpSocket();
  if (s == platform::kInvalidSocket) return false;
  std::uint8_t address[16];
  // Port 0 in the bind record leaves the choice of local port to the system.
  if (fromHostOrder != 0) {
    IPv4Record(fromHostOrder, 0, address);
    if (!platform::BindSocket(s, address, sizeof(address))) {
      platform::CloseSocket(s);
      return false;
    }
  }
  IPv4Record(hostOrder, port, address);
  if (!platform::ConnectSocket(s, address, sizeof(address))) {
    platform::CloseSocket(s);
    return false;
  }
  platform::SetNoDelay(s);
  socket_ = s;
  return true;
}

void BlockingConnection::Close() {
  if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
  socket_ = platform::kInvalidSocket;
}

bool BlockingConnection::SendAll(const std::uint8_t* data, std::size_t length) {
  if (!connected()) return false;
  while (length > 0) {
    int n = platform::SendSocket(socket_, data, static_cast<int>(length));
    // Zero or a negative count ends the call with false; bytes already sent stay sent.
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool BlockingConnection::ReceiveExact(std::uint8_t* out, std::size_t length, int timeoutMs) {
  if (!connected()) return false;
  // One deadline covers the whole call: with 500 ms and a first chunk after 200 ms, the next wait
  // gets about 300 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (length > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    std::uint8_t ready = 0;
    if (platform::WaitReadable(&socket_, 1, &ready, static_cast<int>(left.count())) <= 0) return false;
    int n = platform::ReceiveSocket(socket_, out, static_cast<int>(length));
    if (n <= 0) return false;
    out += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool BlockingConnection::Readable(int timeoutMs) {
  if (!connected()) return false;
  std::uint8_t ready = 0;
  return platform::WaitReadable(&socket_, 1, &ready, timeoutMs) > 0;
}

bool BlockingConnection::WaitForClose(int timeoutMs) {
  if (!Readable(timeoutMs)) return false;
  std::uint8_t byte;
  // A peer close (0) or an error counts as closed; an arriving data byte is consumed and gives
  // false.
  return platform::ReceiveSocket(socket_, &byte, 1) <= 0;
}

}  // namespace ms::tools
