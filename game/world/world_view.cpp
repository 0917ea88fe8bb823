/*
 * Builds copies of the world for a page to read: the people in it, the maps they are on and the
 * control points on those maps. WorldViewDelay limits copying to once per period and only while
 * wanted is set. PublishWorldView fills a new snapshot channel by channel. It then swaps it into
 * latest under the spin lock. LatestWorldView hands out shared pointers, so a reader keeps its
 * snapshot alive even after a newer one replaces it.
 */
#include "game/world/world_view.h"

#include <algorithm>
#include <cstring>

#include "data/static_tables.h"
#include "game/net/game_client.h"
#include "game/world/control_point.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"

// With lastMs 1000 and nowMs 1700, since is 700 and the result is 300; the unsigned subtraction
// stays correct when the tick count wraps.
std::int32_t WorldViewDelay(const worldView_t* view, std::uint32_t nowMs) {
  if (!view->wanted.load(std::memory_order_relaxed)) return -1;
  // The first copy is due at once after a page asks.
  if (!view->made) return 0;
  const std::uint32_t since = nowMs - view->lastMs;
  return since >= kWorldViewPeriodMs ? 0 : static_cast<std::int32_t>(kWorldViewPeriodMs - since);
}

namespace {

void CopyChannel(const mapChannel_t* channel, std::uint32_t nowMs, std::int64_t wallSeconds,
                 worldSnapshot_t* out) {
  bool anyone = false;
  for (const std::unique_ptr<mapChannelClient_t>& client : channel->clients) {
    // Clients without a player or actor, and those leaving at the end of this pass, are not
    // listed.
    if (!client->player || !client->player->actor || client->leaving) continue;
    const actor_t* actor = client->player->actor.get();
    viewPerson_t person;
    // strnlen keeps the copy inside the fixed name array even when the name fills it with no
    // terminator.
    person.name.assign(actor->firstName, ::strnlen(actor->firstName, sizeof(actor->firstName)));
    if (client->connection) {
      const char* account = client->connection->userName;
      person.account.assign(account, ::strnlen(account, sizeof(client->connection->userName)));
    }
    person.map = channel->contextId;
    person.bot = IsBot(client.get());
    person.level = actor->level;
    person.health = actor->health;
    person.healthMax = actor->healthMax;
    person.x = actor->position[0];
    person.y = actor->position[1];
    person.z = actor->position[2];
    // A client that entered 90500 ms ago gets the wall clock minus 90 seconds, because the
    // division drops the leftover milliseconds.
    person.sinceSeconds = wallSeconds - static_cast<std::int64_t>((nowMs - client->enteredMs) / 1000);
    out->people.push_back(std::move(person));
    anyone = true;
  }
  // A channel with nobody listed adds no map entry, and its control points are not copied.
  if (!anyone) return;
  out->maps.emplace_back(channel->contextId, channel->map != nullptr ? channel->map->name : "");
  for (const std::unique_ptr<worldObject_t>& object : channel->objects) {
    if (object->entityClass != kControlPointClass) continue;
    out->controlPoints.push_back({channel->contextId, object->x, object->z, ControlPointOwned(object.get())});
  }
}

}  // namespace

void PublishWorldView(mapChannelList_t* world, std::uint32_t nowMs, std::int64_t wallSeconds) {
  worldView_t* view = &world->view;
  // Returns when nobody wants a copy (-1) or the next one is not yet due (positive).
  if (WorldViewDelay(view, nowMs) != 0) return;
  view->made = true;
  view->lastMs = nowMs;
  auto snapshot = std::make_shared<worldSnapshot_t>();
  snapshot->madeSeconds = wallSeconds;
  for (std::int32_t c = 0; c < world->count; ++c) CopyChannel(&world->channels[c], nowMs, wallSeconds, snapshot.get());
  // Holds the replaced snapshot, so it is freed when this function returns, after the lock has
  // been released.
  std::shared_ptr<const worldSnapshot_t> old;
  {
    ms::SpinLockGuard guard(&view->lock);
    old = std::move(view->latest);
    view->latest = std::move(snapshot);
  }
}

// Returns a copy of the shared pointer, so the lock is held only for that copy.
std::shared_ptr<const worldSnapshot_t> LatestWorldView(worldView_t* view) {
  ms::SpinLockGuard guard(&view->lock);
  return view->latest;
}
