/*
 * Turns a player's chat input into calls to other clients. Local speech goes to players within
 * range of the speaker, shouts go to the whole map channel, and private messages go to one player
 * found through the world's name index. Channel talk goes to the members of a chat channel looked
 * up by key. Each handler first builds its argument tuple in a packetWriter_t, then picks its
 * recipients and sends that one block to each of them. Say, Shout and channel talk send nothing
 * when the sender has no player.
 */
#include "game/world/chat.h"

#include <vector>

#include "game/net/packet_reader.h"
#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/chat_channels.h"
#include "game/world/commands.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/world_protocol.h"

namespace {

// Returns the squared distance, so the range check needs no square root. Doubles hold the sum of
// the three float differences with less rounding.
double SquaredDistance(const actor_t* a, const actor_t* b) {
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = static_cast<double>(a->position[i]) - static_cast<double>(b->position[i]);
    sum += d * d;
  }
  return sum;
}

}  // namespace

void SayOrCommand(mapChannelClient_t* client, const char* text) {
  // A text that RunCommand takes as a dot command is never spoken.
  if (RunCommand(client, text) || !client->player) return;
  const actor_t* speaker = client->player->actor.get();
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteUnicode(&w, speaker->lastName);
  WriteUnicode(&w, text);
  WriteInt(&w, speaker->id);
  EndTuple(&w);
  std::vector<mapChannelClient_t*> listeners;
  for (const std::unique_ptr<mapChannelClient_t>& other : client->channel->clients) {
    // The speaker passes at distance 0 and so hears itself. A listener 60 units away gives 3600,
    // which is within 4900.
    if (other->player && SquaredDistance(speaker, other->player->actor.get()) <= kSayRangeSquared) {
      listeners.push_back(other.get());
    }
  }
  SendCallToEach(listeners.data(), listeners.size(), kObjectChat, kMethodSay, w);
}

void Shout(mapChannelClient_t* client, const char* text) {
  if (!client->player) return;
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteUnicode(&w, client->player->actor->firstName);
  WriteUnicode(&w, text);
  EndTuple(&w);
  SendToChannel(client->channel, kObjectChat, kMethodShout, w);
}

void Tell(mapChannelClient_t* client, const char* name, const char* text) {
  mapChannelClient_t* to = FindPlayerByName(&WorldOf(client)->indexes, name);
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  // A name that nobody holds gets back the name and kNoSuchPlayer.
  if (to == nullptr) {
    WriteUnicode(&w, name);
    WriteInt(&w, kNoSuchPlayer);
    EndTuple(&w);
    SendCall(client, kObjectChat, kMethodNoSuchPlayer, w);
  } else if (to == client) {
    // Telling oneself echoes only the text back.
    WriteUnicode(&w, text);
    EndTuple(&w);
    SendCall(client, kObjectChat, kMethodTellSelf, w);
  } else if (client->player) {
    // The reader sees who wrote: the sender's name and actor id.
    WriteUnicode(&w, client->player->actor->firstName);
    WriteUnicode(&w, text);
    WriteInt(&w, client->player->actor->id);
    EndTuple(&w);
    SendCall(to, kObjectChat, kMethodTell, w);
  }
}

void ChannelTalk(mapChannelClient_t* client, packetReader_t* r) {
  std::int64_t channel = 0, second = 0, third = 0;
  // The channel number and a second value must decode as longs. The third argument is either a
  // lone zero byte, which is skipped, or a long, which is read and not sent.
  if (!ReadTupleHeader(r) || !ReadLongStrict(r, &channel) || !ReadLongStrict(r, &second)) return;
  if (PeekByte(r) == 0) {
    SkipByte(r);
  } else if (!ReadLongStrict(r, &third)) {
    return;
  }
  char text[kTellTextCapacity];
  if (ReadString(r, text, sizeof(text)) < 0 || !client->player) return;
  // Only the low 32 bits of the two longs are kept, and they are sent with the speaker's map id.
  const auto v = static_cast<std::uint32_t>(channel);
  const auto b = static_cast<std::uint32_t>(second);
  const std::uint32_t m = client->channel->contextId;
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteUnicode(&w, client->player->actor->firstName);
  BeginTuple(&w);
  WriteInt(&w, static_cast<std::int32_t>(v));
  WriteInt(&w, static_cast<std::int32_t>(b));
  WriteInt(&w, static_cast<std::int32_t>(m));
  EndTuple(&w);
  WriteUnicode(&w, text);
  EndTuple(&w);
  worldIndexes_t* indexes = &WorldOf(client)->indexes;
  // The lock stays held to the end of the function, across the lookup, the member walk and the
  // send.
  ms::SpinLockGuard guard(&indexes->lock);
  const chatChannel_t* found = FindChatChannelLocked(indexes, ChatChannelKey(m, v));
  if (found == nullptr) return;
  std::vector<mapChannelClient_t*> listeners;
  // Member ids that are no longer in the id index are skipped.
  for (std::uint64_t member : found->members) {
    mapChannelClient_t* listener = FindClientByIdLocked(indexes, member);
    if (listener != nullptr) listeners.push_back(listener);
  }
  SendCallToEach(listeners.data(), listeners.size(), kObjectChat, kMethodChannelTalk, w);
}

void SendSystemMessage(mapChannelClient_t* client, const char* text) {
  SendCall(client, kObjectChat, kMethodSystemMessage, UnicodeArgs(text));
}
