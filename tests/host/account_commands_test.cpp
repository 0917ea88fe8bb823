// The host's management of friends' accounts: --list-accounts,
// --remove-account and --set-password with the program otherwise not
// started, the removal's files, and an account in use.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/static_tables.h"
#include "game/net/game_client.h"
#include "game/store/account_admin.h"
#include "game/store/accounts.h"
#include "game/store/character_file.h"
#include "game/world/chat_channels.h"
#include "game/world/map_channel.h"
#include "host/world_people.h"
#include "platform/system.h"
#include "tests/game/store/store_fixture.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

// Runs `work` on the store's worker, which owns the database.
void OnWorker(DataInterfaceWorkerThread_t* store, const std::function<void(sqlite3*)>& work) {
  // The work travels through the callback's void* data as a request_t. The callback casts it back,
  // runs it on the worker's database handle, and hands the same pointer to completion as the
  // result.
  struct request_t {
    std::function<void(sqlite3*)> work;
  } request{work};
  auto* out = test::Run(
      store,
      [](sqlite3* database, void* data, databaseCompletion_t completion, void* context) {
        static_cast<request_t*>(data)->work(database);
        completion(context, data);
      },
      test::OnSql, &request);
  // A failed ASSERT returns only from OnWorker. Callers do not wrap OnWorker in
  // ASSERT_NO_FATAL_FAILURE, so the test goes on. The non-null result is deleted here.
  ASSERT_NE(nullptr, out);
  delete out;
}

// A temporary folder plus the database path inside it. database depends on folder being declared
// first. bob holds the id AddAccount gives, and stays 0 until Fill runs.
struct accountFolder_t {
  test::TempFolder folder;
  std::string database = folder.File("characters.sqlite");
  std::uint32_t bob = 0;
};

// bob with two characters (one with items kept), and one of the settings'
// account.
void Fill(accountFolder_t* f, std::vector<std::string>* exported) {
  accountBook_t book;
  std::string error;
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  ASSERT_TRUE(TryStartCharacterStore(store.get(), f->database.c_str(), &error)) << error;
  ASSERT_TRUE(OpenAccountBook(&book, f->database, "player", &error)) << error;
  ASSERT_EQ(accountOutcome_t::kCreated, AddAccount(&book, "bob", "pw1", 1700000000, &f->bob));
  CloseAccountBook(&book);
  // Bob gets Aria in slot 1 and Bram in slot 4. Cole, in slot 1 of kBuiltInUserId, is the one
  // character that --list-accounts shows for player and that must survive bob's removal.
  ASSERT_EQ(0, test::Create(store.get(), test::MakeCharacter("Aria", f->bob, 1)).failed);
  ASSERT_EQ(0, test::Create(store.get(), test::MakeCharacter("Bram", f->bob, 4)).failed);
  ASSERT_EQ(0, test::Create(store.get(), test::MakeCharacter("Cole", kBuiltInUserId, 1)).failed);
  // Bram is loaded for its id and saved with kept state that includes an item, so bob owns
  // character_items rows. The test later expects them all to be gone.
  const auto loaded = test::Load(store.get(), f->bob, 4);
  ASSERT_TRUE(loaded.has_value());
  keptState_t kept;
  kept.present = true;
  kept.level = 12;
  kept.credits = 450;
  kept.contextId = 1220;
  kept.items = {{1, 200, 8, 3, 0}};
  ASSERT_EQ(0, test::Save(store.get(), loaded->id, kept));
  // The exports run on the worker before the stop. exported[0] is Aria and exported[1] is Bram,
  // the same order as names[] in the test, which compares exported[i] after re-import.
  OnWorker(store.get(), [&](sqlite3* database) {
    for (const char* name : {"Aria", "Bram"}) {
      characterFile_t file;
      std::string reason;
      EXPECT_TRUE(ExportCharacter(database, name, &file, &reason)) << reason;
      exported->push_back(WriteCharacterFile(file));
    }
  });
  StopCharacterStore(store.get());
}

struct runResult_t {
  int status;
  std::string output;
};

// input.txt becomes the program's input and output.txt collects what it prints; both are
// overwritten on every call. The working folder is the temporary folder, which is why
// removed-accounts is looked for there.
runResult_t RunProgram(const accountFolder_t& f, std::vector<std::string> args, const std::string& input) {
  test::WriteFile(f.folder.File("input.txt"), input);
  const int status = platform::RunAndWait(test::ProgramPath("marrowspindle"), args, f.folder.path().string(),
                                          f.folder.File("input.txt"), f.folder.File("output.txt"));
  return {status, test::ReadFile(f.folder.File("output.txt"))};
}

TEST(AccountCommandsTest, ListRemoveAndPasswordFromTheCommandLine) {
  LoadStaticTables();
  test::ProgramEnvironment env;
  accountFolder_t f;
  std::vector<std::string> exported;
  ASSERT_NO_FATAL_FAILURE(Fill(&f, &exported));
  // Points every run at this database until it is cleared after the loop.
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", f.database.c_str());
  // The rows run in order against one database, so later rows depend on earlier ones. The
  // successful password change precedes the removal, and "No friend has an account yet" holds only
  // once bob is gone. Usage errors exit 2, refusals 1, success 0.
  const struct {
    std::vector<std::string> args;
    const char* input;
    int status;
    const char* says;
  } kCases[] = {
      {{"--list-accounts"}, "", 0, "player (this computer's own account): 1 character"},
      {{"--list-accounts"}, "", 0, "bob: created "},
      {{"--list-accounts"}, "", 0, ", last login never, 2 characters"},
      {{"--list-accounts", "bob"}, "", 2, "Usage: marrowspindle --list-accounts"},
      {{"--set-password", "bob"}, "new1\nnew2\n", 1, "Not changed: the two passwords differ"},
      {{"--set-password", "bob"}, "", 1, "Not changed: no password was typed"},
      {{"--set-password", "bob"}, "seventeen-chars-x\nseventeen-chars-x\n", 1, "Not changed: a password has 1-16"},
      {{"--set-password", "carol"}, "new1\nnew1\n", 1, "Not changed: there is no account carol"},
      {{"--set-password", "player"}, "new1\nnew1\n", 1, "Not changed: player's password is the account_password"},
      {{"--set-password", "bob"}, "new1\nnew1\n", 0, "The password of bob is changed"},
      {{"--remove-account", "bob"}, "bo\n", 1, "Not removed: the name typed again differs"},
      {{"--remove-account", "bob"}, "", 1, "Not removed: the name typed again differs"},
      {{"--remove-account", "player"}, "player\n", 1, "Not removed: player is this computer's own account"},
      {{"--remove-account", "carol"}, "carol\n", 1, "Not removed: there is no account carol"},
      {{"--remove-account", "bob"}, "bob\n", 0, "Removed the account bob; 2 characters saved in removed-accounts"},
      {{"--list-accounts"}, "", 0, "No friend has an account yet"},
      {{"--remove-account"}, "", 2, "Usage: marrowspindle --remove-account NAME"},
  };
  for (const auto& c : kCases) {
    const runResult_t r = RunProgram(f, c.args, c.input);
    // A label for failure messages, such as "--set-password bob <new1\nnew1\n>", with the typed
    // input inside the angle brackets.
    const std::string row = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "") + " <" + c.input + ">";
    EXPECT_EQ(c.status, r.status) << row << "\n" << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.says)) << row << "\n" << r.output;
    // This check runs for every row, not only password rows. "seventeen" stands for the over-long
    // password, which must never be printed either.
    for (const char* secret : {"new1", "new2", "seventeen"}) {
      EXPECT_EQ(std::string::npos, r.output.find(secret)) << row << ": a password was shown";
    }
    // Only a successful --set-password reaches this check: the new password is accepted and the
    // old pw1 refused.
    if (c.status == 0 && c.args[0] == "--set-password") {
      // Checked before the removal below takes the account away.
      accountBook_t book;
      std::string error;
      ASSERT_TRUE(OpenAccountBook(&book, f.database, "player", &error)) << error;
      std::uint32_t id = 0;
      EXPECT_EQ(accountOutcome_t::kAccepted, CheckAccount(&book, "bob", "new1", false, 0, &id));
      EXPECT_EQ(accountOutcome_t::kRefused, CheckAccount(&book, "bob", "pw1", false, 0, &id));
      CloseAccountBook(&book);
    }
  }
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", "");

  // The characters are files that import back whole; nothing of bob is left
  // in the database, and the settings' account keeps its character.
  std::vector<std::filesystem::path> folders;
  // The removal must have made exactly one folder, and rfind(..., 0) == 0 tests that its name
  // starts with "bob-".
  for (const auto& e : std::filesystem::directory_iterator(f.folder.path() / "removed-accounts")) {
    folders.push_back(e.path());
  }
  ASSERT_EQ(1u, folders.size());
  EXPECT_EQ(0u, folders[0].filename().string().rfind("bob-", 0)) << folders[0];
  // A fresh database to import into, apart from the original.
  const std::string other = f.folder.File("other.sqlite");
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store.get(), other.c_str(), &error)) << error;
  const char* names[] = {"Aria", "Bram"};
  for (std::size_t i = 0; i < 2; ++i) {
    characterFile_t file;
    std::string reason;
    ASSERT_TRUE(LoadCharacterFile((folders[0] / (std::string(names[i]) + ".json")).string(), &file, &reason))
        << reason;
    OnWorker(store.get(), [&](sqlite3* database) {
      std::vector<std::string> clamped;
      importOptions_t options;
      // The import is made under bob's id again. An empty clamped list means nothing had to be
      // changed to fit.
      options.userId = f.bob;
      EXPECT_TRUE(ImportCharacter(database, file, options, &clamped, &reason)) << reason;
      EXPECT_TRUE(clamped.empty());
      characterFile_t again;
      EXPECT_TRUE(ExportCharacter(database, names[i], &again, &reason)) << reason;
      // The round trip holds when a new export of the imported character matches, character for
      // character, the export taken before the removal.
      EXPECT_EQ(exported[i], WriteCharacterFile(again)) << names[i] << " came back whole";
    });
  }
  StopCharacterStore(store.get());

  ASSERT_TRUE(TryStartCharacterStore(store.get(), f.database.c_str(), &error)) << error;
  // The original database keeps only Cole. Bram's item rows are gone too, and the accounts table
  // is empty, since bob was its only row.
  EXPECT_EQ(std::vector<std::string>{"Cole"}, test::Sql(store.get(), "SELECT name FROM characters"));
  EXPECT_EQ(std::vector<std::string>{"0"}, test::Sql(store.get(), "SELECT COUNT(*) FROM character_items"));
  EXPECT_EQ(std::vector<std::string>{"0"}, test::Sql(store.get(), "SELECT COUNT(*) FROM accounts"));
  StopCharacterStore(store.get());
}

TEST(AccountCommandsTest, AnAccountInUseIsNotRemoved) {
  LoadStaticTables();
  accountFolder_t f;
  std::vector<std::string> exported;
  ASSERT_NO_FATAL_FAILURE(Fill(&f, &exported));

  // bob has a player in the world.
  mapChannelList_t world;
  mapChannelClient_t client;
  client.connection = std::make_shared<gameClient_t>();
  client.connection->userId = f.bob;
  {
    SpinLockGuard guard(&world.indexes.lock);
    world.indexes.byName["aria"] = &client;
  }
  // One player is counted. Bob's account is in the world and the built-in account is not.
  EXPECT_EQ(1, host::PlayersInWorld(&world));
  EXPECT_TRUE(host::AccountInWorld(&world, f.bob));
  EXPECT_FALSE(host::AccountInWorld(&world, kBuiltInUserId));

  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store.get(), f.database.c_str(), &error)) << error;
  removeOutcome_t outcome = removeOutcome_t::kFailed;
  accountRemoval_t removal;
  const std::filesystem::path root = f.folder.path() / "removed-accounts";
  OnWorker(store.get(), [&](sqlite3* database) {
    // The timestamp string becomes part of the folder name. The predicate is asked with the
    // account's id, and a true answer gives kInUse.
    outcome = RemoveAccount(database, "bob", root, "20261217-120000",
                            [&world](std::uint32_t id) { return host::AccountInWorld(&world, id); }, &removal);
  });
  EXPECT_EQ(removeOutcome_t::kInUse, outcome);
  // kInUse comes before any writing. No removed-accounts folder exists, all three characters
  // remain, and bob is still in accounts.
  EXPECT_FALSE(std::filesystem::exists(root)) << "nothing was written";
  EXPECT_EQ(std::vector<std::string>{"3"}, test::Sql(store.get(), "SELECT COUNT(*) FROM characters"));
  EXPECT_EQ(std::vector<std::string>{"bob"}, test::Sql(store.get(), "SELECT name FROM accounts"));

  // Gone from the world, it is removed; a second removal in the same second
  // gets a folder of its own.
  {
    SpinLockGuard guard(&world.indexes.lock);
    world.indexes.byName.clear();
  }
  // Pre-making the folder the timestamp would give forces the removal to take the "-2" suffix.
  std::filesystem::create_directories(root / "bob-20261217-120000");
  OnWorker(store.get(), [&](sqlite3* database) {
    outcome = RemoveAccount(database, "bob", root, "20261217-120000",
                            [&world](std::uint32_t id) { return host::AccountInWorld(&world, id); }, &removal);
  });
  EXPECT_EQ(removeOutcome_t::kRemoved, outcome);
  EXPECT_EQ(2, removal.exported);
  EXPECT_EQ(root / "bob-20261217-120000-2", removal.folder);
  // Both of bob's characters were exported, and only Cole is left.
  EXPECT_EQ(std::vector<std::string>{"1"}, test::Sql(store.get(), "SELECT COUNT(*) FROM characters"));
  StopCharacterStore(store.get());
}

// As the cases show, '.', '/', space, ':' and '\\' each become one '_', so "../x" keeps its four
// characters. An empty name becomes "_", and letters, digits, '-' and '_' stay as they are.
TEST(AccountCommandsTest, SafeFileNames) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {{"bob", "bob"}, {"../x", "___x"}, {"a b:c\\d", "a_b_c_d"}, {"", "_"}, {"Ok-1_", "Ok-1_"}};
  for (const auto& c : kCases) EXPECT_EQ(c.out, SafeFileName(c.in)) << c.in;
}

}  // namespace
}  // namespace ms
