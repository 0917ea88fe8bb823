/*
 * Turns the text after a bot command into calls on the bot module and answers in words. Chat
 * handlers split their arguments with Words, check the number of words and any count, then call
 * SummonSparring, SummonCompanion or DismissBots for the speaking player and answer it with
 * SendSystemMessage. Window handlers first resolve a player with NamedPlayer, then do the same for
 * that player and answer through Reply. The summon calls send the summoner their own system
 * message, so a window spar or companion command also shows in that player's chat.
 */
#include "game/world/bot_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/log.h"
#include "game/world/bots.h"
#include "game/world/chat.h"
#include "game/world/chat_channels.h"
#include "game/world/command_args.h"
#include "game/world/entities.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"

namespace {

using commands::Reply;
using commands::Words;

// A count of sparring partners, 1 to 8.
bool PartnerCount(const std::string& word, std::int32_t* out) {
  // The range 1..kMaxSparringPerPlayer is inclusive: "3" stores 3, while "0", "9" or "x" fail and
  // leave *out at the caller's default.
  std::int64_t n = 0;
  if (!commands::WholeNumberIn(word, 1, kMaxSparringPerPlayer, &n)) return false;
  *out = static_cast<std::int32_t>(n);
  return true;
}

constexpr const char* kSparUsage = "Type .spar or .spar N, N from 1 to 8";

// The player named by the first word, or null after a reply.
mapChannelClient_t* NamedPlayer(mapChannelList_t* world, const std::vector<std::string>& words,
                                const char* usage) {
  // Answers with the command's usage, for example "Missing player name: dismiss NAME".
  if (words.empty()) {
    Reply(std::string("Missing player name: ") + usage);
    return nullptr;
  }
  // The name index can find bots, but they are refused here, so window commands act only on
  // players; a client without a player or already leaving counts as absent.
  mapChannelClient_t* client = FindPlayerByName(&world->indexes, words[0].c_str());
  if (client == nullptr || !client->player || client->leaving || IsBot(client)) {
    Reply("Nobody named " + words[0] + " is in the world");
    return nullptr;
  }
  return client;
}

// Only exactly 1 takes the singular: (1, "bot", "bots") gives "1 bot", while 0 gives "0 bots".
std::string CountText(std::int32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void SparChat(mapChannelClient_t* client, const char* args) {
  const std::vector<std::string> words = Words(args);
  std::int32_t count = 1;
  // No words keeps the count at 1; two or more words, or one word that is not a count in range,
  // get the usage text and summon nothing.
  if (words.size() > 1 || (words.size() == 1 && !PartnerCount(words[0], &count))) {
    SendSystemMessage(client, kSparUsage);
    return;
  }
  SummonSparring(client, count);
}

void CompanionChat(mapChannelClient_t* client, const char* args) {
  const std::vector<std::string> words = Words(args);
  if (words.size() > 1) {
    SendSystemMessage(client, "Type .companion or .companion NAME");
    return;
  }
  // An empty name lets SummonCompanion make one up.
  SummonCompanion(client, words.empty() ? std::string() : words[0]);
}

void DismissChat(mapChannelClient_t* client, const char*) {
  // DismissBots sends the player nothing, so this is its only answer, and it reads "0 bots
  // dismissed" when there were none.
  const std::int32_t n = DismissBots(client);
  SendSystemMessage(client, (CountText(n, "bot", "bots") + " dismissed").c_str());
}

void BotsConsole(mapChannelList_t* world, const char*) {
  std::vector<const mapChannelClient_t*> bots;
  // Scans every channel's clients, listing only bots that still have a player state; the total
  // line is sent before the per-bot lines.
  for (std::int32_t c = 0; c < world->count; ++c) {
    for (const auto& client : world->channels[c].clients) {
      if (IsBot(client.get()) && client->player) bots.push_back(client.get());
    }
  }
  Reply(CountText(static_cast<std::int32_t>(bots.size()), "bot", "bots") + " in the world");
  for (const mapChannelClient_t* bot : bots) {
    const actor_t* actor = bot->player->actor.get();
    // A summoner that can no longer be found, or has no player state, prints as "?".
    const mapChannelClient_t* summoner = FindClient(&world->entities, bot->bot->summonerId);
    const char* summonerName = summoner != nullptr && summoner->player ? summoner->player->actor->firstName : "?";
    char line[256];
    std::snprintf(line, sizeof(line), "  %s: %s of %s, map %u, health %d/%d", actor->firstName,
                  bot->bot->role == botRole_t::kSparring ? "sparring partner" : "companion", summonerName,
                  bot->channel->contextId, actor->health, actor->healthMax);
    Reply(line);
  }
}

void SparConsole(mapChannelList_t* world, const char* args) {
  const std::vector<std::string> words = Words(args);
  mapChannelClient_t* client = NamedPlayer(world, words, "spar NAME [N]");
  if (client == nullptr) return;
  std::int32_t count = 1;
  // words[0] is the player's name, so the optional count is words[1]; the name alone summons one
  // partner.
  if (words.size() > 2 || (words.size() == 2 && !PartnerCount(words[1], &count))) {
    Reply("Not a count from 1 to 8: spar NAME [N]");
    return;
  }
  const std::string name = commands::NameOf(client);
  // Zero means a bound refused; the reason went to the player as a system message.
  const std::int32_t made = SummonSparring(client, count);
  Reply(made > 0 ? CountText(made, "sparring partner", "sparring partners") + " for " + name
                 : "No sparring partner for " + name + ": a bound refused it");
}

void CompanionConsole(mapChannelList_t* world, const char* args) {
  const std::vector<std::string> words = Words(args);
  mapChannelClient_t* client = NamedPlayer(world, words, "companion NAME [BOTNAME]");
  if (client == nullptr) return;
  if (words.size() > 2) {
    Reply("Too many words: companion NAME [BOTNAME]");
    return;
  }
  const std::string name = commands::NameOf(client);
  // A third word is the companion's name; without it SummonCompanion makes one up.
  mapChannelClient_t* bot = SummonCompanion(client, words.size() == 2 ? words[1] : std::string());
  // Null means SummonCompanion refused, after telling the player why.
  Reply(bot != nullptr ? std::string(bot->player->actor->firstName) + " is the companion of " + name
                       : "No companion for " + name + ": refused");
}

void DismissConsole(mapChannelList_t* world, const char* args) {
  const std::vector<std::string> words = Words(args);
  mapChannelClient_t* client = NamedPlayer(world, words, "dismiss NAME");
  if (client == nullptr) return;
  const std::int32_t n = DismissBots(client);
  Reply(CountText(n, "bot", "bots") + " of " + commands::NameOf(client) + " dismissed");
}
