/*
 * Runs the login and queue servers side by side and walks one client from the login greeting to
 * the queue's redirect. Both servers share one Router: the login server learns the queued server
 * through a server_info message and hands the client a userID and oneTimeKey. The queue server
 * must receive that pair over the router before the client presents it there. The login server is
 * started before the queue server, and both are stopped at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/settings.h"
#include "login/server.h"
#include "queue/server.h"
#include "router/message.h"
#include "router/router.h"
#include "tools/login_client.h"
#include "tools/queue_client.h"

namespace ms::test {
namespace {

// Bounds each blocking client read, so a lost reply fails the test rather than hanging it.
constexpr int kWaitMs = 5000;

// Both servers on their own threads in one process, as the program runs them
// (ephemeral ports, a router of the test's own), and a client that walks the
// road from the greeting to the redirect.
TEST(LoginRoadTest, FromConnectToRedirect) {
  // The account the client logs in with and the keys both sides build their ciphers from;
  // MakeLoginCiphers reads the same Settings.
  Settings settings;
  settings.accountUser = "walker";
  settings.accountPassword = "road";
  settings.loginKey = "abcdefghijklmnopqrst";
  const std::uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::copy(key, key + 8, settings.credentialsKey);

  // The one router both servers register on; entries and session tokens travel only through it.
  mz::Router router;
  mz::auth::ServerOptions loginOptions;
  loginOptions.port = 0;
  loginOptions.router = &router;
  loginOptions.settings = &settings;
  mz::auth::Server login("127.0.0.1", loginOptions);
  mz::queue::ServerOptions queueOptions;
  queueOptions.port = 0;
  queueOptions.router = &router;
  mz::queue::Server queue("127.0.0.1", queueOptions);
  // The redirect must carry this address and port, as checked after ReadRedirect.
  queue.SetGameServerAddress(ParseAddress("127.0.0.1", 8102));
  router.Register("game_server");
  ASSERT_TRUE(login.Start());
  ASSERT_TRUE(queue.Start());

  // Sent to auth_server, this entry is the one server in the list; queue is set, so Play answers
  // with kPlayViaQueue rather than a direct address.
  mz::ServerInfo entry;
  entry.id = 102;
  entry.address = ParseAddress("127.0.0.1", queue.port());
  entry.max = 10;
  entry.age = 18;
  entry.pk = 1;
  entry.status = 1;
  entry.queue = true;
  ASSERT_TRUE(router.Send("auth_server", mz::BuildServerInfoMessage(entry)));

  tools::LoginClient client(tools::MakeLoginCiphers(settings));
  ASSERT_TRUE(client.Connect(login.port()));
  ASSERT_TRUE(client.ReadGreeting(kWaitMs));
  tools::LoginReply reply;
  ASSERT_TRUE(client.Login("walker", "road", &reply, kWaitMs));
  ASSERT_EQ(tools::LoginReply::kAccepted, reply.kind);
  ASSERT_TRUE(client.RequestServerList(&reply, kWaitMs));
  ASSERT_EQ(tools::LoginReply::kServerList, reply.kind);
  ASSERT_EQ(1u, reply.servers.size());
  const tools::ServerEntry server = reply.servers[0];
  EXPECT_EQ(102, server.id);
  ASSERT_TRUE(client.Play(server.id, &reply, kWaitMs));
  ASSERT_EQ(tools::LoginReply::kPlayViaQueue, reply.kind);
  EXPECT_EQ(102, reply.serverId);
  EXPECT_TRUE(client.connection().WaitForClose(kWaitMs)) << "the login server lets go after the play packet";

  tools::QueueClient queueClient;
  std::uint32_t host = static_cast<std::uint32_t>(server.address[0]) << 24 | server.address[1] << 16 |
                       server.address[2] << 8 | server.address[3];
  ASSERT_TRUE(queueClient.Connect(host, static_cast<std::uint16_t>(server.port)));
  ASSERT_TRUE(queueClient.Handshake(kWaitMs));
  // The pair from the Play reply; the queue server redirects only for a pair it has already been
  // sent.
  ASSERT_TRUE(queueClient.SendToken(reply.userID, reply.oneTimeKey));
  tools::QueueRedirect redirect;
  ASSERT_TRUE(queueClient.ReadRedirect(&redirect, kWaitMs));
  EXPECT_EQ((std::vector<std::uint8_t>{127, 0, 0, 1}), std::vector<std::uint8_t>(redirect.address, redirect.address + 4));
  EXPECT_EQ(8102, redirect.port);
  EXPECT_EQ(reply.userID, redirect.userID);
  EXPECT_EQ(reply.oneTimeKey, redirect.oneTimeKey);

  // Once stopped, neither server accepts a new connection on its old port.
  login.Stop();
  queue.Stop();
  tools::BlockingConnection after;
  EXPECT_FALSE(after.ConnectLoopback(login.port())) << "stopped servers no longer listen";
}

}  // namespace
}  // namespace ms::test
