// What the store keeps of a character's play beyond its creation: progress,
// skills, ability slots, position and items. The progress and position sit
// in columns of the characters table (NULL in a file from before they were
// kept: the character then starts fresh); skills, ability slots, the option
// byte and items sit in tables of their own keyed by the character's row id.
//
// The world takes a snapshot (keptState_t) and hands it to the database
// worker in a save job; one save is one transaction. Loading a character
// reads the kept state with it. A save stores the world's values as they
// are; what comes from a character file is held to the ranges
// (ClampKeptValues) before it is stored, and the world holds what it loads
// to them again when it applies them, so a row changed outside the program
// never brings a value out of range into play.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/store/character_store.h"

inline constexpr int kKeptSkills = 73;
inline constexpr int kKeptAbilitySlots = 25;

// One item in a container: container type as the client numbers it (1, 8
// or 9) and the slot within it.
struct keptItem_t {
  std::int32_t container = 0;
  std::int32_t slot = 0;
  std::uint32_t templateId = 0;
  std::int32_t count = 0;
  std::int32_t ammo = 0;
  bool operator==(const keptItem_t&) const = default;
};

struct keptState_t {
  bool present = false;  // false: nothing kept yet, the character starts fresh
  std::int32_t level = 1;
  std::uint32_t experience = 0;
  std::int32_t credits = 0;
  std::int32_t prestige = 0;
  std::int32_t body = 0, mind = 0, spirit = 0;  // attribute points spent
  std::uint32_t classId = 0;
  std::uint32_t contextId = 0;
  float x = 0, y = 0, z = 0, rotation = 0;
  std::uint8_t skills[kKeptSkills] = {};
  std::int32_t abilities[kKeptAbilitySlots] = {};
  std::int32_t abilityValues[kKeptAbilitySlots] = {};
  std::uint8_t optionByte = 0;
  std::int32_t activeWeaponSlot = 0;
  std::vector<keptItem_t> items;
  std::int64_t numLogins = 0;
  bool operator==(const keptState_t&) const = default;
};

// The play time kept beside the state; it changes with every save, so it is
// not part of what tells whether a save is due.
struct playTime_t {
  std::int64_t totalSeconds = 0;  // totalTimePlayed
  std::int64_t lastPlayed = 0;    // timeSinceLastPlayed: seconds since 1970 of the last save
};

struct saveCharacterData_t {
  std::uint64_t characterId = 0;  // the characters row
  keptState_t state;
  playTime_t played;
  std::uint8_t failed = 0;
  std::uint8_t gone = 0;  // the character's row no longer exists: nothing to save
  char error[kStoreErrorSize] = {};
  // Who it is, for the log line of the save.
  char name[64] = {};
  std::uint32_t slot = 0;
};

// The tables of what has no column; each statement creates one when missing.
extern const char* const kKeptTables[];
extern const std::size_t kKeptTableCount;

// Writes the state of one character in one transaction (the whole save or
// nothing), setting `failed` (with `error`) or `gone`. Worker thread.
void WriteCharacterSave(sqlite3* database, saveCharacterData_t* data);
// The save job: writes the state of one character in one transaction (the
// whole save or nothing). Its data is deleted after the completion returns.
void SaveCharacterJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context);

// Where kept values must lie; the world holds a character to the same.
inline constexpr std::int32_t kKeptMaxLevel = 50;
inline constexpr std::int32_t kKeptMaxSkillLevel = 5;
// The slots of a container type (1 inventory, 8 equipment, 9 weapon slots);
// 0 for any other.
constexpr std::int32_t KeptContainerSize(std::int32_t container) {
  return container == 1 ? 250 : container == 8 ? 17 : container == 9 ? 5 : 0;
}
// Holds the progress of a kept state where a character can have it: level
// 1..50, spent points from 0, skill levels 0..5, a rotation that is not
// finite at 0. Appends to `changed` one entry for each value held ("level
// 99"; the rotation says nothing). Loading into the world and an import use
// this one rule.
void ClampKeptValues(keptState_t* kept, std::vector<std::string>* changed);

// Writes the state of one character inside a transaction the caller holds.
// False when a statement fails (the caller rolls back).
bool WriteKeptState(sqlite3* database, const saveCharacterData_t& data);
// Reads what is kept of row `characterId` into `state` and `played`. False
// with the database's reason when a statement fails.
bool ReadKeptState(sqlite3* database, std::uint64_t characterId, keptState_t* state, playTime_t* played,
                   char (&error)[kStoreErrorSize]);
// Deletes the kept rows of the characters of `userId` in `slot`.
bool DeleteKeptRows(sqlite3* database, std::uint64_t userId, std::int32_t slot);
