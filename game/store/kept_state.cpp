// Every value reaches SQLite as a bound parameter.
#include "game/store/kept_state.h"

#include <sqlite3.h>

#include <string>

#include <cmath>

#include <algorithm>
#include <cstdio>

#include "game/store/statement.h"

namespace {

using ms::store::Statement;

// ?1 is the row id used in the WHERE clause; ?2..?17 are the columns in the order
// WriteCharacterRow binds them, where ?16 and ?17 come from the play time rather than the kept
// state.
constexpr const char* kUpdateCharacter =
    "UPDATE characters SET level=?2,experience=?3,credits=?4,prestige=?5,body=?6,mind=?7,spirit=?8,"
    "classID=?9,currentContextId=?10,posX=?11,posY=?12,posZ=?13,rotation=?14,numLogins=?15,"
    "totalTimePlayed=?16,timeSinceLastPlayed=?17 WHERE id=?1";
// Columns 0..15 here are the indexes ReadKeptState reads, so any change to the order must be made
// in both places.
constexpr const char* kSelectCharacter =
    "SELECT level,experience,credits,prestige,body,mind,spirit,classID,currentContextId,posX,posY,posZ,"
    "rotation,numLogins,totalTimePlayed,timeSinceLastPlayed FROM characters WHERE id=?1";
constexpr const char* kSelectSkills = "SELECT skill,level FROM character_skills WHERE character_id=?1";
constexpr const char* kSelectAbilities =
    "SELECT slot,ability,value FROM character_abilities WHERE character_id=?1";
constexpr const char* kSelectExtras =
    "SELECT option_byte,active_weapon_slot FROM character_extras WHERE character_id=?1";
// Ordering by container and then slot means a reload always lists the items in the same order.
constexpr const char* kSelectItems =
    "SELECT container,slot,template,count,ammo FROM character_items WHERE character_id=?1 ORDER BY container,slot";
constexpr const char* kInsertSkill = "INSERT INTO character_skills (character_id,skill,level) VALUES (?1,?2,?3)";
constexpr const char* kInsertAbility =
    "INSERT INTO character_abilities (character_id,slot,ability,value) VALUES (?1,?2,?3,?4)";
constexpr const char* kInsertExtras =
    "INSERT INTO character_extras (character_id,option_byte,active_weapon_slot) VALUES (?1,?2,?3)";
constexpr const char* kInsertItem =
    "INSERT INTO character_items (character_id,container,slot,template,count,ammo) VALUES (?1,?2,?3,?4,?5,?6)";
// Used to build the DELETE statements, so these must name the same tables that kKeptTables
// creates.
constexpr const char* kKeptTableNames[] = {"character_skills", "character_abilities", "character_extras",
                                           "character_items"};

// Only the success flag is kept and SQLite's message is dropped; callers that need the reason read
// it afterwards through NoteError.
bool Exec(sqlite3* database, const char* sql) { return sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Copies the connection's latest message, cut to the buffer and always terminated.
void NoteError(sqlite3* database, char (&out)[kStoreErrorSize]) {
  std::snprintf(out, sizeof(out), "%s", sqlite3_errmsg(database));
}

// Clears every kept row of one character so that WriteKeptRows can insert the whole set afresh. It
// stops at the first failing table and leaves earlier tables already cleared, so it only makes
// sense inside a transaction the caller can roll back.
bool DeleteRowsOf(sqlite3* database, std::uint64_t characterId) {
  for (const char* table : kKeptTableNames) {
    // 96 bytes hold the statement built with the longest table name, "character_abilities".
    char sql[96];
    std::snprintf(sql, sizeof(sql), "DELETE FROM %s WHERE character_id=?1", table);
    Statement stmt(database, sql);
    if (!stmt.ok() || !stmt.Bind(1, static_cast<std::int64_t>(characterId)) || !stmt.Run()) return false;
  }
  return true;
}

// A successful run with no row matching the id still returns true; callers tell that case apart
// with sqlite3_changes.
bool WriteCharacterRow(sqlite3* database, const saveCharacterData_t& d) {
  const keptState_t& k = d.state;
  Statement stmt(database, kUpdateCharacter);
  return stmt.ok() && stmt.Bind(1, static_cast<std::int64_t>(d.characterId)) && stmt.Bind(2, k.level) &&
         stmt.Bind(3, k.experience) && stmt.Bind(4, k.credits) && stmt.Bind(5, k.prestige) && stmt.Bind(6, k.body) &&
         stmt.Bind(7, k.mind) && stmt.Bind(8, k.spirit) && stmt.Bind(9, k.classId) && stmt.Bind(10, k.contextId) &&
         stmt.BindDouble(11, k.x) && stmt.BindDouble(12, k.y) && stmt.BindDouble(13, k.z) &&
         stmt.BindDouble(14, k.rotation) && stmt.Bind(15, k.numLogins) && stmt.Bind(16, d.played.totalSeconds) &&
         stmt.Bind(17, d.played.lastPlayed) && stmt.Run();
}

// A skill at level 0, or an ability slot whose ability and value are both 0, gets no row, and
// reads back as the zero default that ReadKeptState starts from. One extras row is always written,
// and every item is written as it stands. This relies on DeleteRowsOf having run first, because
// the primary keys reject a second row for the same skill, slot or item position.
bool WriteKeptRows(sqlite3* database, const saveCharacterData_t& d) {
  const auto id = static_cast<std::int64_t>(d.characterId);
  const keptState_t& k = d.state;
  Statement skill(database, kInsertSkill);
  if (!skill.ok()) return false;
  for (int i = 0; i < kKeptSkills; ++i) {
    if (k.skills[i] == 0) continue;
    if (!skill.Bind(1, id) || !skill.Bind(2, i) || !skill.Bind(3, k.skills[i]) || !skill.Run()) return false;
  }
  Statement ability(database, kInsertAbility);
  if (!ability.ok()) return false;
  for (int i = 0; i < kKeptAbilitySlots; ++i) {
    if (k.abilities[i] == 0 && k.abilityValues[i] == 0) continue;
    if (!ability.Bind(1, id) || !ability.Bind(2, i) || !ability.Bind(3, k.abilities[i]) ||
        !ability.Bind(4, k.abilityValues[i]) || !ability.Run()) {
      return false;
    }
  }
  Statement extras(database, kInsertExtras);
  if (!extras.ok() || !extras.Bind(1, id) || !extras.Bind(2, k.optionByte) || !extras.Bind(3, k.activeWeaponSlot) ||
      !extras.Run()) {
    return false;
  }
  Statement item(database, kInsertItem);
  if (!item.ok()) return false;
  for (const keptItem_t& it : k.items) {
    if (!item.Bind(1, id) || !item.Bind(2, it.container) || !item.Bind(3, it.slot) || !item.Bind(4, it.templateId) ||
        !item.Bind(5, it.count) || !item.Bind(6, it.ammo) || !item.Run()) {
      return false;
    }
  }
  return true;
}

// Saturates instead of wrapping: a stored 3000000000 reads as INT32_MAX and -3000000000 as
// INT32_MIN.
std::int32_t Int32Column(sqlite3_stmt* stmt, int column) {
  const sqlite3_int64 v = sqlite3_column_int64(stmt, column);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// A stored -5 reads as 0, and anything above UINT32_MAX reads as UINT32_MAX.
std::uint32_t Uint32Column(sqlite3_stmt* stmt, int column) {
  const sqlite3_int64 v = sqlite3_column_int64(stmt, column);
  if (v < 0) return 0;
  return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
}

// Runs a select of the character's rows, handing each row to `row`.
template <typename Row>
bool SelectRows(sqlite3* database, const char* sql, std::uint64_t characterId, Row row) {
  Statement stmt(database, sql);
  if (!stmt.ok() || !stmt.Bind(1, static_cast<std::int64_t>(characterId))) return false;
  // Steps until the result is anything other than SQLITE_ROW. It returns true only at SQLITE_DONE,
  // which includes the case where no row matched.
  int rc = sqlite3_step(stmt.get());
  for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt.get())) row(stmt.get());
  return rc == SQLITE_DONE;
}

}  // namespace

const char* const kKeptTables[] = {
    "CREATE TABLE IF NOT EXISTS character_skills (character_id INTEGER NOT NULL, skill INTEGER NOT NULL, "
    "level INTEGER NOT NULL, PRIMARY KEY (character_id, skill))",
    "CREATE TABLE IF NOT EXISTS character_abilities (character_id INTEGER NOT NULL, slot INTEGER NOT NULL, "
    "ability INTEGER NOT NULL, value INTEGER NOT NULL, PRIMARY KEY (character_id, slot))",
    "CREATE TABLE IF NOT EXISTS character_extras (character_id INTEGER NOT NULL PRIMARY KEY, "
    "option_byte INTEGER NOT NULL, active_weapon_slot INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS character_items (character_id INTEGER NOT NULL, container INTEGER NOT NULL, "
    "slot INTEGER NOT NULL, template INTEGER NOT NULL, count INTEGER NOT NULL, ammo INTEGER NOT NULL, "
    "PRIMARY KEY (character_id, container, slot))",
};
// The count comes from the array itself, so a new statement added to kKeptTables needs no other
// edit.
const std::size_t kKeptTableCount = sizeof(kKeptTables) / sizeof(kKeptTables[0]);

namespace {

// The entry records the value as it was before clamping: a level of 99 is logged as "level 99" and
// becomes 50.
void Hold(std::int32_t* value, std::int32_t low, std::int32_t high, const char* what,
          std::vector<std::string>* changed) {
  if (*value >= low && *value <= high) return;
  changed->push_back(std::string(what) + " " + std::to_string(*value));
  *value = std::clamp(*value, low, high);
}

}  // namespace

// Only the level, the three point counts, the rotation and the skill levels are held here.
// Experience, credits, prestige, ids, position, abilities and items pass through unchanged.
void ClampKeptValues(keptState_t* k, std::vector<std::string>* changed) {
  Hold(&k->level, 1, kKeptMaxLevel, "level", changed);
  Hold(&k->body, 0, INT32_MAX, "body points", changed);
  Hold(&k->mind, 0, INT32_MAX, "mind points", changed);
  Hold(&k->spirit, 0, INT32_MAX, "spirit points", changed);
  if (!std::isfinite(k->rotation)) k->rotation = 0.0f;
  // Skills are unsigned bytes, so only the upper bound needs a check: a 9 becomes 5 and adds
  // "skill level 9".
  for (std::uint8_t& skill : k->skills) {
    if (skill <= kKeptMaxSkillLevel) continue;
    changed->push_back("skill level " + std::to_string(skill));
    skill = static_cast<std::uint8_t>(kKeptMaxSkillLevel);
  }
}

// Exactly one changed row is required, so a missing character counts as a failure here and not as
// gone.
bool WriteKeptState(sqlite3* database, const saveCharacterData_t& data) {
  return WriteCharacterRow(database, data) && sqlite3_changes(database) == 1 &&
         DeleteRowsOf(database, data.characterId) && WriteKeptRows(database, data);
}

void WriteCharacterSave(sqlite3* database, saveCharacterData_t* data) {
  // Both flags are reset on entry because the same data is written again after a failed attempt.
  data->failed = 0;
  data->gone = 0;
  // BEGIN IMMEDIATE takes SQLite's write lock at once, so a database busy with another writer
  // fails here before any row is touched.
  if (!Exec(database, "BEGIN IMMEDIATE") || !WriteCharacterRow(database, *data)) {
    data->failed = 1;
  } else if (sqlite3_changes(database) == 0) {
    // Deleted while its save waited: there is nothing left to write to.
    data->gone = 1;
    // The transaction is rolled back with neither failed nor an error set.
    Exec(database, "ROLLBACK");
    return;
  } else if (!DeleteRowsOf(database, data->characterId) || !WriteKeptRows(database, *data) ||
             !Exec(database, "COMMIT")) {
    data->failed = 1;
  }
  if (data->failed) {
    // The message is taken before the ROLLBACK, so it describes the step that failed and not the
    // rollback.
    NoteError(database, data->error);
    Exec(database, "ROLLBACK");
  }
}

// Takes ownership of jobData. The completion sees the data with its flags set and must not keep
// the pointer, since the data is deleted as soon as the completion returns.
void SaveCharacterJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context) {
  auto* data = static_cast<saveCharacterData_t*>(jobData);
  WriteCharacterSave(database, data);
  if (completion) completion(context, data);
  delete data;
}

bool ReadKeptState(sqlite3* database, std::uint64_t characterId, keptState_t* state, playTime_t* played,
                   char (&error)[kStoreErrorSize]) {
  *state = keptState_t{};
  *played = playTime_t{};
  bool ok = SelectRows(database, kSelectCharacter, characterId, [state, played](sqlite3_stmt* s) {
    // A missing characters row never reaches this callback at all, so present also stays false in
    // that case while the select still returns true.
    if (sqlite3_column_type(s, 0) == SQLITE_NULL) return;  // nothing kept yet
    state->present = true;
    state->level = Int32Column(s, 0);
    state->experience = Uint32Column(s, 1);
    state->credits = Int32Column(s, 2);
    state->prestige = Int32Column(s, 3);
    state->body = Int32Column(s, 4);
    state->mind = Int32Column(s, 5);
    state->spirit = Int32Column(s, 6);
    state->classId = Uint32Column(s, 7);
    state->contextId = Uint32Column(s, 8);
    state->x = static_cast<float>(sqlite3_column_double(s, 9));
    state->y = static_cast<float>(sqlite3_column_double(s, 10));
    state->z = static_cast<float>(sqlite3_column_double(s, 11));
    state->rotation = static_cast<float>(sqlite3_column_double(s, 12));
    state->numLogins = sqlite3_column_int64(s, 13);
    played->totalSeconds = sqlite3_column_int64(s, 14);
    played->lastPlayed = sqlite3_column_int64(s, 15);
  });
  // The child tables are read only when the character row held kept state; otherwise the zeroed
  // defaults stand.
  if (ok && state->present) {
    ok = SelectRows(database, kSelectSkills, characterId,
                    [state](sqlite3_stmt* s) {
                      const std::int32_t skill = Int32Column(s, 0);
                      // A skill the world does not know is dropped here; the
                      // level is checked by the world.
                      if (skill >= 0 && skill < kKeptSkills) {
                        // The level is pinned to 0..255 so it fits a byte; any 300 stored reads as
                        // 255.
                        state->skills[skill] = static_cast<std::uint8_t>(std::min<std::int32_t>(
                            std::max<std::int32_t>(Int32Column(s, 1), 0), 255));
                      }
                    }) &&
         SelectRows(database, kSelectAbilities, characterId,
                    [state](sqlite3_stmt* s) {
                      const std::int32_t slot = Int32Column(s, 0);
                      // A row whose slot lies outside the array is ignored.
                      if (slot < 0 || slot >= kKeptAbilitySlots) return;
                      state->abilities[slot] = Int32Column(s, 1);
                      state->abilityValues[slot] = Int32Column(s, 2);
                    }) &&
         SelectRows(database, kSelectExtras, characterId,
                    [state](sqlite3_stmt* s) {
                      // Only the low 8 bits are kept, so 0x1FF reads as 0xFF. When no extras row
                      // exists, the defaults stay.
                      state->optionByte = static_cast<std::uint8_t>(sqlite3_column_int64(s, 0) & 0xFF);
                      state->activeWeaponSlot = Int32Column(s, 1);
                    }) &&
         SelectRows(database, kSelectItems, characterId, [state](sqlite3_stmt* s) {
           // Items are taken as stored, with no check here of their container or slot.
           state->items.push_back(
               keptItem_t{Int32Column(s, 0), Int32Column(s, 1), Uint32Column(s, 2), Int32Column(s, 3), Int32Column(s, 4)});
         });
  }
  // On failure the state may be partly filled; the error holds the database's message.
  if (!ok) NoteError(database, error);
  return ok;
}

// The characters are found through a subquery on the characters table, so this must run before
// those rows are deleted, or it matches nothing.
bool DeleteKeptRows(sqlite3* database, std::uint64_t userId, std::int32_t slot) {
  for (const char* table : kKeptTableNames) {
    char sql[160];
    // 160 bytes hold this statement built with the longest table name.
    std::snprintf(sql, sizeof(sql),
                  "DELETE FROM %s WHERE character_id IN (SELECT id FROM characters WHERE userId=?1 AND slotId=?2)",
                  table);
    Statement stmt(database, sql);
    if (!stmt.ok() || !stmt.Bind(1, static_cast<std::int64_t>(userId)) || !stmt.Bind(2, slot) || !stmt.Run()) {
      return false;
    }
  }
  return true;
}
