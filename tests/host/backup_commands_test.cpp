// --list-backups and --restore: the copies listed newest first with what
// each holds, a restore refused while the program holds the database, and
// after the stop the chosen copy in place with the current file kept.
#include "host/backup_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "game/store/backups.h"
#include "host/run.h"
#include "tests/game/store/store_fixture.h"
#include "tests/support/test_support.h"

namespace ms::host {
namespace {

// What one command printed, with its exit status.
struct Printed {
  int status = -1;
  std::string text;
};

template <typename Command>
Printed Capture(Command command) {
  Printed out;
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return out;
  }
  out.status = command(file);
  std::rewind(file);
  char buffer[512];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) out.text.append(buffer, n);
  std::fclose(file);
  return out;
}

// Runs the store on `file` once, creating the named characters (slots 1..).
void Play(const std::string& file, const std::vector<const char*>& names) {
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store.get(), file.c_str(), &error)) << error;
  const int slots = test::CountCharacters(test::List(store.get(), 1));
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(
        0,
        test::Create(store.get(), test::MakeCharacter(names[i], 1, static_cast<std::uint8_t>(slots + 1 + i))).failed);
  }
  StopCharacterStore(store.get());
}

TEST(BackupCommands, RestoreIsRefusedWhileRunningAndAfterTheStopPutsTheCopyBack) {
  test::TempFolder folder;
  Settings settings = ProgramDefaults();
  settings.database = folder.File("characters.sqlite");
  Play(settings.database, {"Early"});
  Play(settings.database, {"Later", "Latest"});
  const std::vector<backupCopy_t> copies = ListBackupCopies(settings.database);
  ASSERT_EQ(3u, copies.size()) << "the first run's stop; the second run's start and stop";

  const Printed list = Capture([&](std::FILE* out) { return ListBackups(settings, out); });
  EXPECT_EQ(0, list.status);
  for (const auto& [number, characters] :
       {std::pair{"  1  ", "3 characters  ok  "}, std::pair{"  2  ", "1 character   ok  "},
        std::pair{"  3  ", "1 character   ok  "}}) {
    const std::size_t at = list.text.find(std::string("\n") + number + copies[number[2] - '1'].time);
    ASSERT_NE(std::string::npos, at) << number << list.text;
    const std::size_t end = list.text.find('\n', at + 1);
    EXPECT_NE(std::string::npos, list.text.substr(at, end - at).find(characters)) << list.text;
  }

  // A running program holds the database: nothing is restored.
  auto running = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(running.get(), settings.database.c_str(), &error)) << error;
  const Printed refused = Capture([&](std::FILE* out) { return RestoreBackup(settings, "2", out); });
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ("Not restored: another copy of the program is using " + settings.database + ". Close it first.\n",
            refused.text);
  EXPECT_EQ(3, test::CountCharacters(test::List(running.get(), 1)));
  StopCharacterStore(running.get());

  // The start just now made a copy of its own: the list moved on, so the
  // copy is named by its file.
  const Printed restored = Capture([&](std::FILE* out) { return RestoreBackup(settings, copies[1].path, out); });
  EXPECT_EQ(0, restored.status) << restored.text;
  EXPECT_EQ(0u, restored.text.rfind("Restored " + copies[1].path + " (1 character) as " + settings.database, 0))
      << restored.text;
  ASSERT_TRUE(TryStartCharacterStore(running.get(), settings.database.c_str(), &error)) << error;
  const test::SlotList slots = test::List(running.get(), 1);
  StopCharacterStore(running.get());
  EXPECT_EQ(1, test::CountCharacters(slots)) << "the character list shows the restored state";
  ASSERT_TRUE(slots[0].has_value());
  EXPECT_STREQ("Early", slots[0]->data.name);

  bool keptAside = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("characters.sqlite.before-restore-", 0) == 0) {
      keptAside = CheckDatabaseFile(entry.path().string()).characters == 3;
    }
  }
  EXPECT_TRUE(keptAside) << "the file before the restore is kept with its three characters";
}

TEST(BackupCommands, ACopyThatIsNotThereOrFailsItsCheckIsNotRestored) {
  test::TempFolder folder;
  Settings settings = ProgramDefaults();
  settings.database = folder.File("characters.sqlite");
  Play(settings.database, {"Only"});
  test::WriteFile(folder.File("junk.db"), std::string(5000, 'j'));
  const std::string bytes = test::ReadFile(settings.database);
  struct Case {
    std::string which;
    const char* start;
  };
  const Case kCases[] = {
      {"0", "There is no copy 0"},
      {"9", "There is no copy 9"},
      {folder.File("junk.db"), "Not restored: "},
  };
  for (const Case& c : kCases) {
    const Printed p = Capture([&](std::FILE* out) { return RestoreBackup(settings, c.which, out); });
    EXPECT_EQ(1, p.status) << c.which;
    EXPECT_EQ(0u, p.text.rfind(c.start, 0)) << p.text;
  }
  EXPECT_EQ(bytes, test::ReadFile(settings.database)) << "left as it was";
  settings.database = ":memory:";
  EXPECT_EQ(1, Capture([&](std::FILE* out) { return ListBackups(settings, out); }).status);
}

}  // namespace
}  // namespace ms::host
