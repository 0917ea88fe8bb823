// The host's management of friends' accounts on the character database:
// the list, the removal (the characters saved as files first, then the
// account and its characters removed in one transaction) and a new password.
// On the connection of the store's worker thread (or, before anything
// starts, of the only thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;

struct accountRow_t {
  std::uint32_t id = 0;
  std::string name;
  std::int64_t created = 0;    // seconds since 1970
  std::int64_t lastLogin = 0;  // 0: never
  int characters = 0;
};

// Every account in name order. False with the reason.
bool ListAccounts(sqlite3* database, std::vector<accountRow_t>* out, std::string* reason);
// Characters stored for `userId`; -1 when they cannot be counted.
int CountCharactersOf(sqlite3* database, std::uint64_t userId);

enum class removeOutcome_t { kRemoved, kUnknown, kInUse, kFailed };
struct accountRemoval_t {
  std::filesystem::path folder;  // where the characters' files went
  int exported = 0;
  std::string reason;            // kFailed: why
};
// Removes the account `name`: inside one write transaction, asks `inUse`
// (with the account's id) whether it plays now, writes each of its
// characters as a character file into a new folder `<name>-<stamp>` under
// `root`, then deletes the characters, what is kept of them and the account.
// On any failure nothing is removed.
removeOutcome_t RemoveAccount(sqlite3* database, const std::string& name, const std::filesystem::path& root,
                              const std::string& stamp, const std::function<bool(std::uint32_t)>& inUse,
                              accountRemoval_t* out);
// Replaces the password hash of `name`: 1 done, 0 no such account, -1 failed.
int SetAccountPasswordHash(sqlite3* database, const std::string& name, const std::string& hash);

// `text` with every character other than letters, digits, '-' and '_'
// replaced by '_', so that it is one safe file name on every system.
std::string SafeFileName(const std::string& text);
