#include "game/select/account_bindings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

accountLogin_t Login(std::uint32_t uid, std::uint32_t address, std::uint32_t userID, std::uint32_t oneTimeKey) {
  return accountLogin_t{uid, "user" + std::to_string(uid), address, userID, oneTimeKey};
}

constexpr std::uint32_t kHost = 0x7F000001;
constexpr std::uint32_t kFriend = 0x7F000002;  // 127.0.0.2

TEST(AccountBindingsTest, AHelloIsBoundByItsPairThenByItsAddress) {
  accountBindings_t b;
  NoteAccountLogin(&b, Login(1, kHost, 11, 12), 0);
  NoteAccountLogin(&b, Login(7, kFriend, 71, 72), 10);
  NoteAccountLogin(&b, Login(8, kFriend, 81, 82), 20);

  // The pair decides, whatever the address: another login's pair binds to
  // that login's account.
  const accountLogin_t* got = BindHello(&b, 71, 72, kHost, 30);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(7u, got->uid);
  got = BindHello(&b, 12, 11, kFriend, 30);
  ASSERT_NE(nullptr, got) << "the two values in either order";
  EXPECT_EQ(1u, got->uid);
  // A pair lets in one connection; a second with it falls back to its
  // address: the latest login from there.
  got = BindHello(&b, 71, 72, kFriend, 40);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(8u, got->uid);
  // No pair, an address with no login: none.
  EXPECT_EQ(nullptr, BindHello(&b, 1, 2, 0x0A000001, 40));
}

TEST(AccountBindingsTest, LoginsExpireAndAreBounded) {
  accountBindings_t b;
  NoteAccountLogin(&b, Login(7, kFriend, 71, 72), 1000);
  EXPECT_NE(nullptr, BindHello(&b, 0, 0, kFriend, 1000 + kAccountLoginLifetimeMs - 1));
  EXPECT_EQ(nullptr, BindHello(&b, 71, 72, kFriend, 1000 + kAccountLoginLifetimeMs)) << "ten minutes later";
  EXPECT_TRUE(b.logins.empty());

  for (std::uint32_t i = 0; i < kAccountLoginsKept + 10; ++i) NoteAccountLogin(&b, Login(i + 2, i, i, i), 5);
  EXPECT_EQ(kAccountLoginsKept, b.logins.size());
  EXPECT_EQ(nullptr, BindHello(&b, 5, 5, 99999, 6)) << "the oldest went";
  const accountLogin_t* got = BindHello(&b, 10, 10, 99999, 6);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(12u, got->uid);
}

}  // namespace
