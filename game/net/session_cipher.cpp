#include "game/net/session_cipher.h"

#include "common/md5.h"

namespace {

inline std::uint32_t LoadBig32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

inline void StoreBig32(std::uint32_t v, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

sessionCipher_t DeriveSessionCipher(const std::uint8_t (&sharedSecret)[64]) {
  sessionCipher_t cipher{};
  cipher.key.rounds = 4;
  ms::BF_SetKey(&cipher.key, sharedSecret, sizeof sharedSecret);
  ms::Md5(sharedSecret, sizeof sharedSecret, cipher.digest);
  return cipher;
}

void EncipherPayload(const sessionCipher_t* cipher, std::uint8_t* bytes, std::size_t length) {
  std::uint32_t vl = LoadBig32(cipher->digest);
  std::uint32_t vr = LoadBig32(cipher->digest + 4);
  for (std::size_t i = 0; i + 8 <= length; i += 8) {
    std::uint32_t l = LoadBig32(bytes + i) ^ vl;
    std::uint32_t r = LoadBig32(bytes + i + 4) ^ vr;
    ms::BF_EncryptBlock(&cipher->key, &l, &r);
    StoreBig32(l, bytes + i);
    StoreBig32(r, bytes + i + 4);
    vl = l;
    vr = r;
  }
}

void DecipherPayload(const sessionCipher_t* cipher, std::uint8_t* bytes, std::size_t length) {
  std::uint32_t vl = LoadBig32(cipher->digest);
  std::uint32_t vr = LoadBig32(cipher->digest + 4);
  for (std::size_t i = 0; i + 8 <= length; i += 8) {
    const std::uint32_t cl = LoadBig32(bytes + i);
    const std::uint32_t cr = LoadBig32(bytes + i + 4);
    std::uint32_t l = cl;
    std::uint32_t r = cr;
    ms::BF_DecryptBlock(&cipher->key, &l, &r);
    StoreBig32(l ^ vl, bytes + i);
    StoreBig32(r ^ vr, bytes + i + 4);
    vl = cl;
    vr = cr;
  }
}
