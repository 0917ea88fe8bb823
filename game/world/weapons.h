// The weapon in the active weapon slot: single shots, auto-fire and
// reloading from the ammunition on the inventory's second page. A slot
// without a weapon makes every call here do nothing. World thread only.
#pragma once

#include <cstdint>

struct mapChannelClient_t;

inline constexpr std::int32_t kAutoFirePeriodMs = 250;
inline constexpr std::int32_t kReloadMs = 1500;
inline constexpr std::int32_t kTimedActionReload = 134;

// Method 354 and each auto-fire tick: spends the shot's ammunition and
// sends an action at the player's selected target.
void FireOnce(mapChannelClient_t* client);
// Method 549: fires now and every 250 ms until method 550; reloads instead
// when the weapon is short of ammunition.
void StartAutoFire(mapChannelClient_t* client);
// Method 550.
void StopAutoFire(mapChannelClient_t* client);
// Method 753: the firing flag as the client reports it.
void SetFiring(mapChannelClient_t* client, bool firing);
// Method 531 (the caller left out of the 126) and auto-fire (everyone).
void Reload(mapChannelClient_t* client, bool toEveryone);
// The console line of a drawn or stowed weapon, then actor / 575 (drawn) to
// the observers of the actor's cell.
void ShowWeapon(mapChannelClient_t* client, bool drawn);
