/*
 * Handles firing, auto-fire and reloading for a client's active weapon. The weapon is the item
 * whose id sits in the client's active weapon slot, and ammunition is searched for on the second
 * inventory page. Each shot spends ammo and starts a weapon-shot action against the current
 * target. Auto-fire keeps at most one entry per client in the channel's auto-fire list, which
 * drives later shots until StopAutoFire removes it. A reload records a pending timed action on the
 * actor and queues a one-shot channel callback that, after kReloadMs, clears the action and runs
 * CompleteReload to move rounds from ammunition stacks into the clip.
 */
#include "game/world/weapons.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "data/static_tables.h"
#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/combat.h"
#include "game/world/entities.h"
#include "game/world/items.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/world_protocol.h"
#include "game/world/world_random.h"

namespace {

constexpr std::int32_t kAmmoFirst = kPageSlots;  // the second page
constexpr std::int32_t kAmmoEnd = 2 * kPageSlots;
constexpr std::int32_t kFireModeShoots = 1;

item_t* ActiveWeapon(mapChannelClient_t* client) {
  // The id in the active weapon slot is looked up in the world's entity registry; an id with no
  // item there gives null.
  return FindItem(&WorldOf(client)->entities, client->weaponSlots[client->activeWeaponSlot]);
}

bool IsWeapon(const item_t* item) { return item->itemTemplate->kind == kTemplateKindWeapon; }

void SendFiring(mapChannelClient_t* client, bool firing) {
  actor_t* actor = client->player->actor.get();
  actor->firing = firing ? 1 : 0;
  // The actor's flag is set before the cell is told, so the stored state matches what observers
  // hear.
  SendToCell(client->channel, actor, ActorObject(client), kMethodFiring, BoolArgs(firing));
}

void CompleteReload(mapChannelClient_t* client, std::int32_t) {
  item_t* weapon = ActiveWeapon(client);
  if (weapon == nullptr) return;
  const itemTemplate_t* t = weapon->itemTemplate;
  entityRegistry_t* entities = &WorldOf(client)->entities;
  std::int64_t taken = 0;
  // Stacks are drawn in slot order until the clip is full. With clip 30, 10 loaded and stacks of
  // 12 and 15, all 12 are taken, then 8 of the 15, and the loop stops at 30.
  for (std::int32_t slot = kAmmoFirst; slot < kAmmoEnd; ++slot) {
    const std::uint64_t id = client->inventory[slot];
    if (id == 0) continue;
    item_t* stack = FindItem(entities, id);
    if (stack == nullptr) return;
    if (static_cast<std::int64_t>(stack->itemTemplate->templateId) != t->ammoTemplate) continue;
    // A clip already full (or fuller than its size) takes nothing.
    const std::int64_t room = std::int64_t{t->clipSize} - weapon->ammo - taken;
    if (room <= 0) break;
    const auto take = static_cast<std::int32_t>(std::min<std::int64_t>(stack->count, room));
    ConsumeFromStack(client, stack, take);
    taken += take;
    if (weapon->ammo + taken == t->clipSize) break;
  }
  // When no round moved, no result message is sent.
  if (taken <= 0) return;
  weapon->ammo = static_cast<std::int32_t>(weapon->ammo + taken);
  SendCall(client, ActorObject(client), kMethodActionResolved, IntArgs({kTimedActionReload, 1, weapon->ammo}));
}

bool RunTimedAction(mapChannel_t*, void* context, std::int32_t) {
  auto* client = static_cast<mapChannelClient_t*>(context);
  if (!client->player) return false;
  pendingTimedAction_t& pending = client->player->actor->pendingTimedAction;
  // The pending record is cleared before the completion runs, so a reload started from it is not
  // blocked.
  auto complete = pending.complete;
  pending = pendingTimedAction_t{};
  if (complete != nullptr) complete(client, 1);
  // Returning false removes the callback after this single run; a client without a player has it
  // removed without completing.
  return false;
}

// The first stack of the weapon's ammunition on the second page; false also
// when a slot names an item that is not there.
bool HasAmmunition(mapChannelClient_t* client, const itemTemplate_t* weapon) {
  entityRegistry_t* entities = &WorldOf(client)->entities;
  for (std::int32_t slot = kAmmoFirst; slot < kAmmoEnd; ++slot) {
    const std::uint64_t id = client->inventory[slot];
    if (id == 0) continue;
    const item_t* stack = FindItem(entities, id);
    if (stack == nullptr) return false;
    if (static_cast<std::int64_t>(stack->itemTemplate->templateId) == weapon->ammoTemplate) return true;
  }
  return false;
}

bool HasAutoFire(const mapChannel_t* channel, const mapChannelClient_t* client) {
  return std::any_of(channel->autoFire.begin(), channel->autoFire.end(),
                     [client](const autoFireEntry_t& e) { return e.shooter == client; });
}

}  // namespace

void FireOnce(mapChannelClient_t* client) {
  if (!client->player) return;
  item_t* weapon = ActiveWeapon(client);
  if (weapon == nullptr || !IsWeapon(weapon)) return;
  const itemTemplate_t* t = weapon->itemTemplate;
  // Too little ammo for one shot fires nothing and spends nothing.
  if (weapon->ammo < t->ammoPerShot) return;
  weapon->ammo -= t->ammoPerShot;
  SendCall(client, static_cast<std::uint32_t>(weapon->id), kMethodAmmo, IntArgs({weapon->ammo}));
  // The spread is at least 1, so the modulo is defined: damage 10 to 15 gives 10 + 0..4, and equal
  // bounds always give the minimum.
  const std::int64_t spread = std::max<std::int64_t>(1, std::int64_t{t->damageMax} - t->damageMin);
  const std::int64_t amount = t->damageMin + WorldRandom(&WorldOf(client)->random) % spread;
  // Ammo is spent and reported even when the fire mode or action does not start a shot.
  if (t->fireMode != kFireModeShoots || t->fireAction != kWeaponShotValue) return;
  StartAction(client->channel, client->player->actor.get(), client->player->target,
              static_cast<std::int32_t>(std::min<std::int64_t>(amount, INT32_MAX)), kActionWeaponShot,
              kWeaponShotValue);
}

void StartAutoFire(mapChannelClient_t* client) {
  item_t* weapon = ActiveWeapon(client);
  if (weapon == nullptr) return;
  // Without ammo for one shot, a reload is started and shown to the whole cell, and firing does
  // not begin.
  if (weapon->ammo < weapon->itemTemplate->ammoPerShot) {
    Reload(client, true);
    return;
  }
  SendFiring(client, true);
  std::printf("manifestation_recv_StartAutoFire\n");
  std::fflush(stdout);
  playerState_t* player = client->player.get();
  // A target named by its actor id becomes the id of the client behind it.
  if (EntityKind(player->target) == kEntityActor) player->target = TargetClientId(client, player->target);
  if (!IsWeapon(weapon)) return;
  // One entry per shooter: a second 549 without a 550 does not double the rate.
  if (!HasAutoFire(client->channel, client)) {
    // The first shot is fired at once below; later ones come from the entry's period countdown.
    client->channel->autoFire.push_back(autoFireEntry_t{kAutoFirePeriodMs, kAutoFirePeriodMs, client});
  }
  FireOnce(client);
}

void StopAutoFire(mapChannelClient_t* client) {
  SendFiring(client, false);
  auto& entries = client->channel->autoFire;
  // Every entry for this shooter is removed.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [client](const autoFireEntry_t& e) { return e.shooter == client; }),
                entries.end());
}

// Only the flag and its message change; auto-fire entries are left as they are.
void SetFiring(mapChannelClient_t* client, bool firing) { SendFiring(client, firing); }

void Reload(mapChannelClient_t* client, bool toEveryone) {
  item_t* weapon = ActiveWeapon(client);
  if (weapon == nullptr || !HasAmmunition(client, weapon->itemTemplate)) return;
  actor_t* actor = client->player->actor.get();
  // The started message goes out even when a reload is already pending; toEveryone false leaves
  // the client itself out.
  SendToCellExcept(client->channel, actor, toEveryone ? nullptr : client, ActorObject(client), kMethodActionStarted,
                   IntArgs({kTimedActionReload, 1}));
  // An action already pending keeps its place, and no second callback is queued.
  if (actor->pendingTimedAction.action != 0) return;
  actor->pendingTimedAction = pendingTimedAction_t{kTimedActionReload, 1, 0, 0, &CompleteReload};
  auto callback = std::make_unique<channelCallback_t>();
  callback->period = kReloadMs;
  callback->countdown = kReloadMs;
  callback->context = client;
  callback->function = &RunTimedAction;
  // Naming the client as owner has the callback dropped when that client leaves the world.
  callback->owner = client;
  client->channel->channelCallbacks.push_back(std::move(callback));
}

void ShowWeapon(mapChannelClient_t* client, bool drawn) {
  std::printf(drawn ? "item_recv_RequestWeaponDraw\n" : "item_recv_RequestWeaponStow\n");
  std::fflush(stdout);
  // The drawn or stowed state goes to everyone in the actor's cell; nothing is stored.
  SendToCell(client->channel, client->player->actor.get(), ActorObject(client), kMethodWeaponDrawn, BoolArgs(drawn));
}
