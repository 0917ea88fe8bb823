// What the world keeps of a player between visits: the kept state loaded
// with the character is applied when it enters, and a snapshot goes to the
// store when it leaves, when the server stops, within the world's save
// period (save_interval_seconds) while it has changed, and on ".savedb". The world thread takes the snapshot and hands
// it over as a job; it never waits for the database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/store/kept_state.h"

struct characterRecord_t;
struct mapChannelClient_t;
struct mapChannelList_t;

// A player whose state changed is saved within this long, so a kill or a
// power cut loses at most that much play.
inline constexpr std::uint32_t kDefaultSavePeriodMs = 10000;
// The periodic saves of a channel are spread over the period: each slice
// saves the clients whose entity id falls in it.
inline constexpr std::uint32_t kSaveSlices = 10;
// The length of one slice of a save period (at least 1 ms).
inline constexpr std::uint32_t SaveSliceMs(std::uint32_t periodMs) {
  return periodMs / kSaveSlices > 0 ? periodMs / kSaveSlices : 1;
}

// The slice (0 .. kSaveSlices - 1) in which a client is saved.
std::uint32_t SaveSliceOf(std::uint64_t clientId);

// Applies the kept progress, points, skills, ability slots, option byte and
// position to the player CreatePlayer made from `record`, and recomputes its
// derived values with a refill. Values out of range are clamped or skipped;
// each such value is noted in `skipped`.
void ApplyKeptState(mapChannelClient_t* client, const characterRecord_t& record, std::vector<std::string>* skipped);
// Re-creates the kept items (fresh ids) in their containers, announced with
// the container messages, and sets the active weapon slot; the look of what
// is worn follows. Items that cannot be placed are noted in `skipped`.
void RestoreKeptItems(mapChannelClient_t* client, const keptState_t& kept, std::vector<std::string>* skipped);
// One warning line naming the character and what was skipped, if anything.
void WarnSkipped(const mapChannelClient_t* client, const std::vector<std::string>& skipped);

// What is kept of the client's player now.
keptState_t SnapshotKeptState(const mapChannelClient_t* client);
// The save of the client's player now: its snapshot, the play time up to
// now (this visit included), its name and slot. Needs the player.
std::unique_ptr<saveCharacterData_t> SaveOf(const mapChannelClient_t* client);
// The same save with the character placed at the start position on the
// start map, where it enters next time.
std::unique_ptr<saveCharacterData_t> SaveAtStart(const mapChannelClient_t* client);
// Hands the player's snapshot to the world's pending saves, which queue it
// for the store without waiting. Does nothing for a client without a player
// or a world without a store.
void SavePlayer(mapChannelClient_t* client);
// SavePlayer when the snapshot differs from the last one saved.
void SaveIfChanged(mapChannelClient_t* client);
// Saves every player of the world, then queues every save still waiting
// (waiting for room in the ring); after the world thread has stopped.
void SaveEveryPlayer(mapChannelList_t* world);
