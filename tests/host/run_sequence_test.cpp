/*
 * Runs the built marrowspindle program as a child process in a temporary folder and checks its
 * exit status, its log lines and the files it leaves there. The fixture writes a lone Enter as
 * standard input, runs the program with the temporary folder as its working folder, and reads
 * output.txt back. Banner builds the expected start-up lines from the environment's ports and the
 * folder's real path. Tests join that banner with further lines, or keep only its first seven
 * where start-up fails early and add kStartupErrorTail. A fake client copied in as cindervault.exe
 * writes the switches it received to client_args.txt, and environment variables set for one run
 * are emptied afterwards because the child inherits them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data/table_lists.h"
#include "host/run.h"
#include "platform/system.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

// The banner's rule line: the level prefix and 51 '=' signs.
const std::string kRule = "INFO " + std::string(51, '=');

// Ports in the order login, queue, game, as the program prints them.
std::string PortsLine(std::uint16_t login, std::uint16_t queue, std::uint16_t game) {
  return "INFO Using ports " + std::to_string(login) + ", " + std::to_string(queue) + " and " + std::to_string(game);
}

// The banner's version line, whatever the version is.
std::string VersionLine() {
  // The version is left-justified in 17 columns so the line keeps its width; for version "1.2.3"
  // twelve spaces follow it. snprintf cuts anything past 79 characters rather than overflowing the
  // buffer.
  char line[80];
  std::snprintf(line, sizeof(line), "INFO  Version %-17s From Tovrenik with love.", host::kVersion);
  return line;
}

// The banner and the start-up lines up to "[ Everything up and running ]",
// with the database kept in the game folder by default.
std::vector<std::string> Banner(const test::ProgramEnvironment& env, const test::TempFolder& folder) {
  // canonical resolves links in the temporary path so it matches the path the program prints, and
  // it needs the folder to exist. Entry 5 is the ports line, and the first seven entries end with
  // "Initializing...", which the failure tests keep.
  const std::string database = (std::filesystem::canonical(folder.path()) / "characters.sqlite").string();
  return {
      kRule,
      "INFO                   Marrowspindle",
      "INFO              Singleplayer Experience",
      VersionLine(),
      kRule,
      PortsLine(env.login, env.queue, env.game),
      "INFO Initializing...",
      "INFO Starting...",
      "INFO Characters are kept in " + database + " (0 characters)",
      "INFO Tables: 5 appearance slots (built in), 4 creation items (built in), 7 item templates (built in), 2 maps "
      "(built in), 0 item properties (built in)",
      "WARN Map 1220 still carries the placeholder name placeholder_map_1220: the client will not find it; put your "
      "client's maps list into tables/maps.csv (see READ-ME)",
#if defined(MS_HOST_PAGE)
      "INFO Host page: http://127.0.0.1:" + std::to_string(env.page) + "/#<key>",
#endif
      "INFO [ Everything up and running ]",
  };
}
// The program waits for Enter after a start-up error; the "\n" that Run writes answers it, so the
// run ends on its own.
const std::vector<std::string> kStartupErrorTail = {
    "ERROR Startup error!",
    "INFO Press Enter to close the program",
    "INFO Shutting down...",
    "INFO Exiting...",
};

// a is a copy, so neither argument changes.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs the program in a folder of its own, with Enter waiting on its input.
class RunSequenceTest : public testing::Test {
 protected:
  // Rewrites input.txt on each call, so tests that need other input call RunAndWait themselves. No
  // arguments are passed.
  int Run() {
    test::WriteFile(folder_.File("input.txt"), "\n");
    return platform::RunAndWait(test::ProgramPath("marrowspindle"), {}, folder_.path().string(),
                                folder_.File("input.txt"), folder_.File("output.txt"));
  }
  // Includes the raw "\r\n" line endings.
  std::string Output() const { return test::ReadFile(folder_.File("output.txt")); }
  // The log lines, without the lines of the game server's own threads.
  std::vector<std::string> Lines() const { return test::LogMessages(Output()); }
  // copy_file with default options throws when the target exists, so a test places the client at
  // most once.
  void PlaceFakeClient() {
    std::filesystem::copy_file(test::ProgramPath("fake_client"), folder_.path() / "cindervault.exe");
  }

  // env_ and folder_ are declared before banner_ and so are built first; Banner reads both.
  test::ProgramEnvironment env_;
  test::TempFolder folder_;
  const std::vector<std::string> banner_ = Banner(env_, folder_);
};

TEST_F(RunSequenceTest, LaunchesTheClientWithItsSwitchesAndEndsWhenItExits) {
  PlaceFakeClient();
  ASSERT_EQ(0, Run()) << Output();
  // A clean run: the banner, the launch, the wait for the client to exit, then shutdown.
  std::vector<std::string> want = Join(banner_, {"INFO Launching Cindervault...",
                                                 "INFO Waiting for Cindervault to close...",
                                                 "INFO Shutting down...", "INFO Exiting..."});
  EXPECT_EQ(want, Lines()) << Output();

  std::string record = test::ReadFile(folder_.File("client_args.txt"));
  const std::string authServer = "/AuthServer=localhost:" + std::to_string(env_.login);
  // argc 7 counts the program name and six switches, which must arrive in this order.
  EXPECT_NE(record.find("argc=7\n"
                        "argv=cindervault.exe\n"
                        "argv=/NoPatch\n"
                        "argv=/NoEULA\n"
                        "argv=" + authServer + "\n"
                        "argv=/user=player\n"
                        "argv=/password=player\n"
                        "argv=/server=102\n"),
            std::string::npos)
      << record;
  // Where the system keeps one command line, it has single spaces and no
  // trailing space.
  std::string line = record.substr(record.find("line=") + 5);
  // Drops the rest of the record after the first line ending.
  line = line.substr(0, line.find('\n'));
  // An empty line means this system records no single command line, and the check is skipped.
  if (!line.empty()) {
    EXPECT_EQ("cindervault.exe /NoPatch /NoEULA " + authServer + " /user=player /password=player /server=102", line);
  }
  EXPECT_EQ(std::string::npos, Output().find("password=player\r\n")) << "the password is never logged";

  // Output to a file carries no colour escapes, and the banner's lines fit
  // a console of 80 columns without wrapping.
  const std::string output = Output();
  EXPECT_EQ(std::string::npos, output.find('\033')) << output;
  // The first five lines are the banner's rule, two titles, version line and rule; each must end
  // within 79 characters of its start, before its "\r\n".
  std::size_t start = 0;
  for (int i = 0; i < 5; ++i) {
    const std::size_t end = output.find("\r\n", start);
    ASSERT_NE(std::string::npos, end);
    EXPECT_GE(79u, end - start) << output.substr(start, end - start);
    start = end + 2;
  }
}

TEST_F(RunSequenceTest, AnInMemoryDatabaseIsAnnouncedAndNothingIsWritten) {
  PlaceFakeClient();
  // The database setting comes from the environment here; it is emptied before any check, so a
  // failed assertion leaves no setting behind for later tests.
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", ":memory:");
  const int status = Run();
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", "");
  ASSERT_EQ(0, status) << Output();
  std::vector<std::string> want = banner_;
  // rfind at position 0 is a prefix test; the expected banner gets its "Characters are kept" line
  // swapped for the in-memory warning.
  auto kept = std::find_if(want.begin(), want.end(), [](const std::string& l) { return l.rfind("INFO Characters", 0) == 0; });
  ASSERT_NE(want.end(), kept);
  *kept = "WARN Characters are not kept: the database is in memory";
  want = Join(want, {"INFO Launching Cindervault...", "INFO Waiting for Cindervault to close...",
                     "INFO Shutting down...", "INFO Exiting..."});
  EXPECT_EQ(want, Lines()) << Output();
  // An in-memory database leaves no characters.sqlite in the folder.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "characters.sqlite"));
}

// --check-tables reads tables/ and reports, and starts nothing.
TEST_F(RunSequenceTest, CheckTablesReportsTheListsAndStartsNothing) {
  PlaceFakeClient();
  // The check runs with --check-tables; input.txt is emptied once before the first call, and no
  // run needs an Enter.
  auto check = [this] {
    return platform::RunAndWait(test::ProgramPath("marrowspindle"), {"--check-tables"}, folder_.path().string(),
                                folder_.File("input.txt"), folder_.File("output.txt"));
  };
  // Its plain lines end in "\r\n" on Windows.
  auto Printed = [this] {
    std::string text = Output();
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  };
  test::WriteFile(folder_.File("input.txt"), "");
  // With no tables folder every list is built in, and map 1220's placeholder name brings the
  // warning.
  ASSERT_EQ(0, check()) << Printed();
  EXPECT_EQ(
      "Tables: 5 appearance slots (built in), 4 creation items (built in), 7 item templates (built in), 2 maps "
      "(built in), 0 item properties (built in)\nMap 1220 still carries the placeholder name placeholder_map_1220: the client will not find it; put "
      "your client's maps list into tables/maps.csv (see READ-ME)\n",
      Printed());

  // Files in tables/ replace three of the lists; map 1220 now has a name, so the warning is gone,
  // while the other two lists stay built in.
  std::filesystem::create_directory(folder_.path() / "tables");
  test::WriteFile(folder_.File("tables/appearance_slots.csv"), "class_id,slot\n1,2\n3,4\n");
  test::WriteFile(folder_.File("tables/maps.csv"),
                  "context_id,name,map_number,region\n1115,characterselection,0,0\n1220,the_wilds,4242,0\n");
  test::WriteFile(folder_.File("tables/item_properties.csv"),
                  std::string(kPropertyListHeader) + "\n10,1,3,0,1,0,0,30,1,133,1,5,9,20000497\n");
  ASSERT_EQ(0, check()) << Printed();
  EXPECT_EQ(
      "Tables: 2 appearance slots (tables/appearance_slots.csv), 4 creation items (built in), 7 item templates (built "
      "in), 2 maps (tables/maps.csv), 1 item properties (tables/item_properties.csv)\n",
      Printed());

  // This row differs from the accepted one only in its last field, 9 instead of 20000497, which
  // the message names as ammo_template; the check exits 1 and prints only the problem.
  test::WriteFile(folder_.File("tables/item_properties.csv"),
                  std::string(kPropertyListHeader) + "\n10,1,3,0,1,0,0,30,1,133,1,5,9,9\n");
  EXPECT_EQ(1, check()) << Printed();
  EXPECT_EQ("Problem: tables/item_properties.csv, line 2: ammo_template 9 is not in the item templates list\n",
            Printed());
  // Removed so the next stage fails on maps.csv alone.
  std::filesystem::remove(folder_.path() / "tables/item_properties.csv");

  // A row with two of four fields.
  test::WriteFile(folder_.File("tables/maps.csv"), "context_id,name,map_number,region\n1115,characterselection\n");
  EXPECT_EQ(1, check()) << Printed();
  EXPECT_EQ("Problem: tables/maps.csv, line 2: expected 4 comma-separated fields\n", Printed());
  // No stage launched the client or created a database.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "client_args.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "characters.sqlite"));
}

// An account or password with spaces, quotes and backslashes reaches the
// client whole: on Windows its C runtime splits the command line again.
TEST_F(RunSequenceTest, SwitchesWithSpacesAndQuotesArriveWhole) {
  PlaceFakeClient();
  // Under the Windows C runtime's splitting rules, backslashes next to a quote, including a last
  // backslash before a closing quote, are the hard case; a space inside also has to survive.
  const std::string password = "my \"pa\\ss word\\";
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_USER", "a user");
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_PASSWORD", password.c_str());
  const int status = Run();
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_USER", "");
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_PASSWORD", "");
  ASSERT_EQ(0, status) << Output();
  const std::string record = test::ReadFile(folder_.File("client_args.txt"));
  EXPECT_NE(std::string::npos, record.find("argc=7\n")) << record;
  // Each value must reach argv whole, in its own entry.
  EXPECT_NE(std::string::npos, record.find("argv=/user=a user\nargv=/password=" + password + "\nargv=/server=102\n"))
      << record;
  // In C++ "pa\\ss" is pa\ss, a piece of the password that no output line may contain.
  EXPECT_EQ(std::string::npos, Output().find("pa\\ss")) << "the password is never logged";
}

TEST_F(RunSequenceTest, MissingClientOrAFolderOfItsNameWaitsForEnter) {
  const std::string expected =
      (std::filesystem::canonical(folder_.path()) / "cindervault.exe").string();
  // The client is looked for before anything is made in the folder: no
  // server starts, and no database, lock, copy or log file is left there.
  std::vector<std::string> want =
      Join(Join(std::vector<std::string>(banner_.begin(), banner_.begin() + 7),
                {"ERROR Cindervault executable (cindervault.exe) not found",
                          "ERROR Place this file inside the game folder",
                          "ERROR It was looked for as " + expected + ": start the program from your game folder"}),
           kStartupErrorTail);
  // Lists what the run left in the folder besides the test's own input, output and the client path
  // itself.
  auto made = [this] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "input.txt" && name != "output.txt" && name != "cindervault.exe") names.push_back(name);
    }
    return names;
  };
  // Start-up stops after "Initializing...", before "Starting...", and nothing is created.
  ASSERT_EQ(host::kExitStartupError, Run());
  EXPECT_EQ(want, Lines()) << Output();
  EXPECT_EQ(std::vector<std::string>{}, made());

  // A folder named like the client is reported exactly as a missing file.
  std::filesystem::create_directory(folder_.path() / "cindervault.exe");
  ASSERT_EQ(host::kExitStartupError, Run());
  EXPECT_EQ(want, Lines()) << Output();
  EXPECT_EQ(std::vector<std::string>{}, made());
}

TEST_F(RunSequenceTest, AClientThatCannotStartIsAStartupError) {
  // A file that exists but cannot be run.
  test::WriteFile(folder_.File("cindervault.exe"), "this is not a program");
  ASSERT_EQ(host::kExitStartupError, Run());
  std::vector<std::string> lines = Lines();
  // The size check keeps the indexing below in range.
  ASSERT_GE(lines.size(), banner_.size() + 2 + kStartupErrorTail.size()) << Output();
  EXPECT_EQ(banner_, std::vector<std::string>(lines.begin(), lines.begin() + banner_.size()));
  EXPECT_EQ("INFO Launching Cindervault...", lines[banner_.size()]);
  const std::string& failure = lines[banner_.size() + 1];
  // rfind at 0 is a prefix test; the last word of the line is the system's error number, which
  // must not be 0.
  EXPECT_EQ(0u, failure.rfind("ERROR Failed to launch Cindervault client. Error ", 0)) << failure;
  EXPECT_NE("0", failure.substr(failure.rfind(' ') + 1));
  // The last four lines must be the tail.
  EXPECT_EQ(kStartupErrorTail, std::vector<std::string>(lines.end() - 4, lines.end()));
}

#if !defined(_WIN32)
// A Windows client on a system without wine: the failure says what to
// install.
TEST_F(RunSequenceTest, AWindowsClientWithoutWineNamesWhatToInstall) {
  // 64 bytes starting with "MZ", the signature of a Windows executable.
  test::WriteFile(folder_.File("cindervault.exe"), std::string("MZ") + std::string(62, '\0'));
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // PATH holds only the test folder, so wine cannot be found; the old value is put back before any
  // assertion.
  platform::SetEnvironment("PATH", folder_.path().string().c_str());
  const int status = Run();
  platform::SetEnvironment("PATH", path.c_str());
  ASSERT_EQ(host::kExitStartupError, status) << Output();
  // The hint alone: the system's error number says nothing to the player.
  const std::vector<std::string> lines = Lines();
  // The hint must come right after the launch line and be followed by "Startup error!", with no
  // "Error " number anywhere.
  auto launching = std::find(lines.begin(), lines.end(), "INFO Launching Cindervault...");
  ASSERT_NE(lines.end(), launching) << Output();
  ASSERT_GE(lines.end() - launching, 3) << Output();
  EXPECT_EQ(
      "ERROR cindervault.exe is a Windows program and wine is not installed; on Debian: dpkg --add-architecture "
      "i386, apt-get update, apt-get install wine32:i386",
      *(launching + 1));
  EXPECT_EQ("ERROR Startup error!", *(launching + 2));
  EXPECT_EQ(std::string::npos, Output().find("Error ")) << Output();
}
#endif

TEST_F(RunSequenceTest, MalformedSettingNamesItsVariableNeverItsValue) {
  PlaceFakeClient();
  // A value of the wrong shape for a login key; it must not appear in the output.
  platform::SetEnvironment("MARROWSPINDLE_LOGIN_KEY", "secret-but-short");
  int status = Run();
  platform::SetEnvironment("MARROWSPINDLE_LOGIN_KEY", "");
  ASSERT_EQ(host::kExitStartupError, status);
  // The run fails after "Initializing...", so only the first seven banner lines stand.
  std::vector<std::string> want(banner_.begin(), banner_.begin() + 7);
  // Nothing of the environment is taken: the ports line shows the defaults.
  const Settings defaults = host::ProgramDefaults();
  want[5] = PortsLine(defaults.loginPort, defaults.queuePort, defaults.gamePort);
  want.push_back("ERROR Invalid value in MARROWSPINDLE_LOGIN_KEY");
  want = Join(want, kStartupErrorTail);
  EXPECT_EQ(want, Lines()) << Output();
  EXPECT_EQ(std::string::npos, Output().find("secret-but-short"));
  // The client was never launched.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "client_args.txt"));
}

TEST_F(RunSequenceTest, TheSettingsFileIsReadAndAProblemInItNamesLineAndKey) {
  PlaceFakeClient();
  test::WriteFile(folder_.File("marrowspindle.toml"), "account_user = \"filer\"\nlogin_key = \"secret-but-short\"\n");
  ASSERT_EQ(host::kExitStartupError, Run());
  std::vector<std::string> want(banner_.begin(), banner_.begin() + 7);
  const Settings defaults = host::ProgramDefaults();
  want[5] = PortsLine(defaults.loginPort, defaults.queuePort, defaults.gamePort);
  want.push_back("ERROR Invalid setting in marrowspindle.toml, line 2: malformed value of \"login_key\"");
  want = Join(want, kStartupErrorTail);
  EXPECT_EQ(want, Lines()) << Output();
  EXPECT_EQ(std::string::npos, Output().find("secret-but-short"));

  // A good file is used: the client gets the account it names.
  test::WriteFile(folder_.File("marrowspindle.toml"), "account_user = \"filer\"\n");
  ASSERT_EQ(0, Run()) << Output();
  EXPECT_NE(std::string::npos, test::ReadFile(folder_.File("client_args.txt")).find("/user=filer")) << Output();
}

TEST_F(RunSequenceTest, HelpAndVersionStartNothing) {
  PlaceFakeClient();
  // No Enter is offered, so neither option may wait for one.
  test::WriteFile(folder_.File("input.txt"), "");
  for (const char* option : {"--help", "--version"}) {
    const int status = platform::RunAndWait(test::ProgramPath("marrowspindle"), {option}, folder_.path().string(),
                                            folder_.File("input.txt"), folder_.File("output.txt"));
    EXPECT_EQ(0, status) << option;
    const std::string output = Output();
    EXPECT_EQ(std::string::npos, output.find("Initializing...")) << option << ": nothing started\n" << output;
    // Both outputs carry the program name and version.
    EXPECT_NE(std::string::npos, output.find(std::string("Marrowspindle ") + host::kVersion)) << output;
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "client_args.txt")) << option;
  }
  // output.txt holds only the last run's text, so this checks --version alone.
  EXPECT_NE(std::string::npos, Output().find("(built ")) << "--version gives the build date";
  for (bool windows : {true, false}) {
    // The help text for Windows and for other systems must name each of these settings and values;
    // only the text for other systems mentions wine.
    const std::string help = host::HelpText(windows);
    for (const char* word : {"marrowspindle.toml", "MARROWSPINDLE_ACCOUNT_USER", "account_user", "2106", "8102",
                             "MARROWSPINDLE_SAVE_INTERVAL_SECONDS", "yours to choose",
                             "[rules]", "experience_rate", "companions_per_player"}) {
      EXPECT_NE(std::string::npos, help.find(word)) << word;
    }
    EXPECT_EQ(!windows, help.find("wine") != std::string::npos) << help;
    // Every line must end in '\n' (the ASSERT fails otherwise), be under 80 characters and have no
    // trailing space; for an empty line the index falls on the '\n' itself, which passes.
    for (std::size_t start = 0, end; start < help.size(); start = end + 1) {
      end = help.find('\n', start);
      ASSERT_NE(std::string::npos, end);
      EXPECT_LT(end - start, 80u) << "fits a console of 80 columns: " << help.substr(start, end - start);
      EXPECT_NE(' ', help[end > start ? end - 1 : end]) << help.substr(start, end - start);
    }
  }
}

// Every log line also goes to marrowspindle.log, without colour escapes; the
// previous run's file is kept as marrowspindle.log.1.
TEST_F(RunSequenceTest, TheLogFileHoldsTheConsoleLinesWithoutColours) {
  PlaceFakeClient();
  // A clean run whose log file is then compared with the console lines.
  ASSERT_EQ(0, Run()) << Output();
  const std::string first = test::ReadFile(folder_.File("marrowspindle.log"));
  EXPECT_EQ(std::string::npos, first.find('\033'));
  std::vector<std::string> logged;
  // Keeps the console lines that carry a level; the page line is pushed first and then replaced by
  // the form the file holds, without its key.
  for (const std::string& line : test::LogMessages(Output())) {
    if (line.rfind("INFO ", 0) == 0 || line.rfind("WARN ", 0) == 0 || line.rfind("ERROR ", 0) == 0) {
      logged.push_back(line);
    }
    // The page's key is shown in the window and never kept in the file.
    const std::string link = "INFO Host page: http://127.0.0.1:" + std::to_string(env_.page) + "/";
    if (line == link + "#<key>") logged.back() = link + " (its key is shown in the program's window only)";
  }
  std::vector<std::string> inFile;
  // Each "\r\n"-ended line of the file; a last piece without an ending is left out.
  for (std::size_t start = 0; start < first.size();) {
    std::size_t end = first.find("\r\n", start);
    if (end == std::string::npos) break;
    const std::string line = first.substr(start, end - start);
    start = end + 2;
    // "[stamp][LEVEL] text" as "LEVEL text"
    const std::size_t level = line.find("][");
    const std::size_t close = line.find(']', level + 2);
    // The stamp and level brackets must be present before LogMessages reduces the line to "LEVEL
    // text".
    ASSERT_TRUE(level != std::string::npos && close != std::string::npos) << line;
    inFile.push_back(test::LogMessages(line).at(0));
  }
  EXPECT_EQ(logged, inFile);
#if defined(MS_HOST_PAGE)
  // The 64 characters after "/#" in the console are taken as the key.
  const std::size_t key = Output().find("/#");
  ASSERT_NE(std::string::npos, key);
  EXPECT_EQ(std::string::npos, first.find(Output().substr(key + 2, 64))) << "the page's key stays out of the file";
#endif

  // A second run keeps the first run's file as marrowspindle.log.1.
  ASSERT_EQ(0, Run()) << Output();
  EXPECT_EQ(first, test::ReadFile(folder_.File("marrowspindle.log.1"))) << "the previous run's log is kept";
}

TEST_F(RunSequenceTest, ALogFileThatCannotBeWrittenLeavesTheConsole) {
  PlaceFakeClient();
  // A folder where the log file should go cannot be opened as a file.
  std::filesystem::create_directory(folder_.path() / "marrowspindle.log");
  // The run still succeeds and reaches "Exiting...", with a warning that the log goes to the
  // console only.
  ASSERT_EQ(0, Run()) << Output();
  const std::vector<std::string> lines = Lines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   "WARN The log file marrowspindle.log cannot be written; the log goes to the console "
                                   "only"))
      << Output();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "INFO Exiting..."));
}

}  // namespace
}  // namespace ms
