/*
 * Implements the test database driver over one SQLite connection. Query prepares a statement,
 * binds every parameter as text and hands the statement to a SqliteRows, which owns it, steps
 * through it row by row and finalizes it when destroyed. A driver whose file failed to open keeps
 * db_ null, so ok() is false and every call fails without touching SQLite.
 */
#include "tests/login/sqlite_driver.h"

#include <sqlite3.h>

namespace ms::test {
namespace {

class SqliteRows : public mz::Database::ResultSet {
 public:
  // Takes ownership of a prepared statement, which has been bound but not yet stepped.
  explicit SqliteRows(sqlite3_stmt* statement) : statement_(statement) {}
  ~SqliteRows() override { sqlite3_finalize(statement_); }
  // Both SQLITE_DONE and any error end the rows, so an error while running the statement looks
  // like an empty result.
  bool NextRow() override { return sqlite3_step(statement_) == SQLITE_ROW; }
  std::string ColumnText(int column) override {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    // Called after sqlite3_column_text so the byte count matches the text just fetched. Passing
    // the length lets text that contains zero bytes survive.
    int bytes = sqlite3_column_bytes(statement_, column);
    // A NULL column comes back as an empty string, the same as ''.
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), bytes);
  }

 private:
  sqlite3_stmt* statement_;
};

}  // namespace

SqliteDriver::SqliteDriver(const std::string& path) {
  // FULLMUTEX opens the connection in serialized mode. CREATE makes a new file when none exists at
  // path.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite may hand back a handle even when opening fails, and it must still be closed.
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // Waits up to 5000 ms for a lock held elsewhere rather than failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
}

SqliteDriver::~SqliteDriver() { sqlite3_close(db_); }

bool SqliteDriver::Exec(const std::string& sql) {
  // Runs every statement in sql with no callback, and reports only success or failure.
  return db_ != nullptr && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool SqliteDriver::Query(const std::string& statement, const std::vector<std::string>& parameters,
                         std::unique_ptr<mz::Database::ResultSet>* rows) {
  if (db_ == nullptr) return false;
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(db_, statement.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
    // Finalizing a null statement does nothing, so this is harmless when prepare never made one.
    sqlite3_finalize(prepared);
    return false;
  }
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // Placeholders are numbered from 1, so parameters[0] goes to ?1. SQLITE_TRANSIENT makes SQLite
    // copy the text, so the strings may go away before the statement runs.
    if (sqlite3_bind_text(prepared, static_cast<int>(i + 1), parameters[i].data(),
                          static_cast<int>(parameters[i].size()), SQLITE_TRANSIENT) != SQLITE_OK) {
      sqlite3_finalize(prepared);
      return false;
    }
  }
  *rows = std::make_unique<SqliteRows>(prepared);
  return true;
}

}  // namespace ms::test
