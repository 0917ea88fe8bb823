/*
 * Tests the router's JSON message helpers by building messages, parsing them back and classifying
 * them. A server-info entry is written as compact JSON with its members in a fixed order, and
 * ServerInfoFromJson reads it back. BuildSessionTokenOk answers a session token message by
 * renaming its kind and retargeting it, while copying uid and token unchanged. ClassifyMessage
 * sits in front of the readers: malformed or mistyped bodies give kInvalid, and unknown kinds give
 * kOther.
 */
#include "router/message.h"

#include <gtest/gtest.h>

namespace mz {
namespace {

// One fully filled server entry, shared by the writer test and the round-trip test, so the
// expected text below follows its values member by member.
ServerInfo AnnouncedEntry() {
  ServerInfo info;
  info.id = 102;
  info.address = ms::ParseAddress("127.0.0.1", 8001);
  info.current = 0;
  info.max = 10;
  info.age = 18;
  info.pk = 1;
  info.status = 1;
  info.queue = true;
  return info;
}

TEST(MessageTest, AnnouncedEntryIsWrittenCompactlyInOrder) {
  // The exact string pins both the member order and the absence of whitespace. The address is
  // written as one integer (127·2^24 + 1 = 2130706433), and the port is written separately.
  EXPECT_EQ(
      "{\"message\":\"server_info\",\"server\":{\"id\":102,\"ip\":2130706433,\"port\":8001,\"current\":0,"
      "\"max\":10,\"age\":18,\"pk\":1,\"status\":1,\"queue\":true}}",
      BuildServerInfoMessage(AnnouncedEntry()));
}

TEST(MessageTest, ServerInfoRoundTrips) {
  rapidjson::Document d = ParseMessage(BuildServerInfoMessage(AnnouncedEntry()));
  ASSERT_EQ(MessageKind::kServerInfo, ClassifyMessage(d));
  // The reader gets the inner "server" object, not the whole document. ClassifyMessage is asserted
  // first because it checks the members that the reader then uses.
  ServerInfo back = ServerInfoFromJson(d["server"]);
  EXPECT_EQ(102, back.id);
  EXPECT_EQ("127.0.0.1:8001", back.address.ToString());
  EXPECT_EQ(10, back.max);
  EXPECT_EQ(18, back.age);
  EXPECT_TRUE(back.queue);
}

TEST(MessageTest, MissingMembersReadAsZeroAndWideNumbersKeepLowBits) {
  // Here "id" 358 exceeds eight bits and "port" 73537 exceeds sixteen, while ip, max and queue are
  // absent.
  rapidjson::Document d = ParseMessage(R"({"message":"server_info","server":{"id":358,"port":73537}})");
  ASSERT_EQ(MessageKind::kServerInfo, ClassifyMessage(d));
  ServerInfo info = ServerInfoFromJson(d["server"]);
  EXPECT_EQ(102, info.id);        // 358 & 0xFF
  EXPECT_EQ(8001, info.address.Port());  // 73537 & 0xFFFF
  EXPECT_FALSE(info.queue);
  EXPECT_EQ(0, info.max);
}

TEST(MessageTest, SessionTokenOkKeepsUidAndTokenByteForByte) {
  // Uses values at or above 2^31 (4294967295 is the largest 32-bit unsigned value), so signed
  // 32-bit handling anywhere on the way would show in the text or in the decoded key.
  std::string token = BuildSessionTokenMessage("queue_server", 4294967295u, 123456789u, 3000000000u);
  EXPECT_EQ(
      "{\"message\":\"session_token\",\"target\":\"queue_server\",\"uid\":4294967295,"
      "\"token\":{\"userID\":123456789,\"oneTimeKey\":3000000000}}",
      token);
  rapidjson::Document d = ParseMessage(token);
  ASSERT_EQ(MessageKind::kSessionToken, ClassifyMessage(d));
  EXPECT_EQ(TokenKey(123456789u, 3000000000u), SessionTokenFromJson(d["token"]));
  // The answer keeps uid and token exactly but sets message to session_token_ok and target to
  // auth_server, whatever target the request named.
  EXPECT_EQ(
      "{\"message\":\"session_token_ok\",\"target\":\"auth_server\",\"uid\":4294967295,"
      "\"token\":{\"userID\":123456789,\"oneTimeKey\":3000000000}}",
      BuildSessionTokenOk(d));
}

TEST(MessageTest, CoordinatorMemberIsDroppedFromTheAnswer) {
  // The extra "coordinator" member must not be copied: the answer carries only message, target,
  // uid and token.
  rapidjson::Document d = ParseMessage(
      R"({"message":"session_token","coordinator":"x","target":"queue_server","uid":1,"token":{"userID":2,"oneTimeKey":3}})");
  ASSERT_EQ(MessageKind::kSessionToken, ClassifyMessage(d));
  EXPECT_EQ(
      R"({"message":"session_token_ok","target":"auth_server","uid":1,"token":{"userID":2,"oneTimeKey":3}})",
      BuildSessionTokenOk(d));
}

TEST(MessageTest, MalformedBodiesAreInvalidAndOtherKindsAreOther) {
  struct Case {
    const char* body;
    MessageKind want;
  };
  // Invalid covers text that is not JSON, a root that is not an object, a missing or non-string
  // kind, and known kinds whose members are missing or of the wrong type or sign. An empty token
  // object still classifies, as the last case shows.
  const Case kCases[] = {
      {"not json", MessageKind::kInvalid},
      {"[1,2]", MessageKind::kInvalid},
      {R"({"server":{}})", MessageKind::kInvalid},
      {R"({"message":7})", MessageKind::kInvalid},
      {R"({"message":"server_info"})", MessageKind::kInvalid},
      {R"({"message":"server_info","server":{"id":"102"}})", MessageKind::kInvalid},
      {R"({"message":"server_info","server":{"queue":1}})", MessageKind::kInvalid},
      {R"({"message":"server_info","server":{"ip":-1}})", MessageKind::kInvalid},
      {R"({"message":"session_token","uid":"1","token":{}})", MessageKind::kInvalid},
      {R"({"message":"session_token","uid":1,"token":[]})", MessageKind::kInvalid},
      {R"({"message":"session_token_ok","uid":1,"token":{"userID":-2}})", MessageKind::kInvalid},
      {R"({"message":"session_token_ok","uid":1})", MessageKind::kInvalid},
      {R"({"message":"hello"})", MessageKind::kOther},
      {R"({"message":"session_token_ok","uid":1,"token":{}})", MessageKind::kSessionTokenOk},
  };
  // The body is streamed into the failure message so that it names the case that broke.
  for (const Case& c : kCases) EXPECT_EQ(c.want, ClassifyMessage(ParseMessage(c.body))) << c.body;
}

}  // namespace
}  // namespace mz
