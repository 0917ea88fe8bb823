/*
 * Builds server-to-client argument blocks in a fixed buffer: every write goes through Put, which
 * refuses bytes past the smaller of capacity and the buffer and sets the sticky failed flag.
 * Containers sit on a 15-deep stack that records each one's tag offset and child count; tuples and
 * lists reserve a u32 count that EndTuple patches in place, while dicts close with a '0' byte. The
 * helpers at the end build a whole one-tuple block per call, and callers check BlockReady before
 * sending.
 */
#include "game/net/packet_writer.h"

#include "common/byte_order.h"

#include <cstdio>
#include <cstring>

namespace {

// Appends `n` bytes, or marks the block failed when they do not fit.
void Put(packetWriter_t* w, const void* bytes, std::uint32_t n) {
  if (w->failed) return;
  // Lowering capacity after StartBlock therefore caps the block below the buffer; the test is
  // ordered so limit - position cannot underflow.
  std::uint32_t limit = w->capacity < sizeof(w->buffer) ? w->capacity : static_cast<std::uint32_t>(sizeof(w->buffer));
  if (w->position > limit || n > limit - w->position) {
    w->failed = true;
    return;
  }
  std::memcpy(w->buffer + w->position, bytes, n);
  w->position += n;
}

void PutByte(packetWriter_t* w, std::uint8_t b) { Put(w, &b, 1); }

void PutU32(packetWriter_t* w, std::uint32_t v) {
  std::uint8_t b[4];
  ms::StoreLE32(b, v);
  Put(w, b, 4);
}

void CountValue(packetWriter_t* w) {
  if (w->depth > 0) ++w->stack[w->depth - 1].count;
}

void Begin(packetWriter_t* w, std::uint8_t kind, std::uint8_t tag) {
  CountValue(w);
  // The new container has already been counted as a child of its parent when the stack is full and
  // the block fails.
  if (w->depth >= sizeof(w->stack) / sizeof(w->stack[0])) {
    w->failed = true;
    return;
  }
  w->stack[w->depth] = {kind, w->position, 0};
  ++w->depth;
  PutByte(w, tag);
  // Tuples and lists reserve a u32 count for EndTuple to patch; a dict has none and ends with '0'
  // instead.
  if (kind != 'd') PutU32(w, 0);
}

void WriteText(packetWriter_t* w, std::uint8_t tag, const char* text) {
  std::size_t length = std::strlen(text);
  // Checked first so the cast to u32 below cannot truncate; Put would refuse the bytes anyway.
  if (length > sizeof(w->buffer)) {
    w->failed = true;
    return;
  }
  PutByte(w, tag);
  PutU32(w, static_cast<std::uint32_t>(length));
  Put(w, text, static_cast<std::uint32_t>(length));
  CountValue(w);
}

}  // namespace

void StartBlock(packetWriter_t* w) {
  w->capacity = sizeof(w->buffer);
  w->position = 0;
  w->depth = 0;
  w->failed = false;
}

void BeginTuple(packetWriter_t* w) { Begin(w, 't', '('); }
void BeginList(packetWriter_t* w) { Begin(w, 'l', '['); }
void BeginDict(packetWriter_t* w) { Begin(w, 'd', '{'); }

void EndTuple(packetWriter_t* w) {
  if (w->depth == 0 || w->stack[w->depth - 1].kind == 'd') {
    w->failed = true;
    return;
  }
  --w->depth;
  // A failed block may not hold the reserved count, so it is not patched; depth still drops so
  // later ends match. Example: (1, 2) patches 2 after the '(' at offset 0.
  if (w->failed) return;
  const packetWriterContainer_t& c = w->stack[w->depth];
  ms::StoreLE32(w->buffer + c.start + 1, c.count);
}

void EndDict(packetWriter_t* w) {
  if (w->depth == 0 || w->stack[w->depth - 1].kind != 'd') {
    w->failed = true;
    return;
  }
  PutByte(w, '0');
  --w->depth;
}

void WriteInt(packetWriter_t* w, std::int32_t value) {
  PutByte(w, 'i');
  PutU32(w, static_cast<std::uint32_t>(value));
  CountValue(w);
}

// Five 15-bit digits, least significant first, of the value shifted
// arithmetically, so a negative value carries its sign bits into digit 4.
void WriteLong(packetWriter_t* w, std::int64_t value) {
  // A fixed 15 bytes: tag, u32 5, five u16 digits. Example: 40000 gives digit 0 = 7232 and digit 1
  // = 1 (32768 + 7232), the rest 0; -1 gives 0x7FFF in every digit.
  std::uint8_t b[1 + 4 + 10];
  b[0] = 'l';
  b[1] = 5;
  b[2] = b[3] = b[4] = 0;
  for (int k = 0; k < 5; ++k) {
    std::uint32_t digit = static_cast<std::uint32_t>((value >> (15 * k)) & 0x7FFF);
    b[5 + 2 * k] = static_cast<std::uint8_t>(digit);
    b[6 + 2 * k] = static_cast<std::uint8_t>(digit >> 8);
  }
  Put(w, b, sizeof(b));
  CountValue(w);
}

void WriteFloat(packetWriter_t* w, float value) {
  char text[80];
  int n = std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  // A length under 80 also fits the one-byte count. Example: 1.5f writes 'f', 8, then "1.500000".
  if (n < 0 || n >= static_cast<int>(sizeof(text))) {
    w->failed = true;
    return;
  }
  PutByte(w, 'f');
  PutByte(w, static_cast<std::uint8_t>(n));
  Put(w, text, static_cast<std::uint32_t>(n));
  CountValue(w);
}

void WriteInternedString(packetWriter_t* w, const char* text) { WriteText(w, 't', text); }
void WriteString(packetWriter_t* w, const char* text) { WriteText(w, 's', text); }
void WriteUnicode(packetWriter_t* w, const char* text) { WriteText(w, 'u', text); }

void WriteNone(packetWriter_t* w) {
  PutByte(w, 'N');
  CountValue(w);
}

void WriteTrue(packetWriter_t* w) {
  PutByte(w, 'T');
  CountValue(w);
}

void WriteFalse(packetWriter_t* w) {
  PutByte(w, 'F');
  CountValue(w);
}

void WriteHospitalName(packetWriter_t* w) { WriteString(w, "Outpost Hospital"); }

// Depth 0 means every container was ended and every reserved count patched.
bool BlockReady(const packetWriter_t* w) { return !w->failed && w->depth == 0; }

namespace {

// StartBlock and BeginTuple; the caller writes the values and ends it.
packetWriter_t OpenArgs() {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  return w;
}

}  // namespace

// A value that does not fit leaves the returned block failed for BlockReady to catch; EmptyArgs
// yields just '(' and a zero count, five bytes.
packetWriter_t IntArgs(std::initializer_list<std::int32_t> values) {
  packetWriter_t w = OpenArgs();
  for (std::int32_t v : values) WriteInt(&w, v);
  EndTuple(&w);
  return w;
}

packetWriter_t LongArgs(std::int64_t value) {
  packetWriter_t w = OpenArgs();
  WriteLong(&w, value);
  EndTuple(&w);
  return w;
}

packetWriter_t BoolArgs(bool value) {
  packetWriter_t w = OpenArgs();
  if (value) {
    WriteTrue(&w);
  } else {
    WriteFalse(&w);
  }
  EndTuple(&w);
  return w;
}

packetWriter_t UnicodeArgs(const char* text) {
  packetWriter_t w = OpenArgs();
  WriteUnicode(&w, text);
  EndTuple(&w);
  return w;
}

packetWriter_t StringArgs(const char* text) {
  packetWriter_t w = OpenArgs();
  WriteString(&w, text);
  EndTuple(&w);
  return w;
}

packetWriter_t EmptyArgs() {
  packetWriter_t w = OpenArgs();
  EndTuple(&w);
  return w;
}
