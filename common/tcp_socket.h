// The non-blocking TCP socket of the login and queue servers: one socket
// handle, a receive buffer that collects bytes until a whole length-prefixed
// packet is there, and a pending-send buffer for bytes the system would not
// take yet. Used by one thread at a time; takes no lock; never blocks.
//
// Packet framing by header size h (little-endian length field of h bytes):
//   h = 1 or 2: the length counts the whole packet, length field included;
//   h = 4:      the length counts the bytes that follow the length field.
// A packet handed out is its payload alone.
#pragma once

#include <cstdint>
#include <memory>

#include "common/socket_address.h"
#include "platform/socket.h"

namespace ms {

class TcpSocket {
 public:
  static constexpr std::uint32_t kBufferSize = 128;

  // An empty object: no socket, no buffers, listening 1, header size 0.
  TcpSocket() = default;
  // A new IPv4 TCP socket with 128-byte buffers, configured non-blocking. A
  // socket that cannot be created stays invalid; the owner's bind then fails.
  explicit TcpSocket(std::uint32_t headerSize);
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Non-blocking mode, buffer sizes, linger 0 and no-delay; then, always,
  // the address option that lets a listener bind again at once after a
  // restart (SO_REUSEADDR; SO_EXCLUSIVEADDRUSE on Windows). True when all but
  // the last step succeeded.
  bool Configure(std::uint32_t receiveSize, std::uint32_t sendSize);

  bool Bind(const SocketAddress& address);
  bool Listen(int backlog);
  // Closes the socket now; the buffers stay.
  void Close();

  // True when a waiting connection was accepted and moved into `target`.
  bool Accept(TcpSocket* target);
  // The socket error of the last Accept that failed for another reason than
  // an empty backlog; 0 after one that worked or found nothing waiting.
  int acceptError() const { return acceptError_; }
  // 1 nothing left pending, 0 some bytes remain, -1 fatal.
  int Flush();
  // One send call; `sent` is what the system took. False on a fatal error.
  bool SendDirect(const void* data, std::uint32_t length, std::uint32_t* sent);
  // 1 sent completely, 0 partly queued behind earlier pending bytes, -1 fatal
  // (also when the rest does not fit the pending buffer).
  int Send(const void* data, std::uint32_t length);
  // Flush, then one read. -1 fatal, a full receive buffer, or the peer closed.
  int Pump();
  // 1 one packet's payload copied out (the buffer must hold receiveCapacity
  // bytes), 0 no whole packet yet, -1 fatal, full buffer, peer closed, or a
  // length field smaller than the header.
  int ReceivePacket(std::uint8_t* payload, std::uint32_t* length);
  // True when the next ReceivePacket has an answer other than 0 without a
  // read: a whole packet, a full buffer or a bad length field is buffered.
  bool PacketBuffered() const;

  // The local address for a listening socket, the peer's for a connection;
  // all zero when it cannot be read.
  SocketAddress Address() const;
  // The local address of the socket: for a connection, the address of this
  // computer that the peer reached.
  SocketAddress LocalAddress() const;

  platform::SocketHandle handle() const { return socket_; }
  bool valid() const { return socket_ != platform::kInvalidSocket; }
  bool listening() const { return listening_ != 0; }
  std::uint32_t headerSize() const { return headerSize_; }
  std::uint32_t receivedBytes() const { return receivedBytes_; }
  std::uint32_t pendingBytes() const { return pendingBytes_; }
  std::uint32_t receiveCapacity() const { return receiveCapacity_; }

 private:
  void Release();
  // Reads once into the free space: 1 bytes arrived, 0 would block, -1 fatal
  // or closed.
  int ReadOnce();
  // The whole size of the packet whose length field leads the buffer; 0
  // while the field is not all there.
  std::uint64_t BufferedPacketSize() const;

  platform::SocketHandle socket_ = platform::kInvalidSocket;
  std::uint32_t receivedBytes_ = 0;
  std::uint32_t receiveCapacity_ = 0;
  std::unique_ptr<std::uint8_t[]> receiveBuffer_;
  std::uint32_t pendingBytes_ = 0;
  std::uint32_t sendCapacity_ = 0;
  std::unique_ptr<std::uint8_t[]> sendBuffer_;
  std::uint8_t listening_ = 1;
  std::uint32_t headerSize_ = 0;
  int acceptError_ = 0;
};

}  // namespace ms
