// The history of a database file: copies kept by generation, a damaged file
// repaired from the newest good copy at start, a newer layout refused, one
// program per file, a file deleted under the program written again, and a
// save that fails kept until it lands.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "game/store/backups.h"
#include "game/store/database_file.h"
#include "game/store/pending_saves.h"
#include "platform/system.h"
#include "tests/game/store/store_fixture.h"
#include "tests/support/test_support.h"

namespace ms::test {
namespace {

namespace fs = std::filesystem;

// Fixes the level, a skill and two items and varies only credits. Tests can then tell which save
// landed by its credits and compare whole states with ==.
keptState_t Progress(std::int32_t credits) {
  keptState_t k;
  k.present = true;
  k.level = 7;
  k.credits = credits;
  k.skills[3] = 2;
  k.items = {{1, 0, 8, 3, 0}, {9, 2, 39, 1, 30}};
  return k;
}

// Loads the character of user 1 in the given slot and returns its row id. Returns 0 when the load
// finds nothing.
std::uint64_t RowOf(DataInterfaceWorkerThread_t* store, std::int32_t slot) {
  const auto loaded = Load(store, 1, slot);
  return loaded.has_value() ? loaded->id : 0;
}

// A store on a file that the test starts and stops.
class FileStore {
 public:
  // Only the path is stored. The store itself is made afresh by each Start, so one FileStore can
  // be started again after a stop.
  explicit FileStore(const std::string& file) : file_(file) {}
  // Stopping in the destructor ends a run when a FileStore leaves scope, as in the loops below.
  ~FileStore() { Stop(); }
  // The keep count is written into the new store before TryStartCharacterStore runs, so that run's
  // copies are pruned with it.
  bool Start(std::string* error, int keep = kDefaultBackupKeep) {
    store_ = std::make_unique<DataInterfaceWorkerThread_t>();
    store_->file.backupKeep = keep;
    return TryStartCharacterStore(store_.get(), file_.c_str(), error);
  }
  void Stop() {
    // Skips the stop when Start never made a store.
    if (store_) StopCharacterStore(store_.get());
  }
  DataInterfaceWorkerThread_t* get() { return store_.get(); }

 private:
  std::string file_;
  std::unique_ptr<DataInterfaceWorkerThread_t> store_;
};

// Makes `file` with one character in slot 1 whose progress is saved; its
// stop leaves one checked copy.
void MakeKeptFile(const std::string& file, const keptState_t& state) {
  FileStore store(file);
  std::string error;
  ASSERT_TRUE(store.Start(&error)) << error;
  // Create reports failures in .failed. Zero means the character was written to slot 1 of user 1.
  ASSERT_EQ(0, Create(store.get(), MakeCharacter("Keeper", 1, 1)).failed);
  // The store stops when `store` leaves scope at the end of this function.
  ASSERT_EQ(0, Save(store.get(), RowOf(store.get(), 1), state));
}

// Sorted so that two listings compare equal whatever order the directory gives. A missing folder
// yields an empty list, because the error code ends the loop instead of throwing.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Builds a local calendar hour through mktime, so test clocks are in the same local time as the
// stamps in copy names.
std::time_t LocalTime(int year, int month, int day, int hour) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  // -1 lets mktime work out daylight saving for that date instead of taking a fixed flag.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST(BackupRetention, TheNewestKeepRemain) {
  const std::string a = "c-20261201-080000.db", b = "c-20261201-090000.db", c = "c-20261202-070000.db",
                    d = "c-20270101-000000.db";
  struct Case {
    const char* name;
    std::vector<std::string> present;
    int keep;
    std::vector<std::string> removed;
  };
  // Worked case: {d, a, c, b} with keep 2 keeps d and c, the two newest stamps, and removes b then
  // a. Keep 0 on two copies removes one, so it behaves as keep 1.
  const Case kCases[] = {
      {"none yet", {}, 10, {}},
      {"fewer than kept", {a, b}, 10, {}},
      {"exactly kept", {a, b, c}, 3, {}},
      {"one over", {c, a, b}, 2, {a}},
      {"the oldest go, in any listing order", {d, a, c, b}, 2, {b, a}},
      {"keep 1", {a, b, c, d}, 1, {c, b, a}},
      {"keep 0 counts as 1", {a, b}, 0, {a}},
  };
  // Long after every copy: only the count keeps.
  const std::time_t later = LocalTime(2030, 1, 1, 12);
  // The removed lists are compared in order, so CopiesToRemove must return them newest first
  // whatever order they were listed in.
  for (const Case& k : kCases) EXPECT_EQ(k.removed, CopiesToRemove(k.present, k.keep, later)) << k.name;
}

// By age: besides the newest `keep`, the newest copy of each of the last 7
// days and of each of the last 4 weeks stays. Today is 2026-12-17.
TEST(BackupRetention, TheNewestOfEachRecentDayAndWeekRemain) {
  // The clock is 20:00 on the day of the first three copies, so those are "today".
  const std::time_t now = LocalTime(2026, 12, 17, 20);
  auto copy = [](const char* stamp) { return std::string("c-") + stamp + ".db"; };
  // Worked case for keep 1. The 19:00 copy stays by count, and today's 18:00 and 17:00 go behind
  // it. Yesterday's 08:00 goes behind its 23:00, and the 6-days-ago copy stays alone for its day.
  // Each older week keeps only its newest, and the copy 28 days back is outside the four weeks.
  const std::vector<std::string> present = {
      copy("20261217-190000"), copy("20261217-180000"), copy("20261217-170000"),  // today
      copy("20261216-230000"), copy("20261216-080000"),                           // yesterday
      copy("20261211-100000"),                                                    // 6 days ago: the 7th day
      copy("20261210-230000"), copy("20261210-090000"),                           // 7 days ago: 2nd week
      copy("20261203-120000"), copy("20261202-120000"),                           // 3rd week
      copy("20261120-120000"),                                                    // 4th week (27 days)
      copy("20261119-120000"),                                                    // 28 days: too old
  };
  // With keep 3, today's three copies all stay by count while the older ones are thinned the same
  // way. With keep 20, all twelve fit within the count.
  const struct {
    int keep;
    std::vector<std::string> removed;
  } kCases[] = {
      {1,
       {copy("20261217-180000"), copy("20261217-170000"), copy("20261216-080000"), copy("20261210-090000"),
        copy("20261202-120000"), copy("20261119-120000")}},
      {3, {copy("20261216-080000"), copy("20261210-090000"), copy("20261202-120000"), copy("20261119-120000")}},
      {20, {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.removed, CopiesToRemove(present, c.keep, now)) << "keep " << c.keep;
}

TEST(BackupCopies, EachRunCopiesCheckedIntoTheBackupsFolderKeepingTheNewest) {
  TempFolder folder;
  const std::string file = folder.File("characters.sqlite");
  for (int run = 0; run < 5; ++run) {
    FileStore store(file);
    std::string error;
    ASSERT_TRUE(store.Start(&error, 3)) << error;
    // Each run adds one character in slot run+1, so the copy made at run N's stop holds N+1
    // characters.
    ASSERT_EQ(0, Create(store.get(), MakeCharacter(("Run" + std::to_string(run)).c_str(), 1, run + 1)).failed);
  }
  const std::vector<backupCopy_t> copies = ListBackupCopies(file);
  ASSERT_EQ(3u, copies.size()) << "keep 3";
  // Five runs with keep 3 leave three copies. The newest holds all five characters, so the stop
  // copies after that run's write.
  EXPECT_EQ(5, CheckDatabaseFile(copies[0].path).characters) << "the newest is the last stop's";
  for (const backupCopy_t& copy : copies) {
    EXPECT_TRUE(CheckDatabaseFile(copy.path).ok) << copy.path;
    // Copy names start with the database file's stem followed by a dash.
    EXPECT_EQ(0u, fs::path(copy.path).filename().string().rfind("characters-", 0)) << copy.path;
  }
  // Comparing paths works as a time order because the stamp in each name sorts the same way as the
  // time.
  EXPECT_GT(copies[0].path, copies[1].path) << "newest first";
}

TEST(BackupCopies, APeriodicCopyIsMadeOnlyWhenSomethingWasSavedSinceTheLast) {
  TempFolder folder;
  const std::string file = folder.File("characters.sqlite");
  MakeKeptFile(file, Progress(1));
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  store->file.backupIntervalMs = 0;  // due before every job
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store.get(), file.c_str(), &error)) << error;
  // The start may make a copy of its own, so the count is taken after it and only later changes
  // are measured.
  const std::size_t atStart = ListBackupCopies(file).size();
  // With the interval at zero, a copy is due on each job, but with nothing saved these reads add
  // none.
  Sql(store.get(), "SELECT 1");
  Sql(store.get(), "SELECT 1");
  EXPECT_EQ(atStart, ListBackupCopies(file).size()) << "nothing saved, no copy";
  ASSERT_EQ(0, Create(store.get(), MakeCharacter("Second", 1, 2)).failed);
  // After the Create, the next job finds a copy due and a save made, so exactly one copy appears,
  // holding both characters.
  Sql(store.get(), "SELECT 1");
  const std::vector<backupCopy_t> copies = ListBackupCopies(file);
  EXPECT_EQ(atStart + 1, copies.size());
  EXPECT_EQ(2, CheckDatabaseFile(copies[0].path).characters);
  // One more job, and then the stop, find nothing saved since that copy and add none.
  Sql(store.get(), "SELECT 1");
  StopCharacterStore(store.get());
  EXPECT_EQ(atStart + 1, ListBackupCopies(file).size()) << "no copy at the stop either: nothing new";
}

TEST(BackupCopies, ACopyAskedForNowIsMadeEvenWithNothingNewAndNamed) {
  TempFolder folder;
  const std::string file = folder.File("characters.sqlite");
  MakeKeptFile(file, Progress(1));
  FileStore store(file);
  std::string error;
  ASSERT_TRUE(store.Start(&error)) << error;
  const std::size_t before = ListBackupCopies(file).size();
  // Standard output is captured so the copy's log line can be checked exactly.
  testing::internal::CaptureStdout();
  // The request is only queued here. The Sql job pushed after it runs after it, so the copy exists
  // once Sql returns.
  ASSERT_TRUE(QueueCopyNow(store.get()));
  Sql(store.get(), "SELECT 1");
  const std::vector<std::string> lines = LogMessages(testing::internal::GetCapturedStdout());
  const std::vector<backupCopy_t> copies = ListBackupCopies(file);
  ASSERT_EQ(before + 1, copies.size());
  // The only line logged is the one naming the new copy, which is first in the newest-first
  // listing.
  EXPECT_EQ(std::vector<std::string>{"INFO A copy of the database was made: " + copies[0].path}, lines);
}

// What a damaged file looks like to the program at its next start.
struct Damage {
  // Names the damage in assertion messages.
  const char* name;
  // Rewrites the file in place. The two page-sized edits need a file larger than 8192 bytes, which
  // the repair test asserts first.
  void (*apply)(const std::string& file);
};

const Damage kDamages[] = {
    {"truncated to a page", [](const std::string& f) { fs::resize_file(f, 4096); }},
    {"cut to nothing", [](const std::string& f) { fs::resize_file(f, 0); }},
    {"garbage over the second page",
     [](const std::string& f) {
       // Reads the whole file, overwrites bytes 4096 to 8191 with one repeated byte, and writes it
       // back, leaving the first 4096 bytes as they were.
       std::string bytes = ReadFile(f);
       std::fill(bytes.begin() + 4096, bytes.begin() + 8192, '\x5a');
       WriteFile(f, bytes);
     }},
    {"not a database", [](const std::string& f) { WriteFile(f, std::string(20000, '\x33')); }},
};

// Each damage gets its own folder, so copies and set-aside files from one case cannot satisfy
// another.
TEST(BackupRepair, ADamagedFileIsReplacedByTheNewestGoodCopyAndKeptAside) {
  for (const Damage& damage : kDamages) {
    TempFolder folder;
    const std::string file = folder.File("characters.sqlite");
    const keptState_t state = Progress(4242);
    MakeKeptFile(file, state);
    // Without enough pages, the truncation and the overwrite would not change what the file holds.
    ASSERT_GT(fs::file_size(file), 8192u) << "the damage needs pages to fall on";
    const std::vector<backupCopy_t> copies = ListBackupCopies(file);
    // MakeKeptFile leaves exactly one copy, so the repair has one candidate, and the log line must
    // name it with its time.
    ASSERT_EQ(1u, copies.size());
    damage.apply(file);

    // Output is captured over the start alone, because the repair happens during the start and
    // must log exactly one line.
    testing::internal::CaptureStdout();
    FileStore store(file);
    std::string error;
    const bool started = store.Start(&error);
    const std::vector<std::string> lines = LogMessages(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(started) << damage.name << ": " << error;
    const auto loaded = Load(store.get(), 1, 1);
    ASSERT_TRUE(loaded.has_value()) << damage.name;
    // The progress saved before the damage must come back whole, compared with ==.
    EXPECT_TRUE(loaded->kept == state) << damage.name << ": the kept progress loads whole";
    store.Stop();

    ASSERT_EQ(1u, lines.size()) << damage.name << ": " << testing::PrintToString(lines);
    // The single error line starts with the damaged file's path. It must also name the copy used
    // with its time and the path the damaged file was moved to.
    EXPECT_EQ(0u, lines[0].rfind("ERROR The database " + file + " was damaged (", 0)) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find(copies[0].path + " of " + copies[0].time)) << lines[0];
    std::vector<std::string> aside;
    for (const std::string& name : FolderNames(folder.path().string())) {
      // The damaged file is moved aside under a name with a "damaged-" suffix, and exactly one
      // such file must exist.
      if (name.rfind("characters.sqlite.damaged-", 0) == 0) aside.push_back(name);
    }
    ASSERT_EQ(1u, aside.size()) << damage.name;
    EXPECT_NE(std::string::npos, lines[0].find(folder.File(aside[0]))) << lines[0];
    EXPECT_TRUE(CheckDatabaseFile(copies[0].path).ok) << "the good copy is left as it was";
  }
}

TEST(BackupRepair, WithNoGoodCopyTheStartIsRefusedAndNothingIsTouched) {
  TempFolder folder;
  const std::string file = folder.File("characters.sqlite");
  MakeKeptFile(file, Progress(1));
  const std::vector<backupCopy_t> copies = ListBackupCopies(file);
  ASSERT_EQ(1u, copies.size());
  // With the only copy overwritten as well, no copy passes the check.
  WriteFile(copies[0].path, std::string(8192, '\x44'));  // the one copy is damaged too
  kDamages[2].apply(file);
  // The bytes and the folder listing are taken before the start, so the test can show a refused
  // start renamed, rewrote and created nothing.
  const std::string damagedBytes = ReadFile(file);
  const std::vector<std::string> before = FolderNames(folder.path().string());

  FileStore store(file);
  std::string error;
  EXPECT_FALSE(store.Start(&error));
  EXPECT_NE(std::string::npos, error.find("no backup copy in " + folder.File("backups") + " passes the check"))
      << error;
  EXPECT_EQ(damagedBytes, ReadFile(file));
  EXPECT_EQ(before, FolderNames(folder.path().string())) << "nothing renamed, nothing made";
}

TEST(BackupLayout, ANewerLayoutIsRefusedAndLeftAlone) {
  TempFolder folder;
  const std::string file = folder.File("characters.sqlite");
  MakeKeptFile(file, Progress(1));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
    // user_version is set to 7. The expected message reads it as a layout version newer than
    // kLayoutVersion.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA user_version=7", nullptr, nullptr, nullptr));
    sqlite3_close(db);
  }
  const std::string bytes = ReadFile(file);
  const std::vector<std::string> copies = FolderNames(folder.File("backups"));

  FileStore store(file);
  std::string error;
  EXPECT_FALSE(store.Start(&error));
  EXPECT_NE(std::string::npos, error.find("layout version 7, newer than this program's " + std::to_string(kLayoutVersion))) << error;
  EXPECT_EQ(bytes, ReadFile(file));
  EXPECT_EQ(copies, FolderNames(folder.File("backups"))) << "no copy made either";
}

TEST(BackupLock, ASecondProgramOnTheFileIsRefusedBeforeItTouchesAnything) {
  TempFolder folder;
  const std::string file = folder.File("characters.sqlite");
  FileStore first(file);
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  ASSERT_EQ(0, Create(first.get(), MakeCharacter("Holder", 1, 1)).failed);
  const std::string bytes = ReadFile(file);
  const std::vector<std::string> names = FolderNames(folder.path().string());
  const std::vector<std::string> copies = FolderNames(folder.File("backups"));

  FileStore second(file);
  // The second store on the same path is refused at start, and its message names the held lock
  // file.
  EXPECT_FALSE(second.Start(&error));
  EXPECT_EQ("another copy of the program is using it (" + file + ".lock is held): close that copy first", error);
  EXPECT_EQ(bytes, ReadFile(file));
  EXPECT_EQ(names, FolderNames(folder.path().string()));
  EXPECT_EQ(copies, FolderNames(folder.File("backups")));

  first.Stop();
  // The first store's clean stop deletes its lock file.
  EXPECT_FALSE(std::filesystem::exists(file + ".lock")) << "a clean stop leaves no lock file";
  EXPECT_TRUE(second.Start(&error)) << "free once the first has stopped: " << error;
  EXPECT_EQ(1, CountCharacters(List(second.get(), 1)));
  second.Stop();

  // The lock file a killed program leaves (its lock ended with it) blocks
  // nothing, and goes at the next clean stop.
  WriteFile(file + ".lock", "");
  // The start succeeds with the leftover lock file present, so the store decides by the lock on
  // the file, not by whether the file exists.
  FileStore third(file);
  EXPECT_TRUE(third.Start(&error)) << error;
  third.Stop();
  EXPECT_FALSE(std::filesystem::exists(file + ".lock"));
}

TEST(BackupFileGone, AFileDeletedOrReplacedWhileRunningIsWrittenAgainAtTheNextSave) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows lets no other program delete or replace a file the store holds open";
#endif
  struct Case {
    const char* name;
    bool replace;
    const char* line;
  };
  const Case kCases[] = {
      {"deleted", false, "was deleted while the program ran: it was written again from the running program"},
      {"replaced", true, "was replaced while the program ran: the other file was kept as "},
  };
  // Both cases add two characters and then save only the first, so a file rebuilt from that one
  // save alone would show as a count of 1.
  for (const Case& c : kCases) {
    TempFolder folder;
    const std::string file = folder.File("characters.sqlite");
    FileStore store(file);
    std::string error;
    ASSERT_TRUE(store.Start(&error)) << error;
    ASSERT_EQ(0, Create(store.get(), MakeCharacter("Stayer", 1, 1)).failed);
    ASSERT_EQ(0, Create(store.get(), MakeCharacter("Other", 1, 2)).failed);
    const std::uint64_t id = RowOf(store.get(), 1);
    // The file is removed from under the running store. In the replaced case, an unrelated file
    // takes its path.
    fs::remove(file);
    if (c.replace) WriteFile(file, "someone else's file");

    testing::internal::CaptureStdout();
    // The save still returns 0: the store writes the database out again instead of failing the
    // save.
    EXPECT_EQ(0, Save(store.get(), id, Progress(99))) << c.name;
    const std::vector<std::string> lines = LogMessages(testing::internal::GetCapturedStdout());
    store.Stop();
    ASSERT_EQ(1u, lines.size()) << c.name;
    EXPECT_NE(std::string::npos, lines[0].find("ERROR The database " + file + " " + c.line)) << lines[0];

    FileStore again(file);
    ASSERT_TRUE(again.Start(&error)) << c.name << ": " << error;
    // Both characters come back after the restart, so the file was rewritten from the store's
    // whole contents.
    EXPECT_EQ(2, CountCharacters(List(again.get(), 1))) << c.name << ": every character, not only the saved one";
    const auto loaded = Load(again.get(), 1, 1);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(99, loaded->kept.credits) << c.name;
    if (c.replace) {
      bool kept = false;
      for (const std::string& name : FolderNames(folder.path().string())) {
        // The foreign file is recognised by its "replaced-" prefix and its exact contents.
        kept = kept || (name.rfind("characters.sqlite.replaced-", 0) == 0 &&
                        ReadFile(folder.File(name)) == "someone else's file");
      }
      EXPECT_TRUE(kept) << "the other file is kept aside";
    }
  }
}

// Runs that change nothing leave the history as it was: the start copies
// only a file that changed since its newest copy, and a stop with nothing
// written copies nothing.
TEST(BackupCopies, StartsAndStopsWithoutAChangeLeaveTheHistoryAsItWas) {
  TempFolder folder;
  const std::string file = folder.File("characters.sqlite");
  MakeKeptFile(file, Progress(1));
  const std::vector<std::string> history = FolderNames(folder.File("backups"));
  const std::size_t kept = ListBackupCopies(file).size();
  ASSERT_EQ(1u, kept);
  // Twenty runs of start, read and stop. Any copy they made would change the backups listing
  // checked after the loop.
  for (int run = 0; run < 20; ++run) {
    FileStore store(file);
    std::string error;
    ASSERT_TRUE(store.Start(&error, 3)) << error;
    EXPECT_EQ(1, CountCharacters(List(store.get(), 1)));
  }
  EXPECT_EQ(history, FolderNames(folder.File("backups")));

  // A file changed behind the program's back is copied at the next start,
  // even when the change keeps its size and its time (a write in the same
  // clock tick as the program's last one).
  {
    // Updating an existing column keeps the file's size. The write time is then set back, leaving
    // the contents as the only difference.
    const auto size = std::filesystem::file_size(file);
    const auto time = std::filesystem::last_write_time(file);
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "UPDATE characters SET posX=1", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    ASSERT_EQ(size, std::filesystem::file_size(file));
    std::filesystem::last_write_time(file, time);
  }
  FileStore store(file);
  std::string error;
  ASSERT_TRUE(store.Start(&error)) << error;
  // Exactly one new copy, although the size and time are unchanged.
  EXPECT_EQ(kept + 1, ListBackupCopies(file).size());
}

TEST(BackupLock, ALinkToAFileInUseIsRefusedToo) {
#if defined(_WIN32)
  GTEST_SKIP() << "links need rights a Windows user seldom has";
#endif
  TempFolder folder;
  const std::string file = folder.File("characters.sqlite");
  FileStore first(file);
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  ASSERT_EQ(0, Create(first.get(), MakeCharacter("Holder", 1, 1)).failed);
  fs::create_directories(folder.File("other"));
  const std::string symbolic = folder.File("other/by-symlink.sqlite");
  const std::string hard = folder.File("other/by-hardlink.sqlite");
  // The symbolic link resolves to the same file, so its start meets the same lock file named in
  // the message.
  fs::create_symlink(file, symbolic);
  // The hard link is the same file under another name. The expected message for it says so instead
  // of naming a lock file.
  fs::create_hard_link(file, hard);
  const struct {
    const char* name;
    std::string path;
    std::string said;
  } kCases[] = {
      {"a symbolic link", symbolic, "(" + file + ".lock is held)"},
      {"a hard link", hard, "(through another name)"},
  };
  for (const auto& c : kCases) {
    FileStore second(c.path);
    EXPECT_FALSE(second.Start(&error)) << c.name;
    EXPECT_NE(std::string::npos, error.find("another copy of the program is using it " + c.said)) << error;
  }
  // The refused start left no -wal file beside the hard link, so no SQLite log was opened under
  // that name.
  EXPECT_FALSE(fs::exists(hard + "-wal")) << "no log of its own beside the hard link";
  // The first store still reads its character after both refused starts.
  EXPECT_EQ(1, CountCharacters(List(first.get(), 1)));
}

// The test moves this clock by hand, so retry times pass without waiting.
std::atomic<std::uint32_t> fakeNow{0};
std::uint32_t FakeNow() { return fakeNow.load(); }

// Runs every job pushed before it.
void Settle(DataInterfaceWorkerThread_t* store) { Sql(store, "SELECT 1"); }

TEST(PendingSaves, ASaveThatFailsIsKeptAndRetriedUntilItCommits) {
  TempFolder folder;
  const std::string file = folder.File("characters.sqlite");
  FileStore store(file);
  std::string error;
  ASSERT_TRUE(store.Start(&error)) << error;
  ASSERT_EQ(0, Create(store.get(), MakeCharacter("Patient", 1, 1)).failed);
  const std::uint64_t id = RowOf(store.get(), 1);
  // With no busy wait, each write meets the held lock and fails at once.
  Sql(store.get(), "PRAGMA busy_timeout=0");

  // Another connection holds the write lock: every write fails as on a
  // full disk, until it lets go.
  sqlite3* holder = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &holder));
  // BEGIN IMMEDIATE takes the write lock at once and keeps it until the COMMIT below.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));

  // The book is held by shared_ptr because OfferSave and PumpSaves both take the shared pointer.
  auto book = std::make_shared<pendingSaves_t>();
  book->clock = &FakeNow;
  fakeNow = 1000;
  auto offer = [&](std::int32_t credits) {
    auto data = std::make_unique<saveCharacterData_t>();
    data->characterId = id;
    data->state = Progress(credits);
    OfferSave(book, store.get(), std::move(data));
  };

  testing::internal::CaptureStdout();
  // The first save fails against the lock and is counted as unwritten after the job runs.
  offer(5);
  Settle(store.get());
  EXPECT_EQ(1u, UnwrittenSaves(book.get())) << "kept after the failure";
  offer(6);  // replaces the one waiting for its retry
  PumpSaves(book, store.get());
  Settle(store.get());
  // unqueued stays at 1: before its retry time, the pump leaves the waiting save out of the queue.
  EXPECT_EQ(1u, book->unqueued.load()) << "not before its retry time";
  // After kSaveRetryFirstMs the save is due, and the pump queues it again.
  fakeNow += kSaveRetryFirstMs;
  PumpSaves(book, store.get());
  Settle(store.get());  // fails again: the same streak, no second line
  keptState_t pending;
  playTime_t played;
  // NewerThanStored hands back the unwritten state for this character, so a load can use it
  // instead of the row in the file.
  ASSERT_TRUE(NewerThanStored(book.get(), id, &pending, &played));
  EXPECT_EQ(6, pending.credits) << "a load meanwhile gets the state not yet written";
  EXPECT_FALSE(Load(store.get(), 1, 1)->kept.present) << "nothing written yet";

  ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr));
  sqlite3_close(holder);
  // The lock is gone, and advancing by kSaveRetryMaxMs makes the save due for the pump that
  // follows.
  fakeNow += kSaveRetryMaxMs;
  PumpSaves(book, store.get());
  Settle(store.get());
  const std::vector<std::string> lines = LogMessages(testing::internal::GetCapturedStdout());

  EXPECT_EQ(6, Load(store.get(), 1, 1)->kept.credits) << "the newest state landed";
  EXPECT_EQ(0u, UnwrittenSaves(book.get()));
  // One commit, though two states were offered, because the second replaced the first while it
  // waited.
  EXPECT_EQ(1u, book->written.load());
  // Exactly two lines: one for the failing streak despite two failed attempts, and one when saving
  // recovers.
  EXPECT_EQ((std::vector<std::string>{
                "ERROR A character could not be saved: database is locked; its save is kept and tried again",
                "INFO Characters are saved again"}),
            lines);
}

#if !defined(_WIN32)
// A real full disk: a small tmpfs, which only root may mount; skipped
// elsewhere (the locked file above fails the same path).
TEST(PendingSaves, ASaveOnAFullDiskLandsOnceSpaceIsFreed) {
  TempFolder folder;
  const std::string mount = folder.File("small");
  fs::create_directories(mount);
  // The mount fails without root, and the test skips. The mount's error output is thrown away.
  if (std::system(("mount -t tmpfs -o size=1m tmpfs " + mount + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  }
  struct Unmount {
    std::string at;
    // The destructor runs on any return, including a failed ASSERT, so the tmpfs is unmounted
    // whatever the outcome.
    ~Unmount() { std::system(("umount " + at).c_str()); }
  } unmount{mount};
  const std::string file = mount + "/characters.sqlite";
  FileStore store(file);
  std::string error;
  ASSERT_TRUE(store.Start(&error)) << error;
  ASSERT_EQ(0, Create(store.get(), MakeCharacter("Roomless", 1, 1)).failed);
  const std::uint64_t id = RowOf(store.get(), 1);
  const std::string filler = mount + "/filler";
  {
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    const std::string block(4096, 'x');
    // Writes 4096-byte blocks until a write or a flush comes up short, which leaves the 1 MB tmpfs
    // full.
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }

  auto book = std::make_shared<pendingSaves_t>();
  book->clock = &FakeNow;
  fakeNow = 5000;
  auto data = std::make_unique<saveCharacterData_t>();
  data->characterId = id;
  data->state = Progress(77);
  testing::internal::CaptureStdout();
  OfferSave(book, store.get(), std::move(data));
  Settle(store.get());
  EXPECT_EQ(1u, UnwrittenSaves(book.get())) << "the disk is full";
  fs::remove(filler);
  // The filler is gone, and the retry is made due, so the next pump's save finds room.
  fakeNow += kSaveRetryMaxMs;
  PumpSaves(book, store.get());
  Settle(store.get());
  const std::vector<std::string> lines = LogMessages(testing::internal::GetCapturedStdout());
  EXPECT_EQ(0u, UnwrittenSaves(book.get()));
  EXPECT_EQ(77, Load(store.get(), 1, 1)->kept.credits);
  // Two lines are expected, but only the failure line is compared exactly.
  ASSERT_EQ(2u, lines.size()) << testing::PrintToString(lines);
  EXPECT_EQ("ERROR A character could not be saved: database or disk is full; its save is kept and tried again",
            lines[0]);
  store.Stop();
}

// A copy killed halfway: the earlier copies all pass their check, the half
// one is no generation and goes at the next start.
TEST(BackupCopies, AKillDuringACopyLeavesEveryEarlierCopyValid) {
  TempFolder folder;
  const std::string file = folder.File("characters.sqlite");
  {
    FileStore store(file);
    std::string error;
    ASSERT_TRUE(store.Start(&error)) << error;
    // Enough rows that a copy takes a while.
    Sql(store.get(),
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO characters (name, lastname, slotId, userId) SELECT 'Filler' || i, hex(randomblob(200)), 1, "
        "1000 + i FROM n");
  }
  // The forked child opens its own connection to the file, so the parent's stopped store plays no
  // part in the copies.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) _exit(2);
    // The loop never ends on its own. Each round passes the next second as the stamp, so each copy
    // gets its own name.
    for (std::time_t t = std::time(nullptr);; ++t) BackUpDatabase(db, file, t, 1000, nullptr, nullptr);
  }
  // Until a copy is under way after at least two finished ones.
  const std::uint64_t deadline = platform::MonotonicNs() + 20'000'000'000ull;
  bool halfway = false;
  while (!halfway && platform::MonotonicNs() < deadline) {
    const std::vector<std::string> names = FolderNames(folder.File("backups"));
    auto endsWith = [](const std::string& n, const std::string& tail) {
      return n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0;
    };
    const auto done =
        std::count_if(names.begin(), names.end(), [&](const std::string& n) { return endsWith(n, ".db"); });
    const auto parts =
        std::count_if(names.begin(), names.end(), [&](const std::string& n) { return endsWith(n, ".part"); });
    // Finished copies end in .db and the one in progress in .part. Seeing one .part with at least
    // two .db files means the kill lands mid-copy.
    halfway = parts == 1 && done >= 2;
    if (!halfway) platform::YieldThread();
  }
  // SIGKILL gives the child no chance to finish or tidy up. waitpid reaps it before the folder is
  // inspected.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(halfway) << "no copy was caught halfway";
  // SQLite's journal of the half copy, which the kill may or may not have
  // caught open.
  WriteFile(folder.File("backups/characters-20000101-000000.db.part-journal"), "half");

  // The listing must skip the .part file and the journal written above. Every listed copy must
  // pass its check with all 20000 rows.
  const std::vector<backupCopy_t> copies = ListBackupCopies(file);
  ASSERT_GE(copies.size(), 2u);
  for (const backupCopy_t& copy : copies) {
    EXPECT_EQ(std::string::npos, copy.path.find(".part")) << copy.path;
    const databaseCheck_t check = CheckDatabaseFile(copy.path);
    EXPECT_TRUE(check.ok) << copy.path << ": " << check.problem;
    EXPECT_EQ(20000, check.characters) << copy.path;
  }
  FileStore store(file);
  std::string error;
  ASSERT_TRUE(store.Start(&error)) << error;
  // After the next start, no name containing .part remains in the backups folder.
  for (const std::string& name : FolderNames(folder.File("backups"))) {
    EXPECT_EQ(std::string::npos, name.find(".part")) << name << " removed at the start";
  }
}
#endif

}  // namespace
}  // namespace ms::test
