// A character file from anywhere: read and checked, and when it passes, held
// in range as an import would hold it. Nothing may crash or read past the
// input. With the first byte odd, the checksum is made to match the content
// first (as a hand-edited file whose author knows the format), so that the
// field checks behind it are reached too. The seeds include a file nested
// 200,000 deep (deep_nesting.json) and one just past the bound inside the
// content; fuzz_character_file.dict gives the brackets and the keys.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/static_tables.h"
#include "game/store/character_file.h"
#include "platform/digest.h"

namespace {

std::string WithMatchingChecksum(const std::string& text) {
  // The walk below recurses, as the checksum's does: the same bound first.
  if (!JsonDepthWithin(text, kMaxCharacterFileDepth)) return text;
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("content")) return text;
  rapidjson::StringBuffer content;
  rapidjson::Writer<rapidjson::StringBuffer> contentWriter(content);
  doc["content"].Accept(contentWriter);
  std::uint8_t digest[platform::kSha256Size];
  if (!platform::Sha256(content.GetString(), content.GetSize(), digest)) return text;
  std::string hex;
  for (std::uint8_t b : digest) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  rapidjson::Value sha(hex.c_str(), static_cast<rapidjson::SizeType>(hex.size()), doc.GetAllocator());
  if (doc.HasMember("sha256")) doc.RemoveMember("sha256");
  doc.AddMember("sha256", sha, doc.GetAllocator());
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  doc.Accept(writer);
  return std::string(out.GetString(), out.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool tables = [] {
    LoadStaticTables();
    return true;
  }();
  (void)tables;
  if (size < 1) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) != 0) text = WithMatchingChecksum(text);
  characterFile_t file;
  std::string reason;
  if (ReadCharacterFile(text, &file, &reason)) {
    ClampKeptState(&file.kept);
    WriteCharacterFile(file);
  }
  return 0;
}
