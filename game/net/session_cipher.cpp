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
  std::uint32_t vl = ms::LoadBE32(cipher->digest);
  std::uint32_t vr = ms::LoadBE32(cipher->digest + 4);
  for (std::size_t i = 0; i + 8 <= length; i += 8) {
    std::uint32_t l = ms::LoadBE32(bytes + i) ^ vl;
    std::uint32_t r = ms::LoadBE32(bytes + i + 4) ^ vr;
    ms::BF_EncryptBlock(&cipher->key, &l, &r);
    ms::StoreBE32(bytes + i, l);
    ms::StoreBE32(bytes + i + 4, r);
    vl = l;
    vr = r;
  }
}

void DecipherPayload(const sessionCipher_t* cipher, std::uint8_t* bytes, std::size_t length) {
  std::uint32_t vl = ms::LoadBE32(cipher->digest);
  std::uint32_t vr = ms::LoadBE32(cipher->digest + 4);
  for (std::size_t i = 0; i + 8 <= length; i += 8) {
    const std::uint32_t cl = ms::LoadBE32(bytes + i);
    const std::uint32_t cr = ms::LoadBE32(bytes + i + 4);
    std::uint32_t l = cl;
    std::uint32_t r = cr;
    ms::BF_DecryptBlock(&cipher->key, &l, &r);
    ms::StoreBE32(bytes + i, l ^ vl);
    ms::StoreBE32(bytes + i + 4, r ^ vr);
    vl = cl;
    vr = cr;
  }
}
