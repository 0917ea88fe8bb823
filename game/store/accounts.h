// The accounts of friends who join over the home network: a table of the
// character database with the name, an Argon2id hash of the password (never
// the password), the creation time and the last login. The account from the
// settings is not in it: it keeps user id 1; these accounts get 2 and up, and
// their characters carry that id.
//
// The book has a connection of its own to the database, opened after the
// store has brought the file to its layout; its lock serialises the users (the
// login's database thread, the console). The hashing runs outside the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include "common/mutex.h"
#include <string>

struct sqlite3;

extern const char* const kCreateAccountsTable;

inline constexpr std::size_t kAccountNameMax = 14;      // the login form's field
inline constexpr std::size_t kAccountPasswordMax = 16;  // likewise
// Accounts at most: open accounts cannot fill the disk.
inline constexpr int kMaxAccounts = 1000;
inline constexpr std::uint32_t kFirstAccountId = 2;

// 1-14 printable ASCII characters without spaces at either end.
bool ValidAccountName(const std::string& name);
// 1-16 printable ASCII characters.
bool ValidAccountPassword(const std::string& password);

enum class accountOutcome_t {
  kAccepted,   // the password matches
  kCreated,    // a new account (added, or made by an open login)
  kRefused,    // wrong password, unknown name, or a name or password of the wrong form
  kNameTaken,  // an account (or the settings' account) has the name already
  kFull,       // kMaxAccounts reached
  kFailed,     // the database failed
};

struct accountBook_t {
  ms::Mutex mutex;
  sqlite3* database MS_GUARDED_BY(mutex) = nullptr;
  // Set by the first opening, before any login or console user, and only read after.
  std::string reservedName;  // the settings' account: never made here
  std::string decoy;         // a hash checked for unknown names, so they take as long
};

// Opens `name` (the character database file, or ":memory:") and makes the
// table when it is missing. False with the reason.
bool OpenAccountBook(accountBook_t* book, const std::string& name, const std::string& reservedName,
                     std::string* error);
void CloseAccountBook(accountBook_t* book);
bool AccountBookOpen(accountBook_t* book);

// A login: kAccepted with the id, kCreated (when `createUnknown` and the
// name is new) with the new id, or kRefused / kFull / kFailed. Records the
// time of a successful login. `nowSeconds`: the time to record.
accountOutcome_t CheckAccount(accountBook_t* book, const std::string& name, const std::string& password,
                              bool createUnknown, std::int64_t nowSeconds, std::uint32_t* id);
// A new account: kCreated with its id, or kRefused (a name or password of the
// wrong form), kNameTaken, kFull, kFailed.
accountOutcome_t AddAccount(accountBook_t* book, const std::string& name, const std::string& password,
                            std::int64_t nowSeconds, std::uint32_t* id);
// Accounts in the table; -1 when it cannot be read.
int AccountCount(accountBook_t* book);
