// The host page's answer to one request, past the HTTP parse: the input is
// "method\ntarget\nkey\norigin\nbody" (a missing field is absent; a key of
// "!" stands for the run's own key). Checks that no hook runs without the
// key, that nothing changes without the page's origin, and that every
// answer carries a known status.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "page/page_routes.h"

namespace {

struct fuzzState_t {
  ms::page::pageGate_t gate;
  ms::page::pageDesk_t desk;
  bool keyed = false;
  bool ownOrigin = false;
};

fuzzState_t* MakeState() {
  auto* state = new fuzzState_t;
  ms::page::MakePageKey(&state->gate);
  state->gate.origins = {"http://127.0.0.1:8080"};
  ms::page::pageDesk_t& d = state->desk;
  auto read = [state] {
    if (!state->keyed) std::abort();
  };
  auto change = [state] {
    if (!state->keyed || !state->ownOrigin) std::abort();
  };
  d.snapshot = [read] {
    read();
    auto s = std::make_shared<worldSnapshot_t>();
    s->people.push_back({"Stayer", "player", 1220, false, 1, 1, 1, 0, 0, 0, 0});
    s->maps.emplace_back(1220, "map");
    return std::shared_ptr<const worldSnapshot_t>(s);
  };
  d.postLine = [change](const std::string& line) {
    change();
    if (line.find_first_of(" \r\n", line.find(' ') + 1) != std::string::npos) std::abort();  // one name only
    return true;
  };
  d.characters = [read](std::vector<ms::page::pageCharacter_t>* out, std::string*) {
    read();
    out->push_back({"Stayer", "player", 1, 1, 1220});
    return true;
  };
  d.exportCharacter = [read](const std::string&, std::string* file, std::string*) {
    read();
    *file = "{}";
    return true;
  };
  d.backups = [read](std::vector<ms::page::pageBackup_t>*, std::string*) {
    read();
    return true;
  };
  d.backUpNow = [change](std::string*) {
    change();
    return true;
  };
  d.accountsShown = true;
  d.accounts = [read](std::vector<ms::page::pageAccount_t>*, std::string*) {
    read();
    return true;
  };
  d.addAccount = [change](const std::string&, const std::string&, std::string*) {
    change();
    return true;
  };
  d.removeAccount = [change](const std::string&, std::string*) {
    change();
    return true;
  };
  return state;
}

bool NextField(const std::string& input, std::size_t* at, std::string* out) {
  if (*at > input.size()) return false;
  const std::size_t end = std::min(input.find('\n', *at), input.size());
  *out = input.substr(*at, end - *at);
  *at = end + 1;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzState_t* state = MakeState();
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  std::string target, key, origin;
  ms::page::pageRequest_t request;
  NextField(input, &at, &request.method);
  NextField(input, &at, &target);
  const bool hasKey = NextField(input, &at, &key);
  const bool hasOrigin = NextField(input, &at, &origin);
  if (at <= input.size()) request.body = input.substr(at);
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query = target.substr(question + 1);
  if (key == "!") key = state->gate.key;
  request.key = hasKey ? key.c_str() : nullptr;
  request.origin = hasOrigin ? origin.c_str() : nullptr;
  request.address = 0x7F000001;
  // Header values reach the page as C strings, as the server hands them on.
  state->keyed = hasKey && std::strcmp(key.c_str(), state->gate.key.c_str()) == 0;
  state->ownOrigin = hasOrigin && std::strcmp(origin.c_str(), "http://127.0.0.1:8080") == 0;
  // Wrong keys would refuse the address for a minute: the clock moves on a
  // minute for each input, so every input is judged on its own.
  static std::uint32_t now = 0;
  now += 60001;
  request.nowMs = now;
  const ms::page::pageAnswer_t answer = ms::page::AnswerRequest(&state->gate, state->desk, request);
  if (answer.status < 200 || answer.status > 503) std::abort();
  if (!state->keyed && answer.status == 200 && !ms::page::IsPageFile(request.method, request.path)) std::abort();
  return 0;
}
