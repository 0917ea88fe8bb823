/*
 * Holds the table of command-line modes and what is built from it: ModesHelp turns each entry into
 * help lines through HelpEntry, and RunProgramMode finds the entry for the first argument, checks
 * the argument count against its bounds and calls its handler with the rest. Handlers for forms
 * that parse their own command line get the flag put back by WithFlag; the backup handlers get the
 * loaded settings through WithSettings.
 */
#include "host/program_modes.h"

#include <cstdio>
#include <exception>

#include "common/log.h"
#include "host/backup_commands.h"
#include "host/character_commands.h"
#include "host/client_tables.h"
#include "host/account_commands.h"
#include "host/friends.h"
#include "host/join_commands.h"
#include "host/run.h"

namespace ms::host {
namespace {

// For the forms that check their own arguments.
constexpr std::size_t kManyArgs = 64;

int Help(const std::vector<std::string>&) {
  std::fputs(HelpText().c_str(), stdout);
  return 0;
}

int Version(const std::vector<std::string>&) {
  std::fputs(VersionText().c_str(), stdout);
  return 0;
}

int Tables(const std::vector<std::string>&) { return CheckTables(); }
// args[0] exists because the table gives --add-account exactly one argument.
int AddAccount(const std::vector<std::string>& args) { return AddAccountCommand(args[0]); }

// The forms that read their whole command line themselves, flag first.
std::vector<std::string> WithFlag(const char* flag, const std::vector<std::string>& rest) {
  // RunProgramMode strips the flag, but RunDiscoveryCommand and RunAccountCommand parse the whole
  // line from the flag on: Join({"auto"}) passes {"--join", "auto"}.
  std::vector<std::string> all{flag};
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}
int Join(const std::vector<std::string>& rest) { return RunDiscoveryCommand(WithFlag("--join", rest)); }
int ListHosts(const std::vector<std::string>& rest) { return RunDiscoveryCommand(WithFlag("--list-hosts", rest)); }
int DiscoverOn(const std::vector<std::string>& rest) { return RunDiscoveryCommand(WithFlag("--discover-on", rest)); }
int ListAccounts(const std::vector<std::string>& rest) {
  return RunAccountCommand(WithFlag("--list-accounts", rest));
}
int RemoveAccount(const std::vector<std::string>& rest) {
  return RunAccountCommand(WithFlag("--remove-account", rest));
}
int SetPassword(const std::vector<std::string>& rest) { return RunAccountCommand(WithFlag("--set-password", rest)); }

// The backup modes read the settings the program would use.
int WithSettings(int (*run)(const Settings&, const std::vector<std::string>&), const std::vector<std::string>& args) {
  Settings settings;
  std::string problem;
  // With a settings problem its line goes to stderr, the mode does not run and the status is 1.
  if (!LoadProgramSettings(&settings, &problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  return run(settings, args);
}
int List(const std::vector<std::string>& args) {
  return WithSettings([](const Settings& s, const std::vector<std::string>&) { return ListBackups(s, stdout); }, args);
}
// a[0] is there because --restore takes exactly one argument.
int Restore(const std::vector<std::string>& args) {
  return WithSettings(
      [](const Settings& s, const std::vector<std::string>& a) { return RestoreBackup(s, a[0], stdout); }, args);
}

}  // namespace

// The order here is the order of the help text. Both --join entries run Join with the same bounds;
// dispatch stops at the first match, so the second only adds its own help lines.
const programMode_t kProgramModes[] = {
    {"--help", "-h", "", "this text", 0, 0, &Help},
    {"--version", nullptr, "", "the version and build date", 0, 0, &Version},
    {"--check-tables", nullptr, "", "read the client's lists in tables/, print the counts\nor the problem, and start nothing",
     0, 0, &Tables},
    {"--export-character", nullptr, "NAME FILE [--overwrite]",
     "write a stored character to FILE, start nothing; an existing\nFILE only with --overwrite", 2, 3,
     &ExportCharacterCommand},
    {"--import-character", nullptr, "FILE [--slot N] [--keep-what-fits]",
     "store the character of FILE, start nothing; what would be left\nout is listed and nothing stored, unless "
     "--keep-what-fits",
     1, 4, &ImportCharacterCommand},
    {"--join", nullptr, "HOST",
     "play on a friend's computer: start only the client, logging\nin there with your account_user and account_password (join\nin the settings file does the same with no option)",
     0, kManyArgs, &Join},
    {"--join", nullptr, "[auto]",
     "find a host on the home network and play there (with several,\nasks which)", 0, kManyArgs, &Join},
    {"--list-hosts", nullptr, "", "the hosts on the home network that answer, start nothing", 0, kManyArgs,
     &ListHosts},
    {"--discover-on", nullptr, "ADDRESS",
     "with the two above: ask at ADDRESS instead of every network's\nbroadcast address (may be given several times)", 1,
     kManyArgs, &DiscoverOn},
    {"--add-account", nullptr, "NAME", "add a friend's account (asks for its password), start nothing", 1, 1,
     &AddAccount},
    {"--list-accounts", nullptr, "", "friends' accounts: name, created, last login, characters", 0, 0, &ListAccounts},
    {"--remove-account", nullptr, "NAME",
     "remove an account (asks for the name again); its characters are\nsaved as files in removed-accounts/ first", 1, 1,
     &RemoveAccount},
    {"--set-password", nullptr, "NAME", "a new password for an account (typed twice, not shown)", 1, 1, &SetPassword},
    {"--list-backups", nullptr, "", "the copies of the character database, newest first", 0, 0, &List},
    {"--restore", nullptr, "N|FILE",
     "put copy N of that list (or FILE) in the database's place,\nkeeping the current file; only while the program is "
     "not running",
     1, 1, &Restore},
};
const std::size_t kProgramModeCount = sizeof(kProgramModes) / sizeof(kProgramModes[0]);

std::string HelpEntry(const std::string& label, std::size_t column, const std::string& help) {
  // Two leading spaces, the label column and one space come before the text: with column 22 the
  // text gets 54 characters, so the longest line ends at column 79.
  const std::size_t width = 79 - 2 - column - 1;
  std::string text;
  std::string first = label.size() <= column ? label : "";
  // A label wider than the column gets a line of its own, and the help then starts under an empty
  // column.
  if (label.size() > column) text += "  " + label + "\n";
  std::string line;
  const auto flush = [&] {
    text += "  " + first + std::string(column - first.size(), ' ') + " " + line + "\n";
    first.clear();
    line.clear();
  };
  // Words are split at spaces and newlines; empty words from doubled separators are skipped, and a
  // word wider than the width still goes on a line of its own, unbroken.
  for (std::size_t start = 0; start < help.size();) {
    std::size_t end = help.find_first_of(" \n", start);
    if (end == std::string::npos) end = help.size();
    const std::string word = help.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (!line.empty() && line.size() + 1 + word.size() > width) flush();
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) flush();
  return text;
}

std::string ModesHelp() {
  std::string text = "Options:\n";
  for (const programMode_t& mode : kProgramModes) {
    // The space before the usage is added only when the mode has a usage.
    text += HelpEntry(std::string(mode.flag) + (*mode.usage != '\0' ? " " : "") + mode.usage, 22, mode.help);
  }
  return text;
}

int RunProgramMode(const std::vector<std::string>& args) {
  // args must not be empty; main calls this only when there are arguments.
  const std::string& flag = args[0];
  for (const programMode_t& mode : kProgramModes) {
    // A flag matches the mode's name, its alias, or "/?" for the help mode.
    if (flag != mode.flag && (mode.alias == nullptr || flag != mode.alias) && !(flag == "/?" && mode.run == &Help)) {
      continue;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // The usage line shows the main flag even when the alias was typed; for --join it is the first
    // entry's usage.
    if (rest.size() < mode.minArgs || rest.size() > mode.maxArgs) {
      std::fprintf(stderr, "Usage: marrowspindle %s%s%s\n", mode.flag, *mode.usage != '\0' ? " " : "", mode.usage);
      return 2;
    }
    try {
      return mode.run(rest);
    } catch (const std::exception& e) {
      Log(kError, " %s could not be done: %s\r\n", mode.flag, e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "Unknown option %s (see --help)\n", flag.c_str());
  return 2;
}

}  // namespace ms::host
