#include "queue/server.h"

#include <string>
#include <utility>

#include "common/log.h"
#include "common/pass_pacing.h"
#include "platform/system.h"
#include "router/message.h"

namespace mz::queue {

Server::Server(const char* listenAddress, const ServerOptions& options)
    : listenAddress_(ms::ParseAddress(listenAddress, options.port)),
      router_(options.router != nullptr ? options.router : &Router::Instance()) {
  router_->Register(kEndpoint);
}

Server::~Server() { Stop(); }

bool Server::Listen() {
  listener_ = ms::TcpSocket(4);
  if (!listener_.Bind(listenAddress_)) return false;
  if (!listener_.Listen(static_cast<int>(kListenBacklog))) return false;
  boundPort_ = listener_.Address().Port();
  useCoordinator_ = !(router_->IsRegistered("auth_server") && router_->IsRegistered("game_server"));
  return true;
}

bool Server::Start() {
  if (running_.load()) return true;
  if (!Listen()) return false;
  running_.store(true);
  thread_ = std::thread(&Server::ThreadBody, this);
  return true;
}

void Server::Stop() {
  if (!running_.load()) return;
  // The thread still uses the listener; it is closed once the thread is gone.
  running_.store(false);
  if (thread_.joinable()) thread_.join();
  listener_.Close();
  {
    std::lock_guard<std::recursive_mutex> guard(clientsLock_);
    clients_.clear();
  }
  tokens_.clear();
}

void Server::ThreadBody() {
  while (running_.load()) {
    std::uint64_t start = platform::MonotonicNs();
    RunPass();
    std::uint64_t elapsedMs = (platform::MonotonicNs() - start) / 1000000;
    platform::SleepMilliseconds(ms::PassSleepMs(elapsedMs));
  }
}

void Server::RunPass() {
  AcceptStep();
  ClientSteps();
  ServerStep();
  RouterStep();
  passes_.fetch_add(1, std::memory_order_acq_rel);
}

void Server::AcceptStep() {
  if (clients_.size() >= kClientLimit) return;
  ms::TcpSocket connection;
  if (!listener_.Accept(&connection)) return;
  std::lock_guard<std::recursive_mutex> guard(clientsLock_);
  queueClient_t client;
  client.connection = std::move(connection);
  client.number = nextClientNumber_++;
  clients_.push_back(std::move(client));
}

void Server::ClientSteps() {
  for (std::size_t i = 0; i < clients_.size();) {
    RunQueueClientStep(&clients_[i]);
    std::uint32_t state = clients_[i].state;
    if (state == kStateRedirected || state == kStateClosed) {
      std::lock_guard<std::recursive_mutex> guard(clientsLock_);
      clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void Server::ServerStep() {
  for (queueClient_t& client : clients_) {
    if (client.state == kStateWaiting) {
      auto it = tokens_.find(TokenPair{client.userID, client.oneTimeKey});
      if (it != tokens_.end()) {
        tokens_.erase(it);
        client.state = kStateFound;
      } else {
        ms::Log(ms::kWarn, "\033[0;33m[%s][%s] [client %llu] theres no token to match against\r\n",
                static_cast<unsigned long long>(client.number));
      }
    }
    if (client.state == kStateFound) {
      // Through 5 to admitted at once. One admission per pass: the clients
      // behind it are visited on the next one.
      client.state = kStateAdmitted;
      break;
    }
    if (client.state == kStateAdmitted) {
      client.state = kStateRedirected;
      std::uint8_t frame[19];
      BuildRedirect(gameServer_, client.userID, client.oneTimeKey, frame);
      client.connection.Send(frame, sizeof(frame));
    }
  }
}

void Server::RouterStep() {
  std::string text;
  while (router_->Receive(kEndpoint, &text)) {
    rapidjson::Document body = ParseMessage(text);
    if (ClassifyMessage(body) != MessageKind::kSessionToken) continue;
    const rapidjson::Value& token = body["token"];
    TokenPair pair{static_cast<std::uint32_t>(ReadUnsigned(token, "userID")),
                   static_cast<std::uint32_t>(ReadUnsigned(token, "oneTimeKey"))};
    tokens_[pair] = static_cast<std::uint32_t>(ReadUnsigned(body, "uid"));
    std::string answer = BuildSessionTokenOk(body);
    router_->Send(useCoordinator_ ? "queue_coordinator" : "auth_server", answer);  // refused: dropped
  }
}

}  // namespace mz::queue
