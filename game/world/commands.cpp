// One table lists every command, in the order it is tried: the chat's dot
// commands (chat_commands.cpp) and the window's commands
// (console_commands.cpp). A row with both forms is one command in both
// places. This file picks the row and checks the window's words; the
// handlers do the rest.
#include "game/world/commands.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/spin_lock.h"
#include "game/world/bot_commands.h"
#include "game/world/chat_commands.h"
#include "game/world/command_args.h"
#include "game/world/console_commands.h"
#include "game/world/item_list.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/visibility.h"

namespace commands {
namespace {

void Help(mapChannelList_t* world, const char* args);

enum class match_t { kExact, kPrefix };

// The console's side of a row. A row with a chat text and a console word is
// one command in both places: typed in the window it names its player
// first ("give NAME TEMPLATE COUNT"), typed in chat it acts on the caller
// (".giveitem TEMPLATE COUNT"); both run the row's `run`.
struct consoleForm_t {
  const char* word = nullptr;   // null: chat only
  const char* usage = "";       // what follows the word
  bool player = false;          // the first word names a player in the world
  bool playerOptional = false;  // without a name the row runs for every player
  std::int32_t numbers = 0;     // whole numbers that must follow the name
  std::int64_t low = 0, high = 0;
  // Rows with a player: a check of the numbers before the row runs (the
  // refusal to reply, empty to run).
  std::string (*refuse)(const std::vector<std::string>& numbers) = nullptr;
  // Rows without a player: the whole rest of the line.
  void (*runWorld)(mapChannelList_t* world, const char* args) = nullptr;
};

struct command_t {
  match_t match;
  const char* text;  // chat; a prefix includes its trailing space; null: console only
  // `args`: what follows the command's text (empty for an exact match).
  void (*run)(mapChannelClient_t* client, const char* args);
  consoleForm_t console = {};
};

// Tried in this order; the first that matches runs. Console-only rows have
// no chat text.
constexpr command_t kCommands[] = {
    {match_t::kPrefix, ".hurtme", HurtMe},
    {match_t::kPrefix, ".alwaysfriendly", AlwaysFriendly},
    {match_t::kPrefix, ".givexp ", GiveExperience,
     {.word = "xp", .usage = "NAME AMOUNT", .player = true, .numbers = 1, .low = 1, .high = INT32_MAX}},
    {match_t::kPrefix, ".givecredits ", GiveCredits},
    {match_t::kPrefix, ".giveprestige ", GivePrestige},
    {match_t::kPrefix, ".giveitem ", GiveItem,
     {.word = "give", .usage = "NAME TEMPLATE COUNT", .player = true, .numbers = 2, .low = 1, .high = INT32_MAX,
      .refuse = RefuseUnknownTemplate}},
    {match_t::kExact, ".savedb", SaveNow, {.word = "save", .usage = "[NAME]", .player = true, .playerOptional = true}},
    {match_t::kExact, "_test1", TestMovement},
    {match_t::kExact, ".rqs", Rqs},
    {match_t::kExact, ".makemedie", MakeMeDie},
    {match_t::kExact, ".reviveme", ReviveMe},
    {match_t::kExact, ".ccp", ControlPoint},
    {match_t::kPrefix, ".state ", State},
    {match_t::kExact, ".logosmarker", LogosMarker},
    {match_t::kExact, ".gm", GmMode},
    {match_t::kExact, ".save", Save},
    {match_t::kExact, ".traffic", Traffic},
    {match_t::kExact, ".where", Where},
    {match_t::kPrefix, ".setregion ", SetRegion},
    {match_t::kPrefix, ".look ", Look},
    {match_t::kPrefix, ".speed ", Speed},
    {match_t::kPrefix, ".setclass ", SetClass},
    {match_t::kPrefix, ".goto ", GoTo},
    {match_t::kPrefix, ".obj ", MakeObject},
    {match_t::kPrefix, ".teleport ", Teleport},
    {match_t::kExact, ".spar", SparChat, {.word = "spar", .usage = "NAME [N]", .runWorld = SparConsole}},
    {match_t::kPrefix, ".spar ", SparChat},
    {match_t::kExact, ".companion", CompanionChat,
     {.word = "companion", .usage = "NAME [BOTNAME]", .runWorld = CompanionConsole}},
    {match_t::kPrefix, ".companion ", CompanionChat},
    {match_t::kExact, ".dismiss", DismissChat, {.word = "dismiss", .usage = "NAME", .runWorld = DismissConsole}},
    {match_t::kExact, nullptr, nullptr, {.word = "bots", .runWorld = BotsConsole}},
    {match_t::kExact, nullptr, Unstuck, {.word = "unstuck", .usage = "NAME", .player = true}},
    {match_t::kExact, nullptr, Kick, {.word = "kick", .usage = "NAME", .player = true}},
    {match_t::kExact, nullptr, nullptr, {.word = "help", .runWorld = Help}},
    {match_t::kExact, nullptr, nullptr, {.word = "who", .runWorld = Who}},
    {match_t::kExact, nullptr, nullptr, {.word = "items", .usage = "[TEXT]", .runWorld = ListItemTemplates}},
    {match_t::kExact, nullptr, nullptr, {.word = "say", .usage = "TEXT", .runWorld = SayToAll}},
    {match_t::kExact, nullptr, nullptr, {.word = "backup", .runWorld = Backup}},
    {match_t::kExact, nullptr, nullptr, {.word = "page", .runWorld = PageOff}},
    {match_t::kExact, nullptr, nullptr, {.word = "export", .usage = "NAME FILE [overwrite]", .runWorld = Export}},
    {match_t::kExact, nullptr, nullptr, {.word = "import", .usage = "FILE [SLOT] [keep-what-fits]", .runWorld = Import}},
    {match_t::kExact, nullptr, nullptr, {.word = "account", .usage = "add|remove|password NAME, or list", .runWorld = AccountUsage}},
    {match_t::kExact, ".rules", ChatRules, {.word = "rules", .runWorld = ShowRules}},
    {match_t::kExact, nullptr, nullptr, {.word = "reload", .runWorld = ReloadRules}},
    {match_t::kExact, nullptr, nullptr, {.word = "stop", .runWorld = StopProgram}},
};

// In the order of the words, whatever the table's order.
void Help(mapChannelList_t*, const char*) {
  std::vector<std::string> lines;
  for (const command_t& command : kCommands) {
    if (command.console.word == nullptr) continue;
    std::string line = std::string("  ") + command.console.word;
    if (*command.console.usage != '\0') line += std::string(" ") + command.console.usage;
    if (command.text != nullptr) {
      std::string chat = command.text;
      while (!chat.empty() && chat.back() == ' ') chat.pop_back();
      line += "   (in chat: " + chat + ")";
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  Reply("Commands:");
  for (const std::string& line : lines) Reply(line);
}

// A console row that names a player: the name, the numbers it needs, then
// the row's run with what follows the name.
void RunForPlayer(mapChannelList_t* world, const command_t& command, const char* args) {
  const consoleForm_t& form = command.console;
  const std::string usage = std::string(form.word) + " " + form.usage;
  const char* rest = args;
  std::string name;
  if (!ScanWordOf(&rest, &name)) {
    if (form.playerOptional) {
      const std::vector<mapChannelClient_t*> players = PlayersOf(world);
      for (mapChannelClient_t* client : players) command.run(client, "");
      Reply(std::string(form.word) + ": done for " + std::to_string(players.size()) +
            (players.size() == 1 ? " player" : " players"));
      return;
    }
    Reply("Missing player name: " + usage);
    return;
  }
  const std::vector<std::string> numbers = Words(rest);
  if (static_cast<std::int32_t>(numbers.size()) < form.numbers) {
    Reply("Missing number: " + usage);
    return;
  }
  if (static_cast<std::int32_t>(numbers.size()) > form.numbers) {
    Reply("Too many words: " + usage);
    return;
  }
  for (const std::string& word : numbers) {
    std::int64_t value = 0;
    if (!WholeNumberIn(word, form.low, form.high, &value)) {
      Reply("Not a whole number from " + std::to_string(form.low) + " to " + std::to_string(form.high) + ": \"" +
            word + "\" (" + usage + ")");
      return;
    }
  }
  mapChannelClient_t* client = FindPlayerByName(&world->indexes, name.c_str());
  if (client == nullptr || !client->player || client->leaving) {
    Reply("Nobody named " + name + " is in the world");
    return;
  }
  if (form.refuse != nullptr) {
    const std::string refusal = form.refuse(numbers);
    if (!refusal.empty()) {
      Reply(refusal);
      return;
    }
  }
  const std::string who = NameOf(client);
  command.run(client, rest);
  if (command.text != nullptr) Reply(std::string(form.word) + " " + who + (*rest != '\0' ? std::string(rest) : "") + ": done");
}

bool Matches(const command_t& command, const char* text) {
  if (command.text == nullptr) return false;
  if (command.match == match_t::kExact) return std::strcmp(text, command.text) == 0;
  return std::strncmp(text, command.text, std::strlen(command.text)) == 0;
}

}  // namespace
}  // namespace commands

using namespace commands;

bool RunCommand(mapChannelClient_t* client, const char* text) {
  if (!client->player) return false;
  for (const command_t& command : kCommands) {
    if (!Matches(command, text)) continue;
    command.run(client, text + std::strlen(command.text));
    return true;
  }
  return false;
}

void RunConsoleLine(mapChannelList_t* world, const std::string& line) {
  world->owner.Check("RunConsoleLine");
  const char* rest = line.c_str();
  std::string word;
  if (!ScanWordOf(&rest, &word)) return;
  while (*rest == ' ' || *rest == '\t') ++rest;
  for (const command_t& command : kCommands) {
    if (command.console.word == nullptr || word != command.console.word) continue;
    if (command.console.runWorld != nullptr) {
      command.console.runWorld(world, rest);
    } else {
      RunForPlayer(world, command, rest);
    }
    return;
  }
  Reply("Unknown command \"" + word + "\": type help for the list");
}

bool PostConsoleLine(mapChannelList_t* world, const std::string& line) {
  {
    ms::SpinLockGuard guard(&world->console.lock);
    if (world->console.lines.size() >= kMaxConsoleLines) return false;
    world->console.lines.push_back(line);
  }
  WakeWorld(world);
  return true;
}

void RunConsoleLines(mapChannelList_t* world) {
  std::deque<std::string> lines;
  {
    ms::SpinLockGuard guard(&world->console.lock);
    lines.swap(world->console.lines);
  }
  for (const std::string& line : lines) RunConsoleLine(world, line);
}
