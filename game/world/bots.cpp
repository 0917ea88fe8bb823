/*
 * Builds bots from the same client structures the world uses for players and drives them on each
 * bot step. A summon checks the per-player and per-channel bounds, picks a spot and a free name,
 * fills a character record with the summoner's class and level and a randomized look, then
 * registers the client, adds it to the channel under its lock and calls EnterWorld. RunBots gives
 * each bot one step: a sparring partner fights the nearest fightable player in notice range or
 * wanders around its spawn, and a companion fights the target NoteHit gave it or follows behind
 * its owner. A dead bot revives once the rules' respawn time has passed. Every random draw
 * advances the world's shared random state.
 */
#include "game/world/bots.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/static_tables.h"
#include "game/net/packet_writer.h"
#include "game/store/character_jobs.h"
#include "game/world/broadcast.h"
#include "game/world/channel_clients.h"
#include "game/world/chat.h"
#include "game/world/chat_channels.h"
#include "game/world/combat.h"
#include "game/world/entities.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/progression.h"
#include "game/world/visibility.h"
#include "game/world/world_entry.h"
#include "game/world/world_protocol.h"
#include "game/world/world_random.h"

namespace {

constexpr float kPi = 3.14159265f;
// 7 units a second over a 200 ms step gives 1.4 units per step.
constexpr float kStepUnits = kBotSpeed * static_cast<float>(kBotStepMs) / 1000.0f;
// A walker is there when this close to the spot it walks to.
constexpr float kArrived = 0.5f;
// Rest between two walks of a wandering partner, milliseconds.
constexpr std::int32_t kRestMinMs = 1000;
// A rest lasts kRestMinMs plus a draw below this, so 1000 to 3999 ms.
constexpr std::int32_t kRestSpreadMs = 3000;
constexpr const char* kSparringLastName = "Sparring";
constexpr const char* kCompanionLastName = "Companion";
// Names are two or three of these; they read like names and stay within the
// creation rules (3 to 20 letters).
constexpr const char* kSyllables[] = {"ka", "lo", "ren", "mi", "dar", "sel", "vo", "tha", "ri", "bel",
                                      "gor", "an", "is", "mar", "en", "tu", "sha", "nor", "ve", "li"};
constexpr int kSyllableCount = static_cast<int>(sizeof(kSyllables) / sizeof(kSyllables[0]));
// Random names tried before a number is appended.
constexpr int kNameTries = 64;

actor_t* ActorOf(const mapChannelClient_t* client) { return client->player->actor.get(); }

float Distance(const float a[3], const float b[3]) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::int32_t Random(mapChannel_t* channel) { return WorldRandom(&channel->world->random); }

// A uniform angle and a radius in [low, high] around `center`, on its height.
void PointAround(mapChannel_t* channel, const float center[3], float low, float high, float out[3]) {
  // The draw modulo 3600 picks the angle in tenths of a degree; the radius draw modulo 1001 over
  // 1000 covers 0 to 1 inclusive, so with low 10, high 20 and a draw of 500 the radius is 15. The
  // height is kept; only x and z change.
  const float angle = static_cast<float>(Random(channel) % 3600) * (2.0f * kPi / 3600.0f);
  const float radius = low + (high - low) * static_cast<float>(Random(channel) % 1001) / 1000.0f;
  out[0] = center[0] + radius * std::cos(angle);
  out[1] = center[1];
  out[2] = center[2] + radius * std::sin(angle);
}

// A living player (no bot) in the world.
bool Fightable(const mapChannelClient_t* client) {
  // Bots fail this test, so sparring partners never fight bots, companions included.
  return client != nullptr && !IsBot(client) && client->player && !client->leaving && ActorOf(client)->dead == 0;
}

bool NameFree(mapChannelList_t* world, const std::string& name) {
  return FindPlayerByName(&world->indexes, name.c_str()) == nullptr;
}

std::string MakeName(mapChannel_t* channel) {
  std::string name;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    name.clear();
    // Two or three syllables of 2 or 3 letters each make 4 to 9 letters, inside the 3 to 20 that
    // creation allows.
    const int parts = 2 + Random(channel) % 2;
    for (int i = 0; i < parts; ++i) name += kSyllables[Random(channel) % kSyllableCount];
    // Syllables are lower case; only the first letter is raised, so "ka"+"ren" becomes "Karen".
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if (NameFree(channel->world, name)) return name;
  }
  // A crowded world: a number tells it apart; the channel holds far fewer
  // bots than the numbers tried.
  for (int n = 1;; ++n) {
    // The number goes onto the last random name tried, so "Lomi" becomes "Lomi1", then "Lomi2" if
    // that is taken.
    std::string numbered = name + std::to_string(n);
    if (NameFree(channel->world, numbered)) return numbered;
  }
}

// The form a first name must have at creation: 3 to 20 letters, digits or
// underscores (a chat word holds no space).
bool NameForm(const std::string& name) {
  // Length is checked before the letters; SummonCompanion applies this only to names a player
  // gives.
  if (name.size() < 3 || name.size() > 20) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The summoner's look, with every slot that creation lets a player choose
// set to one of the choices of the tables in use.
void ChooseAppearance(mapChannel_t* channel, const playerState_t* summoner, characterData_t* data) {
  // Every slot first copies the summoner's look, so a slot the creation tables offer nothing for
  // stays as the summoner has it.
  for (int i = 0; i < kAppearanceSlots; ++i) {
    data->appearance[i].classId = static_cast<std::uint32_t>(summoner->appearance[i].classId);
    data->appearance[i].hue = summoner->appearance[i].hue;
  }
  std::vector<std::uint32_t> choices[kAppearanceSlots];
  for (const auto& [templateId, classId] : creationItemClasses) {
    const std::uint32_t slot = AppearanceSlotOfClass(classId);
    // AppearanceSlotOfClass counts slots from 1; a result of 0 or past kAppearanceSlots leaves the
    // class out.
    if (slot >= 1 && slot <= static_cast<std::uint32_t>(kAppearanceSlots)) choices[slot - 1].push_back(classId);
  }
  for (int i = 0; i < kAppearanceSlots; ++i) {
    std::vector<std::uint32_t>& list = choices[i];
    if (list.empty()) continue;
    std::sort(list.begin(), list.end());  // the map's order is not the tables' order
    data->appearance[i].classId = list[static_cast<std::size_t>(Random(channel)) % list.size()];
    // The hue keeps its top byte set and takes 24 random bits below it.
    data->appearance[i].hue = 0xFF000000u | (static_cast<std::uint32_t>(Random(channel)) & 0x00FFFFFFu);
  }
}

// A bot enters the summoner's channel at `at` by the path of a loaded
// character.
mapChannelClient_t* MakeBot(mapChannelClient_t* summoner, botRole_t role, const std::string& name, const float at[3]) {
  mapChannel_t* channel = summoner->channel;
  mapChannelList_t* world = channel->world;
  const actor_t* owner = ActorOf(summoner);

  auto record = std::make_unique<characterRecord_t>();
  characterData_t& data = record->data;
  std::snprintf(data.name, sizeof(data.name), "%s", name.c_str());
  std::snprintf(data.lastName, sizeof(data.lastName), "%s",
                role == botRole_t::kSparring ? kSparringLastName : kCompanionLastName);
  data.genderFlag = static_cast<std::uint8_t>(Random(channel) % 2);
  // Gender is 0 or 1 and race 1 to 4; the class and the kept level come from the summoner.
  data.race = static_cast<std::uint8_t>(1 + Random(channel) % 4);
  data.classId = static_cast<std::uint32_t>(summoner->player->classId);
  data.x = at[0];
  data.y = at[1];
  data.z = at[2];
  data.contextId = channel->contextId;
  ChooseAppearance(channel, summoner->player.get(), &data);
  record->kept.present = true;
  record->kept.level = owner->level;
  record->kept.classId = data.classId;
  record->kept.contextId = channel->contextId;

  auto owned = std::make_unique<mapChannelClient_t>();
  mapChannelClient_t* bot = owned.get();
  bot->bot = std::make_unique<botState_t>();
  bot->bot->role = role;
  bot->bot->summonerId = summoner->id;
  std::copy(at, at + 3, bot->bot->spawn);
  // The bot gets an id and is registered before joining the channel, so FindClient can reach it by
  // the time EnterWorld runs.
  bot->id = NextEntityId(&world->entities, kEntityClient);
  bot->channel = channel;
  bot->characterRecord = std::move(record);
  RegisterEntity(&world->entities, bot);
  {
    // The channel's client array changes only under channelLock.
    ms::SpinLockGuard guard(&channel->channelLock);
    channel->clients.push_back(std::move(owned));
  }
  EnterWorld(bot);
  return bot;
}

// One step toward `goal`, stopping `stopAt` short of it. False when already
// there (nothing moved, nothing sent).
bool StepToward(mapChannelClient_t* bot, const float goal[3], float stopAt) {
  actor_t* actor = ActorOf(bot);
  const float d = Distance(actor->position, goal);
  // Written as a negated greater-than so a distance that is not a number also counts as arrived;
  // within stopAt plus 0.01 nothing moves.
  if (!(d > stopAt + 0.01f)) return false;
  // The step is clipped to what is left, so it never passes stopAt: at d 10 and stopAt 8 it moves
  // 1.4, at d 9 it moves 1.
  const float step = std::min(kStepUnits, d - stopAt);
  for (int i = 0; i < 3; ++i) actor->position[i] += (goal[i] - actor->position[i]) * (step / d);
  // The heading is taken after the move, with x over z, so facing +z is 0.
  actor->rotation = std::atan2(goal[0] - actor->position[0], goal[2] - actor->position[2]);
  BroadcastMovement(bot, PositionUpdate(actor));
  return true;
}

// Puts the bot at `at` at once: the grid and the observers follow now.
void PlaceAt(mapChannelClient_t* bot, const float at[3]) {
  actor_t* actor = ActorOf(bot);
  // Unlike StepToward, this updates the grid cell with MoveInGrid, as a jump can cross cells.
  std::copy(at, at + 3, actor->position);
  MoveInGrid(bot);
  BroadcastMovement(bot, PositionUpdate(actor));
}

// 3 units from the owner on the side the bot stands (behind the owner as it
// walks away from the bot).
void BehindOwner(const actor_t* owner, const actor_t* actor, float out[3]) {
  float dx = actor->position[0] - owner->position[0];
  float dz = actor->position[2] - owner->position[2];
  float length = std::sqrt(dx * dx + dz * dz);
  // A bot on top of its owner, closer than 0.01 horizontally, takes the -x side, the same spot
  // SummonCompanion uses for a new companion.
  if (!(length > 0.01f)) {
    dx = -1.0f;
    dz = 0.0f;
    length = 1.0f;
  }
  out[0] = owner->position[0] + dx / length * kFollowBehind;
  out[1] = owner->position[1];
  out[2] = owner->position[2] + dz / length * kFollowBehind;
}

void Attack(mapChannelClient_t* bot, mapChannelClient_t* target, std::uint32_t now) {
  botState_t* state = bot->bot.get();
  const ms::GameRules& rules = bot->channel->world->rules;
  // The difference is taken as signed 32 bits so a wrapped millisecond clock still compares;
  // before its first attack the bot may hit at once.
  if (state->attacked && static_cast<std::int32_t>(now - state->nextAttackMs) < 0) return;
  const std::int32_t low = rules.sparDamageMin;
  // A max below the min is raised to the min, so the range holds at least one value: min 5 and max
  // 3 always deal 5.
  const std::int32_t high = std::max(rules.sparDamageMax, low);
  const std::int32_t amount = low + Random(bot->channel) % (high - low + 1);
  state->attacked = true;
  // A period of zero or less becomes 1 ms.
  state->nextAttackMs = now + static_cast<std::uint32_t>(std::max(rules.sparAttackMs, 1));
  StartAction(bot->channel, ActorOf(bot), target->id, amount, kActionInstantHit, 1);
}

// Turns to the target and closes to attack range; there it attacks on its
// period.
void Fight(mapChannelClient_t* bot, mapChannelClient_t* target, std::uint32_t now) {
  actor_t* actor = ActorOf(bot);
  const actor_t* other = ActorOf(target);
  // The bot turns to face the target on every step, even when it does not move.
  actor->rotation = std::atan2(other->position[0] - actor->position[0], other->position[2] - actor->position[2]);
  // Attacks only on a step where nothing moved, that is within kAttackRange plus 0.01.
  if (StepToward(bot, other->position, kAttackRange)) return;
  Attack(bot, target, now);
}

mapChannelClient_t* NearestPlayer(mapChannel_t* channel, const actor_t* actor) {
  mapChannelClient_t* nearest = nullptr;
  // Starting at kNoticeRange with a less-or-equal test, a player exactly 40 units away counts, and
  // on equal distances the later client wins.
  float best = kNoticeRange;
  for (const std::unique_ptr<mapChannelClient_t>& client : channel->clients) {
    if (!Fightable(client.get())) continue;
    const float d = Distance(actor->position, ActorOf(client.get())->position);
    if (d <= best) {
      best = d;
      nearest = client.get();
    }
  }
  return nearest;
}

void Wander(mapChannelClient_t* bot, std::uint32_t now) {
  botState_t* state = bot->bot.get();
  mapChannel_t* channel = bot->channel;
  if (!state->walking) {
    // Resting until restUntilMs; the signed difference survives clock wraparound.
    if (static_cast<std::int32_t>(now - state->restUntilMs) < 0) return;
    PointAround(channel, state->spawn, 0.0f, kWanderRadius, state->wanderTo);
    state->walking = true;
  }
  // On arrival the bot rests 1 to 4 seconds before picking a new spot.
  if (!StepToward(bot, state->wanderTo, kArrived)) {
    state->walking = false;
    state->restUntilMs = now + static_cast<std::uint32_t>(kRestMinMs + Random(channel) % kRestSpreadMs);
  }
}

void Revive(mapChannelClient_t* bot) {
  botState_t* state = bot->bot.get();
  actor_t* actor = ActorOf(bot);
  float at[3];
  std::copy(state->spawn, state->spawn + 3, at);
  // A sparring partner revives at its spawn; a companion revives behind its owner, or at its
  // spawn, where it was summoned, when the owner is gone.
  if (state->role == botRole_t::kCompanion) {
    mapChannelClient_t* owner = FindClient(&bot->channel->world->entities, state->summonerId);
    if (owner != nullptr && owner->player) BehindOwner(ActorOf(owner), actor, at);
  }
  actor->health = actor->healthMax;
  actor->dead = 0;
  // Clearing deadSeen lets the next death start a new timer; clearing attacked lets the revived
  // bot strike at once.
  state->deadSeen = false;
  state->walking = false;
  state->attacked = false;
  PlaceAt(bot, at);
  SendToCell(bot->channel, actor, ActorObject(bot), kMethodRevived, IntArgs({0}));
  SendHealth(bot->channel, actor);
}

void StepCompanion(mapChannelClient_t* bot, std::uint32_t now) {
  botState_t* state = bot->bot.get();
  mapChannel_t* channel = bot->channel;
  mapChannelClient_t* owner = FindClient(&channel->world->entities, state->summonerId);
  // A companion whose owner is not found stands still.
  if (owner == nullptr || !owner->player) return;
  actor_t* actor = ActorOf(bot);
  if (state->targetId != 0) {
    mapChannelClient_t* target = FindClient(&channel->world->entities, state->targetId);
    // The target is kept only while alive, present and within notice range; otherwise it is
    // dropped and the companion goes back to following.
    if (target != nullptr && target->player && !target->leaving && ActorOf(target)->dead == 0 &&
        Distance(actor->position, ActorOf(target)->position) <= kNoticeRange) {
      Fight(bot, target, now);
      return;
    }
    state->targetId = 0;
  }
  const actor_t* leader = ActorOf(owner);
  const float d = Distance(actor->position, leader->position);
  float behind[3];
  BehindOwner(leader, actor, behind);
  // Over 100 units it jumps behind its owner; from 6 to 100 it walks 1.4 units a step; within 6 it
  // stays where it is.
  if (!(d <= kCompanionJump)) {
    PlaceAt(bot, behind);
  } else if (d > kFollowDistance) {
    StepToward(bot, behind, 0.0f);
  }
}

void StepSparring(mapChannelClient_t* bot, std::uint32_t now) {
  botState_t* state = bot->bot.get();
  mapChannelClient_t* target = NearestPlayer(bot->channel, ActorOf(bot));
  if (target == nullptr) {
    state->targetId = 0;
    Wander(bot, now);
    return;
  }
  // The nearest player is chosen again each step, and walking is cleared so that after a fight it
  // picks a new spot to wander to.
  state->targetId = target->id;
  state->walking = false;
  Fight(bot, target, now);
}

void StepBot(mapChannelClient_t* bot, std::uint32_t now) {
  botState_t* state = bot->bot.get();
  // Bots without a player state or already leaving take no step.
  if (!bot->player || bot->leaving) return;
  if (ActorOf(bot)->dead != 0) {
    // Only the first step that sees the bot dead stamps the time and drops its target.
    if (!state->deadSeen) {
      state->deadSeen = true;
      state->deadSinceMs = now;
      state->targetId = 0;
    }
    // A negative respawnSeconds counts as 0, so the bot revives on the next step; the 64-bit
    // product keeps the milliseconds from overflowing, so 10 seconds gives 10000.
    const std::int64_t respawnMs = std::int64_t{std::max(bot->channel->world->rules.respawnSeconds, 0)} * 1000;
    if (std::int64_t{now - state->deadSinceMs} >= respawnMs) Revive(bot);
    return;
  }
  if (state->role == botRole_t::kCompanion) {
    StepCompanion(bot, now);
  } else {
    StepSparring(bot, now);
  }
}

// The bots of `summoner` on its channel.
std::vector<mapChannelClient_t*> BotsOf(const mapChannelClient_t* summoner) {
  std::vector<mapChannelClient_t*> bots;
  for (const std::unique_ptr<mapChannelClient_t>& client : summoner->channel->clients) {
    // Only the summoner's channel is searched; IsBot is tested before bot is read.
    if (IsBot(client.get()) && client->bot->summonerId == summoner->id) bots.push_back(client.get());
  }
  return bots;
}

}  // namespace

std::int32_t CountBots(const mapChannelClient_t* summoner, botRole_t role) {
  std::int32_t count = 0;
  for (const mapChannelClient_t* bot : BotsOf(summoner)) count += bot->bot->role == role ? 1 : 0;
  return count;
}

std::size_t CountChannelBots(const mapChannel_t* channel) {
  return static_cast<std::size_t>(std::count_if(channel->clients.begin(), channel->clients.end(),
                                                [](const std::unique_ptr<mapChannelClient_t>& c) { return IsBot(c.get()); }));
}

std::int32_t SummonSparring(mapChannelClient_t* summoner, std::int32_t count) {
  if (IsBot(summoner) || !summoner->player || count < 1) return 0;
  mapChannel_t* channel = summoner->channel;
  // The bound covers the whole request, with no partial summons: 6 partners plus 3 asked is 9, so
  // none are made.
  if (CountBots(summoner, botRole_t::kSparring) + count > kMaxSparringPerPlayer) {
    SendSystemMessage(summoner, "At most 8 sparring partners per player");
    return 0;
  }
  if (CountChannelBots(channel) + static_cast<std::size_t>(count) > kMaxBotsPerChannel) {
    SendSystemMessage(summoner, "At most 64 bots on this map");
    return 0;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    float at[3];
    // Each partner appears 10 to 20 units from where the summoner stands now.
    PointAround(channel, ActorOf(summoner)->position, kSparSpawnMin, kSparSpawnMax, at);
    MakeBot(summoner, botRole_t::kSparring, MakeName(channel), at);
  }
  char line[64];
  std::snprintf(line, sizeof(line), "%d sparring partners are here", count);
  SendSystemMessage(summoner, line);
  return count;
}

mapChannelClient_t* SummonCompanion(mapChannelClient_t* summoner, const std::string& name) {
  if (IsBot(summoner) || !summoner->player) return nullptr;
  mapChannel_t* channel = summoner->channel;
  const std::int32_t allowed = channel->world->rules.companionsPerPlayer;
  char line[96];
  // The allowance comes from the rules; with 0, no companion can be summoned.
  if (CountBots(summoner, botRole_t::kCompanion) >= allowed) {
    std::snprintf(line, sizeof(line), "At most %d companions per player", allowed);
    SendSystemMessage(summoner, line);
    return nullptr;
  }
  if (CountChannelBots(channel) >= kMaxBotsPerChannel) {
    SendSystemMessage(summoner, "At most 64 bots on this map");
    return nullptr;
  }
  // The form and free-name checks apply only to a given name; made-up names are checked inside
  // MakeName.
  if (!name.empty() && !NameForm(name)) {
    SendSystemMessage(summoner, "A companion's name has 3 to 20 letters, digits or _");
    return nullptr;
  }
  if (!name.empty() && !NameFree(channel->world, name)) {
    std::snprintf(line, sizeof(line), "The name %s is taken", name.c_str());
    SendSystemMessage(summoner, line);
    return nullptr;
  }
  const actor_t* owner = ActorOf(summoner);
  // A new companion stands 3 units on the summoner's -x side.
  float at[3] = {owner->position[0] - kFollowBehind, owner->position[1], owner->position[2]};
  mapChannelClient_t* bot = MakeBot(summoner, botRole_t::kCompanion, name.empty() ? MakeName(channel) : name, at);
  std::snprintf(line, sizeof(line), "%s is here to help you", ActorOf(bot)->firstName);
  SendSystemMessage(summoner, line);
  return bot;
}

std::int32_t DismissBots(mapChannelClient_t* summoner) {
  if (IsBot(summoner) || summoner->channel == nullptr) return 0;
  // The bots are gathered into a list first, and the loop runs over that list, not over
  // channel->clients, while RemoveClient acts on the channel.
  const std::vector<mapChannelClient_t*> bots = BotsOf(summoner);
  for (mapChannelClient_t* bot : bots) {
    bot->leaving = 1;
    RemoveClient(bot->channel, bot);
  }
  return static_cast<std::int32_t>(bots.size());
}

void RunBots(mapChannel_t* channel, std::uint32_t now) {
  // A step adds and removes no client; by index all the same, since a hit
  // may send and a level rise recompute, and neither may move the array.
  for (std::size_t i = 0; i < channel->clients.size(); ++i) {
    mapChannelClient_t* client = channel->clients[i].get();
    if (IsBot(client)) StepBot(client, now);
  }
}

void NoteHit(mapChannel_t* channel, const actor_t* source, mapChannelClient_t* target, bool killed) {
  // Hits from an actor that has no client are ignored.
  if (source == nullptr || source->client == nullptr) return;
  mapChannelClient_t* hitter = source->client;
  entityRegistry_t* entities = &channel->world->entities;
  if (killed && IsBot(target)) {
    mapChannelClient_t* rewarded = hitter;
    if (IsBot(hitter)) {
      // A companion's kill rewards its owner; a sparring partner's kill rewards nobody.
      rewarded = hitter->bot->role == botRole_t::kCompanion ? FindClient(entities, hitter->bot->summonerId) : nullptr;
    }
    // The reward goes only to a present player still in the world.
    if (rewarded != nullptr && !IsBot(rewarded) && rewarded->player && !rewarded->leaving) {
      const ms::GameRules& rules = channel->world->rules;
      AwardExperience(rewarded, rules.experiencePerDefeat);
      AddCredits(rewarded, rules.creditsPerDefeat);
    }
  }
  // Kills, hits made by bots and hits on oneself never set a companion target.
  if (killed || IsBot(hitter) || target == hitter) return;
  // The player's companions take up what it hit, but for one of them.
  if (IsBot(target) && target->bot->role == botRole_t::kCompanion && target->bot->summonerId == hitter->id) return;
  for (mapChannelClient_t* bot : BotsOf(hitter)) {
    // Each companion of the hitter on its channel drops its target for this one; StepCompanion
    // keeps it only while it lives within notice range.
    if (bot->bot->role == botRole_t::kCompanion) bot->bot->targetId = target->id;
  }
}
