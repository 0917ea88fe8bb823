// The login server while friends may join over the home network: accounts
// other than the settings' one are checked as database jobs, failed logins
// are throttled per address, every login is told to the game side, and a
// client is offered the address it reached. 127.0.0.2 stands for the home
// network's address of this computer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "common/byte_order.h"
#include "common/socket_address.h"
#include "login/database.h"
#include "login/login_throttle.h"
#include "tests/login/login_fixture.h"
#include "tests/support/test_support.h"

namespace ms::test {
namespace {

constexpr std::uint32_t kLan = 0x7F000002;
constexpr std::uint32_t kGuesser = 0x7F000003;

class HomeNetworkLoginTest : public LoginFixture {
 protected:
  void SetUp() override {
    homeNetwork_ = true;
    jobs_ = &jobs_storage_;
    secondAddress_ = "127.0.0.2";
    // Stands for the account book: known names with their passwords; a new
    // name is made while accounts are open.
    accountCheck_ = [this](mz::Database::Driver*, void** result, void** request) {
      const auto* login = static_cast<const mz::auth::LoginRequest*>(*request);
      std::uint32_t uid = mz::auth::kNoUid;
      auto it = accounts_.find(login->userName);
      if (it != accounts_.end()) {
        if (it->second.first == login->password) uid = it->second.second;
      } else if (open_ && !login->userName.empty()) {
        uid = nextUid_++;
        accounts_[login->userName] = {login->password, uid};
      }
      *result = new std::uint32_t(uid);
      return true;
    };
    clientDeadlineMs_ = 10 * 60 * 1000;
    StartServer();
    Announce(QueueEntry(102, 8001));
    Pass();
  }

  std::unique_ptr<tools::LoginClient> GreetedFrom(std::uint32_t to, std::uint32_t from) {
    auto client = std::make_unique<tools::LoginClient>(Ciphers());
    EXPECT_TRUE(client->Connect(to, server_->port(), from));
    EXPECT_TRUE(PassUntilReadable(*client));
    EXPECT_TRUE(client->ReadGreeting(kWaitMs));
    return client;
  }
  tools::LoginReply::Kind LoginAs(tools::LoginClient& client, const std::string& user, const std::string& password) {
    tools::LoginReply reply;
    EXPECT_TRUE(Exchange(client, Seal(tools::LoginRequestBody(Ciphers(), user, password)), &reply));
    if (reply.kind == tools::LoginReply::kAccepted) client.SetLoginKeys(reply.loginKeyA, reply.loginKeyB);
    return reply.kind;
  }
  // The login in one go from `from` to `to`.
  tools::LoginReply::Kind Attempt(const std::string& user, const std::string& password, std::uint32_t to = kLan,
                                  std::uint32_t from = kLan) {
    auto client = GreetedFrom(to, from);
    return LoginAs(*client, user, password);
  }

  mz::Database::JobQueue jobs_storage_;
  std::map<std::string, std::pair<std::string, std::uint32_t>> accounts_ = {{"ada", {"lovelace", 5}}};
  bool open_ = false;
  std::uint32_t nextUid_ = 6;
};

TEST_F(HomeNetworkLoginTest, AccountCases) {
  using K = tools::LoginReply::Kind;
  struct Case {
    const char* user;
    const char* password;
    bool open;
    std::uint32_t from;
    K want;
  };
  const Case kCases[] = {
      {"ada", "lovelace", false, kLan, K::kAccepted},
      {"ada", "wrong", false, kLan, K::kRefused},
      {"grace", "hopper", false, kLan, K::kRefused},  // a new name while accounts are closed
      {"grace", "hopper", true, kLan, K::kAccepted},  // made at its first login while open
      {"grace", "hopper", false, kLan, K::kAccepted},  // and it stays
      {"", "x", true, kLan, K::kRefused},               // an empty name
      // The settings' account from this computer's loopback, not from the
      // home network's address.
      {"player", "secret", false, 0x7F000001, K::kAccepted},
  };
  for (const Case& c : kCases) {
    open_ = c.open;
    EXPECT_EQ(c.want, Attempt(c.user, c.password, c.from == 0x7F000001 ? 0x7F000001 : kLan, c.from))
        << c.user << "/" << c.password;
  }
}

TEST_F(HomeNetworkLoginTest, FiveFailuresInAMinuteRefuseTheAddressForAMinute) {
  // Each failure leaves one line with the name and the address (never the
  // password); the block adds its own.
  testing::internal::CaptureStdout();
  for (int i = 0; i < mz::auth::kThrottleFailures; ++i) {
    EXPECT_EQ(tools::LoginReply::kRefused, Attempt("ada", "guess" + std::to_string(i), kLan, kGuesser)) << i;
  }
  const std::string output = testing::internal::GetCapturedStdout();
  std::vector<std::string> want(mz::auth::kThrottleFailures,
                                "WARN Failed login as \"ada\" from 127.0.0.3: wrong name or password");
  want.push_back("WARN Too many failed logins from 127.0.0.3: its logins are refused for " +
                 std::to_string(mz::auth::kThrottleBlockMs / 1000) + " seconds");
  std::vector<std::string> lines = LogMessages(output);
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("connection from") != std::string::npos; }),
              lines.end());
  EXPECT_EQ(want, lines);
  EXPECT_EQ(std::string::npos, output.find("guess"));
  // The sixth, with the right password: refused without a check.
  EXPECT_EQ(tools::LoginReply::kRefused, Attempt("ada", "lovelace", kLan, kGuesser));
  EXPECT_EQ(tools::LoginReply::kAccepted, Attempt("ada", "lovelace", kLan, kLan)) << "another address is not held";
  clock_.Advance(mz::auth::kThrottleBlockMs - 1);
  EXPECT_EQ(tools::LoginReply::kRefused, Attempt("ada", "lovelace", kLan, kGuesser));
  clock_.Advance(1);
  EXPECT_EQ(tools::LoginReply::kAccepted, Attempt("ada", "lovelace", kLan, kGuesser)) << "lifted after the minute";
}

// Each client is offered the address it reached; every login is told to the
// game side with its account, address and token pair.
TEST_F(HomeNetworkLoginTest, TheOfferedAddressIsTheOneReachedAndLoginsAreTold) {
  for (std::uint32_t reached : {kLan, 0x7F000001u}) {
    auto client = GreetedFrom(reached, reached);
    ASSERT_EQ(tools::LoginReply::kAccepted, LoginAs(*client, reached == kLan ? "ada" : "player",
                                                    reached == kLan ? "lovelace" : "secret"));
    std::string text;
    ASSERT_TRUE(router_.Receive("game_server", &text));
    const rapidjson::Document body = mz::ParseMessage(text);
    ASSERT_EQ(mz::MessageKind::kAccountLogin, mz::ClassifyMessage(body)) << text;
    const mz::AccountLogin told = mz::AccountLoginFromJson(body);
    EXPECT_EQ(reached == kLan ? 5u : 1u, told.uid);
    EXPECT_EQ(reached == kLan ? "ada" : "player", told.user);
    EXPECT_EQ(reached, told.address);

    tools::LoginReply reply;
    ASSERT_TRUE(Exchange(*client, Seal(tools::ServerListRequestBody(client->loginKeyA(), client->loginKeyB())), &reply));
    ASSERT_EQ(1u, reply.servers.size());
    EXPECT_EQ(reached, LoadBE32(reply.servers[0].address));
    EXPECT_EQ(8001u, reply.servers[0].port);

    ASSERT_TRUE(client->SendSealed(tools::ServerLoginRequestBody(client->loginKeyA(), client->loginKeyB(), 102)));
    bool announced = false;
    for (int i = 0; i < kMaxPasses && !announced; ++i) {
      Pass();
      announced = router_.Receive("queue_server", &text);
    }
    ASSERT_TRUE(announced);
    const rapidjson::Document token = mz::ParseMessage(text);
    EXPECT_EQ(told.userID, token["token"]["userID"].GetUint());
    EXPECT_EQ(told.oneTimeKey, token["token"]["oneTimeKey"].GetUint());
  }
}

}  // namespace
}  // namespace ms::test
