// What a player wears and wields: equipping from the inventory, the five
// weapon slots and the active one, and the appearance they give the player.
// World thread only.
#pragma once

#include <cstdint>

struct mapChannelClient_t;
struct playerState_t;

// Method 514: exchanges inventory slot `a` (container must be the
// inventory, 0 <= a <= 50) with equipment slot `e` (0 to 16), then shows the
// new appearance and stats to the player's observers. Refused when the
// incoming item needs a higher level than the player's.
void Equip(mapChannelClient_t* client, std::int32_t a, std::int32_t container, std::int32_t e);
// Method 515: the same with weapon slot `w` (0 to 4); what the player holds
// is shown only when `w` is the active slot.
void SetWeaponSlot(mapChannelClient_t* client, std::int32_t a, std::int32_t container, std::int32_t w);
// Method 507: makes `w` the active weapon slot; a slot outside 0 to 4 is
// ignored.
void SelectWeaponSlot(mapChannelClient_t* client, std::int32_t w);
// The player shows an item of `classId` in the appearance pair of its class's
// slot (1 to 21; other slots name no pair). True when the pair changed.
bool WearClass(playerState_t* player, std::uint32_t classId);
// actor / 66: the weapon in the active slot, if any.
void SendWeaponInfo(mapChannelClient_t* client);
