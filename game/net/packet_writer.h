// Method-call arguments, server to client: one ASCII tag byte names the type,
// a fixed little-endian layout follows.
//   '(' tuple, '[' list: u32 element count, then the elements
//   '{' dict: key, value, ..., then '0'     'i' i32
//   'l' u32 5, then five u16 15-bit digits, least significant first
//   'f' u8 n, then n ASCII characters ("%f")   't' 's' 'u': u32 n, n bytes
//   'N' None, 'T' True, 'F' False
// The block never grows past its buffer or its container stack: a write that
// would overflow, or an end that does not match the open container, marks the
// block failed, and a failed block is never sent (see BlockReady and
// SendMethodCallBlock). One writer belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>

struct packetWriterContainer_t {
  std::uint8_t kind;    // 't' tuple, 'l' list, 'd' dict
  std::uint32_t start;  // offset of the container's tag
  std::uint32_t count;  // direct children written so far
};

struct packetWriter_t {
  std::uint8_t buffer[2048];
  std::uint32_t capacity;
  std::uint32_t position;
  packetWriterContainer_t stack[15];
  std::uint32_t depth;
  bool failed;  // sticky until the next StartBlock
};

void StartBlock(packetWriter_t* w);
void BeginTuple(packetWriter_t* w);
void BeginList(packetWriter_t* w);
void EndTuple(packetWriter_t* w);  // also ends a list
void BeginDict(packetWriter_t* w);
void EndDict(packetWriter_t* w);
void WriteInt(packetWriter_t* w, std::int32_t value);
void WriteLong(packetWriter_t* w, std::int64_t value);
void WriteFloat(packetWriter_t* w, float value);
void WriteInternedString(packetWriter_t* w, const char* text);
void WriteString(packetWriter_t* w, const char* text);
void WriteUnicode(packetWriter_t* w, const char* text);
void WriteNone(packetWriter_t* w);
void WriteTrue(packetWriter_t* w);
void WriteFalse(packetWriter_t* w);
void WriteHospitalName(packetWriter_t* w);  // the string "Outpost Hospital"
// True when the block may be sent: nothing failed and every container ended.
bool BlockReady(const packetWriter_t* w);

// Ready blocks of one tuple, for the many small calls: IntArgs({1, 2}) is the
// block (1, 2).
packetWriter_t IntArgs(std::initializer_list<std::int32_t> values);
packetWriter_t LongArgs(std::int64_t value);
packetWriter_t BoolArgs(bool value);
packetWriter_t UnicodeArgs(const char* text);
packetWriter_t StringArgs(const char* text);
packetWriter_t EmptyArgs();
