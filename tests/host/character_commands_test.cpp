// The command-line forms that carry a character through a file, run as the
// program itself on the database the settings name, with nothing else
// started. The file names carry letters outside ASCII, as a Windows user
// folder often does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/game/store/store_fixture.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

namespace fs = std::filesystem;

// Copies the path's UTF-8 form byte for byte into a std::string, so the folder with letters
// outside ASCII reaches the program's argument list and the output search as the same bytes on
// every platform.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Reads the whole file as raw bytes; binary mode keeps line endings untouched on Windows, so a
// compare with what WriteUtf8 wrote is exact.
std::string ReadUtf8(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates any earlier content, so the file holds exactly `text` afterwards.
void WriteUtf8(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Each test gets a fresh temporary folder holding two database paths, a subfolder named with
// non-ASCII letters, an empty input file, and a first database where Aria sits in slot 3 of the
// built-in user.
class CharacterCommandsTest : public ::testing::Test {
 protected:
  // The subfolder is made before any test exports into it, and the store is stopped at the end so
  // the program, run as its own process, opens the first database alone.
  void SetUp() override {
    first_ = folder_.File("first.sqlite");
    second_ = folder_.File("second.sqlite");
    fs::create_directories(folder_.path() / u8"Jörg");
    test::WriteFile(folder_.File("input.txt"), "");
    auto store = Open(first_);
    ASSERT_EQ(0, test::Create(store.get(), test::MakeCharacter("Aria", kBuiltInUserId, 3)).failed);
    const auto loaded = test::Load(store.get(), kBuiltInUserId, 3);
    ASSERT_TRUE(loaded.has_value());
    // Progress is saved on top of the created character so an export carries more than the fields
    // of a new one.
    ASSERT_EQ(0, test::Save(store.get(), loaded->id, test::AriaProgress(), {3600, 1700000000}));
    StopCharacterStore(store.get());
  }

  // A failed start records a test failure but still returns the store, so the caller goes on and
  // its own checks report what is missing.
  static std::unique_ptr<DataInterfaceWorkerThread_t> Open(const std::string& database) {
    auto store = std::make_unique<DataInterfaceWorkerThread_t>();
    std::string error;
    EXPECT_TRUE(TryStartCharacterStore(store.get(), database.c_str(), &error)) << error;
    return store;
  }

  // Opens, loads and stops on every call, so each read sees what the separate program process
  // committed and no store is open while the program runs.
  static std::optional<characterRecord_t> LoadFrom(const std::string& database, std::int32_t slot) {
    auto store = Open(database);
    auto loaded = test::Load(store.get(), kBuiltInUserId, slot);
    StopCharacterStore(store.get());
    return loaded;
  }

  // The program on `database` with `args`; its exit status, what it wrote
  // in *output.
  int Run(const std::string& database, const std::vector<std::string>& args, std::string* output = nullptr) {
    // The program takes its database from this variable; it is emptied afterwards, and the program
    // runs in the temporary folder with input.txt as standard input and output.txt catching what
    // it prints.
    platform::SetEnvironment("MARROWSPINDLE_DATABASE", database.c_str());
    const int status = platform::RunAndWait(test::ProgramPath("marrowspindle"), args, folder_.path().string(),
                                            folder_.File("input.txt"), folder_.File("output.txt"));
    platform::SetEnvironment("MARROWSPINDLE_DATABASE", "");
    if (output != nullptr) *output = test::ReadFile(folder_.File("output.txt"));
    return status;
  }

  fs::path CharacterFile(const char8_t* name) const { return folder_.path() / u8"Jörg" / name; }

  test::ProgramEnvironment env_;
  test::TempFolder folder_;
  // Paths inside the temporary folder; only first_ holds a character after SetUp, and second_ gets
  // one only through an import.
  std::string first_, second_;
};

// Out with the command line (the name in any case), in with the command
// line into another database: the same character in every field; a file
// edited to carry an item no table knows is refused with the item named,
// and stored without it only when asked to.
TEST_F(CharacterCommandsTest, TheItemsSurviveTheCommandLineBothWays) {
  // Read straight from the store, this is the record the round trip is compared against.
  const auto original = LoadFrom(first_, 3);
  ASSERT_TRUE(original.has_value());
  const fs::path file = CharacterFile(u8"chär.json");
  std::string output;
  // The lowercase name still finds the character, and the message names it as stored, "Aria".
  ASSERT_EQ(0, Run(first_, {"--export-character", "aria", Utf8(file)}, &output)) << output;
  EXPECT_NE(std::string::npos, output.find("Exported Aria to " + Utf8(file))) << output;

  // Without --slot the import lands in slot 3, the slot the character was exported from.
  ASSERT_EQ(0, Run(second_, {"--import-character", Utf8(file)}, &output)) << output;
  const auto imported = LoadFrom(second_, 3);
  ASSERT_TRUE(imported.has_value()) << output;
  test::ExpectSameCharacter(*original, *imported, "command line");

  // The copy renames the character and adds a kept item whose template 99999 no table knows, at
  // container 1 slot 5.
  const fs::path edited = CharacterFile(u8"édité.json");
  WriteUtf8(edited, test::Edited(
                        ReadUtf8(file),
                        [](rapidjson::Document& d) {
                          auto& a = d.GetAllocator();
                          d["content"]["character"]["firstName"].SetString("Brenna");
                          rapidjson::Value unknown(rapidjson::kObjectType);
                          unknown.AddMember("container", 1, a).AddMember("slot", 5, a).AddMember("template", 99999, a);
                          unknown.AddMember("count", 1, a).AddMember("ammo", 0, a);
                          d["content"]["kept"]["items"].PushBack(unknown, a);
                        },
                        true));
  // Exit status 1, and the message counts exactly the one value that would be dropped.
  EXPECT_EQ(1, Run(second_, {"--import-character", Utf8(edited), "--slot", "4"}, &output));
  EXPECT_NE(std::string::npos,
            output.find("Not imported: it would leave out or change 1 value (add --keep-what-fits to store the rest):"))
      << output;
  EXPECT_NE(std::string::npos, output.find("  item 99999 in container 1 slot 5")) << output;
  // A refused import leaves slot 4 empty.
  EXPECT_FALSE(LoadFrom(second_, 4).has_value()) << "nothing stored";

  // With --keep-what-fits the same file is stored, and its kept items equal the original's, so
  // only the unknown item was left out.
  ASSERT_EQ(0, Run(second_, {"--import-character", Utf8(edited), "--slot", "4", "--keep-what-fits"}, &output))
      << output;
  const auto kept = LoadFrom(second_, 4);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(original->kept, kept->kept) << "all but the unknown item";
}

// An export writes over nothing unless told to, and never over what is not
// a character file of the player's: the database, its copies, the settings.
TEST_F(CharacterCommandsTest, AnExportNeverReplacesWhatItShouldNot) {
  const fs::path file = CharacterFile(u8"chär.json");
  // Player content written first shows afterwards whether any case wrote over the file.
  WriteUtf8(file, "a file of the player's");
  // The backups folder and an empty settings file now exist in the folder the program runs in, so
  // the cases below can aim at them.
  fs::create_directories(folder_.path() / "backups");
  test::WriteFile(folder_.File("marrowspindle.toml"), "");
  // Snapshot of the settings, compared again after every case has run.
  const std::string settings = test::ReadFile(folder_.File("marrowspindle.toml"));
  // Status 1 marks a refused export, status 2 a command line the program cannot parse and answers
  // with usage text.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string said;
  } kCases[] = {
      {"an existing file", {"--export-character", "Aria", Utf8(file)}, 1, "exists: add --overwrite to write over it"},
      {"the database", {"--export-character", "Aria", first_, "--overwrite"}, 1,
       "is the character database or one of its copies"},
      {"a new file in the backups folder", {"--export-character", "Aria", folder_.File("backups/x.db")}, 1,
       "is the character database or one of its copies"},
      {"the settings", {"--export-character", "Aria", folder_.File("marrowspindle.toml"), "--overwrite"}, 1,
       "is one of the program's own files"},
      {"a folder", {"--export-character", "Aria", Utf8(folder_.path() / u8"Jörg"), "--overwrite"}, 1,
       "is not a regular file"},
      {"no name given", {"--export-character", Utf8(file)}, 2, "Usage: marrowspindle --export-character"},
  };
  // Every case runs against the first database, which holds Aria.
  for (const auto& c : kCases) {
    std::string output;
    EXPECT_EQ(c.status, Run(first_, c.args, &output)) << c.name << "\n" << output;
    EXPECT_NE(std::string::npos, output.find(c.said)) << c.name << "\n" << output;
  }
  EXPECT_EQ("a file of the player's", ReadUtf8(file));
  EXPECT_EQ(settings, test::ReadFile(folder_.File("marrowspindle.toml")));
  // The backups case is refused even though x.db did not exist, and nothing is created there.
  EXPECT_FALSE(fs::exists(folder_.path() / "backups" / "x.db"));
  EXPECT_TRUE(LoadFrom(first_, 3).has_value()) << "the database is as it was";
  std::string output;
#if !defined(_WIN32)
  // /dev/null exists but is not a regular file, so even --overwrite is refused.
  EXPECT_EQ(1, Run(first_, {"--export-character", "Aria", "/dev/null", "--overwrite"}, &output));
  EXPECT_NE(std::string::npos, output.find("/dev/null is not a regular file")) << output;
#endif
  // The same file with --overwrite is replaced, so the first case was refused only for lacking the
  // flag.
  ASSERT_EQ(0, Run(first_, {"--export-character", "Aria", Utf8(file), "--overwrite"}, &output)) << output;
  EXPECT_NE("a file of the player's", ReadUtf8(file));
}

}  // namespace
}  // namespace ms
