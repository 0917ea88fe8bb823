// What the host page asks and what it may do, without the HTTP server:
// one request in, one answer out. The data comes from the desk, which the
// host fills with hooks to the world's published copy, the store's worker
// and the window's commands; no hook takes a world lock or waits on the
// world thread. Request threads of the page server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/world/world_view.h"
#include "page/page_gate.h"

namespace ms::page {

// The largest request body taken (a form with a name and a password).
inline constexpr std::size_t kMaxBodyBytes = 4096;

struct pageCharacter_t {
  std::string name, account;
  std::int32_t slot = 0, level = 0;
  std::uint32_t map = 0;
  std::int64_t lastPlayed = 0;  // seconds since 1970 of its last save; 0: never saved
};

struct pageBackup_t {
  std::string time;
  std::uint64_t size = 0;
  int characters = -1;
  bool ok = false;
};

struct pageAccount_t {
  std::string name;
  std::int64_t created = 0, lastLogin = 0;
  int characters = 0;
};

// The hooks; an unset one answers 503. Each returns false with the reason.
struct pageDesk_t {
  std::function<std::shared_ptr<const worldSnapshot_t>()> snapshot;
  // Hands a line to the world as if typed into the window ("kick NAME").
  std::function<bool(const std::string& line)> postLine;
  std::function<bool(std::vector<pageCharacter_t>*, std::string*)> characters;
  // The character file of one character, by first name.
  std::function<bool(const std::string& name, std::string* file, std::string*)> exportCharacter;
  std::function<bool(std::vector<pageBackup_t>*, std::string*)> backups;
  std::function<bool(std::string*)> backUpNow;
  // Accounts: shown only while `accountsShown` (friends may play).
  bool accountsShown = false;
  std::function<bool(std::vector<pageAccount_t>*, std::string*)> accounts;
  std::function<bool(const std::string& name, const std::string& password, std::string*)> addAccount;
  std::function<bool(const std::string& name, std::string*)> removeAccount;
};

struct pageRequest_t {
  std::string method;  // "GET", "POST"
  std::string path;    // without the query
  std::string query;
  const char* key = nullptr;     // the X-Page-Key header, null when absent
  const char* origin = nullptr;  // the Origin header, null when absent
  std::uint32_t address = 0;     // IPv4, host order
  std::string body;
  std::uint32_t nowMs = 0;
};

struct pageAnswer_t {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::string download;  // a file name: the answer is a download
};

// True for the page's own files, which need no key.
bool IsPageFile(const std::string& method, const std::string& path);
pageAnswer_t AnswerRequest(pageGate_t* gate, const pageDesk_t& desk, const pageRequest_t& request);

}  // namespace ms::page
