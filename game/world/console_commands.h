// The commands typed into the program's window, run by the table in
// commands.cpp. Rows that name a player get the player found by name; the
// rest get the world and the whole rest of the line. Every answer is one log
// line. World thread only.
#pragma once

#include <string>
#include <vector>

struct mapChannelClient_t;
struct mapChannelList_t;

namespace commands {

// Checks a row's numbers once they are read as whole numbers in range, before
// the row runs: the refusal to reply, empty when the row may run.
// "give": the first number names an item template that exists.
std::string RefuseUnknownTemplate(const std::vector<std::string>& numbers);

// Rows that name their player.
void Unstuck(mapChannelClient_t* client, const char* args);
void Kick(mapChannelClient_t* client, const char* args);

// Rows for the whole world.
void Who(mapChannelList_t* world, const char* args);
void SayToAll(mapChannelList_t* world, const char* args);
void StopProgram(mapChannelList_t* world, const char* args);
void AccountUsage(mapChannelList_t* world, const char* args);
// "page" shows the host page's link again; the program answers it before the
// world when the page runs, so the world only hears it when there is none.
void PageOff(mapChannelList_t* world, const char* args);
void Backup(mapChannelList_t* world, const char* args);
void Export(mapChannelList_t* world, const char* args);
void Import(mapChannelList_t* world, const char* args);

}  // namespace commands
