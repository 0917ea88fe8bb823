/*
 * Builds a player from a loaded character record and keeps its derived numbers. CreatePlayer makes
 * the player and its actor, then RecomputeDerived sets attributes, health, power, regen and armor
 * from level, the three point pools and the armor worn. BuildStatPacket serialises those values,
 * which SendStatsToObservers sends to the actor's cell. The functions taking a client, other than
 * CreatePlayer, read client->player, so it must exist first.
 */
#include "game/world/player.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "common/truncate.h"
#include "data/static_tables.h"
#include "game/net/packet_writer.h"
#include "game/store/character_jobs.h"
#include "game/world/broadcast.h"
#include "game/world/entities.h"
#include "game/net/game_client.h"
#include "game/world/items.h"
#include "game/world/map_channel.h"
#include "game/world/world_protocol.h"

namespace {

// Copies all 64 bytes and forces the last to a terminator, so a stored name without one still ends
// inside the array.
void CopyName(char (&to)[64], const char (&from)[64]) {
  std::memcpy(to, from, sizeof(to));
  to[sizeof(to) - 1] = '\0';
}

void WriteFive(packetWriter_t* w, std::int32_t a, std::int32_t b, std::int32_t c) {
  BeginTuple(w);
  WriteInt(w, a);
  WriteInt(w, b);
  WriteInt(w, c);
  WriteInt(w, 0);
  WriteInt(w, 0);
  EndTuple(w);
}

// An attribute goes out as its key, then current, normal and maximum with two trailing zeros.
void WriteAttribute(packetWriter_t* w, std::int32_t key, const attribute_t& a) {
  WriteInt(w, key);
  WriteFive(w, a.current, a.normal, a.maximum);
}

}  // namespace

std::uint32_t ActorObject(const mapChannelClient_t* client) {
  return static_cast<std::uint32_t>(client->player->actor->id);
}

// Positions go out as fixed point in 1/256 units, truncated: an x of 10.5 becomes 2688.
movementUpdate_t PositionUpdate(const actor_t* actor) {
  movementUpdate_t update{};
  update.entityId = static_cast<std::uint64_t>(static_cast<std::int64_t>(actor->id));
  update.x = ms::TruncateToInt(actor->position[0] * 256.0);
  update.y = ms::TruncateToInt(actor->position[1] * 256.0);
  update.z = ms::TruncateToInt(actor->position[2] * 256.0);
  return update;
}

void CreatePlayer(mapChannelClient_t* client, const characterRecord_t& record) {
  const characterData_t& data = record.data;
  auto player = std::make_unique<playerState_t>();
  player->actor = std::make_unique<actor_t>();
  actor_t* actor = player->actor.get();
  for (int i = 0; i < kAppearanceSlots; ++i) {
    player->appearance[i].classId = static_cast<std::int32_t>(data.appearance[i].classId);
    player->appearance[i].hue = data.appearance[i].hue;
  }
  player->client = client;
  actor->client = client;

  // A fresh actor id is drawn on every entry and narrowed to 32 bits; ActorObject reads it back as
  // the object the packets address.
  actor->id = static_cast<std::int32_t>(NextEntityId(&WorldOf(client)->entities, kEntityActor));
  CopyName(actor->firstName, data.name);
  CopyName(actor->lastName, data.lastName);
  actor->position[0] = data.x;
  actor->position[1] = data.y;
  actor->position[2] = data.z;
  actor->rotation = 0;
  actor->mapId = static_cast<std::int32_t>(data.contextId);
  // The flag is 1 for a stored gender of 0.
  actor->entityClass = data.genderFlag != 0 ? 692 : 691;
  actor->toggleFlag = 1;
  actor->firing = 0;

  player->gender = data.genderFlag;
  player->raceId = static_cast<std::int8_t>(data.race);
  player->classId = static_cast<std::int32_t>(data.classId);
  actor->level = 1;
  // The player is attached before RecomputeDerived, which reads it through the client, along with
  // the equipment.
  client->player = std::move(player);

  RecomputeDerived(client, true);
  // The player sees in the log that the character came back as kept.
  if (client->connection) ms::Log(ms::kInfo, " Character %s (slot %u) enters the world on map %u\r\n",
          client->player->actor->firstName, static_cast<unsigned>(data.slot), static_cast<unsigned>(data.contextId));
}

void RecomputeDerived(mapChannelClient_t* client, bool refill) {
  playerState_t* player = client->player.get();
  actor_t* actor = player->actor.get();
  const std::int32_t level = actor->level;
  const std::int32_t p1 = player->bodyPoints, p2 = player->mindPoints, p3 = player->spiritPoints;

  // Each attribute is its points plus 2 per level plus 8: 5 points at level 1 give 15 for current,
  // normal and maximum alike.
  auto setAttribute = [level](attribute_t* a, std::int32_t points) {
    a->current = a->normal = a->maximum = points + 2 * level + 8;
  };
  setAttribute(&actor->body, p1);
  setAttribute(&actor->mind, p2);
  setAttribute(&actor->spirit, p3);

  // At level 1 with 5 body points the health maximum is 16 + 30 + 84 = 130; without refill the
  // current value is only lowered to fit, never raised.
  actor->healthBase = actor->healthMax = 16 * level + 6 * p1 + 84;
  actor->health = refill ? actor->healthMax : std::min(actor->health, actor->healthMax);
  actor->powerBase = actor->powerMax = 8 * level + 3 * p3 + 92;
  actor->power = refill ? actor->powerMax : std::min(actor->power, actor->powerMax);

  // Each spirit point above 10 adds 3: spirit 15 at level 1 gives 2 * (15 + 1) + 98 = 130, and
  // health regen 130 * 0.02 = 2.6.
  actor->regenRatingBase = actor->regenRating = 2 * (3 * std::max(0, actor->spirit.current - 10) + level) + 98;
  actor->healthRegen = static_cast<float>(actor->regenRating * 0.01 * 2);

  std::int64_t armorSum = 0, regenSum = 0;
  // Only equipped items whose template is armor count; ids with no item or no template are
  // skipped.
  for (std::uint64_t id : client->equipment) {
    const item_t* item = FindItem(&WorldOf(client)->entities, id);
    if (item == nullptr || item->itemTemplate == nullptr || item->itemTemplate->kind != kTemplateKindArmor) continue;
    armorSum += item->itemTemplate->armorValue;
    regenSum += item->itemTemplate->armorRegen;
  }
  actor->armorRegen = static_cast<std::int32_t>(regenSum);
  // Each body point raises the armor sum by about 0.67%: 30 points and 200 armor give
  // truncate(1.199998 * 200) = 239.
  actor->armorBase = actor->armorMax =
      ms::TruncateToInt((p1 * 0.0066666 + 1) * static_cast<double>(armorSum));
  actor->armor = refill ? actor->armorMax : std::min(actor->armor, actor->armorMax);
}

// Keys 6, 7 and 9 carry fixed numbers; health (4) and armor (8) use their own tuples with a float
// regen and a trailing 1, armor putting a 0 and its maximum before its current value.
void BuildStatPacket(const mapChannelClient_t* client, packetWriter_t* w) {
  const actor_t* a = client->player->actor.get();
  StartBlock(w);
  BeginTuple(w);
  BeginDict(w);
  WriteAttribute(w, 1, a->body);
  WriteAttribute(w, 2, a->mind);
  WriteAttribute(w, 3, a->spirit);
  WriteInt(w, 4);
  BeginTuple(w);
  WriteInt(w, a->health);
  WriteInt(w, a->healthMax);
  WriteInt(w, a->healthBase);
  WriteFloat(w, a->healthRegen);
  WriteInt(w, 1);
  EndTuple(w);
  WriteInt(w, 5);
  WriteFive(w, a->power, a->powerMax, a->powerBase);
  WriteInt(w, 6);
  WriteFive(w, 10, 110, 100);
  WriteInt(w, 7);
  WriteFive(w, 20, 140, 150);
  WriteInt(w, 8);
  BeginTuple(w);
  WriteInt(w, 0);
  WriteInt(w, a->armorMax);
  WriteInt(w, a->armor);
  WriteFloat(w, static_cast<float>(a->armorRegen));
  WriteInt(w, 1);
  EndTuple(w);
  WriteInt(w, 9);
  WriteFive(w, 50, 70, 60);
  WriteInt(w, 10);
  WriteFive(w, a->regenRating, a->regenRating, a->regenRatingBase);
  EndDict(w);
  EndTuple(w);
}

void SendStatsToObservers(mapChannelClient_t* client) {
  packetWriter_t w;
  BuildStatPacket(client, &w);
  SendToCellOf(client, ActorObject(client), kMethodStats, w);
}

void ToggleFlag(mapChannelClient_t* client) {
  actor_t* actor = client->player->actor.get();
  actor->toggleFlag = actor->toggleFlag != 0 ? 0 : 1;
  SendToCellOf(client, ActorObject(client), kMethodToggle, IntArgs({actor->toggleFlag}));
}

// Only the low byte is kept, but the full value is sent back: 0x1FF stores 0xFF and sends 511.
void StoreOptionByte(mapChannelClient_t* client, std::int32_t value) {
  client->player->optionByte = static_cast<std::uint8_t>(value & 0xFF);
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, value);
  WriteTrue(&w);
  EndTuple(&w);
  SendCall(client, ActorObject(client), kMethodOptionByte, w);
}
