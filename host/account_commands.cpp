/*
 * Lists, removes and re-passwords accounts from the command line or from console lines. Each
 * action talks only through an accountDesk_t, whose callbacks do the database work, read input and
 * print. RunAccountCommand checks the arguments, loads the settings and starts the character
 * store. It then wires the desk to the terminal and the store, runs the action and stops the
 * store. Database work goes through RunOnStore, which queues a job on the store's worker and
 * blocks until that job has run.
 */
#include "host/account_commands.h"

#include <cstdio>
#include <ctime>
#include <future>
#include <memory>

#include "common/password_hash.h"
#include "common/settings.h"
#include "data/static_tables.h"
#include "game/store/account_admin.h"
#include "game/store/accounts.h"
#include "game/store/character_jobs.h"
#include "game/store/character_store.h"
#include "host/client_tables.h"
#include "host/run.h"
#include "platform/console_input.h"
#include "platform/system.h"

namespace ms::host {
namespace {

// "2026-12-17 14:05" in local time (with seconds and no separators for a
// folder name: "20261217-140512"); "never" for 0.
std::string When(std::int64_t seconds, bool forFolder = false) {
  std::tm local{};
  if (seconds == 0 || !platform::ToLocalCalendar(seconds, &local)) return "never";
  // The date form is 16 characters and the folder form 15, both within this buffer.
  char text[32];
  if (forFolder) {
    std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &local);
  } else {
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local);
  }
  return text;
}

// 1 gives "1 character"; 0 and 2 give the plural form.
std::string Characters(int n) { return std::to_string(n) + (n == 1 ? " character" : " characters"); }

// The account rows and the built-in account's character count come from one job; a negative count
// is shown as 0 rather than failing the listing.
int List(accountDesk_t* desk) {
  std::vector<accountRow_t> rows;
  int own = -1;
  bool listed = false;
  std::string reason;
  const bool ran = desk->withDatabase(
      [&](sqlite3* database) {
        listed = ListAccounts(database, &rows, &reason);
        own = CountCharactersOf(database, kBuiltInUserId);
      },
      &reason);
  if (!ran || !listed) {
    desk->complain("The accounts cannot be read: " + reason);
    return 1;
  }
  desk->say(desk->builtInName + " (this computer's own account): " + Characters(own < 0 ? 0 : own));
  if (rows.empty()) desk->say("No friend has an account yet");
  for (const accountRow_t& r : rows) {
    desk->say(r.name + ": created " + When(r.created) + ", last login " + When(r.lastLogin) + ", " +
              Characters(r.characters));
  }
  return 0;
}

// The built-in account is refused, and the name must be typed again exactly before anything is
// touched.
int Remove(const std::string& name, accountDesk_t* desk) {
  if (name == desk->builtInName) {
    desk->complain("Not removed: " + name + " is this computer's own account (the account_user setting)");
    return 1;
  }
  desk->say("Type the name " + name + " again to remove the account (its characters are saved as files first):");
  std::string again;
  if (!desk->readLine(&again) || again != name) {
    desk->complain("Not removed: the name typed again differs");
    return 1;
  }
  // Stays kFailed when the job never ran, which the early return covers.
  removeOutcome_t outcome = removeOutcome_t::kFailed;
  accountRemoval_t removal;
  std::string reason;
  // The removal folder name takes its stamp from the desk's clock in the folder form.
  const std::string stamp = When(desk->nowSeconds, true);
  const bool ran = desk->withDatabase(
      [&](sqlite3* database) {
        outcome = RemoveAccount(database, name, desk->removedRoot, stamp, desk->inUse, &removal);
      },
      &reason);
  if (!ran) {
    desk->complain("Not removed: " + reason);
    return 1;
  }
  switch (outcome) {
    case removeOutcome_t::kRemoved:
      desk->say("Removed the account " + name + "; " + Characters(removal.exported) + " saved in " +
                removal.folder.string());
      return 0;
    case removeOutcome_t::kUnknown:
      desk->complain("Not removed: there is no account " + name);
      return 1;
    case removeOutcome_t::kInUse:
      desk->complain("Not removed: " + name + " is playing now; remove it once its player has left the world");
      return 1;
    // kFailed and any other outcome report the reason the removal gave.
    default:
      desk->complain("Not removed: " + removal.reason);
      return 1;
  }
}

int Password(const std::string& name, accountDesk_t* desk) {
  if (name == desk->builtInName) {
    desk->complain("Not changed: " + name + "'s password is the account_password setting");
    return 1;
  }
  desk->say("New password for " + name + " (not shown):");
  std::string password, again;
  const bool typed = desk->readSecret(&password);
  desk->say("The same password again:");
  // The second password is read only when the first was typed.
  const bool same = typed && desk->readSecret(&again) && again == password;
  // Both typed copies are overwritten with zeros once they have been checked and hashed.
  again.assign(again.size(), '\0');
  std::string hash;
  // Checks run in order and the first failure is reported; hashing is tried only when every check
  // before it passed.
  const char* problem = !typed                              ? "no password was typed"
                        : !same                             ? "the two passwords differ"
                        : !ValidAccountPassword(password)   ? "a password has 1-16 characters (letters, digits, punctuation)"
                        : !HashPassword(password, &hash)    ? "the system's random device failed"
                                                            : nullptr;
  password.assign(password.size(), '\0');
  if (problem != nullptr) {
    desk->complain(std::string("Not changed: ") + problem);
    return 1;
  }
  int changed = -1;
  // RunOnStore sets a reason only when the job cannot be queued, so this default covers a job that
  // ran with a negative result.
  std::string reason = "the database failed";
  const bool ran = desk->withDatabase([&](sqlite3* database) { changed = SetAccountPasswordHash(database, name, hash); },
                                      &reason);
  if (!ran || changed < 0) {
    desk->complain("Not changed: " + reason);
    return 1;
  }
  // 0 means no account of that name was found.
  if (changed == 0) {
    desk->complain("Not changed: there is no account " + name);
    return 1;
  }
  desk->say("The password of " + name + " is changed");
  return 0;
}

// Lives on RunOnStore's stack; the promise is how the worker tells the waiting caller that the
// work has run.
struct workRequest_t {
  std::function<void(sqlite3*)> work;
  std::promise<void> done;
};

// Runs on the store's worker thread; the completion callback and its data are unused.
void RunWork(sqlite3* database, void* jobData, databaseCompletion_t, void*) {
  auto* request = static_cast<workRequest_t*>(jobData);
  request->work(database);
  request->done.set_value();
}

}  // namespace

// The request can stay on this stack because the function does not return until the job has set
// the promise. When queuing fails, the work never runs and the reason is filled.
bool RunOnStore(DataInterfaceWorkerThread_t* store, const std::function<void(sqlite3*)>& work, std::string* reason) {
  workRequest_t request{work, {}};
  std::future<void> done = request.done.get_future();
  if (!PushDatabaseJob(store, &RunWork, nullptr, nullptr, &request)) {
    *reason = "the character store is not running";
    return false;
  }
  // A stop runs every queued job first, so this wait ends.
  done.wait();
  return true;
}

// "account list" must match exactly. The other two forms need at least one character after the
// prefix, so "account remove " alone gives kNone, and the name is the rest of the line as typed.
accountAction_t ParseAccountLine(const std::string& line, std::string* name) {
  if (line == "account list") return accountAction_t::kList;
  for (const auto& form : {std::make_pair("account remove ", accountAction_t::kRemove),
                           std::make_pair("account password ", accountAction_t::kPassword)}) {
    const std::string prefix = form.first;
    if (line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0) {
      *name = line.substr(prefix.size());
      return form.second;
    }
  }
  return accountAction_t::kNone;
}

int RunAccountAction(accountAction_t action, const std::string& name, accountDesk_t* desk) {
  switch (action) {
    case accountAction_t::kList:
      return List(desk);
    case accountAction_t::kRemove:
      return Remove(name, desk);
    case accountAction_t::kPassword:
      return Password(name, desk);
    default:
      return 1;
  }
}

// Only the first argument is looked at.
bool IsAccountCommand(const std::vector<std::string>& args) {
  return !args.empty() &&
         (args[0] == "--list-accounts" || args[0] == "--remove-account" || args[0] == "--set-password");
}

// Expects args already accepted by IsAccountCommand: any other first argument falls through to
// kPassword.
int RunAccountCommand(const std::vector<std::string>& args) {
  const accountAction_t action = args[0] == "--list-accounts"    ? accountAction_t::kList
                                 : args[0] == "--remove-account" ? accountAction_t::kRemove
                                                                 : accountAction_t::kPassword;
  // The list form takes no name and the others exactly one; a wrong count prints usage and returns
  // 2.
  if (args.size() != (action == accountAction_t::kList ? 1u : 2u)) {
    std::fprintf(stderr, "Usage: marrowspindle %s\n", action == accountAction_t::kList ? "--list-accounts"
                                                      : action == accountAction_t::kRemove ? "--remove-account NAME"
                                                                                           : "--set-password NAME");
    return 2;
  }
  Settings settings;
  std::string problem;
  if (!LoadProgramSettings(&settings, &problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  // Refused with status 1, because this run would open an in-memory database rather than the
  // accounts file.
  if (settings.database == kMemoryDatabase) {
    std::fprintf(stderr, "Accounts are kept in the character database, which is set to :memory:\n");
    return 1;
  }
  // A removal writes the characters as files with what loading into the
  // world keeps of them, which the client's tables decide (their items).
  tableLists_t tables;
  // The client tables are read only for a removal, since only it writes character files.
  if (action == accountAction_t::kRemove) {
    if (!ReadClientTables(&tables)) return 1;
    LoadStaticTables(&tables);
  }
  // The store takes the database file's lock: refused while the program runs.
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  // Fails with status 1 when the database file cannot be opened.
  if (!TryStartCharacterStore(store.get(), settings.database.c_str(), &error)) {
    std::fprintf(stderr, "The character database %s could not be opened: %s\n", settings.database.c_str(),
                 error.c_str());
    return 1;
  }
  accountDesk_t desk;
  desk.withDatabase = [&store](const std::function<void(sqlite3*)>& work, std::string* reason) {
    return RunOnStore(store.get(), work, reason);
  };
  desk.readLine = [](std::string* line) { return platform::ReadInputLine(line); };
  desk.readSecret = [](std::string* line) { return platform::ReadSecretLine(line); };
  desk.say = [](const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  };
  desk.complain = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
  desk.builtInName = settings.accountUser;
  // Taken once, so every stamp within this run uses the same time.
  desk.nowSeconds = static_cast<std::int64_t>(std::time(nullptr));
  const int status = RunAccountAction(action, args.size() > 1 ? args[1] : std::string(), &desk);
  // The store is stopped whatever the action returned, and the action's status is passed on.
  StopCharacterStore(store.get());
  return status;
}

}  // namespace ms::host
