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
#include "platform/system.h"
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
  ASSERT_EQ(2u, copies.size()) << "each run's stop; the second start found the file as the first stop left it";

  const Printed list = Capture([&](std::FILE* out) { return ListBackups(settings, out); });
  EXPECT_EQ(0, list.status);
  for (const auto& [number, characters] :
       {std::pair{"  1  ", "3 characters  ok  "}, std::pair{"  2  ", "1 character   ok  "}}) {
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

  // A copy named by its file.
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

// What a stop in the middle of a restore can leave: the database missing,
// the copy on its way and the file kept aside. The next start is refused
// with the reason, never run on an empty database, and nothing is made.
TEST(BackupCommands, AMissingDatabaseWithCopiesOrRestoreLeftoversIsNeverStartedEmpty) {
  struct Case {
    const char* name;
    bool restoring;
    bool keptAside;
    const char* said;
  };
  const Case kCases[] = {
      {"copies only", false, false, "copies of it are in "},
      {"a copy on its way", true, false, ".restoring"},
      {"the file kept aside", false, true, ".before-restore-"},
  };
  for (const Case& c : kCases) {
    test::TempFolder folder;
    const std::string database = folder.File("characters.sqlite");
    Play(database, {"Kept"});
    if (c.restoring) std::filesystem::copy_file(database, database + ".restoring");
    if (c.keptAside) std::filesystem::copy_file(database, database + ".before-restore-20261217-120000");
    std::filesystem::remove(database);
    if (c.restoring || c.keptAside) {
      std::filesystem::remove_all(folder.File("backups"));
    } else {
      ASSERT_FALSE(ListBackupCopies(database).empty());
    }

    auto store = std::make_unique<DataInterfaceWorkerThread_t>();
    std::string error;
    EXPECT_FALSE(TryStartCharacterStore(store.get(), database.c_str(), &error)) << c.name;
    EXPECT_NE(std::string::npos, error.find("it is missing while ")) << c.name << ": " << error;
    EXPECT_NE(std::string::npos, error.find(c.said)) << c.name << ": " << error;
    EXPECT_NE(std::string::npos, error.find("--restore")) << error;
    EXPECT_FALSE(std::filesystem::exists(database)) << c.name << ": no empty database was made";
  }
}

// The restore's way of putting a copy in place keeps every file whole: the
// old file, with what its log held, is copied aside before the copy is
// renamed over it.
TEST(BackupCommands, TheFileARestoreReplacesIsKeptWithWhatItsLogHeld) {
  test::TempFolder folder;
  const std::string database = folder.File("characters.sqlite");
  Play(database, {"First"});
  const std::string copy = ListBackupCopies(database)[0].path;
  // A program stopped hard leaves its last write in the log beside the file.
  sqlite3* writer = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(database.c_str(), &writer));
  ASSERT_EQ(SQLITE_OK, sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(writer, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                                            "INSERT INTO characters (name, userId, slotId) VALUES ('Logged', 1, 9)",
                                    nullptr, nullptr, nullptr));
  sqlite3_close(writer);
  ASSERT_GT(std::filesystem::file_size(database + "-wal"), 0u);
  const std::string keptAs = database + ".before-restore-test";
  std::string error;
  EXPECT_TRUE(PutCopyInPlace(copy, database, keptAs, &error)) << error;
  EXPECT_EQ(1, CheckDatabaseFile(database).characters) << "the copy is in place";
  EXPECT_EQ(2, CheckDatabaseFile(keptAs).characters) << "the file kept aside has its log's character";
  EXPECT_FALSE(std::filesystem::exists(database + ".restoring"));
}

// --restore with a file whose name has letters outside ASCII, run as the
// program (on Windows from its wide command line).
TEST(BackupCommands, ACopyNamedOutsideAsciiIsRestored) {
  test::ProgramEnvironment env;
  test::TempFolder folder;
  const std::string database = folder.File("characters.sqlite");
  Play(database, {"Early"});
  const std::filesystem::path odd = folder.path() / "backups" / u8"ü.db";
  std::filesystem::copy_file(ListBackupCopies(database)[0].path, odd);
  Play(database, {"Later"});
  test::WriteFile(folder.File("input.txt"), "");
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", database.c_str());
  const std::u8string name = odd.u8string();
  const int status =
      platform::RunAndWait(test::ProgramPath("marrowspindle"), {"--restore", std::string(name.begin(), name.end())},
                           folder.path().string(), folder.File("input.txt"), folder.File("output.txt"));
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", "");
  EXPECT_EQ(0, status) << test::ReadFile(folder.File("output.txt"));
  EXPECT_EQ(1, CheckDatabaseFile(database).characters) << test::ReadFile(folder.File("output.txt"));
}

// Utility runs change nothing, so they leave the history of copies as it
// was: an export, a refused import and a listing, twenty runs in turn.
TEST(BackupCommands, UtilityRunsLeaveTheHistoryAsItWas) {
  test::ProgramEnvironment env;
  test::TempFolder folder;
  const std::string database = folder.File("characters.sqlite");
  Play(database, {"Keeper"});
  const std::string file = folder.File("keeper.json");
  test::WriteFile(folder.File("input.txt"), "");
  auto run = [&](const std::vector<std::string>& args) {
    platform::SetEnvironment("MARROWSPINDLE_DATABASE", database.c_str());
    const int status = platform::RunAndWait(test::ProgramPath("marrowspindle"), args, folder.path().string(),
                                            folder.File("input.txt"), folder.File("output.txt"));
    platform::SetEnvironment("MARROWSPINDLE_DATABASE", "");
    return status;
  };
  ASSERT_EQ(0, run({"--export-character", "Keeper", file})) << test::ReadFile(folder.File("output.txt"));
  std::vector<std::string> before;
  for (const backupCopy_t& c : ListBackupCopies(database)) before.push_back(c.path);
  ASSERT_EQ(1u, before.size());
  const struct {
    std::vector<std::string> args;
    int status;
  } kRuns[] = {
      {{"--export-character", "Keeper", file, "--overwrite"}, 0},
      {{"--import-character", file}, 1},  // the name is taken
      {{"--list-backups"}, 0},
  };
  for (int i = 0; i < 20; ++i) {
    const auto& r = kRuns[i % 3];
    EXPECT_EQ(r.status, run(r.args)) << r.args[0] << "\n" << test::ReadFile(folder.File("output.txt"));
  }
  std::vector<std::string> after;
  for (const backupCopy_t& c : ListBackupCopies(database)) after.push_back(c.path);
  EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace ms::host
