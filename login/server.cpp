/*
 * Runs the login protocol for each accepted client as a state machine driven from Pass: clients
 * are accepted and stepped through their packets, ServerStep acts on the states they reached,
 * RouterStep takes server entries and token confirmations from the router, and finished database
 * jobs complete last. A login is checked on this thread against the settings' account or as a job
 * on the attached queue, whose completion accepts or refuses the client.
 */
#include "login/server.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/password_hash.h"
#include "login/login_packet.h"

namespace mz::auth {
namespace {

// Both values are bound as parameters; a matching row's first column is the uid text that ParseUid
// reads.
constexpr const char* kLoginQuery = "SELECT uid FROM users WHERE username = ? AND password = ?";

// Tries the lock once; releases it on scope exit when it was taken.
class SpinLockTryGuard {
 public:
  explicit SpinLockTryGuard(ms::SpinLock* lock) : lock_(lock), owns_(lock->TryLock()) {}
  ~SpinLockTryGuard() {
    if (owns_) lock_->Unlock();
  }
  SpinLockTryGuard(const SpinLockTryGuard&) = delete;
  SpinLockTryGuard& operator=(const SpinLockTryGuard&) = delete;
  bool owns() const { return owns_; }

 private:
  ms::SpinLock* lock_;
  bool owns_;
};

// The whole text must be an unsigned decimal number that fits 32 bits.
bool ParseUid(const std::string& text, std::uint32_t* out) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [next, error] = std::from_chars(begin, end, *out, 10);
  // Examples: "123" gives true; "12a" fails because next stops before end; an empty text fails on
  // begin != end; "4294967296" fails with result_out_of_range.
  return error == std::errc() && next == end && begin != end;
}

void Wipe(std::string* secret) {
  secret->assign(secret->size(), '\0');
  secret->clear();
}

}  // namespace

Server::Server(const char* listenAddress, const ServerOptions& options)
    : ms::PassServer("login", ms::ParseAddress(listenAddress, options.port), 2, static_cast<int>(kListenBacklog),
                     options.clock),
      router_(options.router != nullptr ? options.router : &Router::Instance()),
      clientDeadlineMs_(options.clientDeadlineMs),
      homeNetwork_(options.homeNetwork),
      accountCheck_(options.accountCheck) {
  const ms::Settings settings = options.settings != nullptr ? *options.settings : ms::DefaultSettings();
  accountUser_ = settings.accountUser;
  accountPassword_ = settings.accountPassword;
  // The key is the text and its terminating NUL.
  loginCipher_.rounds = 16;
  ms::BF_SetKey(&loginCipher_, reinterpret_cast<const std::uint8_t*>(settings.loginKey.c_str()),
                settings.loginKey.size() + 1);
  credentialsCipher_ = ms::DES_SetKey(settings.credentialsKey);
  // The job callables are built once here and capture this, so each completion reaches this
  // server's members.
  loginCheckProcess_ = [this](Database::Driver* driver, void** result, void** request) {
    return loginCheckProcess(driver, result, request);
  };
  loginCheckCompletion_ = [this](bool ok, void** result, void** request) { loginCheckResult(ok, result, request); };
  router_->Register(kEndpoint);
}

Server::~Server() {
  Stop();
  Wipe(&accountPassword_);
}

void Server::OnListening() {
  // The coordinator is used unless both queue_server and game_server are already registered with
  // the router when listening starts.
  useCoordinator_ = !(router_->IsRegistered("queue_server") && router_->IsRegistered("game_server"));
}

void Server::OnThreadStart() {
  router_->AttachWake(kEndpoint, &loop_);
  if (jobQueue_ != nullptr) jobQueue_->RegisterThread();
}

void Server::OnThreadEnd() {
  if (jobQueue_ != nullptr) jobQueue_->UnregisterThread();
  router_->AttachWake(kEndpoint, nullptr);
}

void Server::OnStopped() { clients_.Clear(); }

void Server::Pass(std::uint32_t now) {
  nowMs_ = now;
  // Each new connection gets a client record holding both ciphers and stamped with the pass's
  // time, from which its deadline counts.
  AcceptClients(&clients_, kClientLimit, now, [this, now](ms::TcpSocket connection, std::uint64_t number) {
    authClient_t client = MakeAuthClient(std::move(connection), number, &loginCipher_, &credentialsCipher_);
    client.acceptedMs = now;
    return client;
  });
  // A client leaves the table when done or closed, or once its deadline has passed; the difference
  // is unsigned, so a wrapped tick count still gives the elapsed time. Example: accepted at 1000
  // with a 30000 ms deadline, it is closed at 31000.
  clients_.RunSteps(RunClientStep, [this, now](const authClient_t& client) {
    if (client.state == kStateDone || client.state == kStateClosed) return true;
    if (now - client.acceptedMs < clientDeadlineMs_) return false;
    ms::Log(ms::kWarn, " [client %llu] did not finish its login in time; closed\r\n",
            static_cast<unsigned long long>(client.number));
    return true;
  });
  // ServerStep runs before RouterStep, so a token confirmed by a router message gets its play
  // packet on the next pass, which NextDueMs asks for at once.
  ServerStep();
  RouterStep();
  // Job completions run here, on the server thread after the steps, so loginCheckResult sees the
  // clients as this pass left them.
  if (jobQueue_ != nullptr) {
    while (jobQueue_->DeliverOne()) {
    }
  }
}

std::uint32_t Server::NextDueMs(std::uint32_t now) const {
  std::uint32_t due = jobsOut_ > 0 ? kJobLookMs : ms::kNothingDue;
  for (const authClient_t& client : clients_.clients()) {
    switch (client.state) {
      case kStateAccepted:  // the greeting is sent again
      case kStateLoginReceived:
      case kStateListRequested:  // also when the server table was busy
      case kStateServerChosen:
      case kStateTokenConfirmed:  // confirmed by the router step, after the server step
      case kStateDone:            // removed by the next pass
        // These states, or a buffered packet, leave work for the next pass, so it is due at once;
        // otherwise the earliest client deadline, or kJobLookMs while checks are out, decides.
        return 0;
      default:
        break;
    }
    if (client.connection.valid() && client.connection.PacketBuffered()) return 0;
    due = std::min(due, ms::DueInMs(client.acceptedMs, clientDeadlineMs_, now));
  }
  return due;
}

void Server::ServerStep() {
  for (authClient_t& client : clients_.clients()) {
    if (client.state == kStateLoginReceived) {
      // The state moves to kStateChecking first, so a later pass never starts a second check for
      // the same client.
      client.state = kStateChecking;
      StartLoginCheck(&client);
    }
    if (client.state == kStateListRequested) SendServerList(&client);
    if (client.state == kStateServerChosen) AnnounceToken(&client);
    if (client.state == kStateTokenConfirmed) SendPlay(&client);
  }
}

void Server::StartLoginCheck(authClient_t* client) {
  // Home network: a refused address gets the refusal packet without a further count, the built-in
  // account is checked only from loopback, and other names need both a queue and accountCheck.
  // Otherwise the database query runs when a queue is attached, and only the built-in account is
  // known without one.
  const bool builtIn = client->userName == accountUser_;
  if (homeNetwork_) {
    if (throttle_.Refused(client->peer.IPv4(), nowMs_)) {
      SendSealed(client, LoginRefusedImage());
      return;
    }
    // The built-in account's password is a setting that may be left at its
    // placeholder: it is no key to this computer from outside.
    if (builtIn) {
      if (client->peer.IsLoopback()) {
        CheckBuiltIn(client);
      } else {
        RefuseLogin(client);
      }
    } else if (jobQueue_ == nullptr || !accountCheck_) {
      RefuseLogin(client);
    } else {
      SubmitLoginCheck(client, accountCheck_);
    }
  } else if (jobQueue_ != nullptr) {
    SubmitLoginCheck(client, loginCheckProcess_);
  } else {
    CheckBuiltIn(client);
  }
}

void Server::SubmitLoginCheck(authClient_t* client, const Database::ProcessFn& process) {
  // The request carries copies of the name and password and the client number rather than a
  // pointer to the client, which the completion looks up again; loginCheckRelease wipes and frees
  // it.
  auto* request = new LoginRequest{client->number, client->userName, client->password};
  jobQueue_->Submit(request, process, loginCheckCompletion_, &Server::loginCheckRelease);
  ++jobsOut_;
}

void Server::CheckBuiltIn(authClient_t* client) {
  if (client->userName == accountUser_ && ms::SecretsEqual(client->password, accountPassword_)) {
    AcceptLogin(client, 1);
  } else {
    RefuseLogin(client);
  }
}

void Server::AcceptLogin(authClient_t* client, std::uint32_t uid) {
  client->uid = uid;
  client->state = kStateLoggedIn;
  SendSealed(client, LoginAcceptedImage(client->loginKeyA, client->loginKeyB));
  if (!homeNetwork_) return;
  AccountLogin login;
  login.uid = uid;
  login.user = client->userName;
  login.address = client->peer.IPv4();
  login.userID = client->userID;
  login.oneTimeKey = client->oneTimeKey;
  // Only the home network tells game_server of a login, with the client's address and token pair.
  router_->Send("game_server", BuildAccountLoginMessage(login));  // refused: the game side binds by address
}

void Server::RefuseLogin(authClient_t* client) {
  SendSealed(client, LoginRefusedImage());
  // The name as it may be shown (it comes from the network); never the
  // password.
  std::string name;
  for (char c : client->userName.substr(0, 16)) name.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  ms::Log(ms::kWarn, " Failed login as \"%s\" from %s: wrong name or password\r\n", name.c_str(),
          ms::DottedIPv4(client->peer.IPv4()).c_str());
  // Failures are throttled only on the home network; Failed is true only for the failure that
  // starts a refusal, so the warning appears once per refusal.
  if (homeNetwork_ && throttle_.Failed(client->peer.IPv4(), nowMs_)) {
    ms::Log(ms::kWarn, " Too many failed logins from %s: its logins are refused for %u seconds\r\n",
            ms::DottedIPv4(client->peer.IPv4()).c_str(), kThrottleBlockMs / 1000);
  }
}

ServerInfo Server::AsSeenBy(const authClient_t& client, ServerInfo server) const {
  // A friend cannot reach this computer's loopback: it gets the address its
  // own connection reached instead.
  if (homeNetwork_ && server.address.IsLoopback() && client.arrival.IsIPv4()) {
    server.address.SetIPv4(client.arrival.IPv4());
  }
  return server;
}

// The lock is tried once, which the analysis cannot follow through the guard.
void Server::SendServerList(authClient_t* client) MS_NO_THREAD_SAFETY_ANALYSIS {
  // A busy lock leaves the state at kStateListRequested, which NextDueMs treats as due at once.
  SpinLockTryGuard guard(&serversLock_);
  if (!guard.owns()) return;  // the list goes out on a later pass
  client->state = kStateLoggedIn;
  ServerInfo listed[kMaxListedServers];
  std::size_t count = 0;
  // At most kMaxListedServers entries go out, the first in the map's iteration order, each
  // rewritten for this client by AsSeenBy.
  for (const auto& entry : servers_) {
    if (count == kMaxListedServers) break;
    listed[count++] = AsSeenBy(*client, entry.second);
  }
  SendSealed(client, ServerListImage(listed, count));
}

ServerInfo Server::LookupServer(std::uint8_t id) {
  {
    ms::SpinLockGuard guard(&serversLock_);
    auto it = servers_.find(id);
    if (it != servers_.end()) return it->second;
  }
  // The lock is released before logging; an unknown id yields a queue entry, so AnnounceToken
  // addresses queue_server and SendPlay sends the queue packet.
  ms::Log(ms::kWarn, " tried to get info for a non-existant server with ID %hhu\r\n", id);
  ServerInfo unknown;
  unknown.queue = true;
  return unknown;
}

void Server::AnnounceToken(authClient_t* client) {
  ServerInfo server = LookupServer(client->selectedServer);
  const char* target = server.queue ? "queue_server" : "game_server";
  std::string message = BuildSessionTokenMessage(target, client->uid, client->userID, client->oneTimeKey);
  // With the coordinator in use, the real target is still named inside the message; the client
  // then waits in kStateTokenAnnounced for RouterStep's confirmation.
  router_->Send(useCoordinator_ ? "auth_coordinator" : target, message);  // refused: the client waits
  client->state = kStateTokenAnnounced;
}

void Server::SendPlay(authClient_t* client) {
  ServerInfo server = LookupServer(client->selectedServer);
  if (server.queue) {
    SendSealed(client, PlayViaQueueImage(client->oneTimeKey, client->userID, client->selectedServer));
  } else {
    SendSealed(client, PlayDirectImage(AsSeenBy(*client, server), client->userID, client->oneTimeKey));
  }
  client->state = kStateDone;
}

void Server::RouterStep() {
  std::string text;
  // Drains every queued message in one pass; a server_info replaces any entry with the same id,
  // and only the first client with a confirmed uid moves on.
  while (router_->Receive(kEndpoint, &text)) {
    rapidjson::Document body = ParseMessage(text);
    switch (ClassifyMessage(body)) {
      case MessageKind::kServerInfo: {
        ServerInfo info = ServerInfoFromJson(body["server"]);
        ms::SpinLockGuard guard(&serversLock_);
        servers_[info.id] = info;
        break;
      }
      case MessageKind::kSessionTokenOk: {
        auto uid = static_cast<std::uint32_t>(ReadUnsigned(body, "uid"));
        for (authClient_t& client : clients_.clients()) {
          if (client.uid == uid) {
            client.state = kStateTokenConfirmed;
            break;
          }
        }
        break;
      }
      default:
        break;  // other kinds and bodies that do not parse are skipped
    }
  }
}

bool Server::loginCheckProcess(Database::Driver* driver, void** result, void** request) {
  const auto* login = static_cast<const LoginRequest*>(*request);
  std::unique_ptr<Database::ResultSet> rows;
  // A query that fails or yields no result set fails the job; no row leaves kNoUid as the result,
  // which the completion refuses like a wrong password.
  if (!driver->Query(kLoginQuery, {login->userName, login->password}, &rows) || rows == nullptr) return false;
  std::uint32_t uid = kNoUid;
  // A uid that is no 32-bit number fails the job (login refused).
  if (rows->NextRow() && !ParseUid(rows->ColumnText(0), &uid)) return false;
  rows.reset();
  *result = new std::uint32_t(uid);
  return true;
}

void Server::loginCheckResult(bool ok, void** result, void** request) {
  if (jobsOut_ > 0) --jobsOut_;
  const auto* login = static_cast<const LoginRequest*>(*request);
  {
    std::lock_guard<std::recursive_mutex> guard(clients_.lock());
    for (authClient_t& client : clients_.clients()) {
      // A client that already left gets no answer; the job's memory is still released below.
      if (client.number != login->clientNumber) continue;
      // A failed job has no result to read.
      const auto* uid = ok ? static_cast<const std::uint32_t*>(*result) : nullptr;
      if (uid == nullptr || *uid == kNoUid) {
        RefuseLogin(&client);
      } else {
        AcceptLogin(&client, *uid);
      }
      break;
    }
  }
  loginCheckRelease(result, request);
}

void Server::loginCheckRelease(void** result, void** request) {
  auto* login = static_cast<LoginRequest*>(*request);
  // The password is wiped before the request is deleted; both slots are nulled, so a second
  // release on the same slots deletes nothing.
  if (login != nullptr) Wipe(&login->password);
  delete login;
  delete static_cast<std::uint32_t*>(*result);
  *request = nullptr;
  *result = nullptr;
}

}  // namespace mz::auth
