/*
 * Derives a connection's cipher from the 64-byte shared secret and runs payloads through it: the
 * secret keys the Blowfish context, and the first two big-endian words of its MD5 digest seed both
 * the chained encryption and the chained decryption.
 */
#include "game/net/session_cipher.h"

#include "common/byte_order.h"
#include "common/md5.h"

sessionCipher_t DeriveSessionCipher(const std::uint8_t (&sharedSecret)[64]) {
  sessionCipher_t cipher{};
  cipher.key.rounds = 4;
  ms::BF_SetKey(&cipher.key, sharedSecret, sizeof sharedSecret);
  ms::Md5(sharedSecret, sizeof sharedSecret, cipher.digest);
  return cipher;
}

void EncipherPayload(const sessionCipher_t* cipher, std::uint8_t* bytes, std::size_t length) {
  ms::BF_EncryptChainedBE(&cipher->key, ms::LoadBE32(cipher->digest), ms::LoadBE32(cipher->digest + 4), bytes,
                          length);
}

void DecipherPayload(const sessionCipher_t* cipher, std::uint8_t* bytes, std::size_t length) {
  ms::BF_DecryptChainedBE(&cipher->key, ms::LoadBE32(cipher->digest), ms::LoadBE32(cipher->digest + 4), bytes,
                          length);
}
