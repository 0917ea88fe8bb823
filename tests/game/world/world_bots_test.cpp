// Bots in the world, driven by a clock the test advances: sparring partners
// that find, approach and hit a player on their period, rewards for the
// player who defeats one, revival, companions that follow and go with their
// owner, bots that leave with their summoner, the bounds on how many, and a
// bot's cost in output (none).
#include <algorithm>
#include <cmath>
#include <string>

#include "data/static_tables.h"
#include "game/world/bots.h"
#include "game/world/channel_timers.h"
#include "game/world/chat.h"
#include "game/world/combat.h"
#include "game/world/commands.h"
#include "game/world/visibility.h"
#include "tests/game/world/world_harness.h"
#include "tests/support/test_support.h"

namespace world_test {
namespace {

float Distance(const mapChannelClient_t* a, const mapChannelClient_t* b) {
  const float* p = a->player->actor->position;
  const float* q = b->player->actor->position;
  return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

float DistanceTo(const mapChannelClient_t* a, const float at[3]) {
  const float* p = a->player->actor->position;
  return std::sqrt((p[0] - at[0]) * (p[0] - at[0]) + (p[1] - at[1]) * (p[1] - at[1]) + (p[2] - at[2]) * (p[2] - at[2]));
}

std::vector<mapChannelClient_t*> Bots(mapChannel_t* channel, botRole_t role) {
  std::vector<mapChannelClient_t*> bots;
  for (const auto& c : channel->clients) {
    if (IsBot(c.get()) && c->bot->role == role) bots.push_back(c.get());
  }
  return bots;
}

std::vector<std::string> SystemMessages(const std::vector<Call>& calls) {
  std::vector<std::string> texts;
  for (const Call& c : calls) {
    if (!c.movement && c.object == 8 && c.method == 553 && c.args.items.size() == 1) texts.push_back(c.args.items[0].text);
  }
  return texts;
}

bool HasCall(const std::vector<Call>& calls, std::uint32_t object, std::uint32_t method) {
  for (const Call& c : calls) {
    if (!c.movement && c.object == object && c.method == method) return true;
  }
  return false;
}

std::uint32_t ActorObjectOf(const mapChannelClient_t* c) { return static_cast<std::uint32_t>(c->player->actor->id); }

class WorldBotsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStaticTables(); }

  void SetUp() override {
    mapChannel_t* c = world_.channel();
    c->effectTimer = c->pendingActionTimer = c->objectTimer = c->fireTimer = c->regenTimer = c->saveTimer = now_;
    c->botTimer = now_;
    c->nextGridUpdate = now_ + 300;
  }

  mapChannel_t* channel() { return world_.channel(); }
  ms::GameRules& rules() { return world_.world()->rules; }

  // One bot step, kBotStepMs after the last.
  void Step() {
    now_ += kBotStepMs;
    RunBots(channel(), now_);
  }
  // The channel's timers every 100 ms for `ms`.
  void RunTimers(std::uint32_t ms) {
    for (std::uint32_t t = 0; t < ms; t += 100) {
      now_ += 100;
      RunChannelTimers(channel(), now_);
    }
  }
  // The player is put at (x, y, z), its grid place following.
  static void Put(mapChannelClient_t* c, float x, float y, float z) {
    actor_t* a = c->player->actor.get();
    a->position[0] = x;
    a->position[1] = y;
    a->position[2] = z;
    MoveInGrid(c);
  }
  std::vector<Call> Type(mapChannelClient_t* c, Peer* peer, const char* text) {
    DispatchValues(c, 136, Tuple({Unicode(text)}));
    return Drain(peer, c);
  }
  // Method 343, action 194 at the target's client id (or its actor id, the
  // id a client knows of another player).
  static void Hit(mapChannelClient_t* by, const mapChannelClient_t* target, bool byActorId = false) {
    const std::int64_t id = byActorId ? target->player->actor->id : static_cast<std::int64_t>(target->id);
    DispatchValues(by, 343, Tuple({Int(194), Int(0), Long(id)}));
  }

  std::uint32_t now_ = 5000000;
  TestChannel world_;
  Peer peer_;
  Peer otherPeer_;
};

// A partner leaves a player beyond 40 units alone, closes to 8 units on one
// who comes within 40, hits on its period for the rules' damage, stops at
// the player's death and goes back to wandering when the player walks off.
TEST_F(WorldBotsTest, PartnerFightsTheNearestPlayerOnItsPeriod) {
  rules().sparAttackMs = 1000;
  rules().sparDamageMin = 5;
  rules().sparDamageMax = 7;
  mapChannelClient_t* me = world_.Enter(&peer_, MakeCharacter("Aldo", "Test", 0, 0, 0));
  Drain(&peer_, me);
  ASSERT_EQ(1, SummonSparring(me, 1));
  mapChannelClient_t* bot = Bots(channel(), botRole_t::kSparring).at(0);
  const float* spawn = bot->bot->spawn;
  EXPECT_GE(Distance(me, bot), 10.0f - 0.01f);
  EXPECT_LE(Distance(me, bot), 20.0f + 0.01f);
  actor_t* mine = me->player->actor.get();

  Put(me, spawn[0] + 300, spawn[1], spawn[2]);
  bool moved = false;
  for (int i = 0; i < 100; ++i) {
    const float before = bot->player->actor->position[0];
    Step();
    moved = moved || bot->player->actor->position[0] != before;
    ASSERT_LE(DistanceTo(bot, spawn), kWanderRadius + 0.01f);
  }
  EXPECT_TRUE(moved) << "it wanders";
  EXPECT_EQ(100, mine->health);

  Put(me, bot->player->actor->position[0] + 35, spawn[1], bot->player->actor->position[2]);
  Drain(&peer_, me);
  int steps = 0;
  while (Distance(me, bot) > kAttackRange + 0.01f && steps++ < 40) Step();
  ASSERT_LE(Distance(me, bot), kAttackRange + 0.01f);
  EXPECT_EQ(100, mine->health) << "no hit while approaching";
  std::vector<Call> seen = Drain(&peer_, me);
  bool walked = false;
  for (const Call& c : seen) walked = walked || (c.movement && c.update.entityId == ActorObjectOf(bot));
  EXPECT_TRUE(walked) << "the player sees it come";

  std::vector<std::uint32_t> hits;
  for (int i = 0; i < 25; ++i) {
    const std::int32_t before = mine->health;
    Step();
    if (mine->health == before) continue;
    hits.push_back(now_);
    EXPECT_GE(before - mine->health, 5);
    EXPECT_LE(before - mine->health, 7);
  }
  ASSERT_EQ(5u, hits.size());
  for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_EQ(1000u, hits[i] - hits[i - 1]);
  seen = Drain(&peer_, me);
  bool resolved = false;
  for (const Call& c : seen) {
    resolved = resolved || (!c.movement && c.object == ActorObjectOf(bot) && c.method == 125 &&
                            c.args.items.at(0) == Int(194));
  }
  EXPECT_TRUE(resolved) << "a hit is sent as a player's action 194";

  mine->health = 1;
  for (int i = 0; i < 10 && mine->dead == 0; ++i) Step();
  ASSERT_EQ(1, mine->dead);
  Drain(&peer_, me);
  for (int i = 0; i < 25; ++i) Step();
  EXPECT_FALSE(HasCall(Drain(&peer_, me), ActorObjectOf(bot), 125)) << "a dead player is not attacked";

  // The player goes 90 units beyond the spawn spot, away from the partner:
  // nowhere within 30 of its spawn is it within 40 of the player.
  mine->dead = 0;
  mine->health = mine->healthMax;
  const float* at = bot->player->actor->position;
  const float away[2] = {spawn[0] - at[0], spawn[2] - at[2]};
  const float length = std::sqrt(away[0] * away[0] + away[1] * away[1]);
  ASSERT_GT(length, 1.0f);
  Put(me, spawn[0] + away[0] / length * 90, spawn[1], spawn[2] + away[1] / length * 90);
  ASSERT_GT(Distance(me, bot), kNoticeRange);
  for (int i = 0; i < 150; ++i) Step();
  EXPECT_EQ(0u, bot->bot->targetId);
  EXPECT_LE(DistanceTo(bot, spawn), kWanderRadius + 0.01f);
  EXPECT_EQ(mine->healthMax, mine->health);
}

// The player whose hit defeats a bot is rewarded once with the rules'
// experience and credits; a companion's defeat rewards its owner.
TEST_F(WorldBotsTest, TheLastHitIsRewardedOnce) {
  enum By { kSummoner, kOther, kCompanion };
  struct Case {
    const char* name;
    By by;
    std::int32_t experience;  // per defeat
  };
  const Case kCases[] = {{"last hit by the summoner", kSummoner, 300},
                         {"last hit by another player, naming its actor", kOther, 300},
                         {"last hit by the summoner's companion", kCompanion, 300},
                         {"a defeat that raises the level", kSummoner, 3000}};
  for (const Case& c : kCases) {
    TestChannel world;
    Peer peer, otherPeer;
    mapChannel_t* ch = world.channel();
    world.world()->rules.experiencePerDefeat = c.experience;
    world.world()->rules.creditsPerDefeat = 25;
    mapChannelClient_t* a = world.Enter(&peer, MakeCharacter("Aldo", "Test", 0, 0, 0));
    mapChannelClient_t* b = world.Enter(&otherPeer, MakeCharacter("Bea", "Test", 5, 0, 0));
    ASSERT_EQ(1, SummonSparring(a, 1)) << c.name;
    mapChannelClient_t* partner = Bots(ch, botRole_t::kSparring).at(0);
    mapChannelClient_t* hitter = c.by == kOther ? b : a;
    if (c.by == kCompanion) {
      mapChannelClient_t* companion = SummonCompanion(a, "");
      ASSERT_NE(nullptr, companion) << c.name;
      actor_t* target = partner->player->actor.get();
      target->health = target->healthMax = 1000;
      Hit(a, partner);
      ASSERT_EQ(partner->id, companion->bot->targetId) << c.name << ": the companion takes up its owner's target";
      EXPECT_EQ(0u, a->player->experience) << c.name;
      target->health = 1;
      for (int i = 0; i < 100 && target->dead == 0; ++i) {
        now_ += kBotStepMs;
        RunBots(ch, now_);
      }
      ASSERT_EQ(1, target->dead) << c.name << ": the companion's hit defeats it";
    } else {
      Drain(&peer, a);
      Hit(hitter, partner, c.by == kOther);
      ASSERT_EQ(1, partner->player->actor->dead) << c.name;
    }
    Hit(hitter, partner);  // a dead bot is no second defeat
    mapChannelClient_t* rewarded = c.by == kOther ? b : a;
    mapChannelClient_t* notRewarded = c.by == kOther ? a : b;
    EXPECT_EQ(static_cast<std::uint32_t>(c.experience), rewarded->player->experience) << c.name;
    EXPECT_EQ(25, rewarded->player->credits) << c.name;
    EXPECT_EQ(0u, notRewarded->player->experience) << c.name;
    EXPECT_EQ(0, notRewarded->player->credits) << c.name;
    if (c.experience == 3000) {
      EXPECT_EQ(2, a->player->actor->level) << c.name;
      std::vector<Call> calls = Drain(&peer, a);
      EXPECT_TRUE(HasCall(calls, ActorObjectOf(a), 452)) << c.name;
      bool levelUp = false;
      for (const Call& call : calls) levelUp = levelUp || (call.method == 299 && call.args == Tuple({Int(2)}));
      EXPECT_TRUE(levelUp) << c.name;
    }
  }
}

// A defeated partner revives after the rules' time at its spawn spot with
// full health, and observers are told as for a player's respawn.
TEST_F(WorldBotsTest, PartnerRevivesAtItsSpawnSpot) {
  rules().respawnSeconds = 3;
  mapChannelClient_t* me = world_.Enter(&peer_, MakeCharacter("Aldo", "Test", 0, 0, 0));
  ASSERT_EQ(1, SummonSparring(me, 1));
  mapChannelClient_t* bot = Bots(channel(), botRole_t::kSparring).at(0);
  RunTimers(1000);  // it comes at the player
  Hit(me, bot);
  actor_t* actor = bot->player->actor.get();
  ASSERT_EQ(1, actor->dead);
  Drain(&peer_, me);
  RunTimers(2800);
  EXPECT_EQ(1, actor->dead) << "still dead before the rules' time";
  for (int waited = 0; waited < 1000 && actor->dead != 0; waited += 100) RunTimers(100);
  ASSERT_EQ(0, actor->dead);
  EXPECT_LT(DistanceTo(bot, bot->bot->spawn), 0.01f);
  EXPECT_EQ(actor->healthMax, actor->health);
  std::vector<Call> calls = Drain(&peer_, me);
  EXPECT_TRUE(HasCall(calls, ActorObjectOf(bot), 171));
  bool health = false;
  for (const Call& c : calls) {
    health = health || (!c.movement && c.object == ActorObjectOf(bot) && c.method == 380 &&
                        c.args.items.at(0) == Int(actor->healthMax));
  }
  EXPECT_TRUE(health);
}

// A companion walks after its owner, appears beside it after a teleport and
// leaves the world with it; observers see it go.
TEST_F(WorldBotsTest, CompanionFollowsAndLeavesWithItsOwner) {
  mapChannelClient_t* me = world_.Enter(&peer_, MakeCharacter("Aldo", "Test", 0, 0, 0));
  mapChannelClient_t* other = world_.Enter(&otherPeer_, MakeCharacter("Bea", "Test", 0, 0, 10));
  mapChannelClient_t* companion = SummonCompanion(me, "Fido");
  ASSERT_NE(nullptr, companion);
  EXPECT_STREQ("Fido", companion->player->actor->firstName);
  EXPECT_STREQ("Companion", companion->player->actor->lastName);
  EXPECT_EQ(me->player->actor->level, companion->player->actor->level);

  // A walk of 50 units at 10 units a second.
  for (int i = 1; i <= 50; ++i) {
    Put(me, static_cast<float>(i), 0, 0);
    now_ += 100;
    if (i % 2 == 0) RunBots(channel(), now_);
  }
  for (int i = 0; i < 40 && Distance(me, companion) > kFollowDistance; ++i) Step();
  EXPECT_LE(Distance(me, companion), kFollowDistance);

  Type(me, &peer_, ".teleport 1 3000 0 3000");
  Step();
  EXPECT_LE(Distance(me, companion), kFollowDistance);

  struct Case {
    const char* name;
    void (*leave)(TestChannel* world, mapChannelClient_t* owner);
  };
  const Case kCases[] = {
      {"logout",
       [](TestChannel*, mapChannelClient_t* owner) {
         DispatchMethod(owner, 820, nullptr, 0);
         DispatchMethod(owner, 10000040, nullptr, 0);
         RemoveClient(owner->channel, owner);
       }},
      {"kick", [](TestChannel* world, mapChannelClient_t*) { RunConsoleLine(world->world(), "kick Cato"); }},
  };
  for (const Case& c : kCases) {
    Peer peer;
    me = world_.Enter(&peer, MakeCharacter("Cato", "Test", 0, 0, 0));
    Put(other, 0, 0, 10);
    const std::size_t before = CountChannelBots(channel());
    companion = SummonCompanion(me, "");
    ASSERT_NE(nullptr, companion) << c.name;
    const std::uint64_t id = companion->id;
    const std::uint32_t actorId = ActorObjectOf(companion);
    Drain(&otherPeer_, other);
    c.leave(&world_, me);
    EXPECT_EQ(nullptr, FindClient(world_.entities(), id)) << c.name;
    EXPECT_EQ(before, CountChannelBots(channel())) << c.name;
    bool gone = false;
    for (const Call& call : Drain(&otherPeer_, other)) {
      gone = gone || (call.object == 5 && call.method == 56 && call.args == Tuple({Int(static_cast<std::int32_t>(actorId))}));
    }
    EXPECT_TRUE(gone) << c.name << ": the observer sees it removed";
  }
}

// Nothing is built or queued for bots: wandering, dying and reviving where
// no player sees them costs no frame, and what is addressed to a bot alone
// is dropped.
TEST_F(WorldBotsTest, BotsCostNoOutput) {
  rules().respawnSeconds = 1;
  mapChannelClient_t* me = world_.Enter(&peer_, MakeCharacter("Aldo", "Test", 0, 0, 0));
  ASSERT_EQ(4, SummonSparring(me, 4));
  ASSERT_NE(nullptr, SummonCompanion(me, ""));
  Put(me, 5000, 0, 5000);
  Step();  // the companion jumps to its owner
  mapChannelClient_t* partner = Bots(channel(), botRole_t::kSparring).at(0);
  Drain(&peer_, me);
  const std::uint64_t queued = me->connection->framesQueued.load();
  world_.world()->framesBuilt = 0;

  for (int i = 0; i < 50; ++i) Step();
  ApplyDamage(channel(), partner, 100000);
  ASSERT_EQ(1, partner->player->actor->dead);
  SendSystemMessage(partner, "to a bot alone");
  for (int i = 0; i < 25; ++i) Step();
  EXPECT_EQ(0, partner->player->actor->dead);
  EXPECT_EQ(0u, world_.world()->framesBuilt);
  EXPECT_EQ(queued, me->connection->framesQueued.load());

  // Where a player sees them, the same steps build frames for it.
  Put(me, partner->player->actor->position[0] + 20, 0, partner->player->actor->position[2]);
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_GT(world_.world()->framesBuilt, 0u);
}

// Each bound refuses with one system message and makes nothing; the chat
// texts are commands, a longer word is not.
TEST_F(WorldBotsTest, BoundsRefuseWithOneMessage) {
  rules().companionsPerPlayer = 2;
  mapChannelClient_t* me = world_.Enter(&peer_, MakeCharacter("Aldo", "Test", 0, 0, 0));
  mapChannelClient_t* other = world_.Enter(&otherPeer_, MakeCharacter("Bea", "Test", 0, 0, 5));
  Drain(&peer_, me);
  struct Case {
    const char* text;
    const char* answer;
    std::size_t botsAfter;
  };
  const Case kCases[] = {
      {".spar", "1 sparring partners are here", 1},
      {".spar 7", "7 sparring partners are here", 8},
      {".spar", "At most 8 sparring partners per player", 8},
      {".spar 9", "Type .spar or .spar N, N from 1 to 8", 8},
      {".spar 0", "Type .spar or .spar N, N from 1 to 8", 8},
      {".companion Bea", "The name Bea is taken", 8},
      {".companion B!", "A companion's name has 3 to 20 letters, digits or _", 8},
      {".companion Fido", "Fido is here to help you", 9},
      {".companion", nullptr, 10},
      {".companion", "At most 2 companions per player", 10},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> answers = SystemMessages(Type(me, &peer_, c.text));
    ASSERT_EQ(1u, answers.size()) << c.text;
    if (c.answer != nullptr) {
      EXPECT_EQ(c.answer, answers[0]) << c.text;
    }
    EXPECT_EQ(c.botsAfter, CountChannelBots(channel())) << c.text;
  }
  EXPECT_FALSE(RunCommand(me, ".sparkle")) << "said as chat";

  // 64 on the map: the next is refused, whoever asks.
  rules().companionsPerPlayer = 100;
  while (CountChannelBots(channel()) < kMaxBotsPerChannel) {
    ASSERT_NE(nullptr, SummonCompanion(me, ""));
    Drain(&peer_, me);
    Drain(&otherPeer_, other);
  }
  for (const char* text : {".spar", ".companion"}) {
    EXPECT_EQ(std::vector<std::string>{"At most 64 bots on this map"}, SystemMessages(Type(other, &otherPeer_, text)))
        << text;
    EXPECT_EQ(kMaxBotsPerChannel, CountChannelBots(channel())) << text;
  }

  EXPECT_EQ(std::vector<std::string>{"64 bots dismissed"}, SystemMessages(Type(me, &peer_, ".dismiss")));
  EXPECT_EQ(0u, CountChannelBots(channel()));
}

// The window's commands act for a player named by first name; bots are no
// players there.
TEST_F(WorldBotsTest, WindowCommandsActForANamedPlayer) {
  auto console = [this](const std::string& line) {
    testing::internal::CaptureStdout();
    RunConsoleLine(world_.world(), line);
    std::vector<std::string> answers;
    for (const std::string& l : ms::test::LogMessages(testing::internal::GetCapturedStdout())) {
      if (l.rfind("INFO Character ", 0) != 0) answers.push_back(l);
    }
    return answers;
  };
  mapChannelClient_t* me = world_.Enter(&peer_, MakeCharacter("Aldo", "Test", 0, 0, 0));
  EXPECT_EQ(std::vector<std::string>{"INFO 2 sparring partners for Aldo"}, console("spar aldo 2"));
  EXPECT_EQ(std::vector<std::string>{"INFO Rex is the companion of Aldo"}, console("companion Aldo Rex"));
  EXPECT_EQ(std::vector<std::string>{"INFO Not a count from 1 to 8: spar NAME [N]"}, console("spar Aldo 9"));
  EXPECT_EQ(std::vector<std::string>{"INFO Nobody named Rex is in the world"}, console("spar Rex"));
  const std::vector<std::string> listed = console("bots");
  ASSERT_EQ(4u, listed.size());
  EXPECT_EQ("INFO 3 bots in the world", listed[0]);
  EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), "INFO   Rex: companion of Aldo, map 1220, health 100/100"));
  EXPECT_EQ((std::vector<std::string>{"INFO 1 player in the world", "INFO   Aldo: map 1220 at (0.0, 0.0, 0.0), level 1"}),
            console("who"));
  std::vector<std::string> texts = SystemMessages(Drain(&peer_, me));
  EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "2 sparring partners are here"));
  EXPECT_EQ(std::vector<std::string>{"INFO 3 bots of Aldo dismissed"}, console("dismiss Aldo"));
  EXPECT_EQ(0u, CountChannelBots(channel()));
}

}  // namespace
}  // namespace world_test
