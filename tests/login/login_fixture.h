// A login server on an ephemeral loopback port with a router of its own,
// driven pass by pass from the test thread, and client helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/pass_server.h"
#include "common/settings.h"
#include "login/server.h"
#include "router/message.h"
#include "router/router.h"
#include "tools/login_client.h"

namespace ms::test {

inline Settings TestSettings() {
  Settings s;
  s.accountUser = "player";
  s.accountPassword = "secret";
  s.loginKey = "0123456789abcdefghij";
  const std::uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  std::copy(key, key + 8, s.credentialsKey);
  return s;
}

inline mz::ServerInfo QueueEntry(std::uint8_t id, std::uint16_t port) {
  mz::ServerInfo info;
  info.id = id;
  info.address = ParseAddress("127.0.0.1", port);
  info.current = 0;
  info.max = 10;
  info.age = 18;
  info.pk = 1;
  info.status = 1;
  info.queue = true;
  return info;
}

constexpr int kWaitMs = 3000;
constexpr int kMaxPasses = 100;

class LoginFixture : public testing::Test {
 protected:
  // `peers` are registered before the server listens; with both
  // "queue_server" and "game_server" it routes directly.
  void StartServer(const std::vector<std::string>& peers = {"queue_server", "game_server"}) {
    for (const std::string& name : peers) router_.Register(name);
    mz::auth::ServerOptions options;
    options.port = 0;
    options.router = &router_;
    options.settings = &settings_;
    options.clientDeadlineMs = clientDeadlineMs_;
    options.clock = &clock_;
    options.homeNetwork = homeNetwork_;
    options.accountCheck = accountCheck_;
    server_ = std::make_unique<mz::auth::Server>("127.0.0.1", options);
    if (!secondAddress_.empty()) server_->AlsoListenOn(ParseAddress(secondAddress_.c_str(), 0));
    if (jobs_ != nullptr) {
      jobs_->RegisterThread();  // the passes, and so the deliveries, run on this thread
      server_->AttachJobQueue(jobs_);
    }
    ASSERT_TRUE(server_->Listen());
  }
  void TearDown() override {
    if (jobs_ != nullptr) jobs_->UnregisterThread();
  }

  // One pass, after the database jobs waiting for it were processed here.
  void RunPass() {
    if (jobs_ != nullptr) {
      while (jobs_->ProcessOne(nullptr)) {
      }
    }
    server_->RunPass();
  }
  void Pass(int count = 1) {
    for (int i = 0; i < count; ++i) RunPass();
  }
  // Runs passes until the client has bytes to read (or has been closed).
  bool PassUntilReadable(tools::LoginClient& client) {
    for (int i = 0; i < kMaxPasses; ++i) {
      RunPass();
      if (client.connection().Readable(1)) return true;
    }
    return false;
  }
  bool PassUntilClosed(tools::LoginClient& client) {
    return PassUntilReadable(client) && client.connection().WaitForClose(kWaitMs);
  }

  std::unique_ptr<tools::LoginClient> Connect() {
    auto client = std::make_unique<tools::LoginClient>(tools::MakeLoginCiphers(settings_));
    EXPECT_TRUE(client->Connect(server_->port()));
    return client;
  }
  // Connected and greeted.
  std::unique_ptr<tools::LoginClient> Greeted() {
    auto client = Connect();
    EXPECT_TRUE(PassUntilReadable(*client));
    EXPECT_TRUE(client->ReadGreeting(kWaitMs));
    return client;
  }
  // Sends a frame and reads the answer, running passes until it comes.
  bool Exchange(tools::LoginClient& client, const std::vector<std::uint8_t>& frame, tools::LoginReply* reply) {
    return client.SendFrame(frame) && PassUntilReadable(client) && client.ReadReply(reply, kWaitMs);
  }
  std::unique_ptr<tools::LoginClient> LoggedIn() {
    auto client = Greeted();
    tools::LoginReply reply;
    EXPECT_TRUE(Exchange(*client, Seal(tools::LoginRequestBody(Ciphers(), settings_.accountUser,
                                                               settings_.accountPassword)),
                         &reply));
    EXPECT_EQ(tools::LoginReply::kAccepted, reply.kind);
    client->SetLoginKeys(reply.loginKeyA, reply.loginKeyB);
    return client;
  }

  tools::LoginCiphers Ciphers() const { return tools::MakeLoginCiphers(settings_); }
  std::vector<std::uint8_t> Seal(std::vector<std::uint8_t> body) const {
    return tools::SealLoginFrame(Ciphers().login, std::move(body));
  }
  void Announce(const mz::ServerInfo& info) {
    ASSERT_TRUE(router_.Send("auth_server", mz::BuildServerInfoMessage(info)));
  }

  Settings settings_ = TestSettings();
  mz::Router router_;
  ManualClock clock_;  // the server's deadlines move only when a test advances it
  std::unique_ptr<mz::auth::Server> server_;
  std::uint32_t clientDeadlineMs_ = kClientDeadlineMs;
  // Play with friends, when a test sets them before StartServer.
  bool homeNetwork_ = false;
  mz::Database::ProcessFn accountCheck_;
  mz::Database::JobQueue* jobs_ = nullptr;
  std::string secondAddress_;
};

}  // namespace ms::test
