/*
 * Manages accounts on the character database for the host's console: it lists accounts with their
 * character counts, counts one user's characters, replaces a password hash and removes an account.
 * Removal runs inside one BEGIN IMMEDIATE transaction. It looks up the id, asks the caller whether
 * the account is playing, writes each character as a JSON file into a new folder, then deletes the
 * kept rows, the character rows and the account row, and commits. Every failure after BEGIN goes
 * through Fail, which rolls back and stores the reason. Statements are prepared through Statement,
 * and text columns are read through Text.
 */
#include "game/store/account_admin.h"

#include <sqlite3.h>

#include <system_error>

#include "game/store/accounts.h"
#include "game/store/character_file.h"
#include "game/store/kept_state.h"
#include "game/store/statement.h"

namespace {

using ms::store::Statement;

// Result rows and SQLite's error string are discarded; callers read sqlite3_errmsg themselves when
// this returns false.
bool Exec(sqlite3* database, const char* sql) { return sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the string need not outlive the
  // statement's step.
  return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

std::string Text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  // A NULL column comes back as an empty string instead of a null pointer.
  return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

// The id of `name`: 1 found, 0 not, -1 failed.
int FindId(sqlite3* database, const std::string& name, std::uint32_t* id) {
  Statement stmt(database, "SELECT id FROM accounts WHERE name=?1");
  // -1 covers both a failed prepare and a failed bind, so the caller cannot tell them apart from a
  // step error.
  if (!stmt.ok() || !BindText(stmt.get(), 1, name)) return -1;
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return -1;
  *id = static_cast<std::uint32_t>(sqlite3_column_int64(stmt.get(), 0));
  return 1;
}

struct ownedCharacter_t {
  std::string name;
  std::int32_t slot = 0;
};

bool CharactersOf(sqlite3* database, std::uint64_t userId, std::vector<ownedCharacter_t>* out) {
  // Ordering by slotID makes RemoveAccount export and delete the characters in slot order.
  Statement stmt(database, "SELECT name, slotID FROM characters WHERE userID=?1 ORDER BY slotID");
  if (!stmt.ok() || !stmt.Bind(1, static_cast<std::int64_t>(userId))) return false;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    out->push_back({Text(stmt.get(), 0), sqlite3_column_int(stmt.get(), 1)});
  }
  // Any step result other than SQLITE_ROW or SQLITE_DONE ends the loop as a failure, even after
  // some rows were already appended to out.
  return rc == SQLITE_DONE;
}

// A new folder under `root`; a second removal within the same second gets a
// number behind the stamp.
bool MakeFolder(const std::filesystem::path& root, const std::string& base, std::filesystem::path* out,
                std::string* reason) {
  std::error_code error;
  // A failure here is not reported directly; the create_directory calls below write over the same
  // error_code.
  std::filesystem::create_directories(root, error);
  for (int n = 1; n <= 100; ++n) {
    const std::filesystem::path folder = root / (n == 1 ? base : base + "-" + std::to_string(n));
    // create_directory returns false without an error when the folder already exists, so the loop
    // goes on to the next name: "bob-S", then "bob-S-2", and so on up to "bob-S-100".
    if (std::filesystem::create_directory(folder, error)) {
      *out = folder;
      return true;
    }
    // A real error, as opposed to a name that is already taken, stops the search, and its message
    // becomes part of the reason.
    if (error) break;
  }
  *reason = "the folder for its characters could not be made in " + root.string() +
            (error ? ": " + error.message() : std::string());
  return false;
}

// Everything of the account's characters and the account itself.
bool DeleteAccountRows(sqlite3* database, std::uint32_t id, const std::vector<ownedCharacter_t>& characters) {
  for (const ownedCharacter_t& c : characters) {
    // The kept rows are removed slot by slot, before the character rows that identify those slots
    // are deleted.
    if (!DeleteKeptRows(database, id, c.slot)) return false;
  }
  Statement characterRows(database, "DELETE FROM characters WHERE userID=?1");
  Statement accountRow(database, "DELETE FROM accounts WHERE id=?1");
  // Short-circuiting means the account row is deleted only after the character rows are gone; any
  // false lets RemoveAccount roll back both.
  return characterRows.ok() && characterRows.Bind(1, static_cast<std::int64_t>(id)) && characterRows.Run() &&
         accountRow.ok() && accountRow.Bind(1, static_cast<std::int64_t>(id)) && accountRow.Run();
}

removeOutcome_t Fail(sqlite3* database, accountRemoval_t* out, const std::string& reason) {
  // The ROLLBACK result is ignored; the returned reason is the original failure.
  Exec(database, "ROLLBACK");
  out->reason = reason;
  return removeOutcome_t::kFailed;
}

}  // namespace

std::string SafeFileName(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Each byte outside the set becomes one '_', including each byte of a multi-byte UTF-8
    // character; for example, "bob smith.x" becomes "bob_smith_x".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  // An empty name becomes "_", so the result is never an empty path component.
  return out.empty() ? std::string("_") : out;
}

bool ListAccounts(sqlite3* database, std::vector<accountRow_t>* out, std::string* reason) {
  Statement stmt(database,
                 "SELECT a.id, a.name, a.created, COALESCE(a.last_login, 0), "
                 "(SELECT COUNT(*) FROM characters c WHERE c.userID = a.id) FROM accounts a ORDER BY a.name");
  // The accounts table is created if it is missing, so a database without accounts lists nothing
  // instead of failing.
  if (!Exec(database, kCreateAccountsTable) || !stmt.ok()) {
    *reason = sqlite3_errmsg(database);
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    accountRow_t row;
    row.id = static_cast<std::uint32_t>(sqlite3_column_int64(stmt.get(), 0));
    row.name = Text(stmt.get(), 1);
    row.created = sqlite3_column_int64(stmt.get(), 2);
    row.lastLogin = sqlite3_column_int64(stmt.get(), 3);
    row.characters = sqlite3_column_int(stmt.get(), 4);
    out->push_back(row);
  }
  if (rc != SQLITE_DONE) *reason = sqlite3_errmsg(database);
  return rc == SQLITE_DONE;
}

int CountCharactersOf(sqlite3* database, std::uint64_t userId) {
  Statement stmt(database, "SELECT COUNT(*) FROM characters WHERE userID=?1");
  // -1 stands for any failure, whether in prepare, bind or step; 0 is a real count.
  if (!stmt.ok() || !stmt.Bind(1, static_cast<std::int64_t>(userId)) || sqlite3_step(stmt.get()) != SQLITE_ROW) {
    return -1;
  }
  return sqlite3_column_int(stmt.get(), 0);
}

removeOutcome_t RemoveAccount(sqlite3* database, const std::string& name, const std::filesystem::path& root,
                              const std::string& stamp, const std::function<bool(std::uint32_t)>& inUse,
                              accountRemoval_t* out) {
  // BEGIN IMMEDIATE takes the write lock at once, so no other connection can change the account's
  // characters between reading them and deleting them.
  if (!Exec(database, kCreateAccountsTable) || !Exec(database, "BEGIN IMMEDIATE")) {
    out->reason = sqlite3_errmsg(database);
    return removeOutcome_t::kFailed;
  }
  std::uint32_t id = 0;
  const int found = FindId(database, name, &id);
  if (found < 0) return Fail(database, out, sqlite3_errmsg(database));
  if (found == 0) {
    Exec(database, "ROLLBACK");
    // An unknown name has nothing to undo; the rollback only ends the transaction.
    return removeOutcome_t::kUnknown;
  }
  // An empty inUse function counts as not in use.
  if (inUse && inUse(id)) {
    Exec(database, "ROLLBACK");
    return removeOutcome_t::kInUse;
  }
  std::vector<ownedCharacter_t> characters;
  if (!CharactersOf(database, id, &characters)) return Fail(database, out, sqlite3_errmsg(database));
  std::string reason;
  if (!MakeFolder(root, SafeFileName(name) + "-" + stamp, &out->folder, &reason)) return Fail(database, out, reason);
  for (const ownedCharacter_t& c : characters) {
    characterFile_t file;
    const std::filesystem::path path = out->folder / (SafeFileName(c.name) + ".json");
    if (!ExportCharacter(database, c.name, &file, &reason) || !SaveCharacterFile(path.string(), file, &reason)) {
      return Fail(database, out, "the character " + c.name + " could not be saved as a file: " + reason);
    }
    // exported counts the files written, so after a failure it shows how many were saved before
    // it.
    ++out->exported;
  }
  if (!DeleteAccountRows(database, id, characters) || !Exec(database, "COMMIT")) {
    return Fail(database, out, sqlite3_errmsg(database));
  }
  return removeOutcome_t::kRemoved;
}

int SetAccountPasswordHash(sqlite3* database, const std::string& name, const std::string& hash) {
  Statement stmt(database, "UPDATE accounts SET password_hash=?1 WHERE name=?2");
  if (!Exec(database, kCreateAccountsTable) || !stmt.ok() || !BindText(stmt.get(), 1, hash) ||
      !BindText(stmt.get(), 2, name) || sqlite3_step(stmt.get()) != SQLITE_DONE) {
    return -1;
  }
  // An UPDATE that matched no row still steps to SQLITE_DONE; zero changed rows means there is no
  // such name.
  return sqlite3_changes(database) > 0 ? 1 : 0;
}
