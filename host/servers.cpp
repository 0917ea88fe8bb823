#include "host/servers.h"

#include <ctime>
#include <memory>
#include "common/mutex.h"

#include "common/log.h"
#include "common/socket_address.h"
#include "game/world/commands.h"
#include "host/account_commands.h"
#include "host/client_tables.h"
#include "host/discovery.h"
#include "host/friends.h"
#include "host/game_bootstrap.h"
#include "host/host_page.h"
#include "host/world_people.h"
#include "login/server.h"
#include "queue/server.h"
#include "router/message.h"
#include "platform/console_input.h"
#include "platform/socket.h"
#include "router/router.h"

namespace ms::host {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

// The one game server entry the login server offers: the client is sent to
// the queue server after login.
mz::ServerInfo AnnouncedServer(std::uint16_t queuePort) {
  mz::ServerInfo info;
  info.id = 102;
  info.address = ParseAddress(kLoopback, queuePort);
  info.current = 0;
  info.max = 10;
  info.age = 18;
  info.pk = 1;
  info.status = 1;
  info.queue = true;
  return info;
}

// What to do about a port a server could not open, before "Startup error!".
void ReportPort(std::uint16_t port, const char* server, int error, const std::string& lanAddress) {
  if (error == 0) return;
  const std::vector<std::string> addresses =
      platform::IsAddressNotAvailableError(error) ? platform::LocalIPv4Addresses() : std::vector<std::string>{};
  Log(kError, " %s\r\n", PortProblem(port, server, error, lanAddress, addresses).c_str());
}

class ProgramServers : public Servers {
 public:
  ~ProgramServers() override { StopDiscoveryAnswerer(&answerer_); }

  void BringUpFirstHalf(const Settings& settings) override {
    settings_ = settings;
    const bool home = HomeNetwork(settings_);
    mz::auth::ServerOptions loginOptions;
    loginOptions.port = settings_.loginPort;
    loginOptions.settings = &settings_;
    loginOptions.homeNetwork = home;
    if (home) {
      loginOptions.accountCheck = [this](mz::Database::Driver*, void** result, void** request) {
        return CheckFriend(static_cast<const mz::auth::LoginRequest*>(*request), result);
      };
    }
    login_ = std::make_unique<mz::auth::Server>(kLoopback, loginOptions);
    mz::queue::ServerOptions queueOptions;
    queueOptions.port = settings_.queuePort;
    queueOptions.homeNetwork = home;
    queue_ = std::make_unique<mz::queue::Server>(kLoopback, queueOptions);
    queue_->SetGameServerAddress(ParseAddress(kLoopback, settings_.gamePort));
    if (home) {
      const SocketAddress lan = ParseAddress(settings_.lanAddress.c_str(), 0);
      login_->AlsoListenOn(lan);
      queue_->AlsoListenOn(lan);
      login_->AttachJobQueue(&accountJobs_);
    }
  }

  bool BringUpSecondHalf() override {
    if (!LoadClientTables(&tables_)) return false;
    {
      ms::MutexLock guard(&gameMutex_);
      game_.tables = &tables_;
      if (!StartGameServer(&game_, settings_, &mz::Router::Instance())) {
        ReportPort(settings_.gamePort, "game server", game_.listener.bindError, settings_.lanAddress);
        return false;
      }
    }
    if (HomeNetwork(settings_)) {
      mz::auth::Server* login = login_.get();
      accountWorker_.Start(&accountJobs_, nullptr, [login] { login->Wake(); });
    }
    if (!login_->Start()) {
      ReportPort(settings_.loginPort, "login server", login_->listenError(), settings_.lanAddress);
      return false;
    }
    if (!queue_->Start()) {
      ReportPort(settings_.queuePort, "queue server", queue_->listenError(), settings_.lanAddress);
      return false;
    }
    AnnounceListeners(settings_);
    if (HomeNetwork(settings_)) StartAnswering();
    page_.Start(settings_, {world_, store_, accounts_});
    return mz::Router::Instance().Send(mz::auth::Server::kEndpoint,
                                       mz::BuildServerInfoMessage(AnnouncedServer(settings_.queuePort)));
  }

  void TakeDown() override {
    page_.Stop();
    if (login_) login_->Stop();
    if (queue_) queue_->Stop();
    // After the login server: nothing submits any more.
    accountWorker_.Stop();
    StopDiscoveryAnswerer(&answerer_);
    queue_.reset();
    login_.reset();
  }

  void StopGame() override {
    // Before the game server: the page's requests use its store and world.
    page_.Stop();
    ms::MutexLock guard(&gameMutex_);
    StopGameServer(&game_);
  }

  bool PostConsoleLine(const std::string& line, const std::function<bool(std::string*)>& readLine,
                       const std::function<bool(std::string*)>& readSecret) override {
    // Asks for a password or an answer on this (the console reader's)
    // thread; the reader gives up the read when it stops.
    if (HandleAccountLine(line, accounts_, settings_, readSecret)) return true;
    if (line == "page" && page_.ShowLink()) return true;
    std::string name;
    const accountAction_t action = ParseAccountLine(line, &name);
    if (action != accountAction_t::kNone) {
      ManageAccount(action, name, readLine, readSecret);
      return true;
    }
    ms::MutexLock guard(&gameMutex_);
    return game_.started && ::PostConsoleLine(&game_.world, line);
  }

 private:
  // Friends who look for hosts find this one; without it they can still
  // join by address, so a port that cannot be opened is only a warning.
  void StartAnswering() {
    hostAnswer_t answer;
    answer.loginPort = settings_.loginPort;
    answer.accountsOpen = settings_.accountsOpen;
    answer.version = kVersion;
    answer.name = HostName(settings_);
    std::string error;
    mapChannelList_t* world = world_;
    if (StartDiscoveryAnswerer(&answerer_, ParseAddress(settings_.lanAddress.c_str(), 0).IPv4(),
                               settings_.discoveryPort, answer, [world] { return PlayersInWorld(world); }, &error)) {
      Log(kInfo, " Friends who look for hosts find this one as %s (UDP port %hu)\r\n", answer.name.c_str(),
          settings_.discoveryPort);
    } else {
      Log(kWarn, " Friends cannot look for this host (they can still join by address): %s\r\n", error.c_str());
    }
  }

  // "account list", "account remove NAME", "account password NAME", on the
  // console reader's thread: the questions are asked there, the database
  // work runs as a job of the store, which checks the world for a player
  // of the account inside the removal's transaction.
  void ManageAccount(accountAction_t action, const std::string& name, const std::function<bool(std::string*)>& readLine,
                     const std::function<bool(std::string*)>& readSecret) {
    accountDesk_t desk;
    const bool memory = settings_.database == kMemoryDatabase;
    desk.withDatabase = [this, memory](const std::function<void(sqlite3*)>& work, std::string* reason) {
      if (memory) {
        *reason = "accounts are kept in the character database, which is in memory";
        return false;
      }
      return RunOnStore(store_, work, reason);
    };
    mapChannelList_t* world = world_;
    desk.inUse = [world](std::uint32_t id) { return AccountInWorld(world, id); };
    desk.readLine = readLine;
    desk.readSecret = readSecret;
    desk.say = [](const std::string& text) { Log(kInfo, " %s\r\n", text.c_str()); };
    desk.complain = [](const std::string& text) { Log(kWarn, " %s\r\n", text.c_str()); };
    desk.builtInName = settings_.accountUser;
    desk.nowSeconds = static_cast<std::int64_t>(std::time(nullptr));
    RunAccountAction(action, name, &desk);
  }

  // The login of a friend, on the accounts' database thread: the account's
  // id, or none (refused); false when the database failed.
  bool CheckFriend(const mz::auth::LoginRequest* login, void** result) {
    std::uint32_t id = 0;
    const accountOutcome_t outcome = CheckAccount(accounts_, login->userName, login->password,
                                                  settings_.accountsOpen, std::time(nullptr), &id);
    if (outcome == accountOutcome_t::kFailed) return false;
    if (outcome == accountOutcome_t::kCreated) {
      Log(kInfo, " A new account, %s, was made at its first login\r\n", login->userName.c_str());
    } else if (outcome == accountOutcome_t::kFull) {
      Log(kWarn, " No new account for %s: there are %d accounts already\r\n", login->userName.c_str(), kMaxAccounts);
    }
    const bool in = outcome == accountOutcome_t::kAccepted || outcome == accountOutcome_t::kCreated;
    *result = new std::uint32_t(in ? id : mz::auth::kNoUid);
    return true;
  }

  Settings settings_;
  tableLists_t tables_;
  // The game server is started by the main thread and stopped by it or by
  // the console-close handler's thread, whichever comes first; the console
  // reader's lines reach it only while it runs.
  ms::Mutex gameMutex_;
  std::unique_ptr<mz::auth::Server> login_;
  std::unique_ptr<mz::queue::Server> queue_;
  gameServer_t game_ MS_GUARDED_BY(gameMutex_);
  // Parts of the game server with locks of their own, reached without
  // gameMutex_ by the login's database thread, the console reader and the
  // discovery answerer: the friends' accounts, the store's job ring, the
  // world's player lookups.
  accountBook_t* const accounts_ = &game_.accounts;
  DataInterfaceWorkerThread_t* const store_ = &game_.store;
  mapChannelList_t* const world_ = &game_.world;
  // The logins of friends are checked on a database thread of their own: a
  // password hash takes tens of milliseconds.
  mz::Database::JobQueue accountJobs_;
  mz::Database::Worker accountWorker_;
  discoveryAnswerer_t answerer_;
  HostPage page_;
};

}  // namespace

std::string PortProblem(std::uint16_t port, const char* server, int error, const std::string& lanAddress,
                        const std::vector<std::string>& addresses) {
  const std::string where = "TCP port " + std::to_string(port) + " (" + server + ")";
  if (platform::IsAddressInUseError(error)) {
    return where + " is already in use: is another copy of the program or another server running?";
  }
  // Only the home-network address can be one this computer does not have
  // (it changed networks, or the address came from another computer).
  if (platform::IsAddressNotAvailableError(error) && !lanAddress.empty()) {
    std::string list;
    for (const std::string& a : addresses) list += (list.empty() ? "" : ", ") + a;
    return lanAddress + " (lan_address) is not an address of this computer; " +
           (list.empty() ? std::string("it has none on a network now") : "its addresses are: " + list);
  }
  return where + " could not be opened: socket error " + std::to_string(error);
}

std::unique_ptr<Servers> MakeProgramServers() { return std::make_unique<ProgramServers>(); }

}  // namespace ms::host
