// The game server's bootstrap and stop, and the whole road of one connection
// from the key exchange through selection into the world and back.
#include <gtest/gtest.h>

#include <memory>

#include "data/static_tables.h"
#include "game/net/listener.h"
#include "game/select/character_selection.h"
#include "game/world/channel_lookup.h"
#include "game/world/entities.h"
#include "game/world/map_channel.h"
#include "host/game_bootstrap.h"
#include "router/router.h"
#include "tools/game_session.h"

namespace ms {
namespace {

constexpr int kWaitMs = 5000;

// The next method call, passing over movement updates; a missing call fails
// the test.
tools::ServerCall Next(tools::GameSession* session) {
  tools::ServerCall call;
  for (;;) {
    tools::ServerFrame frame;
    if (!tools::ReceiveServerFrame(session->connection().handle(), &session->cipher(), kWaitMs, &frame)) {
      ADD_FAILURE() << "no frame";
      return call;
    }
    if (frame.kind == tools::ServerFrameKind::kMovement) continue;
    call.objectId = frame.objectId;
    call.method = frame.method;
    EXPECT_TRUE(tools::DecodeServerValue(frame.args.data(), frame.args.size(), &call.args));
    return call;
  }
}

// Calls until the echo (202) of `marker`; returns what came before it.
std::vector<tools::ServerCall> UntilEcho(tools::GameSession* session, std::int64_t marker) {
  std::vector<tools::ServerCall> calls;
  EXPECT_TRUE(session->Call(202, tools::Tuple({tools::Long(marker)})));
  for (int i = 0; i < 200; ++i) {
    tools::ServerCall call = Next(session);
    if (call.method == 0) break;
    if (call.method == 202 && call.args == tools::Tuple({tools::Long(marker)})) return calls;
    calls.push_back(call);
  }
  ADD_FAILURE() << "no echo";
  return calls;
}

// Stops the game server however the test ends, so no thread outlives it.
struct StopAtEnd {
  host::gameServer_t* server;
  ~StopAtEnd() { host::StopGameServer(server); }
};

TEST(GameBootstrapTest, StartsEveryPartAndAConnectionWalksIntoTheWorldAndBack) {
  mz::Router router;  // the one the host hands in, not the program's; outlives the server
  auto server = std::make_unique<host::gameServer_t>();
  StopAtEnd stop{server.get()};
  Settings settings = DefaultSettings();
  settings.database = kMemoryDatabase;
  settings.gamePort = 0;
  ASSERT_TRUE(host::StartGameServer(server.get(), settings, &router));
  EXPECT_TRUE(router.IsRegistered("game_server"));
  mapChannelList_t* world = &server->world;
  ASSERT_NE(nullptr, world->channels);
  ASSERT_EQ(static_cast<std::int32_t>(mapInfoCount), world->count);
  EXPECT_EQ(1115u, world->channels[0].contextId);
  EXPECT_EQ(&world->channels[0], FindMapChannel(&world->lookup, 1115));
  const std::uint16_t port = server->listener.port;
  ASSERT_NE(0, port);

  tools::GameSession session;
  ASSERT_TRUE(session.Connect(port, kWaitMs));
  ASSERT_TRUE(session.SendHello());
  tools::CharacterList list;
  ASSERT_TRUE(session.ReceiveCharacterList(&list, kWaitMs));
  tools::CreationRequest request;
  request.firstName = "Aria";
  ASSERT_TRUE(session.Create(request));
  EXPECT_EQ(tools::kAnswerCreated, Next(&session).method);
  for (int slot = 1; slot <= 16; ++slot) ASSERT_EQ(tools::kAnswerSlotInfo, Next(&session).method);
  ASSERT_TRUE(session.Select(1));
  EXPECT_EQ(tools::kAnswerSelected, Next(&session).method);
  EXPECT_EQ(tools::kAnswerSelectedSecond, Next(&session).method);
  EXPECT_EQ(tools::kAnswerEnterWorld, Next(&session).method);

  // The next frame hands the connection to the world; 107 then enters.
  ASSERT_TRUE(session.Call(255, tools::Tuple({})));
  ASSERT_TRUE(session.Call(107, tools::Tuple({})));
  std::vector<tools::ServerCall> entry = UntilEcho(&session, 42);
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(8u, entry[0].objectId);
  EXPECT_EQ(105u, entry[0].method);
  EXPECT_EQ(tools::Tuple({tools::Unicode("Aria Vantreck")}), entry[0].args);
  EXPECT_NE(nullptr, FindClient(&world->entities, 4097));

  ASSERT_TRUE(session.Call(820, tools::Tuple({})));
  EXPECT_EQ(819u, Next(&session).method);
  ASSERT_TRUE(session.Call(10000040, tools::Tuple({})));
  ASSERT_TRUE(session.ReceiveCharacterList(&list, kWaitMs)) << "back in selection";

  host::StopGameServer(server.get());
  EXPECT_EQ(nullptr, server->world.channels);
  EXPECT_EQ(0, server->listener.port);
  EXPECT_TRUE(session.connection().WaitForClose(kWaitMs)) << "the stop closes the connection";
}

}  // namespace
}  // namespace ms
