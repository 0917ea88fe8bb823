/*
 * Answers the host page's HTTP requests: a GET of a compiled-in page file is served without any
 * check; every other request must be GET or POST and pass the gate, after which GETs are routed by
 * path to readers of the desk's callbacks and POSTs go to Change. Readers build JSON with a
 * rapidjson writer; an absent desk callback gives 503 (404 for accounts when they are not shown),
 * and a failing one gives a 409 body with its reason.
 */
#include "page/page_routes.h"

#include <cstdlib>
#include <cstring>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/log.h"
#include "game/store/character_jobs.h"
#include "page/page_assets.h"

namespace ms::page {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

pageAnswer_t Status(int status, const char* text) {
  pageAnswer_t answer;
  answer.status = status;
  answer.type = "text/plain; charset=utf-8";
  answer.body = text;
  return answer;
}

pageAnswer_t Json(const rapidjson::StringBuffer& buffer) {
  pageAnswer_t answer;
  // Only the body is set; status and type keep pageAnswer_t's defaults.
  answer.body.assign(buffer.GetString(), buffer.GetSize());
  return answer;
}

// Writes {"ok":true} or {"ok":false,"reason":...}; only a failure sets status 409.
pageAnswer_t Done(bool ok, const std::string& reason) {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  w.Key("ok");
  w.Bool(ok);
  if (!ok) {
    w.Key("reason");
    w.String(reason.c_str(), static_cast<rapidjson::SizeType>(reason.size()));
  }
  w.EndObject();
  pageAnswer_t answer = Json(buffer);
  if (!ok) answer.status = 409;
  return answer;
}

void Text(JsonWriter* w, const char* key, const std::string& value) {
  w->Key(key);
  w->String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// A number in the query, `name=<digits>`; 0 when absent.
std::uint64_t QueryNumber(const std::string& query, const char* name) {
  // The name must start a &-separated field, so "xlog=5" does not match log. Example: "a=1&log=42"
  // skips "a=1", matches at 4 and returns 42. A non-digit makes the result 0, and only the first
  // 18 digits are read, so the value stays within 64 bits.
  const std::string want = std::string(name) + "=";
  std::size_t at = 0;
  while (at < query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    if (query.compare(at, want.size(), want) == 0) {
      std::uint64_t value = 0;
      for (std::size_t i = at + want.size(); i < end && i < at + want.size() + 18; ++i) {
        if (query[i] < '0' || query[i] > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(query[i] - '0');
      }
      return value;
    }
    at = end + 1;
  }
  return 0;
}

// A name as the window's commands take it: printable, no spaces.
bool PlainName(const std::string& name) {
  // Any byte at or below space, or DEL, is refused; bytes above 0x7F pass.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The body's string fields, from a JSON object; false when it is none.
bool BodyField(const rapidjson::Document& body, const char* key, std::string* out) {
  // A missing key and a non-string value are treated alike.
  const auto it = body.FindMember(key);
  if (it == body.MemberEnd() || !it->value.IsString()) return false;
  out->assign(it->value.GetString(), it->value.GetStringLength());
  return true;
}

// A null snapshot still writes every key, with made 0 and empty arrays, so the page always reads
// the same shape; log lines come from RecentLogLines after logAfter.
void WriteState(JsonWriter* w, const worldSnapshot_t* snapshot, std::uint64_t logAfter) {
  w->StartObject();
  w->Key("made");
  w->Int64(snapshot != nullptr ? snapshot->madeSeconds : 0);
  // Where new characters start, the same on every map.
  w->Key("start");
  w->StartObject();
  w->Key("x");
  w->Double(kStartX);
  w->Key("z");
  w->Double(kStartZ);
  w->EndObject();
  w->Key("maps");
  w->StartArray();
  if (snapshot != nullptr) {
    for (const auto& map : snapshot->maps) {
      w->StartObject();
      w->Key("id");
      w->Uint(map.first);
      Text(w, "name", map.second);
      w->EndObject();
    }
  }
  w->EndArray();
  w->Key("people");
  w->StartArray();
  if (snapshot != nullptr) {
    for (const viewPerson_t& p : snapshot->people) {
      w->StartObject();
      Text(w, "name", p.name);
      Text(w, "account", p.account);
      w->Key("map");
      w->Uint(p.map);
      w->Key("bot");
      w->Bool(p.bot);
      w->Key("level");
      w->Int(p.level);
      w->Key("health");
      w->Int(p.health);
      w->Key("healthMax");
      w->Int(p.healthMax);
      w->Key("x");
      w->Double(p.x);
      w->Key("y");
      w->Double(p.y);
      w->Key("z");
      w->Double(p.z);
      w->Key("since");
      w->Int64(p.sinceSeconds);
      w->EndObject();
    }
  }
  w->EndArray();
  w->Key("controlPoints");
  w->StartArray();
  if (snapshot != nullptr) {
    for (const viewControlPoint_t& c : snapshot->controlPoints) {
      w->StartObject();
      w->Key("map");
      w->Uint(c.map);
      w->Key("x");
      w->Double(c.x);
      w->Key("z");
      w->Double(c.z);
      w->Key("owned");
      w->Bool(c.owned);
      w->EndObject();
    }
  }
  w->EndArray();
  w->Key("log");
  w->StartArray();
  for (const recentLogLine_t& line : RecentLogLines(logAfter)) {
    w->StartObject();
    w->Key("n");
    w->Uint64(line.number);
    Text(w, "text", line.text);
    w->EndObject();
  }
  w->EndArray();
  w->EndObject();
}

pageAnswer_t GetState(const pageDesk_t& desk, const pageRequest_t& request) {
  std::shared_ptr<const worldSnapshot_t> snapshot;
  // An empty snapshot callback leaves the pointer null, which WriteState accepts; an absent or
  // malformed log= in the query gives 0.
  if (desk.snapshot) snapshot = desk.snapshot();
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  WriteState(&w, snapshot.get(), QueryNumber(request.query, "log"));
  return Json(buffer);
}

pageAnswer_t GetCharacters(const pageDesk_t& desk) {
  if (!desk.characters) return Status(503, "not available");
  std::vector<pageCharacter_t> list;
  std::string reason;
  // A failing callback answers with its reason as a 409 body rather than an empty list.
  if (!desk.characters(&list, &reason)) return Done(false, reason);
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartArray();
  for (const pageCharacter_t& c : list) {
    w.StartObject();
    Text(&w, "name", c.name);
    Text(&w, "account", c.account);
    w.Key("slot");
    w.Int(c.slot);
    w.Key("level");
    w.Int(c.level);
    w.Key("map");
    w.Uint(c.map);
    w.Key("lastPlayed");
    w.Int64(c.lastPlayed);
    w.EndObject();
  }
  w.EndArray();
  return Json(buffer);
}

pageAnswer_t GetBackups(const pageDesk_t& desk) {
  if (!desk.backups) return Status(503, "not available");
  std::vector<pageBackup_t> list;
  std::string reason;
  if (!desk.backups(&list, &reason)) return Done(false, reason);
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartArray();
  for (const pageBackup_t& b : list) {
    w.StartObject();
    Text(&w, "time", b.time);
    w.Key("size");
    w.Uint64(b.size);
    w.Key("characters");
    w.Int(b.characters);
    w.Key("ok");
    w.Bool(b.ok);
    w.EndObject();
  }
  w.EndArray();
  return Json(buffer);
}

pageAnswer_t GetAccounts(const pageDesk_t& desk) {
  // Accounts need both accountsShown and the callback; either missing gives 404 with the same text
  // that Change uses.
  if (!desk.accountsShown || !desk.accounts) return Status(404, "no accounts: lan_address is not set");
  std::vector<pageAccount_t> list;
  std::string reason;
  if (!desk.accounts(&list, &reason)) return Done(false, reason);
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartArray();
  for (const pageAccount_t& a : list) {
    w.StartObject();
    Text(&w, "name", a.name);
    w.Key("created");
    w.Int64(a.created);
    w.Key("lastLogin");
    w.Int64(a.lastLogin);
    w.Key("characters");
    w.Int(a.characters);
    w.EndObject();
  }
  w.EndArray();
  return Json(buffer);
}

pageAnswer_t GetExport(const pageDesk_t& desk, const pageRequest_t& request) {
  if (!desk.exportCharacter) return Status(503, "not available");
  const std::string prefix = "name=";
  // The query must begin with name=; everything after it, undecoded, is the name that PlainName
  // then checks.
  if (request.query.compare(0, prefix.size(), prefix) != 0) return Status(400, "name missing");
  const std::string name = request.query.substr(prefix.size());
  if (!PlainName(name)) return Status(400, "malformed name");
  std::string file, reason;
  if (!desk.exportCharacter(name, &file, &reason)) return Done(false, reason);
  pageAnswer_t answer;
  answer.body = std::move(file);
  answer.download = name + ".json";
  return answer;
}

// The changing requests: a JSON object body with the fields they name.
pageAnswer_t Change(const pageDesk_t& desk, const pageRequest_t& request) {
  rapidjson::Document body;
  // Size is checked before parsing, and an empty body stands for an empty object, so /api/backup
  // needs no body.
  if (request.body.size() > kMaxBodyBytes) return Status(413, "too large");
  if (request.body.empty()) {
    body.SetObject();
  } else {
    // Iterative: a body of nested brackets never recurses on a worker's stack.
    body.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(request.body.c_str(),
                                                                                   request.body.size());
    // With StopWhenDone, text after the first complete value is ignored; only a parse error or a
    // non-object is refused.
    if (body.HasParseError() || !body.IsObject()) return Status(400, "malformed body");
  }
  std::string name, password, reason;
  const std::string& path = request.path;
  // Kick and unstuck become a command line such as "kick <name>" posted to the world; a false
  // return from postLine gives the fixed reason.
  if (path == "/api/kick" || path == "/api/unstuck") {
    if (!BodyField(body, "name", &name) || !PlainName(name)) return Status(400, "malformed name");
    if (!desk.postLine) return Status(503, "not available");
    const std::string line = (path == "/api/kick" ? "kick " : "unstuck ") + name;
    return Done(desk.postLine(line), "the world does not take commands now");
  }
  if (path == "/api/backup") {
    if (!desk.backUpNow) return Status(503, "not available");
    return Done(desk.backUpNow(&reason), reason);
  }
  if (path == "/api/accounts/add" || path == "/api/accounts/remove") {
    // Add and remove share the accounts check and the name check; add also needs a string
    // password, and a missing addAccount callback is answered as a missing password.
    if (!desk.accountsShown) return Status(404, "no accounts: lan_address is not set");
    if (!BodyField(body, "name", &name) || !PlainName(name)) return Status(400, "malformed name");
    if (path == "/api/accounts/add") {
      if (!BodyField(body, "password", &password) || !desk.addAccount) return Status(400, "password missing");
      return Done(desk.addAccount(name, password, &reason), reason);
    }
    if (!desk.removeAccount) return Status(503, "not available");
    return Done(desk.removeAccount(name, &reason), reason);
  }
  return Status(404, "not found");
}

}  // namespace

bool IsPageFile(const std::string& method, const std::string& path) {
  // Only GET reaches the page files; a POST to the same path goes through the gate.
  return method == "GET" && FindPageAsset(path.c_str()) != nullptr;
}

pageAnswer_t AnswerRequest(pageGate_t* gate, const pageDesk_t& desk, const pageRequest_t& request) {
  if (IsPageFile(request.method, request.path)) {
    const pageAsset_t* asset = FindPageAsset(request.path.c_str());
    pageAnswer_t answer;
    answer.type = asset->type;
    // The asset's bytes are copied into the body with its content type; the gate is not consulted.
    answer.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
    return answer;
  }
  const bool get = request.method == "GET";
  // Other methods are refused before the gate, so they never count towards an address's refusal.
  if (!get && request.method != "POST") return Status(405, "method not allowed");
  // Only POST counts as changing, so a GET is never checked for origin.
  switch (CheckRequest(gate, request.address, request.key, request.origin, !get, request.nowMs)) {
    case gateVerdict_t::kPass:
      break;
    case gateVerdict_t::kNoKey:
      // Each refusing verdict has its own status: 401, 429 or 403.
      return Status(401, "the page's key is missing or wrong: open the link the program printed at start");
    case gateVerdict_t::kRefused:
      return Status(429, "too many wrong keys from this address: try again in a minute");
    case gateVerdict_t::kWrongOrigin:
      return Status(403, "changes are taken from the page's own origin only");
  }
  // Every POST, whatever its path, goes to Change, which answers unknown paths with 404.
  if (!get) return Change(desk, request);
  if (request.path == "/api/state") return GetState(desk, request);
  if (request.path == "/api/characters") return GetCharacters(desk);
  if (request.path == "/api/backups") return GetBackups(desk);
  if (request.path == "/api/accounts") return GetAccounts(desk);
  if (request.path == "/api/export") return GetExport(desk, request);
  return Status(404, "not found");
}

}  // namespace ms::page
