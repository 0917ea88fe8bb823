// The dot commands a player types into the chat line: each acts on the
// caller. `args` is what follows the command's text (empty for a command
// matched whole). The table that picks them is in commands.cpp; a few of
// them are also typed in the window, naming their player. World thread only.
#pragma once

struct mapChannelClient_t;

namespace commands {

void HurtMe(mapChannelClient_t* client, const char* args);
void AlwaysFriendly(mapChannelClient_t* client, const char* args);
void GiveExperience(mapChannelClient_t* client, const char* args);
void GiveCredits(mapChannelClient_t* client, const char* args);
void GivePrestige(mapChannelClient_t* client, const char* args);
void GiveItem(mapChannelClient_t* client, const char* args);
void SaveNow(mapChannelClient_t* client, const char* args);
void TestMovement(mapChannelClient_t* client, const char* args);
void Rqs(mapChannelClient_t* client, const char* args);
void MakeMeDie(mapChannelClient_t* client, const char* args);
void ReviveMe(mapChannelClient_t* client, const char* args);
void ControlPoint(mapChannelClient_t* client, const char* args);
void State(mapChannelClient_t* client, const char* args);
void LogosMarker(mapChannelClient_t* client, const char* args);
void GmMode(mapChannelClient_t* client, const char* args);
void Save(mapChannelClient_t* client, const char* args);
void Traffic(mapChannelClient_t* client, const char* args);
void Where(mapChannelClient_t* client, const char* args);
void SetRegion(mapChannelClient_t* client, const char* args);
void Look(mapChannelClient_t* client, const char* args);
void Speed(mapChannelClient_t* client, const char* args);
void SetClass(mapChannelClient_t* client, const char* args);
void GoTo(mapChannelClient_t* client, const char* args);
void MakeObject(mapChannelClient_t* client, const char* args);
void Teleport(mapChannelClient_t* client, const char* args);

}  // namespace commands
