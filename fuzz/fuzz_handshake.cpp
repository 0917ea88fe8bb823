// The listener's handshake steps without sockets: input byte 0 bounds the size
// of each receive (0: as much as is wanted), the rest is what the client
// sends. Every receive must fit the buffer; an established key must confirm
// with the cipher of the shared secret.
#include <cstdint>
#include <cstring>

#include "common/settings.h"
#include "game/net/handshake.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bigNum2048_t FixedExponent() {
  bigNum2048_t x{};
  for (int i = 0; i < 32; ++i) x.bytes[i] = static_cast<std::uint8_t>(0x9D ^ (i * 13));
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const bigNum2048_t prime = LoadGroupPrime(ms::DefaultSettings().dhPrime);
  static const bigNum2048_t x = FixedExponent();
  static handshakeClient_t entry;
  std::uint8_t first[kFirstMessageSize];
  BeginHandshakeWith(&entry, platform::kInvalidSocket, prime, x, first);

  const std::uint32_t most = data[0];
  std::size_t at = 1;
  while (at < size) {
    std::uint32_t want = HandshakeWanted(&entry);
    Require(want > 0 && entry.received + want <= kHandshakeBufferSize);
    if (most != 0 && want > most) want = most;
    if (want > size - at) want = static_cast<std::uint32_t>(size - at);
    std::memcpy(entry.receiveBuffer + entry.received, data + at, want);
    at += want;
    handshakeProgress_t progress = HandshakeReceived(&entry, want);
    if (progress == handshakeProgress_t::kRejected) return 0;
    if (progress == handshakeProgress_t::kMore) continue;

    std::uint8_t confirmation[kConfirmationSize];
    exchangeResult_t result = RunExchange(&entry, prime, confirmation);
    Require(entry.received == 0);
    if (result == exchangeResult_t::kRejected) return 0;
    if (result == exchangeResult_t::kIgnored) continue;
    const sessionCipher_t cipher = SessionCipherOfSecret(entry.z);
    DecipherPayload(&cipher, confirmation + 4, 8);
    static const std::uint8_t kPlain[8] = {0x02, 0x00, 'E', 'N', 'C', ' ', 'O', 'K'};
    Require(std::memcmp(confirmation + 4, kPlain, 8) == 0);
    Require(entry.state == kHandshakeEstablished);
    return 0;
  }
  return 0;
}
