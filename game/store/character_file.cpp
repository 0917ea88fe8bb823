/*
 * Turns a stored character into a self-checking JSON text and back, and moves such texts to and
 * from disk. Writing builds a content object (character, kept state, play time), hashes its
 * compact form with SHA-256 and wraps it with the format name, version and hex digest. Reading
 * bounds nesting, parses, matches format, version and digest, then reads every field through
 * FieldReader, which stops at the first bad one. Export finds a character by name in any case and
 * runs the load job on the given connection. Import checks names and slot, clamps values the store
 * would not take, and inserts inside one IMMEDIATE transaction.
 */
#include "game/store/character_file.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <utility>

#include "data/static_tables.h"
#include "game/store/statement.h"
#include "platform/digest.h"

namespace {

using rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

// Any case, as the window's commands match names; an exact match first.
constexpr const char* kFindByName =
    "SELECT userId,slotId,name FROM characters WHERE name=?1 COLLATE NOCASE ORDER BY name=?1 DESC LIMIT 1";

// Two lowercase digits per byte, high nibble first: byte 0xA5 gives "a5", so the 32 bytes of a
// SHA-256 give 64 characters.
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// The SHA-256 of the content written compactly, in hex; empty when the
// system cannot compute it.
std::string ContentDigest(const Value& content) {
  // The compact writer adds no whitespace, so the digest depends only on member order and values,
  // never on how the file was laid out.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  content.Accept(writer);
  std::uint8_t digest[platform::kSha256Size];
  // An empty digest never matches: ReadCharacterFile refuses on it rather than accept an unchecked
  // file.
  if (!platform::Sha256(buffer.GetString(), buffer.GetSize(), digest)) return {};
  return Hex(digest, sizeof(digest));
}

// The text is copied into the allocator, so the value does not point into the character's buffers;
// strlen stops the copy at the first NUL.
Value Text(const char* text, Allocator& a) { return Value(text, static_cast<rapidjson::SizeType>(std::strlen(text)), a); }

// The keys written here must be the ones ReadCharacter asks for; "map" carries contextId.
Value CharacterObject(const characterData_t& c, Allocator& a) {
  Value o(rapidjson::kObjectType);
  o.AddMember("firstName", Text(c.name, a), a);
  o.AddMember("lastName", Text(c.lastName, a), a);
  o.AddMember("genderFlag", c.genderFlag, a);
  o.AddMember("race", c.race, a);
  o.AddMember("slot", c.slot, a);
  o.AddMember("classId", c.classId, a);
  o.AddMember("map", c.contextId, a);
  o.AddMember("x", c.x, a);
  o.AddMember("y", c.y, a);
  o.AddMember("z", c.z, a);
  // Each pair becomes a two-entry array [classId, hue]; the reader wants exactly kAppearancePairs
  // of them.
  Value appearance(rapidjson::kArrayType);
  for (const characterAppearance_t& pair : c.appearance) {
    Value p(rapidjson::kArrayType);
    p.PushBack(pair.classId, a).PushBack(pair.hue, a);
    appearance.PushBack(p, a);
  }
  o.AddMember("appearance", appearance, a);
  return o;
}

// The keys written here must be the ones ReadKept asks for, in the same nesting.
Value KeptObject(const keptState_t& k, Allocator& a) {
  Value o(rapidjson::kObjectType);
  o.AddMember("present", k.present, a);
  o.AddMember("level", k.level, a);
  o.AddMember("experience", k.experience, a);
  o.AddMember("credits", k.credits, a);
  o.AddMember("prestige", k.prestige, a);
  o.AddMember("body", k.body, a);
  o.AddMember("mind", k.mind, a);
  o.AddMember("spirit", k.spirit, a);
  o.AddMember("classId", k.classId, a);
  o.AddMember("map", k.contextId, a);
  o.AddMember("x", k.x, a);
  o.AddMember("y", k.y, a);
  o.AddMember("z", k.z, a);
  o.AddMember("rotation", k.rotation, a);
  Value skills(rapidjson::kArrayType);
  for (std::uint8_t level : k.skills) skills.PushBack(level, a);
  o.AddMember("skills", skills, a);
  Value abilities(rapidjson::kArrayType);
  // Each ability slot is written as [ability, value]; the reader wants exactly kKeptAbilitySlots
  // of them.
  for (int i = 0; i < kKeptAbilitySlots; ++i) {
    Value slot(rapidjson::kArrayType);
    slot.PushBack(k.abilities[i], a).PushBack(k.abilityValues[i], a);
    abilities.PushBack(slot, a);
  }
  o.AddMember("abilities", abilities, a);
  o.AddMember("optionByte", k.optionByte, a);
  o.AddMember("activeWeaponSlot", k.activeWeaponSlot, a);
  // The cast makes the count go out as a 64-bit integer, whatever its stored type.
  o.AddMember("numLogins", static_cast<std::int64_t>(k.numLogins), a);
  // Items are written in stored order, any number of them; ClampKeptState later refuses ones that
  // do not fit.
  Value items(rapidjson::kArrayType);
  for (const keptItem_t& it : k.items) {
    Value item(rapidjson::kObjectType);
    item.AddMember("container", it.container, a);
    item.AddMember("slot", it.slot, a);
    item.AddMember("template", it.templateId, a);
    item.AddMember("count", it.count, a);
    item.AddMember("ammo", it.ammo, a);
    items.PushBack(item, a);
  }
  o.AddMember("items", items, a);
  return o;
}

// Field readers: each notes the first field that is missing or malformed.
class FieldReader {
 public:
  // Only the first failure writes to `reason`, so the message names the earliest bad field; the
  // string must outlive the reader.
  explicit FieldReader(std::string* reason) : reason_(reason) {}
  bool ok() const { return ok_; }

  // Once any field has failed this returns null, so every later reader call does nothing and the
  // first reason stays.
  const Value* Member(const Value& object, const char* path, const char* key) {
    if (!ok_) return nullptr;
    if (!object.IsObject()) return Fail(path, key);
    if (!object.HasMember(key)) return Fail(path, key);
    return &object[key];
  }
  // Only JSON integers that fit in int64 and in T's range pass: for an 8-bit unsigned field, 256
  // or -1 fail, and 3.0 fails because it is not an integer.
  template <typename T>
  void Int(const Value& object, const char* path, const char* key, T* out) {
    const Value* v = Member(object, path, key);
    if (v == nullptr) return;
    if (!v->IsInt64() || v->GetInt64() < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v->GetInt64() > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      Fail(path, key);
      return;
    }
    *out = static_cast<T>(v->GetInt64());
  }
  // Any JSON number, integer or not, is read through GetDouble and narrowed to float.
  void Float(const Value& object, const char* path, const char* key, float* out) {
    const Value* v = Member(object, path, key);
    if (v == nullptr) return;
    if (!v->IsNumber()) {
      Fail(path, key);
      return;
    }
    *out = static_cast<float>(v->GetDouble());
  }
  void Bool(const Value& object, const char* path, const char* key, bool* out) {
    const Value* v = Member(object, path, key);
    if (v == nullptr) return;
    if (!v->IsBool()) {
      Fail(path, key);
      return;
    }
    *out = v->GetBool();
  }
  void Name(const Value& object, const char* path, const char* key, char (&out)[64]) {
    const Value* v = Member(object, path, key);
    if (v == nullptr) return;
    if (!v->IsString() || v->GetStringLength() > 63 || std::strlen(v->GetString()) != v->GetStringLength()) {
      Fail(path, key);
      return;
    }
    // Zeroing first leaves every byte after the name zero, not what the buffer held before.
    std::memset(out, 0, sizeof(out));
    std::memcpy(out, v->GetString(), v->GetStringLength());
  }
  // An array of exactly `size` entries.
  const Value* Array(const Value& object, const char* path, const char* key, rapidjson::SizeType size) {
    const Value* v = Member(object, path, key);
    if (v == nullptr) return nullptr;
    // A size of 0 accepts an array of any length; only the items list uses it.
    if (!v->IsArray() || (size != 0 && v->Size() != size)) return Fail(path, key);
    return v;
  }
  // Returns null so Member and Array can hand the failure straight back; the reason reads as, for
  // example, "missing or malformed field kept.items.count".
  const Value* Fail(const char* path, const char* key) {
    if (ok_) *reason_ = std::string("missing or malformed field ") + path + "." + key;
    ok_ = false;
    return nullptr;
  }

 private:
  std::string* reason_;
  bool ok_ = true;
};

// Fields are read in this order, so when several are bad the reason names the first one here.
void ReadCharacter(FieldReader* r, const Value& o, characterData_t* c) {
  r->Name(o, "character", "firstName", c->name);
  r->Name(o, "character", "lastName", c->lastName);
  r->Int(o, "character", "genderFlag", &c->genderFlag);
  r->Int(o, "character", "race", &c->race);
  r->Int(o, "character", "slot", &c->slot);
  r->Int(o, "character", "classId", &c->classId);
  r->Int(o, "character", "map", &c->contextId);
  r->Float(o, "character", "x", &c->x);
  r->Float(o, "character", "y", &c->y);
  r->Float(o, "character", "z", &c->z);
  if (const Value* appearance = r->Array(o, "character", "appearance", kAppearancePairs)) {
    // The loop ends as soon as a pair is bad, leaving later pairs unread.
    for (rapidjson::SizeType i = 0; i < appearance->Size() && r->ok(); ++i) {
      const Value& pair = (*appearance)[i];
      if (!pair.IsArray() || pair.Size() != 2 || !pair[0].IsUint() || !pair[1].IsUint()) {
        r->Fail("character", "appearance");
        break;
      }
      c->appearance[i] = {pair[0].GetUint(), pair[1].GetUint()};
    }
  }
  // An empty first name passes Name but is refused here, and only when nothing earlier failed, so
  // an earlier reason is not overwritten.
  if (r->ok() && c->name[0] == '\0') r->Fail("character", "firstName");
}

void ReadKept(FieldReader* r, const Value& o, keptState_t* k) {
  r->Bool(o, "kept", "present", &k->present);
  r->Int(o, "kept", "level", &k->level);
  r->Int(o, "kept", "experience", &k->experience);
  r->Int(o, "kept", "credits", &k->credits);
  r->Int(o, "kept", "prestige", &k->prestige);
  r->Int(o, "kept", "body", &k->body);
  r->Int(o, "kept", "mind", &k->mind);
  r->Int(o, "kept", "spirit", &k->spirit);
  r->Int(o, "kept", "classId", &k->classId);
  r->Int(o, "kept", "map", &k->contextId);
  r->Float(o, "kept", "x", &k->x);
  r->Float(o, "kept", "y", &k->y);
  r->Float(o, "kept", "z", &k->z);
  r->Float(o, "kept", "rotation", &k->rotation);
  if (const Value* skills = r->Array(o, "kept", "skills", kKeptSkills)) {
    // Levels above 255 are refused because each skill is stored in a byte.
    for (rapidjson::SizeType i = 0; i < skills->Size(); ++i) {
      if (!(*skills)[i].IsUint() || (*skills)[i].GetUint() > 255) {
        r->Fail("kept", "skills");
        break;
      }
      k->skills[i] = static_cast<std::uint8_t>((*skills)[i].GetUint());
    }
  }
  if (const Value* abilities = r->Array(o, "kept", "abilities", kKeptAbilitySlots)) {
    for (rapidjson::SizeType i = 0; i < abilities->Size(); ++i) {
      const Value& slot = (*abilities)[i];
      if (!slot.IsArray() || slot.Size() != 2 || !slot[0].IsInt() || !slot[1].IsInt()) {
        r->Fail("kept", "abilities");
        break;
      }
      k->abilities[i] = slot[0].GetInt();
      k->abilityValues[i] = slot[1].GetInt();
    }
  }
  r->Int(o, "kept", "optionByte", &k->optionByte);
  r->Int(o, "kept", "activeWeaponSlot", &k->activeWeaponSlot);
  r->Int(o, "kept", "numLogins", &k->numLogins);
  // Each item's fields are read under the path "kept.items"; an item is pushed even after one of
  // its fields fails, but the whole read then returns false and the partly read file is dropped.
  if (const Value* items = r->Array(o, "kept", "items", 0)) {
    for (rapidjson::SizeType i = 0; i < items->Size() && r->ok(); ++i) {
      keptItem_t item;
      r->Int((*items)[i], "kept.items", "container", &item.container);
      r->Int((*items)[i], "kept.items", "slot", &item.slot);
      r->Int((*items)[i], "kept.items", "template", &item.templateId);
      r->Int((*items)[i], "kept.items", "count", &item.count);
      r->Int((*items)[i], "kept.items", "ammo", &item.ammo);
      k->items.push_back(item);
    }
  }
}

// Unlike FieldReader::Member, this records no reason; the caller writes its own message.
const Value* MemberOf(const Value& object, const char* key) {
  return object.IsObject() && object.HasMember(key) ? &object[key] : nullptr;
}

// The bytes are taken as UTF-8 through u8string, so non-ASCII names reach the file system intact
// even where narrow paths use another encoding.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

std::string WriteCharacterFile(const characterFile_t& file) {
  rapidjson::Document doc(rapidjson::kObjectType);
  Allocator& a = doc.GetAllocator();
  Value content(rapidjson::kObjectType);
  content.AddMember("character", CharacterObject(file.data, a), a);
  content.AddMember("kept", KeptObject(file.kept, a), a);
  Value played(rapidjson::kObjectType);
  played.AddMember("totalSeconds", static_cast<std::int64_t>(file.played.totalSeconds), a);
  played.AddMember("lastPlayed", static_cast<std::int64_t>(file.played.lastPlayed), a);
  content.AddMember("played", played, a);
  // The digest is taken before `content` is added to the document, because AddMember moves the
  // value and leaves `content` empty.
  const std::string digest = ContentDigest(content);
  doc.AddMember("format", Text(kCharacterFileFormat, a), a);
  doc.AddMember("version", kCharacterFileVersion, a);
  doc.AddMember("content", content, a);
  doc.AddMember("sha256", Text(digest.c_str(), a), a);
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  // One-space indent with arrays on one line; the layout does not matter to the reader, which
  // rehashes the parsed content.
  writer.SetIndent(' ', 1);
  writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  doc.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// Counts bracket nesting outside strings only; a backslash skips the next character, so \" does
// not end a string. Closers at depth 0 are ignored and other malformed JSON is left to the parser.
// For example, {"a":[1]} reaches depth 2.
bool JsonDepthWithin(const std::string& text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (inString) {
      if (ch == '\\') {
        ++i;
      } else if (ch == '"') {
        inString = false;
      }
    } else if (ch == '"') {
      inString = true;
    } else if (ch == '[' || ch == '{') {
      if (++depth > maxDepth) return false;
    } else if ((ch == ']' || ch == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

bool ReadCharacterFile(const std::string& text, characterFile_t* out, std::string* reason) {
  // The parse below is iterative, but the checksum walks the content
  // recursively: nothing nested deeper than a character file is walked.
  if (!JsonDepthWithin(text, kMaxCharacterFileDepth)) {
    *reason = "not a character file (nested deeper than one)";
    return false;
  }
  rapidjson::Document doc;
  // The iterative flag keeps the parser from recursing, so parsing uses no deep stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) {
    *reason = "not a character file (not JSON)";
    return false;
  }
  const Value* format = MemberOf(doc, "format");
  // strcmp stops at the first NUL, so only the text up to any embedded NUL is compared.
  if (format == nullptr || !format->IsString() || std::strcmp(format->GetString(), kCharacterFileFormat) != 0) {
    *reason = "not a character file (no format \"" + std::string(kCharacterFileFormat) + "\")";
    return false;
  }
  const Value* version = MemberOf(doc, "version");
  if (version == nullptr || !version->IsInt()) {
    *reason = "the file has no format version";
    return false;
  }
  // Only exactly this version is read; an older or newer file is refused with both numbers in the
  // reason.
  if (version->GetInt() != kCharacterFileVersion) {
    *reason = "the file's format version " + std::to_string(version->GetInt()) +
              " is not one this program reads (it reads " + std::to_string(kCharacterFileVersion) + ")";
    return false;
  }
  const Value* content = MemberOf(doc, "content");
  const Value* sha = MemberOf(doc, "sha256");
  if (content == nullptr || !content->IsObject() || sha == nullptr || !sha->IsString()) {
    *reason = "missing or malformed field content or sha256";
    return false;
  }
  // The digest is recomputed from the parsed content, so a file whose members were reordered or
  // whose numbers were rewritten fails even if it means the same.
  const std::string digest = ContentDigest(*content);
  if (digest.empty() || digest != sha->GetString()) {
    *reason = "the checksum does not match: the file was changed or damaged";
    return false;
  }
  // Read into a local value, so `out` is left untouched on any failure.
  characterFile_t file;
  FieldReader r(reason);
  // A missing character, kept or played object fails through Member; one that is present but bad
  // fails in its reader.
  if (const Value* c = r.Member(*content, "content", "character")) ReadCharacter(&r, *c, &file.data);
  if (const Value* k = r.Member(*content, "content", "kept")) ReadKept(&r, *k, &file.kept);
  if (const Value* p = r.Member(*content, "content", "played")) {
    r.Int(*p, "played", "totalSeconds", &file.played.totalSeconds);
    r.Int(*p, "played", "lastPlayed", &file.played.lastPlayed);
  }
  if (!r.ok()) return false;
  *out = std::move(file);
  return true;
}

// A position that is not finite is reset even when nothing is kept; every other fix applies only
// to a kept state that is present. Each fix adds one line to the returned list.
std::vector<std::string> ClampKeptState(keptState_t* k) {
  std::vector<std::string> changed;
  if (!std::isfinite(k->x) || !std::isfinite(k->y) || !std::isfinite(k->z)) {
    changed.push_back("a position that is not finite");
    k->x = kStartX;
    k->y = kStartY;
    k->z = kStartZ;
  }
  if (!k->present) return changed;
  ClampKeptValues(k, &changed);
  // Generic, so it serves fields of different integer types; the message keeps the old value, as
  // "credits -5".
  auto atLeastZero = [&changed](auto* value, const char* what) {
    if (*value >= 0) return;
    changed.push_back(std::string(what) + " " + std::to_string(*value));
    *value = 0;
  };
  atLeastZero(&k->credits, "credits");
  atLeastZero(&k->prestige, "prestige");
  atLeastZero(&k->numLogins, "logins");
  // Only slots 0 to 4 are kept; any other value becomes 0.
  if (k->activeWeaponSlot < 0 || k->activeWeaponSlot > 4) {
    changed.push_back("active weapon slot " + std::to_string(k->activeWeaponSlot));
    k->activeWeaponSlot = 0;
  }
  // The && chain is short-circuit, so an item refused for slot, template or count never claims its
  // place; of two items in the same container and slot the first is kept.
  std::set<std::pair<std::int32_t, std::int32_t>> taken;
  std::vector<keptItem_t> items;
  for (const keptItem_t& item : k->items) {
    const bool fits = item.slot >= 0 && item.slot < KeptContainerSize(item.container) &&
                      FindItemTemplate(item.templateId) != nullptr && item.count >= 1 &&
                      taken.insert({item.container, item.slot}).second;
    if (fits) {
      items.push_back(item);
    } else {
      changed.push_back("item " + std::to_string(item.templateId) + " in container " +
                        std::to_string(item.container) + " slot " + std::to_string(item.slot));
    }
  }
  k->items = std::move(items);
  return changed;
}

bool ExportCharacter(sqlite3* database, const std::string& firstName, characterFile_t* out, std::string* reason) {
  std::int64_t userId = 0, slot = 0;
  std::string stored;
  {
    // The block finalizes the lookup before the load job runs on the same connection.
    ms::store::Statement find(database, kFindByName);
    if (!find.ok() || sqlite3_bind_text(find.get(), 1, firstName.c_str(), static_cast<int>(firstName.size()),
                                        SQLITE_TRANSIENT) != SQLITE_OK) {
      *reason = sqlite3_errmsg(database);
      return false;
    }
    const int rc = sqlite3_step(find.get());
    if (rc == SQLITE_DONE) {
      *reason = "no stored character is named " + firstName;
      return false;
    }
    if (rc != SQLITE_ROW) {
      *reason = sqlite3_errmsg(database);
      return false;
    }
    userId = sqlite3_column_int64(find.get(), 0);
    slot = sqlite3_column_int64(find.get(), 1);
    const unsigned char* name = sqlite3_column_text(find.get(), 2);
    // The name as stored is used in messages; it may differ in case from the one asked for.
    stored = name != nullptr ? reinterpret_cast<const char*>(name) : firstName;
  }
  struct result_t {
    bool found = false;
    bool failed = false;
    std::string error;
    characterRecord_t record;
  } result;
  auto* data = new loadCharacterData_t();
  data->userId = static_cast<std::uint64_t>(userId);
  data->slot = static_cast<std::int32_t>(slot);
  // `result` is read right after this call returns, so the completion has to have run by then.
  LoadCharacterJob(
      database, data,
      [](void* context, void* jobData) {
        auto* r = static_cast<result_t*>(context);
        const auto* d = static_cast<const loadCharacterData_t*>(jobData);
        r->failed = d->failed != 0;
        r->error = d->error;
        if (d->result != nullptr) {
          r->found = true;
          r->record = *d->result;
        }
      },
      &result);
  if (result.failed || !result.found) {
    *reason = result.failed ? result.error : "the character " + stored + " could not be read";
    return false;
  }
  out->data = result.record.data;
  // The file carries no account; ImportCharacter sets the owner from its options.
  out->data.userId = 0;
  out->kept = result.record.kept;
  out->played = result.record.played;
  // A file holds what is stored, all of it; what it cannot hold (a number
  // that is not finite) refuses the export rather than leave it out.
  const struct {
    const char* what;
    float value;
  } kNumbers[] = {{"position x", out->data.x}, {"position y", out->data.y}, {"position z", out->data.z},
                  {"kept position x", out->kept.x}, {"kept position y", out->kept.y},
                  {"kept position z", out->kept.z}, {"rotation", out->kept.rotation}};
  for (const auto& n : kNumbers) {
    if (!std::isfinite(n.value)) {
      *reason = "the stored " + std::string(n.what) + " of " + stored + " is not a finite number";
      return false;
    }
  }
  return true;
}

namespace {

// Text from outside that creation would not take: a first name against
// creation's rule, a last name with anything but printable characters.
bool NamesFollowTheRules(const characterData_t& c, std::string* reason) {
  switch (CheckFirstName(c.name)) {
    case FirstNameProblem::kNone:
      break;
    case FirstNameProblem::kTooShort:
    case FirstNameProblem::kTooLong:
      *reason = "the first name is not 3 to 20 characters long";
      return false;
    case FirstNameProblem::kCharacter:
      *reason = "the first name has a character other than letters, digits, '_' and spaces";
      return false;
  }
  for (const char* p = c.lastName; *p != '\0'; ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (ch < 0x20 || ch == 0x7f || ch >= 0x80) {
      *reason = "the last name has a character other than printable ASCII";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ImportCharacter(sqlite3* database, characterFile_t file, const importOptions_t& options,
                     std::vector<std::string>* changes, std::string* reason) {
  changes->clear();
  // A slot of 0 in the options keeps the slot the file names.
  const std::int32_t slot = options.slot == 0 ? file.data.slot : options.slot;
  if (slot < 1 || slot > kCharacterSlots) {
    *reason = "slot " + std::to_string(slot) + " is not a character slot (1-16)";
    return false;
  }
  if (!NamesFollowTheRules(file.data, reason)) return false;
  // The narrowing is only done after the range check above.
  file.data.slot = static_cast<std::uint8_t>(slot);
  file.data.userId = options.userId;
  if (!std::isfinite(file.data.x) || !std::isfinite(file.data.y) || !std::isfinite(file.data.z)) {
    changes->push_back("a position that is not finite");
    file.data.x = kStartX;
    file.data.y = kStartY;
    file.data.z = kStartZ;
  }
  for (const std::string& c : ClampKeptState(&file.kept)) changes->push_back(c);
  if (file.played.totalSeconds < 0 || file.played.lastPlayed < 0) {
    changes->push_back("play time " + std::to_string(std::min(file.played.totalSeconds, file.played.lastPlayed)));
    file.played.totalSeconds = std::max<std::int64_t>(file.played.totalSeconds, 0);
    file.played.lastPlayed = std::max<std::int64_t>(file.played.lastPlayed, 0);
  }
  // The default loses nothing: what would be left out or changed is listed
  // and nothing is stored unless the caller said to keep what fits.
  if (!changes->empty() && !options.keepWhatFits) {
    *reason = "it would leave out or change " + std::to_string(changes->size()) +
              (changes->size() == 1 ? " value" : " values");
    return false;
  }
  auto exec = [database](const char* sql) { return sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
  // IMMEDIATE takes the write lock at the start, so the name and slot checks and the insert all
  // see the same state.
  if (!exec("BEGIN IMMEDIATE")) {
    *reason = sqlite3_errmsg(database);
    return false;
  }
  bool ok = false;
  // A result of 1 means taken and 0 free; any other value falls to the last branch with SQLite's
  // error. The slot is checked only when the name is free, with -1 for not checked.
  const int nameTaken = FirstNameTaken(database, file.data.name);
  const int slotTaken = nameTaken == 0 ? SlotTaken(database, options.userId, slot) : -1;
  if (nameTaken == 1) {
    *reason = std::string("the name ") + file.data.name + " is taken";
  } else if (slotTaken == 1) {
    *reason = "slot " + std::to_string(slot) + " already holds a character";
  } else if (nameTaken == 0 && slotTaken == 0 && InsertCharacter(database, file.data)) {
    saveCharacterData_t save;
    // The id of the row InsertCharacter just added on this connection, used as the key of the kept
    // state.
    save.characterId = static_cast<std::uint64_t>(sqlite3_last_insert_rowid(database));
    save.state = file.kept;
    save.played = file.played;
    // A character with nothing kept starts fresh, as a new one does.
    ok = !file.kept.present || WriteKeptState(database, save);
    if (ok) ok = exec("COMMIT");
    if (!ok) *reason = sqlite3_errmsg(database);
  } else {
    *reason = sqlite3_errmsg(database);
  }
  // Any failure, a failed COMMIT included, rolls back, so no character is left without its kept
  // state.
  if (!ok) exec("ROLLBACK");
  return ok;
}

bool SaveCharacterFile(const std::string& path, const characterFile_t& file, std::string* reason) {
  const std::filesystem::path target = PathOf(path);
  std::filesystem::path temporary = target;
  temporary += ".partial";
  {
    // A link left at the temporary name is removed, never written through.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    // The file is opened only after the old temporary name is removed, so the write always goes to
    // a new file.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    const std::string text = WriteCharacterFile(file);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the test makes a failed final flush count as a failed write.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      *reason = "the file " + path + " cannot be written";
      return false;
    }
  }
  std::error_code error;
  // The rename puts the complete new file in place, so the target is never left half written.
  std::filesystem::rename(temporary, target, error);
  if (error) {
    // Where a rename does not replace a file, the old one goes first.
    std::filesystem::remove(target, error);
    std::filesystem::rename(temporary, target, error);
  }
  if (error) {
    // `error` is reused here only to silence the remove; the reason is set whatever it does.
    std::filesystem::remove(temporary, error);
    *reason = "the file " + path + " cannot be written";
    return false;
  }
  return true;
}

bool LoadCharacterFile(const std::string& path, characterFile_t* out, std::string* reason) {
  std::error_code error;
  const std::filesystem::path source = PathOf(path);
  // The size is checked before reading, so an oversized file is never loaded into memory.
  const auto size = std::filesystem::file_size(source, error);
  if (error) {
    *reason = "the file " + path + " cannot be read";
    return false;
  }
  if (size > kMaxCharacterFileBytes) {
    *reason = "the file " + path + " is too large for a character file";
    return false;
  }
  std::ifstream in(source, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading to the end sets eof, which counts as success; only a failure without eof is refused.
  if (!in && !in.eof()) {
    *reason = "the file " + path + " cannot be read";
    return false;
  }
  return ReadCharacterFile(text, out, reason);
}
