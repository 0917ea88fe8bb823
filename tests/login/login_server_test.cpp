/*
 * Drives the login server from outside through LoginFixture: a test client connects, reads the
 * greeting, and sends frames sealed with the fixture's ciphers, and each server reply is opened
 * with OpenLoginReply. Nothing runs by itself: each Pass() lets the server take one step, so every
 * test alternates sending with passes until something is readable or the connection closes.
 * Messages between the server and its peers go through router_ under endpoint names: session
 * tokens go out to "queue_server" or "game_server", and confirmations come back on "auth_server".
 * The confirmation is what releases the final reply to the client.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/login/login_fixture.h"
#include "tests/support/test_support.h"

namespace ms::test {
namespace {

using tools::LoginReply;

// Reads four bytes as a little-endian unsigned value, lowest byte first: b[at] = 0x01 and b[at +
// 1] = 0x02, with zeros after them, give 0x00000201. The caller must make sure at + 3 is inside b.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Checks the half-open range [from, to), so an empty range (from == to) counts as all zero.
bool AllZero(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// Adds frame reading, token waiting and login bodies for the credentials to the fixture's server,
// client and router.
class LoginServerTest : public LoginFixture {
 protected:
  // Reads one whole frame after running passes until it comes, and opens it.
  std::vector<std::uint8_t> NextFrame(tools::LoginClient& client, LoginReply* reply) {
    // Stays empty if nothing arrives, and the size check below then returns it without opening it.
    std::vector<std::uint8_t> frame;
    EXPECT_TRUE(PassUntilReadable(client));
    EXPECT_TRUE(client.ReadFrame(&frame, kWaitMs));
    // Every frame begins with a two-byte length, so a frame shorter than that has no payload, and
    // reply is left as the caller passed it.
    if (frame.size() < 2) return frame;
    // Only the payload after the two length bytes is handed over, and it is opened with the login
    // cipher. The whole frame is still returned so callers can check its size and length field.
    EXPECT_TRUE(tools::OpenLoginReply(Ciphers().login, frame.data() + 2, frame.size() - 2, reply));
    return frame;
  }
  // The next message the server sent to "queue_server", running passes until it comes.
  std::string NextTokenMessage() {
    std::string text;
    // Stops after kMaxPasses passes, and text is then empty, so a token that never comes fails the
    // callers' later parse and classify checks instead of hanging the test.
    for (int i = 0; i < kMaxPasses && !router_.Receive("queue_server", &text); ++i) Pass();
    return text;
  }
  // Builds the plain login request for the given user and password with the fixture's ciphers.
  // Callers seal it, or resize it and pass it to RawLoginFrame.
  std::vector<std::uint8_t> LoginBody(const std::string& user, const std::string& password) const {
    return tools::LoginRequestBody(Ciphers(), user, password);
  }
};

TEST_F(LoginServerTest, GreetingIsElevenBytesInTheClear) {
  StartServer();
  auto client = Connect();
  // The greeting is the only data here that is not wrapped in a sealed frame, so it is read as
  // exact raw bytes rather than with ReadFrame.
  ASSERT_TRUE(PassUntilReadable(*client));
  std::uint8_t greeting[11];
  ASSERT_TRUE(client->connection().ReceiveExact(greeting, sizeof(greeting), kWaitMs));
  const std::uint8_t want[11] = {0x0B, 0x00, 0x00, 0x01, 0x0E, 0xAD, 0xDE, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(want, want + 11), std::vector<std::uint8_t>(greeting, greeting + 11));
  // Two more passes give the server the chance to send again, and the socket must still be empty.
  Pass(2);
  EXPECT_FALSE(client->connection().Readable(0)) << "the greeting goes out once";
}

TEST_F(LoginServerTest, LoginAcceptedIsFiftyBytes) {
  StartServer();
  auto client = Greeted();
  ASSERT_TRUE(client->SendFrame(Seal(LoginBody("player", "secret"))));
  LoginReply reply;
  std::vector<std::uint8_t> frame = NextFrame(*client, &reply);
  ASSERT_EQ(50u, frame.size());
  // The two length bytes are little-endian and count themselves: 50 and 0 for a 50-byte frame.
  EXPECT_EQ(50, frame[0]);
  EXPECT_EQ(0, frame[1]);
  ASSERT_EQ(LoginReply::kAccepted, reply.kind);
  EXPECT_TRUE(reply.checksumOk);
  // 03, loginKeyA, loginKeyB, 29 zero bytes, 2 padding bytes, checksum, 4 zero bytes.
  EXPECT_EQ(0x03, reply.plain[0]);
  // Bytes 1 to 8 hold the two four-byte keys, so the zero run starts at 9 and covers the 29 zero
  // bytes and 2 padding bytes before the checksum at 40 to 43.
  EXPECT_TRUE(AllZero(reply.plain, 9, 40));
  EXPECT_TRUE(AllZero(reply.plain, 44, 48));
  EXPECT_NE(reply.loginKeyA, reply.loginKeyB);
}

TEST_F(LoginServerTest, LoginRefusedIsEighteenBytesAndTheClientStaysInert) {
  StartServer();
  auto client = Greeted();
  ASSERT_TRUE(client->SendFrame(Seal(LoginBody("player", "wrong"))));
  LoginReply reply;
  std::vector<std::uint8_t> frame = NextFrame(*client, &reply);
  ASSERT_EQ(18u, frame.size());
  EXPECT_EQ(18, frame[0]);
  ASSERT_EQ(LoginReply::kRefused, reply.kind);
  EXPECT_EQ(2, reply.reason);
  // The refusal body is zero apart from the reason at byte 1 and the four-byte value at bytes 8 to
  // 11.
  EXPECT_TRUE(AllZero(reply.plain, 2, 8));
  EXPECT_EQ(0x00000201u, U32(reply.plain, 8));
  EXPECT_TRUE(AllZero(reply.plain, 12, 16));

  // A refused client reacts to nothing, not even to frames that would close
  // a logged-in one.
  ASSERT_TRUE(client->SendFrame(Seal(tools::ServerListRequestBody(0, 0))));
  // These are the right credentials (test LoginAcceptedIsFiftyBytes accepts them), and they still
  // get no answer after a refusal.
  ASSERT_TRUE(client->SendFrame(Seal(LoginBody("player", "secret"))));
  Pass(5);
  EXPECT_FALSE(client->connection().Readable(0));
}

TEST_F(LoginServerTest, ServerListCarriesTheAnnouncedEntry) {
  StartServer();
  Announce(QueueEntry(102, 8001));
  auto client = LoggedIn();
  ASSERT_TRUE(client->SendSealed(tools::ServerListRequestBody(client->loginKeyA(), client->loginKeyB())));
  LoginReply reply;
  std::vector<std::uint8_t> frame = NextFrame(*client, &reply);
  // One server entry gives 34 bytes: 24 bytes of opcode, count and entry, 4 unchecked bytes at 24
  // to 27, 4 zero bytes, plus the 2-byte length.
  ASSERT_EQ(34u, frame.size());
  ASSERT_EQ(LoginReply::kServerList, reply.kind);
  EXPECT_TRUE(reply.checksumOk);
  const std::vector<std::uint8_t> want = {0x04, 0x01, 0x00,                          // opcode, count, 0
                                          102,  0x7F, 0x00, 0x00, 0x01,              // id, address
                                          0x41, 0x1F, 0x00, 0x00,                    // port 8001
                                          18,   1,    0x00, 0x00, 0x0A, 0x00, 1,     // age, pk, current, max, status
                                          0,    0,    0,    0,    0};                // padding
  EXPECT_EQ(want, std::vector<std::uint8_t>(reply.plain.begin(), reply.plain.begin() + 24));
  EXPECT_TRUE(AllZero(reply.plain, 28, 32));
}

TEST_F(LoginServerTest, ListRequestsRepeatAndOtherOpcodesAreIgnored) {
  StartServer();
  Announce(QueueEntry(102, 8001));
  auto client = LoggedIn();
  std::vector<std::uint8_t> other = tools::ServerListRequestBody(client->loginKeyA(), client->loginKeyB());
  // Same body with only the opcode byte changed, so an unanswered request shows that opcode 0x07
  // is dropped without closing the connection.
  other[0] = 0x07;
  ASSERT_TRUE(client->SendSealed(other));
  Pass(3);
  EXPECT_FALSE(client->connection().Readable(0));
  // Two rounds show that the server answers a list request again and again, not just once.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client->SendSealed(tools::ServerListRequestBody(client->loginKeyA(), client->loginKeyB())));
    LoginReply reply;
    NextFrame(*client, &reply);
    EXPECT_EQ(LoginReply::kServerList, reply.kind) << "request " << i;
    EXPECT_EQ(1u, reply.servers.size());
  }
}

TEST_F(LoginServerTest, ListCarriesAtMostSixServers) {
  StartServer();
  // Eight servers are announced but the list holds only six.
  for (std::uint8_t id = 1; id <= 8; ++id) Announce(QueueEntry(id, 8001));
  auto client = LoggedIn();
  ASSERT_TRUE(client->SendSealed(tools::ServerListRequestBody(client->loginKeyA(), client->loginKeyB())));
  LoginReply reply;
  std::vector<std::uint8_t> frame = NextFrame(*client, &reply);
  // That is 80 bytes more than the one-entry list (34 bytes), which is five more entries of 16
  // bytes each.
  EXPECT_EQ(114u, frame.size());
  ASSERT_EQ(LoginReply::kServerList, reply.kind);
  EXPECT_TRUE(reply.checksumOk);
  std::set<int> ids;
  for (const auto& entry : reply.servers) ids.insert(entry.id);
  EXPECT_EQ(6u, ids.size());
  // Which six of the eight ids are picked is not fixed, only that they are distinct and come from
  // the announced range.
  EXPECT_GE(*ids.begin(), 1);
  EXPECT_LE(*ids.rbegin(), 8);
}

TEST_F(LoginServerTest, MalformedFramesCloseTheConnection) {
  StartServer();
  const tools::LoginCiphers ciphers = Ciphers();
  // Builds a well-formed login body, cuts or pads it with zeros to size, and puts marker in byte
  // 31. It is encrypted with RawLoginFrame rather than Seal, so the size is sent exactly as given.
  auto login = [&](std::size_t size, std::uint8_t marker) {
    std::vector<std::uint8_t> body = LoginBody("player", "secret");
    body.resize(size, 0);
    body[31] = marker;
    return tools::RawLoginFrame(ciphers.login, body);
  };
  struct Case {
    const char* name;
    bool loggedIn;
    std::function<std::vector<std::uint8_t>(const tools::LoginClient&)> frame;
  };
  // Each case breaks one rule: a login body one byte below 40, or of 32 bytes; marker 9 instead of
  // 8; a list request before login; a length field of 1, which is below its own two bytes; a
  // 136-byte body; a wrong key; an 8-byte list request; server id 0. The loggedIn cases need a
  // logged-in client first.
  const Case kCases[] = {
      {"login request of 39 bytes", false, [&](const tools::LoginClient&) { return login(39, 8); }},
      {"login request marker 9", false, [&](const tools::LoginClient&) { return login(40, 9); }},
      {"login request of 32 bytes", false, [&](const tools::LoginClient&) { return login(32, 8); }},
      {"list request before login", false,
       [&](const tools::LoginClient&) { return Seal(tools::ServerListRequestBody(0, 0)); }},
      {"length field below its header", false,
       [&](const tools::LoginClient&) { return std::vector<std::uint8_t>{0x01, 0x00, 0x00}; }},
      {"frame larger than the buffer", false,
       [&](const tools::LoginClient&) { return tools::RawLoginFrame(ciphers.login, std::vector<std::uint8_t>(136)); }},
      {"list request with a wrong loginKeyB", true,
       [&](const tools::LoginClient& c) {
         // Flipping the lowest bit changes loginKeyB and nothing else.
         return Seal(tools::ServerListRequestBody(c.loginKeyA(), c.loginKeyB() ^ 1));
       }},
      {"list request of 8 bytes", true,
       [&](const tools::LoginClient& c) {
         std::vector<std::uint8_t> body = tools::ServerListRequestBody(c.loginKeyA(), c.loginKeyB());
         body.resize(8);
         return tools::RawLoginFrame(ciphers.login, body);
       }},
      {"server login with id 0", true,
       [&](const tools::LoginClient& c) {
         return Seal(tools::ServerLoginRequestBody(c.loginKeyA(), c.loginKeyB(), 0));
       }},
      {"server login with a wrong loginKeyA", true,
       [&](const tools::LoginClient& c) {
         // Only loginKeyA is off by one, and server 102 is a valid id otherwise.
         return Seal(tools::ServerLoginRequestBody(c.loginKeyA() + 1, c.loginKeyB(), 102));
       }},
  };
  for (const Case& c : kCases) {
    // Each case gets a fresh connection, because every case is expected to end with the server
    // closing it.
    auto client = c.loggedIn ? LoggedIn() : Greeted();
    ASSERT_TRUE(client->SendFrame(c.frame(*client))) << c.name;
    EXPECT_TRUE(PassUntilClosed(*client)) << c.name;
  }
}

TEST_F(LoginServerTest, FullLengthNamesAreTakenWhole) {
  // A 14-character user name and a 16-character password are accepted whole, with no terminating
  // byte needed and no characters cut off.
  settings_.accountUser = "abcdefghijklmn";             // 14
  settings_.accountPassword = "ABCDEFGHIJKLMNOP";       // 16
  StartServer();
  struct Case {
    const char* user;
    const char* password;
    std::size_t bodySize;
    LoginReply::Kind want;
  };
  // A body padded to 48 bytes is still accepted. Losing one character of either the user or the
  // password is refused, and so is a different capital letter, so the comparison is exact and
  // case-sensitive.
  const Case kCases[] = {
      {"abcdefghijklmn", "ABCDEFGHIJKLMNOP", 40, LoginReply::kAccepted},
      {"abcdefghijklmn", "ABCDEFGHIJKLMNOP", 48, LoginReply::kAccepted},
      {"abcdefghijklm", "ABCDEFGHIJKLMNOP", 40, LoginReply::kRefused},
      {"abcdefghijklmn", "ABCDEFGHIJKLMNO", 40, LoginReply::kRefused},
      {"Abcdefghijklmn", "ABCDEFGHIJKLMNOP", 40, LoginReply::kRefused},
  };
  for (const Case& c : kCases) {
    auto client = Greeted();
    std::vector<std::uint8_t> body = LoginBody(c.user, c.password);
    body.resize(c.bodySize, 0);
    LoginReply reply;
    ASSERT_TRUE(Exchange(*client, tools::RawLoginFrame(Ciphers().login, body), &reply)) << c.user;
    EXPECT_EQ(c.want, reply.kind) << c.user << " / " << c.password << " in " << c.bodySize;
  }
}

TEST_F(LoginServerTest, PlayViaQueueCarriesTheTokenPairAndServerId) {
  StartServer();
  // Started with all endpoints present, the server does not use the coordinator. Compare the last
  // test, where game_server is missing.
  EXPECT_FALSE(server_->useCoordinator());
  Announce(QueueEntry(102, 8001));
  auto client = LoggedIn();
  // Asks to play on announced server 102, which is a queue server, so the session token goes to
  // "queue_server".
  ASSERT_TRUE(client->SendSealed(tools::ServerLoginRequestBody(client->loginKeyA(), client->loginKeyB(), 102)));
  std::string text = NextTokenMessage();
  rapidjson::Document token = mz::ParseMessage(text);
  ASSERT_EQ(mz::MessageKind::kSessionToken, mz::ClassifyMessage(token)) << text;
  EXPECT_STREQ("queue_server", token["target"].GetString());
  // uid 1 identifies this client's pending request, and the confirmation must carry the same uid.
  EXPECT_EQ(1u, mz::ReadUnsigned(token, "uid"));
  auto userID = static_cast<std::uint32_t>(mz::ReadUnsigned(token["token"], "userID"));
  auto oneTimeKey = static_cast<std::uint32_t>(mz::ReadUnsigned(token["token"], "oneTimeKey"));

  // A confirmation for another uid changes nothing.
  router_.Send("auth_server", R"({"message":"session_token_ok","target":"auth_server","uid":7,"token":{}})");
  Pass(3);
  EXPECT_FALSE(client->connection().Readable(0));

  // BuildSessionTokenOk answers the token with a confirmation for its own uid. Only after this
  // does the client get its final reply.
  ASSERT_TRUE(router_.Send("auth_server", mz::BuildSessionTokenOk(token)));
  LoginReply reply;
  std::vector<std::uint8_t> frame = NextFrame(*client, &reply);
  // The 26-byte reply carries the token's userID and oneTimeKey and the requested server id. After
  // sending it the server closes the connection.
  EXPECT_EQ(26u, frame.size());
  ASSERT_EQ(LoginReply::kPlayViaQueue, reply.kind);
  EXPECT_TRUE(reply.checksumOk);
  EXPECT_EQ(oneTimeKey, reply.oneTimeKey);
  EXPECT_EQ(userID, reply.userID);
  EXPECT_EQ(102, reply.serverId);
  EXPECT_TRUE(PassUntilClosed(*client)) << "the client is removed after the final packet";
}

TEST_F(LoginServerTest, PlayDirectCarriesTheServerAddress) {
  StartServer();
  mz::ServerInfo direct = QueueEntry(7, 8102);
  // Announcing a server with queue set to false makes the token go to "game_server" instead of
  // "queue_server".
  direct.queue = false;
  Announce(direct);
  auto client = LoggedIn();
  ASSERT_TRUE(client->SendSealed(tools::ServerLoginRequestBody(client->loginKeyA(), client->loginKeyB(), 7)));
  std::string text;
  // Waits up to kMaxPasses passes for the token on the game server's endpoint.
  for (int i = 0; i < kMaxPasses && !router_.Receive("game_server", &text); ++i) Pass();
  rapidjson::Document token = mz::ParseMessage(text);
  ASSERT_EQ(mz::MessageKind::kSessionToken, mz::ClassifyMessage(token)) << text;
  EXPECT_STREQ("game_server", token["target"].GetString());
  ASSERT_TRUE(router_.Send("auth_server", mz::BuildSessionTokenOk(token)));
  LoginReply reply;
  std::vector<std::uint8_t> frame = NextFrame(*client, &reply);
  EXPECT_EQ(34u, frame.size());
  ASSERT_EQ(LoginReply::kPlayDirect, reply.kind);
  // The direct reply carries the announced server's address bytes and port 8102 itself, instead of
  // a server id.
  EXPECT_EQ((std::vector<std::uint8_t>{0x7F, 0, 0, 1}), std::vector<std::uint8_t>(reply.address, reply.address + 4));
  EXPECT_EQ(8102u, reply.port);
  EXPECT_EQ(mz::ReadUnsigned(token["token"], "userID"), reply.userID);
  EXPECT_EQ(mz::ReadUnsigned(token["token"], "oneTimeKey"), reply.oneTimeKey);
}

TEST_F(LoginServerTest, UnknownServerIdWarnsTwiceAndStillGoesThroughTheQueue) {
  // Captures stdout from here on, so the server's warnings can be counted below.
  testing::internal::CaptureStdout();
  StartServer();
  auto client = LoggedIn();
  // No server is announced, so id 55 is unknown. The token still goes to the queue and the reply
  // still names server 55.
  ASSERT_TRUE(client->SendSealed(tools::ServerLoginRequestBody(client->loginKeyA(), client->loginKeyB(), 55)));
  std::string text = NextTokenMessage();
  rapidjson::Document token = mz::ParseMessage(text);
  ASSERT_EQ(mz::MessageKind::kSessionToken, mz::ClassifyMessage(token)) << text;
  EXPECT_STREQ("queue_server", token["target"].GetString());
  ASSERT_TRUE(router_.Send("auth_server", mz::BuildSessionTokenOk(token)));
  LoginReply reply;
  NextFrame(*client, &reply);
  std::vector<std::string> lines = LogMessages(testing::internal::GetCapturedStdout());
  ASSERT_EQ(LoginReply::kPlayViaQueue, reply.kind);
  EXPECT_EQ(55, reply.serverId);
  // The same warning must appear exactly twice during one play request.
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "WARN tried to get info for a non-existant server with ID 55"));
}

// A client built with another login key or credentials key: the program
// says so once per connection, naming neither key.
TEST_F(LoginServerTest, AClientWithOtherKeysIsToldOfOnceNamingNoKey) {
  StartServer();
  // Eight bytes that differ from the fixture's credentials key.
  const std::uint8_t otherCredentials[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const struct {
    const char* what;
    const char* loginKey;
    const std::uint8_t* credentialsKey;
  } kCases[] = {
      {"login key", "another-login-key-20", settings_.credentialsKey},
      {"credentials key", "0123456789abcdefghij", otherCredentials},
  };
  // The one log line expected per connection. It is found by its text after the client label.
  const std::string warning =
      "] its login cannot be read: the login key or the credentials key does not match this client; see READ-ME";
  for (const auto& c : kCases) {
    testing::internal::CaptureStdout();
    std::uint8_t key[8];
    // Copies the case's credentials key into a local 8-byte array before the ciphers are built
    // from it.
    std::copy(c.credentialsKey, c.credentialsKey + 8, key);
    const tools::LoginCiphers other = tools::MakeLoginCiphers(c.loginKey, key);
    tools::LoginClient client(other);
    ASSERT_TRUE(client.Connect(server_->port())) << c.what;
    ASSERT_TRUE(PassUntilReadable(client)) << c.what;
    ASSERT_TRUE(client.ReadGreeting(kWaitMs)) << c.what;
    // Two login attempts on the same connection must still produce only one warning.
    for (int i = 0; i < 2; ++i) {
      client.SendSealed(tools::LoginRequestBody(other, settings_.accountUser, settings_.accountPassword));
      Pass(5);
    }
    const std::vector<std::string> lines = LogMessages(testing::internal::GetCapturedStdout());
    std::vector<std::string> warnings;
    for (const std::string& l : lines) {
      if (l.find(warning) != std::string::npos) warnings.push_back(l);
    }
    ASSERT_EQ(1u, warnings.size()) << c.what;
    // rfind(..., 0) finds the prefix only at position 0, so this checks that the line begins with
    // the client label.
    EXPECT_EQ(0u, warnings[0].rfind("WARN [client ", 0)) << warnings[0];
    // No log line may contain either login key string or the account password, which is "secret"
    // (test LoginAcceptedIsFiftyBytes logs in with it).
    for (const char* secret : {"another-login-key-20", "0123456789abcdefghij", "secret"}) {
      for (const std::string& l : lines) EXPECT_EQ(std::string::npos, l.find(secret)) << l;
    }
  }

  // The right keys: no warning.
  testing::internal::CaptureStdout();
  // A normal login with the fixture's own keys must not log the warning.
  LoggedIn();
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string::npos, output.find(warning)) << output;
}

TEST_F(LoginServerTest, WithoutTheGameServerEndpointTokensGoToTheCoordinator) {
  // Only the "queue_server" endpoint is given, so the server switches to the coordinator.
  StartServer({"queue_server"});
  EXPECT_TRUE(server_->useCoordinator());
  Announce(QueueEntry(102, 8001));
  auto client = LoggedIn();
  ASSERT_TRUE(client->SendSealed(tools::ServerLoginRequestBody(client->loginKeyA(), client->loginKeyB(), 102)));
  Pass(5);
  std::string text;
  // With the coordinator in use, no token shows up on "queue_server", and the client gets nothing
  // until a confirmation comes.
  EXPECT_FALSE(router_.Receive("queue_server", &text)) << text;
  EXPECT_FALSE(client->connection().Readable(0)) << "the client waits for a confirmation";
}

}  // namespace
}  // namespace ms::test
