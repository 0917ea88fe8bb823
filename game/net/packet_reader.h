// Method-call arguments, client to server: the high nibble of a tag byte gives
// the type, the low nibble a small value or the size of a following length
// (0-12 the value itself, 13 one byte, 14 two, 15 four, little-endian).
// The reader never reads past its data: a read that would do so consumes
// nothing, yields 0 / 0.0 / -1 (false for a header) and sets the error flag.
// A header that opens a 17th container, or announces more values than bytes
// are left, fails the same way. A scalar read on a tag of another type yields
// 0 / 0.0 / -1, consumes nothing and leaves the flag alone, so a handler reads
// every field and then tests the flag once.
#pragma once

#include <cstdint>

struct packetReaderEntry_t {
  std::uint8_t kind;  // 't' tuple, 'l' list, 'd' dict
  std::uint32_t count;
  std::uint32_t remaining;
};

struct packetReader_t {
  const std::uint8_t* data;
  std::uint32_t position;
  std::uint32_t length;
  std::uint8_t error;  // 1: a tuple header was missing, or a read ran past the end
  packetReaderEntry_t stack[16];
  std::uint32_t depth;
};

void Attach(packetReader_t* r, const std::uint8_t* data, std::uint32_t length);
bool ReadTupleHeader(packetReader_t* r);
bool ReadDictHeader(packetReader_t* r);
bool ReadListHeader(packetReader_t* r);
std::int32_t ReadInt(packetReader_t* r);
std::int64_t ReadInt64(packetReader_t* r);
float ReadFloat(packetReader_t* r);
// Copies at most capacity - 1 bytes and a NUL; skips the rest of the string.
// Returns the bytes copied, or -1.
std::int32_t ReadString(packetReader_t* r, char* destination, std::uint32_t capacity);
// Element count (pairs for a dict) of the innermost open container; 0 if none.
std::uint32_t InnermostCount(const packetReader_t* r);
// Strict reads: false when the value is missing, of another type, or runs
// past the end; *out then holds 0.
bool ReadIntStrict(packetReader_t* r, std::int32_t* out);
bool ReadLongStrict(packetReader_t* r, std::int64_t* out);
// The byte at the read position without consuming it; -1 at the end.
std::int32_t PeekByte(const packetReader_t* r);
void SkipByte(packetReader_t* r);
