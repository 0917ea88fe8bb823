// The program as a user runs it: in a game folder whose cindervault.exe is the
// headless client, from start-up through login, queue, selection and the world
// to shut-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

// Each test gets a fresh temporary game folder holding a copy of the headless client named
// cindervault.exe. The program is run in that folder, and its captured output and the client's
// report are read back as text.
class RoadTest : public testing::Test {
 protected:
  void SetUp() override {
    // The client is copied before any run, so each Run finds it in the game folder the program
    // starts in.
    std::filesystem::copy_file(test::ProgramPath("headless_client"), folder_.path() / "cindervault.exe");
    // The client writes its step lines to the file this variable names, and Report reads that file
    // back from the folder.
    platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", folder_.File("report.txt").c_str());
  }
  // Both variables are cleared so that a later test does not inherit this test's report file or
  // load options; a test that needs a load option sets it itself.
  void TearDown() override {
    platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", "");
    platform::SetEnvironment("MARROWSPINDLE_CLIENT_LOAD", "");
  }
  // One newline is written as standard input. marrowspindle then runs with no arguments from the
  // game folder, with its output captured in output.txt, and its exit code is returned: 0 for the
  // runs expected to succeed, 1 for a refused start-up.
  int Run() {
    test::WriteFile(folder_.File("input.txt"), "\n");
    return platform::RunAndWait(test::ProgramPath("marrowspindle"), {}, folder_.path().string(),
                                folder_.File("input.txt"), folder_.File("output.txt"));
  }
  // The file is read on each call, so the text reflects the latest run.
  std::string Output() const { return test::ReadFile(folder_.File("output.txt")); }
  std::string Report() const { return test::ReadFile(folder_.File("report.txt")); }

  // The run sequence's own lines, without the client's, the connection and
  // the character lines.
  std::vector<std::string> ServerLines() const {
    std::vector<std::string> lines;
    for (const std::string& l : test::LogMessages(Output())) {
      // LogMessages splits the captured output into messages. Lines that start "[client]", report
      // a connection, are empty or start "INFO Character " are dropped, which leaves what
      // RunSequence lists, in the same order.
      if (l.rfind("[client]", 0) == 0 || l.find("] connection from ") != std::string::npos || l.empty() ||
          l.rfind("INFO Character ", 0) == 0) {
        continue;
      }
      lines.push_back(l);
    }
    return lines;
  }
  // What the log says of the characters: entering, leaving, saved.
  std::vector<std::string> CharacterLines() const {
    std::vector<std::string> lines;
    for (const std::string& l : test::LogMessages(Output())) {
      // Kept in log order, so a test can compare entering, leaving and saving as one sequence.
      if (l.rfind("INFO Character ", 0) == 0) lines.push_back(l);
    }
    return lines;
  }

  // env_ is declared before folder_, so it is built first and destroyed last. Its login, queue and
  // game ports, and the page port when MS_HOST_PAGE is defined, appear in the expected start-up
  // lines.
  test::ProgramEnvironment env_;
  test::TempFolder folder_;
};

// The banner's version line, whatever the version is.
std::string VersionLine() {
  char line[80];
  // %-17s pads a shorter version with spaces to 17 characters, so the tagline starts at a fixed
  // column. snprintf cuts the whole line at 79 characters.
  std::snprintf(line, sizeof(line), "INFO  Version %-17s From Tovrenik with love.", MS_VERSION);
  return line;
}

// The program's own lines from the banner to the exit, in order, as ServerLines should return them
// for a run that starts cleanly and shuts down. characters is the count the start-up line reports,
// 0 on a first run.
std::vector<std::string> RunSequence(const test::ProgramEnvironment& env, const test::TempFolder& folder,
                                     int characters) {
  // canonical resolves links and relative parts of the folder path, so the expected line matches
  // the program's line only when the program prints the resolved path. The folder must exist, or
  // canonical throws.
  const std::string database = (std::filesystem::canonical(folder.path()) / "characters.sqlite").string();
  // A count of 1 gives "(1 character)"; any other count, 0 included, gives "(N characters)".
  return {
      "INFO " + std::string(51, '='),
      "INFO                   Marrowspindle",
      "INFO              Singleplayer Experience",
      VersionLine(),
      "INFO " + std::string(51, '='),
      "INFO Using ports " + std::to_string(env.login) + ", " + std::to_string(env.queue) + " and " +
          std::to_string(env.game),
      "INFO Initializing...",
      "INFO Starting...",
      "INFO Characters are kept in " + database + " (" + std::to_string(characters) +
          (characters == 1 ? " character)" : " characters)"),
      "INFO Tables: 5 appearance slots (built in), 4 creation items (built in), 7 item templates (built in), 2 maps "
      "(built in), 0 item properties (built in)",
      "WARN Map 1220 still carries the placeholder name placeholder_map_1220: the client will not find it; put your "
      "client's maps list into tables/maps.csv (see READ-ME)",
#if defined(MS_HOST_PAGE)
      "INFO Host page: http://127.0.0.1:" + std::to_string(env.page) + "/#<key>",
#endif
      "INFO [ Everything up and running ]",
      "INFO Launching Cindervault...",
      "INFO Waiting for Cindervault to close...",
      "INFO Shutting down...",
      "INFO Exiting...",
  };
}

// A plain run: every client step from login to logout is reported ok and no line says FAILED. The
// program's lines match a first run with no stored characters, one connection comes from the
// loopback address, and the one character enters, leaves and is saved, in that order.
TEST_F(RoadTest, OneSessionFromLoginToTheWorldAndBack) {
  ASSERT_EQ(0, Run()) << Output();
  std::string report = Report();
  // Each step is searched for as a substring after "[client] ", so a line may carry more text
  // after the step's words. The order of the steps in the report is not checked.
  for (const char* step : {"login: ok", "server list: ok", "server login: ok", "queue: ok", "key exchange: ok",
                           "character list: ok", "create character: ok", "enter world: ok", "walk: ok", "echo: ok",
                           "where: ok", "logout: ok", "result: passed"}) {
    EXPECT_NE(std::string::npos, report.find(std::string("[client] ") + step)) << step << "\n" << report;
  }
  EXPECT_EQ(std::string::npos, report.find("FAILED")) << report;
  // The count is 0 because the database starts empty and the count is printed at start-up, before
  // the client creates its character.
  EXPECT_EQ(RunSequence(env_, folder_, 0), ServerLines()) << Output();
  EXPECT_NE(std::string::npos, Output().find("[INFO] [client 0] connection from 127.0.0.1:")) << Output();
  const std::vector<std::string> characters = {
      "INFO Character Wanderer (slot 1) enters the world on map 1220",
      "INFO Character Wanderer (slot 1) leaves the world",
      "INFO Character Wanderer (slot 1) saved",
  };
  EXPECT_EQ(characters, CharacterLines()) << Output();
}

// Asked for, the road summons a sparring partner, defeats it with action
// 194 for the rules' experience and sees it revive.
TEST_F(RoadTest, ASparringPartnerIsDefeatedAndRevives) {
  // Set before Run so that the launched client receives the option; TearDown clears it again.
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_LOAD", "--spar");
  ASSERT_EQ(0, Run()) << Output();
  const std::string report = Report();
  // The first step is only a prefix, so the rest of that line is not compared; the numbers in the
  // other steps must match exactly.
  for (const char* step : {"spar: ok (a sparring partner is here", "spar: ok (defeated it: experience 300 (452))",
                           "spar: ok (it revived (171))", "logout: ok", "result: passed"}) {
    EXPECT_NE(std::string::npos, report.find(std::string("[client] ") + step)) << step << "\n" << report;
  }
}

// A first run with no settings at all keeps the character in
// characters.sqlite in the game folder, and the next run finds it there.
TEST_F(RoadTest, AFirstRunWithNoSettingsKeepsTheCharacterForTheNextRun) {
  // The folder starts without a settings file, so this run uses the defaults throughout.
  ASSERT_FALSE(std::filesystem::exists(folder_.path() / "marrowspindle.toml"));
  ASSERT_EQ(0, Run()) << Output();
  EXPECT_NE(std::string::npos, Report().find("[client] create character: ok (slot 1) t=")) << Report();
  // After the first run the database exists as a regular file in the game folder, where the second
  // run must find it.
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_.path() / "characters.sqlite"));

  // The second run uses the same folder, and the expected sequence now reports 1 character.
  // Because it must equal ServerLines as a whole, output.txt must hold only this run's lines.
  ASSERT_EQ(0, Run()) << Output();
  const std::string report = Report();
  EXPECT_NE(std::string::npos, report.find("[client] create character: ok (slot 1 already holds a character)"))
      << report;
  EXPECT_NE(std::string::npos, report.find("[client] result: passed")) << report;
  EXPECT_EQ(RunSequence(env_, folder_, 1), ServerLines()) << Output();
}

TEST_F(RoadTest, TwoSessionsInTheWorldSeeEachOthersMovement) {
  // Two client sessions for one second, against the test's own game port.
  const std::string load = "--clients 2 --seconds 1 --game-port " + std::to_string(env_.game);
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_LOAD", load.c_str());
  ASSERT_EQ(0, Run()) << Output();
  std::string report = Report();
  EXPECT_NE(std::string::npos, report.find("[client] load setup: ok (2 sessions in the world on 1 map(s))")) << report;
  // The relay line carries its sample count: every movement of one session
  // reached the other.
  std::size_t relay = report.find("[client] load movement relay: ok (p50 ");
  ASSERT_NE(std::string::npos, relay) << report;
  // No line may report zero samples, so the relay timing rests on at least one movement that was
  // passed on.
  EXPECT_EQ(std::string::npos, report.find(" (0 samples)")) << report;
  EXPECT_NE(std::string::npos, report.find("[client] result: passed")) << report;
  EXPECT_EQ(RunSequence(env_, folder_, 0), ServerLines()) << Output();
}

// The client's own lists in tables/ replace the built-in ones: map 1220
// enters with the map number the list gives it, and the start-up line says
// where each table came from. A malformed line stops the start-up.
TEST_F(RoadTest, TheClientsTablesInTheGameFolderReplaceTheBuiltInOnes) {
  // maps.csv uses CRLF line endings and has a '#' line between its rows. The run must read both
  // and give map 1220 the number 4242 from its row.
  std::filesystem::create_directory(folder_.path() / "tables");
  test::WriteFile(folder_.File("tables/maps.csv"),
                  "context_id,name,map_number,region\r\n1115,characterselection,0,0\r\n"
                  "# the start map\r\n1220,the_wilds,4242,0\r\n");
  ASSERT_EQ(0, Run()) << Output();
  EXPECT_NE(std::string::npos, Report().find("[client] enter world: ok (actor 4096 on map 1220, map number 4242)"))
      << Report();
  std::vector<std::string> want = RunSequence(env_, folder_, 0);
  // The expected sequence is edited rather than rewritten: the Tables line now names
  // tables/maps.csv for the maps, and the line right after it is erased. That erase relies on the
  // placeholder warning directly following the Tables line in RunSequence.
  auto tables = std::find_if(want.begin(), want.end(), [](const std::string& l) { return l.rfind("INFO Tables", 0) == 0; });
  ASSERT_NE(want.end(), tables);
  *tables = "INFO Tables: 5 appearance slots (built in), 4 creation items (built in), 7 item templates (built in), "
            "2 maps (tables/maps.csv), 0 item properties (built in)";
  want.erase(tables + 1);  // map 1220 has its own name: no warning
  EXPECT_EQ(want, ServerLines()) << Output();

  test::WriteFile(folder_.File("tables/item_templates.csv"), "template_id,class_id\n8,1\n10,x\n");
  // report.txt is emptied first, so an empty report afterwards shows that no client wrote to it
  // during this run.
  test::WriteFile(folder_.File("report.txt"), "");
  // A malformed table makes the run exit with 1.
  ASSERT_EQ(1, Run()) << Output();
  const std::vector<std::string> lines = ServerLines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   "ERROR The client's tables cannot be used: tables/item_templates.csv, line 3: 'x' "
                                   "is not an unsigned decimal number"))
      << Output();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "ERROR Startup error!")) << Output();
  EXPECT_EQ("", Report()) << "no client was started";
}

// The client's weapon, ammunition and armor values in tables/: the headless
// client in arms mode stacks the ammunition on the second page, sets and
// selects the weapon, reloads, auto-fires and fires at a second player, whose
// armor takes the damage before its health.
TEST_F(RoadTest, WeaponsAmmunitionAndArmorOfThePropertiesListWork) {
  std::filesystem::create_directory(folder_.path() / "tables");
  // Ten data rows, which the Tables line checked below counts as 10 item templates.
  test::WriteFile(folder_.File("tables/item_templates.csv"),
                  "template_id,class_id\n8,1\n10,4\n20000497,20000089\n36,3663\n39,3667\n42,3672\n"
                  "122856,10000070\n900700,70001\n900701,70002\n900702,70003\n");
  // Read by the header: 900700 has clip_size 10, damage 5 to 9 and ammo_template 900701; 900701
  // has max_stack 50; 900702 has armor 12. These give the report's numbers: two lots of 30 rounds
  // stack as 50 and 10, a reload takes 10 and leaves 40, and the armor reads 12 of 12.
  test::WriteFile(folder_.File("tables/item_properties.csv"),
                  "template_id,kind,category,required_level,max_stack,armor_regen,armor,clip_size,fire_mode,"
                  "fire_action,ammo_per_shot,damage_min,damage_max,ammo_template\n"
                  "# the weapon, its ammunition and an armor piece\n"
                  "900700,1,1,0,1,0,0,10,1,133,1,5,9,900701\n"
                  "900701,0,2,0,50,0,0,0,0,0,0,0,0,0\n"
                  "900702,2,1,0,1,0,12,0,0,0,0,0,0,0\n");
  const std::string arms = "--arms --game-port " + std::to_string(env_.game);
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_LOAD", arms.c_str());
  // The report is streamed as well, so a failed run also shows the client's side.
  ASSERT_EQ(0, Run()) << Output() << Report();
  const std::string report = Report();
  for (const char* step : {
           "arms setup: ok (Shooter and Target in the world side by side)",
           "stacking: ok (30 + 30 rounds: a stack of 50 in slot 50 and 10 in slot 51)",
           "weapon: ok (in weapon slot 0 and selected, 0 rounds)",
           "reload: ok (10 rounds from the second page after 1.5 s, 40 left there)",
           "armor: ok (12 of 12 once equipped; health 116)",
           "auto-fire: ok (",
           "fire: ok (one shot at Target for ",
           "result: passed",
       }) {
    EXPECT_NE(std::string::npos, report.find(std::string("[client] ") + step)) << step << "\n" << report;
  }
  // The absorb check is limited to its own report line: substr runs from the match to the next
  // newline, or to the end of the report when there is no newline.
  const std::size_t absorbed = report.find("[client] armor absorbs: ok (");
  ASSERT_NE(std::string::npos, absorbed) << report;
  EXPECT_NE(std::string::npos,
            report.substr(absorbed, report.find('\n', absorbed) - absorbed)
                .find(" hits: armor 12 -> 0 first, then health 116 -> "))
      << report;
  // 10 templates and 3 properties are counted from the two files; the header lines and the '#'
  // line are not counted.
  const std::vector<std::string> lines = ServerLines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   "INFO Tables: 5 appearance slots (built in), 4 creation items (built in), 10 item "
                                   "templates (tables/item_templates.csv), 2 maps (built in), 3 item properties "
                                   "(tables/item_properties.csv)"))
      << Output();
}

}  // namespace
}  // namespace ms
