// The host's management of friends' accounts, typed into the window:
//   account list | account remove NAME | account password NAME
// or on the command line while the program does not run:
//   marrowspindle --list-accounts | --remove-account NAME | --set-password NAME
// A removal asks for the name again, saves the account's characters as
// character files in removed-accounts/<name>-<time>/ and then removes the
// account with them in one transaction; an account with a player in the
// world is refused. A new password is typed twice and never shown or logged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;
struct DataInterfaceWorkerThread_t;

namespace ms::host {

inline constexpr const char* kRemovedAccountsFolder = "removed-accounts";

// What an account command needs from where it runs.
struct accountDesk_t {
  // Runs `work` on the character store's connection and waits for it; false
  // with the reason when it cannot.
  std::function<bool(const std::function<void(sqlite3*)>& work, std::string* reason)> withDatabase;
  // True when the account (by id) has a player in the world; unset: none can.
  std::function<bool(std::uint32_t)> inUse;
  std::function<bool(std::string*)> readLine;    // a typed line
  std::function<bool(std::string*)> readSecret;  // a typed line, not shown
  std::function<void(const std::string&)> say;
  std::function<void(const std::string&)> complain;
  std::string builtInName;  // the account of the settings, not managed here
  std::string removedRoot = kRemovedAccountsFolder;
  std::int64_t nowSeconds = 0;  // for the removal folder's name
};

enum class accountAction_t { kNone, kList, kRemove, kPassword };

// Runs `work` as a job of the store and waits for it to end; false with the
// reason when the store does not take jobs. Not on the store's own thread.
bool RunOnStore(DataInterfaceWorkerThread_t* store, const std::function<void(sqlite3*)>& work, std::string* reason);

// "account list" and the others; kNone when the line is none of them.
accountAction_t ParseAccountLine(const std::string& line, std::string* name);
// Runs one; 0 done, 1 refused or failed (a line said why).
int RunAccountAction(accountAction_t action, const std::string& name, accountDesk_t* desk);

// True when `args` (without the program name) starts with one of the
// command-line forms above.
bool IsAccountCommand(const std::vector<std::string>& args);
// The exit status (2: a malformed command line).
int RunAccountCommand(const std::vector<std::string>& args);

}  // namespace ms::host
