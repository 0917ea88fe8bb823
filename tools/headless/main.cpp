/*
 * Builds the headless client's options and runs one mode. Arguments come from the command line,
 * then from the MARROWSPINDLE_CLIENT_LOAD words, and a report path from
 * MARROWSPINDLE_CLIENT_REPORT. Modes are tried in a fixed order: soak, arms, load, then a full
 * play session. It exits 0 on pass, 1 on failure and 2 on unparsable arguments.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/headless/arms.h"
#include "tools/headless/load.h"
#include "tools/headless/session.h"
#include "tools/headless/soak.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ms::headless::Options options;
  const char* report = std::getenv("MARROWSPINDLE_CLIENT_REPORT");
  if (report != nullptr) options.reportFile = report;
  // Load options may also come through the environment, so a server that
  // starts the client with its fixed switches can start a load run.
  if (const char* extra = std::getenv("MARROWSPINDLE_CLIENT_LOAD")) {
    std::string word;
    // Splits on single spaces, and runs of spaces yield no empty words, so "--clients 50
    // --seconds 10" adds four words after the command-line ones.
    for (const char* p = extra;; ++p) {
      if (*p == ' ' || *p == '\0') {
        if (!word.empty()) args.push_back(word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word += *p;
      }
    }
  }
  ms::headless::Reporter reporter(options.reportFile);
  std::string reason;
  if (!ms::headless::ParseOptions(args, &options, &reason)) {
    reporter.Fail("arguments", reason);
    reporter.Finish(false);
    return 2;
  }
  bool passed = false;
  // Soak wins over arms, and arms over load, when several are set.
  if (options.soakSeconds > 0) {
    passed = ms::headless::RunSoak(options, &reporter);
  } else if (options.arms) {
    passed = ms::headless::RunArms(options, &reporter);
  } else if (options.load) {
    passed = ms::headless::RunLoad(options, &reporter);
  } else {
    passed = ms::headless::PlaySession(options, &reporter);
  }
  reporter.Finish(passed);
  return passed ? 0 : 1;
}
