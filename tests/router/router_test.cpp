/*
 * Tests the named-mailbox Router: Register creates a mailbox for an exact name, Send appends to
 * it, and Receive takes messages out in the order they were sent. Sending to or receiving from a
 * name never registered fails. A second Register of the same name leaves queued messages in place.
 * Concurrent senders keep each sender's order, and Instance returns one shared router.
 */
#include "router/router.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace mz {
namespace {

TEST(RouterTest, MessagesArriveInSendOrder) {
  Router router;
  ASSERT_TRUE(router.Register("auth_server"));
  for (const char* m : {"one", "two", "three"}) EXPECT_TRUE(router.Send("auth_server", m));
  std::string out;
  for (const char* m : {"one", "two", "three"}) {
    ASSERT_TRUE(router.Receive("auth_server", &out));
    EXPECT_EQ(m, out);
  }
  // A failed Receive must leave the output string as it was, so a sentinel is set first.
  out = "untouched";
  EXPECT_FALSE(router.Receive("auth_server", &out));
  EXPECT_EQ("untouched", out);
}

TEST(RouterTest, RegisterTwiceKeepsTheFirstMailbox) {
  Router router;
  EXPECT_TRUE(router.Register("queue_server"));
  ASSERT_TRUE(router.Send("queue_server", "kept"));
  EXPECT_TRUE(router.Register("queue_server"));
  std::string out;
  ASSERT_TRUE(router.Receive("queue_server", &out));
  EXPECT_EQ("kept", out);
}

TEST(RouterTest, UnknownAndDifferentlyCasedNamesAreOtherEndpoints) {
  Router router;
  router.Register("game_server");
  EXPECT_FALSE(router.Send("auth_coordinator", "x"));
  // Names compare case-sensitively, so this differently cased name counts as unregistered.
  EXPECT_FALSE(router.IsRegistered("Game_server"));
  EXPECT_FALSE(router.Send("Game_server", "x"));
  std::string out;
  EXPECT_FALSE(router.Receive("never_registered", &out));
  EXPECT_TRUE(router.IsRegistered("game_server"));
}

TEST(RouterTest, ConcurrentSendersLoseNothing) {
  Router router;
  router.Register("auth_server");
  const int kEach = 2000;
  auto sender = [&](char tag) {
    for (int i = 0; i < kEach; ++i) router.Send("auth_server", std::string(1, tag) + std::to_string(i));
  };
  std::thread a(sender, 'a');
  std::thread b(sender, 'b');
  a.join();
  b.join();
  // Each sender's numbers must come out in increasing order with none missing; the two streams may
  // interleave in any way.
  int nextA = 0, nextB = 0;
  std::string out;
  while (router.Receive("auth_server", &out)) {
    int n = std::stoi(out.substr(1));
    if (out[0] == 'a') {
      EXPECT_EQ(nextA++, n);
    } else {
      EXPECT_EQ(nextB++, n);
    }
  }
  EXPECT_EQ(kEach, nextA);
  EXPECT_EQ(kEach, nextB);
}

TEST(RouterTest, InstanceIsOneRouter) { EXPECT_EQ(&Router::Instance(), &Router::Instance()); }

}  // namespace
}  // namespace mz
