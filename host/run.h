// The run sequence: banner, bring-up, client launch, wait, take-down.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/settings.h"
#include "platform/system.h"

namespace ms::host {

// The places of the run sequence where the servers come up and go down.
class Servers {
 public:
  virtual ~Servers() = default;
  // Constructs the login and queue servers; nothing listens yet.
  virtual void BringUpFirstHalf(const Settings& settings) = 0;
  // Game server bootstrap, then the login and queue servers start and the game
  // server entry is announced. False: start-up error.
  virtual bool BringUpSecondHalf() = 0;
  // Stops and destroys the login and queue servers; stops what was started.
  virtual void TakeDown() = 0;
  // Stops and joins every game server thread, saving everyone in the world,
  // before static objects go away. Safe from the console-close handler's
  // thread while the main thread runs on; a second call does nothing.
  virtual void StopGame() = 0;
  // Hands a line typed into the program's window to the world. False when
  // it cannot be taken (nothing runs, or too many lines wait). A line that
  // asks more reads the answer with `readLine`, a password with `readSecret`.
  // Console reader thread.
  virtual bool PostConsoleLine(const std::string& line, const std::function<bool(std::string*)>& readLine,
                               const std::function<bool(std::string*)>& readSecret) {
    (void)line;
    (void)readLine;
    (void)readSecret;
    return false;
  }
};

inline constexpr const char* kClientExecutable = "cindervault.exe";
inline constexpr const char* kVersion = MS_VERSION;
// In the current folder; the previous run's is kept with ".1" added.
inline constexpr const char* kLogFileName = "marrowspindle.log";

// The defaults of every setting, with each server's own port.
Settings ProgramDefaults();
// The defaults, then the settings file, then the environment. With a problem
// in either, nothing of them is taken: *settings holds the defaults and
// *problem the line to show ("Invalid setting in ..." or "Invalid value in
// ..."), and the result is false.
bool LoadProgramSettings(Settings* settings, std::string* problem);
// The six switches given to the client, in order; `host` is where its login
// server is (this computer, or a friend's with --join).
std::vector<std::string> ClientSwitches(const Settings& settings, const std::string& host = "localhost");

// False, after the lines that say where it was looked for, when there is no
// client in the current folder.
bool ClientPresent();
// Starts the client with the switches and waits for it to end (or for a
// stop asked for from outside); `launched` runs once it has started. False,
// after the red lines, when it could not be started.
bool LaunchClient(const std::vector<std::string>& switches, const std::function<void()>& launched);
// The red "Startup error!" tail: waits for Enter so the window stays.
void StartupErrorPath();

void LogBanner();
// The program's exit status: 0 after a normal run, 1 after a start-up error
// (a taken port, a malformed setting, no client to start).
inline constexpr int kExitNormal = 0;
inline constexpr int kExitStartupError = 1;

// Everything between the banner and "Exiting...". False after a start-up
// error.
bool RunServers(Servers* servers);
// The whole program: colours, banner, RunServers, "Exiting...". Returns the
// exit status.
int RunProgram(Servers* servers);
// Makes closing the console window save everyone in the world and stop the
// game server on the handler's own thread (null: no longer).
void SaveOnConsoleClose(Servers* servers);

// What --help prints: what the program does, its settings with their file
// keys and variables, where they are read from, and its ports; every line
// fits a console of 80 columns. `windows`: as the Windows program (else
// the client is started through wine).
std::string HelpText(bool windows = platform::kWindows);
// What --version prints: the version and the build date.
std::string VersionText();

}  // namespace ms::host
