#include "host/servers.h"

#include <memory>

#include "common/socket_address.h"
#include "host/game_bootstrap.h"
#include "login/server.h"
#include "queue/server.h"
#include "router/message.h"
#include "router/router.h"

namespace ms::host {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr std::uint16_t kQueuePort = 8001;

// The one game server entry the login server offers: the client is sent to
// the queue server after login.
mz::ServerInfo AnnouncedServer() {
  mz::ServerInfo info;
  info.id = 102;
  info.address = ParseAddress(kLoopback, kQueuePort);
  info.current = 0;
  info.max = 10;
  info.age = 18;
  info.pk = 1;
  info.status = 1;
  info.queue = true;
  return info;
}

class ProgramServers : public Servers {
 public:
  void BringUpFirstHalf(const Settings& settings) override {
    settings_ = settings;
    mz::auth::ServerOptions loginOptions;
    loginOptions.settings = &settings_;
    login_ = std::make_unique<mz::auth::Server>(kLoopback, loginOptions);
    queue_ = std::make_unique<mz::queue::Server>(kLoopback);
    queue_->SetGameServerAddress(ParseAddress(kLoopback, kGamePort));
  }

  bool BringUpSecondHalf() override {
    StartGameServer();
    gameStarted_ = true;
    if (!login_->Start()) return false;
    if (!queue_->Start()) return false;
    return mz::Router::Instance().Send(mz::auth::Server::kEndpoint, mz::BuildServerInfoMessage(AnnouncedServer()));
  }

  void TakeDown() override {
    if (login_) login_->Stop();
    if (queue_) queue_->Stop();
    queue_.reset();
    login_.reset();
  }

  void StopGame() override {
    if (gameStarted_) StopGameServer();
    gameStarted_ = false;
  }

 private:
  Settings settings_;
  std::unique_ptr<mz::auth::Server> login_;
  std::unique_ptr<mz::queue::Server> queue_;
  bool gameStarted_ = false;
};

}  // namespace

std::unique_ptr<Servers> MakeProgramServers() { return std::make_unique<ProgramServers>(); }

}  // namespace ms::host
