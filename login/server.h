// The login server: listens on a loopback port (2106), runs the login protocol for
// every client from one thread of its own, learns game servers from
// "server_info" router messages and hands a logged-in client on with a token
// pair announced through the router.
//
// Threads: construct, Start, Stop and AttachJobQueue run on the start-up
// thread; everything else runs on the server thread (also the completions of
// database jobs). Locks: the client table's lock guards changes to the
// clients, which only the server thread makes, so that thread walks them
// unlocked; serversLock_ guards servers_. They are never held together.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/blowfish.h"
#include "common/des.h"
#include "common/pass_server.h"
#include "common/settings.h"
#include "common/spin_lock.h"
#include "login/auth_client.h"
#include "login/database.h"
#include "login/login_throttle.h"
#include "router/message.h"
#include "router/router.h"

namespace mz::auth {

// A login request on its way through a database job.
struct LoginRequest {
  std::uint64_t clientNumber = 0;
  std::string userName;
  std::string password;
};

// The login server's port unless a setting names another.
inline constexpr std::uint16_t kDefaultPort = 2106;

struct ServerOptions {
  std::uint16_t port = kDefaultPort;
  Router* router = nullptr;                // the process's router when null
  const ms::Settings* settings = nullptr;  // ms::DefaultSettings() when null
  std::uint32_t clientDeadlineMs = ms::kClientDeadlineMs;
  const ms::Clock* clock = nullptr;  // the deadlines' clock; the system's when null
  // Friends on the home network may log in. Then: names other than the
  // built-in account's are checked by `accountCheck`, as a job on the
  // attached queue (refused without one); the built-in account is taken from
  // this computer only; failed logins are throttled per address; every
  // successful login is told to "game_server" ("account_login"); and a
  // loopback address offered to a client becomes the address it reached.
  bool homeNetwork = false;
  Database::ProcessFn accountCheck;
};

class Server : public ms::PassServer {
 public:
  static constexpr std::uint32_t kClientLimit = 100;
  static constexpr std::uint32_t kListenBacklog = 100;
  static constexpr const char* kEndpoint = "auth_server";

  // Keys the ciphers from the settings and registers "auth_server".
  explicit Server(const char* listenAddress, const ServerOptions& options = {});
  ~Server() override;

  // Before Start: logins are then checked by database jobs on this queue.
  void AttachJobQueue(Database::JobQueue* queue) { jobQueue_ = queue; }

  bool useCoordinator() const { return useCoordinator_; }

  // How often the passes look for finished database jobs while a login
  // check runs, for a database thread that does not wake the server when
  // it has processed a job.
  static constexpr std::uint32_t kJobLookMs = 100;

  // A copy of the entry, or the unknown-id record (queue true, the rest zero)
  // with a warning in the log.
  ServerInfo LookupServer(std::uint8_t id);

  // The login check as a database job. Process runs on a database thread and
  // touches nothing of the server but the request; result runs on the server
  // thread.
  bool loginCheckProcess(Database::Driver* driver, void** result, void** request);
  void loginCheckResult(bool ok, void** result, void** request);
  static void loginCheckRelease(void** result, void** request);

 protected:
  void OnListening() override;
  void Pass(std::uint32_t nowMs) override;
  void AddWaits(std::vector<platform::PollEntry>* entries) override { clients_.AddWaits(entries); }
  bool Accepting() const override { return clients_.size() < kClientLimit; }
  std::uint32_t NextDueMs(std::uint32_t nowMs) const override;
  void OnThreadStart() override;
  void OnThreadEnd() override;
  void OnStopped() override;

 private:
  void ServerStep();
  void RouterStep();
  void StartLoginCheck(authClient_t* client);
  void SubmitLoginCheck(authClient_t* client, const Database::ProcessFn& process);
  // The settings' account, checked here on the server thread.
  void CheckBuiltIn(authClient_t* client);
  void AcceptLogin(authClient_t* client, std::uint32_t uid);
  void RefuseLogin(authClient_t* client);
  // The server entry as this client is to see it.
  ServerInfo AsSeenBy(const authClient_t& client, ServerInfo server) const;
  void SendServerList(authClient_t* client);
  void AnnounceToken(authClient_t* client);
  void SendPlay(authClient_t* client);

  ms::ClientTable<authClient_t> clients_;

  Database::JobQueue* jobQueue_ = nullptr;
  Database::ProcessFn loginCheckProcess_;
  Database::CompletionFn loginCheckCompletion_;

  ms::BlowfishContext loginCipher_;
  ms::DesKeySchedule credentialsCipher_;
  std::string accountUser_;
  std::string accountPassword_;  // never logged

  ms::SpinLock serversLock_;
  std::unordered_map<std::uint8_t, ServerInfo> servers_ MS_GUARDED_BY(serversLock_);

  bool useCoordinator_ = true;
  Router* router_;
  std::uint32_t clientDeadlineMs_;
  bool homeNetwork_;
  Database::ProcessFn accountCheck_;
  LoginThrottle throttle_;
  std::uint32_t nowMs_ = 0;  // the current pass's time
  std::uint32_t jobsOut_ = 0;  // login checks submitted and not yet completed
};

}  // namespace mz::auth
