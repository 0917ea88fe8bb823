// The timers of a channel with clients. The periodic timers advance by their
// period, so a channel that fell behind runs each of them once per sweep
// until it has caught up; regeneration jumps to now and runs once with the
// whole elapsed time. Ticks are compared by unsigned subtraction, so the wrap
// of the tick counter does no harm.
#include "game/world/channel_timers.h"

#include <algorithm>
#include <iterator>

#include "common/truncate.h"
#include "game/world/bots.h"
#include "game/world/combat.h"
#include "game/world/effects.h"
#include "game/world/keeping.h"
#include "game/world/map_channel.h"
#include "game/world/visibility.h"
#include "game/world/weapons.h"
#include "game/world/world_object.h"

namespace {

// Unsigned subtraction counts ticks across a wrap: with now 5 and timer 0xFFFFFFFB the difference
// is 10.
bool Due(std::uint32_t now, std::uint32_t timer, std::uint32_t period) { return now - timer >= period; }

std::int32_t Until(std::uint32_t now, std::uint32_t timer, std::uint32_t period) {
  // An overdue timer gives a negative difference, which is clamped to 0. For example, timer 100,
  // period 50 and now 170 give -20, then 0.
  std::int32_t left = static_cast<std::int32_t>(timer + period - now);
  return std::max(left, 0);
}

void RunEffects(mapChannel_t* channel) {
  for (std::size_t i = 0; i < channel->clients.size(); ++i) {
    mapChannelClient_t* client = channel->clients[i].get();
    if (!client->player) continue;
    actor_t* actor = client->player->actor.get();
    // Ending an effect takes out that entry only, so the next one stays.
    for (auto it = actor->effects.begin(); it != actor->effects.end();) {
      auto next = std::next(it);
      // elapsed grows by one kEffectPeriod per run, not by real time, so a late run does not end
      // effects sooner.
      it->elapsed += static_cast<std::int32_t>(kEffectPeriod);
      if (it->elapsed >= it->duration) EndEffect(channel, actor, &*it);
      it = next;
    }
  }
}

void RunPendingActions(mapChannel_t* channel) {
  std::size_t i = 0;
  while (i < channel->pendingActions.size()) {
    pendingAction_t& entry = channel->pendingActions[i];
    // An action resolves on the run that takes its countdown to zero or below.
    entry.countdown -= static_cast<std::int32_t>(kPendingActionPeriod);
    if (entry.countdown > 0) {
      ++i;
      continue;
    }
    // The action is copied and erased before it resolves, so the resolution may change
    // pendingActions freely; i stays put because the next entry has shifted into place.
    pendingAction_t action = entry;
    channel->pendingActions.erase(channel->pendingActions.begin() + static_cast<std::ptrdiff_t>(i));
    ResolvePendingAction(channel, action);
  }
}

void RunObjectTimers(mapChannel_t* channel) {
  std::size_t i = 0;
  while (i < channel->objectTimers.size()) {
    objectTimer_t* timer = channel->objectTimers[i].get();
    timer->countdown -= static_cast<std::int32_t>(kObjectTimerPeriod);
    bool keep = true;
    if (timer->countdown <= 0) {
      // elapsed is the full period plus any overshoot: period 100 and countdown -20 give 120, and
      // the countdown restarts at 80.
      std::int32_t elapsed = timer->period - timer->countdown;
      timer->countdown += timer->period;
      worldObject_t* object = timer->object;
      if (object != nullptr && object->ops != nullptr && object->ops->timer != nullptr) {
        // The object's timer operation decides by its return value whether the timer stays. An
        // object without one keeps its timer.
        keep = object->ops->timer(channel, object, timer->argument, elapsed);
      }
    }
    if (keep) {
      ++i;
      continue;
    }
    // The operation may have changed the array; find the entry again.
    auto it = std::find_if(channel->objectTimers.begin(), channel->objectTimers.end(),
                           [timer](const std::unique_ptr<objectTimer_t>& t) { return t.get() == timer; });
    // If the entry is not found, the operation has already removed it.
    if (it != channel->objectTimers.end()) channel->objectTimers.erase(it);
  }
}

void Regenerate(mapChannel_t* channel, std::uint32_t elapsed) {
  for (const std::unique_ptr<mapChannelClient_t>& client : channel->clients) {
    if (!client->player) continue;
    actor_t* a = client->player->actor.get();
    // Armor gains a fixed armorRegen per run, capped at armorMax, regardless of how much time
    // passed; health gain scales with elapsed.
    if (a->armor < a->armorMax) {
      a->armor = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{a->armor} + a->armorRegen, a->armorMax));
    }
    // healthRegen is per second: 2500 ms at healthRegen 4 gives 10.
    std::int64_t gain = ms::TruncateToInt(static_cast<double>(elapsed) * a->healthRegen * 0.001);
    // The sum is done in int64 before the cap, so it cannot overflow int32.
    a->health = static_cast<std::int32_t>(std::min<std::int64_t>(a->healthMax, std::int64_t{a->health} + gain));
  }
}

void RunFire(mapChannel_t* channel) {
  for (std::size_t i = 0; i < channel->autoFire.size(); ++i) {
    autoFireEntry_t& entry = channel->autoFire[i];
    entry.countdown -= static_cast<std::int32_t>(kFirePeriod);
    if (entry.countdown > 0) continue;
    // Auto-fire restarts at the full period and drops any overshoot, unlike the callbacks below.
    entry.countdown = entry.period;
    FireOnce(entry.shooter);
  }
  std::vector<channelCallback_t*> finished;
  // count is taken first, so callbacks added during the loop wait for the next run; the size check
  // stops the loop if entries were removed.
  std::size_t count = channel->channelCallbacks.size();
  for (std::size_t i = 0; i < count && i < channel->channelCallbacks.size(); ++i) {
    channelCallback_t* callback = channel->channelCallbacks[i].get();
    callback->countdown -= static_cast<std::int32_t>(kFirePeriod);
    if (callback->countdown > 0) continue;
    std::int32_t elapsed = callback->period - callback->countdown;
    callback->countdown += callback->period;
    // Removal is deferred until after the loop, so callback indices stay stable while it runs.
    if (!callback->function(channel, callback->context, elapsed)) finished.push_back(callback);
  }
  for (channelCallback_t* callback : finished) {
    auto it = std::find_if(channel->channelCallbacks.begin(), channel->channelCallbacks.end(),
                           [callback](const std::unique_ptr<channelCallback_t>& c) { return c.get() == callback; });
    // Looked up by pointer, because other callbacks may have moved or removed it.
    if (it != channel->channelCallbacks.end()) channel->channelCallbacks.erase(it);
  }
}

}  // namespace

void RunChannelTimers(mapChannel_t* channel, std::uint32_t now) {
  // The signed difference runs the grid only once now is strictly past nextGridUpdate, and the
  // next update is scheduled from now, not advanced by the period.
  if (static_cast<std::int32_t>(now - channel->nextGridUpdate) > 0) {
    UpdateGrid(channel);
    channel->nextGridUpdate = now + kGridUpdatePeriod;
  }
  if (Due(now, channel->effectTimer, kEffectPeriod)) {
    RunEffects(channel);
    channel->effectTimer += kEffectPeriod;
  }
  if (Due(now, channel->pendingActionTimer, kPendingActionPeriod)) {
    RunPendingActions(channel);
    channel->pendingActionTimer += kPendingActionPeriod;
  }
  if (Due(now, channel->objectTimer, kObjectTimerPeriod)) {
    RunObjectTimers(channel);
    channel->objectTimer += kObjectTimerPeriod;
  }
  if (Due(now, channel->regenTimer, kRegenPeriod)) {
    std::uint32_t elapsed = now - channel->regenTimer;
    channel->regenTimer = now;
    Regenerate(channel, elapsed);
  }
  if (Due(now, channel->fireTimer, kFirePeriod)) {
    RunFire(channel);
    channel->fireTimer += kFirePeriod;
  }
  if (Due(now, channel->botTimer, kBotStepMs)) {
    // To now, not by the period: a late step never makes a burst of moves.
    channel->botTimer = now;
    RunBots(channel, now);
  }
  // Each run saves only the clients whose SaveSliceOf(id) equals the current slice, so any one
  // client is checked once every kSaveSlices runs.
  const std::uint32_t saveSliceMs = SaveSliceMs(channel->world->savePeriodMs);
  if (Due(now, channel->saveTimer, saveSliceMs)) {
    channel->saveTimer = now;
    const std::uint32_t slice = channel->saveSlice;
    channel->saveSlice = (slice + 1) % kSaveSlices;
    for (const std::unique_ptr<mapChannelClient_t>& client : channel->clients) {
      if (SaveSliceOf(client->id) == slice) SaveIfChanged(client.get());
    }
  }
}

std::int32_t NextTimerDelay(const mapChannel_t* channel, std::uint32_t now) {
  // -1 means no timer deadline: a channel with no clients needs no wake-up from these timers.
  if (channel->clients.empty()) return -1;
  // The +1 matches the strict comparison in RunChannelTimers. If nextGridUpdate is 5 ahead, the
  // wait is 6; a past deadline clamps to 0.
  std::int32_t grid = std::max(static_cast<std::int32_t>(channel->nextGridUpdate - now) + 1, 0);
  std::int32_t delay = grid;
  delay = std::min(delay, Until(now, channel->effectTimer, kEffectPeriod));
  delay = std::min(delay, Until(now, channel->pendingActionTimer, kPendingActionPeriod));
  delay = std::min(delay, Until(now, channel->objectTimer, kObjectTimerPeriod));
  delay = std::min(delay, Until(now, channel->regenTimer, kRegenPeriod));
  delay = std::min(delay, Until(now, channel->fireTimer, kFirePeriod));
  delay = std::min(delay, Until(now, channel->saveTimer, SaveSliceMs(channel->world->savePeriodMs)));
  delay = std::min(delay, Until(now, channel->botTimer, kBotStepMs));
  return delay;
}

void DropTimedWork(mapChannel_t* channel, mapChannelClient_t* client) {
  auto& fire = channel->autoFire;
  // Every auto-fire entry of this client goes, and the rest keep their order.
  fire.erase(std::remove_if(fire.begin(), fire.end(),
                            [client](const autoFireEntry_t& e) { return e.shooter == client; }),
             fire.end());
  auto& callbacks = channel->channelCallbacks;
  callbacks.erase(std::remove_if(callbacks.begin(), callbacks.end(),
                                 [client](const std::unique_ptr<channelCallback_t>& c) { return c->owner == client; }),
                  callbacks.end());
  // Pending actions are matched by actor, so a client without a player has none to drop; this must
  // run before the player is reset.
  if (!client->player) return;
  const actor_t* actor = client->player->actor.get();
  auto& actions = channel->pendingActions;
  actions.erase(std::remove_if(actions.begin(), actions.end(),
                               [actor](const pendingAction_t& a) {
                                 return a.sourceActor == actor || a.targetActor == actor;
                               }),
                actions.end());
}
