// Every value, client text above all, reaches SQLite as a bound parameter.
#include "game/store/character_jobs.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "game/store/statement.h"

namespace {

using ms::store::Statement;

// Select list shared by the list and load jobs; ReadRecord reads it in order.
#define MS_CHARACTER_COLUMNS                                                                       \
  "SELECT id,name,lastname,slotId,gender,raceId,classId,currentContextId,posX,posY,posZ,"          \
  "ad1_classId,ad1_hue,ad2_classId,ad2_hue,ad3_classId,ad3_hue,ad4_classId,ad4_hue,ad5_classId,"   \
  "ad5_hue,ad6_classId,ad6_hue,ad7_classId,ad7_hue,ad8_classId,ad8_hue,ad9_classId,ad9_hue,"       \
  "ad10_classId,ad10_hue,ad11_classId,ad11_hue,ad12_classId,ad12_hue,ad13_classId,ad13_hue,"       \
  "ad14_classId,ad14_hue,ad15_classId,ad15_hue,ad16_classId,ad16_hue,ad17_classId,ad17_hue,"       \
  "ad18_classId,ad18_hue,ad19_classId,ad19_hue,ad20_classId,ad20_hue,ad21_classId,ad21_hue "       \
  "FROM characters WHERE userId=?1"

// Lists every slot of the account; ReadRecord drops rows whose slot lies outside 1-16.
constexpr const char* kListAll = MS_CHARACTER_COLUMNS;
constexpr const char* kListSlot = MS_CHARACTER_COLUMNS " AND slotId=?2";
// Without ORDER BY, SQLite chooses which row LIMIT 1 keeps when a slot holds two.
constexpr const char* kLoad = MS_CHARACTER_COLUMNS " AND slotId=?2 LIMIT 1";
#undef MS_CHARACTER_COLUMNS

// Matches across all accounts, compared under the name column's collation.
constexpr const char* kNameCheck = "SELECT id FROM characters WHERE name=?1";
constexpr const char* kSlotCheck = "SELECT id FROM characters WHERE userId=?1 AND slotId=?2 LIMIT 1";
constexpr const char* kDelete = "DELETE FROM characters WHERE userId=?1 AND slotId=?2";

// The first 11 columns run from id to posZ (0-10), so adN_classId is column 11 + 2(N-1) and its
// hue the next one; ad21_hue is column 52.
constexpr int kFirstAppearanceColumn = 11;

// name, lastname, slotId, gender, raceId, classId, userId, currentContextId,
// posX, posY, posZ, rotation, then ad1_classId, ad1_hue .. ad21_hue: 54 values.
const std::string& InsertStatement() {
  // Built once, on the first call, and reused after that. It has 12 fixed placeholders plus two
  // for each of the 21 pairs, 54 in all, which InsertCharacter binds in this order.
  static const std::string sql = [] {
    std::string columns =
        "INSERT INTO characters (name,lastname,slotId,gender,raceId,classId,userId,currentContextId,"
        "posX,posY,posZ,rotation";
    std::string values = "?,?,?,?,?,?,?,?,?,?,?,?";
    for (int i = 1; i <= kAppearancePairs; ++i) {
      columns += ",ad" + std::to_string(i) + "_classId,ad" + std::to_string(i) + "_hue";
      values += ",?,?";
    }
    return columns + ") VALUES (" + values + ")";
  }();
  return sql;
}

// The text of a 64-byte field: up to its NUL, at most 63 bytes.
int FieldLength(const char (&field)[64]) {
  int n = 0;
  while (n < 63 && field[n] != '\0') ++n;
  return n;
}

bool BindText(sqlite3_stmt* stmt, int index, const char (&field)[64]) {
  // The length is passed explicitly, so no NUL is needed. SQLITE_TRANSIENT makes SQLite copy the
  // text, so the field may change after binding.
  return sqlite3_bind_text(stmt, index, field, FieldLength(field), SQLITE_TRANSIENT) == SQLITE_OK;
}

// Copies a text column into a 64-byte field, cut at 63 bytes.
void CopyText(sqlite3_stmt* stmt, int column, char (&out)[64]) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  // A NULL column yields a null pointer, and the field is then left empty.
  int n = text ? sqlite3_column_bytes(stmt, column) : 0;
  if (n > 63) n = 63;
  if (n > 0) std::memcpy(out, text, static_cast<std::size_t>(n));
  out[n] = '\0';
}

std::uint32_t ColumnU32(sqlite3_stmt* stmt, int column) {
  // Keeps only the low 32 bits of the stored integer: a stored -1 reads as 4294967295.
  return static_cast<std::uint32_t>(sqlite3_column_int64(stmt, column));
}

// The record of the current row, or null when its slot is outside 1-16.
characterRecord_t* ReadRecord(sqlite3_stmt* stmt, std::uint64_t userId) {
  // The slot is checked before anything is allocated; the list job indexes results[slot - 1] and
  // relies on this range.
  const sqlite3_int64 slot = sqlite3_column_int64(stmt, 3);
  if (slot < 1 || slot > kCharacterSlots) return nullptr;
  characterRecord_t* record = new characterRecord_t{};
  characterData_t& c = record->data;
  record->id = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 0));
  CopyText(stmt, 1, c.name);
  CopyText(stmt, 2, c.lastName);
  c.slot = static_cast<std::uint8_t>(slot);
  // Stored gender 0 gives flag 1 and any other value gives 0. InsertCharacter writes the inverse,
  // so a stored 0 returns as 0 and a stored 5 returns as 1.
  c.genderFlag = sqlite3_column_int64(stmt, 4) == 0 ? 1 : 0;
  c.race = static_cast<std::uint8_t>(sqlite3_column_int64(stmt, 5));
  c.classId = ColumnU32(stmt, 6);
  c.contextId = ColumnU32(stmt, 7);
  // Stored doubles are narrowed to float here.
  c.x = static_cast<float>(sqlite3_column_double(stmt, 8));
  c.y = static_cast<float>(sqlite3_column_double(stmt, 9));
  c.z = static_cast<float>(sqlite3_column_double(stmt, 10));
  for (int i = 0; i < kAppearancePairs; ++i) {
    c.appearance[i].classId = ColumnU32(stmt, kFirstAppearanceColumn + 2 * i);
    c.appearance[i].hue = ColumnU32(stmt, kFirstAppearanceColumn + 2 * i + 1);
  }
  // Taken from the query's parameter rather than a column, because every select filters on userId.
  c.userId = userId;
  return record;
}

// Runs a character select for `userId` (and `slot` when bySlot) and hands
// each record with a valid slot to `take`, which owns it from then on. False
// when the statement cannot be prepared or fails, before or after rows.
template <typename Take>
bool SelectCharacters(sqlite3* database, const char* sql, std::uint64_t userId, bool bySlot,
                      std::int32_t slot, Take take) {
  Statement stmt(database, sql);
  if (!stmt.ok()) return false;
  if (sqlite3_bind_int64(stmt.get(), 1, static_cast<sqlite3_int64>(userId)) != SQLITE_OK) return false;
  // Only the slot queries have a ?2, so the list-all query binds the user id alone.
  if (bySlot && sqlite3_bind_int(stmt.get(), 2, slot) != SQLITE_OK) return false;
  int rc = sqlite3_step(stmt.get());
  for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt.get())) {
    if (characterRecord_t* record = ReadRecord(stmt.get(), userId)) take(record);
  }
  // Any step code other than ROW ends the loop. The result is true only when the rows ran out with
  // DONE, and records already handed to `take` stay with it either way.
  return rc == SQLITE_DONE;
}

void NoteError(sqlite3* database, char (&out)[kStoreErrorSize]) {
  // "%s" copies the message and cuts it to kStoreErrorSize - 1 bytes.
  std::snprintf(out, sizeof(out), "%s", sqlite3_errmsg(database));
}

}  // namespace

int SlotTaken(sqlite3* database, std::uint64_t userId, std::int32_t slot) {
  Statement stmt(database, kSlotCheck);
  if (!stmt.ok() || sqlite3_bind_int64(stmt.get(), 1, static_cast<sqlite3_int64>(userId)) != SQLITE_OK ||
      sqlite3_bind_int(stmt.get(), 2, slot) != SQLITE_OK) {
    // Failure to prepare or to bind is reported as -1, apart from taken (1) and free (0).
    return -1;
  }
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) return 1;
  return rc == SQLITE_DONE ? 0 : -1;
}

// strlen counts bytes, and any byte outside the listed ASCII set fails. "Al" is too short, "Al_2"
// passes, and a name with an accented letter gets kCharacter.
FirstNameProblem CheckFirstName(const char* name) {
  const std::size_t length = std::strlen(name);
  if (length < 3) return FirstNameProblem::kTooShort;
  if (length > 20) return FirstNameProblem::kTooLong;
  for (std::size_t i = 0; i < length; ++i) {
    const char ch = name[i];
    const bool allowed = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                         ch == '_' || ch == ' ';
    if (!allowed) return FirstNameProblem::kCharacter;
  }
  return FirstNameProblem::kNone;
}

int FirstNameTaken(sqlite3* database, const char (&name)[64]) {
  Statement stmt(database, kNameCheck);
  if (!stmt.ok() || !BindText(stmt.get(), 1, name)) return -1;
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) return 1;
  return rc == SQLITE_DONE ? 0 : -1;
}

bool InsertCharacter(sqlite3* database, const characterData_t& c) {
  // The SQL text is built once, but the statement is prepared again on every call.
  Statement stmt(database, InsertStatement().c_str());
  if (!stmt.ok()) return false;
  sqlite3_stmt* s = stmt.get();
  bool bound = BindText(s, 1, c.name) && BindText(s, 2, c.lastName) &&
               sqlite3_bind_int(s, 3, c.slot) == SQLITE_OK &&
               sqlite3_bind_int(s, 4, c.genderFlag == 0 ? 1 : 0) == SQLITE_OK &&
               sqlite3_bind_int(s, 5, c.race) == SQLITE_OK &&
               sqlite3_bind_int64(s, 6, c.classId) == SQLITE_OK &&
               sqlite3_bind_int64(s, 7, static_cast<sqlite3_int64>(c.userId)) == SQLITE_OK &&
               sqlite3_bind_int64(s, 8, c.contextId) == SQLITE_OK &&
               sqlite3_bind_double(s, 9, c.x) == SQLITE_OK && sqlite3_bind_double(s, 10, c.y) == SQLITE_OK &&
               sqlite3_bind_double(s, 11, c.z) == SQLITE_OK && sqlite3_bind_int(s, 12, 0) == SQLITE_OK;
  // Pair i binds at 13 + 2i and 14 + 2i, so ad21_hue lands on parameter 54.
  for (int i = 0; bound && i < kAppearancePairs; ++i) {
    bound = sqlite3_bind_int64(s, 13 + 2 * i, c.appearance[i].classId) == SQLITE_OK &&
            sqlite3_bind_int64(s, 14 + 2 * i, c.appearance[i].hue) == SQLITE_OK;
  }
  if (!bound) return false;
  const int rc = sqlite3_step(s);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

void ListCharactersJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context) {
  auto* data = static_cast<listCharactersData_t*>(jobData);
  // Cleared first so that the deletes after the completion free only the records this run stored.
  for (characterRecord_t*& r : data->results) r = nullptr;
  const bool bySlot = data->slot != -1;
  const bool read = SelectCharacters(database, bySlot ? kListSlot : kListAll, data->userId, bySlot, data->slot,
                                     [data](characterRecord_t* record) {
                                       // Two rows in one slot: keep the first, as a load would.
                                       characterRecord_t*& entry = data->results[record->data.slot - 1];
                                       if (entry == nullptr) {
                                         entry = record;
                                       } else {
                                         delete record;
                                       }
                                     });
  // Records read before the failure stay in results and reach the completion with failed set.
  if (!read) {
    data->failed = 1;
    NoteError(database, data->error);
  }
  // The completion runs before the records and data are freed, so it must copy whatever it keeps.
  if (completion) completion(context, data);
  for (characterRecord_t* r : data->results) delete r;
  delete data;
}

void LoadCharacterJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context) {
  auto* data = static_cast<loadCharacterData_t*>(jobData);
  data->result = nullptr;
  // LIMIT 1 gives at most one row; any further record is freed rather than leaked.
  bool read = SelectCharacters(database, kLoad, data->userId, true, data->slot, [data](characterRecord_t* record) {
    if (data->result == nullptr) {
      data->result = record;
    } else {
      delete record;
    }
  });
  // Kept state is read only when a row was found. A missing character leaves result null with
  // failed untouched, and ReadKeptState writes its own reason into data->error.
  if (read && data->result != nullptr) {
    characterRecord_t* r = data->result;
    read = ReadKeptState(database, r->id, &r->kept, &r->played, data->error);
    if (!read) {
      data->failed = 1;
      delete data->result;
      data->result = nullptr;
    }
  } else if (!read) {
    data->failed = 1;
    NoteError(database, data->error);
    delete data->result;
    data->result = nullptr;
  }
  if (completion) completion(context, data);
  // Deleting a null result does nothing, so every path ends here.
  delete data->result;
  delete data;
}

void CreateCharacterJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context) {
  auto* data = static_cast<createCharacterData_t*>(jobData);
  // Cleared first, so the completion sees only this run's outcome.
  data->failed = 0;
  data->nameTaken = 0;
  data->slotTaken = 0;
  // A second character in one slot would hide behind the first, and one
  // delete of the slot would remove both.
  const int slotTaken = SlotTaken(database, data->character.userId, data->character.slot);
  // The name is checked only when the slot is free; a taken or unreadable slot reports nameTaken
  // 0.
  const int nameTaken = slotTaken == 0 ? FirstNameTaken(database, data->character.name) : 0;
  // A -1 from either check refuses the insert as well, with the database's message.
  if (slotTaken != 0 || nameTaken != 0) {
    data->failed = 1;
    data->slotTaken = slotTaken == 1 ? 1 : 0;
    data->nameTaken = nameTaken == 1 ? 1 : 0;
    if (slotTaken < 0 || nameTaken < 0) NoteError(database, data->error);
  } else if (!InsertCharacter(database, data->character)) {
    data->failed = 1;
    NoteError(database, data->error);
  }
  if (completion) {
    completion(context, data);  // the completion frees the data
  } else {
    delete data;
  }
}

void DeleteCharacterJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context) {
  auto* data = static_cast<deleteCharacterData_t*>(jobData);
  // Starts as failed; only a successful COMMIT clears it.
  data->failed = 1;
  // The character's kept rows go with it, in one transaction.
  if (sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    // The kept rows go first, inside the same transaction as the character row.
    bool deleted = DeleteKeptRows(database, data->userId, data->slot);
    if (deleted) {
      Statement stmt(database, kDelete);
      deleted = stmt.ok() &&
                sqlite3_bind_int64(stmt.get(), 1, static_cast<sqlite3_int64>(data->userId)) == SQLITE_OK &&
                sqlite3_bind_int(stmt.get(), 2, data->slot) == SQLITE_OK;
      const int rc = deleted ? sqlite3_step(stmt.get()) : SQLITE_ERROR;
      // An empty slot deletes no row and counts as a failure, so the kept-row deletions are rolled
      // back too.
      deleted = (rc == SQLITE_DONE || rc == SQLITE_ROW) && sqlite3_changes(database) > 0;
    }
    if (deleted && sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
      data->failed = 0;
    } else {
      // Also reached when COMMIT fails, which undoes both deletes.
      sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  if (completion) completion(context, data);
  delete data;
}
