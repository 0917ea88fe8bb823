// What the world keeps of a player between visits: the kept state loaded
// with the character is applied when it enters, and a snapshot goes to the
// store when it leaves, when the server stops, every minute while it has
// changed, and on ".savedb". The world thread takes the snapshot and hands
// it over as a job; it never waits for the database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/store/kept_state.h"

struct characterRecord_t;
struct mapChannelClient_t;
struct mapChannelList_t;

inline constexpr std::uint32_t kSavePeriodMs = 60000;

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
// Hands the player's snapshot to the store. Does nothing for a client without
// a player or a world without a store.
void SavePlayer(mapChannelClient_t* client);
// SavePlayer when the snapshot differs from the last one saved.
void SaveIfChanged(mapChannelClient_t* client);
// Saves every player of the world; after the world thread has stopped.
void SaveEveryPlayer(mapChannelList_t* world);
