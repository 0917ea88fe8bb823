/*
 * Runs the soak. One full session first finds the queue and game ports. The loop then cycles
 * through the stage table until the time is up, each stage opening a connection, going as far as
 * its point, and returning, so that its client objects are destroyed there. Server usage is read
 * after one warm-up pass and again after the soak, with time given to settle, and must stay within
 * the header's margins. A final full session then has to pass as well.
 */
#include "tools/headless/soak.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "tools/game_frames.h"
#include "tools/headless/server_usage.h"
#include "tools/headless/session.h"
#include "tools/headless/world_client.h"
#include "tools/login_client.h"
#include "tools/queue_client.h"

namespace ms::headless {
namespace {

using Clock = std::chrono::steady_clock;
// Time-out for each wait inside a stage.
constexpr int kTimeoutMs = 10000;
constexpr int kSettleMs = 15000;  // longest the server may take to let dropped sessions go

// State the stages share: the settings for the login ciphers and the ports found by the opening
// session.
struct Soak {
  const Options& options;
  Settings settings;
  RoadPorts ports;
};

// Half of a frame the server waits for the rest of.
const std::vector<std::uint8_t> kHalfFrame = {0x40, 0x00, 0x00, 0x00, 0x01, 0x02};

// Connects and returns at once, without reading the greeting.
bool LoginDroppedAtOnce(Soak* s) {
  tools::LoginClient login(tools::MakeLoginCiphers(s->settings));
  return login.connection().Connect(s->options.authHost, s->options.authPort);
}

// Sends a short frame after the greeting and then returns.
bool LoginDroppedMidFrame(Soak* s) {
  tools::LoginClient login(tools::MakeLoginCiphers(s->settings));
  return login.connection().Connect(s->options.authHost, s->options.authPort) && login.ReadGreeting(kTimeoutMs) &&
         login.SendFrame({0x20, 0x00, 0x01});
}

// Returns after a login the server accepted; a refusal fails the stage.
bool LoginDroppedLoggedIn(Soak* s) {
  tools::LoginClient login(tools::MakeLoginCiphers(s->settings));
  tools::LoginReply reply;
  return login.connection().Connect(s->options.authHost, s->options.authPort) && login.ReadGreeting(kTimeoutMs) &&
         login.Login(s->options.user, s->options.password, &reply, kTimeoutMs) &&
         reply.kind == tools::LoginReply::kAccepted;
}

// Returns after the queue server's first payload, without answering it.
bool QueueDroppedMidHandshake(Soak* s) {
  tools::QueueClient queue;
  std::vector<std::uint8_t> offer;
  return queue.Connect(s->ports.queue) && queue.ReadPayload(&offer, kTimeoutMs);
}

// Sends a made-up token pair after the handshake and returns before any redirect; the stage only
// needs the send to succeed.
bool QueueDroppedWaitingForItsToken(Soak* s) {
  tools::QueueClient queue;
  return queue.Connect(s->ports.queue) && queue.Handshake(kTimeoutMs) && queue.SendToken(0x5A5A, 0xA5A5);
}

// Reads the server's opening parameters, then sends half a frame instead of completing the
// exchange.
bool GameDroppedMidExchange(Soak* s) {
  tools::GameSession session;
  std::uint8_t first[tools::kServerParametersSize];
  return session.ConnectOnly(s->ports.game) && session.connection().ReceiveExact(first, sizeof(first), kTimeoutMs) &&
         session.connection().SendAll(kHalfFrame);
}

bool GameDroppedInSelection(Soak* s) {
  WorldClient client;
  tools::CharacterList list;
  return client.Connect(0x7F000001, s->ports.game, kTimeoutMs) && client.HelloAndList(&list, kTimeoutMs);
}

bool GameDroppedInSelectionMidFrame(Soak* s) {
  WorldClient client;
  tools::CharacterList list;
  return client.Connect(0x7F000001, s->ports.game, kTimeoutMs) && client.HelloAndList(&list, kTimeoutMs) &&
         client.session().connection().SendAll(kHalfFrame);
}

// Slot 1 holds the character the opening session left. The echo shows the client is in the world
// before it returns.
bool GameDroppedInTheWorld(Soak* s) {
  WorldClient client;
  tools::CharacterList list;
  return client.Connect(0x7F000001, s->ports.game, kTimeoutMs) && client.HelloAndList(&list, kTimeoutMs) &&
         client.SelectAndEnter(1, kTimeoutMs) && client.Echo(7, kTimeoutMs);
}

bool GameDroppedInTheWorldMidFrame(Soak* s) {
  WorldClient client;
  tools::CharacterList list;
  return client.Connect(0x7F000001, s->ports.game, kTimeoutMs) && client.HelloAndList(&list, kTimeoutMs) &&
         client.SelectAndEnter(1, kTimeoutMs) && client.session().connection().SendAll(kHalfFrame);
}

// One soak stage: a report name and the function that takes a connection to its point, returning
// false if it could not.
struct stage_t {
  const char* name;
  bool (*run)(Soak* s);
};

// The soak loop takes these in this order, wrapping round after the last.
constexpr stage_t kStages[] = {
    {"login, dropped at once", LoginDroppedAtOnce},
    {"login, dropped halfway through a frame", LoginDroppedMidFrame},
    {"login, dropped logged in", LoginDroppedLoggedIn},
    {"queue, dropped during its handshake", QueueDroppedMidHandshake},
    {"queue, dropped waiting for its token", QueueDroppedWaitingForItsToken},
    {"game, dropped during the key exchange", GameDroppedMidExchange},
    {"game, dropped in character selection", GameDroppedInSelection},
    {"game, dropped in selection halfway through a frame", GameDroppedInSelectionMidFrame},
    {"game, dropped in the world", GameDroppedInTheWorld},
    {"game, dropped in the world halfway through a frame", GameDroppedInTheWorldMidFrame},
};

std::string Figures(const ServerUsage& u) {
  return std::to_string(u.residentKiB) + " KiB, " + std::to_string(u.openFiles) + " descriptors";
}

// Each figure may grow by at most its margin: 20 descriptors before allow up to 24 after, and
// 100000 KiB allow up to 116384.
bool WithinMargin(const ServerUsage& before, const ServerUsage& after) {
  return after.openFiles <= before.openFiles + kSoakDescriptorMargin &&
         after.residentKiB <= before.residentKiB + kSoakMemoryMarginKiB;
}

}  // namespace

bool RunSoak(const Options& options, Reporter* reporter) {
  Soak soak{options, DefaultSettings(), {}};
  std::string bad;
  if (!LoadSettings(&soak.settings, &bad)) return reporter->Fail("settings", "malformed " + bad);
  // One whole session first: it finds the ports and leaves a character in
  // slot 1 for the stages in the world.
  if (!PlaySession(options, reporter, &soak.ports)) return false;

  // Each stage once before the figures are taken, so that what the server
  // keeps for good (a map's chat channel, its grid cells) is in them.
  for (const stage_t& stage : kStages) {
    // A failed warm-up stage ends the run before any figures are taken.
    if (!stage.run(&soak)) return reporter->Fail("soak", std::string("warm-up: ") + stage.name);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ServerUsage before;
  // Without /proc the soak still runs, but the usage check is skipped.
  const bool measured = ReadServerUsage(&before);

  std::uint64_t sessions = 0;
  const auto end = Clock::now() + std::chrono::seconds(options.soakSeconds);
  while (Clock::now() < end) {
    // The count picks the stage, so the stages run in turn: session 13 runs index 3, the queue
    // handshake stage.
    const stage_t& stage = kStages[sessions % (sizeof(kStages) / sizeof(kStages[0]))];
    // A stage that fails mid-soak ends the run at once.
    if (!stage.run(&soak)) return reporter->Fail("soak", std::string("session failed: ") + stage.name);
    ++sessions;
  }
  reporter->Step("soak", std::to_string(sessions) + " sessions dropped at " +
                             std::to_string(sizeof(kStages) / sizeof(kStages[0])) + " stages in " +
                             std::to_string(options.soakSeconds) + " s");

  if (measured) {
    ServerUsage after;
    const auto settle = Clock::now() + std::chrono::milliseconds(kSettleMs);
    // Reads again every 200 ms until the figures are back within the margin, for at most
    // kSettleMs. A failed read also ends the wait.
    while (ReadServerUsage(&after) && !WithinMargin(before, after) && Clock::now() < settle) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const std::string figures = "before " + Figures(before) + "; after " + Figures(after);
    // The last reading decides, so figures still high at the deadline fail the soak.
    if (!WithinMargin(before, after)) return reporter->Fail("soak usage", figures);
    reporter->Step("soak usage", figures);
  } else {
    reporter->Step("soak usage", "not measured (no /proc)");
  }
  // A normal session at the end shows the server still serves after the soak.
  return PlaySession(options, reporter);
}

}  // namespace ms::headless
