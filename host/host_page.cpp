/*
 * Runs the host page when MS_HOST_PAGE is set. Start fills the page server's desk with callbacks
 * over the world, the character store and the account book, starts the page server and logs its
 * link. Stop shuts the server down and clears the world's request for views. The desk callbacks
 * that query the database hand their work to RunOnStore with the store's sqlite handle, but adding
 * an account goes to the account book directly. Start, Stop and ShowLink take the same mutex, and
 * the running flag makes repeated Start or Stop calls do nothing. Without MS_HOST_PAGE every
 * member is empty, and ShowLink reports false.
 */
#include "host/host_page.h"

#include <cstdio>
#include <ctime>

#include "common/log.h"
#include "common/mutex.h"

#if MS_HOST_PAGE
#include "game/store/account_admin.h"
#include "game/store/accounts.h"
#include "game/store/backups.h"
#include "game/store/character_file.h"
#include "game/store/character_jobs.h"
#include "game/store/character_store.h"
#include "game/store/statement.h"
#include "game/world/commands.h"
#include "game/world/map_channel.h"
#include "host/account_commands.h"
#include "host/friends.h"
#include "host/world_people.h"
#include "page/page_server.h"
#endif

namespace ms::host {

#if MS_HOST_PAGE

namespace {

using page::pageAccount_t;
using page::pageBackup_t;
using page::pageCharacter_t;

// Every stored character with its account's name (the built-in account's,
// or a friend's from the accounts table when there is one).
bool ReadCharacters(sqlite3* database, const std::string& builtIn, std::vector<pageCharacter_t>* out,
                    std::string* reason) {
  std::vector<accountRow_t> accounts;
  std::string ignored;
  // A failure of ListAccounts is ignored, so with no rows each character falls back to the
  // built-in name or a numbered name.
  ListAccounts(database, &accounts, &ignored);  // no table: only the built-in account
  // MAX(IFNULL(level, 1), 1) turns a missing level, or one below 1, into 1. A missing last-played
  // time becomes 0. Names are ordered without regard to case.
  store::Statement stmt(database,
                 "SELECT name, userID, slotID, MAX(IFNULL(level, 1), 1), currentContextId, "
                 "IFNULL(timeSinceLastPlayed, 0) FROM characters ORDER BY name COLLATE NOCASE");
  if (!stmt.ok()) {
    *reason = "the characters cannot be read";
    return false;
  }
  // The loop ends at the first step that returns no row, whether it is done or failed, and the
  // function still returns true with the rows read so far.
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    pageCharacter_t c;
    const unsigned char* name = sqlite3_column_text(stmt.get(), 0);
    c.name = name != nullptr ? reinterpret_cast<const char*>(name) : "";
    const std::int64_t user = sqlite3_column_int64(stmt.get(), 1);
    if (user == static_cast<std::int64_t>(kBuiltInUserId)) {
      c.account = builtIn;
    } else {
      // 24 bytes hold '#' plus any signed 64-bit decimal and the terminator. For example, user 7
      // with no accounts row shows as "#7".
      char numbered[24];
      std::snprintf(numbered, sizeof numbered, "#%lld", static_cast<long long>(user));
      c.account = numbered;
    }
    // A row in the accounts table with a matching id replaces the fallback name, the built-in one
    // included. With duplicate ids, the last matching row wins.
    for (const accountRow_t& a : accounts) {
      if (static_cast<std::int64_t>(a.id) == user) c.account = a.name;
    }
    c.slot = sqlite3_column_int(stmt.get(), 2);
    c.level = sqlite3_column_int(stmt.get(), 3);
    c.map = static_cast<std::uint32_t>(sqlite3_column_int64(stmt.get(), 4));
    c.lastPlayed = sqlite3_column_int64(stmt.get(), 5);
    out->push_back(std::move(c));
  }
  return true;
}

}  // namespace

// Holds the page server and the world pointer that Stop needs. world and lanAddress are set only
// after a successful start.
struct HostPage::impl_t {
  // Start and Stop come from the main thread and the console-close
  // handler's; the server's record is theirs alone.
  ms::Mutex mutex;
  page::pageServer_t server;
  mapChannelList_t* world = nullptr;
  std::string lanAddress;  // where else the page listens; empty: loopback only
  bool running = false;
};

namespace {

// The key is in the link's fragment, which browsers never send, so it
// reaches no server's log; the window shows it, the log file never keeps it.
void LogLink(const page::pageServer_t& server, const std::string& lanAddress) {
  const std::string link = "http://127.0.0.1:" + std::to_string(server.port) + "/";
  LogShownInWindowOnly(kInfo, " Host page: " + link + "#" + server.gate.key + "\r\n",
                       " Host page: " + link + " (its key is shown in the program's window only)\r\n");
  if (!lanAddress.empty()) {
    Log(kInfo, " The host page is also on the home network: http://%s:%hu/ (with the same key)\r\n",
        lanAddress.c_str(), server.port);
  }
}

}  // namespace

HostPage::HostPage() : impl_(std::make_unique<impl_t>()) {}
// Stopping here shuts down a running server before impl_ is destroyed.
HostPage::~HostPage() { Stop(); }

void HostPage::Start(const Settings& settings, const hostPageParts_t& parts) {
  ms::MutexLock guard(&impl_->mutex);
  // A page port of 0 turns the page off. A second Start while the page is running does nothing.
  if (settings.pagePort == 0 || impl_->running) return;
  page::pageDesk_t& desk = impl_->server.desk;
  mapChannelList_t* world = parts.world;
  DataInterfaceWorkerThread_t* store = parts.store;
  accountBook_t* accounts = parts.accounts;
  // These are copied so the desk's lambdas capture them by value and do not depend on settings
  // after Start returns. The world, store and accounts pointers are captured raw and are used for
  // as long as the page serves.
  const std::string builtIn = settings.accountUser;
  const std::string database = settings.database;
  const bool memory = database == kMemoryDatabase;
  desk.snapshot = [world] { return LatestWorldView(&world->view); };
  desk.postLine = [world](const std::string& line) { return ::PostConsoleLine(world, line); };
  desk.characters = [store, builtIn](std::vector<pageCharacter_t>* out, std::string* reason) {
    bool ok = false;
    // ok starts false, so a job that RunOnStore did not run never counts as success. Both the run
    // and the read must succeed.
    return RunOnStore(store, [&](sqlite3* db) { ok = ReadCharacters(db, builtIn, out, reason); }, reason) && ok;
  };
  desk.exportCharacter = [store](const std::string& name, std::string* file, std::string* reason) {
    bool ok = false;
    const bool ran = RunOnStore(
        store,
        [&](sqlite3* db) {
          characterFile_t exported;
          ok = ExportCharacter(db, name, &exported, reason);
          // The file text is written only when the export succeeded.
          if (ok) *file = WriteCharacterFile(exported);
        },
        reason);
    return ran && ok;
  };
  desk.backups = [database, memory](std::vector<pageBackup_t>* out, std::string* reason) {
    if (memory) {
      *reason = "the database is in memory: nothing is backed up";
      return false;
    }
    for (const backupCopy_t& copy : ListBackupCopies(database)) {
      const databaseCheck_t check = CheckDatabaseFile(copy.path);
      // Each copy becomes a row with its time, size, the check's character count and whether the
      // check passed.
      out->push_back({copy.time, copy.size, check.characters, check.ok});
    }
    return true;
  };
  desk.backUpNow = [store, memory](std::string* reason) {
    if (memory) {
      *reason = "the database is in memory: nothing is backed up";
      return false;
    }
    // QueueCopyNow returning false is reported as the database being busy.
    if (!QueueCopyNow(store)) {
      *reason = "the database is busy: try again in a moment";
      return false;
    }
    return true;
  };
  // Accounts are shown only on the home network with a file database. Otherwise the account
  // callbacks are left unset.
  desk.accountsShown = HomeNetwork(settings) && !memory;
  if (desk.accountsShown) {
    desk.accounts = [store](std::vector<pageAccount_t>* out, std::string* reason) {
      std::vector<accountRow_t> rows;
      bool ok = false;
      if (!RunOnStore(store, [&](sqlite3* db) { ok = ListAccounts(db, &rows, reason); }, reason) || !ok) return false;
      for (const accountRow_t& r : rows) out->push_back({r.name, r.created, r.lastLogin, r.characters});
      return true;
    };
    desk.addAccount = [accounts](const std::string& name, const std::string& password, std::string* reason) {
      std::uint32_t id = 0;
      // The account book is used directly here, not through RunOnStore. The reasons below are
      // shorter forms of the window's AddedText.
      const accountOutcome_t outcome =
          AddAccount(accounts, name, password, static_cast<std::int64_t>(std::time(nullptr)), &id);
      switch (outcome) {
        case accountOutcome_t::kCreated:
          Log(kInfo, " The account %s was added from the host page\r\n", name.c_str());
          return true;
        case accountOutcome_t::kNameTaken:
          *reason = "that name is taken";
          return false;
        case accountOutcome_t::kFull:
          *reason = "there are as many accounts as can be";
          return false;
        case accountOutcome_t::kRefused:
          *reason = "a name has 1-14 characters and a password 1-16 (letters, digits, punctuation)";
          return false;
        default:
          *reason = "the database failed";
          return false;
      }
    };
    // The window's account removal is driven without a console. readLine always hands back the
    // page's name, and readSecret never yields a password. complain copies its text into reason
    // and logs it. The call succeeds only when the action returns 0.
    desk.removeAccount = [store, world, builtIn](const std::string& name, std::string* reason) {
      // The window's removal, the name typed again being the page's own
      // confirmation; its lines go to the log as there.
      accountDesk_t account;
      account.withDatabase = [store](const std::function<void(sqlite3*)>& work, std::string* why) {
        return RunOnStore(store, work, why);
      };
      account.inUse = [world](std::uint32_t id) { return AccountInWorld(world, id); };
      account.readLine = [name](std::string* line) {
        *line = name;
        return true;
      };
      account.readSecret = [](std::string*) { return false; };
      account.say = [](const std::string& text) { Log(kInfo, " %s\r\n", text.c_str()); };
      account.complain = [reason](const std::string& text) {
        *reason = text;
        Log(kWarn, " %s\r\n", text.c_str());
      };
      account.builtInName = builtIn;
      account.nowSeconds = static_cast<std::int64_t>(std::time(nullptr));
      return RunAccountAction(accountAction_t::kRemove, name, &account) == 0;
    };
  }
  page::pageServerOptions_t options;
  options.port = settings.pagePort;
  // The page also listens on the LAN only when page_on_network is set and a LAN address exists.
  if (settings.pageOnNetwork && HomeNetwork(settings)) options.lanAddress = settings.lanAddress;
  std::string error;
  // On kPortInUse or kFailed, running stays false, so a later Start can try again.
  switch (page::StartPageServer(&impl_->server, options, &error)) {
    case page::pageStart_t::kStarted:
      break;
    case page::pageStart_t::kPortInUse:
      Log(kWarn, " TCP port %hu is already in use: no host page this time (the page_port setting picks another)\r\n",
          settings.pagePort);
      return;
    case page::pageStart_t::kFailed:
      Log(kWarn, " No host page this time: %s (the page_port setting)\r\n", error.c_str());
      return;
  }
  impl_->running = true;
  impl_->world = world;
  // Setting wanted asks the world to produce views for the snapshot callback, and WakeWorld makes
  // sure it sees the flag.
  world->view.wanted.store(true, std::memory_order_relaxed);
  WakeWorld(world);
  // This is empty when the page is loopback-only, so LogLink then prints only the local link.
  impl_->lanAddress = options.lanAddress;
  LogLink(impl_->server, impl_->lanAddress);
}

// Repeats the link and key on request, and returns false when no page is running.
bool HostPage::ShowLink() {
  ms::MutexLock guard(&impl_->mutex);
  if (!impl_->running) return false;
  LogLink(impl_->server, impl_->lanAddress);
  return true;
}

void HostPage::Stop() {
  ms::MutexLock guard(&impl_->mutex);
  if (!impl_->running) return;
  page::StopPageServer(&impl_->server);
  // running implies that Start set world, so the pointer is set here.
  impl_->world->view.wanted.store(false, std::memory_order_relaxed);
  impl_->running = false;
}

#else

// Without the page, every member does nothing and the class keeps the same interface.
struct HostPage::impl_t {};
HostPage::HostPage() = default;
HostPage::~HostPage() = default;
void HostPage::Start(const Settings&, const hostPageParts_t&) {}
void HostPage::Stop() {}
bool HostPage::ShowLink() { return false; }

#endif

}  // namespace ms::host
