// A database driver over SQLite for tests of the login check's database path.
// One driver is one connection, used by one database thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "login/database.h"

struct sqlite3;

namespace ms::test {

class SqliteDriver : public mz::Database::Driver {
 public:
  // Opens (or creates) the database file.
  explicit SqliteDriver(const std::string& path);
  ~SqliteDriver() override;
  SqliteDriver(const SqliteDriver&) = delete;
  SqliteDriver& operator=(const SqliteDriver&) = delete;

  bool ok() const { return db_ != nullptr; }
  // Runs statements without results (set-up).
  bool Exec(const std::string& sql);

  bool Query(const std::string& statement, const std::vector<std::string>& parameters,
             std::unique_ptr<mz::Database::ResultSet>* rows) override;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace ms::test
