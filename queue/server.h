// The queue server: listens on a loopback port (8001), checks the token pair that a
// client got from the login server and redirects it to the game server with
// the same pair. Pairs arrive as "session_token" router messages and are
// confirmed with "session_token_ok"; each pair admits one connection.
//
// Threads: construct, SetGameServerAddress, Start and Stop run on the start-up
// thread; everything else on the server thread, which alone changes the client
// table and the token table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "common/pass_server.h"
#include "common/socket_address.h"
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

// The queue server's port unless a setting names another.
inline constexpr std::uint16_t kDefaultPort = 8001;

// A client whose token pair nobody announced this long after it sent it is
// closed.
inline constexpr std::uint32_t kTokenWaitMs = 30000;
// An announced pair that no client presented this long after it came is
// dropped; a client follows its announcement within seconds.
inline constexpr std::uint32_t kTokenLifetimeMs = 60000;
// The token table holds at most this many pairs; a pair announced into a
// full table takes the place of the oldest.
inline constexpr std::size_t kMaxTokens = 1024;

struct ServerOptions {
  std::uint16_t port = kDefaultPort;
  Router* router = nullptr;  // the process's router when null
  std::uint32_t clientDeadlineMs = ms::kClientDeadlineMs;
  const ms::Clock* clock = nullptr;  // the deadlines' clock; the system's when null
  std::uint32_t tokenWaitMs = kTokenWaitMs;
  std::uint32_t tokenLifetimeMs = kTokenLifetimeMs;
  // Friends on the home network may join: a game server address on loopback
  // is sent to each client as the address that client reached here.
  bool homeNetwork = false;
};

class Server : public ms::PassServer {
 public:
  static constexpr std::uint32_t kClientLimit = 100;
  static constexpr std::uint32_t kListenBacklog = 100;
  static constexpr const char* kEndpoint = "queue_server";

  // Registers "queue_server".
  explicit Server(const char* listenAddress, const ServerOptions& options = {});
  ~Server() override;

  // Where admitted clients are sent; set before Start.
  void SetGameServerAddress(const ms::SocketAddress& address) { gameServer_ = address; }

  bool useCoordinator() const { return useCoordinator_; }
  // Pairs announced and not yet used or expired. Server thread.
  std::size_t tokenCount() const { return tokens_.size(); }

 protected:
  void OnListening() override;
  void Pass(std::uint32_t nowMs) override;
  void AddWaits(std::vector<platform::PollEntry>* entries) override { clients_.AddWaits(entries); }
  bool Accepting() const override { return clients_.size() < kClientLimit; }
  std::uint32_t NextDueMs(std::uint32_t nowMs) const override;
  void OnThreadStart() override;
  void OnThreadEnd() override;
  // Closes the clients and empties the token table.
  void OnStopped() override;

 private:
  struct Token {
    std::uint32_t uid = 0;
    std::uint32_t announcedMs = 0;
    std::uint64_t serial = 0;  // announcement order: the lowest is the oldest
  };

  void ServerStep(std::uint32_t now);
  void RouterStep(std::uint32_t now);
  void ExpireTokens(std::uint32_t now);
  void AddToken(const TokenPair& pair, std::uint32_t uid, std::uint32_t now);

  ms::ClientTable<queueClient_t> clients_;
  std::unordered_map<TokenPair, Token, TokenPairHash> tokens_;
  std::uint64_t nextTokenSerial_ = 0;
  ms::SocketAddress gameServer_;
  bool useCoordinator_ = true;
  Router* router_;
  std::uint32_t clientDeadlineMs_;
  std::uint32_t tokenWaitMs_;
  std::uint32_t tokenLifetimeMs_;
  bool homeNetwork_;
};

}  // namespace mz::queue
