// The accounts of friends managed from the running program's window: the
// list, a new password and a removal that keeps the characters as files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/store/accounts.h"
#include "platform/system.h"
#include "tests/e2e/program_process.h"
#include "tests/game/store/store_fixture.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

#if defined(__linux__)
// A store opened on the database adds the account bob and the character Aria and is then stopped
// before the program starts, so the running program finds both in the file it opens itself.
TEST(AccountWindowTest, TheHostListsResetsAndRemovesAnAccountWhileItRuns) {
  test::ProgramEnvironment env;
  test::TempFolder folder;
  const std::string database = folder.File("characters.sqlite");
  std::uint32_t bob = 0;
  {
    auto store = std::make_unique<DataInterfaceWorkerThread_t>();
    std::string error;
    ASSERT_TRUE(TryStartCharacterStore(store.get(), database.c_str(), &error)) << error;
    accountBook_t book;
    ASSERT_TRUE(OpenAccountBook(&book, database, "player", &error)) << error;
    ASSERT_EQ(accountOutcome_t::kCreated, AddAccount(&book, "bob", "pw1", 1700000000, &bob));
    CloseAccountBook(&book);
    ASSERT_EQ(0, test::Create(store.get(), test::MakeCharacter("Aria", bob, 2)).failed);
    StopCharacterStore(store.get());
  }
  TypedProgram program(folder, database);
  ASSERT_TRUE(program.Started());
  const pid_t pid = program.pid();
  const std::string output = folder.File("output.txt");
  auto type = [&](const std::string& line) { return program.Type(line); };
  // Commands are typed only once the report shows the program stayed in the world; otherwise they
  // are skipped and only the exit is checked.
  const bool inWorld = WaitForText(folder.File("report.txt"), "stay: ok (in the world", 20000);
  EXPECT_TRUE(inWorld) << test::ReadFile(output);
  if (inWorld) {
    EXPECT_TRUE(type("account list"));
    EXPECT_TRUE(WaitForText(output, ", last login never, 1 character", 10000)) << test::ReadFile(output);
    // The new password is typed twice, once to enter it and once to confirm it.
    EXPECT_TRUE(type("account password bob") && type("new1") && type("new1"));
    EXPECT_TRUE(WaitForText(output, "The password of bob is changed", 10000)) << test::ReadFile(output);
    // A removal is confirmed by typing the name again. 'player', the name the account book was
    // opened with, must be refused as this computer's own account.
    EXPECT_TRUE(type("account remove player") && type("player"));
    EXPECT_TRUE(WaitForText(output, "Not removed: player is this computer's own account", 10000))
        << test::ReadFile(output);
    EXPECT_TRUE(type("account remove bob") && type("bob"));
    EXPECT_TRUE(WaitForText(output, "Removed the account bob; 1 character saved in removed-accounts", 10000))
        << test::ReadFile(output);
    EXPECT_TRUE(type("stop"));
  }
  // Exit status 0 is expected after 'stop', and the log is then searched to make sure the typed
  // password never appears in it.
  const int status = WaitForExit(pid, 10000);
  const std::string text = test::ReadFile(output);
  EXPECT_EQ(0, status) << text;
  EXPECT_EQ(std::string::npos, text.find("new1")) << "a password never reaches the log";

  std::vector<std::filesystem::path> files;
  // The removal must leave exactly one file under removed-accounts: the character saved as
  // Aria.json.
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path() / "removed-accounts")) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ("Aria.json", files[0].filename().string());
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store.get(), database.c_str(), &error)) << error;
  // The store is reopened to check that bob's characters left the database while the built-in
  // user's character remains.
  EXPECT_EQ(0, test::CountCharacters(test::List(store.get(), bob))) << "bob's characters are gone";
  EXPECT_EQ(1, test::CountCharacters(test::List(store.get(), kBuiltInUserId))) << "the stayer's is kept";
  StopCharacterStore(store.get());
}
#endif

}  // namespace
}  // namespace ms
