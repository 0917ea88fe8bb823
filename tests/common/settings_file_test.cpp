/*
 * Tests loading settings from a TOML file, then from the environment, which overrides file values.
 * The fixture writes text to a temporary file, starts from DefaultSettings, and applies
 * LoadSettingsFile and then LoadSettings. Each test clears every setting's variable before and
 * after, so no value leaks between tests. Cases cover unknown keys and malformed values, a
 * file-size bound checked before parsing, and accepted spellings of Windows paths. They also check
 * that the example file lists every key at its default.
 */
#include "common/settings_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    // Every variable named in kSettingFields is set empty, so the environment contributes nothing
    // unless a test sets one itself.
    for (std::size_t i = 0; i < kSettingFieldCount; ++i) platform::SetEnvironment(kSettingFields[i].variable, "");
  }

  // Defaults, then the file, then the environment, as the program reads them.
  bool Read(const std::string& contents, Settings* out, std::string* problem) {
    // One fixed name inside the fixture's folder: each Read overwrites it.
    const std::string path = folder_.File("marrowspindle.toml");
    test::WriteFile(path, contents);
    *out = DefaultSettings();
    std::string bad;
    // A file problem returns at once with the file's message. An environment problem replaces it
    // with LoadSettings's text, which names the variable.
    if (!LoadSettingsFile(path, out, problem)) return false;
    if (!LoadSettings(out, &bad)) {
      *problem = bad;
      return false;
    }
    return true;
  }

  test::TempFolder folder_;
};

TEST_F(SettingsFileTest, KeysSetValuesAndTheEnvironmentWins) {
  Settings s;
  std::string problem;
  ASSERT_TRUE(Read("# the example\n"
                   "account_user = \"filer\"\n"
                   "account_password = \"hunter2\"\n"
                   "login_key = \"abcdefghij0123456789\"\n"
                   "credentials_key = \"0011223344556677\"\n"
                   "game_address = \"127.0.0.2\"\n"
                   "database = \"characters.sqlite\"\n"
                   "login_port = 12106\n"
                   "queue_port = 18001\n"
                   "game_port = 18102\n",
                   &s, &problem))
      << problem;
  EXPECT_EQ("filer", s.accountUser);
  EXPECT_EQ("hunter2", s.accountPassword);
  EXPECT_EQ("abcdefghij0123456789", s.loginKey);
  // credentials_key is 16 hex digits read as 8 bytes, so the last pair "77" lands in byte 7.
  EXPECT_EQ(0x77, s.credentialsKey[7]);
  EXPECT_EQ("127.0.0.2", s.gameAddress);
  EXPECT_EQ("characters.sqlite", s.database);
  EXPECT_EQ(12106, s.loginPort);
  EXPECT_EQ(18001, s.queuePort);
  EXPECT_EQ(18102, s.gamePort);

  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_USER", "fromenv");
  platform::SetEnvironment("MARROWSPINDLE_GAME_PORT", "28102");
  // Read resets s to defaults and writes a new file. The two variables set above must override the
  // file's user and port.
  ASSERT_TRUE(Read("account_user = \"filer\"\ngame_port = 18102\n", &s, &problem)) << problem;
  EXPECT_EQ("fromenv", s.accountUser);
  EXPECT_EQ(28102, s.gamePort);
}

TEST_F(SettingsFileTest, AMissingFileLeavesTheDefaults) {
  Settings s = DefaultSettings();
  std::string problem;
  // A missing file is taken as no file: the call succeeds and s keeps its defaults, including
  // loginPort 0, which no default fills.
  ASSERT_TRUE(LoadSettingsFile(folder_.File("nothing-here.toml"), &s, &problem));
  EXPECT_EQ(kDefaultAccountUser, s.accountUser);
  EXPECT_EQ(0, s.loginPort);
}

TEST_F(SettingsFileTest, ProblemsNameTheLineAndKeyNeverTheValue) {
  const struct {
    const char* contents;
    std::string want;  // after "<file>, "
  } kCases[] = {
      {"account_user = \"filer\"\n\nacount_password = \"hunter2\"\n", "line 3: unknown key \"acount_password\""},
      {"login_key = \"secret-but-short\"\n", "line 1: malformed value of \"login_key\""},
      {"account_password = \"far-too-long-password-here\"\n", "line 1: malformed value of \"account_password\""},
      {"login_port = \"2106\"\n", "line 1: malformed value of \"login_port\""},
      {"game_port = 70000\n", "line 1: malformed value of \"game_port\""},
      {"database = 5\n", "line 1: malformed value of \"database\""},
      {"dh_prime = \"00FF\"\n", "line 1: malformed value of \"dh_prime\""},
      {"[server]\nport = 1\n", "line 1: unknown key \"server\""},
      {"account_user = \"filer\nlogin_port = 1\n", "line 1: not valid TOML"},
      // A Windows path in double quotes: an unknown escape, or a known one
      // ("\t") that would make a control character.
      {"\ndatabase = \"C:\\Games\\characters.sqlite\"\n",
       "line 2: not valid TOML; write paths in single quotes or with forward slashes"},
      {"database = \"C:\\temp\\new.sqlite\"\n",
       "line 1: malformed value of \"database\"; write paths in single quotes or with forward slashes"},
      // Without quotes at all.
      {"database = C:\\Games\\x.sqlite\n",
       "line 1: not valid TOML; write paths in single quotes or with forward slashes"},
      // Addresses of the right form that cannot serve friends say why.
      {"lan_address = \"0.0.0.0\"\n",
       "line 1: malformed value of \"lan_address\"; 0.0.0.0 means every address of this computer, while friends "
       "are let in on one network: set the address this computer has there (ipconfig or ip addr shows it)"},
      {"lan_address = \"127.0.0.1\"\n",
       "line 1: malformed value of \"lan_address\"; 127.0.0.1 is this computer itself, which is served anyway: set "
       "the address it has on the home network (ipconfig or ip addr shows it)"},
      {"lan_address = \"home\"\n", "line 1: malformed value of \"lan_address\""},
  };
  for (const auto& c : kCases) {
    Settings s = DefaultSettings();
    std::string problem;
    const std::string path = folder_.File("marrowspindle.toml");
    test::WriteFile(path, c.contents);
    EXPECT_FALSE(LoadSettingsFile(path, &s, &problem)) << c.contents;
    EXPECT_EQ(path + ", " + c.want, problem) << c.contents;
    // Every value written in a case must stay out of the message, so a password or key in the file
    // never appears in what is reported.
    for (const char* secret : {"hunter2", "secret-but-short", "far-too-long", "filer"}) {
      EXPECT_EQ(std::string::npos, problem.find(secret)) << problem;
    }
    // Nothing is applied from a file with a problem, even a line that parsed before the bad one,
    // as account_user does in the first case.
    EXPECT_EQ(kDefaultAccountUser, s.accountUser) << "nothing taken from a file with a problem";
  }
}

// A file above the bound is refused whole, before it is parsed, with its
// name and no content; one at the bound is read.
TEST_F(SettingsFileTest, AFileAboveTheBoundIsRefused) {
  const std::string key = "account_user = \"hunter2\"\n";
  struct Case {
    const char* name;
    std::size_t bytes;
    bool read;
  };
  const Case kCases[] = {
      {"at the bound", kMaxSettingsFileBytes, true},
      {"one byte over", kMaxSettingsFileBytes + 1, false},
      {"three times over", 3 * kMaxSettingsFileBytes, false},
  };
  for (const Case& c : kCases) {
    // The key, then a comment that fills the file to its size.
    std::string contents = key + "#" + std::string(c.bytes - key.size() - 2, 'x') + "\n";
    ASSERT_EQ(c.bytes, contents.size()) << c.name;
    const std::string path = folder_.File("marrowspindle.toml");
    test::WriteFile(path, contents);
    Settings s = DefaultSettings();
    std::string problem;
    EXPECT_EQ(c.read, LoadSettingsFile(path, &s, &problem)) << c.name;
    if (c.read) {
      EXPECT_EQ("hunter2", s.accountUser) << c.name;
      continue;
    }
    // A colon follows the path here, not the comma of a parse problem, since no line is named.
    EXPECT_EQ(path + ": the file is larger than 1048576 bytes; a settings file holds a few short keys", problem)
        << c.name;
    EXPECT_EQ(kDefaultAccountUser, s.accountUser) << c.name;
  }
}

TEST_F(SettingsFileTest, WindowsPathsInSingleQuotesOrWithForwardSlashesAreTaken) {
  // Three accepted spellings: single quotes keep backslashes literally, forward slashes need no
  // escaping, and a doubled backslash in double quotes is one backslash.
  for (const char* written : {"'C:\\Games\\My Game\\characters.sqlite'", "\"C:/Games/My Game/characters.sqlite\"",
                              "\"C:\\\\Games\\\\My Game\\\\characters.sqlite\""}) {
    Settings s = DefaultSettings();
    std::string problem;
    const std::string path = folder_.File("marrowspindle.toml");
    test::WriteFile(path, std::string("database = ") + written + "\n");
    ASSERT_TRUE(LoadSettingsFile(path, &s, &problem)) << written << ": " << problem;
    // Only parts of the path are checked, so the test holds however the separators come out.
    EXPECT_NE(std::string::npos, s.database.find("Games")) << written;
    EXPECT_NE(std::string::npos, s.database.find("My Game")) << written;
  }
}

// The example file shipped with the program names every setting with its
// default value.
TEST_F(SettingsFileTest, TheExampleFileHoldsEveryKeyWithItsDefault) {
  Settings fromExample = DefaultSettings();
  std::string problem;
  ASSERT_TRUE(LoadSettingsFile(test::SourcePath("marrowspindle.example.toml"), &fromExample, &problem)) << problem;
  const std::string example = test::ReadFile(test::SourcePath("marrowspindle.example.toml"));
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
    // Newline + key + " = " requires the key at the start of a line. A key mentioned in a comment
    // line, which begins with "#", does not count.
    EXPECT_NE(std::string::npos, example.find(std::string("\n") + kSettingFields[i].key + " = "))
        << kSettingFields[i].key;
  }
  const Settings defaults = DefaultSettings();
  EXPECT_EQ(defaults.accountUser, fromExample.accountUser);
  EXPECT_EQ(defaults.accountPassword, fromExample.accountPassword);
  EXPECT_EQ(defaults.loginKey, fromExample.loginKey);
  EXPECT_EQ(0, std::memcmp(defaults.credentialsKey, fromExample.credentialsKey, 8));
  EXPECT_EQ(0, std::memcmp(defaults.dhPrime, fromExample.dhPrime, 64));
  EXPECT_EQ(defaults.gameAddress, fromExample.gameAddress);
  EXPECT_EQ(defaults.database, fromExample.database);
  // Ports are compared to fixed numbers because the defaults leave them at 0.
  EXPECT_EQ(2106, fromExample.loginPort);
  EXPECT_EQ(8001, fromExample.queuePort);
  EXPECT_EQ(8102, fromExample.gamePort);
  EXPECT_EQ(defaults.lanAddress, fromExample.lanAddress);
  EXPECT_EQ(defaults.accountsOpen, fromExample.accountsOpen);
  EXPECT_EQ(defaults.saveIntervalSeconds, fromExample.saveIntervalSeconds);
  EXPECT_EQ("", fromExample.join) << "the example hosts";
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    EXPECT_NE(std::string::npos, example.find(std::string("\n") + kRuleFields[i].key + " = ")) << kRuleFields[i].key;
    // Each rule must be marked as read from the file and equal a default GameRules value, so the
    // example neither skips a rule nor changes one.
    EXPECT_EQ(ruleSource_t::kFile, fromExample.gameRules.sources[i]) << kRuleFields[i].key;
    EXPECT_EQ(RuleValue(GameRules{}, i), RuleValue(fromExample.gameRules.rules, i)) << kRuleFields[i].key;
  }
}

}  // namespace
}  // namespace ms
