// The login server: listens on 127.0.0.1:2106, runs the login protocol for
// every client from one thread of its own, learns game servers from
// "server_info" router messages and hands a logged-in client on with a token
// pair announced through the router.
//
// Threads: construct, Start, Stop and AttachJobQueue run on the start-up
// thread; everything else runs on the server thread (also the completions of
// database jobs). Locks: clientsLock_ (recursive) guards changes to clients_,
// which only the server thread makes, so that thread walks it unlocked;
// serversLock_ guards servers_. They are never held together.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/blowfish.h"
#include "common/des.h"
#include "common/settings.h"
#include "common/socket_address.h"
#include "common/spin_lock.h"
#include "common/tcp_socket.h"
#include "login/auth_client.h"
#include "login/database.h"
#include "router/message.h"
#include "router/router.h"

namespace mz::auth {

// A login request on its way through a database job.
struct LoginRequest {
  std::uint64_t clientNumber = 0;
  std::string userName;
  std::string password;
};

struct ServerOptions {
  std::uint16_t port = 2106;
  Router* router = nullptr;                // the process's router when null
  const ms::Settings* settings = nullptr;  // ms::CurrentSettings() when null
};

class Server {
 public:
  static constexpr std::uint16_t kPort = 2106;
  static constexpr std::uint32_t kClientLimit = 100;
  static constexpr std::uint32_t kListenBacklog = 100;
  static constexpr const char* kEndpoint = "auth_server";

  // Keys the ciphers from the settings and registers "auth_server".
  explicit Server(const char* listenAddress, const ServerOptions& options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Before Start: logins are then checked by database jobs on this queue.
  void AttachJobQueue(Database::JobQueue* queue) { jobQueue_ = queue; }

  // Listen, then the server thread. False when the socket cannot be bound or
  // cannot listen.
  bool Start();
  // Joins the server thread, closes the listener and every client. Does
  // nothing when the server is not running.
  void Stop();

  // Binds and listens without starting the thread; Start's first half. Tests
  // then drive the server with RunPass from their own thread.
  bool Listen();
  // One pass of the server thread without its pacing sleep.
  void RunPass();
  // The port the listener is bound to (0 before Listen).
  std::uint16_t port() const { return boundPort_; }
  bool useCoordinator() const { return useCoordinator_; }
  std::uint64_t passes() const { return passes_.load(std::memory_order_acquire); }

  // A copy of the entry, or the unknown-id record (queue true, the rest zero)
  // with a warning in the log.
  ServerInfo LookupServer(std::uint8_t id);

  // The login check as a database job. Process runs on a database thread and
  // touches nothing of the server but the request; result runs on the server
  // thread.
  bool loginCheckProcess(Database::Driver* driver, void** result, void** request);
  void loginCheckResult(bool ok, void** result, void** request);
  static void loginCheckRelease(void** result, void** request);

  // Milliseconds to sleep after a pass that took `elapsedMs`: the rest of 100,
  // at least 1.
  static std::uint32_t PassSleepMs(std::uint64_t elapsedMs);

 private:
  void ThreadBody();
  void AcceptStep();
  void ClientSteps();
  void ServerStep();
  void RouterStep();
  void StartLoginCheck(authClient_t* client);
  void SendServerList(authClient_t* client);
  void AnnounceToken(authClient_t* client);
  void SendPlay(authClient_t* client);

  ms::SocketAddress listenAddress_;
  ms::TcpSocket listener_;
  std::thread thread_;

  std::recursive_mutex clientsLock_;
  std::deque<authClient_t> clients_;  // changed under clientsLock_, by the server thread only
  std::uint64_t nextClientNumber_ = 0;

  std::atomic<bool> running_{false};
  Database::JobQueue* jobQueue_ = nullptr;
  Database::ProcessFn loginCheckProcess_;
  Database::CompletionFn loginCheckCompletion_;

  ms::BlowfishContext loginCipher_;
  ms::DesKeySchedule credentialsCipher_;
  std::string accountUser_;
  std::string accountPassword_;  // never logged

  ms::SpinLock serversLock_;
  std::unordered_map<std::uint8_t, ServerInfo> servers_;  // guarded by serversLock_

  bool useCoordinator_ = true;
  Router* router_;
  std::uint16_t boundPort_ = 0;
  std::atomic<std::uint64_t> passes_{0};
};

}  // namespace mz::auth
