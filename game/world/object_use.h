// Using a world object: a player starts a use of an object (a control
// point's capture, say) and finishes it with the same two values; the
// object's operations decide what the use does. World thread only.
#pragma once

#include <cstdint>

struct mapChannelClient_t;

// Remembers the use (object and the two values) and runs the object's
// use-start. Nothing when `objectId` names no world object.
void StartObjectUse(mapChannelClient_t* client, std::int32_t a, std::int32_t b, std::uint64_t objectId);
// When the values match the pending use: the object's use-finish, then
// actor / 125 (a, b), and the use is over. Nothing otherwise.
void FinishObjectUse(mapChannelClient_t* client, std::int32_t a, std::int32_t b);
