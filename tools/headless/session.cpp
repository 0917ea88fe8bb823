/*
 * Drives one play session through the login server, possibly the queue server, and then the game
 * server. Each step is reported through the Reporter, and the session stops at the first failure.
 * Login gathers what each hop needs into a Road. The server list entry gives the queue port, and
 * the play packet either names the game server directly or sends the client to the queue, whose
 * redirect must carry the same user id and one-time key. PlaySession then opens the game
 * connection with that token pair and hands over to WorldClient, either for a stay or for a full
 * round from character selection.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/settings.h"
#include "game/net/bignum.h"
#include "tools/game_frames.h"
#include "tools/game_session.h"
#include "tools/headless/session.h"
#include "tools/headless/world_client.h"
#include "tools/login_client.h"
#include "tools/queue_client.h"

namespace ms::headless {
namespace {

using tools::Value;

// Time-out for each wait on a server answer.
constexpr int kTimeoutMs = 10000;
// Longest a stay lasts before the client stops waiting for the server to close the connection.
constexpr int kStayMs = 120000;

// Formats a four-byte address, first byte printed first, with its port, for the report.
std::string Dotted(const std::uint8_t (&a)[4], unsigned port) {
  char text[32];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", a[0], a[1], a[2], a[3], port);
  return text;
}

// Builds the host-order address the connect calls take, with the first byte most significant.
std::uint32_t HostOrder(const std::uint8_t (&a)[4]) {
  return static_cast<std::uint32_t>(a[0]) << 24 | static_cast<std::uint32_t>(a[1]) << 16 |
         static_cast<std::uint32_t>(a[2]) << 8 | a[3];
}

// Carries state from Login to PlaySession. options is a reference, so a Road must not outlive the
// caller's Options.
struct Road {
  const Options& options;
  Reporter* reporter;
  Settings settings;
  tools::LoginReply play;
  tools::QueueRedirect redirect;
  std::uint16_t queuePort = 0;
};

bool Login(Road* road) {
  Reporter* r = road->reporter;
  tools::LoginClient login(tools::MakeLoginCiphers(road->settings));
  if (!login.connection().Connect(road->options.authHost, road->options.authPort)) {
    return r->Fail("login", "cannot connect to the login server");
  }
  if (!login.ReadGreeting(kTimeoutMs)) return r->Fail("login", "no greeting");
  tools::LoginReply reply;
  if (!login.Login(road->options.user, road->options.password, &reply, kTimeoutMs)) {
    return r->Fail("login", "no answer to the login request");
  }
  if (reply.kind != tools::LoginReply::kAccepted) return r->Fail("login", "login refused");
  r->Step("login", "account " + road->options.user);

  tools::LoginReply list;
  if (!login.RequestServerList(&list, kTimeoutMs) || list.kind != tools::LoginReply::kServerList) {
    return r->Fail("server list", "no server list");
  }
  const tools::ServerEntry* entry = nullptr;
  // If the list offers the same id more than once, the last entry wins.
  for (const tools::ServerEntry& e : list.servers) {
    if (e.id == road->options.serverId) entry = &e;
  }
  if (entry == nullptr) return r->Fail("server list", "server " + std::to_string(road->options.serverId) + " not offered");
  r->Step("server list", "server " + std::to_string(entry->id) + " at " + Dotted(entry->address, entry->port));
  tools::ServerEntry chosen = *entry;
  // Recorded whatever kind of play packet follows, so callers receive the queue port even when
  // play is direct.
  road->queuePort = static_cast<std::uint16_t>(chosen.port);

  if (!login.Play(road->options.serverId, &road->play, kTimeoutMs)) return r->Fail("server login", "no play packet");
  // A direct play packet already holds the game server's address and token pair, so they are
  // copied into the redirect and the queue is skipped.
  if (road->play.kind == tools::LoginReply::kPlayDirect) {
    std::memcpy(road->redirect.address, road->play.address, 4);
    road->redirect.port = static_cast<std::uint16_t>(road->play.port);
    road->redirect.userID = road->play.userID;
    road->redirect.oneTimeKey = road->play.oneTimeKey;
    r->Step("server login", "play direct");
    return true;
  }
  // A queue play packet must name the server that was asked for.
  if (road->play.kind != tools::LoginReply::kPlayViaQueue || road->play.serverId != road->options.serverId) {
    return r->Fail("server login", "unexpected play packet");
  }
  r->Step("server login", "play via queue");

  tools::QueueClient queue;
  if (!queue.Connect(HostOrder(chosen.address), static_cast<std::uint16_t>(chosen.port))) {
    return r->Fail("queue", "cannot connect to the queue server");
  }
  if (!queue.Handshake(kTimeoutMs)) return r->Fail("queue", "key offer or ENC OK missing");
  if (!queue.SendToken(road->play.userID, road->play.oneTimeKey) || !queue.ReadRedirect(&road->redirect, kTimeoutMs)) {
    return r->Fail("queue", "no redirect");
  }
  // The game server is greeted with the redirect's pair, so it has to match the pair from the play
  // packet.
  if (road->redirect.userID != road->play.userID || road->redirect.oneTimeKey != road->play.oneTimeKey) {
    return r->Fail("queue", "redirect carries another token pair");
  }
  r->Step("queue", "redirect to " + Dotted(road->redirect.address, road->redirect.port));
  return true;
}

}  // namespace

bool PlaySession(const Options& options, Reporter* reporter, RoadPorts* ports) {
  // Settings start from the defaults, and LoadSettings then overrides them. They supply the login
  // ciphers.
  Road road{options, reporter, DefaultSettings(), {}, {}, 0};
  std::string bad;
  if (!LoadSettings(&road.settings, &bad)) return reporter->Fail("settings", "malformed " + bad);
  if (!Login(&road)) return false;
  // Handed out before the game connection, so a caller has them even when a later step fails.
  if (ports != nullptr) *ports = {road.queuePort, road.redirect.port};

  WorldClient world;
  world.SetHelloValues(road.redirect.userID, road.redirect.oneTimeKey);
  if (!world.Connect(HostOrder(road.redirect.address), road.redirect.port, kTimeoutMs)) {
    return reporter->Fail("key exchange", "connection or exchange failed");
  }
  reporter->Step("key exchange", "session cipher agreed");
  // Stay mode replaces the selection round, and spar then makes the stay wander.
  if (options.stay) return world.StayInWorld(reporter, kTimeoutMs, kStayMs, options.spar);
  return world.PlayFromSelection(reporter, kTimeoutMs, options.spar);
}

}  // namespace ms::headless
