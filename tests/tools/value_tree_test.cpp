/*
 * Tests the tool's value tree. DecodeServerValue must turn bytes written by the server's packet
 * writer into Value trees and refuse malformed or too deeply nested bytes. EncodeClientValue must
 * write trees that the game's packet reader reads back exactly, and in the shortest form. Describe
 * gives a printable text of a value; it labels failures and is checked once itself.
 */
#include "tools/value_tree.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "game/net/packet_reader.h"
#include "game/net/packet_writer.h"

namespace {

using namespace ms::tools;
using Bytes = std::vector<std::uint8_t>;

// Decodes the writer's bytes up to its position. A refusal fails the test, and the default Value
// is returned.
Value Decoded(const packetWriter_t& w) {
  Value v;
  EXPECT_TRUE(DecodeServerValue(w.buffer, w.position, &v));
  return v;
}

TEST(ValueTree, EverythingTheServerWritesDecodes) {
  struct Case {
    const char* name;
    std::function<void(packetWriter_t*)> write;
    Value want;
  };
  // A long string case, alongside the short and empty ones.
  const std::string longText(300, 'q');
  const Case kCases[] = {
      {"scalars in a tuple",
       [](packetWriter_t* w) {
         BeginTuple(w);
         WriteInt(w, -2);
         WriteInt(w, INT32_MAX);
         WriteFloat(w, 894.9f);
         WriteNone(w);
         WriteTrue(w);
         WriteFalse(w);
         EndTuple(w);
       },
       Tuple({Int(-2), Int(INT32_MAX), Float(894.9f), None(), True(), False()})},
      {"longs",
       [](packetWriter_t* w) {
         BeginList(w);
         for (std::int64_t v : {std::int64_t{1}, std::int64_t{-1}, INT64_MIN, INT64_MAX, std::int64_t{0x123456789}})
           WriteLong(w, v);
         EndTuple(w);
       },
       List({Long(1), Long(-1), Long(INT64_MIN), Long(INT64_MAX), Long(0x123456789)})},
      {"texts",
       [&](packetWriter_t* w) {
         BeginTuple(w);
         WriteUnicode(w, "Mirela");
         WriteString(w, longText.c_str());
         WriteInternedString(w, "");
         WriteHospitalName(w);
         EndTuple(w);
       },
       Tuple({Unicode("Mirela"), String(longText), Interned(""), String("Outpost Hospital")})},
      {"a slot description",
       [](packetWriter_t* w) {
         BeginTuple(w);
         BeginDict(w);
         WriteInternedString(w, "SlotId");
         WriteInt(w, 1);
         WriteInternedString(w, "AppearanceData");
         BeginTuple(w);
         EndTuple(w);
         WriteInternedString(w, "ClanData");
         BeginTuple(w);
         WriteInt(w, 0);
         WriteUnicode(w, "");
         EndTuple(w);
         EndDict(w);
         EndTuple(w);
       },
       Tuple({Dict({{Interned("SlotId"), Int(1)},
                    {Interned("AppearanceData"), Tuple({})},
                    {Interned("ClanData"), Tuple({Int(0), Unicode("")})}})})},
  };
  for (const Case& c : kCases) {
    packetWriter_t w;
    StartBlock(&w);
    c.write(&w);
    // BlockReady must hold once the writer is done, before its bytes are decoded.
    ASSERT_TRUE(BlockReady(&w)) << c.name;
    EXPECT_EQ(c.want, Decoded(w)) << c.name;
  }
  // The comparison sees differences.
  EXPECT_NE(Tuple({Int(1)}), Tuple({Long(1)}));
  EXPECT_NE(Tuple({Unicode("a")}), Tuple({String("a")}));
  EXPECT_NE(Float(1.5), Float(1.25));
  // Describe marks unicode with u, interned texts with t and longs with L, prints floats with six
  // decimals, and puts tuples in parentheses and lists in brackets.
  EXPECT_EQ("(1, u'a', {t'k': None}, [1.500000, 7L])",
            Describe(Tuple({Int(1), Unicode("a"), Dict({{Interned("k"), None()}}), List({Float(1.5), Long(7)})})));
}

TEST(ValueTree, MalformedServerBytesAreRefused) {
  Bytes nested;
  // Seventy nested one-element tuples around a None, deeper than the limit of 64.
  for (int i = 0; i < 70; ++i) nested.insert(nested.end(), {'(', 1, 0, 0, 0});
  nested.push_back('N');
  const struct {
    const char* name;
    Bytes bytes;
  } kCases[] = {
      {"empty", {}},
      {"cut int", {'i', 1, 2}},
      {"unknown tag", {'x'}},
      {"bytes after the value", {'N', 'N'}},
      {"count beyond the bytes", {'(', 0xFF, 0xFF, 0xFF, 0x7F, 'N'}},
      {"dict without its end", {'{', 't', 1, 0, 0, 0, 'k', 'N'}},
      {"long with four digits", {'l', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"string longer than the bytes", {'s', 5, 0, 0, 0, 'a'}},
      {"float text cut", {'f', 8, '1', '.'}},
      {"nested deeper than 64", nested},
  };
  // Each case breaks one rule: trailing bytes, a count or length beyond the data, a dict with no
  // end, a wrong digit count, cut float text or too much nesting.
  for (const auto& c : kCases) {
    Value v;
    EXPECT_FALSE(DecodeServerValue(c.bytes.data(), c.bytes.size(), &v)) << c.name;
  }
}

// Reads `want` back the way a handler would: headers for containers (with
// their counts checked), then each scalar with the matching read.
void ReadBack(packetReader_t* r, const Value& want, const std::string& where) {
  switch (want.kind) {
    case ValueKind::kInt: EXPECT_EQ(want.integer, ReadInt(r)) << where; break;
    case ValueKind::kLong: EXPECT_EQ(want.integer, ReadInt64(r)) << where; break;
    case ValueKind::kFloat: EXPECT_EQ(static_cast<float>(want.real), ReadFloat(r)) << where; break;
    case ValueKind::kInterned:
    case ValueKind::kString:
    case ValueKind::kUnicode: {
      // The buffer is one byte larger than the text. ReadString must return the text's length, and
      // only that many bytes are compared.
      std::vector<char> text(want.text.size() + 1);
      EXPECT_EQ(static_cast<std::int32_t>(want.text.size()), ReadString(r, text.data(), static_cast<std::uint32_t>(text.size())))
          << where;
      EXPECT_EQ(want.text, std::string(text.data(), want.text.size())) << where;
      break;
    }
    case ValueKind::kTuple:
    case ValueKind::kList:
    case ValueKind::kDict: {
      // The header read follows the expected kind, so a container encoded as the wrong kind fails
      // here.
      bool open = want.kind == ValueKind::kTuple  ? ReadTupleHeader(r)
                  : want.kind == ValueKind::kList ? ReadListHeader(r)
                                                  : ReadDictHeader(r);
      ASSERT_TRUE(open) << where;
      // A dict's items hold keys and values alternately, so its count is half the items: two pairs
      // make four items and a count of 2.
      std::size_t count = want.kind == ValueKind::kDict ? want.items.size() / 2 : want.items.size();
      EXPECT_EQ(count, InnermostCount(r)) << where;
      // Dict keys and values are read in turn like any other item, recursing with the path
      // extended by the item's index.
      for (std::size_t i = 0; i < want.items.size(); ++i) ReadBack(r, want.items[i], where + "/" + std::to_string(i));
      break;
    }
    // Any other kind has no client read to compare against.
    default: ADD_FAILURE() << where << ": no client form for " << Describe(want);
  }
}

TEST(ValueTree, EverythingTheClientEncodesReadsBack) {
  const std::string name70k(70000, 'n');
  // The values sit on either side of the signed 8-, 16- and 32-bit limits, and the string lengths
  // sit around 12/13, 255/256 and above 65535, so the encoder's choice of form is crossed at each
  // boundary.
  const Value kCases[] = {
      // A character creation call, as selection reads it.
      Tuple({Int(3), Unicode("Vantreck"), Unicode("Mirela"), Int(1), Float(0.5),
             Dict({{Int(1), Tuple({Int(5), Tuple({Long(128), Long(128), Long(128), Long(255)})})},
                   {Int(21), Tuple({Int(60000), Tuple({Long(0), Long(-1), Long(INT64_MIN), Long(INT64_MAX)})})}}),
             Int(2)}),
      Tuple({Int(0), Int(12), Int(13), Int(-1), Int(127), Int(128), Int(-128), Int(-129), Int(32767), Int(32768),
             Int(-32768), Int(-32769), Int(INT32_MAX), Int(INT32_MIN)}),
      Tuple({Float(0.0), Float(1.0), Float(-1.0), Float(2.5), Float(-0.0), Float(3.4e38)}),
      List({String(""), String(std::string(12, 'a')), String(std::string(13, 'b')), String(std::string(255, 'c')),
            String(std::string(256, 'd')), String(name70k)}),
      Tuple({List({}), Dict({}), Tuple({Tuple({Tuple({Int(7)})})})}),
  };
  for (const Value& v : kCases) {
    Bytes bytes;
    ASSERT_TRUE(EncodeClientValue(v, &bytes)) << Describe(v);
    packetReader_t r;
    Attach(&r, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ReadBack(&r, v, Describe(v).substr(0, 60));
    // The reader must consume every byte and raise no error, so extra or missing bytes fail.
    EXPECT_EQ(bytes.size(), r.position) << Describe(v).substr(0, 60);
    EXPECT_EQ(0, r.error) << Describe(v).substr(0, 60);
  }
}

TEST(ValueTree, ClientEncodingIsTheShortestForm) {
  const struct {
    Value value;
    Bytes want;
  } kCases[] = {
      {Int(5), {0x15}},
      {Int(-1), {0x1D, 0xFF}},
      {Int(200), {0x1E, 0xC8, 0x00}},
      {Int(-32768), {0x1E, 0x00, 0x80}},
      {Int(40000), {0x1F, 0x40, 0x9C, 0x00, 0x00}},
      {Long(7), {0x2F, 7, 0, 0, 0, 0, 0, 0, 0}},
      {Float(0.0), {'0'}},
      {Float(1.0), {'1'}},
      {Float(2.5), {'?', 0x00, 0x00, 0x20, 0x40}},
      {String("hi"), {0x52, 'h', 'i'}},
      {Tuple({Int(1), Int(2)}), {0x82, 0x11, 0x12}},
      {Dict({{Int(1), Int(2)}}), {0x61, 0x11, 0x12}},
      {List({}), {0x70}},
  };
  // Exact bytes are compared, so a longer but still readable form fails.
  for (const auto& c : kCases) {
    Bytes bytes;
    ASSERT_TRUE(EncodeClientValue(c.value, &bytes)) << Describe(c.value);
    EXPECT_EQ(c.want, bytes) << Describe(c.value);
  }
  Bytes bytes;
  // One element with no client form makes the whole encoding fail.
  EXPECT_FALSE(EncodeClientValue(Tuple({None()}), &bytes)) << "no client form for None";
}

}  // namespace
