// Play with friends on the home network: what the program says about it at
// start, the accounts of friends (--add-account and "account add" typed into
// the window), and --join, which starts only the client, pointed at a friend's
// computer.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/settings.h"

struct accountBook_t;

namespace ms::host {

inline bool HomeNetwork(const Settings& settings) { return !settings.lanAddress.empty(); }

// One line for each listener beyond this computer's loopback (address and
// port), and how friends join. Nothing in a run of one player.
void AnnounceListeners(const Settings& settings);

// "account add NAME" typed into the window: asks for the password twice,
// read with `readSecret` (not shown), and adds the account to `book` (opened
// on the settings' database when it is not open yet). After a failed read
// nothing but the log is touched. False when the line is no such command.
// Console reader thread.
bool HandleAccountLine(const std::string& line, accountBook_t* book, const Settings& settings,
                       const std::function<bool(std::string*)>& readSecret);

// --add-account NAME: the same from the command line, with nothing else
// running. The exit status.
int AddAccountCommand(const std::string& name);

// A run that starts only the client: the banner and the settings, then
// `pick` names the host (and may change the settings, the login port say;
// false: it has said why), then the check that the host answers and the
// client, logging in there with this player's own account. The exit status.
int RunJoinWith(const std::function<bool(Settings*, std::string*)>& pick);

// The join setting of the settings file and the environment: where a start
// with no options joins; empty to host (also when the settings have a
// problem, which the host's start then shows).
std::string JoinSetting();

// --join HOST: no server; the client from the current folder, logging in at
// HOST with this player's own account. The exit status.
int RunJoin(const std::string& host);

}  // namespace ms::host
