// The messages that describe a player: its initial state, its appearance,
// its ability slots and its introduction to the clients that see it.
// World thread only.
#pragma once

#include <cstddef>

struct mapChannelClient_t;

// The nine messages a player receives about itself after entering the grid.
void SendInitialState(mapChannelClient_t* client);
void SendAppearance(mapChannelClient_t* client);    // actor / 27 to the player's observers
void SendAbilitySlots(mapChannelClient_t* client);  // actor / 393 to the caller
// The subject's introduction to every listed client (the subject too, when
// listed).
void IntroducePlayer(mapChannelClient_t* subject, mapChannelClient_t* const* clients, std::size_t count);
// Every other listed client that has a player, introduced to the viewer.
void IntroduceOthers(mapChannelClient_t* viewer, mapChannelClient_t* const* clients, std::size_t count);
