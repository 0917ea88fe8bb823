/*
 * Tests reading settings from environment variables alone. LoadSettings fills a Settings that
 * starts from DefaultSettings and leaves fields no variable names as the caller set them. On a bad
 * value it returns false and puts the variable's name in its out string. The fixture clears every
 * setting's variable before and after each test, so test order cannot change results.
 */
#include "common/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"

namespace ms {
namespace {

class SettingsTest : public testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (std::size_t i = 0; i < kSettingFieldCount; ++i) platform::SetEnvironment(kSettingFields[i].variable, "");
  }
};

TEST_F(SettingsTest, DefaultsWhenNothingIsSet) {
  Settings s = DefaultSettings();
  std::string bad;
  ASSERT_TRUE(LoadSettings(&s, &bad));
  EXPECT_EQ(kDefaultAccountUser, s.accountUser);
  EXPECT_EQ(20u, s.loginKey.size());
  EXPECT_EQ(0xDC, s.dhPrime[0]);
  EXPECT_EQ(0xB3, s.dhPrime[63]);
  EXPECT_EQ(0x4D, s.credentialsKey[0]);
  EXPECT_EQ("characters.sqlite", s.database) << "characters are kept by default";
  // No port variable is set and DefaultSettings leaves ports at 0, so this shows the field
  // untouched.
  EXPECT_EQ(0, s.loginPort) << "the caller's value stays";
  EXPECT_EQ("", s.lanAddress) << "play with friends is off by default";
  EXPECT_FALSE(s.accountsOpen);
  EXPECT_EQ(10, s.saveIntervalSeconds);
}

TEST_F(SettingsTest, ValuesAreTakenFromTheEnvironment) {
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_USER", "abcdefghijklmn");
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_PASSWORD", "0123456789abcdef");
  platform::SetEnvironment("MARROWSPINDLE_CREDENTIALS_KEY", "0011223344556677");
  platform::SetEnvironment("MARROWSPINDLE_LOGIN_PORT", "65535");
  platform::SetEnvironment("MARROWSPINDLE_GAME_PORT", "1");
  platform::SetEnvironment("MARROWSPINDLE_LAN_ADDRESS", "127.0.0.20");
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNTS_OPEN", "true");
  platform::SetEnvironment("MARROWSPINDLE_SAVE_INTERVAL_SECONDS", "3600");
  platform::SetEnvironment("MARROWSPINDLE_JOIN", "hosts-pc.local");
  Settings s = DefaultSettings();
  // queuePort has no variable set, so the value set here must survive LoadSettings.
  s.queuePort = 8001;
  std::string bad;
  ASSERT_TRUE(LoadSettings(&s, &bad)) << bad;
  EXPECT_EQ("abcdefghijklmn", s.accountUser);
  EXPECT_EQ("0123456789abcdef", s.accountPassword);
  EXPECT_EQ(0x77, s.credentialsKey[7]);
  EXPECT_EQ(65535, s.loginPort);
  EXPECT_EQ(8001, s.queuePort);
  EXPECT_EQ(1, s.gamePort);
  EXPECT_EQ("127.0.0.20", s.lanAddress);
  EXPECT_TRUE(s.accountsOpen);
  EXPECT_EQ(3600, s.saveIntervalSeconds);
  EXPECT_EQ("hosts-pc.local", s.join);
}

TEST_F(SettingsTest, MalformedValuesNameTheirVariable) {
  struct Case {
    const char* variable;
    const char* value;
  };
  // Values sit just past what the accepted cases show. A 15-character user is refused where 14
  // passes, and a 17-character password where 16 passes. Ports 0 and 65536 are refused where 1 and
  // 65535 pass. Save intervals 0 and 3601 are refused where 3600 passes.
  const Case kCases[] = {
      {"MARROWSPINDLE_ACCOUNT_USER", "abcdefghijklmno"},
      {"MARROWSPINDLE_ACCOUNT_PASSWORD", "0123456789abcdefg"},
      {"MARROWSPINDLE_LOGIN_KEY", "short"},
      {"MARROWSPINDLE_LOGIN_KEY", "twenty-one characters"},
      {"MARROWSPINDLE_CREDENTIALS_KEY", "00112233445566"},
      {"MARROWSPINDLE_CREDENTIALS_KEY", "001122334455667G"},
      {"MARROWSPINDLE_DH_PRIME", "05"},
      {"MARROWSPINDLE_GAME_ADDRESS", "localhost"},
      {"MARROWSPINDLE_LOGIN_PORT", "0"},
      {"MARROWSPINDLE_QUEUE_PORT", "65536"},
      {"MARROWSPINDLE_GAME_PORT", "81o2"},
      {"MARROWSPINDLE_GAME_PORT", "-8102"},
      // Play with friends: one address of this computer, not every address,
      // not the loopback address already served, not a name.
      {"MARROWSPINDLE_LAN_ADDRESS", "0.0.0.0"},
      {"MARROWSPINDLE_LAN_ADDRESS", "127.0.0.1"},
      {"MARROWSPINDLE_LAN_ADDRESS", "myhost"},
      {"MARROWSPINDLE_LAN_ADDRESS", "127.0.0.300"},
      {"MARROWSPINDLE_ACCOUNTS_OPEN", "yes"},
      {"MARROWSPINDLE_SAVE_INTERVAL_SECONDS", "0"},
      {"MARROWSPINDLE_SAVE_INTERVAL_SECONDS", "3601"},
      {"MARROWSPINDLE_JOIN", "my host"},
      {"MARROWSPINDLE_JOIN", "C:\\Games"},
  };
  for (const Case& c : kCases) {
    // Each case starts clean, so exactly one variable is set and the name in bad can belong only
    // to it.
    Clear();
    platform::SetEnvironment(c.variable, c.value);
    Settings s = DefaultSettings();
    std::string bad;
    EXPECT_FALSE(LoadSettings(&s, &bad)) << c.variable << "=" << c.value;
    EXPECT_EQ(c.variable, bad);
  }
  Clear();
  // 128 hex digits make the 64 bytes dhPrime holds, unlike the two-digit case above, yet this
  // value must still be refused.
  std::string prime(128, '0');
  platform::SetEnvironment("MARROWSPINDLE_DH_PRIME", prime.c_str());  // leading byte zero
  Settings s = DefaultSettings();
  std::string bad;
  EXPECT_FALSE(LoadSettings(&s, &bad));
}

}  // namespace
}  // namespace ms
