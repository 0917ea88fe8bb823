// The sub-message walk of a deciphered client payload, and the header of a
// client method call. Both read only the bytes they are given.
#pragma once

#include <cstdint>

enum class receiveRules_t { kSelection, kWorld };

// Called for each complete sub-message of a frame; `sub` holds `size` bytes,
// its u16 length first. Returns false to end the connection.
using subMessageHandler_t = bool (*)(void* context, const std::uint8_t* sub, std::uint32_t size);

// The walk of one deciphered payload of `length` bytes (whole blocks only).
// The first sub-message starts at payload[0] mod 9; each starts with its u16
// length. Selection rules: a 43-byte sub-message with exactly 12 bytes left is
// passed over; a length above 4000 is replaced by the offset of the second
// zero 16-bit word minus 2; a length below 4 ends the connection. World
// rules: a length of 0 ends the connection. A length that runs past the
// payload ends the walk. Returns false when the connection is to end.
bool WalkPayload(const std::uint8_t* payload, std::uint32_t length, receiveRules_t rules,
                 subMessageHandler_t handler, void* context);

// Sub-message classes and data-message types.
inline constexpr std::uint16_t kSubClassData = 0;
inline constexpr std::uint16_t kSubClassMovement = 1;
inline constexpr std::uint8_t kSubTypeHello = 2;
inline constexpr std::uint8_t kSubTypeMethodCall = 12;

// A client method call (sub-message class 0, type 12). Offsets: 9 a non-zero
// flag; 13 u32 method; 19 the argument length n, one byte below 0x40, or two
// bytes ((first & 0x3F) + second * 64) when the first is 0x40-0x7F; then the
// n-byte block, whose first byte is not an argument.
struct clientMethodCall_t {
  std::uint32_t method;
  const std::uint8_t* args;  // the block after its first byte
  std::uint32_t n;           // bytes at args
};

// False when the sub-message is not a method call to handle: another class
// or type, a zero flag, a header or block that runs past `size`, and during
// selection an argument length of 0 or a first length byte of 0x80 or more.
// In the world that first byte gives an empty block.
bool ReadClientMethodCall(const std::uint8_t* sub, std::uint32_t size, receiveRules_t rules,
                          clientMethodCall_t* call);
