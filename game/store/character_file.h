// A character as one file, to carry it to another install: JSON with a
// format name and version, the character's row (names, appearance, class,
// map, position), everything kept of its play, and a SHA-256 of the content.
//
//   {"format":"marrowspindle-character","version":1,
//    "content":{"character":{...},"kept":{...},"played":{...}},
//    "sha256":"<64 hex digits of the SHA-256 of content written compactly>"}
//
// An import stores the character in one transaction after the clamps that
// loading into the world applies; a file that fails any check stores
// nothing. The database functions run on the thread that owns the database
// handle (the store's worker, or the main thread before anything starts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/store/character_jobs.h"
#include "game/store/kept_state.h"

struct sqlite3;

inline constexpr const char* kCharacterFileFormat = "marrowspindle-character";
inline constexpr int kCharacterFileVersion = 1;
// A file larger than this is no character file.
inline constexpr std::size_t kMaxCharacterFileBytes = 1 << 20;
// Nor is one whose arrays and objects nest deeper than this (a character
// file nests 5 deep).
inline constexpr int kMaxCharacterFileDepth = 16;

struct characterFile_t {
  characterData_t data;  // userId is not carried: the importing account's is used
  keptState_t kept;
  playTime_t played;
};

// The file's text.
std::string WriteCharacterFile(const characterFile_t& file);
// True when no array or object in `text` nests deeper than `maxDepth`; a
// scan without recursion, for text that is then parsed and walked.
bool JsonDepthWithin(const std::string& text, int maxDepth);
// Reads and checks a file's text: false with the reason when it nests
// deeper than a character file, is not JSON, names another format or a version this program does not know, lacks
// a field or has one of the wrong type, or its checksum does not match.
bool ReadCharacterFile(const std::string& text, characterFile_t* out, std::string* reason);

// Holds the kept values where loading into the world holds them: level
// 1..50, spent points, credits, prestige and logins from 0, skill levels
// 0..5, a position that is not finite at the start position, a rotation
// that is not finite at 0, an active weapon slot outside 0..4 at 0; items
// with an unknown template, a count below 1, an unknown container, a slot
// outside it or a taken slot are left out. Returns what was changed, one
// entry each.
std::vector<std::string> ClampKeptState(keptState_t* kept);

// The stored character with this first name in any case (any account), as
// it is stored: nothing is held in range or left out. False with the reason
// when there is none, the database cannot be read, or a stored number is
// one the file cannot hold (not finite), named.
bool ExportCharacter(sqlite3* database, const std::string& firstName, characterFile_t* out, std::string* reason);

struct importOptions_t {
  std::uint64_t userId = kBuiltInUserId;  // the importing account
  std::int32_t slot = 0;                  // 0: the slot the file names
  // Store what fits when values would be held in range or items left out;
  // without it such a file is refused.
  bool keepWhatFits = false;
};
// Stores the file's character in one transaction. The first name must pass
// creation's rule and the last name be printable. *changes receives what
// the clamps above (and a negative play time, held at 0) would change, one
// entry each; unless keepWhatFits, any change refuses the import. False
// with the reason when refused, the name or the slot is taken, or the
// database refuses; nothing is stored then.
bool ImportCharacter(sqlite3* database, characterFile_t file, const importOptions_t& options,
                     std::vector<std::string>* changes, std::string* reason);

// Reading and writing the file itself. False with the reason.
bool SaveCharacterFile(const std::string& path, const characterFile_t& file, std::string* reason);
bool LoadCharacterFile(const std::string& path, characterFile_t* out, std::string* reason);
