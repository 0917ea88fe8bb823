// Plaintext server frames. Layout of both kinds, offsets from the frame start:
//   0  u32 L (payload length, a multiple of 8)
//   4  01
//   5  u16 frame length - 5
//   7  00 01 00 0E 02 00 01 (method call) or 00 01 00 08 02 00 02 (movement)
//   14 the body, then a check byte at offset c: the XOR of the four bytes of
//      c - 12; a method call adds 06 06; then '?' until L is a multiple of 8.
#include "game/net/frame_builder.h"

#include <cstring>

#include "common/byte_order.h"

namespace {

constexpr std::uint8_t kMethodCallHeader[7] = {0x00, 0x01, 0x00, 0x0E, 0x02, 0x00, 0x01};
constexpr std::uint8_t kMovementHeader[7] = {0x00, 0x01, 0x00, 0x08, 0x02, 0x00, 0x02};

// Writes the frame up to its body; returns the body's offset.
std::uint32_t StartFrame(frameBuffer_t* frame, const std::uint8_t (&header)[7]) {
  frame->bytes[4] = 0x01;
  std::memcpy(frame->bytes + 7, header, sizeof(header));
  return 14;
}

// LEB128: 7 bits a byte, low group first, 0x80 on every byte but the last.
std::uint32_t PutVarint(std::uint8_t* at, std::uint64_t value) {
  std::uint32_t n = 0;
  while (value >= 0x80) {
    at[n++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  at[n++] = static_cast<std::uint8_t>(value);
  return n;
}

// The low 24 bits, most significant byte first.
void Put24(std::uint8_t* at, std::int32_t value) {
  std::uint32_t v = static_cast<std::uint32_t>(value);
  at[0] = static_cast<std::uint8_t>(v >> 16);
  at[1] = static_cast<std::uint8_t>(v >> 8);
  at[2] = static_cast<std::uint8_t>(v);
}

void PutCheckByte(std::uint8_t* frame, std::uint32_t at) {
  std::uint32_t v = at - 12;
  frame[at] = static_cast<std::uint8_t>(v ^ (v >> 8) ^ (v >> 16) ^ (v >> 24));
}

// Pads with '?' and writes the prefix and the sub-message length.
void FinishFrame(frameBuffer_t* frame, std::uint32_t length) {
  while ((length - 4) % 8 != 0) frame->bytes[length++] = '?';
  std::uint32_t payload = length - 4;
  ms::StoreLE32(frame->bytes, payload);
  ms::StoreLE16(frame->bytes + 5, static_cast<std::uint16_t>(length - 5));
  frame->length = length;
}

}  // namespace

bool BuildMethodCallFrame(frameBuffer_t* frame, std::uint32_t objectId, std::uint32_t method,
                          const std::uint8_t* args, std::uint32_t n) {
  frame->length = 0;
  if (method >= (1u << 28)) return false;
  // Header 14, varints at most 5 + 4, length 2, 'M' and n 5, 'f', check, 06 06,
  // padding at most 7.
  constexpr std::uint32_t kOverhead = 14 + 9 + 2 + 5 + 1 + 1 + 2 + 7;
  if (n > sizeof(frame->bytes) - kOverhead) return false;
  std::uint8_t* b = frame->bytes;
  std::uint32_t at = StartFrame(frame, kMethodCallHeader);
  at += PutVarint(b + at, objectId);
  at += PutVarint(b + at, method);
  std::uint32_t m = n + 6;
  b[at++] = static_cast<std::uint8_t>(0x40 + (m & 0x3F));
  b[at++] = static_cast<std::uint8_t>(m >> 6);
  b[at++] = 'M';
  ms::StoreLE32(b + at, n);
  at += 4;
  if (n > 0) std::memcpy(b + at, args, n);
  at += n;
  b[at++] = 'f';
  PutCheckByte(b, at++);
  b[at++] = 0x06;
  b[at++] = 0x06;
  FinishFrame(frame, at);
  return true;
}

bool BuildMovementFrame(frameBuffer_t* frame, const movementUpdate_t& update) {
  std::uint8_t* b = frame->bytes;
  std::uint32_t at = StartFrame(frame, kMovementHeader);
  if (update.entityId != 0) at += PutVarint(b + at, update.entityId);
  b[at++] = 0x00;
  Put24(b + at, update.x);
  Put24(b + at + 3, update.y);
  Put24(b + at + 6, update.z);
  at += 9;
  at += PutVarint(b + at, update.m1);
  b[at++] = update.m2;
  at += PutVarint(b + at, update.m3);
  at += PutVarint(b + at, update.m4);
  PutCheckByte(b, at++);
  FinishFrame(frame, at);
  return true;
}
