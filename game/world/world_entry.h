// A client's way into and out of the world: entering on the client's request
// (the player made from the loaded character, its kept progress, the grid,
// the containers), and the two steps of a logout. World thread only.
#pragma once

struct mapChannelClient_t;

// Makes the player of the loaded character and brings it into the world:
// welcome, grid, initial state, indexes, chat channel, the three container
// declarations and the kept items. Nothing when the client already has a
// player or no loaded character.
void EnterWorld(mapChannelClient_t* client);
// 5 / 819 (0), and the logout is marked as asked for.
void RequestLogout(mapChannelClient_t* client);
// After an asked-for logout: the client leaves the world at the end of the
// pass. Nothing otherwise.
void LeaveWorld(mapChannelClient_t* client);
