/*
 * Reports at start which listeners other computers can reach and how friends join, adds friend
 * accounts, and runs the join mode that starts only the client and points it at another computer.
 * Accounts can be added from an "account add NAME" line typed into the window or from a standalone
 * command. Both paths use AskPassword for the secret and AddedText for the result, and both
 * overwrite the password buffers with zeros once AddAccount has used them. The standalone command
 * starts the character store before it opens the account book, and it stops the store after
 * closing the book. RunJoinWith loads the settings, picks the host, resolves it, probes the login
 * port and checks for the client, and it stops at the first step that fails.
 */
#include "host/friends.h"

#include <ctime>
#include <functional>
#include <memory>

#include "common/log.h"
#include "common/socket_address.h"
#include "game/store/accounts.h"
#include "game/store/character_store.h"
#include "host/run.h"
#include "platform/console_input.h"
#include "platform/socket.h"
#include "platform/stop.h"

namespace ms::host {
namespace {

// How long --join waits for the friend's login server to answer.
constexpr int kJoinProbeMs = 3000;

void AnnounceBeyondLoopback(const char* server, const std::string& address, std::uint16_t port) {
  Log(kWarn, " The %s listens on %s port %hu: other computers can reach it\r\n", server, address.c_str(), port);
}

// What an outcome of adding an account means to the one who typed it.
std::string AddedText(accountOutcome_t outcome, const std::string& name) {
  // Each outcome other than the four named ones, a database failure among them, falls to the
  // default text.
  switch (outcome) {
    case accountOutcome_t::kCreated:
      return "Added the account " + name;
    case accountOutcome_t::kNameTaken:
      return "Not added: the name " + name + " is taken";
    case accountOutcome_t::kFull:
      return "Not added: there are " + std::to_string(kMaxAccounts) + " accounts already";
    case accountOutcome_t::kRefused:
      return "Not added: a name has 1-14 characters, a password 1-16 (letters, digits, punctuation)";
    default:
      return "Not added: the database failed";
  }
}

// The password twice, not shown. False, with the reason, when it is not
// given the same twice.
bool AskPassword(const std::string& name, const std::function<void(const std::string&)>& say,
                 const std::function<bool(std::string*)>& readSecret, std::string* password, std::string* reason) {
  say("Password for " + name + " (not shown):");
  std::string again;
  if (!readSecret(password)) {
    *reason = "Not added: no password was typed";
    return false;
  }
  say("The same password again:");
  // A failed second read counts as a mismatch, so the comparison happens only when both reads
  // succeeded.
  const bool same = readSecret(&again) && again == *password;
  // The second copy is zeroed whatever the result, so the repeated password does not stay in this
  // local buffer.
  again.assign(again.size(), '\0');
  if (!same) {
    *reason = "Not added: the two passwords differ";
    // On a mismatch the first entry is zeroed too, so a false return leaves no usable password in
    // the caller's string.
    password->assign(password->size(), '\0');
    return false;
  }
  return true;
}

bool AccountName(const std::string& line, std::string* name) {
  const std::string prefix = "account add ";
  // The prefix must start at position 0. For example, "account add bob" gives "bob", while "
  // account add bob" and "account addbob" are not this command. The rest of the line is taken as
  // it is, with no trimming or checking here.
  if (line.rfind(prefix, 0) != 0) return false;
  *name = line.substr(prefix.size());
  return true;
}

}  // namespace

void AnnounceListeners(const Settings& settings) {
  const SocketAddress gameAddress = ParseAddress(settings.gameAddress.c_str(), settings.gamePort);
  // An IPv4 value of 0 is the any-address, which is logged as "every address" instead of the
  // configured text.
  if (!gameAddress.IsLoopback()) {
    AnnounceBeyondLoopback("game server", gameAddress.IPv4() == 0 ? "every address" : settings.gameAddress,
                           settings.gamePort);
  }
  // Without a LAN address nothing more is logged, so a loopback-only run of one player logs
  // nothing here.
  if (!HomeNetwork(settings)) return;
  AnnounceBeyondLoopback("login server", settings.lanAddress, settings.loginPort);
  AnnounceBeyondLoopback("queue server", settings.lanAddress, settings.queuePort);
  // A loopback game listener is announced on the LAN address. A game address that is already
  // beyond loopback was announced above and is not repeated.
  if (gameAddress.IsLoopback()) AnnounceBeyondLoopback("game server", settings.lanAddress, settings.gamePort);
  Log(kInfo, " Friends join with: marrowspindle --join %s\r\n", settings.lanAddress.c_str());
  if (settings.accountsOpen) {
    Log(kInfo, " A friend's first login makes the account (accounts_open)\r\n");
  } else {
    Log(kInfo, " Add a friend's account by typing: account add NAME\r\n");
  }
}

bool HandleAccountLine(const std::string& line, accountBook_t* book, const Settings& settings,
                       const std::function<bool(std::string*)>& readSecret) {
  std::string name;
  // False only for lines that are not this command. Every later path returns true, failures
  // included, because the line was consumed.
  if (!AccountName(line, &name)) return false;
  auto say = [](const std::string& text) { Log(kInfo, " %s\r\n", text.c_str()); };
  // The book is opened lazily on the first command and then stays open for later ones. A memory
  // database is refused because the accounts live in the database file.
  if (!AccountBookOpen(book)) {
    if (settings.database == kMemoryDatabase) {
      say("Not added: accounts are kept in the character database, which is in memory");
      return true;
    }
    std::string error;
    if (!OpenAccountBook(book, settings.database, settings.accountUser, &error)) {
      say("Not added: the character database cannot be opened: " + error);
      return true;
    }
  }
  std::string password, reason;
  if (!AskPassword(name, say, readSecret, &password, &reason)) {
    say(reason);
    return true;
  }
  std::uint32_t id = 0;
  const accountOutcome_t outcome = AddAccount(book, name, password, std::time(nullptr), &id);
  password.assign(password.size(), '\0');
  say(AddedText(outcome, name));
  return true;
}

// The name is checked before the store is started, so a bad name fails without touching the
// database file.
int AddAccountCommand(const std::string& name) {
  Settings settings;
  std::string problem;
  if (!LoadProgramSettings(&settings, &problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  if (settings.database == kMemoryDatabase) {
    std::fprintf(stderr, "Not added: accounts are kept in the character database, which is set to :memory:\n");
    return 1;
  }
  if (!ValidAccountName(name)) {
    std::fprintf(stderr, "%s\n", AddedText(accountOutcome_t::kRefused, name).c_str());
    return 1;
  }
  // The store takes the file's lock and brings it to its layout first.
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  if (!TryStartCharacterStore(store.get(), settings.database.c_str(), &error)) {
    std::fprintf(stderr, "Not added: the character database %s could not be opened: %s\n", settings.database.c_str(),
                 error.c_str());
    return 1;
  }
  accountBook_t book;
  // The status stays 1 unless AddAccount reports kCreated.
  int status = 1;
  if (!OpenAccountBook(&book, settings.database, settings.accountUser, &error)) {
    std::fprintf(stderr, "Not added: %s\n", error.c_str());
  } else {
    auto say = [](const std::string& text) {
      std::printf("%s\n", text.c_str());
      std::fflush(stdout);
    };
    std::string password, reason;
    if (!AskPassword(name, say, &platform::ReadSecretLine, &password, &reason)) {
      std::fprintf(stderr, "%s\n", reason.c_str());
    } else {
      std::uint32_t id = 0;
      const accountOutcome_t outcome = AddAccount(&book, name, password, std::time(nullptr), &id);
      password.assign(password.size(), '\0');
      const std::string text = AddedText(outcome, name);
      // Success goes to stdout and any other outcome goes to stderr, matching the exit status.
      std::fprintf(outcome == accountOutcome_t::kCreated ? stdout : stderr, "%s\n", text.c_str());
      status = outcome == accountOutcome_t::kCreated ? 0 : 1;
    }
    CloseAccountBook(&book);
  }
  // Reached whenever the store started, including when the account book could not be opened.
  StopCharacterStore(store.get());
  return status;
}

std::string JoinSetting() {
  Settings settings;
  std::string problem;
  // A settings problem also yields an empty string, which means host, so the host's start can then
  // report that problem.
  return LoadProgramSettings(&settings, &problem) ? settings.join : std::string();
}

int RunJoinWith(const std::function<bool(Settings*, std::string*)>& pick) {
  platform::InstallStopHandler();
  EnableConsoleColours();
  LogBanner();
  Settings settings;
  std::string problem, host;
  bool ok = LoadProgramSettings(&settings, &problem);
  std::uint32_t address = 0;
  if (!ok) {
    Log(kError, " %s\r\n", problem.c_str());
  } else if (!pick(&settings, &host)) {
    ok = false;
  } else if (!platform::StartSockets() || !platform::ResolveIPv4(host.c_str(), &address)) {
    Log(kError, " %s is no address or computer name this computer can find\r\n", host.c_str());
    ok = false;
  } else if (!platform::ProbeTcp(address, settings.loginPort, kJoinProbeMs)) {
    Log(kError,
        " Nobody answers at %s port %hu: is the program running there with lan_address set, and does its "
        "firewall let ports %hu, %hu and %hu in?\r\n",
        host.c_str(), settings.loginPort, settings.loginPort, settings.queuePort, settings.gamePort);
    ok = false;
  } else {
    ok = ClientPresent();
  }
  if (ok) {
    Log(kInfo, " Joining %s as %s\r\n", host.c_str(), settings.accountUser.c_str());
    ok = LaunchClient(ClientSwitches(settings, host), [] {});
  }
  // The console restore and StopFinished run on every path, successful or not.
  if (!ok) StartupErrorPath();
  Log(kInfo, " Exiting...\r\n");
  platform::RestoreConsoleMode();
  platform::StopFinished();
  return ok ? kExitNormal : kExitStartupError;
}

int RunJoin(const std::string& host) {
  // The lambda refers to host, which lives for the whole RunJoinWith call.
  return RunJoinWith([&host](Settings*, std::string* chosen) {
    *chosen = host;
    return true;
  });
}

}  // namespace ms::host
