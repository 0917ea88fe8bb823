// The dot commands a player types into the chat line to drive the world:
// give experience, credits or items, die and revive, teleport, spawn things
// to try out, print the position. One table lists them all, in the order
// they are tried. World thread only.
#pragma once

struct mapChannelClient_t;

// Runs the first command that matches `text`; false when none does (the
// text is then said). Needs the client's player.
bool RunCommand(mapChannelClient_t* client, const char* text);
