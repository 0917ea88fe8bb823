/*
 * Builds client sub-messages at fixed offsets and packs them into length-prefixed frames padded to
 * 8-byte blocks, which FrameOfPayload enciphers. On receipt, ReceiveFrameBytes reads one frame
 * under a deadline and DecipherServerFrame deciphers a copy past the prefix. ParseServerFrame then
 * checks the outer header and hands the body to the method-call or movement parser. Both parsers
 * read varints from offset 14 and end in CheckTail.
 */
#include "tools/game_frames.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "platform/system.h"

namespace ms::tools {
namespace {

// Three bytes at every other offset, most significant first.
void PutSpread24(std::uint8_t* at, std::int32_t value) {
  // 0x123456 gives 12, 34, 56 at offsets 0, 2 and 4; -256 gives FF, FF, 00. The bytes in between
  // are left as they were.
  std::uint32_t v = static_cast<std::uint32_t>(value);
  at[0] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[4] = static_cast<std::uint8_t>(v);
}

// A LEB128 varint of at most `maxBytes` bytes whose value fits `limit`.
bool TakeVarint(const std::uint8_t* p, std::size_t end, std::size_t* at, int maxBytes, std::uint64_t limit,
                std::uint64_t* value) {
  // Seven bits per byte, lowest first: AC 02 gives 0x2C + (2 << 7) = 300. *at moves past every
  // byte read, also on failure.
  std::uint64_t v = 0;
  for (int i = 0; i < maxBytes && *at < end; ++i) {
    std::uint8_t b = p[(*at)++];
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      *value = v;
      return v <= limit;
    }
  }
  return false;
}

std::int32_t SignExtend24(const std::uint8_t* p) {
  // Shifting up by 8 and back copies bit 23 into the top byte, so FF FF 00 gives -256.
  std::uint32_t v = static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
  return static_cast<std::int32_t>(v << 8) >> 8;
}

// The check byte at `c`, then for a method call 06 06, then only '?' padding
// to the frame's end, and no more of it than needed.
bool CheckTail(const std::uint8_t* frame, std::size_t length, std::size_t c, bool method) {
  if (c >= length) return false;
  // The check byte is the XOR of the four bytes of c - 12: c = 300 gives 0x120, and 0x20 ^ 0x01 =
  // 0x21.
  std::uint32_t v = static_cast<std::uint32_t>(c - 12);
  if (frame[c] != static_cast<std::uint8_t>(v ^ (v >> 8) ^ (v >> 16) ^ (v >> 24))) return false;
  std::size_t at = c + 1;
  if (method) {
    if (length - at < 2 || frame[at] != 0x06 || frame[at + 1] != 0x06) return false;
    at += 2;
  }
  // A whole block of padding is never needed, so 7 '?' bytes pass and 8 fail.
  if (length - at >= 8) return false;
  for (; at < length; ++at) {
    if (frame[at] != '?') return false;
  }
  return true;
}

bool ParseMethodCall(const std::uint8_t* f, std::size_t length, ServerFrame* out) {
  std::size_t at = 14;
  std::uint64_t objectId, method;
  if (!TakeVarint(f, length, &at, 5, 0xFFFFFFFFu, &objectId) ||
      !TakeVarint(f, length, &at, 4, (1u << 28) - 1, &method)) {
    return false;
  }
  // A first byte in 0x40..0x7F marks the two-byte length m. For n = 10, m is 16, written 0x50
  // 0x00; m must be n + 6.
  if (length - at < 7 || f[at] < 0x40 || f[at] > 0x7F || f[at + 2] != 'M') return false;
  std::uint32_t m = (f[at] & 0x3Fu) + (static_cast<std::uint32_t>(f[at + 1]) << 6);
  std::uint32_t n = LoadLE32(f + at + 3);
  at += 7;
  if (m != n + 6 || n > length - at || length - at - n < 1 || f[at + n] != 'f') return false;
  out->kind = ServerFrameKind::kMethodCall;
  out->objectId = static_cast<std::uint32_t>(objectId);
  out->method = static_cast<std::uint32_t>(method);
  out->args.assign(f + at, f + at + n);
  // The fields are filled before the tail is checked, so a false result may leave *out partly
  // written.
  return CheckTail(f, length, at + n + 1, true);
}

bool ParseMovement(const std::uint8_t* f, std::size_t length, ServerFrame* out) {
  std::size_t at = 14;
  std::uint64_t entityId = 0;
  // Entity 0 writes no id byte; any other id's first varint byte is non-zero.
  if (at < length && f[at] != 0 && !TakeVarint(f, length, &at, 10, ~std::uint64_t{0}, &entityId)) return false;
  // Ten bytes follow: a 0 separator, then x, y and z as big-endian 24-bit values. For entity 0,
  // the separator is the byte the id check skipped.
  if (length - at < 10 || f[at] != 0) return false;
  movementUpdate_t& u = out->movement;
  u.entityId = entityId;
  u.x = SignExtend24(f + at + 1);
  u.y = SignExtend24(f + at + 4);
  u.z = SignExtend24(f + at + 7);
  at += 10;
  std::uint64_t m1, m3, m4;
  if (!TakeVarint(f, length, &at, 3, 0xFFFF, &m1) || at >= length) return false;
  u.m2 = f[at++];
  if (!TakeVarint(f, length, &at, 3, 0xFFFF, &m3) || !TakeVarint(f, length, &at, 3, 0xFFFF, &m4)) return false;
  u.m1 = static_cast<std::uint16_t>(m1);
  u.m3 = static_cast<std::uint16_t>(m3);
  u.m4 = static_cast<std::uint16_t>(m4);
  out->kind = ServerFrameKind::kMovement;
  return CheckTail(f, length, at, false);
}

}  // namespace

Bytes ClientHelloSub(std::uint32_t value1, std::uint32_t value2) {
  Bytes sub(34, 0);
  StoreLE16(sub.data(), 34);
  sub[5] = 2;
  StoreLE32(sub.data() + 13, value1);
  StoreLE32(sub.data() + 18, value2);
  sub[24] = 8;
  std::memcpy(sub.data() + 25, "1.16.5.0", 8);
  sub[33] = 42;
  return sub;
}

Bytes ClientMethodCallSub(std::uint32_t method, const Bytes& values, LengthForm form, std::uint8_t leadByte) {
  // n counts leadByte plus the values. With 100 value bytes, n is 101 and needs two bytes, 0x65
  // and 0x01, so the block starts at 21.
  std::size_t n = values.size() + 1;
  bool twoBytes = form == LengthForm::kTwoBytes || n >= 0x40;
  std::size_t start = twoBytes ? 21 : 20;
  // The second length byte holds n >> 6, so n is capped at 16383 and the total must fit the u16
  // length; otherwise the result is empty.
  if (n > 0x3F + 0xFF * 64 || start + n > 0xFFFF) return {};
  Bytes sub(start + n, 0);
  StoreLE16(sub.data(), static_cast<std::uint16_t>(sub.size()));
  sub[5] = 12;
  sub[9] = 1;
  StoreLE32(sub.data() + 13, method);
  if (twoBytes) {
    sub[19] = static_cast<std::uint8_t>(0x40 + (n & 0x3F));
    sub[20] = static_cast<std::uint8_t>(n >> 6);
  } else {
    sub[19] = static_cast<std::uint8_t>(n);
  }
  sub[start] = leadByte;
  std::copy(values.begin(), values.end(), sub.begin() + static_cast<std::ptrdiff_t>(start + 1));
  return sub;
}

Bytes ClientMovementSub(const ClientMovement& m) {
  Bytes sub(66, 0);
  StoreLE16(sub.data(), 66);
  sub[2] = 1;
  PutSpread24(sub.data() + 30, m.x);
  PutSpread24(sub.data() + 38, m.y);
  PutSpread24(sub.data() + 46, m.z);
  StoreLE16(sub.data() + 54, m.m1);
  sub[58] = m.m2;
  StoreLE16(sub.data() + 61, m.m3);
  StoreLE16(sub.data() + 64, m.m4);
  return sub;
}

Bytes FrameOfPayload(const Bytes& payload, const sessionCipher_t* cipher) {
  // Rounds up to whole blocks: a 35-byte payload becomes 40, and the prefix holds 40.
  std::size_t padded = (payload.size() + 7) / 8 * 8;
  Bytes frame(4 + padded, 0);
  StoreLE32(frame.data(), static_cast<std::uint32_t>(padded));
  std::copy(payload.begin(), payload.end(), frame.begin() + 4);
  if (cipher != nullptr) EncipherPayload(cipher, frame.data() + 4, padded);
  return frame;
}

Bytes ClientFrame(const std::vector<Bytes>& subs, const sessionCipher_t* cipher, std::uint8_t firstByte) {
  // At offset 0 the first sub-message would overlap the offset byte itself.
  if (firstByte % 9 == 0) return {};
  // firstByte 20 gives the bytes 20, 0, with the first sub-message at offset 2.
  Bytes payload(firstByte % 9, 0);
  payload[0] = firstByte;
  std::size_t last = payload.size();
  for (const Bytes& sub : subs) {
    last = payload.size();
    payload.insert(payload.end(), sub.begin(), sub.end());
  }
  std::size_t padded = (payload.size() + 7) / 8 * 8;
  // The padding is added to the last sub-message's length so that the lengths add up to the padded
  // payload. firstByte 1 and a 34-byte hello make 35 bytes; padded to 40, the hello's length
  // becomes 39.
  if (!subs.empty() && padded > payload.size()) {
    std::uint32_t grown = static_cast<std::uint32_t>(subs.back().size() + padded - payload.size());
    payload.resize(padded, 0);
    StoreLE16(payload.data() + last, static_cast<std::uint16_t>(grown));
  }
  return FrameOfPayload(payload, cipher);
}

bool ParseServerFrame(const std::uint8_t* f, std::size_t length, ServerFrame* out) {
  static constexpr std::uint8_t kMethodHeader[7] = {0x00, 0x01, 0x00, 0x0E, 0x02, 0x00, 0x01};
  static constexpr std::uint8_t kMovementHeader[7] = {0x00, 0x01, 0x00, 0x08, 0x02, 0x00, 0x02};
  // In a 44-byte frame, the prefix must be 40 and the u16 at offset 5 must be 39.
  if (length < 16 || LoadLE32(f) != length - 4 || (length - 4) % 8 != 0 || f[4] != 0x01 ||
      static_cast<std::size_t>(f[5] | f[6] << 8) != length - 5) {
    return false;
  }
  if (std::memcmp(f + 7, kMethodHeader, 7) == 0) return ParseMethodCall(f, length, out);
  if (std::memcmp(f + 7, kMovementHeader, 7) == 0) return ParseMovement(f, length, out);
  return false;
}

bool DecipherServerFrame(const sessionCipher_t* cipher, const std::uint8_t* frame, std::size_t length,
                         ServerFrame* out) {
  // Checked before length - 4 is used; the copy leaves the caller's enciphered bytes unchanged.
  if (length < 4) return false;
  Bytes plain(frame, frame + length);
  DecipherPayload(cipher, plain.data() + 4, length - 4);
  return ParseServerFrame(plain.data(), plain.size(), out);
}

bool ReceiveFrameBytes(platform::SocketHandle socket, int timeoutMs, Bytes* frame) {
  const std::uint64_t deadline = platform::MonotonicNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
  // Room for the prefix only, so the first reads take no byte beyond it; once the prefix is
  // complete, the buffer grows and the same loop reads the body.
  frame->assign(4, 0);
  std::size_t have = 0;
  while (have < frame->size()) {
    std::uint64_t now = platform::MonotonicNs();
    if (now >= deadline) return false;
    std::uint8_t ready = 0;
    // The added 1 ms keeps a remaining 0.4 ms from rounding down to a zero wait.
    int waitMs = static_cast<int>((deadline - now) / 1000000u) + 1;
    if (platform::WaitReadable(&socket, 1, &ready, waitMs) <= 0) return false;
    int n = platform::ReceiveSocket(socket, frame->data() + have, static_cast<int>(frame->size() - have));
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
    // Resizes only when exactly the four prefix bytes are in; a prefix of 0 ends the loop with an
    // empty body. The 8188 cap keeps a whole frame at 8192 bytes or fewer.
    if (have == 4 && frame->size() == 4) {
      std::uint32_t payload = LoadLE32(frame->data());
      if (payload > 8188) return false;
      frame->resize(4 + payload);
    }
  }
  return true;
}

bool ReceiveServerFrame(platform::SocketHandle socket, const sessionCipher_t* cipher, int timeoutMs,
                        ServerFrame* out) {
  Bytes frame;
  return ReceiveFrameBytes(socket, timeoutMs, &frame) && DecipherServerFrame(cipher, frame.data(), frame.size(), out);
}

}  // namespace ms::tools
