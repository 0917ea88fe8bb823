// Talk in the world: saying (heard within 70 units), shouting (the whole
// map), private messages by first name, chat channels by key, and the system
// messages the dot commands answer with. World thread only.
#pragma once

#include <cstdint>

struct mapChannelClient_t;
struct packetReader_t;

inline constexpr std::uint32_t kSayTextCapacity = 256;     // 255 characters
inline constexpr std::uint32_t kTellNameCapacity = 128;    // 127
inline constexpr std::uint32_t kTellTextCapacity = 512;    // 511
inline constexpr double kSayRangeSquared = 70.0 * 70.0;
inline constexpr std::int32_t kNoSuchPlayer = 7;

// Method 136: a dot command when RunCommand takes it, else 8 / 136 to every
// player of the channel within 70 units, the speaker included.
void SayOrCommand(mapChannelClient_t* client, const char* text);
// Method 204: 8 / 204 to every client of the channel.
void Shout(mapChannelClient_t* client, const char* text);
// Method 2: 8 / 2 to the player of that first name (any case), 8 / 241 back
// when it is the sender, 8 / 240 when nobody has it.
void Tell(mapChannelClient_t* client, const char* name, const char* text);
// Method 10000034, reading its own arguments: 8 / 10000034 to every member of
// the channel of that number on the speaker's map. An unknown channel or an
// argument that does not decode sends nothing.
void ChannelTalk(mapChannelClient_t* client, packetReader_t* r);
// 8 / 553: a line in the client's system messages.
void SendSystemMessage(mapChannelClient_t* client, const char* text);
