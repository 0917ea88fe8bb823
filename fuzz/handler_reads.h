// Reads a client argument block the way handlers do, for the fuzz targets:
// at each step the tag decides the read; every result is checked against the
// reader's promises (never past the data, never past its stack, strings cut
// to their buffer and terminated).
#pragma once

#include <cstdint>
#include <cstring>

#include "game/net/packet_reader.h"

namespace fuzz {

inline void Require(bool condition) {
  if (!condition) __builtin_trap();
}

inline void CheckReader(const packetReader_t* r) {
  Require(r->position <= r->length);
  Require(r->depth <= 16);
}

inline void CheckedString(packetReader_t* r, std::uint32_t capacity) {
  char text[64];
  std::memset(text, 0x7E, sizeof(text));
  std::uint32_t before = r->position;
  std::int32_t n = ReadString(r, text, capacity);
  if (n < 0) {
    Require(r->position == before);
  } else if (capacity == 0) {
    Require(n == 0);
  } else {
    Require(static_cast<std::uint32_t>(n) < capacity && text[n] == '\0');
  }
  for (std::uint32_t i = capacity; i < sizeof(text); ++i) Require(text[i] == 0x7E);
}

// Reads every value the tags announce, until the end or an error.
inline void ReadEverything(packetReader_t* r) {
  for (int step = 0; step < 4096 && r->error == 0; ++step) {
    std::int32_t tag = PeekByte(r);
    if (tag < 0) break;
    std::uint32_t before = r->position;
    switch (tag >> 4) {
      case 1: ReadInt(r); break;
      case 2: ReadInt64(r); break;
      case 3: ReadFloat(r); break;
      case 5: CheckedString(r, static_cast<std::uint32_t>(tag & 0x3F)); break;
      case 6: ReadDictHeader(r); break;
      case 7: ReadListHeader(r); break;
      case 8: ReadTupleHeader(r); break;
      default: break;
    }
    CheckReader(r);
    if (r->error == 0 && r->position == before) SkipByte(r);  // a tag with no value here
    CheckReader(r);
  }
}

}  // namespace fuzz
