// Method-call argument values as a tree, for the client side: decodes what
// the server writes (tag characters and fixed layouts) and encodes what the
// client sends (type nibble and value/length nibble), so tests and tools can
// compare whole argument blocks at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ms::tools {

enum class ValueKind : std::uint8_t {
  kNone, kTrue, kFalse, kInt, kLong, kFloat, kInterned, kString, kUnicode, kTuple, kList, kDict,
};

struct Value {
  ValueKind kind = ValueKind::kNone;
  std::int64_t integer = 0;    // kInt, kLong
  double real = 0.0;           // kFloat, the value the client encodes
  std::string text;            // strings; kFloat: the server's "%f" text
  std::vector<Value> items;  // tuple and list elements; dict: key, value, key, value, ...
};

// Equal kinds and contents; floats compare by their "%f" text.
bool operator==(const Value& a, const Value& b);
inline bool operator!=(const Value& a, const Value& b) { return !(a == b); }
// A readable form, e.g. (1, u'Name', {t'SlotId': 1}, None, 1.500000, 7L).
std::string Describe(const Value& v);
void PrintTo(const Value& v, std::ostream* out);

Value None();
Value True();
Value False();
Value Int(std::int32_t v);
Value Long(std::int64_t v);
Value Float(double v);  // text as the server prints the f32 value
Value Interned(std::string text);
Value String(std::string text);
Value Unicode(std::string text);
Value Tuple(std::vector<Value> items);
Value List(std::vector<Value> items);
Value Dict(std::vector<std::pair<Value, Value>> pairs);

// Server-to-client encoding: exactly one value in `length` bytes. False when
// the bytes are malformed, truncated, nest deeper than 64, or do not end with
// the value.
bool DecodeServerValue(const std::uint8_t* data, std::size_t length, Value* out);

// Client-to-server encoding in its shortest form (integers 0-12 in the tag,
// then 1, 2 or 4 bytes; kLong always as 0x2F and 8 bytes; floats 0.0 and 1.0
// as '0' and '1'). Appends to `out`. False for None, True and False, which the
// client encoding has no tag for.
bool EncodeClientValue(const Value& v, std::vector<std::uint8_t>* out);

}  // namespace ms::tools
