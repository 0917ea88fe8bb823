// A player in the world: its state and its actor, created from the loaded
// character when the client enters the world, with the derived values,
// progression (credits, prestige, experience, levels, attribute points,
// skills) and the messages that describe a player to clients.
// World thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "game/world/timed_work.h"

struct characterRecord_t;
struct mapChannelClient_t;
struct packetReader_t;
struct packetWriter_t;

inline constexpr int kAppearanceSlots = 21;
inline constexpr int kAbilitySlots = 25;
inline constexpr int kSkillCount = 73;
inline constexpr int kMaxLevel = 50;

struct appearancePair_t {
  std::int32_t classId;
  std::uint32_t hue;  // colour bytes, least significant first
};

struct attribute_t {
  std::int32_t current;
  std::int32_t normal;
  std::int32_t maximum;
};

// The one timed action an actor may have pending (a reload).
struct pendingTimedAction_t {
  std::int32_t action;  // 0 = none
  std::int32_t value;
  std::int32_t a, b;
  void (*complete)(mapChannelClient_t* client, std::int32_t value);
};

struct actor_t {
  std::int32_t id = 0;           // entity id, kind 0
  std::int32_t entityClass = 0;  // 692 for stored gender 0, else 691
  char firstName[64] = {};
  char lastName[64] = {};
  std::int32_t level = 0;
  std::int32_t regenRating = 0, regenRatingBase = 0;
  float healthRegen = 0;  // per second
  std::int32_t health = 0, healthMax = 0, healthBase = 0;
  attribute_t body{}, mind{}, spirit{};
  std::int32_t power = 0, powerMax = 0, powerBase = 0;
  std::int32_t armor = 0, armorMax = 0, armorBase = 0;
  std::int32_t armorRegen = 0;  // per second
  float position[3] = {0, 0, 0};
  float rotation = 0;
  std::int32_t mapId = 0;
  std::uint8_t toggleFlag = 0;
  std::uint8_t firing = 0;
  std::int32_t cellX = 0, cellZ = 0;  // where the grid last placed it
  timedEffect_t* effects = nullptr;   // newest first; owned
  std::uint8_t dead = 0;
  pendingTimedAction_t pendingTimedAction{};
  mapChannelClient_t* client = nullptr;

  actor_t() = default;
  actor_t(const actor_t&) = delete;
  actor_t& operator=(const actor_t&) = delete;
  ~actor_t();
};

struct playerState_t {
  std::unique_ptr<actor_t> actor;
  appearancePair_t appearance[kAppearanceSlots] = {};
  mapChannelClient_t* client = nullptr;
  std::int32_t raceId = 0;
  std::int32_t classId = 0;
  std::uint8_t gender = 0;
  std::uint64_t target = 0;  // selected target entity id, 0 = none
  std::int32_t abilitySlots[kAbilitySlots] = {};
  std::int32_t abilityValues[kAbilitySlots] = {};
  std::uint8_t optionByte = 0;
  std::uint8_t skills[kSkillCount] = {};  // levels 0-5 by skill index
  std::int32_t credits = 0;
  std::int32_t prestige = 0;
  std::uint32_t experience = 0;
  std::int32_t bodyPoints = 0, mindPoints = 0, spiritPoints = 0;
};

// Skill tables.
extern const std::uint8_t kSkillNumbers[kSkillCount];  // skill number of each index
extern const std::int16_t kSkillAbilities[kSkillCount];  // ability of each index, -1 none
extern const std::int32_t kSkillLevelCost[6];            // cumulative, levels 0-5
extern const std::uint32_t kExperienceToLeaveLevel[kMaxLevel + 1];
// The index of skill number 0-199, or -1.
std::int32_t SkillIndex(std::int32_t skillNumber);

// Builds the player of `client` from the character record and sends the
// client its name (8 / 105) and the welcome text (8 / 769).
void CreatePlayer(mapChannelClient_t* client, const characterRecord_t& record);
void RecomputeDerived(mapChannelClient_t* client, bool refill);

// Writes the arguments of method 29 (one dict of the ten stat tuples).
void BuildStatPacket(const mapChannelClient_t* client, packetWriter_t* w);
// actor / 29 to the observers of the player's cell.
void SendStatsToObservers(mapChannelClient_t* client);

std::int32_t FreeAttributePoints(const playerState_t* player);
std::int32_t FreeSkillPoints(const playerState_t* player);
void SendPoints(mapChannelClient_t* client);
// actor / 548 (every skill level) then actor / 10 (the abilities they give).
void SendSkillState(mapChannelClient_t* client);
// Method 26: spends attribute points; false when the call is refused.
bool SpendAttributePoints(mapChannelClient_t* client, std::int32_t body, std::int32_t mind, std::int32_t spirit);

void AddCredits(mapChannelClient_t* client, std::int32_t amount);
void AddPrestige(mapChannelClient_t* client, std::int32_t amount);
void AddExperience(mapChannelClient_t* client, std::int32_t amount);
// Method 472: reads the list of (skill, level) pairs from `r`; false when
// nothing changed.
bool TrainSkills(mapChannelClient_t* client, packetReader_t* r);

// Messages about players.
void SendInitialState(mapChannelClient_t* client);
void SendAppearance(mapChannelClient_t* client);  // actor / 27 to the player's observers
void SendAbilitySlots(mapChannelClient_t* client);  // actor / 393 to the caller
void IntroducePlayer(mapChannelClient_t* subject, mapChannelClient_t* const* clients, std::size_t count);
void IntroduceOthers(mapChannelClient_t* viewer, mapChannelClient_t* const* clients, std::size_t count);
