#include "common/log.h"

#include <gtest/gtest.h>

#include <ctime>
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

}  // namespace
}  // namespace ms
