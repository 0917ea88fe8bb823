// A character carried out of one running program and into another through
// the window's export and import: the items and everything kept survive,
// and a file carrying an item no table knows is refused until the import
// says to keep what fits.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/e2e/program_process.h"
#include "tests/game/store/store_fixture.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

#if defined(__linux__)
// A program with the headless client in the world, taking lines typed into
// its window from a pipe.
class TypedRun {
 public:
  // Members start in declaration order, so output_ is set before program_ starts the staying
  // program on a pipe; the body then waits up to 20 s for the client's report to say it is in the
  // world.
  TypedRun(const test::TempFolder& folder, const std::string& database)
      : output_(folder.File("output.txt")), program_(folder, database) {
    inWorld_ = WaitForText(folder.File("report.txt"), "stay: ok (in the world", 20000);
  }
  bool inWorld() const { return inWorld_; }
  // Types `line` and waits for `answer` in the output.
  bool Type(const std::string& line, const std::string& answer) {
    // A failed write returns false at once; otherwise the whole output is searched from its first
    // byte for up to 10 s, so the answer counts wherever it appears in the file.
    return program_.Type(line) && WaitForText(output_, answer, 10000);
  }
  // "stop", and the exit status.
  int Stop() {
    // -3 marks a stop that could not be typed, apart from WaitForExit's -1 (still running after 10
    // s, then killed) and -2 (no exit of its own).
    if (!program_.Type("stop")) return -3;
    return WaitForExit(program_.pid(), 10000);
  }
  std::string Output() const { return test::ReadFile(output_); }

 private:
  std::string output_;
  TypedProgram program_;
  bool inWorld_ = false;
};

// Opens the store on its own, reads one slot of the built-in user and stops it again; EXPECT_TRUE
// is used because gtest's ASSERT macros only work in void functions.
std::optional<characterRecord_t> LoadFrom(const std::string& database, std::int32_t slot) {
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  EXPECT_TRUE(TryStartCharacterStore(store.get(), database.c_str(), &error)) << error;
  auto loaded = test::Load(store.get(), kBuiltInUserId, slot);
  StopCharacterStore(store.get());
  return loaded;
}

TEST(CharacterTransferTest, TheWindowsExportAndImportKeepEveryField) {
  test::ProgramEnvironment env;
  test::TempFolder from, to;
  const std::string first = from.File("characters.sqlite");
  const std::string second = to.File("characters.sqlite");
  const std::string file = to.File("aria.json");
  {
    // Scoped so this store is stopped before the program opens the same file.
    auto store = std::make_unique<DataInterfaceWorkerThread_t>();
    std::string error;
    ASSERT_TRUE(TryStartCharacterStore(store.get(), first.c_str(), &error)) << error;
    ASSERT_EQ(0, test::Create(store.get(), test::MakeCharacter("Aria", kBuiltInUserId, 3)).failed);
    const auto made = test::Load(store.get(), kBuiltInUserId, 3);
    ASSERT_TRUE(made.has_value());
    ASSERT_EQ(0, test::Save(store.get(), made->id, test::AriaProgress(), {3600, 1700000000}));
    StopCharacterStore(store.get());
  }
  // Read back after the save, this is the reference that both imports are compared with at the
  // end.
  const auto original = LoadFrom(first, 3);
  ASSERT_TRUE(original.has_value());

  {
    TypedRun run(from, first);
    ASSERT_TRUE(run.inWorld()) << run.Output();
    // Typed in lower case, the name still finds Aria, and the reply uses the stored spelling.
    EXPECT_TRUE(run.Type("export aria " + file, "Exported Aria to " + file)) << run.Output();
    EXPECT_TRUE(run.Type("export Aria " + file, "exists: add overwrite to write over it")) << run.Output();
    EXPECT_EQ(0, run.Stop()) << run.Output();
  }
  const std::string edited = to.File("edited.json");
  // The edited copy renames the character to Brenna and appends one item whose template 99999 no
  // table knows, in container 1 slot 5.
  test::WriteFile(edited, test::Edited(
                              test::ReadFile(file),
                              [](rapidjson::Document& d) {
                                auto& a = d.GetAllocator();
                                d["content"]["character"]["firstName"].SetString("Brenna");
                                rapidjson::Value unknown(rapidjson::kObjectType);
                                unknown.AddMember("container", 1, a).AddMember("slot", 5, a);
                                unknown.AddMember("template", 99999, a).AddMember("count", 1, a);
                                unknown.AddMember("ammo", 0, a);
                                d["content"]["kept"]["items"].PushBack(unknown, a);
                              },
                              true));
  {
    TypedRun run(to, second);
    ASSERT_TRUE(run.inWorld()) << run.Output();
    // With no slot given, the unedited file goes back into slot 3, the slot Aria had.
    EXPECT_TRUE(run.Type("import " + file, "Imported Aria into slot 3")) << run.Output();
    // The unknown item is the one value left out, so the import into slot 4 is refused and the
    // item is then listed on its own line.
    EXPECT_TRUE(run.Type("import " + edited + " 4",
                         "Not imported: it would leave out or change 1 value (add keep-what-fits to store the rest):"))
        << run.Output();
    EXPECT_TRUE(WaitForText(to.File("output.txt"), "  item 99999 in container 1 slot 5", 5000)) << run.Output();
    EXPECT_TRUE(run.Type("import " + edited + " 4 keep-what-fits", "Imported Brenna into slot 4")) << run.Output();
    EXPECT_EQ(0, run.Stop()) << run.Output();
  }
  const auto imported = LoadFrom(second, 3);
  ASSERT_TRUE(imported.has_value());
  test::ExpectSameCharacter(*original, *imported, "the window");
  const auto brenna = LoadFrom(second, 4);
  ASSERT_TRUE(brenna.has_value());
  // Kept data equal to the original's shows the unknown item was dropped and nothing else in it
  // changed.
  EXPECT_EQ(original->kept, brenna->kept) << "all but the unknown item";
}
#endif

}  // namespace
}  // namespace ms
