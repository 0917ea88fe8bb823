/*
 * Keeps the world's rules and each rule's source, and lets a reload swap in new ones only at the
 * start of a sweep. StartWorldRules records the file and its values at start. ReloadRules reads
 * and checks the file again and parks the result in next with pending set. ApplyPendingRules later
 * puts that result in force and logs each difference.
 */
#include "game/world/world_rules.h"

#include <vector>

#include "common/log.h"
#include "common/settings.h"
#include "common/settings_file.h"
#include "game/world/chat.h"
#include "game/world/map_channel.h"

namespace {

// Packs the rules in force with their per-rule sources into one read, the form RuleLines lists.
ms::rulesRead_t InForce(const mapChannelList_t* world) {
  ms::rulesRead_t read;
  read.rules = world->rules;
  for (std::size_t i = 0; i < ms::kRuleCount; ++i) read.sources[i] = world->ruleState.sources[i];
  return read;
}

// The settings other than the rules whose file value differs from start.
std::string NeedingRestart(const worldRules_t& state) {
  // A key is named when it is new in the file, has a different value, or (second loop) has gone
  // from the file.
  const std::map<std::string, std::string> now = ms::SettingsFileValues(state.settingsPath);
  std::vector<std::string> changed;
  for (const auto& [key, value] : now) {
    auto before = state.settingsAtStart.find(key);
    if (before == state.settingsAtStart.end() || before->second != value) changed.push_back(key);
  }
  for (const auto& [key, value] : state.settingsAtStart) {
    if (now.count(key) == 0) changed.push_back(key);
  }
  std::string names;
  // For changed keys a and b the result is "a, b"; it is empty when nothing differs.
  for (const std::string& key : changed) names += (names.empty() ? "" : ", ") + key;
  return names;
}

}  // namespace

// The file's values are kept here as the baseline every later reload compares against, and any
// pending reload is cleared.
void StartWorldRules(mapChannelList_t* world, const ms::rulesRead_t& read, const std::string& settingsPath) {
  world->rules = read.rules;
  worldRules_t& state = world->ruleState;
  for (std::size_t i = 0; i < ms::kRuleCount; ++i) state.sources[i] = read.sources[i];
  state.settingsPath = settingsPath;
  state.settingsAtStart = ms::SettingsFileValues(settingsPath);
  state.pending = false;
}

void ApplyPendingRules(mapChannelList_t* world) {
  worldRules_t& state = world->ruleState;
  if (!state.pending) return;
  state.pending = false;
  // The changes must be computed before the next line overwrites the old rules.
  const std::vector<std::string> changes = ms::RuleChanges(world->rules, state.next.rules);
  world->rules = state.next.rules;
  for (std::size_t i = 0; i < ms::kRuleCount; ++i) state.sources[i] = state.next.sources[i];
  // A reload that changed nothing still logs one line.
  if (changes.empty()) ms::Log(ms::kInfo, " Rules reloaded: none changed\r\n");
  for (const std::string& change : changes) ms::Log(ms::kInfo, " %s\r\n", change.c_str());
}

void ShowRules(mapChannelList_t* world, const char*) {
  ms::Log(ms::kInfo, " Rules:\r\n");
  for (const std::string& line : ms::RuleLines(InForce(world))) ms::Log(ms::kInfo, "   %s\r\n", line.c_str());
}

// Either failed step returns before next or pending is touched, so an earlier reload still waiting
// stays pending.
void ReloadRules(mapChannelList_t* world, const char*) {
  worldRules_t& state = world->ruleState;
  // The file is read over the defaults, so a rule missing from the file takes its default value.
  ms::Settings fresh = ms::DefaultSettings();
  std::string problem;
  if (!ms::LoadSettingsFile(state.settingsPath, &fresh, &problem)) {
    ms::Log(ms::kError, " Not reloaded: %s; the rules in force stay\r\n", problem.c_str());
    return;
  }
  if (!ms::LoadSettings(&fresh, &problem)) {
    ms::Log(ms::kError, " Not reloaded: invalid value in %s; the rules in force stay\r\n", problem.c_str());
    return;
  }
  // A second reload before the next sweep replaces the first one's rules.
  state.next = fresh.gameRules;
  state.pending = true;
  // The comparison is against the start, not the last reload, so a changed setting is named on
  // every reload until a restart.
  const std::string restart = NeedingRestart(state);
  if (restart.empty()) {
    ms::Log(ms::kInfo, " Reloaded %s: the rules apply from the next sweep\r\n", state.settingsPath.c_str());
  } else {
    ms::Log(ms::kWarn, " Reloaded %s: the rules apply from the next sweep; %s changed and need a restart\r\n",
            state.settingsPath.c_str(), restart.c_str());
  }
  // The next sweep comes now rather than at the next timer or packet.
  WakeWorld(world);
}

void ChatRules(mapChannelClient_t* client, const char*) {
  std::string text = "Rules:";
  // The rules are found through the client's channel; each rule becomes its own line after the
  // "Rules:" heading.
  for (const std::string& line : ms::RuleLines(InForce(client->channel->world))) text += "\n" + line;
  SendSystemMessage(client, text.c_str());
}
