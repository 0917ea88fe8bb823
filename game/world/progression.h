// Progression of a player: credits, prestige, experience and levels,
// attribute points and skills, with the messages each change sends.
// World thread only.
#pragma once

#include <cstdint>

#include "game/world/player.h"

struct mapChannelClient_t;
struct packetReader_t;

// Skill tables.
extern const std::uint8_t kSkillNumbers[kSkillCount];    // skill number of each index
extern const std::int16_t kSkillAbilities[kSkillCount];  // ability of each index, -1 none
extern const std::int32_t kSkillLevelCost[6];            // cumulative, levels 0-5
extern const std::uint32_t kExperienceToLeaveLevel[kMaxLevel + 1];
// The index of skill number 0-199, or -1.
std::int32_t SkillIndex(std::int32_t skillNumber);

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
// Experience earned in play (a defeat, a capture): `base` scaled by the
// rules' experience rate, then added as AddExperience does. Commands that give
// experience call AddExperience instead.
void AwardExperience(mapChannelClient_t* client, std::int32_t base);
// Method 472: reads the list of (skill, level) pairs from `r`; false when
// nothing changed.
bool TrainSkills(mapChannelClient_t* client, packetReader_t* r);
// Ability slot `slot` holds `ability` with `value`, then the slots are sent
// again (393). A slot outside 0..24 changes nothing.
void SetAbilitySlot(mapChannelClient_t* client, std::int32_t slot, std::int64_t ability, std::int64_t value);
