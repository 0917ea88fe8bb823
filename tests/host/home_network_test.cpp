// Play with friends through the program's own servers: 127.0.0.2 stands for
// this computer's address on the home network, and a friend's client
// connects from it.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/socket_address.h"
#include "common/settings.h"
#include "host/run.h"
#include "host/servers.h"
#include "platform/system.h"
#include "tests/support/test_support.h"
#include "tools/game_session.h"
#include "tools/login_client.h"
#include "tools/queue_client.h"

namespace ms {
namespace {

// Every receive and reply below waits up to this many milliseconds for one frame, so a loop that
// skips frames can wait longer in total.
constexpr int kWaitMs = 5000;
constexpr std::uint32_t kHost = 0x7F000001;
constexpr std::uint32_t kLan = 0x7F000002;

Settings HomeSettings(bool lan) {
  Settings settings = host::ProgramDefaults();
  settings.database = kMemoryDatabase;
  std::string bad;
  EXPECT_TRUE(LoadSettings(&settings, &bad)) << bad;
  if (lan) {
    settings.lanAddress = "127.0.0.2";
    settings.accountsOpen = true;
  }
  return settings;
}

// The next method call other than a movement update; 0 when none comes.
std::uint32_t NextMethod(tools::GameSession* session, tools::ServerFrame* frame = nullptr) {
  // Each receive waits up to kWaitMs afresh, and movement frames are dropped so another player's
  // moves never stand in for a reply. Only the returned frame is copied out; after a failed or
  // timed-out receive, `frame` keeps what it held.
  tools::ServerFrame f;
  for (;;) {
    if (!tools::ReceiveServerFrame(session->connection().handle(), &session->cipher(), kWaitMs, &f)) return 0;
    if (f.kind != tools::ServerFrameKind::kMovement) {
      if (frame != nullptr) *frame = f;
      return f.method;
    }
  }
}

// Reads and discards other methods until `method` arrives; false when a receive fails first. The
// loop's condition does all the work.
bool WaitFor(tools::GameSession* session, std::uint32_t method) {
  std::uint32_t got = 0;
  while ((got = NextMethod(session)) != 0 && got != method) {
  }
  return got == method;
}

// The first argument is a dictionary laid out as a flat list of alternating keys and values. A
// slot is empty only when its "CharacterData" value has kind kNone; no arguments, no such key, or
// a key in the last place with no value after it all count as not empty. For items
// {"CharacterData", none}, i = 0 passes 0 + 1 < 2 and the none value gives true.
bool SlotEmpty(const tools::ServerCall& slot) {
  if (slot.args.items.empty()) return false;
  const tools::Value& dict = slot.args.items[0];
  for (std::size_t i = 0; i + 1 < dict.items.size(); i += 2) {
    if (dict.items[i].text == "CharacterData") return dict.items[i + 1].kind == tools::ValueKind::kNone;
  }
  return false;
}

// What Road fills in, read by the test after it returns; both addresses are host-order numbers
// comparable with kHost and kLan.
struct road_t {
  std::uint32_t offered = 0;     // the queue's address in the server list
  std::uint32_t redirected = 0;  // the game server's address in the redirect
  tools::GameSession game;
  tools::CharacterList list;
};

// Login, queue, key exchange and the hello, from `from` to `to`.
void Road(const test::ProgramEnvironment& env, const Settings& settings, std::uint32_t to, std::uint32_t from,
          const std::string& user, const std::string& password, road_t* road) {
  // The ASSERTs here end only Road, not the calling test, so a failed step leaves `road` partly
  // filled while the test goes on to its next checks.
  tools::LoginClient login(tools::MakeLoginCiphers(settings));
  ASSERT_TRUE(login.Connect(to, env.login, from));
  ASSERT_TRUE(login.ReadGreeting(kWaitMs));
  tools::LoginReply reply;
  ASSERT_TRUE(login.Login(user, password, &reply, kWaitMs));
  ASSERT_EQ(tools::LoginReply::kAccepted, reply.kind) << user;
  ASSERT_TRUE(login.RequestServerList(&reply, kWaitMs));
  ASSERT_EQ(1u, reply.servers.size());
  // The entry holds the address in network byte order; the queue is then reached at exactly this
  // address.
  road->offered = LoadBE32(reply.servers[0].address);
  ASSERT_TRUE(login.Play(102, &reply, kWaitMs));
  tools::QueueClient queue;
  ASSERT_TRUE(queue.Connect(road->offered, env.queue, from));
  ASSERT_TRUE(queue.Handshake(kWaitMs));
  // userID and oneTimeKey come from the reply to Play, which reused `reply`; the queue answers
  // them with a redirect carrying its own pair.
  ASSERT_TRUE(queue.SendToken(reply.userID, reply.oneTimeKey));
  tools::QueueRedirect redirect;
  ASSERT_TRUE(queue.ReadRedirect(&redirect, kWaitMs));
  road->redirected = LoadBE32(redirect.address);
  ASSERT_EQ(env.game, redirect.port);
  // The game connection uses the redirect's address and pair, not the login's; the character list
  // arriving is what shows the hello was accepted.
  ASSERT_TRUE(road->game.Connect(road->redirected, env.game, from, kWaitMs));
  ASSERT_TRUE(road->game.SendHello(redirect.userID, redirect.oneTimeKey));
  ASSERT_TRUE(road->game.ReceiveCharacterList(&road->list, kWaitMs));
}

// Create must be answered with kAnswerCreated before slot 1 is selected. The three calls after
// enter-world go out back to back, and only the answer to the last one, method 202, is awaited; as
// in Road, a failed ASSERT returns from this helper only.
void CreateAndEnter(tools::GameSession* game, const std::string& firstName) {
  tools::CreationRequest request;
  request.firstName = firstName;
  ASSERT_TRUE(game->Create(request));
  ASSERT_TRUE(WaitFor(game, tools::kAnswerCreated)) << firstName;
  ASSERT_TRUE(game->Select(1));
  ASSERT_TRUE(WaitFor(game, tools::kAnswerEnterWorld));
  ASSERT_TRUE(game->Call(255, tools::Tuple({})));
  ASSERT_TRUE(game->Call(107, tools::Tuple({})));
  ASSERT_TRUE(game->Call(202, tools::Tuple({tools::Long(7)})));
  ASSERT_TRUE(WaitFor(game, 202)) << firstName << " in the world";
}

// Each step gets its own x, so a move is recognised by x alone: step 1 gives (895 + 1) * 256 =
// 229376.
std::int32_t StepX(std::int32_t step) { return (895 + step) * 256; }

// True when the other player's move to `step` arrives within the wait.
bool SeesAMove(tools::GameSession* session, std::int32_t step) {
  // Frames that are not movement, or that move to another x, are skipped; false once a receive
  // fails or times out.
  tools::ServerFrame f;
  while (tools::ReceiveServerFrame(session->connection().handle(), &session->cipher(), kWaitMs, &f)) {
    if (f.kind == tools::ServerFrameKind::kMovement && f.movement.x == StepX(step)) return true;
  }
  return false;
}

bool Move(tools::GameSession* session, std::int32_t step) {
  // Only x varies with the step; y and z stay fixed, scaled by 256 like x.
  tools::ClientMovement m{StepX(step), 308 * 256, 347 * 256, 1, 0, 0, 0};
  return session->SendSubs({tools::ClientMovementSub(m)});
}

TEST(HomeNetworkTest, TwoPlayersOnTwoAddressesShareOneWorldWithTheirOwnCharacters) {
  test::ProgramEnvironment env;
  const Settings settings = HomeSettings(true);
  auto servers = host::MakeProgramServers();
  servers->BringUpFirstHalf(settings);
  ASSERT_TRUE(servers->BringUpSecondHalf());

  road_t friendRoad;
  Road(env, settings, kLan, kLan, "friend", "pass1", &friendRoad);
  EXPECT_EQ(kLan, friendRoad.offered) << "the queue at the address the friend reached";
  EXPECT_EQ(kLan, friendRoad.redirected);
  ASSERT_EQ(16u, friendRoad.list.slots.size()) << "a new account lists 16 empty slots";
  for (const tools::ServerCall& slot : friendRoad.list.slots) EXPECT_TRUE(SlotEmpty(slot));
  CreateAndEnter(&friendRoad.game, "Friendly");

  road_t hostRoad;
  Road(env, settings, kHost, kHost, settings.accountUser, settings.accountPassword, &hostRoad);
  EXPECT_EQ(kHost, hostRoad.offered);
  EXPECT_EQ(kHost, hostRoad.redirected);
  ASSERT_EQ(16u, hostRoad.list.slots.size());
  for (const tools::ServerCall& slot : hostRoad.list.slots) EXPECT_TRUE(SlotEmpty(slot)) << "not the friend's";
  CreateAndEnter(&hostRoad.game, "Hostly");

  // Each sees the other move.
  ASSERT_TRUE(Move(&hostRoad.game, 1));
  // Different steps keep the second check from being met by the first move.
  EXPECT_TRUE(SeesAMove(&friendRoad.game, 1));
  ASSERT_TRUE(Move(&friendRoad.game, 2));
  EXPECT_TRUE(SeesAMove(&hostRoad.game, 2));

  // TakeDown comes before StopGame in each test of this file.
  servers->TakeDown();
  servers->StopGame();
}

// A game connection whose hello carries no login's pair, from an address
// with no recent login, plays no account: it is closed.
TEST(HomeNetworkTest, AHelloThatNoLoginLetsInIsClosed) {
  test::ProgramEnvironment env;
  const Settings settings = HomeSettings(true);
  auto servers = host::MakeProgramServers();
  servers->BringUpFirstHalf(settings);
  ASSERT_TRUE(servers->BringUpSecondHalf());
  tools::GameSession stranger;
  ASSERT_TRUE(stranger.Connect(kLan, env.game, 0x7F000005, kWaitMs));
  ASSERT_TRUE(stranger.SendHello(0x1234, 0x5678));
  EXPECT_TRUE(stranger.connection().WaitForClose(kWaitMs));
  servers->TakeDown();
  servers->StopGame();
}

#if defined(__linux__)
// Local addresses of the sockets listening on `ports`, as the system lists
// them ("127.0.0.1:2106").
std::set<std::string> ListeningOn(const std::vector<std::uint16_t>& ports) {
  // Only IPv4 sockets are in /proc/net/tcp, and its first line is a header. The local field is hex
  // "ADDRESS:PORT", so "0100007F:083A" gives port 2106 and, after the swap, 127.0.0.1. The set
  // merges duplicate address and port pairs.
  std::set<std::string> found;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state != "0A") continue;  // LISTEN
    const std::uint32_t address = static_cast<std::uint32_t>(std::stoul(local.substr(0, 8), nullptr, 16));
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16));
    for (std::uint16_t p : ports) {
      if (p != port) continue;
      // The kernel writes the address in the machine's byte order.
      found.insert(DottedIPv4(__builtin_bswap32(address)) + ":" + std::to_string(port));
    }
  }
  return found;
}

TEST(HomeNetworkTest, OnlyLoopbackListensUnlessALanAddressIsSet) {
  // Each pass builds its own environment and servers. Because the sets must be equal, no other
  // address, such as a wildcard one, may listen on the three ports.
  for (bool lan : {false, true}) {
    test::ProgramEnvironment env;
    auto servers = host::MakeProgramServers();
    servers->BringUpFirstHalf(HomeSettings(lan));
    ASSERT_TRUE(servers->BringUpSecondHalf());
    std::set<std::string> want;
    for (std::uint16_t port : {env.login, env.queue, env.game}) {
      want.insert("127.0.0.1:" + std::to_string(port));
      if (lan) want.insert("127.0.0.2:" + std::to_string(port));
    }
    EXPECT_EQ(want, ListeningOn({env.login, env.queue, env.game})) << (lan ? "with" : "without") << " lan_address";
    servers->TakeDown();
    servers->StopGame();
  }
}
#endif

}  // namespace
}  // namespace ms
