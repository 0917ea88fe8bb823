/*
 * Moves a character between its stored record and the live client. ApplyKeptState copies the
 * record's values onto the player, putting it at the start when the map or position is unusable
 * and taking clamped values from ClampKeptValues. RestoreKeptItems then recreates each kept item
 * in its slot; it must run after ApplyKeptState, which overwrites lastSaved wholesale. Both
 * collect descriptions of what they dropped, for WarnSkipped to log. SnapshotKeptState reads the
 * same values back, lastSaved holds the last snapshot so that SaveIfChanged saves only on a
 * difference, and SaveOf adds the id, played time, name and slot for OfferSave.
 */
#include "game/world/keeping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/log.h"
#include "data/static_tables.h"
#include "game/net/game_client.h"
#include "game/store/character_jobs.h"
#include "game/store/pending_saves.h"
#include "game/world/entities.h"
#include "game/world/equipment.h"
#include "game/world/introductions.h"
#include "game/world/items.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "platform/system.h"

namespace {

// These asserts tie the store's limits to the world's, so changing one without the other fails to
// compile.
static_assert(kKeptMaxLevel == kMaxLevel, "the store holds kept levels to the world's highest level");
static_assert(KeptContainerSize(kContainerInventory) == kInventorySlots &&
                  KeptContainerSize(kContainerEquipment) == kEquipmentSlots &&
                  KeptContainerSize(kContainerWeapons) == kWeaponSlots,
              "the store checks kept items against the world's containers");

// One keptItem_t for each slot that names a registered item, giving its container type and its
// index within that container. Empty slots and unknown ids add nothing.
void AddItems(const mapChannelClient_t* client, std::int32_t container, const std::uint64_t* slots, std::int32_t size,
              std::vector<keptItem_t>* items) {
  entityRegistry_t* entities = &WorldOf(client)->entities;
  for (std::int32_t i = 0; i < size; ++i) {
    const item_t* item = FindItem(entities, slots[i]);
    if (item == nullptr) continue;
    items->push_back(keptItem_t{container, i, item->itemTemplate->templateId, item->count, item->ammo});
  }
}

}  // namespace

void ApplyKeptState(mapChannelClient_t* client, const characterRecord_t& record, std::vector<std::string>* skipped) {
  playerState_t* player = client->player.get();
  actor_t* actor = player->actor.get();
  const keptState_t& k = record.kept;
  client->characterId = record.id;
  client->played = record.played;
  // Counts this login, so a record with no kept state starts at 1.
  client->numLogins = (k.present ? k.numLogins : 0) + 1;
  client->enteredMs = platform::TickCountMs();
  if (record.data.contextId != client->channel->contextId) {
    // Kept on a map no channel serves (or none kept): selection sent it to
    // this channel, the start.
    skipped->push_back("map " + std::to_string(record.data.contextId));
    actor->mapId = static_cast<std::int32_t>(client->channel->contextId);
    actor->position[0] = kStartX;
    actor->position[1] = kStartY;
    actor->position[2] = kStartZ;
  } else if (!std::isfinite(actor->position[0]) || !std::isfinite(actor->position[1]) ||
             !std::isfinite(actor->position[2])) {
    // Any NaN or infinite coordinate moves the player to the start, and this is recorded as
    // skipped.
    skipped->push_back("a position that is not finite");
    actor->position[0] = kStartX;
    actor->position[1] = kStartY;
    actor->position[2] = kStartZ;
  }
  if (k.present) {
    // The clamps work on a copy. Level, points, rotation and skills come from the copy, while
    // experience, credits, prestige, class, abilities and the option byte come from the record
    // unchanged.
    keptState_t held = k;
    ClampKeptValues(&held, skipped);
    actor->level = held.level;
    player->experience = k.experience;
    player->credits = k.credits;
    player->prestige = k.prestige;
    player->bodyPoints = held.body;
    player->mindPoints = held.mind;
    player->spiritPoints = held.spirit;
    player->classId = static_cast<std::int32_t>(k.classId);
    actor->rotation = held.rotation;
    std::copy(std::begin(held.skills), std::end(held.skills), player->skills);
    std::copy(std::begin(k.abilities), std::end(k.abilities), player->abilitySlots);
    std::copy(std::begin(k.abilityValues), std::end(k.abilityValues), player->abilityValues);
    player->optionByte = k.optionByte;
  }
  // Derived values are recomputed before the snapshot is taken as lastSaved.
  RecomputeDerived(client, true);
  client->lastSaved = SnapshotKeptState(client);
  // What entered is what was loaded: a save before anything changed would
  // only count the login.
  client->lastSaved.numLogins = k.numLogins;
  client->lastSaved.items = k.items;
}

// A kept item is skipped when its container is unknown, its slot lies outside the container or is
// already filled, or CreateItem refuses its template or count. Of two items kept for the same
// slot, the first wins.
void RestoreKeptItems(mapChannelClient_t* client, const keptState_t& kept, std::vector<std::string>* skipped) {
  if (!kept.present) return;
  mapChannelList_t* world = WorldOf(client);
  bool appearance = false;
  for (const keptItem_t& kepted : kept.items) {
    const containerSlots_t held = ContainerOf(client, kepted.container);
    const std::string where = "item " + std::to_string(kepted.templateId) + " in container " +
                              std::to_string(kepted.container) + " slot " + std::to_string(kepted.slot);
    if (held.slots == nullptr || kepted.slot < 0 || kepted.slot >= held.size || held.slots[kepted.slot] != 0) {
      skipped->push_back(where);
      continue;
    }
    item_t* item = CreateItem(world, kepted.templateId, kepted.count);
    if (item == nullptr) {
      skipped->push_back(where);
      continue;
    }
    item->ammo = kepted.ammo;
    PutInSlot(client, kepted.container, item->id, kepted.slot);
    // Equipment items and the active weapon are worn. A single appearance message is sent if any
    // WearClass call reported a change.
    if (kepted.container == kContainerEquipment) {
      appearance = WearClass(client->player.get(), item->itemTemplate->classId) || appearance;
    }
  }
  client->activeWeaponSlot = 0;
  // An out-of-range active slot falls back to 0 and is reported.
  if (kept.activeWeaponSlot >= 0 && kept.activeWeaponSlot < kWeaponSlots) {
    client->activeWeaponSlot = static_cast<std::int8_t>(kept.activeWeaponSlot);
  } else {
    skipped->push_back("active weapon slot " + std::to_string(kept.activeWeaponSlot));
  }
  if (const item_t* weapon = FindItem(&world->entities, client->weaponSlots[client->activeWeaponSlot])) {
    appearance = WearClass(client->player.get(), weapon->itemTemplate->classId) || appearance;
  }
  if (appearance) SendAppearance(client);
  // lastSaved now records the items as restored rather than as kept, so skipped items alone do not
  // trigger a save.
  client->lastSaved.items = SnapshotKeptState(client).items;
  client->lastSaved.activeWeaponSlot = client->activeWeaponSlot;
}

void WarnSkipped(const mapChannelClient_t* client, const std::vector<std::string>& skipped) {
  if (skipped.empty() || !client->player) return;
  // A database edited by hand may hold any number of bad rows: the line
  // names the first few and counts the rest.
  constexpr std::size_t kNamed = 16;
  std::string list;
  // With 20 entries, the first 16 are joined by commas, followed by ", and 4 more".
  for (std::size_t i = 0; i < skipped.size() && i < kNamed; ++i) list += (i == 0 ? "" : ", ") + skipped[i];
  if (skipped.size() > kNamed) list += ", and " + std::to_string(skipped.size() - kNamed) + " more";
  ms::Log(ms::kWarn, " Character %s: kept values skipped or clamped: %s\r\n",
          client->player->actor->firstName, list.c_str());
}

// contextId is taken from the channel, not from the actor's mapId, and numLogins is the client's
// count including this login.
keptState_t SnapshotKeptState(const mapChannelClient_t* client) {
  const playerState_t* player = client->player.get();
  const actor_t* actor = player->actor.get();
  keptState_t k;
  k.present = true;
  k.level = actor->level;
  k.experience = player->experience;
  k.credits = player->credits;
  k.prestige = player->prestige;
  k.body = player->bodyPoints;
  k.mind = player->mindPoints;
  k.spirit = player->spiritPoints;
  k.classId = static_cast<std::uint32_t>(player->classId);
  k.contextId = client->channel->contextId;
  k.x = actor->position[0];
  k.y = actor->position[1];
  k.z = actor->position[2];
  k.rotation = actor->rotation;
  std::copy(std::begin(player->skills), std::end(player->skills), k.skills);
  std::copy(std::begin(player->abilitySlots), std::end(player->abilitySlots), k.abilities);
  std::copy(std::begin(player->abilityValues), std::end(player->abilityValues), k.abilityValues);
  k.optionByte = player->optionByte;
  k.activeWeaponSlot = client->activeWeaponSlot;
  AddItems(client, kContainerInventory, client->inventory, kInventorySlots, &k.items);
  AddItems(client, kContainerEquipment, client->equipment, kEquipmentSlots, &k.items);
  AddItems(client, kContainerWeapons, client->weaponSlots, kWeaponSlots, &k.items);
  k.numLogins = client->numLogins;
  return k;
}

std::unique_ptr<saveCharacterData_t> SaveOf(const mapChannelClient_t* client) {
  auto data = std::make_unique<saveCharacterData_t>();
  data->characterId = client->characterId;
  data->state = SnapshotKeptState(client);
  // Unsigned subtraction of the 32-bit tick counts gives the right elapsed time across one
  // wraparound; only whole seconds are added.
  const std::uint32_t elapsedMs = platform::TickCountMs() - client->enteredMs;
  data->played.totalSeconds = client->played.totalSeconds + elapsedMs / 1000;
  data->played.lastPlayed = static_cast<std::int64_t>(std::time(nullptr));
  // The name is copied as a fixed-size block, and its last byte is always set to NUL.
  std::memcpy(data->name, client->player->actor->firstName, sizeof(data->name));
  data->name[sizeof(data->name) - 1] = '\0';
  // A client with no connection saves slot 0.
  data->slot = client->connection ? client->connection->selectedSlot.load() : 0;
  return data;
}

// The same save, but with the map and position replaced by the start.
std::unique_ptr<saveCharacterData_t> SaveAtStart(const mapChannelClient_t* client) {
  std::unique_ptr<saveCharacterData_t> data = SaveOf(client);
  data->state.contextId = kStartContextId;
  data->state.x = kStartX;
  data->state.y = kStartY;
  data->state.z = kStartZ;
  return data;
}

// Skipped when there is no player, no store or no character row. lastSaved is set before the save
// is offered, so SaveIfChanged does not offer the same state again.
void SavePlayer(mapChannelClient_t* client) {
  mapChannelList_t* world = WorldOf(client);
  if (!client->player || world->store == nullptr || client->characterId == 0) return;
  std::unique_ptr<saveCharacterData_t> data = SaveOf(client);
  client->lastSaved = data->state;
  OfferSave(world->saves, world->store, std::move(data));
}

void SaveIfChanged(mapChannelClient_t* client) {
  // A character with no row (a bot) is never saved: no snapshot either.
  if (client->characterId == 0) return;
  if (client->player && !(SnapshotKeptState(client) == client->lastSaved)) SavePlayer(client);
}

// Saves every client of every channel whether or not anything changed, then flushes the pending
// saves when a store exists.
void SaveEveryPlayer(mapChannelList_t* world) {
  for (std::int32_t i = 0; i < world->count; ++i) {
    for (const std::unique_ptr<mapChannelClient_t>& client : world->channels[i].clients) SavePlayer(client.get());
  }
  if (world->store != nullptr) FlushSaves(world->saves, world->store);
}

// For example, id 83 (kind 3) gives 83 >> 4 = 5, so it goes to slice 5 % kSaveSlices.
std::uint32_t SaveSliceOf(std::uint64_t clientId) {
  // The low four bits of an entity id are its kind.
  return static_cast<std::uint32_t>((clientId >> 4) % kSaveSlices);
}
