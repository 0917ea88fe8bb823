// --join with no address and --list-hosts against hosts on loopback
// addresses (127.0.0.2 and 127.0.0.3 stand for computers of the home
// network), asking only at 127.255.255.255 through --discover-on. The host
// that is joined runs in this process; a friend's program is started beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings.h"
#include "host/discovery.h"
#include "host/run.h"
#include "host/servers.h"
#include "platform/system.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

#if defined(__linux__)
// Appended by With after a test's own arguments, so the friend's program sends its question only
// to the loopback broadcast address.
const std::vector<std::string> kAskLoopback = {"--discover-on", "127.255.255.255"};

Settings HostSettings(const char* lan) {
  Settings settings = host::ProgramDefaults();
  settings.database = kMemoryDatabase;
  std::string bad;
  EXPECT_TRUE(LoadSettings(&settings, &bad)) << bad;
  settings.lanAddress = lan;
  settings.accountsOpen = true;
  settings.hostName = std::string("host at ") + lan;
  return settings;
}

// Another host that only answers: it is listed, never joined.
struct answeringOnly_t {
  host::discoveryAnswerer_t answerer;
  // The answerer is started by the constructor and stopped by the destructor, so it answers for as
  // long as the object lives; a failed start is reported and the object is still built. Its player
  // count comes from the callback, which gives the "7 players" in the listings.
  answeringOnly_t(std::uint32_t lan, std::uint16_t port, const std::string& version) {
    host::hostAnswer_t a;
    a.loginPort = 2106;
    a.version = version;
    a.name = "elsewhere";
    std::string error;
    EXPECT_TRUE(host::StartDiscoveryAnswerer(&answerer, lan, port, a, [] { return 7; }, &error)) << error;
  }
  ~answeringOnly_t() { host::StopDiscoveryAnswerer(&answerer); }
};

// status stays -1 until RunAndWait returns.
struct friendRun_t {
  int status = -1;
  std::string output;
  std::string report;  // what the friend's client did; empty when it never started
};

// The friend's program in a folder of its own with the headless client,
// logging in as "friend".
friendRun_t RunFriend(const std::vector<std::string>& args, const std::string& input) {
  // Each call gets a fresh folder, which is also the program's working folder, with the headless
  // client copied in under the name the program launches; `input` becomes its standard input and
  // answers any question it asks.
  test::TempFolder folder;
  std::filesystem::copy_file(test::ProgramPath("headless_client"), folder.path() / "cindervault.exe");
  test::WriteFile(folder.File("input.txt"), input);
  // The variables are set in this process before the run, so the child inherits them, and are
  // emptied afterwards.
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_USER", "friend");
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_PASSWORD", "pw1");
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", folder.File("report.txt").c_str());
  friendRun_t run;
  run.status = platform::RunAndWait(test::ProgramPath("marrowspindle"), args, folder.path().string(),
                                    folder.File("input.txt"), folder.File("output.txt"));
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_USER", "");
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_PASSWORD", "");
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", "");
  run.output = test::ReadFile(folder.File("output.txt"));
  run.report = test::ReadFile(folder.File("report.txt"));
  return run;
}

// args is taken by value and returned with the discovery switches at its end.
std::vector<std::string> With(std::vector<std::string> args) {
  args.insert(args.end(), kAskLoopback.begin(), kAskLoopback.end());
  return args;
}

// Matches whole log lines only.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A successful join: exit status 0, a passing client report, a redirect to `address` and the game
// port, and the program's own "Joining" line.
void ExpectPlayedOn(const friendRun_t& run, const std::string& address, std::uint16_t gamePort) {
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.report.find("[client] result: passed")) << run.report;
  EXPECT_NE(std::string::npos, run.report.find("redirect to " + address + ":" + std::to_string(gamePort)))
      << run.report;
  EXPECT_TRUE(Has(test::LogMessages(run.output), "INFO Joining " + address + " as friend")) << run.output;
}

TEST(JoinDiscoveryTest, TheOnlyHostIsJoinedWithoutAnAddress) {
  test::ProgramEnvironment env;
  auto servers = host::MakeProgramServers();
  servers->BringUpFirstHalf(HostSettings("127.0.0.2"));
  ASSERT_TRUE(servers->BringUpSecondHalf());
  const friendRun_t run = RunFriend(With({"--join"}), "");
  servers->TakeDown();
  servers->StopGame();
  ExpectPlayedOn(run, "127.0.0.2", env.game);
  EXPECT_TRUE(Has(test::LogMessages(run.output), "INFO 1. host at 127.0.0.2  127.0.0.2 port " +
                                                     std::to_string(env.login) + "  version " + host::kVersion +
                                                     "  0 players"))
      << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("Which one?")) << "one host needs no question";
}

TEST(JoinDiscoveryTest, SeveralHostsAreListedAndTheChosenOneIsJoined) {
  test::ProgramEnvironment env;
  answeringOnly_t other(0x7F000002, env.discovery, host::kVersion);
  auto servers = host::MakeProgramServers();
  servers->BringUpFirstHalf(HostSettings("127.0.0.3"));
  ASSERT_TRUE(servers->BringUpSecondHalf());
  const friendRun_t run = RunFriend(With({"--join", "auto"}), "2\n");
  servers->TakeDown();
  servers->StopGame();
  ExpectPlayedOn(run, "127.0.0.3", env.game);
  const std::vector<std::string> lines = test::LogMessages(run.output);
  EXPECT_TRUE(Has(lines, std::string("INFO 1. elsewhere  127.0.0.2  version ") + host::kVersion + "  7 players"))
      << run.output;
  EXPECT_TRUE(Has(lines, "INFO 2. host at 127.0.0.3  127.0.0.3 port " + std::to_string(env.login) + "  version " +
                             host::kVersion + "  0 players"))
      << run.output;
  EXPECT_TRUE(Has(lines, "INFO Which one? Type its number (Enter: 1)")) << run.output;
}

TEST(JoinDiscoveryTest, AHostOfAnotherVersionIsListedAndNotJoined) {
  test::ProgramEnvironment env;
  // Only an answerer of another version exists here, with no servers: --join lists it and refuses
  // with status 1 before any client starts, while --list-hosts prints the same host without a log
  // prefix and exits 0.
  answeringOnly_t older(0x7F000002, env.discovery, "0.0.1");
  const friendRun_t join = RunFriend(With({"--join"}), "");
  EXPECT_EQ(1, join.status) << join.output;
  EXPECT_EQ("", join.report) << "no client was started";
  const std::vector<std::string> lines = test::LogMessages(join.output);
  EXPECT_TRUE(Has(lines, std::string("INFO 1. elsewhere  127.0.0.2  version 0.0.1 (this program: ") + host::kVersion +
                             ")  7 players"))
      << join.output;
  EXPECT_TRUE(Has(lines, std::string("ERROR Not joined: 127.0.0.2 runs version 0.0.1 and this program is version ") +
                             host::kVersion + "; both need the same version"))
      << join.output;

  const friendRun_t list = RunFriend(With({"--list-hosts"}), "");
  EXPECT_EQ(0, list.status) << list.output;
  EXPECT_EQ(std::string("1. elsewhere  127.0.0.2  version 0.0.1 (this program: ") + host::kVersion + ")  7 players\n",
            list.output);
}

TEST(JoinDiscoveryTest, WithNoHostTheLineSaysWhereItAsked) {
  test::ProgramEnvironment env;  // nothing answers on its discovery port
  const std::string port = std::to_string(env.discovery);
  // Both forms must fail with status 1, name the discovery port and the address asked, and point
  // at joining by address.
  for (const char* form : {"--join", "--list-hosts"}) {
    const friendRun_t run = RunFriend(With({form}), "");
    EXPECT_EQ(1, run.status) << form << "\n" << run.output;
    EXPECT_EQ("", run.report) << "no client was started";
    EXPECT_NE(std::string::npos, run.output.find("No host answered on UDP port " + port + ". Asked at: 127.255.255.255"))
        << form << "\n" << run.output;
    EXPECT_NE(std::string::npos, run.output.find("marrowspindle --join ADDRESS")) << form << "\n" << run.output;
  }
  // A malformed command line asks nobody.
  EXPECT_EQ(2, RunFriend({"--list-hosts", "--discover-on", "nowhere"}, "").status);
  // Status 2 also covers an address given to --join together with --discover-on.
  EXPECT_EQ(2, RunFriend({"--join", "127.0.0.2", "--discover-on", "127.255.255.255"}, "").status);
}

// The inodes of the UDP sockets this process holds.
std::set<std::string> OwnUdpSockets(std::uint16_t* boundPort, std::uint16_t port) {
  // Rows of /proc/net/udp (IPv4 only, header skipped) pair each socket's inode with its local
  // port; a descriptor of this process whose link reads "socket:[INODE]" marks that row as ours.
  // Descriptors that are not links give an empty target and match nothing. boundPort is written
  // only when one of our sockets is on `port`, so the caller sets it beforehand.
  std::set<std::string> udp;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);
  std::vector<std::pair<std::string, std::uint16_t>> rows;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // The port is the hex after the colon of "ADDRESS:PORT".
    rows.emplace_back(inode, static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
  }
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    for (const auto& row : rows) {
      if (target == "socket:[" + row.first + "]") {
        udp.insert(row.first);
        if (row.second == port) *boundPort = port;
      }
    }
  }
  return udp;
}

TEST(JoinDiscoveryTest, WithoutALanAddressNoUdpSocketIsOpen) {
  // The whole process is counted, so any other UDP socket open in the test process would fail the
  // empty case; with an address, exactly one socket must exist and be on the discovery port.
  for (const char* lan : {"", "127.0.0.2"}) {
    test::ProgramEnvironment env;
    auto servers = host::MakeProgramServers();
    servers->BringUpFirstHalf(HostSettings(lan));
    ASSERT_TRUE(servers->BringUpSecondHalf());
    std::uint16_t bound = 0;
    const std::set<std::string> sockets = OwnUdpSockets(&bound, env.discovery);
    if (*lan == '\0') {
      EXPECT_TRUE(sockets.empty()) << sockets.size() << " UDP sockets without lan_address";
    } else {
      EXPECT_EQ(1u, sockets.size());
      EXPECT_EQ(env.discovery, bound) << "the discovery port with lan_address set";
    }
    servers->TakeDown();
    servers->StopGame();
  }
}
#endif

}  // namespace
}  // namespace ms
