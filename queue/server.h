// The queue server: listens on 127.0.0.1:8001, checks the token pair that a
// client got from the login server and redirects it to the game server with
// the same pair. Pairs arrive as "session_token" router messages and are
// confirmed with "session_token_ok"; each pair admits one connection.
//
// Threads: construct, SetGameServerAddress, Start and Stop run on the start-up
// thread; everything else on the server thread, which alone changes the client
// list (clientsLock_ is still taken for appends and removals) and the token
// table.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/socket_address.h"
#include "common/tcp_socket.h"
#include "queue/queue_client.h"
#include "router/router.h"

namespace mz::queue {

struct TokenPair {
  std::uint32_t userID = 0;
  std::uint32_t oneTimeKey = 0;
  bool operator==(const TokenPair& other) const = default;
};

struct TokenPairHash {
  std::size_t operator()(const TokenPair& pair) const { return pair.userID ^ pair.oneTimeKey; }
};

struct ServerOptions {
  std::uint16_t port = 8001;
  Router* router = nullptr;  // the process's router when null
};

class Server {
 public:
  static constexpr std::uint16_t kPort = 8001;
  static constexpr std::uint32_t kClientLimit = 100;
  static constexpr std::uint32_t kListenBacklog = 100;
  static constexpr const char* kEndpoint = "queue_server";

  // Registers "queue_server".
  explicit Server(const char* listenAddress, const ServerOptions& options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Where admitted clients are sent; set before Start.
  void SetGameServerAddress(const ms::SocketAddress& address) { gameServer_ = address; }

  bool Start();
  // Joins the thread, closes the listener and the clients, empties the token
  // table. Does nothing when the server is not running.
  void Stop();

  // Start's first half, without the thread; tests then call RunPass.
  bool Listen();
  // One pass of the server thread without its pacing sleep.
  void RunPass();
  std::uint16_t port() const { return boundPort_; }
  bool useCoordinator() const { return useCoordinator_; }
  std::uint64_t passes() const { return passes_.load(std::memory_order_acquire); }

 private:
  void ThreadBody();
  void AcceptStep();
  void ClientSteps();
  void ServerStep();
  void RouterStep();

  ms::SocketAddress listenAddress_;
  ms::TcpSocket listener_;
  std::thread thread_;

  std::recursive_mutex clientsLock_;
  std::deque<queueClient_t> clients_;  // changed under clientsLock_, by the server thread only
  std::uint64_t nextClientNumber_ = 0;

  std::atomic<bool> running_{false};
  std::unordered_map<TokenPair, std::uint32_t, TokenPairHash> tokens_;  // pair -> uid
  ms::SocketAddress gameServer_;
  bool useCoordinator_ = true;
  Router* router_;
  std::uint16_t boundPort_ = 0;
  std::atomic<std::uint64_t> passes_{0};
};

}  // namespace mz::queue
