#include "common/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace ms {
namespace {


TEST(LogTest, LineIsEscapeStampLevelTextAndCrLf) {
  testing::internal::CaptureStdout();
  Log(kInfo, " Using ports %hu and %hu\r\n", static_cast<unsigned short>(2106),
      static_cast<unsigned short>(8102));
  Log(kWarn, " [client %llu] theres no token to match against\r\n", 7ull);
  std::string out = testing::internal::GetCapturedStdout();
  std::regex line(
      "\033\\[0;37m\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\]\\[INFO\\] Using ports 2106 and 8102\r\n"
      "\033\\[0;33m\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\]\\[WARN\\] \\[client 7\\] theres no token to "
      "match against\r\n");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}

TEST(LogTest, PercentInsideAnArgumentPrintsAsIs) {
  testing::internal::CaptureStdout();
  Log(kError, " Error opening sqlite database: %s\r\n", "100% %s %d full");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("][ERROR] Error opening sqlite database: 100% %s %d full\r\n"), std::string::npos) << out;
}

TEST(LogTest, TimeStampDropsTheFractionOfTheSecond) {
  std::tm local{};
  local.tm_year = 2021 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 9;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 59;
  local.tm_isdst = -1;
  std::time_t seconds = std::mktime(&local);
  ASSERT_NE(seconds, static_cast<std::time_t>(-1));
  char stamp[30];
  FormatTimeStamp(static_cast<unsigned long long>(seconds) * 10000000ull + 9990000ull, stamp);
  EXPECT_STREQ("2021-03-09 23:59:59", stamp);
  FormatTimeStamp(static_cast<unsigned long long>(seconds + 1) * 10000000ull, stamp);
  EXPECT_STREQ("2021-03-10 00:00:00", stamp);
}

TEST(LogTest, LinesFromTwoThreadsNeverInterleave) {
  const int kLines = 300;
  testing::internal::CaptureStdout();
  auto writer = [](const char* word) {
    for (int i = 0; i < kLines; ++i) Log(kInfo, " %s line %d of a longer message text\r\n", word, i);
  };
  std::thread a(writer, "alpha");
  std::thread b(writer, "bravo");
  a.join();
  b.join();
  std::string out = testing::internal::GetCapturedStdout();
  std::regex line(
      "\033\\[0;37m\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\]\\[INFO\\] (alpha|bravo) line \\d+ of a longer "
      "message text\r");
  std::istringstream in(out);
  std::string l;
  int count = 0;
  while (std::getline(in, l)) {
    ASSERT_TRUE(std::regex_match(l, line)) << l;
    ++count;
  }
  EXPECT_EQ(2 * kLines, count);
}

// A line is cut at kMaxLogLineBytes and marked, however long its message;
// shorter lines pass whole.
TEST(LogTest, ALongLineIsCutAndMarked) {
  testing::internal::CaptureStdout();
  Log(kWarn, " %s\r\n", "");
  const std::size_t overhead = testing::internal::GetCapturedStdout().size();
  const std::string marker = kLogLineCutMarker;
  struct Case {
    const char* name;
    std::size_t lineBytes;  // as formatted, before any cut
    bool cut;
  };
  const Case kCases[] = {
      {"one under", kMaxLogLineBytes - 1, false},
      {"at the bound", kMaxLogLineBytes, false},
      {"one over", kMaxLogLineBytes + 1, true},
      {"seven megabytes", std::size_t{7} << 20, true},
  };
  for (const Case& c : kCases) {
    const std::string message(c.lineBytes - overhead, 'x');
    testing::internal::CaptureStdout();
    Log(kWarn, " %s\r\n", message.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    if (!c.cut) {
      EXPECT_EQ(c.lineBytes, out.size()) << c.name;
      EXPECT_EQ(std::string::npos, out.find(marker)) << c.name;
      continue;
    }
    EXPECT_EQ(kMaxLogLineBytes + marker.size(), out.size()) << c.name;
    EXPECT_EQ(marker, out.substr(out.size() - marker.size())) << c.name;
    EXPECT_EQ(0u, out.find("\033[0;33m[")) << c.name;
    EXPECT_NE(std::string::npos, out.find("][WARN] xxxx")) << c.name;
  }
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log file never passes its bound: the line that would pass it moves the
// file to .1 and starts a new one, so the newest lines are always there and
// the ones before them in .1. Lines go to the file without colour escapes.
TEST(LogTest, TheLogFileRollsOverAtItsSize) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ms_log_roll_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "roll.log";
  const std::filesystem::path previous = dir / "roll.log.1";
  constexpr std::size_t kBound = 2000;
  ASSERT_TRUE(OpenLogFile(path.string().c_str(), kBound));
  testing::internal::CaptureStdout();
  // About 55 bytes a line: the file rolls twice.
  for (int i = 0; i < 100; ++i) Log(kInfo, " line %02d of the rolling log\r\n", i);
  Log(kInfo, " the last line\r\n");
  testing::internal::GetCapturedStdout();
  CloseLogFile();

  const std::string current = ReadFile(path);
  const std::string older = ReadFile(previous);
  EXPECT_LE(current.size(), kBound);
  EXPECT_LE(older.size(), kBound);
  EXPECT_GT(older.size(), kBound - 100) << "filled before it rolled";
  EXPECT_NE(std::string::npos, current.find("] the last line\r\n")) << current;
  EXPECT_EQ(std::string::npos, current.find('\033'));
  const std::string bothFiles = older + current;
  EXPECT_EQ(std::string::npos, bothFiles.find(" line 00 of")) << "rolled out twice over";
  for (int i = 80; i < 100; ++i) {
    char want[32];
    std::snprintf(want, sizeof(want), " line %02d of", i);
    EXPECT_NE(std::string::npos, bothFiles.find(want)) << want;
  }
  std::filesystem::remove_all(dir);
}

// What a console without escape processing gets: colour changes through
// the sink's attribute calls and text without any escape; a file or a pipe
// gets the text alone; a console that shows escapes gets the line as it is.
TEST(LogTest, EachConsoleStyleGetsTheLineItCanShow) {
  struct Recorder {
    std::string calls;
    static void Write(void* self, const char* text, std::size_t length) {
      static_cast<Recorder*>(self)->calls += "write(" + std::string(text, length) + ")";
    }
    static void Colour(void* self, int colour) {
      static_cast<Recorder*>(self)->calls += "colour(" + std::to_string(colour) + ")";
    }
  };
  const std::string line = "\033[0;31m[2021-03-09 17:05:42][ERROR] Startup error!\r\n";
  const struct {
    int style;
    std::string text;
    std::string want;
  } kCases[] = {
      {0, line, "write(" + line + ")"},
      {1, line, "colour(31)write([2021-03-09 17:05:42][ERROR] Startup error!\r\n)"},
      {2, line, "write([2021-03-09 17:05:42][ERROR] Startup error!\r\n)"},
      {1, "\033[0;33mwarn\033[0;37m back\r\n", "colour(33)write(warn)colour(37)write( back\r\n)"},
      {1, "no escape\r\n", "write(no escape\r\n)"},
      {1, "cut \033[0;3", "write(cut )colour(3)"},  // an escape cut off at the end reads nothing past it
      {2, "cut \033[0;3", "write(cut )"},
  };
  for (const auto& c : kCases) {
    Recorder recorder;
    WriteConsoleLine(c.text.data(), c.text.size(), c.style, consoleSink_t{&Recorder::Write, &Recorder::Colour, &recorder});
    EXPECT_EQ(c.want, recorder.calls) << "style " << c.style << ": " << c.text;
  }
}

// Text from outside (a name, a path) is written with its control
// characters and direction changes escaped: it cannot end the line and
// forge another, colour the console or run backwards. The line's own end
// stays.
TEST(LogTest, ControlCharactersInAMessageAreEscaped) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } kCases[] = {
      {"a tab", "Ar\tia", "Ar\\x09ia"},
      {"a forged line", "x\r\n[2026-01-01 00:00:00][ERROR] fake", "x\\x0d\\x0a[2026-01-01 00:00:00][ERROR] fake"},
      {"a colour escape", "\033[0;31mred", "\\x1b[0;31mred"},
      {"delete", "a\x7f", "a\\x7f"},
      {"a C1 control", "a\xc2\x9b" "b", "a\\u009bb"},
      {"a right-to-left override", "Ari\xe2\x80\xae" "a", "Ari\\u202ea"},
      {"a right-to-left isolate", "\xe2\x81\xa7" "x", "\\u2067x"},
      {"letters outside ASCII stay", "J\xc3\xb6rg \xe2\x80\x94 ok", "J\xc3\xb6rg \xe2\x80\x94 ok"},
  };
  for (const auto& c : kCases) {
    testing::internal::CaptureStdout();
    Log(kInfo, " name %s\r\n", c.in.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string want = "][INFO] name " + c.out + "\r\n";
    ASSERT_GE(out.size(), want.size()) << c.name;
    EXPECT_EQ(want, out.substr(out.size() - want.size())) << c.name;
    EXPECT_EQ(c.out, EscapedForLog(c.in)) << c.name;
  }
}

// With standard output a file or a pipe, it takes no more than the log file
// may hold; it then says once that further lines go to the log file only,
// where they still arrive. (Last in this file: the console style it sets
// stays for the process.)
TEST(LogTest, StandardOutputThatIsNoConsoleIsBoundedLikeTheLogFile) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ms_log_stdout_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "bounded.log";
  constexpr std::size_t kBound = 2000;
  testing::internal::CaptureStdout();
  EnableConsoleColours();  // standard output is a file now: plain lines
  ASSERT_TRUE(OpenLogFile(path.string().c_str(), kBound));
  for (int i = 0; i < 100; ++i) Log(kInfo, " line %02d of a long run\r\n", i);
  const std::string out = testing::internal::GetCapturedStdout();
  CloseLogFile();
  ResetConsoleColoursForTest();
  const std::string note = "further lines go to " + path.string() + " only";
  const std::size_t at = out.find(note);
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(std::string::npos, out.find(note, at + 1)) << "said once";
  EXPECT_LE(out.size(), kBound + 200) << "the lines up to the bound and the one note";
  EXPECT_EQ(std::string::npos, out.find(" line 99 ")) << out;
  EXPECT_NE(std::string::npos, ReadFile(path).find(" line 99 of a long run\r\n")) << "the log file has it";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ms
