/*
 * Runs the queue server as a series of passes. Each pass accepts connections, steps every client,
 * and removes those that were redirected, closed or overdue. It then drops stale tokens, matches
 * waiting clients against announced pairs, and drains the router's "session_token" messages into
 * the token table. A matched pair is erased, so it admits one connection. An admitted client
 * receives its redirect on a later pass. NextDueMs tells the loop how long it may sleep: 0
 * whenever a pass has work to do now.
 */
#include "queue/server.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/log.h"
#include "router/message.h"

namespace mz::queue {

Server::Server(const char* listenAddress, const ServerOptions& options)
    : ms::PassServer("queue", ms::ParseAddress(listenAddress, options.port), 4, static_cast<int>(kListenBacklog),
                     options.clock),
      router_(options.router != nullptr ? options.router : &Router::Instance()),
      clientDeadlineMs_(options.clientDeadlineMs),
      tokenWaitMs_(options.tokenWaitMs),
      tokenLifetimeMs_(options.tokenLifetimeMs),
      homeNetwork_(options.homeNetwork) {
  // With no router given in the options, the process's Router::Instance is used.
  router_->Register(kEndpoint);
}

Server::~Server() { Stop(); }

void Server::OnListening() {
  // Answers go to "auth_server" directly only when both it and "game_server" are registered in
  // this process; otherwise they go to "queue_coordinator".
  useCoordinator_ = !(router_->IsRegistered("auth_server") && router_->IsRegistered("game_server"));
}

// While the thread runs, the router holds the server's loop for kEndpoint; the loop is taken back
// when the thread ends.
void Server::OnThreadStart() { router_->AttachWake(kEndpoint, &loop_); }

void Server::OnThreadEnd() { router_->AttachWake(kEndpoint, nullptr); }

void Server::OnStopped() {
  clients_.Clear();
  tokens_.clear();
}

void Server::Pass(std::uint32_t now) {
  AcceptClients(&clients_, kClientLimit, now, [now](ms::TcpSocket connection, std::uint64_t number) {
    queueClient_t client;
    // Read before the move, which leaves `connection` empty.
    client.arrival = connection.LocalAddress();
    client.connection = std::move(connection);
    client.number = number;
    client.acceptedMs = now;
    return client;
  });
  clients_.RunSteps(RunQueueClientStep, [this, now](const queueClient_t& client) {
    if (client.state == kStateRedirected || client.state == kStateClosed) return true;
    // Unsigned subtraction stays correct across tick wrap-around. The deadline counts from the
    // accept in every state, so it can close a waiting client before tokenWaitMs_ runs out.
    if (now - client.acceptedMs < clientDeadlineMs_) return false;
    ms::Log(ms::kWarn, " [client %llu] did not finish in time; closed\r\n",
            static_cast<unsigned long long>(client.number));
    return true;
  });
  ExpireTokens(now);
  ServerStep(now);
  RouterStep(now);
}

std::uint32_t Server::NextDueMs(std::uint32_t now) const {
  std::uint32_t due = ms::kNothingDue;
  for (const queueClient_t& client : clients_.clients()) {
    if (client.state == kStateWaiting) {
      // A pair that the router step stored after the server step, or a
      // client behind this pass's admission, is served by the next pass.
      if (!client.waited || tokens_.count(TokenPair{client.userID, client.oneTimeKey}) > 0) return 0;
      due = std::min(due, ms::DueInMs(client.waitingSinceMs, tokenWaitMs_, now));
    } else if (client.state != kStateOffered && client.state != kStateEncrypted) {
      // Redirected and Closed clients also return 0, so the next pass removes them.
      return 0;  // the key offer again, or admitted and not yet redirected
    }
    if (client.connection.valid() && client.connection.PacketBuffered()) return 0;
    due = std::min(due, ms::DueInMs(client.acceptedMs, clientDeadlineMs_, now));
  }
  for (const auto& entry : tokens_) due = std::min(due, ms::DueInMs(entry.second.announcedMs, tokenLifetimeMs_, now));
  return due;
}

void Server::ExpireTokens(std::uint32_t now) {
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    // Example across wrap-around: announcedMs 4294967000 and now 704 give an age of 1000 ms.
    if (now - it->second.announcedMs >= tokenLifetimeMs_) {
      it = tokens_.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::AddToken(const TokenPair& pair, std::uint32_t uid, std::uint32_t now) {
  // Only a new pair can evict. Re-announcing a pair already in the table replaces it and gives it
  // a fresh time and serial. The oldest entry is found by a linear scan over the serials.
  if (tokens_.size() >= kMaxTokens && tokens_.count(pair) == 0) {
    auto oldest = tokens_.begin();
    for (auto it = tokens_.begin(); it != tokens_.end(); ++it) {
      if (it->second.serial < oldest->second.serial) oldest = it;
    }
    tokens_.erase(oldest);
  }
  tokens_[pair] = Token{uid, now, nextTokenSerial_++};
}

void Server::ServerStep(std::uint32_t now) {
  for (queueClient_t& client : clients_.clients()) {
    if (client.state == kStateWaiting) {
      auto it = tokens_.find(TokenPair{client.userID, client.oneTimeKey});
      if (it != tokens_.end()) {
        // Erased on the match, so a second connection with the same pair keeps waiting and is
        // never admitted by it.
        tokens_.erase(it);
        client.state = kStateFound;
      } else if (!client.waited) {
        // Once per client: a client may wait many passes.
        ms::Log(ms::kWarn, " [client %llu] theres no token to match against\r\n",
                static_cast<unsigned long long>(client.number));
        client.waited = true;
        client.waitingSinceMs = now;
      } else if (now - client.waitingSinceMs >= tokenWaitMs_) {
        ms::Log(ms::kWarn, " [client %llu] no token came for it; closed\r\n",
                static_cast<unsigned long long>(client.number));
        client.state = kStateClosed;
        client.connection.Close();
      }
    }
    if (client.state == kStateFound) {
      // Through 5 to admitted at once. One admission per pass: the clients
      // behind it are visited on the next one.
      client.state = kStateAdmitted;
      // Clients after this one are not checked this pass. Clients before it that were already
      // Admitted got their redirects earlier in this same loop.
      break;
    }
    if (client.state == kStateAdmitted) {
      // Set before sending, and the Send result is ignored, so the client is removed on the next
      // pass whether or not the redirect went out.
      client.state = kStateRedirected;
      std::uint8_t frame[19];
      ms::SocketAddress game = gameServer_;
      // A friend cannot reach this computer's loopback.
      if (homeNetwork_ && game.IsLoopback() && client.arrival.IsIPv4()) game.SetIPv4(client.arrival.IPv4());
      BuildRedirect(game, client.userID, client.oneTimeKey, frame);
      client.connection.Send(frame, sizeof(frame));
    }
  }
}

void Server::RouterStep(std::uint32_t now) {
  std::string text;
  while (router_->Receive(kEndpoint, &text)) {
    rapidjson::Document body = ParseMessage(text);
    // Messages of any other kind are read and dropped.
    if (ClassifyMessage(body) != MessageKind::kSessionToken) continue;
    const rapidjson::Value& token = body["token"];
    TokenPair pair{static_cast<std::uint32_t>(ReadUnsigned(token, "userID")),
                   static_cast<std::uint32_t>(ReadUnsigned(token, "oneTimeKey"))};
    AddToken(pair, static_cast<std::uint32_t>(ReadUnsigned(body, "uid")), now);
    std::string answer = BuildSessionTokenOk(body);
    // Picks the destination from useCoordinator_, which was set when listening began.
    router_->Send(useCoordinator_ ? "queue_coordinator" : "auth_server", answer);  // refused: dropped
  }
}

}  // namespace mz::queue
