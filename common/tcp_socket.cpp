/*
 * Implements TcpSocket on the platform socket calls; each object owns one handle and two fixed
 * buffers. Outgoing bytes go out directly only while nothing is queued, and the rest waits for
 * Flush or Pump, so bytes leave in the order given. Incoming bytes gather in the receive buffer
 * until ReceivePacket finds a whole packet, copies out its payload and shifts what follows to the
 * front.
 */
#include "common/tcp_socket.h"

#include <cstring>
#include <utility>

namespace ms {

TcpSocket::TcpSocket(std::uint32_t headerSize)
    : receiveCapacity_(kBufferSize),
      receiveBuffer_(new std::uint8_t[kBufferSize]()),
      sendCapacity_(kBufferSize),
      sendBuffer_(new std::uint8_t[kBufferSize]()),
      listening_(1),
      headerSize_(headerSize) {
  platform::StartSockets();
  socket_ = platform::OpenTcpSocket();
  // Configure is skipped when the create fails, so the object stays invalid and Bind and Listen
  // return false.
  if (socket_ != platform::kInvalidSocket) Configure(kBufferSize, kBufferSize);
}

TcpSocket::~TcpSocket() { Release(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept { *this = std::move(other); }

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this == &other) return *this;
  // The target's own socket is closed and its buffers are freed first. The source is left invalid
  // with zero sizes, so its destructor closes nothing.
  Release();
  socket_ = std::exchange(other.socket_, platform::kInvalidSocket);
  receivedBytes_ = std::exchange(other.receivedBytes_, 0);
  receiveCapacity_ = std::exchange(other.receiveCapacity_, 0);
  receiveBuffer_ = std::move(other.receiveBuffer_);
  pendingBytes_ = std::exchange(other.pendingBytes_, 0);
  sendCapacity_ = std::exchange(other.sendCapacity_, 0);
  sendBuffer_ = std::move(other.sendBuffer_);
  listening_ = other.listening_;
  headerSize_ = other.headerSize_;
  acceptError_ = std::exchange(other.acceptError_, 0);
  return *this;
}

void TcpSocket::Release() {
  Close();
  receiveBuffer_.reset();
  sendBuffer_.reset();
  receivedBytes_ = receiveCapacity_ = pendingBytes_ = sendCapacity_ = 0;
}

void TcpSocket::Close() {
  if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
  socket_ = platform::kInvalidSocket;
}

bool TcpSocket::Configure(std::uint32_t receiveSize, std::uint32_t sendSize) {
  // The && chain stops at the first failed step, so later options stay unset. The restart option
  // runs either way and does not count in the result.
  bool ok = platform::SetNonBlocking(socket_, true) &&
            platform::SetReceiveBufferSize(socket_, static_cast<int>(receiveSize)) &&
            platform::SetSendBufferSize(socket_, static_cast<int>(sendSize)) &&
            platform::SetLingerZero(socket_) && platform::SetNoDelay(socket_);
  platform::SetRestartableAddress(socket_);
  return ok;
}

bool TcpSocket::Bind(const SocketAddress& address) {
  return valid() && platform::BindSocket(socket_, address.bytes, SocketAddress::kIPv4Length);
}

bool TcpSocket::Listen(int backlog) { return valid() && platform::ListenSocket(socket_, backlog); }

bool TcpSocket::Accept(TcpSocket* target) {
  if (!valid()) return false;
  std::uint8_t address[128] = {};
  int length = 16;
  platform::SocketHandle s = platform::AcceptSocket(socket_, address, &length);
  // Cleared first, so a would-block result (an empty backlog) leaves 0.
  acceptError_ = 0;
  if (s == platform::kInvalidSocket) {
    const int error = platform::LastSocketError();
    if (!platform::IsWouldBlockError(error)) acceptError_ = error;
    return false;
  }
  // Built in a local and then moved, so whatever the target held before is released by the move
  // assignment.
  TcpSocket connection;
  connection.socket_ = s;
  connection.receiveCapacity_ = receiveCapacity_;
  connection.receiveBuffer_.reset(new std::uint8_t[receiveCapacity_]());
  connection.sendCapacity_ = sendCapacity_;
  connection.sendBuffer_.reset(new std::uint8_t[sendCapacity_]());
  connection.listening_ = 0;
  connection.headerSize_ = headerSize_;
  connection.Configure(kBufferSize, kBufferSize);
  *target = std::move(connection);
  platform::SetReceiveBufferSize(s, kBufferSize);
  platform::SetSendBufferSize(s, kBufferSize);
  platform::SetNonBlocking(s, true);
  platform::SetLingerZero(s);
  platform::SetNoDelay(s);
  return true;
}

int TcpSocket::Flush() {
  if (pendingBytes_ == 0) return 1;
  int n = platform::SendSocket(socket_, sendBuffer_.get(), static_cast<int>(pendingBytes_));
  if (n < 0) {
    if (!platform::IsWouldBlockError(platform::LastSocketError())) return -1;
    n = 0;
  }
  std::uint32_t sent = static_cast<std::uint32_t>(n);
  // Shifts the unsent tail to the front: 100 pending with 60 sent leaves 40 at offset 0.
  std::memmove(sendBuffer_.get(), sendBuffer_.get() + sent, pendingBytes_ - sent);
  pendingBytes_ -= sent;
  return pendingBytes_ == 0 ? 1 : 0;
}

bool TcpSocket::SendDirect(const void* data, std::uint32_t length, std::uint32_t* sent) {
  *sent = 0;
  int n = platform::SendSocket(socket_, data, static_cast<int>(length));
  if (n < 0) return platform::IsWouldBlockError(platform::LastSocketError());
  *sent = static_cast<std::uint32_t>(n);
  return true;
}

int TcpSocket::Send(const void* data, std::uint32_t length) {
  int flushed = Flush();
  if (flushed < 0) return -1;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t taken = 0;
  // A direct send happens only when the queue is empty; otherwise the new bytes go behind the
  // pending ones.
  if (flushed == 1 && !SendDirect(bytes, length, &taken)) return -1;
  std::uint32_t rest = length - taken;
  if (rest == 0) return 1;
  // For example, 100 bytes with 60 taken queues 40 and returns 0. A rest larger than the free
  // space fails the whole send.
  if (rest > sendCapacity_ - pendingBytes_) return -1;
  std::memcpy(sendBuffer_.get() + pendingBytes_, bytes + taken, rest);
  pendingBytes_ += rest;
  return 0;
}

int TcpSocket::ReadOnce() {
  std::uint32_t space = receiveCapacity_ - receivedBytes_;
  int n = platform::ReceiveSocket(socket_, receiveBuffer_.get() + receivedBytes_, static_cast<int>(space));
  if (n < 0) return platform::IsWouldBlockError(platform::LastSocketError()) ? 0 : -1;
  if (n == 0) return -1;  // the peer has closed its side
  receivedBytes_ += static_cast<std::uint32_t>(n) > space ? space : static_cast<std::uint32_t>(n);
  return 1;
}

int TcpSocket::Pump() {
  int r1 = Flush();
  // A full receive buffer reports -1 without a read, as ReceivePacket does.
  int r2 = receivedBytes_ == receiveCapacity_ ? -1 : ReadOnce();
  if (r1 < 0 || r2 < 0) return -1;
  // Returns 1 only when the queue is empty and bytes arrived; a would-block on either side gives
  // 0.
  return (r1 != 0 && r2 != 0) ? 1 : 0;
}

std::uint64_t TcpSocket::BufferedPacketSize() const {
  if (receivedBytes_ <= headerSize_) return 0;
  std::uint32_t field = 0;
  // The field is little-endian. For h = 2, bytes 0x0A 0x00 give 10 for the whole packet, so the
  // payload is 8 bytes. For h = 4, a field of 6 gives 10, with the field added.
  for (std::uint32_t i = 0; i < headerSize_; ++i) field |= static_cast<std::uint32_t>(receiveBuffer_[i]) << (8 * i);
  return headerSize_ == 4 ? std::uint64_t{field} + 4 : field;
}

bool TcpSocket::PacketBuffered() const {
  if (receiveBuffer_ == nullptr) return false;
  if (receivedBytes_ == receiveCapacity_) return true;
  if (receivedBytes_ <= headerSize_) return false;
  const std::uint64_t size = BufferedPacketSize();
  // A size below h is a bad length field, which ReceivePacket answers with -1.
  return size < headerSize_ || receivedBytes_ >= size;
}

int TcpSocket::ReceivePacket(std::uint8_t* payload, std::uint32_t* length) {
  if (receiveBuffer_ == nullptr || receivedBytes_ == receiveCapacity_) return -1;
  // Always reads first, so a packet that is already buffered is still taken on a call whose read
  // would block.
  if (ReadOnce() < 0) return -1;
  if (receivedBytes_ <= headerSize_) return 0;
  std::uint64_t size = BufferedPacketSize();
  if (size < headerSize_) return -1;
  if (receivedBytes_ < size) return 0;
  std::uint32_t packet = static_cast<std::uint32_t>(size);
  *length = packet - headerSize_;
  std::memcpy(payload, receiveBuffer_.get() + headerSize_, *length);
  // Moves the bytes past this packet to the front: 14 buffered with a 10-byte packet leaves 4.
  std::memmove(receiveBuffer_.get(), receiveBuffer_.get() + packet, receivedBytes_ - packet);
  receivedBytes_ -= packet;
  return 1;
}

SocketAddress TcpSocket::Address() const {
  SocketAddress a;
  int length = sizeof(a.bytes);
  // A listener has no peer, so its own bound address is read.
  bool ok = listening() ? platform::GetLocalAddress(socket_, a.bytes, &length)
                        : platform::GetPeerAddress(socket_, a.bytes, &length);
  if (!ok) a = SocketAddress{};
  return a;
}

SocketAddress TcpSocket::LocalAddress() const {
  SocketAddress a;
  int length = sizeof(a.bytes);
  if (!platform::GetLocalAddress(socket_, a.bytes, &length)) a = SocketAddress{};
  return a;
}

}  // namespace ms
