// The game's rules in the world: where each value came from, the settings
// file a reload reads again, and rules a reload has read that wait for the
// start of the next sweep. The window's "rules" and "reload" and the chat's
// ".rules" show and change them. World thread only.
#pragma once

#include <map>
#include <string>

#include "common/game_rules.h"

struct mapChannelClient_t;
struct mapChannelList_t;

struct worldRules_t {
  ms::ruleSource_t sources[ms::kRuleCount] = {};
  // The settings file a reload reads, and its other settings as they were
  // at start (a reload names those that changed as needing a restart).
  std::string settingsPath;
  std::map<std::string, std::string> settingsAtStart;
  // Read by a reload; swapped in whole at the start of the next sweep.
  bool pending = false;
  ms::rulesRead_t next;
};

// The rules read at start, put in force, and the settings file they came
// from. Before the world thread starts (or on it).
void StartWorldRules(mapChannelList_t* world, const ms::rulesRead_t& read, const std::string& settingsPath);
// At the start of a sweep: rules a reload read go into force whole, each
// change logged ("experience_rate 1 -> 2").
void ApplyPendingRules(mapChannelList_t* world);

// Window "rules": one line per rule with its value and source.
void ShowRules(mapChannelList_t* world, const char* args);
// Window "reload": reads the settings file again. Valid rules wait for the
// next sweep; with a problem, one red line and the rules in force stay. Other
// settings that changed are named as needing a restart.
void ReloadRules(mapChannelList_t* world, const char* args);
// Chat ".rules": the same list as a system message.
void ChatRules(mapChannelClient_t* client, const char* args);
