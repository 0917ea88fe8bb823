// The commands typed into the program's window, run on the world thread:
// each reply is one log line, a player is named by its first name, and the
// player sees what the command does as the chat form would show it.
#include <algorithm>

#include "data/static_tables.h"
#include "game/world/item_list.h"
#include "game/world/commands.h"
#include "tests/game/world/world_harness.h"
#include "tests/support/test_support.h"

namespace world_test {
namespace {

// The entity id the tests expect for the first character's actor; the unstuck check looks for a
// movement update that carries it.
constexpr std::int32_t kActor = 4096;

// Each test gets a new channel and peer, while the static tables are loaded once for the whole
// suite so that give and items can find templates.
class WorldConsoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStaticTables(); }

  // The log messages ("INFO text") of one console line, without the lines
  // of a character entering, leaving or being saved (the save's may come
  // from the database thread at any time).
  std::vector<std::string> Console(const std::string& line) {
    // The console replies are written to the log on stdout, so stdout is captured around the
    // single line and then split into messages by LogMessages.
    testing::internal::CaptureStdout();
    RunConsoleLine(world_.world(), line);
    std::vector<std::string> answers;
    for (const std::string& l : ms::test::LogMessages(testing::internal::GetCapturedStdout())) {
      // rfind from position 0 only tests the prefix, so every message that begins "INFO Character
      // " is dropped, including one that arrives from another thread while the capture is running.
      if (l.rfind("INFO Character ", 0) != 0) answers.push_back(l);
    }
    return answers;
  }

  // world_ owns the world and the channel that the console lines run against; peer_ is the
  // connection whose outgoing calls Drain reads back.
  TestChannel world_;
  Peer peer_;
};

TEST_F(WorldConsoleTest, LinesThatCannotRunSaySoInOneLine) {
  mapChannelClient_t* client = world_.Enter(&peer_, MakeCharacter("Aria", "Vell", 10, 20, 30));
  // Discards the calls sent on entering, so the check at the end sees only what the refused lines
  // sent.
  Drain(&peer_, client);
  // Each line is paired with its only reply. Command words are case sensitive ("GIVE" is unknown)
  // but player names are not ("give aria" works later). 2147483648 is one past the largest int32
  // value, so it is refused just as 0, -5 and "3x" are.
  const struct {
    const char* line;
    const char* reply;
  } kCases[] = {
      {"bogus", "Unknown command \"bogus\": type help for the list"},
      {"GIVE Aria 8 1", "Unknown command \"GIVE\": type help for the list"},
      {"give", "Missing player name: give NAME TEMPLATE COUNT"},
      {"give Bram 8 1", "Nobody named Bram is in the world"},
      {"give Aria 8", "Missing number: give NAME TEMPLATE COUNT"},
      {"give Aria 8 1 1", "Too many words: give NAME TEMPLATE COUNT"},
      {"give Aria 8 0", "Not a whole number from 1 to 2147483647: \"0\" (give NAME TEMPLATE COUNT)"},
      {"give Aria 8 2147483648",
       "Not a whole number from 1 to 2147483647: \"2147483648\" (give NAME TEMPLATE COUNT)"},
      {"give Aria 8 3x", "Not a whole number from 1 to 2147483647: \"3x\" (give NAME TEMPLATE COUNT)"},
      {"give Aria 99999 1", "No item template 99999: items lists them"},
      {"xp Aria -5", "Not a whole number from 1 to 2147483647: \"-5\" (xp NAME AMOUNT)"},
      {"xp", "Missing player name: xp NAME AMOUNT"},
      {"unstuck", "Missing player name: unstuck NAME"},
      {"kick Nobody", "Nobody named Nobody is in the world"},
      {"say", "Nothing to say: say TEXT"},
      {"backup", "Backups are not available for this database"},
      {"page", "The host page is off (page_port = 0, or its port was in use at start)"},
      {"export", "Missing character name: export NAME FILE [overwrite]"},
      {"export Aria", "Missing file: export NAME FILE [overwrite]"},
      {"import", "Missing file: import FILE [SLOT] [keep-what-fits]"},
      {"import keep-what-fits", "Missing file: import FILE [SLOT] [keep-what-fits]"},
      {"import aria.json 17", "Not a whole number from 1 to 16: \"17\" (import FILE [SLOT] [keep-what-fits])"},
      {"import aria.json 0", "Not a whole number from 1 to 16: \"0\" (import FILE [SLOT] [keep-what-fits])"},
  };
  for (const auto& c : kCases) {
    // Exactly one log message is expected, made of "INFO " and the reply; the streamed line names
    // the case that failed.
    EXPECT_EQ(std::vector<std::string>{std::string("INFO ") + c.reply}, Console(c.line)) << c.line;
  }
  EXPECT_TRUE(Drain(&peer_, client).empty()) << "none of them reached the player";
}

TEST_F(WorldConsoleTest, CommandsActOnTheNamedPlayer) {
  // The character stands at (10, 20, 30), which who prints with one decimal place.
  mapChannelClient_t* client = world_.Enter(&peer_, MakeCharacter("Aria", "Vell", 10, 20, 30));
  Drain(&peer_, client);

  // who gives a count line first and then one indented line for each player.
  EXPECT_EQ((std::vector<std::string>{"INFO 1 player in the world",
                                      "INFO   Aria: map 1220 at (10.0, 20.0, 30.0), level 1"}),
            Console("who"));

  // As ".giveitem 8 3" would: the item created and put in the inventory (9 / 85).
  EXPECT_EQ(std::vector<std::string>{"INFO give Aria 8 3: done"}, Console("give aria 8 3"));
  std::vector<Call> calls = Drain(&peer_, client);
  bool put = false;
  // The inventory call can sit anywhere in the drained batch, so the loop searches the whole batch
  // instead of checking a fixed position.
  for (const Call& c : calls) put = put || (c.object == 9 && c.method == 85);
  EXPECT_TRUE(put) << "the client is told of the item in its inventory";

  EXPECT_EQ(std::vector<std::string>{"INFO xp Aria 500: done"}, Console("xp Aria 500"));
  // The stored experience ends at exactly the amount given on the console line.
  EXPECT_EQ(500u, client->player->experience);
  // Throws away what xp sent so that the unstuck check sees only the calls from the move.
  Drain(&peer_, client);

  // Back to the start position: the client sees its own movement there.
  EXPECT_EQ(std::vector<std::string>{"INFO Aria is back at the start position"}, Console("unstuck Aria"));
  calls = Drain(&peer_, client);
  bool moved = false;
  for (const Call& c : calls) moved = moved || (c.movement && c.update.entityId == kActor);
  EXPECT_TRUE(moved);
  // The start position (894.9, 347.1) has nothing to do with where the character stood at (10,
  // 30).
  EXPECT_FLOAT_EQ(894.9f, client->player->actor->position[0]);
  EXPECT_FLOAT_EQ(347.1f, client->player->actor->position[2]);

  EXPECT_EQ(std::vector<std::string>{"INFO Said to 1 player"}, Console("say the server restarts soon"));
  calls = Drain(&peer_, client);
  ASSERT_FALSE(calls.empty());
  // The text reaches the client first, as a call to object 8, method 553, carrying the text as
  // Unicode.
  EXPECT_EQ(MakeCall(8, 553, Tuple({Unicode("the server restarts soon")})), calls[0]);

  EXPECT_EQ(std::vector<std::string>{"INFO Aria was disconnected (and saved)"}, Console("kick Aria"));
  // kick takes the client out of the channel, so a second kick finds nobody to act on.
  EXPECT_TRUE(world_.channel()->clients.empty());
  EXPECT_EQ(std::vector<std::string>{"INFO Nobody named Aria is in the world"}, Console("kick Aria"));
}

// "help" lists every window command once, in the order of their words, with
// nothing after the text; "items" finds the templates "give" takes.
TEST_F(WorldConsoleTest, HelpAndItemsAnswerInAStableOrder) {
  const std::vector<std::string> help = Console("help");
  ASSERT_GT(help.size(), 10u);
  EXPECT_EQ("INFO Commands:", help[0]);
  // Only the lines after the "Commands:" header have to be in order.
  EXPECT_TRUE(std::is_sorted(help.begin() + 1, help.end()));
  for (const std::string& line : help) {
    EXPECT_NE(' ', line.back()) << "\"" << line << "\"";
    EXPECT_EQ(std::string::npos, line.find(" )")) << line;
  }
  // A command that has a chat form shows it in parentheses after its arguments.
  EXPECT_NE(help.end(), std::find(help.begin(), help.end(), "INFO   xp NAME AMOUNT   (in chat: .givexp)"));
  EXPECT_NE(help.end(), std::find(help.begin(), help.end(), "INFO   items [TEXT]"));

  // Ids are listed in numeric order (8 before 10), not as text.
  EXPECT_EQ((std::vector<std::string>{"INFO 7 item templates (id: class)", "INFO   8: class 1", "INFO   10: class 4",
                                      "INFO   36: class 3663", "INFO   39: class 3667", "INFO   42: class 3672",
                                      "INFO   122856: class 10000070", "INFO   20000497: class 20000089"}),
            Console("items"));
  // "366" is not part of any id here; 36 and 39 match through their classes 3663 and 3667. The
  // trailing space in the line is ignored.
  EXPECT_EQ((std::vector<std::string>{"INFO 2 item templates with \"366\" in the id or class (id: class)",
                                      "INFO   36: class 3663", "INFO   39: class 3667"}),
            Console("items 366 "));
  // When nothing matches, only the header is printed, with the count 0.
  EXPECT_EQ(std::vector<std::string>{"INFO 0 item templates with \"x\" in the id or class (id: class)"},
            Console("items x"));

  // A client's list of thousands is cut, and says how to narrow it.
  std::vector<itemTemplate_t> many(kMaxListedTemplates + 5);
  for (std::size_t i = 0; i < many.size(); ++i) {
    many[i].templateId = static_cast<std::uint32_t>(900000 + i);
    many[i].classId = 77;
    itemTemplates[many[i].templateId] = &many[i];
  }
  // "9000" is part of every added id from 900000 upward.
  const std::vector<std::string> cut = Console("items 9000");
  for (const itemTemplate_t& t : many) itemTemplates.erase(t.templateId);
  // One header, kMaxListedTemplates entries and one trailer line make the two extra lines.
  ASSERT_EQ(kMaxListedTemplates + 2, cut.size());
  EXPECT_EQ("INFO " + std::to_string(many.size()) + " item templates with \"9000\" in the id or class (id: class)",
            cut[0]);
  EXPECT_EQ("INFO   900000: class 77", cut[1]);
  EXPECT_EQ("INFO   ... and 5 more: items TEXT lists those with TEXT", cut.back());
}

// A line waits for the world thread; past the bound, lines are refused.
TEST_F(WorldConsoleTest, WaitingLinesAreBounded) {
  // The queue accepts exactly kMaxConsoleLines waiting lines.
  for (std::size_t i = 0; i < kMaxConsoleLines; ++i) EXPECT_TRUE(PostConsoleLine(world_.world(), "who")) << i;
  EXPECT_FALSE(PostConsoleLine(world_.world(), "who"));
  testing::internal::CaptureStdout();
  RunConsoleLines(world_.world());
  const std::vector<std::string> lines = ms::test::LogMessages(testing::internal::GetCapturedStdout());
  // Each queued "who", with nobody in the world, logs one line, so the count equals the number of
  // lines that ran.
  EXPECT_EQ(kMaxConsoleLines, lines.size());
  EXPECT_TRUE(PostConsoleLine(world_.world(), "who")) << "room again once they ran";
  testing::internal::CaptureStdout();
  RunConsoleLines(world_.world());
  // The second run is captured and thrown away so that its output does not leak into the test log.
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace world_test
