// --add-account NAME: a friend's account added from the command line, the
// password read twice from the input and never shown.
#include <gtest/gtest.h>

#include <string>

#include "game/store/accounts.h"
#include "platform/system.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

TEST(AddAccountTest, AccountsAreAddedWithTheirPasswordTypedTwice) {
  test::ProgramEnvironment env;
  test::TempFolder folder;
  const std::string database = folder.File("characters.sqlite");
  // Every run below uses this database until the variable is cleared after the loop.
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", database.c_str());
  // The rows share one database and run in order. "bob is taken" holds only because the first row
  // added bob. player is refused though never added. "fifteen-letters" is one character over the
  // 14-character limit.
  const struct {
    const char* name;
    const char* input;
    int status;
    const char* says;
  } kCases[] = {
      {"bob", "pw1\npw1\n", 0, "Added the account bob"},
      {"bob", "pw2\npw2\n", 1, "Not added: the name bob is taken"},
      {"player", "pw\npw\n", 1, "Not added: the name player is taken"},  // the settings' account
      {"carol", "one\ntwo\n", 1, "Not added: the two passwords differ"},
      {"fifteen-letters", "pw\npw\n", 1, "Not added: a name has 1-14 characters"},
      {"dave", "", 1, "Not added: no password was typed"},
  };
  for (const auto& c : kCases) {
    test::WriteFile(folder.File("input.txt"), c.input);
    const int status = platform::RunAndWait(test::ProgramPath("marrowspindle"), {"--add-account", c.name},
                                            folder.path().string(), folder.File("input.txt"),
                                            folder.File("output.txt"));
    const std::string output = test::ReadFile(folder.File("output.txt"));
    EXPECT_EQ(c.status, status) << c.name << "\n" << output;
    EXPECT_NE(std::string::npos, output.find(c.says)) << c.name << "\n" << output;
    // Each row's output is searched for bob's first password, whatever that row typed.
    EXPECT_EQ(std::string::npos, output.find("pw1")) << "the password is never shown";
  }
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", "");

  accountBook_t book;
  std::string error;
  ASSERT_TRUE(OpenAccountBook(&book, database, "player", &error)) << error;
  std::uint32_t id = 0;
  // Only bob's first password opens his account. carol's mismatched passwords left no account, and
  // the count of 1 shows no refused row added one.
  EXPECT_EQ(accountOutcome_t::kAccepted, CheckAccount(&book, "bob", "pw1", false, 0, &id));
  EXPECT_EQ(accountOutcome_t::kRefused, CheckAccount(&book, "carol", "one", false, 0, &id));
  EXPECT_EQ(1, AccountCount(&book));
  CloseAccountBook(&book);
}

}  // namespace
}  // namespace ms
