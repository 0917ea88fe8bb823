// The commands that summon and dismiss bots, in chat (".spar", ".spar N",
// ".companion", ".companion NAME", ".dismiss") and in the program's window
// ("bots", "spar NAME [N]", "companion NAME [BOTNAME]", "dismiss NAME"). The
// command table (commands.cpp) holds their rows. World thread only.
#pragma once

struct mapChannelClient_t;
struct mapChannelList_t;

// Chat: `args` is what follows the command's text.
void SparChat(mapChannelClient_t* client, const char* args);
void CompanionChat(mapChannelClient_t* client, const char* args);
void DismissChat(mapChannelClient_t* client, const char* args);

// Window: `args` is the rest of the line after the word; replies are log
// lines.
void BotsConsole(mapChannelList_t* world, const char* args);
void SparConsole(mapChannelList_t* world, const char* args);
void CompanionConsole(mapChannelList_t* world, const char* args);
void DismissConsole(mapChannelList_t* world, const char* args);
