/*
 * Decodes client-to-server argument blocks over a borrowed byte span, keeping a read position and
 * an error flag that only Attach clears. Each read takes the tag byte with Tag, decodes its low
 * nibble with Rule, and moves the position only on success. Container headers push an entry with
 * the announced count onto a 16-deep stack, and each consumed value calls ClosePass, which pops
 * entries left with one value. A handler attaches, reads a tuple header and each field, then tests
 * the flag once.
 */
#include "game/net/packet_reader.h"

#include "common/byte_order.h"

#include <cstring>

namespace {

// Sixteen, the depth past which Open refuses another container.
constexpr std::uint32_t kStackSize = sizeof(packetReader_t::stack) / sizeof(packetReader_t::stack[0]);

// Yields zero rather than a wrapped value if the position were ever past the length.
std::uint32_t Left(const packetReader_t* r) { return r->position <= r->length ? r->length - r->position : 0; }

// The tag at the read position, or -1 (and the error flag) at the end.
int Tag(packetReader_t* r) {
  if (Left(r) == 0) {
    r->error = 1;
    return -1;
  }
  return r->data[r->position];
}

// The value/length rule of the tag at the read position: nibble 0-12 is the
// value itself; 13, 14 and 15 are followed by 1, 2 or 4 little-endian bytes.
// `header` receives the bytes the item takes before any payload. False (and
// the error flag) when those bytes run past the end.
bool Rule(packetReader_t* r, bool isSigned, std::int64_t* value, std::uint32_t* header) {
  std::uint8_t nibble = r->data[r->position] & 0x0F;
  if (nibble <= 12) {
    *value = nibble;
    *header = 1;
    return true;
  }
  std::uint32_t size = nibble == 13 ? 1 : nibble == 14 ? 2 : 4;
  // Tag 0x1E needs three bytes left, the tag and two length bytes; with fewer the error is set and
  // nothing moves.
  if (Left(r) < 1 + size) {
    r->error = 1;
    return false;
  }
  std::uint32_t raw = ms::LoadLEBytes(r->data + r->position + 1, size);
  // Signed reads sign-extend by width: tag 0x1D then 0xFF gives -1, while an unsigned read of the
  // same bytes gives 255.
  if (!isSigned) {
    *value = raw;
  } else if (size == 1) {
    *value = static_cast<std::int8_t>(raw);
  } else if (size == 2) {
    *value = static_cast<std::int16_t>(raw);
  } else {
    *value = static_cast<std::int32_t>(raw);
  }
  *header = 1 + size;
  return true;
}

// Pops each innermost container whose remaining is exactly 1, zeroing it first, so several nested
// containers can close in one call after a value.
void ClosePass(packetReader_t* r) {
  while (r->depth > 0 && r->stack[r->depth - 1].remaining == 1) {
    r->stack[r->depth - 1].remaining = 0;
    --r->depth;
  }
}

// Opens a container whose tag has high nibble `high`. A container that
// announces more values than bytes are left (every value takes at least one)
// cannot be whole, and is refused like a read past the end.
bool Open(packetReader_t* r, std::uint8_t high, std::uint8_t kind, std::uint32_t valuesPerEntry, bool errorOnWrongTag) {
  int tag = Tag(r);
  if (tag < 0) return false;
  if ((tag >> 4) != high) {
    if (errorOnWrongTag) r->error = 1;
    return false;
  }
  std::int64_t count;
  std::uint32_t header;
  if (!Rule(r, false, &count, &header)) return false;
  // Multiplied in 64 bits so a four-byte count doubled for a dict cannot wrap, and Rule has
  // already made Left(r) at least header. Example: tag 0x63 opens a dict of 3 pairs, 6 values, so
  // at least 6 bytes must follow the tag.
  std::uint64_t values = static_cast<std::uint64_t>(count) * valuesPerEntry;
  if (values > Left(r) - header || r->depth >= kStackSize) {
    r->error = 1;
    return false;
  }
  r->position += header;
  r->stack[r->depth] = {kind, static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(values)};
  ++r->depth;
  return true;
}

}  // namespace

void Attach(packetReader_t* r, const std::uint8_t* data, std::uint32_t length) {
  r->data = data;
  r->position = 0;
  // Null data gets length 0, so the first read sets the error instead of touching memory.
  r->length = data ? length : 0;
  r->error = 0;
  r->depth = 0;
}

bool ReadTupleHeader(packetReader_t* r) { return Open(r, 8, 't', 1, true); }
bool ReadListHeader(packetReader_t* r) { return Open(r, 7, 'l', 1, false); }
bool ReadDictHeader(packetReader_t* r) { return Open(r, 6, 'd', 2, false); }

std::int32_t ReadInt(packetReader_t* r) {
  int tag = Tag(r);
  if (tag < 0) return 0;
  // A 64-bit tag is read whole and keeps only its low 32 bits; ReadInt and ReadInt64 call each
  // other only across different high nibbles, so they cannot loop.
  if ((tag >> 4) == 2) return static_cast<std::int32_t>(static_cast<std::uint64_t>(ReadInt64(r)));
  if ((tag >> 4) != 1) return 0;
  std::int64_t value;
  std::uint32_t header;
  if (!Rule(r, true, &value, &header)) return 0;
  r->position += header;
  ClosePass(r);
  return static_cast<std::int32_t>(value);
}

std::int64_t ReadInt64(packetReader_t* r) {
  int tag = Tag(r);
  if (tag < 0) return 0;
  if ((tag >> 4) == 1) return ReadInt(r);
  // Only 0x2F, eight little-endian bytes after the tag, is a 64-bit value; any other tag with high
  // nibble 2 yields 0 without consuming or flagging.
  if (tag != 0x2F) return 0;
  if (Left(r) < 9) {
    r->error = 1;
    return 0;
  }
  std::uint64_t v = ms::LoadLE64(r->data + r->position + 1);
  r->position += 9;
  ClosePass(r);
  return static_cast<std::int64_t>(v);
}

float ReadFloat(packetReader_t* r) {
  int tag = Tag(r);
  if (tag < 0) return 0.0f;
  float value;
  // '0' and '1' are one-byte constants; '?' carries the float's IEEE bits in four bytes, copied
  // with memcpy rather than reinterpreted.
  if (tag == '0' || tag == '1') {
    value = tag == '0' ? 0.0f : 1.0f;
    r->position += 1;
  } else if (tag == '?') {
    if (Left(r) < 5) {
      r->error = 1;
      return 0.0f;
    }
    std::uint32_t bits = ms::LoadLE32(r->data + r->position + 1);
    std::memcpy(&value, &bits, sizeof(value));
    r->position += 5;
  } else {
    return 0.0f;
  }
  ClosePass(r);
  return value;
}

std::int32_t ReadString(packetReader_t* r, char* destination, std::uint32_t capacity) {
  int tag = Tag(r);
  if (tag < 0 || (tag >> 4) != 5) return -1;
  std::int64_t n;
  std::uint32_t header;
  if (!Rule(r, false, &n, &header)) return -1;
  if (static_cast<std::uint64_t>(n) > Left(r) - header) {
    r->error = 1;
    return -1;
  }
  std::uint32_t k = 0;
  if (capacity > 0) {
    // Example: capacity 4 and a 6-byte string copy 3 bytes and a NUL, return 3, and still move
    // past all 6; capacity 0 copies nothing and returns 0.
    k = static_cast<std::uint64_t>(n) < capacity - 1 ? static_cast<std::uint32_t>(n) : capacity - 1;
    std::memcpy(destination, r->data + r->position + header, k);
    destination[k] = '\0';
  }
  r->position += header + static_cast<std::uint32_t>(n);
  ClosePass(r);
  return static_cast<std::int32_t>(k);
}

std::uint32_t InnermostCount(const packetReader_t* r) { return r->depth > 0 ? r->stack[r->depth - 1].count : 0; }

std::int32_t PeekByte(const packetReader_t* r) {
  return r->position < r->length ? static_cast<std::int32_t>(r->data[r->position]) : -1;
}

void SkipByte(packetReader_t* r) {
  if (r->position < r->length) {
    ++r->position;
  } else {
    r->error = 1;
  }
}

// Success needs no error and a moved position, since a wrong-type read leaves the flag clear but
// consumes nothing; as only Attach clears the flag, any earlier failure makes this return false
// too.
bool ReadIntStrict(packetReader_t* r, std::int32_t* out) {
  const std::uint32_t before = r->position;
  *out = ReadInt(r);
  return r->error == 0 && r->position != before;
}

bool ReadLongStrict(packetReader_t* r, std::int64_t* out) {
  const std::uint32_t before = r->position;
  *out = ReadInt64(r);
  return r->error == 0 && r->position != before;
}
