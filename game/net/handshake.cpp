/*
 * Carries out the server's steps of the key exchange on one handshakeClient_t entry.
 * BeginHandshake draws the secret exponent and builds the first message from Ys, p and g.
 * HandshakeWanted and HandshakeReceived track the length-prefixed client message as its bytes
 * arrive. RunExchange then derives Z from the client's value, turns it into the session cipher and
 * builds the enciphered confirmation. The received and expected counters are shared by the receive
 * steps and the exchange step.
 */
#include "game/net/handshake.h"

#include "common/byte_order.h"

#include <cstring>

namespace {

// The client's public value follows its u32 length at offset 8 of the
// message; longer values are ignored, so the buffer's prefix bound is the
// only size limit the socket side needs.
constexpr std::uint32_t kClientValueOffset = 8;
constexpr std::uint8_t kConfirmationPlain[8] = {0x02, 0x00, 'E', 'N', 'C', ' ', 'O', 'K'};

// Value-initialising the whole entry clears the x, z and cipher left by the slot's previous use;
// only the socket is kept.
void ResetEntry(handshakeClient_t* entry, platform::SocketHandle socket) {
  *entry = handshakeClient_t{};
  entry->socket = socket;
}

}  // namespace

bigNum2048_t LoadGroupPrime(const std::uint8_t (&prime)[kPublicValueSize]) {
  bigNum2048_t p;
  LoadBigEndian(prime, sizeof(prime), &p);
  return p;
}

void BeginHandshakeWith(handshakeClient_t* entry, platform::SocketHandle socket, const bigNum2048_t& prime,
                        const bigNum2048_t& x, std::uint8_t (&message)[kFirstMessageSize]) {
  ResetEntry(entry, socket);
  entry->x = x;
  bigNum2048_t g{};
  g.bytes[0] = kGroupGenerator;
  entry->ys = mz::cipher::DH_DeriveKey(g, entry->x, prime);

  std::memset(message, 0, sizeof(message));
  // The prefix is 141, which is 145 minus its own 4 bytes. The three field lengths follow (64, 64
  // and 1 for g), then Ys at 16 to 79, p at 80 to 143 and g at byte 144.
  ms::StoreLE32(message + 0, kFirstMessageSize - 4);
  ms::StoreLE32(message + 4, kPublicValueSize);
  ms::StoreLE32(message + 8, kPublicValueSize);
  ms::StoreLE32(message + 12, 1);
  StoreBigEndian(entry->ys, message + 16, kPublicValueSize);
  // The prime's most significant byte is non-zero, so this fills the field.
  StoreBigEndian(prime, message + 80, kPublicValueSize);
  message[144] = kGroupGenerator;
  entry->state = kHandshakeParametersSent;
}

bool BeginHandshake(handshakeClient_t* entry, platform::SocketHandle socket, const bigNum2048_t& prime,
                    std::uint8_t (&message)[kFirstMessageSize]) {
  bigNum2048_t x;
  if (!DrawPrivateExponent(prime, &x)) return false;
  BeginHandshakeWith(entry, socket, prime, x, message);
  // The secret exponent is already in the entry, so the stack copy is wiped.
  std::memset(&x, 0, sizeof(x));
  return true;
}

std::uint32_t HandshakeWanted(const handshakeClient_t* entry) {
  // With 2 bytes received, 2 more of the prefix are wanted. With expected 72 and 40 received, 32
  // are wanted, so a receive never reads into a following message.
  if (entry->received < 4) return 4 - entry->received;
  return entry->expected > entry->received ? entry->expected - entry->received : 0;
}

handshakeProgress_t HandshakeReceived(handshakeClient_t* entry, std::uint32_t count) {
  // Taking more than was wanted would break the counters, so the message is rejected.
  if (count > HandshakeWanted(entry)) return handshakeProgress_t::kRejected;
  bool hadPrefix = entry->received >= 4;
  entry->received += count;
  if (!hadPrefix) {
    if (entry->received < 4) return handshakeProgress_t::kMore;
    std::uint32_t length = ms::LoadLE32(entry->receiveBuffer);
    // A message must at least hold n; one that does not fit the buffer is
    // never completed.
    if (length < 4 || length > kHandshakeBufferSize - 4) return handshakeProgress_t::kRejected;
    // The length is at most 508, so expected never exceeds the 512-byte buffer; a length of 68
    // gives 72.
    entry->expected = length + 4;
    return handshakeProgress_t::kMore;
  }
  return entry->received < entry->expected ? handshakeProgress_t::kMore : handshakeProgress_t::kComplete;
}

sessionCipher_t SessionCipherOfSecret(const bigNum2048_t& z) {
  std::uint8_t field[kPublicValueSize];
  StoreBigEndian(z, field, sizeof(field));
  sessionCipher_t cipher = DeriveSessionCipher(field);
  std::memset(field, 0, sizeof(field));
  return cipher;
}

exchangeResult_t RunExchange(handshakeClient_t* entry, const bigNum2048_t& prime,
                             std::uint8_t (&confirmation)[kConfirmationSize]) {
  const std::uint8_t* message = entry->receiveBuffer;
  const std::uint32_t length = entry->received;
  // The counters are reset before any check, so every result leaves the entry ready to receive a
  // fresh message from its prefix on; kIgnored relies on this.
  entry->received = 0;
  entry->expected = 0;
  if (entry->state != kHandshakeParametersSent) return exchangeResult_t::kRejected;

  const std::uint32_t n = ms::LoadLE32(message + 4);
  if (n > kPublicValueSize) return exchangeResult_t::kIgnored;
  // The length includes the 4-byte prefix, so n of 64 needs at least 72 bytes received.
  if (length < kClientValueOffset + n) return exchangeResult_t::kRejected;

  LoadBigEndian(message + kClientValueOffset, n, &entry->yc);
  entry->z = mz::cipher::DH_DeriveKey(entry->yc, entry->x, prime);
  entry->cipher = SessionCipherOfSecret(entry->z);

  ms::StoreLE32(confirmation, 8);
  std::memcpy(confirmation + 4, kConfirmationPlain, sizeof(kConfirmationPlain));
  // Only the 8 bytes after the count are enciphered; the count stays plain.
  EncipherPayload(&entry->cipher, confirmation + 4, 8);
  entry->state = kHandshakeEstablished;
  return exchangeResult_t::kEstablished;
}
