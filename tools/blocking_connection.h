// A blocking loopback TCP connection with bounded waits, for the client side
// of the login and queue protocols in tests and the headless client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/socket.h"

namespace ms::tools {

class BlockingConnection {
 public:
  BlockingConnection() = default;
  ~BlockingConnection() { Close(); }
  BlockingConnection(BlockingConnection&& other) noexcept;
  BlockingConnection& operator=(BlockingConnection&& other) noexcept;
  BlockingConnection(const BlockingConnection&) = delete;
  BlockingConnection& operator=(const BlockingConnection&) = delete;

  // Connects to `hostOrder` (127.0.0.1 is 0x7F000001) at `port`; from the
  // local address `fromHostOrder` when it is not 0 (a second loopback
  // address standing for another computer).
  bool Connect(std::uint32_t hostOrder, std::uint16_t port, std::uint32_t fromHostOrder = 0);
  bool ConnectLoopback(std::uint16_t port) { return Connect(0x7F000001, port); }
  void Close();
  bool connected() const { return socket_ != platform::kInvalidSocket; }
  platform::SocketHandle handle() const { return socket_; }

  bool SendAll(const std::uint8_t* data, std::size_t length);
  bool SendAll(const std::vector<std::uint8_t>& data) { return SendAll(data.data(), data.size()); }
  // Exactly `length` bytes within timeoutMs in all; false on time-out or close.
  bool ReceiveExact(std::uint8_t* out, std::size_t length, int timeoutMs);
  // True when bytes (or the peer's close) are waiting now or within timeoutMs.
  bool Readable(int timeoutMs);
  // True when the peer closes or resets within timeoutMs with no data first.
  bool WaitForClose(int timeoutMs);

 private:
  platform::SocketHandle socket_ = platform::kInvalidSocket;
};

}  // namespace ms::tools
