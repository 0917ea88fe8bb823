// The headless game client: plays one session through every server as the
// game client would (login, queue, key exchange, character selection, the
// world, logout), or many sessions straight on the game port in load mode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ms::headless {

struct Options {
  // From the switches the server starts the client with.
  std::uint32_t authHost = 0x7F000001;  // host order
  std::uint16_t authPort = 2106;
  std::string user;
  std::string password;
  std::uint8_t serverId = 0;
  bool haveAuthServer = false;
  // Load mode.
  bool load = false;
  int clients = 1;
  int seconds = 5;
  int maps = 1;
  std::uint16_t gamePort = 8102;
  int walkers = 0;  // sessions whose movement another session measures
  // Where the result goes besides standard output (MARROWSPINDLE_CLIENT_REPORT).
  std::string reportFile;
};

// Reads the client switches (/AuthServer=host:port, /user=, /password=,
// /server=) and the load-mode options (--clients N --seconds S [--maps K]
// [--game-port P]); unknown switches are ignored. False with a reason when
// a value is malformed.
bool ParseOptions(const std::vector<std::string>& args, Options* out, std::string* reason);

// Prints one line per step and appends it to the report file.
class Reporter {
 public:
  explicit Reporter(std::string reportFile);
  void Step(const char* step, const std::string& detail);
  // Prints the failure and returns false.
  bool Fail(const char* step, const std::string& reason);
  void Finish(bool passed);

 private:
  void Write(const std::string& line);
  std::string reportFile_;
};

// One whole play session; true when every step passed.
bool PlaySession(const Options& options, Reporter* reporter);
// Load mode; true when no session failed.
bool RunLoad(const Options& options, Reporter* reporter);

}  // namespace ms::headless
