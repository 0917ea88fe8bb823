/*
 * Brings the program's login, queue and game servers up inside the test or as a separate run, and
 * checks what a client reaches and what a failed start prints. In-process tests always call
 * BringUpFirstHalf with settings, then BringUpSecondHalf, which reports whether the servers
 * started; they finish with TakeDown, then StopGame, even after a failed start. The tools clients
 * follow one road: login, server list, play, queue token, then redirect to the game port.
 * PortHolder occupies a port so that binding it fails. Runs of the program are judged by exit
 * status and by the order of the logged lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/socket_address.h"
#include "host/run.h"
#include "host/servers.h"
#include "platform/socket.h"
#include "platform/stop.h"
#include "platform/system.h"
#include "tests/game/store/store_fixture.h"
#include "tests/support/test_support.h"
#include "tools/game_session.h"
#include "tools/login_client.h"
#include "tools/queue_client.h"

namespace ms {
namespace {

// The time limit, in milliseconds, for each connect, greeting or reply the clients wait for.
constexpr int kWaitMs = 5000;

// The program's settings with the free ports of the test's environment.
Settings TestSettings() {
  // The defaults come first, then an in-memory database, then LoadSettings overlays what it finds.
  // A load failure is only an EXPECT, so the settings are still returned and the test goes on.
  Settings settings = host::ProgramDefaults();
  settings.database = kMemoryDatabase;
  std::string bad;
  EXPECT_TRUE(LoadSettings(&settings, &bad)) << bad;
  return settings;
}

// Holds 127.0.0.1:port bound and listening, as another program would.
class PortHolder {
 public:
  // Sockets are started before the socket is opened. Because of the && chain, held_ is true only
  // if the socket opened, bound and then listened (backlog 4); a failing step skips the ones after
  // it.
  explicit PortHolder(std::uint16_t port) {
    platform::StartSockets();
    socket_ = platform::OpenTcpSocket();
    SocketAddress a = ParseAddress("127.0.0.1", port);
    held_ = socket_ != platform::kInvalidSocket && platform::BindSocket(socket_, a.bytes, SocketAddress::kIPv4Length) &&
            platform::ListenSocket(socket_, 4);
  }
  // Closes the handle even when it is kInvalidSocket or never bound.
  ~PortHolder() { platform::CloseSocket(socket_); }
  bool held() const { return held_; }

 private:
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  bool held_ = false;
};

// The whole road against the program's own servers on their ports: the
// login server offers entry 102, which leads through the queue server to the
// game server's address.
TEST(BringUpTest, AfterBringUpTheLoginServerOffersEntry102) {
  test::ProgramEnvironment env;
  Settings settings = TestSettings();
  auto servers = host::MakeProgramServers();
  // The first half takes the settings and returns nothing; only the second half reports success,
  // so that is the one asserted.
  servers->BringUpFirstHalf(settings);
  ASSERT_TRUE(servers->BringUpSecondHalf());

  tools::LoginClient client(tools::MakeLoginCiphers(settings));
  ASSERT_TRUE(client.Connect(env.login));
  ASSERT_TRUE(client.ReadGreeting(kWaitMs));
  tools::LoginReply reply;
  // Logs in with the settings' own account, the only one that exists here.
  ASSERT_TRUE(client.Login(settings.accountUser, settings.accountPassword, &reply, kWaitMs));
  ASSERT_EQ(tools::LoginReply::kAccepted, reply.kind);
  ASSERT_TRUE(client.RequestServerList(&reply, kWaitMs));
  ASSERT_EQ(tools::LoginReply::kServerList, reply.kind);
  ASSERT_EQ(1u, reply.servers.size());
  const tools::ServerEntry entry = reply.servers[0];
  EXPECT_EQ(102, entry.id);
  EXPECT_EQ((std::vector<std::uint8_t>{127, 0, 0, 1}), std::vector<std::uint8_t>(entry.address, entry.address + 4));
  EXPECT_EQ(env.queue, entry.port);
  EXPECT_EQ(0, entry.current);
  EXPECT_EQ(10, entry.max);
  EXPECT_EQ(18, entry.age);
  EXPECT_EQ(1, entry.pk);
  EXPECT_EQ(1, entry.status);

  ASSERT_TRUE(client.Play(102, &reply, kWaitMs));
  // Entry 102 is reached through the queue, so the reply is kPlayViaQueue rather than a direct
  // game address.
  ASSERT_EQ(tools::LoginReply::kPlayViaQueue, reply.kind) << "entry 102 has its queue flag set";
  tools::QueueClient queue;
  ASSERT_TRUE(queue.Connect(env.queue));
  ASSERT_TRUE(queue.Handshake(kWaitMs));
  // The userID and one-time key from the play reply are the token for the queue. The redirect must
  // then carry the game port and that same userID.
  ASSERT_TRUE(queue.SendToken(reply.userID, reply.oneTimeKey));
  tools::QueueRedirect redirect;
  ASSERT_TRUE(queue.ReadRedirect(&redirect, kWaitMs));
  EXPECT_EQ(env.game, redirect.port);
  EXPECT_EQ(reply.userID, redirect.userID);

  // After TakeDown, both the login and queue ports refuse connections. The game server is stopped
  // separately by StopGame.
  servers->TakeDown();
  tools::BlockingConnection after;
  EXPECT_FALSE(after.ConnectLoopback(env.login));
  EXPECT_FALSE(after.ConnectLoopback(env.queue));
  servers->StopGame();
}

// The login port is held before bring-up, so the second half fails. The queue port then refusing a
// connection shows the queue server never started. TakeDown and StopGame still run to clean up
// after the partial start.
TEST(BringUpTest, LoginPortTakenFailsBeforeTheQueueServerStarts) {
  test::ProgramEnvironment env;
  PortHolder holder(env.login);
  ASSERT_TRUE(holder.held());
  auto servers = host::MakeProgramServers();
  servers->BringUpFirstHalf(TestSettings());
  EXPECT_FALSE(servers->BringUpSecondHalf());
  tools::BlockingConnection queue;
  EXPECT_FALSE(queue.ConnectLoopback(env.queue)) << "the queue server was started";
  servers->TakeDown();
  servers->StopGame();
}

// A start-up error ends the whole program with a non-zero status, whichever
// port is taken, after a line that names the port and the server.
TEST(BringUpTest, ATakenPortIsAStartupErrorThatNamesThePort) {
  // Each pass builds its own environment and holds one server's port: login, queue, then game.
  for (const char* which : {"login", "queue", "game"}) {
    test::ProgramEnvironment env;
    const std::string name = which;
    const std::uint16_t port = name == "login" ? env.login : name == "queue" ? env.queue : env.game;
    PortHolder holder(port);
    ASSERT_TRUE(holder.held()) << which;
    test::TempFolder folder;
    // A client, so that the start goes on to the servers.
    std::filesystem::copy_file(test::ProgramPath("fake_client"), folder.path() / "cindervault.exe");
    // The single newline answers the program's wait for Enter after the startup error, so the run
    // can end.
    test::WriteFile(folder.File("input.txt"), "\n");
    int status = platform::RunAndWait(test::ProgramPath("marrowspindle"), {}, folder.path().string(),
                                      folder.File("input.txt"), folder.File("output.txt"));
    std::string output = test::ReadFile(folder.File("output.txt"));
    EXPECT_EQ(host::kExitStartupError, status) << which << "\n" << output;
    std::vector<std::string> lines = test::LogMessages(output);
    // Lines are searched from "INFO Starting..." on. The port's error line must be followed at
    // once by "ERROR Startup error!", and the up-and-running line must appear nowhere.
    auto starting = std::find(lines.begin(), lines.end(), "INFO Starting...");
    ASSERT_NE(lines.end(), starting) << output;
    const std::string named = "ERROR TCP port " + std::to_string(port) + " (" + name +
                              " server) is already in use: is another copy of the program or another server running?";
    auto line = std::find(starting, lines.end(), named);
    ASSERT_NE(lines.end(), line) << which << "\n" << output;
    ASSERT_NE(lines.end(), line + 1);
    EXPECT_EQ("ERROR Startup error!", *(line + 1)) << which;
    EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "INFO [ Everything up and running ]"))
        << which << "\n" << output;
  }
}

// A home-network address this computer does not have (or no longer has) is
// named with the addresses it has; other errors keep the system's number.
TEST(BringUpTest, APortProblemSaysWhatIsWrongInTheSettings) {
#if defined(_WIN32)
  // Each platform's socket error codes for an address that is not available and for an address
  // already in use.
  const int notHere = 10049, inUse = 10048;
#else
  const int notHere = 99, inUse = 98;
#endif
  const std::vector<std::string> two = {"127.0.1.20", "127.0.0.5"};
  // With the not-available code and a lan address, the message names that address and lists the
  // computer's addresses, or says it has none when the list is empty. With no lan address, it
  // falls back to the socket error number. With in-use, the address is ignored.
  EXPECT_EQ("127.1.2.3 (lan_address) is not an address of this computer; its addresses are: 127.0.1.20, 127.0.0.5",
            host::PortProblem(2106, "login server", notHere, "127.1.2.3", two));
  EXPECT_EQ("127.1.2.3 (lan_address) is not an address of this computer; it has none on a network now",
            host::PortProblem(2106, "login server", notHere, "127.1.2.3", {}));
  EXPECT_EQ("TCP port 8001 (queue server) could not be opened: socket error " + std::to_string(notHere),
            host::PortProblem(8001, "queue server", notHere, "", two));
  EXPECT_EQ("TCP port 8102 (game server) is already in use: is another copy of the program or another server running?",
            host::PortProblem(8102, "game server", inUse, "127.1.2.3", two));
  // Every address the platform lists must parse as IPv4, and its top byte must not be 0x7F, so
  // loopback addresses are never listed.
  for (const std::string& address : platform::LocalIPv4Addresses()) {
    std::uint32_t parsed = 0;
    EXPECT_TRUE(platform::ParseIPv4(address.c_str(), &parsed)) << address;
    EXPECT_NE(0x7F, ParseAddress(address.c_str(), 0).IPv4() >> 24) << address << ": loopback is not listed";
  }
}

// A database that cannot be opened is a start-up error like the others: one
// red line with the file and SQLite's reason, the wait for Enter, status 1.
TEST(BringUpTest, ADatabaseThatCannotBeOpenedIsAStartupError) {
  test::ProgramEnvironment env;
  test::TempFolder folder;
  // The folder named in the path does not exist, so SQLite cannot create the file and startup
  // fails.
  const std::string database = folder.File("no-such-folder/characters.sqlite");
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", database.c_str());
  std::filesystem::copy_file(test::ProgramPath("fake_client"), folder.path() / "cindervault.exe");
  test::WriteFile(folder.File("input.txt"), "\n");
  int status = platform::RunAndWait(test::ProgramPath("marrowspindle"), {}, folder.path().string(),
                                    folder.File("input.txt"), folder.File("output.txt"));
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", "");
  std::string output = test::ReadFile(folder.File("output.txt"));
  EXPECT_EQ(host::kExitStartupError, status) << output;
  std::vector<std::string> lines = test::LogMessages(output);
  auto starting = std::find(lines.begin(), lines.end(), "INFO Starting...");
  ASSERT_NE(lines.end(), starting) << output;
  // From "Starting..." to the end, the log must be exactly these six lines, in order.
  const std::vector<std::string> want = {
      "INFO Starting...",
      "ERROR Error opening sqlite database: " + database + ": unable to open database file",
      "ERROR Startup error!",
      "INFO Press Enter to close the program",
      "INFO Shutting down...",
      "INFO Exiting...",
  };
  EXPECT_EQ(want, std::vector<std::string>(starting, lines.end())) << output;
}

// The next method call other than a movement update; 0 when none comes.
std::uint32_t NextMethod(tools::GameSession* session) {
  for (;;) {
    tools::ServerFrame frame;
    if (!tools::ReceiveServerFrame(session->connection().handle(), &session->cipher(), kWaitMs, &frame)) return 0;
    if (frame.kind != tools::ServerFrameKind::kMovement) return frame.method;
  }
}

// Closing the console window: the handler's own thread saves everyone in the
// world before it returns, since the system may end the process right after.
TEST(BringUpTest, TheConsoleCloseHandlerSavesEveryPlayerBeforeItReturns) {
  test::ProgramEnvironment env;
  test::TempFolder folder;
  Settings settings = TestSettings();
  settings.database = folder.File("characters.sqlite");
  auto servers = host::MakeProgramServers();
  servers->BringUpFirstHalf(settings);
  ASSERT_TRUE(servers->BringUpSecondHalf());

  tools::GameSession player;
  ASSERT_TRUE(player.Connect(env.game, kWaitMs));
  ASSERT_TRUE(player.SendHello());
  tools::CharacterList list;
  ASSERT_TRUE(player.ReceiveCharacterList(&list, kWaitMs));
  tools::CreationRequest request;
  request.firstName = "Aria";
  ASSERT_TRUE(player.Create(request));
  std::uint32_t method = 0;
  while ((method = NextMethod(&player)) != 0 && method != tools::kAnswerCreated) {
  }
  ASSERT_EQ(static_cast<std::uint32_t>(tools::kAnswerCreated), method);
  ASSERT_TRUE(player.Select(1));
  while ((method = NextMethod(&player)) != 0 && method != tools::kAnswerEnterWorld) {
  }
  ASSERT_EQ(static_cast<std::uint32_t>(tools::kAnswerEnterWorld), method);
  // After these three calls the player waits for method 202 to come back, taken as the sign that
  // the character is in the world.
  ASSERT_TRUE(player.Call(255, tools::Tuple({})));
  ASSERT_TRUE(player.Call(107, tools::Tuple({})));
  ASSERT_TRUE(player.Call(202, tools::Tuple({tools::Long(7)})));
  while ((method = NextMethod(&player)) != 0 && method != 202) {
  }
  ASSERT_EQ(202u, method) << "in the world";

  // The stop flag is cleared first, so StopRequested afterwards proves the handler set it. The
  // servers are registered for the handler, then unregistered with nullptr before they are taken
  // down.
  platform::ResetStopRequest();
  host::SaveOnConsoleClose(servers.get());
  platform::HandleConsoleClose();
  host::SaveOnConsoleClose(nullptr);
  EXPECT_TRUE(platform::StopRequested());
  platform::ResetStopRequest();

  // Read while the servers still stand: nothing after the handler did it.
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store.get(), settings.database.c_str(), &error)) << error;
  // Reads user 1, slot 1, where the game session's Aria was created. kept.present then shows that
  // a save happened.
  auto saved = test::Load(store.get(), 1, 1);
  StopCharacterStore(store.get());
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->kept.present) << "the player in the world was saved by the handler";
  EXPECT_TRUE(player.connection().WaitForClose(kWaitMs)) << "and the game server stopped";
  servers->TakeDown();
  servers->StopGame();
}

// A stop with a player connected leaves the port in TIME_WAIT; the next
// start binds it at once and serves a key exchange.
TEST(BringUpTest, TheGamePortComesBackRightAfterAStopWithAPlayerConnected) {
  test::ProgramEnvironment env;
  Settings settings = TestSettings();
  {
    auto servers = host::MakeProgramServers();
    servers->BringUpFirstHalf(settings);
    ASSERT_TRUE(servers->BringUpSecondHalf());
    tools::GameSession player;
    ASSERT_TRUE(player.Connect(env.game, kWaitMs));
    ASSERT_TRUE(player.SendHello());
    servers->TakeDown();
    servers->StopGame();
  }
  auto servers = host::MakeProgramServers();
  servers->BringUpFirstHalf(settings);
  ASSERT_TRUE(servers->BringUpSecondHalf());
  tools::GameSession again;
  EXPECT_TRUE(again.Connect(env.game, kWaitMs)) << "the key exchange after a restart";
  servers->TakeDown();
  servers->StopGame();
}

}  // namespace
}  // namespace ms
