/*
 * Builds, compares, prints and encodes trees of method-call argument values. Server bytes are
 * decoded by recursive descent over a Decoder cursor, where a one-character tag picks each fixed
 * layout. Client bytes are written by EncodeClientValue, where the high nibble names the type and
 * the low nibble holds either a small value or how many bytes follow. Dicts keep their pairs
 * flattened in items, so printing, decoding and encoding all step through key then value.
 */
#include "tools/value_tree.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ms::tools {
namespace {

// Decoding past this nesting depth fails instead of recursing without bound.
constexpr int kMaxDepth = 64;

std::string FloatText(double v) {
  char text[80];
  // Rounding to float first makes the text match the server's print of an f32, so Float(0.1) gives
  // "0.100000". Even the largest float prints in under 80 characters with %f.
  int n = std::snprintf(text, sizeof(text), "%f", static_cast<double>(static_cast<float>(v)));
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

Value Make(ValueKind kind) {
  Value v;
  v.kind = kind;
  return v;
}

Value MakeText(ValueKind kind, std::string text) {
  Value v = Make(kind);
  v.text = std::move(text);
  return v;
}

Value MakeItems(ValueKind kind, std::vector<Value> items) {
  Value v = Make(kind);
  v.items = std::move(items);
  return v;
}

void Quote(const std::string& text, std::string* out) {
  out->push_back('\'');
  for (unsigned char c : text) {
    // Printable ASCII other than quote and backslash passes through unchanged. Every other byte,
    // including each byte of multibyte UTF-8, becomes \xNN; "a'b" prints as 'a\x27b'.
    if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
      out->push_back(static_cast<char>(c));
    } else {
      char esc[8];
      std::snprintf(esc, sizeof(esc), "\\x%02x", c);
      out->append(esc);
    }
  }
  out->push_back('\'');
}

void DescribeInto(const Value& v, std::string* out) {
  switch (v.kind) {
    case ValueKind::kNone: out->append("None"); return;
    case ValueKind::kTrue: out->append("True"); return;
    case ValueKind::kFalse: out->append("False"); return;
    case ValueKind::kInt: out->append(std::to_string(v.integer)); return;
    case ValueKind::kLong: out->append(std::to_string(v.integer) + "L"); return;
    // Floats print their stored text: the server's digits when decoded, FloatText when built with
    // Float().
    case ValueKind::kFloat: out->append(v.text); return;
    case ValueKind::kInterned: out->push_back('t'); Quote(v.text, out); return;
    case ValueKind::kString: Quote(v.text, out); return;
    case ValueKind::kUnicode: out->push_back('u'); Quote(v.text, out); return;
    case ValueKind::kTuple:
    case ValueKind::kList: {
      bool tuple = v.kind == ValueKind::kTuple;
      out->push_back(tuple ? '(' : '[');
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out->append(", ");
        DescribeInto(v.items[i], out);
      }
      // A one-element tuple keeps its trailing comma, as in (5,).
      if (tuple && v.items.size() == 1) out->push_back(',');
      out->push_back(tuple ? ')' : ']');
      return;
    }
    case ValueKind::kDict:
      out->push_back('{');
      // Stepping by two stops before an unpaired trailing key, so such a key is never printed.
      for (std::size_t i = 0; i + 1 < v.items.size(); i += 2) {
        if (i > 0) out->append(", ");
        DescribeInto(v.items[i], out);
        out->append(": ");
        DescribeInto(v.items[i + 1], out);
      }
      out->push_back('}');
      return;
  }
}

// Server-to-client decoding over [data, data + length) from *at.
struct Decoder {
  const std::uint8_t* data;
  std::size_t length;
  std::size_t at;
};

bool Take(Decoder* d, std::size_t n, const std::uint8_t** p) {
  // Comparing against the remaining length instead of at + n cannot overflow; this relies on at <=
  // length.
  if (n > d->length - d->at) return false;
  *p = d->data + d->at;
  d->at += n;
  return true;
}

bool TakeU32(Decoder* d, std::uint32_t* v) {
  const std::uint8_t* p;
  if (!Take(d, 4, &p)) return false;
  *v = static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
  return true;
}

bool DecodeOne(Decoder* d, int depth, Value* out);

bool DecodeItems(Decoder* d, int depth, ValueKind kind, Value* out) {
  std::uint32_t count;
  // Every item needs at least one tag byte, so a count larger than the remaining bytes can never
  // be met. Rejecting it before the resize keeps a bogus count from allocating.
  if (!TakeU32(d, &count) || count > d->length - d->at) return false;
  *out = Make(kind);
  out->items.resize(count);
  for (Value& item : out->items) {
    // On failure, *out keeps a partly filled tree.
    if (!DecodeOne(d, depth + 1, &item)) return false;
  }
  return true;
}

bool DecodeText(Decoder* d, ValueKind kind, Value* out) {
  std::uint32_t n;
  const std::uint8_t* p;
  if (!TakeU32(d, &n) || !Take(d, n, &p)) return false;
  *out = MakeText(kind, std::string(reinterpret_cast<const char*>(p), n));
  return true;
}

bool DecodeOne(Decoder* d, int depth, Value* out) {
  const std::uint8_t* p;
  if (depth > kMaxDepth || !Take(d, 1, &p)) return false;
  switch (*p) {
    case '(': return DecodeItems(d, depth, ValueKind::kTuple, out);
    case '[': return DecodeItems(d, depth, ValueKind::kList, out);
    case '{': {
      *out = Make(ValueKind::kDict);
      for (;;) {
        // There is no count here: the dict ends where a '0' byte stands in place of a key tag. The
        // bounds check comes before that peek.
        if (d->at >= d->length) return false;
        if (d->data[d->at] == '0') {
          ++d->at;
          return true;
        }
        Value key, value;
        if (!DecodeOne(d, depth + 1, &key) || !DecodeOne(d, depth + 1, &value)) return false;
        out->items.push_back(std::move(key));
        out->items.push_back(std::move(value));
      }
    }
    case 'i': {
      std::uint32_t v;
      if (!TakeU32(d, &v)) return false;
      *out = Int(static_cast<std::int32_t>(v));
      return true;
    }
    case 'l': {
      std::uint32_t digits;
      // A long is exactly five 15-bit digits, lowest first. Digits 1, 1, 0, 0, 0 give 1 + (1 <<
      // 15) = 32769.
      if (!TakeU32(d, &digits) || digits != 5 || !Take(d, 10, &p)) return false;
      std::uint64_t v = 0;
      for (int k = 0; k < 5; ++k) {
        std::uint64_t digit = static_cast<std::uint64_t>(p[2 * k] | p[2 * k + 1] << 8);
        if (digit > 0x7FFF) return false;
        v |= digit << (15 * k);
      }
      *out = Long(static_cast<std::int64_t>(v));
      return true;
    }
    case 'f': {
      const std::uint8_t* n;
      // One length byte, then that many characters. The text is kept verbatim for comparison, and
      // strtod only fills real.
      if (!Take(d, 1, &n) || !Take(d, *n, &p)) return false;
      *out = Make(ValueKind::kFloat);
      out->text.assign(reinterpret_cast<const char*>(p), *n);
      out->real = std::strtod(out->text.c_str(), nullptr);
      return true;
    }
    case 't': return DecodeText(d, ValueKind::kInterned, out);
    case 's': return DecodeText(d, ValueKind::kString, out);
    case 'u': return DecodeText(d, ValueKind::kUnicode, out);
    case 'N': *out = None(); return true;
    case 'T': *out = True(); return true;
    case 'F': *out = False(); return true;
    default: return false;
  }
}

void PutLE(std::vector<std::uint8_t>* out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The value/length rule: 0-12 in the tag, else 1, 2 or 4 following bytes.
void PutCount(std::vector<std::uint8_t>* out, std::uint8_t type, std::uint64_t n) {
  // For n = 12, type | 12 is written alone. For n = 200, type | 13 is followed by 0xC8. For n =
  // 300, type | 14 is followed by 0x2C 0x01.
  if (n <= 12) {
    out->push_back(static_cast<std::uint8_t>(type | n));
  } else if (n <= 0xFF) {
    out->push_back(type | 13);
    PutLE(out, n, 1);
  } else if (n <= 0xFFFF) {
    out->push_back(type | 14);
    PutLE(out, n, 2);
  } else {
    out->push_back(type | 15);
    PutLE(out, n, 4);
  }
}

}  // namespace

// Floats compare only by text, so real is ignored. None, True and False are equal whenever their
// kinds match.
bool operator==(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ValueKind::kInt:
    case ValueKind::kLong: return a.integer == b.integer;
    case ValueKind::kFloat:
    case ValueKind::kInterned:
    case ValueKind::kString:
    case ValueKind::kUnicode: return a.text == b.text;
    case ValueKind::kTuple:
    case ValueKind::kList:
    case ValueKind::kDict: return a.items == b.items;
    default: return true;
  }
}

std::string Describe(const Value& v) {
  std::string out;
  DescribeInto(v, &out);
  return out;
}

void PrintTo(const Value& v, std::ostream* out) { *out << Describe(v); }

Value None() { return Make(ValueKind::kNone); }
Value True() { return Make(ValueKind::kTrue); }
Value False() { return Make(ValueKind::kFalse); }

Value Int(std::int32_t v) {
  Value out = Make(ValueKind::kInt);
  out.integer = v;
  return out;
}

Value Long(std::int64_t v) {
  Value out = Make(ValueKind::kLong);
  out.integer = v;
  return out;
}

Value Float(double v) {
  Value out = Make(ValueKind::kFloat);
  out.real = v;
  out.text = FloatText(v);
  return out;
}

Value Interned(std::string text) { return MakeText(ValueKind::kInterned, std::move(text)); }
Value String(std::string text) { return MakeText(ValueKind::kString, std::move(text)); }
Value Unicode(std::string text) { return MakeText(ValueKind::kUnicode, std::move(text)); }
Value Tuple(std::vector<Value> items) { return MakeItems(ValueKind::kTuple, std::move(items)); }
Value List(std::vector<Value> items) { return MakeItems(ValueKind::kList, std::move(items)); }

Value Dict(std::vector<std::pair<Value, Value>> pairs) {
  Value out = Make(ValueKind::kDict);
  for (auto& [key, value] : pairs) {
    out.items.push_back(std::move(key));
    out.items.push_back(std::move(value));
  }
  return out;
}

bool DecodeServerValue(const std::uint8_t* data, std::size_t length, Value* out) {
  // Null data counts as zero length, so decoding fails at the first tag read.
  Decoder d{data, data ? length : 0, 0};
  // Any bytes left over after the one value make the whole decode false.
  return DecodeOne(&d, 0, out) && d.at == d.length;
}

bool EncodeClientValue(const Value& v, std::vector<std::uint8_t>* out) {
  switch (v.kind) {
    case ValueKind::kInt: {
      // Only the low 32 bits are used, as a signed value. 5 becomes 0x15, -1 becomes 0x1D 0xFF,
      // and 300 becomes 0x1E 0x2C 0x01.
      std::int64_t i = static_cast<std::int32_t>(v.integer);
      if (i >= 0 && i <= 12) {
        out->push_back(static_cast<std::uint8_t>(0x10 | i));
      } else if (i >= -128 && i <= 127) {
        out->push_back(0x1D);
        PutLE(out, static_cast<std::uint64_t>(i), 1);
      } else if (i >= -32768 && i <= 32767) {
        out->push_back(0x1E);
        PutLE(out, static_cast<std::uint64_t>(i), 2);
      } else {
        out->push_back(0x1F);
        PutLE(out, static_cast<std::uint64_t>(i), 4);
      }
      return true;
    }
    case ValueKind::kLong:
      out->push_back(0x2F);
      PutLE(out, static_cast<std::uint64_t>(v.integer), 8);
      return true;
    case ValueKind::kFloat: {
      float f = static_cast<float>(v.real);
      // Only positive zero gets the short form; -0.0 has its sign bit set and takes the '?' path.
      if (f == 0.0f && !std::signbit(f)) {
        out->push_back('0');
      } else if (f == 1.0f) {
        out->push_back('1');
      } else {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof(bits));
        out->push_back('?');
        // The raw float bits are written low byte first.
        PutLE(out, bits, 4);
      }
      return true;
    }
    case ValueKind::kInterned:
    case ValueKind::kString:
    case ValueKind::kUnicode:
      // All three string kinds share type 0x50, so the wire keeps no trace of which one it was.
      // The count is in bytes, not characters.
      PutCount(out, 0x50, v.text.size());
      out->insert(out->end(), v.text.begin(), v.text.end());
      return true;
    case ValueKind::kTuple:
    case ValueKind::kList:
    case ValueKind::kDict: {
      std::uint8_t type = v.kind == ValueKind::kTuple ? 0x80 : v.kind == ValueKind::kList ? 0x70 : 0x60;
      // A dict counts pairs, not flattened items, so {1: 2} encodes as 0x61, 0x11, 0x12.
      PutCount(out, type, v.kind == ValueKind::kDict ? v.items.size() / 2 : v.items.size());
      for (const Value& item : v.items) {
        // A failing nested value fails the whole encode, and the bytes already appended stay in
        // out.
        if (!EncodeClientValue(item, out)) return false;
      }
      return true;
    }
    // None, True and False end up here.
    default:
      return false;
  }
}

}  // namespace ms::tools
