/*
 * Stores friends' accounts in one table of the character database behind an accountBook_t, whose
 * mutex guards its own SQLite connection. OpenAccountBook must run first: it opens the connection,
 * creates the table and makes a decoy hash once. CheckAccount and AddAccount validate the input,
 * look up the name under the lock, hash or verify the password outside the lock, and then insert
 * under the lock again. Ids start at kFirstAccountId, and any stored id outside the 32-bit range
 * above it is treated as a failure.
 */
#include "game/store/accounts.h"

#include <sqlite3.h>

#include "common/password_hash.h"
#include "game/store/statement.h"

// created and last_login hold seconds; last_login stays NULL until the first recorded login.
const char* const kCreateAccountsTable =
    "CREATE TABLE IF NOT EXISTS accounts (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
    "password_hash TEXT NOT NULL, created INTEGER NOT NULL, last_login INTEGER)";

namespace {

using ms::store::Statement;

bool Printable(const std::string& s) {
  for (char c : s) {
    // Any byte outside 0x20-0x7E fails, whether char is signed or not, so control characters and
    // every non-ASCII byte are rejected.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

// The id and hash stored for `name`: 1 found, 0 not, -1 failed.
int FindAccount(sqlite3* database, const std::string& name, std::uint32_t* id, std::string* hash) {
  Statement stmt(database, "SELECT id, password_hash FROM accounts WHERE name=?1");
  if (!stmt.ok() || !BindText(stmt.get(), 1, name)) return -1;
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return -1;
  const sqlite3_int64 stored = sqlite3_column_int64(stmt.get(), 0);
  const unsigned char* text = sqlite3_column_text(stmt.get(), 1);
  // An id below 2 or at 0xFFFFFFFF, or a NULL hash, counts as a failure rather than a match, so a
  // stored id can never come back as 1, the settings account's id.
  if (stored < kFirstAccountId || stored >= 0xFFFFFFFF || text == nullptr) return -1;
  *id = static_cast<std::uint32_t>(stored);
  hash->assign(reinterpret_cast<const char*>(text));
  return 1;
}

int CountAccounts(sqlite3* database) {
  Statement stmt(database, "SELECT COUNT(*) FROM accounts");
  if (!stmt.ok() || sqlite3_step(stmt.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int(stmt.get(), 0);
}

// Inserts under the book's lock; the hash was made outside it.
accountOutcome_t Insert(accountBook_t* book, const std::string& name, const std::string& hash,
                        std::int64_t nowSeconds, std::uint32_t* id) {
  ms::MutexLock guard(&book->mutex);
  // The count and the insert run under the same lock, so two logins through this book cannot both
  // pass the limit when the table holds 999 accounts.
  const int count = CountAccounts(book->database);
  if (count < 0) return accountOutcome_t::kFailed;
  if (count >= kMaxAccounts) return accountOutcome_t::kFull;
  Statement stmt(book->database,
                 "INSERT INTO accounts (id, name, password_hash, created, last_login) "
                 "SELECT MAX(COALESCE(MAX(id), 0) + 1, ?4), ?1, ?2, ?3, NULL FROM accounts");
  if (!stmt.ok() || !BindText(stmt.get(), 1, name) || !BindText(stmt.get(), 2, hash) ||
      !stmt.Bind(3, nowSeconds) || !stmt.Bind(4, kFirstAccountId)) {
    return accountOutcome_t::kFailed;
  }
  const int rc = sqlite3_step(stmt.get());
  // The UNIQUE name column turns a name that another login inserted first into kNameTaken.
  if (rc == SQLITE_CONSTRAINT) return accountOutcome_t::kNameTaken;
  if (rc != SQLITE_DONE) return accountOutcome_t::kFailed;
  const sqlite3_int64 rowid = sqlite3_last_insert_rowid(book->database);
  if (rowid < kFirstAccountId || rowid >= 0xFFFFFFFF) return accountOutcome_t::kFailed;
  *id = static_cast<std::uint32_t>(rowid);
  return accountOutcome_t::kCreated;
}

void RecordLogin(accountBook_t* book, std::uint32_t id, std::int64_t nowSeconds) {
  ms::MutexLock guard(&book->mutex);
  Statement stmt(book->database, "UPDATE accounts SET last_login=?1 WHERE id=?2");
  // A failed update is not reported; the login still counts.
  if (stmt.ok() && stmt.Bind(1, nowSeconds) && stmt.Bind(2, id)) stmt.Run();
}

}  // namespace

bool ValidAccountName(const std::string& name) {
  return !name.empty() && name.size() <= kAccountNameMax && Printable(name) && name.front() != ' ' &&
         name.back() != ' ';
}

bool ValidAccountPassword(const std::string& password) {
  return !password.empty() && password.size() <= kAccountPasswordMax && Printable(password);
}

bool OpenAccountBook(accountBook_t* book, const std::string& name, const std::string& reservedName,
                     std::string* error) {
  ms::MutexLock guard(&book->mutex);
  // A second open returns true and keeps the first reservedName and the first connection.
  if (book->database != nullptr) return true;
  sqlite3* database = nullptr;
  // NOMUTEX drops SQLite's own locking for this connection, which relies on the book's mutex; the
  // busy timeout makes it wait up to 5000 ms for another connection's lock instead of failing at
  // once.
  if (sqlite3_open_v2(name.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(database, 5000) != SQLITE_OK ||
      sqlite3_exec(database, kCreateAccountsTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    // On an allocation failure sqlite3_open_v2 can leave the handle null; sqlite3_close accepts
    // null.
    if (error) *error = database != nullptr ? sqlite3_errmsg(database) : "out of memory";
    sqlite3_close(database);
    return false;
  }
  // The decoy is hashed only once, on the first successful open.
  if (book->decoy.empty() && !ms::HashPassword("decoy", &book->decoy)) {
    if (error) *error = "the system's random device failed";
    sqlite3_close(database);
    return false;
  }
  book->database = database;
  book->reservedName = reservedName;
  return true;
}

void CloseAccountBook(accountBook_t* book) {
  ms::MutexLock guard(&book->mutex);
  sqlite3_close(book->database);
  book->database = nullptr;
}

bool AccountBookOpen(accountBook_t* book) {
  ms::MutexLock guard(&book->mutex);
  return book->database != nullptr;
}

accountOutcome_t CheckAccount(accountBook_t* book, const std::string& name, const std::string& password,
                              bool createUnknown, std::int64_t nowSeconds, std::uint32_t* id) {
  // The settings account's name is refused like a wrong password; AddAccount reports it as
  // kNameTaken instead.
  if (!ValidAccountName(name) || !ValidAccountPassword(password) || name == book->reservedName) {
    return accountOutcome_t::kRefused;
  }
  std::string hash;
  int found = -1;
  {
    ms::MutexLock guard(&book->mutex);
    if (book->database == nullptr) return accountOutcome_t::kFailed;
    found = FindAccount(book->database, name, id, &hash);
  }
  if (found < 0) return accountOutcome_t::kFailed;
  if (found == 0) {
    if (!createUnknown) {
      // Checking the password against the decoy makes an unknown name take about as long as a
      // wrong password.
      ms::VerifyPassword(book->decoy, password);
      return accountOutcome_t::kRefused;
    }
    if (!ms::HashPassword(password, &hash)) return accountOutcome_t::kFailed;
    const accountOutcome_t made = Insert(book, name, hash, nowSeconds, id);
    // Two first logins with one new name at once: the second is a login.
    if (made != accountOutcome_t::kNameTaken) {
      // A failed insert returns without recording a login.
      if (made == accountOutcome_t::kCreated) RecordLogin(book, *id, nowSeconds);
      return made;
    }
    // The retry runs with createUnknown false, so it recurses at most once; it verifies against
    // the row the other login made, or refuses if that row is gone.
    return CheckAccount(book, name, password, false, nowSeconds, id);
  }
  if (!ms::VerifyPassword(hash, password)) return accountOutcome_t::kRefused;
  RecordLogin(book, *id, nowSeconds);
  return accountOutcome_t::kAccepted;
}

accountOutcome_t AddAccount(accountBook_t* book, const std::string& name, const std::string& password,
                            std::int64_t nowSeconds, std::uint32_t* id) {
  if (!ValidAccountName(name) || !ValidAccountPassword(password)) return accountOutcome_t::kRefused;
  if (name == book->reservedName) return accountOutcome_t::kNameTaken;
  {
    ms::MutexLock guard(&book->mutex);
    if (book->database == nullptr) return accountOutcome_t::kFailed;
    std::string ignored;
    // Only the answer matters here; the hash is thrown away, and id may be written even though the
    // name is refused.
    const int found = FindAccount(book->database, name, id, &ignored);
    if (found < 0) return accountOutcome_t::kFailed;
    if (found > 0) return accountOutcome_t::kNameTaken;
  }
  std::string hash;
  if (!ms::HashPassword(password, &hash)) return accountOutcome_t::kFailed;
  // The lock is dropped between the lookup and Insert; a name added in that gap still comes back
  // as kNameTaken through the constraint.
  return Insert(book, name, hash, nowSeconds, id);
}

int AccountCount(accountBook_t* book) {
  ms::MutexLock guard(&book->mutex);
  // -1 means either that the book is closed or that the count query failed.
  return book->database != nullptr ? CountAccounts(book->database) : -1;
}
