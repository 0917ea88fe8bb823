// A player in the world: its state and its actor, created from the loaded
// character when the client enters the world, its derived values and its
// stat packet. Progression is in progression.h, the messages that describe a
// player in introductions.h. World thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include "game/net/frame_builder.h"
#include "game/world/timed_work.h"

struct characterRecord_t;
struct mapChannelClient_t;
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
  std::list<timedEffect_t> effects;  // newest first
  std::uint8_t dead = 0;
  pendingTimedAction_t pendingTimedAction{};
  mapChannelClient_t* client = nullptr;

  actor_t() = default;
  actor_t(const actor_t&) = delete;
  actor_t& operator=(const actor_t&) = delete;
};

struct playerState_t {
  std::unique_ptr<actor_t> actor;
  appearancePair_t appearance[kAppearanceSlots] = {};
  mapChannelClient_t* client = nullptr;
  std::int32_t raceId = 0;
  std::int32_t classId = 0;
  std::uint8_t gender = 0;
  std::uint64_t target = 0;     // selected target entity id, 0 = none
  std::uint64_t useTarget = 0;  // the world object being used, 0 = none
  std::int32_t abilitySlots[kAbilitySlots] = {};
  std::int32_t abilityValues[kAbilitySlots] = {};
  std::uint8_t optionByte = 0;
  std::uint8_t skills[kSkillCount] = {};  // levels 0-5 by skill index
  std::int32_t credits = 0;
  std::int32_t prestige = 0;
  std::uint32_t experience = 0;
  std::int32_t bodyPoints = 0, mindPoints = 0, spiritPoints = 0;
};

// Builds the player of `client` from the character record. Sends nothing.
void CreatePlayer(mapChannelClient_t* client, const characterRecord_t& record);
void RecomputeDerived(mapChannelClient_t* client, bool refill);

// The actor at its position (x 256, truncated), m1 to m4 zero.
movementUpdate_t PositionUpdate(const actor_t* actor);

// The object id of the client's actor, for calls addressed to it.
std::uint32_t ActorObject(const mapChannelClient_t* client);

// Writes the arguments of method 29 (one dict of the ten stat tuples).
void BuildStatPacket(const mapChannelClient_t* client, packetWriter_t* w);
// actor / 29 to the observers of the player's cell.
void SendStatsToObservers(mapChannelClient_t* client);
// Flips the actor's toggle flag and tells the observers of its cell
// (actor / 96).
void ToggleFlag(mapChannelClient_t* client);
// Keeps the low byte of `value` as the option byte and answers actor / 394
// (value, true).
void StoreOptionByte(mapChannelClient_t* client, std::int32_t value);
