// The login server's client step fed arbitrary frames in every state. Input:
// one byte that picks the state (modulo 11), then frames as a size byte and
// that many plain body bytes. Whole 8-byte blocks of each body are enciphered
// with the login cipher before they go on the wire, so the checks behind the
// cipher are reached. The record's login keys are 0x11111111 and 0x22222222.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/blowfish.h"
#include "common/des.h"
#include "common/socket_address.h"
#include "common/tcp_socket.h"
#include "login/auth_client.h"
#include "platform/socket.h"

namespace {

struct Fixture {
  Fixture() : listener(2) {
    cipher.rounds = 16;
    const char key[] = "0123456789abcdefghij";
    ms::BF_SetKey(&cipher, reinterpret_cast<const std::uint8_t*>(key), sizeof(key));
    const std::uint8_t desKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    credentials = ms::DES_SetKey(desKey);
    if (listener.Bind(ms::ParseAddress("127.0.0.1", 0)) && listener.Listen(16)) address = listener.Address();
  }
  ms::TcpSocket listener;
  ms::SocketAddress address;
  ms::BlowfishContext cipher;
  ms::DesKeySchedule credentials;
};

// A client socket connected to the fixture and the server's record of it.
platform::SocketHandle Connect(Fixture& f, mz::auth::authClient_t* record) {
  platform::SocketHandle peer = platform::OpenTcpSocket();
  if (peer == platform::kInvalidSocket) return peer;
  // Reset on close: no TIME_WAIT pile-up across millions of runs.
  platform::SetLingerZero(peer);
  if (!platform::ConnectSocket(peer, f.address.bytes, ms::SocketAddress::kIPv4Length)) {
    platform::CloseSocket(peer);
    return platform::kInvalidSocket;
  }
  for (int i = 0; i < 100 && !f.listener.Accept(&record->connection); ++i) {
  }
  return peer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  if (size < 1 || size > 4096) return 0;
  mz::auth::authClient_t record;
  platform::SocketHandle peer = Connect(f, &record);
  if (peer == platform::kInvalidSocket) return 0;
  record.state = data[0] % 11;
  record.loginCipher = &f.cipher;
  record.credentialsCipher = &f.credentials;
  record.loginKeyA = 0x11111111;
  record.loginKeyB = 0x22222222;

  std::vector<std::uint8_t> wire;
  int frames = 0;
  for (std::size_t i = 1; i < size; ++frames) {
    std::size_t n = data[i++];
    if (n > size - i) n = size - i;
    std::vector<std::uint8_t> body(data + i, data + i + n);
    i += n;
    ms::BF_EncryptLogin(&f.cipher, body.data(), n - n % 8);
    wire.push_back(static_cast<std::uint8_t>(n + 2));
    wire.push_back(static_cast<std::uint8_t>((n + 2) >> 8));
    wire.insert(wire.end(), body.begin(), body.end());
  }
  if (!wire.empty()) platform::SendSocket(peer, wire.data(), static_cast<int>(wire.size()));
  for (int step = 0; step < frames + 2 && record.state != mz::auth::kStateClosed; ++step) {
    mz::auth::RunClientStep(&record);
  }
  record.connection.Close();
  platform::CloseSocket(peer);
  return 0;
}
