/*
 * Runs the program from start to end: RunProgram sets up the console, the close hook and the log,
 * then RunServers loads the settings, checks for the client, brings the servers up in two halves,
 * launches the client and waits for it, and takes the servers down on every path. Console commands
 * are read only from the client's start on, through a reader started by LaunchClient's callback.
 * The same settings loading serves the other modes, and the help and version texts are built here.
 */
#include "host/run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "common/log.h"
#include "common/settings_file.h"
#include "game/net/listener.h"
#include "host/console_reader.h"
#include "host/discovery.h"
#include "host/game_bootstrap.h"
#include "host/program_modes.h"
#include "login/server.h"
#include "platform/stop.h"
#include "platform/system.h"
#include "queue/server.h"

namespace ms::host {

// Logs the error lines' tail, waits for Enter. Shut-down follows.
void StartupErrorPath() {
  Log(kError, " Startup error!\r\n");
  Log(kInfo, " Press Enter to close the program\r\n");
  // Blocks on standard input; RunServers calls it only after the console reader has been stopped.
  std::getchar();
}

bool ClientPresent() {
  if (platform::GetPathKind(kClientExecutable) == platform::PathKind::kFile) return true;
  Log(kError, " Cindervault executable (cindervault.exe) not found\r\n");
  Log(kError, " Place this file inside the game folder\r\n");
  std::error_code error;
  // The error_code overload keeps a failed current_path from throwing.
  const std::string expected = ShownPath(std::filesystem::current_path(error) / kClientExecutable);
  Log(kError, " It was looked for as %s: start the program from your game folder\r\n",
      expected.c_str());
  return false;
}

bool LaunchClient(const std::vector<std::string>& switches, const std::function<void()>& launched) {
  // A stop asked for before the launch counts as success: no client is started and no start-up
  // error follows.
  if (platform::StopRequested()) return true;
  Log(kInfo, " Launching Cindervault...\r\n");
  platform::ProcessHandle process;
  int error = 0;
  if (!platform::StartProcess(kClientExecutable, switches, &process, &error)) {
    // Without wine the system's error number says nothing to the player.
    if (platform::NeedsWine(kClientExecutable)) {
      Log(kError,
          " cindervault.exe is a Windows program and wine is not installed; on Debian: "
          "dpkg --add-architecture i386, apt-get update, apt-get install wine32:i386\r\n");
    } else {
      Log(kError, " Failed to launch Cindervault client. Error %d\r\n", error);
    }
    return false;
  }
  Log(kInfo, " Waiting for Cindervault to close...\r\n");
  // Runs only after a successful start, so the console reader never runs without a client.
  launched();
  // A stop asked for from outside (Ctrl+C, closing the window) or from the
  // console ends the wait as the client's exit would; the client is left
  // running.
  while (!platform::WaitProcess(&process, -1)) {
    if (platform::StopRequested()) {
      platform::ReleaseProcess(&process);
      break;
    }
  }
  return true;
}

// The general defaults, with each server's own port laid over them.
Settings ProgramDefaults() {
  Settings s = DefaultSettings();
  s.loginPort = mz::auth::kDefaultPort;
  s.queuePort = mz::queue::kDefaultPort;
  s.gamePort = kDefaultGamePort;
  s.discoveryPort = kDefaultDiscoveryPort;
  return s;
}

std::vector<std::string> ClientSwitches(const Settings& settings, const std::string& host) {
  return {
      "/NoPatch",
      "/NoEULA",
      "/AuthServer=" + host + ":" + std::to_string(settings.loginPort),
      "/user=" + settings.accountUser,
      "/password=" + settings.accountPassword,
      "/server=102",
  };
}

// Each banner text is at most 52 characters, so that with the time stamp
// and the level word a line fits a console of 80 columns.
void LogBanner() {
  Log(kInfo, " ===================================================\r\n");
  Log(kInfo, "                   Marrowspindle\r\n");
  Log(kInfo, "              Singleplayer Experience\r\n");
  // The version is padded to 17 characters so the words after it stay in place.
  Log(kInfo, "  Version %-17s From Tovrenik with love.\r\n", kVersion);
  Log(kInfo, " ===================================================\r\n");
}

bool LoadProgramSettings(Settings* settings, std::string* problem) {
  *settings = ProgramDefaults();
  std::string where, bad;
  if (!LoadSettingsFile(kSettingsFileName, settings, &where)) {
    *problem = "Invalid setting in " + where;
  } else if (!LoadSettings(settings, &bad)) {
    *problem = "Invalid value in " + bad;
    // bad names the refused environment variable; the field with that variable, when it is set,
    // adds its reason, giving "Invalid value in VARIABLE: reason". With no reason the line stays
    // bare.
    for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
      const char* value = std::getenv(bad.c_str());
      if (bad != kSettingFields[i].variable || value == nullptr) continue;
      const std::string why = RefusalReason(kSettingFields[i], value);
      if (!why.empty()) *problem += ": " + why;
    }
  } else {
    return true;
  }
  *settings = ProgramDefaults();
  return false;
}

bool RunServers(Servers* servers) {
  Settings settings;
  std::string problem;
  const bool ok = LoadProgramSettings(&settings, &problem);
  // Logged even after a settings problem, when these are the default ports.
  Log(kInfo, " Using ports %hu, %hu and %hu\r\n", settings.loginPort, settings.queuePort,
      settings.gamePort);
  Log(kInfo, " Initializing...\r\n");
  bool started = false;
  // Made here so that console.Stop below runs on every path, whether or not the reader was
  // started.
  ConsoleReader console;
  if (!ok) {
    Log(kError, " %s\r\n", problem.c_str());
  } else if (ClientPresent()) {
    // Started anywhere but the game folder, nothing is made there (the
    // database, its lock and copies come up with the servers).
    servers->BringUpFirstHalf(settings);
    Log(kInfo, " Starting...\r\n");
    if (servers->BringUpSecondHalf()) {
      Log(kInfo, " [ Everything up and running ]\r\n");
      // Commands are read from the window once nothing else waits for input
      // there (the start-up error path waits for Enter).
      started = LaunchClient(ClientSwitches(settings), [&console, servers] {
        console.Start([servers](const std::string& line, const ConsoleReader::Input& more) {
          return servers->PostConsoleLine(line, more.line, more.secret);
        });
      });
    }
  }
  console.Stop();
  if (!started) StartupErrorPath();
  Log(kInfo, " Shutting down...\r\n");
  // Runs on every path, including those where BringUpFirstHalf was never called.
  servers->TakeDown();
  return started;
}

std::string HelpText(bool windows) {
  // The help shows the default ports, not those from the settings file or the environment.
  const Settings defaults = ProgramDefaults();
  const std::string program = windows ? "marrowspindle.exe" : "marrowspindle";
  std::string text = std::string("Marrowspindle ") + kVersion +
                     ": a single-player server set for the Cindervault game\nclient.\n\n"
                     "Start " + program + " from your game folder, the folder with cindervault.exe.\n"
                     "It starts the login server (TCP port " + std::to_string(defaults.loginPort) +
                     "), the queue server (" + std::to_string(defaults.queuePort) +
                     ") and the\ngame server (" + std::to_string(defaults.gamePort) +
                     "), then the client, and ends when the client closes (or on\nCtrl+C).\n";
  if (!windows) {
    text += "The client is a Windows program: on Linux it is started through wine.\n";
  }
  text += std::string("\nSettings are read from ") + kSettingsFileName +
          " in the current folder (see\nmarrowspindle.example.toml), then from the environment, which wins:\n";
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
    const settingField_t& f = kSettingFields[i];
    text += std::string("  ") + f.key + " (" + f.variable + ")\n      " + f.meaning + "\n";
  }
  text += "\nThe game's rules: the [rules] table of the settings file, then\nMARROWSPINDLE_RULE_<NAME>:\n";
  for (const ruleField_t& rule : kRuleFields) {
    char line[200];
    // The rule's index is its distance from the array's start, as the loop runs over kRuleFields
    // itself; a longer line is cut to fit the buffer.
    std::snprintf(line, sizeof(line), "%s (%.15g-%.15g, default %s)", rule.key, rule.low, rule.high,
                  RuleValueText(GameRules{}, static_cast<std::size_t>(&rule - kRuleFields)).c_str());
    // An empty label in a column 3 wide indents the meaning by six spaces.
    text += "  " + std::string(line) + "\n" + HelpEntry("", 3, rule.meaning);
  }
  text +=
      "\nlogin_key, credentials_key and dh_prime must match your client. The account\n"
      "(account_user, account_password) is yours to choose: the program starts the\n"
      "client logged in with it.\n\n";
  text += ModesHelp();
  text +=
      "\nWhile it runs, type help in its window for the commands it takes there.\n";
  return text;
}

// __DATE__ is the date this file was compiled.
std::string VersionText() { return std::string("Marrowspindle ") + kVersion + " (built " + __DATE__ + ")\n"; }

namespace {

void StopGameOnClose(void* context) {
  Log(kInfo, " The window is closing or the session ends: saving everyone in the world\r\n");
  // context is the Servers pointer that SaveOnConsoleClose registered.
  static_cast<Servers*>(context)->StopGame();
}

}  // namespace

void SaveOnConsoleClose(Servers* servers) {
  platform::SetCloseHook(servers != nullptr ? &StopGameOnClose : nullptr, servers);
}

int RunProgram(Servers* servers) {
  // Hooked first, so that closing the window during start-up also saves everyone and stops the
  // game.
  SaveOnConsoleClose(servers);
  platform::InstallStopHandler();
  platform::DisableQuickEdit();
  EnableConsoleColours();
  // No log file either where there is no client: the folder is not the
  // game folder.
  const bool clientHere = platform::GetPathKind(kClientExecutable) == platform::PathKind::kFile;
  const bool logFile = clientHere && OpenLogFile(kLogFileName);
  LogBanner();
  if (clientHere && !logFile) {
    Log(kWarn, " The log file %s cannot be written; the log goes to the console only\r\n",
        kLogFileName);
  }
  const bool started = RunServers(servers);
  // Called whether or not the close handler already did so; the hook stays set until the game has
  // stopped.
  servers->StopGame();
  SaveOnConsoleClose(nullptr);
  Log(kInfo, " Exiting...\r\n");
  CloseLogFile();
  platform::RestoreConsoleMode();
  platform::StopFinished();
  return started ? kExitNormal : kExitStartupError;
}

}  // namespace ms::host
