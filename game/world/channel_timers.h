// The timers of a channel with clients: the grid update, timed effects,
// pending actions, object timers, regeneration, auto-fire, channel
// callbacks, the bots' step and the saves. World thread only.
#pragma once

#include <cstdint>

struct mapChannel_t;
struct mapChannelClient_t;

// Timer periods, milliseconds.
inline constexpr std::uint32_t kEffectPeriod = 500;
inline constexpr std::uint32_t kPendingActionPeriod = 100;
inline constexpr std::uint32_t kObjectTimerPeriod = 100;
inline constexpr std::uint32_t kFirePeriod = 100;
inline constexpr std::uint32_t kRegenPeriod = 1000;
inline constexpr std::uint32_t kGridUpdatePeriod = 300;

// Runs every timer that is due at `now` (milliseconds of the tick count).
void RunChannelTimers(mapChannel_t* channel, std::uint32_t now);
// Milliseconds until the channel's next timer is due (0 when one is due or
// behind); -1 for a channel with no clients, whose timers do not run.
std::int32_t NextTimerDelay(const mapChannel_t* channel, std::uint32_t now);
// Drops the channel's timed entries that refer to the client or its actor.
void DropTimedWork(mapChannel_t* channel, mapChannelClient_t* client);
