/*
 * Keeps a player's progression numbers and tells the client when they change. Credits, prestige
 * and experience go through saturating adds. Experience then raises the level one step at a time
 * against kExperienceToLeaveLevel, and each step recomputes derived values and resends stats and
 * points. Free attribute and skill points are never stored: they are worked out each time from the
 * level and what has been spent, so spending only raises the spent counts. Skill training and
 * attribute spending check the whole request against those free points before changing anything.
 */
#include "game/world/progression.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "game/net/packet_reader.h"
#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/introductions.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/world_protocol.h"

const std::uint8_t kSkillNumbers[kSkillCount] = {
    1,   8,   14,  19,  20,  21,  22,  23,  24,  25,  26,  28,  30,  31,  32,  34,  35,  36,  37,
    39,  40,  43,  47,  48,  49,  50,  54,  55,  57,  58,  63,  66,  67,  68,  72,  73,  77,  79,
    80,  82,  89,  92,  102, 110, 111, 113, 114, 121, 135, 136, 147, 148, 149, 150, 151, 152, 153,
    154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 172, 173, 174};

const std::int16_t kSkillAbilities[kSkillCount] = {
    -1,  -1,  -1,  -1,  137, -1,  -1,  -1,  -1,  178, 177, 158, -1,  -1,  197, 186, 188, 162, 187,
    -1,  -1,  233, 234, -1,  194, -1,  -1,  -1,  -1,  -1,  301, -1,  -1,  185, 251, 240, 302, 232,
    229, -1,  231, 305, 392, 252, 282, 381, 267, 298, 246, 253, 307, 393, 281, 390, 295, 304, 386,
    193, 385, 176, 260, 384, 383, 303, 388, 389, 387, 380, 401, 430, 262, 421, 446};

// Total points needed to reach each skill level, so a step from level a to b costs the difference:
// 0 to 3 costs 6, and 3 to 5 costs 9.
const std::int32_t kSkillLevelCost[6] = {0, 1, 3, 6, 10, 15};

// Experience a player must hold to leave the level used as the index. Index 0 is zero, so a
// level-0 actor rises on any gain, and the last entry is never consulted because the level-up loop
// stops at kMaxLevel.
const std::uint32_t kExperienceToLeaveLevel[kMaxLevel + 1] = {
    0,        3000,     10500,    24000,    43000,    69500,    103500,   148500,   204000,
    272500,   356000,   456500,   577000,   719500,   886500,   1082500,  1310500,  1575000,
    1879500,  2230000,  2632500,  3091500,  3616500,  4212000,  4888500,  5654500,  6520500,
    7497500,  8598500,  9837000,  11228000, 12788500, 14538500, 16496000, 18683000, 21125000,
    23850000, 26887500, 30269000, 34031000, 38211000, 42853500, 48006500, 53721000, 60055000,
    67069500, 74833500, 83421500, 92917500, 103410000, 2147483647};

namespace {

// Credits, prestige and experience stop at their type's bounds instead of
// wrapping round.
std::int32_t AddSaturating(std::int32_t a, std::int32_t b) {
  // Both operands fit in 32 bits, so the 64-bit sum cannot overflow; INT32_MAX - 5 plus 10 clamps
  // to INT32_MAX.
  const std::int64_t sum = std::int64_t{a} + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

std::uint32_t AddSaturating(std::uint32_t a, std::int32_t b) {
  const std::int64_t sum = std::int64_t{a} + b;
  // Experience of 3 with -10 added clamps to 0 rather than wrapping to a large unsigned value.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(sum, 0, UINT32_MAX));
}

void SendSkillList(mapChannelClient_t* client) {
  const playerState_t* player = client->player.get();
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  BeginList(&w);
  // Every skill is listed with its number and level, untrained ones included at level 0.
  for (int i = 0; i < kSkillCount; ++i) {
    BeginTuple(&w);
    WriteInt(&w, kSkillNumbers[i]);
    WriteInt(&w, player->skills[i]);
    EndTuple(&w);
  }
  EndTuple(&w);
  EndTuple(&w);
  SendCall(client, ActorObject(client), kMethodSkills, w);
}

void SendAbilityList(mapChannelClient_t* client) {
  const playerState_t* player = client->player.get();
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  BeginList(&w);
  for (int i = 0; i < kSkillCount; ++i) {
    // Only trained skills whose table entry names an ability are listed, each ability paired with
    // its skill's level.
    if (player->skills[i] == 0 || kSkillAbilities[i] == -1) continue;
    BeginTuple(&w);
    WriteInt(&w, kSkillAbilities[i]);
    WriteInt(&w, player->skills[i]);
    EndTuple(&w);
  }
  EndTuple(&w);
  EndTuple(&w);
  SendCall(client, ActorObject(client), kMethodAbilities, w);
}

void SendCurrency(mapChannelClient_t* client, std::int32_t kind, std::int32_t total, std::int32_t amount) {
  SendCall(client, ActorObject(client), kMethodCurrency, IntArgs({kind, total, amount}));
}

}  // namespace

std::int32_t SkillIndex(std::int32_t skillNumber) {
  // Numbers outside 0..199 are refused before the linear search of kSkillNumbers; a number in
  // range but absent from the table also gives -1.
  if (skillNumber < 0 || skillNumber > 199) return -1;
  for (int i = 0; i < kSkillCount; ++i) {
    if (kSkillNumbers[i] == skillNumber) return i;
  }
  return -1;
}

std::int32_t FreeAttributePoints(const playerState_t* player) {
  // Two points per level, minus the two the formula holds back and those already spent, floored at
  // zero: level 5 with 3 body points leaves 10 - 3 - 2 = 5. The 64-bit arithmetic keeps large
  // spent counts from overflowing.
  std::int64_t free = 2LL * player->actor->level - player->bodyPoints - player->mindPoints - player->spiritPoints - 2;
  return static_cast<std::int32_t>(std::max<std::int64_t>(0, free));
}

std::int32_t FreeSkillPoints(const playerState_t* player) {
  std::int32_t spent = 0;
  // Levels above 5 are costed as 5, so the lookup stays inside the table.
  for (std::uint8_t level : player->skills) spent += kSkillLevelCost[std::min<std::uint8_t>(level, 5)];
  // A level-1 player has 2 + 3 = 5 points; one skill at level 2 costs 3 and leaves 2.
  return std::max(0, 2 * player->actor->level + 3 - spent);
}

void SendSkillState(mapChannelClient_t* client) {
  SendSkillList(client);
  SendAbilityList(client);
}

void SendPoints(mapChannelClient_t* client) {
  const playerState_t* player = client->player.get();
  // The middle argument is always zero.
  SendCall(client, ActorObject(client), kMethodPoints,
           IntArgs({FreeAttributePoints(player), 0, FreeSkillPoints(player)}));
}

bool SpendAttributePoints(mapChannelClient_t* client, std::int32_t body, std::int32_t mind, std::int32_t spirit) {
  playerState_t* player = client->player.get();
  // Negative requests count as zero, and the 64-bit sum cannot overflow. A request of all zeros
  // passes and still resends points and stats.
  std::int64_t a = std::max(0, body), b = std::max(0, mind), c = std::max(0, spirit);
  if (a + b + c > FreeAttributePoints(player)) return false;
  player->bodyPoints += static_cast<std::int32_t>(a);
  player->mindPoints += static_cast<std::int32_t>(b);
  player->spiritPoints += static_cast<std::int32_t>(c);
  SendPoints(client);
  // Derived values are recomputed without refilling, and before observers are sent the new stats.
  RecomputeDerived(client, false);
  SendStatsToObservers(client);
  return true;
}

void AddCredits(mapChannelClient_t* client, std::int32_t amount) {
  playerState_t* player = client->player.get();
  player->credits = AddSaturating(player->credits, amount);
  // The currency message goes out for any amount and carries the amount requested, which differs
  // from the actual change when the total saturated.
  SendCurrency(client, 1, player->credits, amount);
  // Only a positive amount also sends the chat notice.
  if (amount <= 0) return;
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, 262);
  BeginDict(&w);
  WriteInternedString(&w, "amount");
  WriteInt(&w, amount);
  EndDict(&w);
  WriteInt(&w, 10000027);
  EndTuple(&w);
  SendCall(client, kObjectChat, kMethodCreditsGained, w);
}

void AddPrestige(mapChannelClient_t* client, std::int32_t amount) {
  playerState_t* player = client->player.get();
  player->prestige = AddSaturating(player->prestige, amount);
  SendCurrency(client, 2, player->prestige, amount);
}

void AddExperience(mapChannelClient_t* client, std::int32_t amount) {
  playerState_t* player = client->player.get();
  actor_t* actor = player->actor.get();
  // At kMaxLevel experience no longer accumulates and nothing is sent.
  if (actor->level >= kMaxLevel) return;
  player->experience = AddSaturating(player->experience, amount);
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  BeginTuple(&w);
  WriteInt(&w, static_cast<std::int32_t>(player->experience));
  WriteInt(&w, amount);
  WriteInt(&w, amount);
  for (int i = 0; i < 5; ++i) WriteInt(&w, 0);
  EndTuple(&w);
  EndTuple(&w);
  SendCall(client, ActorObject(client), kMethodExperience, w);

  // One gain can pass several levels. At level 1 with 0 experience, adding 11000 passes 3000 to
  // reach level 2 and 10500 to reach level 3, then stops below 24000. Each step sends the new
  // level, refills through RecomputeDerived(client, true), then sends stats and points, which grow
  // with the level.
  while (actor->level < kMaxLevel && player->experience >= kExperienceToLeaveLevel[actor->level]) {
    actor->level += 1;
    SendCall(client, ActorObject(client), kMethodLevelUp, IntArgs({actor->level}));
    RecomputeDerived(client, true);
    SendStatsToObservers(client);
    SendPoints(client);
  }
}

void AwardExperience(mapChannelClient_t* client, std::int32_t base) {
  const double rate = client->channel->world->rules.experienceRate;
  const double scaled = static_cast<double>(base) * rate;
  // Capping before the conversion keeps the value within int32. Negative results become zero, and
  // a result that rounds to 0 (base 1 at rate 0.4) adds nothing.
  const double capped = std::min(scaled, static_cast<double>(INT32_MAX));
  const auto amount = static_cast<std::int32_t>(std::llround(std::max(capped, 0.0)));
  if (amount > 0) AddExperience(client, amount);
}

bool TrainSkills(mapChannelClient_t* client, packetReader_t* r) {
  playerState_t* player = client->player.get();
  if (!ReadListHeader(r)) return false;
  std::int32_t count = static_cast<std::int32_t>(InnermostCount(r));
  if (count < 0) return false;
  // The budget starts at the free points, and each pair subtracts the cost of its step; nothing is
  // written to the player until every pair has been checked.
  std::int32_t budget = FreeSkillPoints(player);
  std::int32_t delta[kSkillCount] = {};
  for (std::int32_t n = 0; n < count; ++n) {
    // Each pair's tuple is left behind once read, so the reader's container
    // stack does not fill up over a long list.
    std::uint32_t depth = r->depth;
    if (!ReadTupleHeader(r)) return false;
    std::int32_t skill = 0, level = 0;
    bool ok = ReadIntStrict(r, &skill) && ReadIntStrict(r, &level);
    // A pair that fails to read ends the loop; the pairs read before it are still checked and
    // applied.
    if (!ok) break;
    r->depth = depth;
    std::int32_t index = SkillIndex(skill);
    if (index < 0) return false;
    std::int32_t current = player->skills[index];
    // Skills can only be raised, up to 5. A lower level or an unknown skill number refuses the
    // whole request.
    if (level < current || level > 5) return false;
    delta[index] = level - current;
    // With 5 free points, raising an untrained skill to 3 gives 5 + 0 - 6 = -1, and the request is
    // refused below.
    budget += kSkillLevelCost[current] - kSkillLevelCost[level];
  }
  if (budget < 0) return false;
  // Deltas are applied only after the budget check, so a refused request leaves every skill as it
  // was.
  for (int i = 0; i < kSkillCount; ++i) player->skills[i] = static_cast<std::uint8_t>(player->skills[i] + delta[i]);
  SendSkillState(client);
  SendPoints(client);
  return true;
}

void SetAbilitySlot(mapChannelClient_t* client, std::int32_t slot, std::int64_t ability, std::int64_t value) {
  // An out-of-range slot returns before anything is stored or sent.
  if (slot < 0 || slot >= kAbilitySlots) return;
  client->player->abilitySlots[slot] = static_cast<std::int32_t>(ability);
  client->player->abilityValues[slot] = static_cast<std::int32_t>(value);
  SendAbilitySlots(client);
}
