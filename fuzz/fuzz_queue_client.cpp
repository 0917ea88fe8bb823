// The queue server's client step fed arbitrary frames in every state. Input:
// one byte that picks the state (modulo 9), then frames as a size byte and
// that many payload bytes, sent with their u32 length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/socket_address.h"
#include "common/tcp_socket.h"
#include "platform/socket.h"
#include "queue/queue_client.h"

namespace {

struct Fixture {
  Fixture() : listener(4) {
    if (listener.Bind(ms::ParseAddress("127.0.0.1", 0)) && listener.Listen(16)) address = listener.Address();
  }
  ms::TcpSocket listener;
  ms::SocketAddress address;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  if (size < 1 || size > 4096) return 0;
  platform::SocketHandle peer = platform::OpenTcpSocket();
  if (peer == platform::kInvalidSocket) return 0;
  // Reset on close: no TIME_WAIT pile-up across millions of runs.
  platform::SetLingerZero(peer);
  if (!platform::ConnectSocket(peer, f.address.bytes, ms::SocketAddress::kIPv4Length)) {
    platform::CloseSocket(peer);
    return 0;
  }
  mz::queue::queueClient_t record;
  for (int i = 0; i < 100 && !f.listener.Accept(&record.connection); ++i) {
  }
  record.state = data[0] % 9;

  std::vector<std::uint8_t> wire;
  int frames = 0;
  for (std::size_t i = 1; i < size; ++frames) {
    std::size_t n = data[i++];
    if (n > size - i) n = size - i;
    for (int b = 0; b < 4; ++b) wire.push_back(static_cast<std::uint8_t>(n >> (8 * b)));
    wire.insert(wire.end(), data + i, data + i + n);
    i += n;
  }
  if (!wire.empty()) platform::SendSocket(peer, wire.data(), static_cast<int>(wire.size()));
  for (int step = 0; step < frames + 2 && record.state != mz::queue::kStateClosed; ++step) {
    mz::queue::RunQueueClientStep(&record);
  }
  record.connection.Close();
  platform::CloseSocket(peer);
  return 0;
}
