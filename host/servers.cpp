#include "host/servers.h"

#include <memory>
#include <mutex>

#include "common/log.h"
#include "common/socket_address.h"
#include "game/world/commands.h"
#include "host/client_tables.h"
#include "host/game_bootstrap.h"
#include "login/server.h"
#include "queue/server.h"
#include "router/message.h"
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
void ReportPort(std::uint16_t port, const char* server, int error) {
  if (error == 0) return;
  if (platform::IsAddressInUseError(error)) {
    Log(kError,
        " TCP port %hu (%s) is already in use: is another copy of the program or another server "
        "running?\r\n",
        port, server);
  } else {
    Log(kError, " TCP port %hu (%s) could not be opened: socket error %d\r\n", port, server,
        error);
  }
}

class ProgramServers : public Servers {
 public:
  void BringUpFirstHalf(const Settings& settings) override {
    settings_ = settings;
    mz::auth::ServerOptions loginOptions;
    loginOptions.port = settings_.loginPort;
    loginOptions.settings = &settings_;
    login_ = std::make_unique<mz::auth::Server>(kLoopback, loginOptions);
    mz::queue::ServerOptions queueOptions;
    queueOptions.port = settings_.queuePort;
    queue_ = std::make_unique<mz::queue::Server>(kLoopback, queueOptions);
    queue_->SetGameServerAddress(ParseAddress(kLoopback, settings_.gamePort));
  }

  bool BringUpSecondHalf() override {
    if (!ReadClientTables(&tables_)) return false;
    {
      std::lock_guard<std::mutex> guard(gameMutex_);
      game_.tables = &tables_;
      if (!StartGameServer(&game_, settings_)) {
        ReportPort(settings_.gamePort, "game server", game_.listener.bindError);
        return false;
      }
    }
    if (!login_->Start()) {
      ReportPort(settings_.loginPort, "login server", login_->listenError());
      return false;
    }
    if (!queue_->Start()) {
      ReportPort(settings_.queuePort, "queue server", queue_->listenError());
      return false;
    }
    return mz::Router::Instance().Send(mz::auth::Server::kEndpoint,
                                       mz::BuildServerInfoMessage(AnnouncedServer(settings_.queuePort)));
  }

  void TakeDown() override {
    if (login_) login_->Stop();
    if (queue_) queue_->Stop();
    queue_.reset();
    login_.reset();
  }

  void StopGame() override {
    std::lock_guard<std::mutex> guard(gameMutex_);
    StopGameServer(&game_);
  }

  bool PostConsoleLine(const std::string& line) override {
    std::lock_guard<std::mutex> guard(gameMutex_);
    return game_.started && ::PostConsoleLine(&game_.world, line);
  }

 private:
  Settings settings_;
  tableLists_t tables_;
  // The game server is started by the main thread and stopped by it or by
  // the console-close handler's thread, whichever comes first; the console
  // reader's lines reach it only while it runs.
  std::mutex gameMutex_;
  std::unique_ptr<mz::auth::Server> login_;
  std::unique_ptr<mz::queue::Server> queue_;
  gameServer_t game_;
};

}  // namespace

std::unique_ptr<Servers> MakeProgramServers() { return std::make_unique<ProgramServers>(); }

}  // namespace ms::host
