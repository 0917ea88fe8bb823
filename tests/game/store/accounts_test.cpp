/*
 * Tests for the account book. Each fixture test opens a fresh book on a private in-memory SQLite
 * database under the settings' account name "player". It then creates accounts with AddAccount,
 * checks logins with CheckAccount and counts them with AccountCount, and reads the accounts table
 * through the book's own connection to see what was stored. The last test opens the book on a file
 * made by the character store, to show the accounts table lives in that file and outlasts closing
 * the book and stopping the store.
 */
#include "game/store/accounts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "game/store/character_store.h"
#include "tests/support/test_support.h"

namespace {

// Each test gets its own in-memory database, so ids, counts and names begin empty every time.
class AccountsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The name passed here is the settings' account. The cases below show it is treated as taken
    // and is never created through a login.
    ASSERT_TRUE(OpenAccountBook(&book_, ":memory:", "player", &error)) << error;
  }
  // Closing the book after each test releases its in-memory database, so nothing carries over to
  // the next test.
  void TearDown() override { CloseAccountBook(&book_); }
  // The book's own connection, for reading the table behind it (this thread only).
  sqlite3* Database() {
    // The book's mutex is held only while the pointer is read.
    ms::MutexLock guard(&book_.mutex);
    return book_.database;
  }

  // Opened in SetUp and closed in TearDown, so each test body sees an open book.
  accountBook_t book_;
};

TEST_F(AccountsTest, LoginsOfFriends) {
  std::uint32_t id = 0;
  // The first account added to an empty book gets kFirstAccountId, not 1.
  ASSERT_EQ(accountOutcome_t::kCreated, AddAccount(&book_, "Ada", "lovelace", 100, &id));
  EXPECT_EQ(kFirstAccountId, id) << "the settings' account keeps id 1";
  struct Case {
    const char* name;
    const char* password;
    bool open;
    accountOutcome_t want;
  };
  // The rows run in order against one book, so later rows depend on earlier ones. The open login
  // that creates the second account is what lets the closed row right after it be accepted.
  const Case kCases[] = {
      {"Ada", "lovelace", false, accountOutcome_t::kAccepted},
      {"Ada", "Lovelace", false, accountOutcome_t::kRefused},    // wrong password
      {"Ada", "lovelace1", true, accountOutcome_t::kRefused},    // open accounts do not replace one
      {"ada", "lovelace", false, accountOutcome_t::kRefused},    // names are exact
      {"Grace", "hopper", false, accountOutcome_t::kRefused},    // new name, closed accounts
      {"Grace", "hopper", true, accountOutcome_t::kCreated},     // new name, open accounts
      {"Grace", "hopper", false, accountOutcome_t::kAccepted},   // and it stays
      {"", "x", true, accountOutcome_t::kRefused},               // empty name
      {"fifteen-letters", "x", true, accountOutcome_t::kRefused},  // over 14 characters
      {"Ann", "", true, accountOutcome_t::kRefused},             // empty password
      {"Ann", "seventeen-letters", true, accountOutcome_t::kRefused},
      {"player", "anything", true, accountOutcome_t::kRefused},  // the settings' account is never made here
      {"' OR 1=1 --", "x", false, accountOutcome_t::kRefused},   // bound, never pasted
  };
  for (const Case& c : kCases) {
    std::uint32_t got = 0;
    // The fourth argument says whether an unknown name may create an account. The fifth is the
    // time stored as the last login, as the next test shows with 300.
    EXPECT_EQ(c.want, CheckAccount(&book_, c.name, c.password, c.open, 200, &got)) << c.name << "/" << c.password;
    if (c.want == accountOutcome_t::kAccepted || c.want == accountOutcome_t::kCreated) {
      // Only for accepted or created logins is the returned id checked, and it must not fall below
      // the first account id.
      EXPECT_GE(got, kFirstAccountId) << c.name;
    }
  }
  // The count is 2: the account added at the top plus the one made by the open login. Every
  // refused row left the table unchanged.
  EXPECT_EQ(2, AccountCount(&book_));
}

TEST_F(AccountsTest, AddingRefusesTakenNamesAndTheStoredFormIsAHash) {
  std::uint32_t first = 0, second = 0, ignored = 0;
  ASSERT_EQ(accountOutcome_t::kCreated, AddAccount(&book_, "Ada", "lovelace", 100, &first));
  ASSERT_EQ(accountOutcome_t::kCreated, AddAccount(&book_, "Grace", "hopper", 100, &second));
  // Ids are handed out in sequence: the second account gets the first's id plus one.
  EXPECT_EQ(first + 1, second);
  EXPECT_EQ(accountOutcome_t::kNameTaken, AddAccount(&book_, "Ada", "other", 100, &ignored));
  // The settings' account name counts as taken here, though no row for it was added in this book.
  EXPECT_EQ(accountOutcome_t::kNameTaken, AddAccount(&book_, "player", "other", 100, &ignored));
  // A leading space gets the name refused, not checked against the taken names.
  EXPECT_EQ(accountOutcome_t::kRefused, AddAccount(&book_, " Ada", "x", 100, &ignored));

  sqlite3_stmt* stmt = nullptr;
  // The stored password column must start with the argon2id prefix and must not contain the plain
  // password. The creation time is the 100 passed in, and last_login is still NULL.
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(Database(), "SELECT password_hash, created, last_login FROM accounts WHERE name='Ada'",
                                          -1, &stmt, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
  const std::string hash = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  EXPECT_EQ(0u, hash.rfind("$argon2id$", 0)) << hash;
  EXPECT_EQ(std::string::npos, hash.find("lovelace"));
  EXPECT_EQ(100, sqlite3_column_int64(stmt, 1));
  EXPECT_EQ(SQLITE_NULL, sqlite3_column_type(stmt, 2)) << "no login yet";
  sqlite3_finalize(stmt);
  std::uint32_t id = 0;
  // A login at time 300 must write that time into last_login.
  ASSERT_EQ(accountOutcome_t::kAccepted, CheckAccount(&book_, "Ada", "lovelace", false, 300, &id));
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(Database(), "SELECT last_login FROM accounts WHERE name='Ada'", -1,
                                          &stmt, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
  EXPECT_EQ(300, sqlite3_column_int64(stmt, 0)) << "the last login is recorded";
  sqlite3_finalize(stmt);
}

TEST_F(AccountsTest, TheNumberOfAccountsIsBounded) {
  // Filled by hand: a real hash per row would take minutes.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(Database(),
                                    "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                                    "INSERT INTO accounts SELECT i, 'a' || i, 'x', 0, NULL FROM n",
                                    nullptr, nullptr, nullptr));
  // The recursive query inserts ids 2 through 1000, which is 999 rows with 'x' in the password
  // column. That leaves the book one below kMaxAccounts.
  ASSERT_EQ(kMaxAccounts - 1, AccountCount(&book_));
  std::uint32_t id = 0;
  // The one free place goes to a new name through an open login. Its id, 1001, is one past the
  // highest inserted id.
  EXPECT_EQ(accountOutcome_t::kCreated, CheckAccount(&book_, "last", "pw", true, 1, &id));
  EXPECT_EQ(1001u, id);
  // Once full, both a new open login and a direct add report kFull, and the count stays at
  // kMaxAccounts.
  EXPECT_EQ(accountOutcome_t::kFull, CheckAccount(&book_, "onemore", "pw", true, 1, &id));
  EXPECT_EQ(accountOutcome_t::kFull, AddAccount(&book_, "onemore", "pw", 1, &id));
  EXPECT_EQ(kMaxAccounts, AccountCount(&book_));
}

// A character database file gets the accounts table with its layout, so a
// backup or a restore carries the accounts along.
TEST(AccountsFileTest, TheCharacterDatabaseHoldsTheAccounts) {
  ms::test::TempFolder folder;
  const std::string file = folder.File("characters.sqlite");
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  // Starting the store creates the file with its layout, which already includes the accounts
  // table.
  ASSERT_TRUE(TryStartCharacterStore(store.get(), file.c_str(), &error)) << error;
  {
    sqlite3* db = nullptr;
    // A separate read-only connection looks the table up in sqlite_master while the store is still
    // running.
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='accounts'", -1, &stmt,
                                            nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
    EXPECT_EQ(1, sqlite3_column_int(stmt, 0)) << "made with the file's layout";
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  accountBook_t book;
  // A book opened on the store's file writes its account into the same table.
  ASSERT_TRUE(OpenAccountBook(&book, file, "player", &error)) << error;
  std::uint32_t id = 0;
  ASSERT_EQ(accountOutcome_t::kCreated, AddAccount(&book, "Ada", "lovelace", 1, &id));
  CloseAccountBook(&book);
  // The book is closed and the store stopped before reopening, so the later login can only succeed
  // if the account reached the file.
  StopCharacterStore(store.get());

  accountBook_t again;
  ASSERT_TRUE(OpenAccountBook(&again, file, "player", &error)) << error;
  EXPECT_EQ(accountOutcome_t::kAccepted, CheckAccount(&again, "Ada", "lovelace", false, 2, &id));
  CloseAccountBook(&again);
}

}  // namespace
