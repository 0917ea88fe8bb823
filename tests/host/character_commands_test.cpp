// The command-line forms that carry a character through a file, on the
// database the settings name, with nothing else started.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/static_tables.h"
#include "host/character_commands.h"
#include "platform/file_lock.h"
#include "platform/system.h"
#include "tests/game/store/store_fixture.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

TEST(CharacterCommandsTest, ExportThenImportIntoAnotherDatabase) {
  LoadStaticTables();
  test::ProgramEnvironment env;
  test::TempFolder folder;
  const std::string first = folder.File("first.sqlite");
  const std::string second = folder.File("second.sqlite");
  const std::string file = folder.File("aria.json");
  {
    auto store = std::make_unique<DataInterfaceWorkerThread_t>();
    std::string error;
    ASSERT_TRUE(TryStartCharacterStore(store.get(), first.c_str(), &error)) << error;
    ASSERT_EQ(0, test::Create(store.get(), test::MakeCharacter("Aria", kBuiltInUserId, 2)).failed);
    StopCharacterStore(store.get());
  }

  const struct {
    std::vector<std::string> args;
    const char* database;
    int status;
  } kCases[] = {
      {{"--export-character", "Aria"}, first.c_str(), 2},
      {{"--export-character", "Bram", file}, first.c_str(), 1},
      {{"--export-character", "Aria", file}, first.c_str(), 0},
      {{"--import-character", file, "--slot", "17"}, second.c_str(), 2},
      {{"--import-character", folder.File("none.json")}, second.c_str(), 1},
      {{"--import-character", file, "--slot", "9"}, second.c_str(), 0},
      {{"--import-character", file}, second.c_str(), 1},  // the name is taken now
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(host::IsCharacterCommand(c.args));
    platform::SetEnvironment("MARROWSPINDLE_DATABASE", c.database);
    EXPECT_EQ(c.status, host::RunCharacterCommand(c.args)) << c.args[0] << " " << c.args[1];
  }
  // While a running program holds the database, both are refused.
  platform::FileLock held;
  ASSERT_EQ(platform::FileLockResult::kTaken, platform::TakeFileLock((second + ".lock").c_str(), &held));
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", second.c_str());
  EXPECT_EQ(1, host::RunCharacterCommand({"--export-character", "Aria", folder.File("other.json")}));
  EXPECT_EQ(1, host::RunCharacterCommand({"--import-character", file, "--slot", "10"}));
  platform::ReleaseFileLock(&held, nullptr);
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", "");
  EXPECT_FALSE(host::IsCharacterCommand({"--help"}));

  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store.get(), second.c_str(), &error)) << error;
  const auto slots = test::List(store.get(), kBuiltInUserId);
  EXPECT_EQ(1, test::CountCharacters(slots));
  ASSERT_TRUE(slots[8].has_value()) << "in slot 9";
  EXPECT_STREQ("Aria", slots[8]->data.name);
  StopCharacterStore(store.get());
}

}  // namespace
}  // namespace ms
