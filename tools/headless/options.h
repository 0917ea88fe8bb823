// The headless client's options: the switches the server starts it with,
// and the load-mode options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/net/listener.h"

namespace ms::headless {

struct Options {
  // From the switches the server starts the client with.
  std::uint32_t authHost = 0x7F000001;  // host order
  std::uint16_t authPort = 0;  // from /AuthServer=, which is required
  std::string user;
  std::string password;
  std::uint8_t serverId = 0;
  bool haveAuthServer = false;
  // Load mode.
  bool load = false;
  int clients = 1;
  int seconds = 5;
  int maps = 1;
  std::uint16_t gamePort = kDefaultGamePort;
  int walkers = 0;  // sessions whose movement another session measures
  // Paced load: an echo every 100 ms and a movement every second per session.
  bool paced = false;
  int threads = 2;  // client threads serving the paced sessions
  // Paced load against the floor benchmark's program: connections that name
  // their group and actor id, no login; frames enciphered with the key both
  // derive from the actor id, or in the clear with --plain.
  bool floor = false;
  bool plain = false;
  // Soak: sessions dropped at every stage for this many seconds, then the
  // server's memory and descriptors compared with their start.
  int soakSeconds = 0;
  // Stay: enter the world, earn a few credits and stay until the server
  // closes the connection (a stand-in for a player still playing).
  bool stay = false;
  // Spar: on the road, summon a sparring partner, defeat it with action 194
  // and see it revive (--spar; asked for by the end-to-end tests).
  bool spar = false;
  // Arms: two sessions straight to the game port try the weapon, ammunition
  // and armor of the game folder's item properties list (arms.h).
  bool arms = false;
  // Where the result goes besides standard output (MARROWSPINDLE_CLIENT_REPORT).
  std::string reportFile;
};

// Reads the client switches (/AuthServer=host:port, /user=, /password=,
// /server=) and the load-mode options (--clients N --seconds S [--maps K]
// [--game-port P] [--paced [--threads T] [--floor [--plain]]]), --soak S and --arms; unknown switches are
// ignored. False with a reason when a value is malformed.
bool ParseOptions(const std::vector<std::string>& args, Options* out, std::string* reason);

}  // namespace ms::headless
