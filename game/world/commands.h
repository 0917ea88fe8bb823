// The dot commands a player types into the chat line to drive the world:
// give experience, credits or items, die and revive, teleport, spawn things
// to try out, print the position. One table lists them all, in the order
// they are tried. The same table holds the commands typed into the
// program's window, which name their player instead of acting on the
// caller. World thread only.
#pragma once

#include <string>

struct mapChannelClient_t;
struct mapChannelList_t;

// Runs the first command that matches `text`; false when none does (the
// text is then said). Needs the client's player.
bool RunCommand(mapChannelClient_t* client, const char* text);

// The commands typed into the program's window. PostConsoleLine hands a line
// to the world thread (any thread; false when kMaxConsoleLines already wait),
// which runs what waits with RunConsoleLines at each sweep. Every reply is
// one log line; a line is never logged itself. RunConsoleLine runs one line
// on the world thread.
bool PostConsoleLine(mapChannelList_t* world, const std::string& line);
void RunConsoleLines(mapChannelList_t* world);
void RunConsoleLine(mapChannelList_t* world, const std::string& line);
