// The four character jobs of the store (list, load, create, delete) and the
// records they work on. They run on the database worker thread only.
//
// Ownership of job data: the caller allocates it with `new` (value-
// initialised). The list, load and delete jobs `delete` it, with their result
// records, after the completion returns, so a completion copies what it
// keeps. The create job leaves its data to the completion, which deletes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/store/character_store.h"
#include "game/store/kept_state.h"

inline constexpr int kCharacterSlots = 16;         // slots 1-16
inline constexpr int kAppearancePairs = 21;        // appearance slots 1-21

// The user id of the account from the settings.
inline constexpr std::uint64_t kBuiltInUserId = 1;
// Where and as what a new character starts.
inline constexpr std::uint32_t kStartClass = 1;
inline constexpr std::uint32_t kStartContextId = 1220;
inline constexpr float kStartX = 894.9f, kStartY = 307.9f, kStartZ = 347.1f;

struct characterAppearance_t {
  std::uint32_t classId = 0;  // item class id, 0 for none
  std::uint32_t hue = 0;      // colour bytes, least significant first
};

// One stored character.
struct characterData_t {
  char name[64] = {};         // first name, NUL-terminated, at most 63 bytes
  char lastName[64] = {};     // NUL-terminated, at most 63 bytes
  std::uint8_t genderFlag = 0;  // 1 when the client's gender value was 0
  std::uint8_t race = 0;
  std::uint8_t slot = 0;        // 1-16
  std::uint32_t classId = 0;
  std::uint64_t userId = 0;     // owning account
  float x = 0, y = 0, z = 0;    // position on the map
  std::uint32_t contextId = 0;  // the map (column currentContextId)
  characterAppearance_t appearance[kAppearancePairs];  // ad1 .. ad21
};

// What the list and load jobs return: the row id and the character; the
// load job also reads what is kept of its play.
struct characterRecord_t {
  std::uint64_t id = 0;
  characterData_t data;
  keptState_t kept;
  playTime_t played;
};

// Job data records. `error` holds the database's reason when a job failed.
struct listCharactersData_t {
  std::uint64_t userId = 0;
  std::int32_t slot = -1;  // -1 lists every slot, else only this one
  // results[s - 1] holds the character in slot s, null where it is empty.
  characterRecord_t* results[kCharacterSlots] = {};
  std::uint8_t failed = 0;  // the database could not be read: results are not the slots
  char error[kStoreErrorSize] = {};
};

struct loadCharacterData_t {
  std::uint64_t userId = 0;
  std::int32_t slot = 0;
  characterRecord_t* result = nullptr;  // null when nothing was found
  std::uint8_t failed = 0;              // the database could not be read
  char error[kStoreErrorSize] = {};
};

struct createCharacterData_t {
  characterData_t character;
  std::uint8_t failed = 0;
  std::uint8_t nameTaken = 0;  // the first name belongs to a stored character
  std::uint8_t slotTaken = 0;  // the slot already holds a character
  char error[kStoreErrorSize] = {};
};

struct deleteCharacterData_t {
  std::uint64_t userId = 0;
  std::int32_t slot = 0;
  std::uint8_t failed = 0;  // statement failed or the slot held no character
};

// The rule for a new character's first name: 3 to 20 characters, each a
// letter A-Z or a-z, a digit, '_' or a space. Creation and an import apply it.
enum class FirstNameProblem { kNone, kTooShort, kTooLong, kCharacter };
FirstNameProblem CheckFirstName(const char* name);

// Parts of the jobs, for work that holds a transaction of its own (an
// import). 1 when the account has a character in the slot (or a stored
// character has the first name), 0 when not, -1 on failure.
int SlotTaken(sqlite3* database, std::uint64_t userId, std::int32_t slot);
int FirstNameTaken(sqlite3* database, const char (&name)[64]);
// Inserts the character's row; its id is then sqlite3_last_insert_rowid.
bool InsertCharacter(sqlite3* database, const characterData_t& c);

// The four jobs.
void ListCharactersJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context);
void LoadCharacterJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context);
void CreateCharacterJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context);
void DeleteCharacterJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context);
