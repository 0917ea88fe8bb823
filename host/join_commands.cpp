/*
 * Reads the discovery forms of the command line and runs them. Parse fills a discoveryCommand_t;
 * RunDiscoveryCommand then lists the hosts that answer, joins a named host at once, or gives
 * RunJoinWith a callback that seeks hosts and picks one. Seek asks the given addresses, or
 * AutomaticTargets when none are given, and sorts the answers; PickFound numbers them and asks
 * which one when there are several. Messages go through a `say` callback, to stderr for the list
 * form and to the log when joining.
 */
#include "host/join_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/log.h"
#include "common/socket_address.h"
#include "host/discovery.h"
#include "host/friends.h"
#include "host/run.h"
#include "platform/console_input.h"
#include "platform/socket.h"

namespace ms::host {
namespace {

// After Parse, an empty host means a host is to be looked for; "auto" is cleared to empty.
struct discoveryCommand_t {
  bool join = false;
  bool list = false;
  std::string host;  // --join HOST
  std::vector<discoveryTarget_t> targets;  // from --discover-on
};

int Usage() {
  std::fprintf(stderr,
               "Usage: marrowspindle --join [auto | HOST] [--discover-on ADDRESS]...\n"
               "       marrowspindle --list-hosts [--discover-on ADDRESS]...\n");
  return 2;
}

// False when the command line is no such command.
bool Parse(const std::vector<std::string>& args, discoveryCommand_t* c) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A value is taken only when the next argument does not start with "--": in "--join
    // --discover-on X" the host stays empty and X belongs to --discover-on.
    const bool hasNext = i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0;
    // A repeated --join or --list-hosts matches no branch, falls to the final else and makes the
    // whole line malformed.
    if (a == "--join" && !c->join) {
      c->join = true;
      if (hasNext) c->host = args[++i];
    } else if (a == "--list-hosts" && !c->list) {
      c->list = true;
    } else if (a == "--discover-on" && hasNext) {
      const SocketAddress address = ParseAddress(args[++i].c_str(), 0);
      std::uint32_t ignored = 0;
      // The text must also be dotted IPv4, so a host name after --discover-on makes the command
      // malformed.
      if (!platform::ParseIPv4(args[i].c_str(), &ignored)) return false;
      c->targets.push_back({"", address.IPv4()});
    } else {
      return false;
    }
  }
  if (c->host == "auto") c->host.clear();
  // A named host needs no looking for; exactly one of --join and --list-hosts.
  return c->join != c->list && (c->host.empty() || c->targets.empty());
}

// The hosts that answered, in address order; false (after saying why on
// `say`) when none did.
bool Seek(const Settings& settings, const std::vector<discoveryTarget_t>& given,
          const std::function<void(bool, const std::string&)>& say, std::vector<foundHost_t>* found) {
  // Given addresses replace the automatic ones rather than adding to them.
  const std::vector<discoveryTarget_t> targets = given.empty() ? AutomaticTargets() : given;
  std::vector<std::string> failed;
  std::string error;
  // Only a failure to look at all ends here; no answer from anyone is explained below, with the
  // addresses asked.
  if (!SeekHosts(targets, settings.discoveryPort, seekTimes_t{}, found, &failed, &error)) {
    say(true, "Cannot look for hosts: " + error);
    return false;
  }
  std::sort(found->begin(), found->end(),
            [](const foundHost_t& a, const foundHost_t& b) { return a.address < b.address; });
  if (!found->empty()) return true;
  const std::string port = std::to_string(settings.discoveryPort);
  say(true, "No host answered on UDP port " + port + ". Asked at: " + DescribeTargets(targets));
  if (!failed.empty()) {
    std::string list;
    for (const std::string& f : failed) list += (list.empty() ? "" : ", ") + f;
    say(true, "The request could not be sent to: " + list);
  }
  say(true, "Is the program running there with lan_address set, and does its firewall let UDP port " + port +
                " in? If friends are on another network (wired and wireless apart, say), join by address: "
                "marrowspindle --join ADDRESS");
  return false;
}

void LogLine(bool error, const std::string& text) { Log(error ? kError : kInfo, " %s\r\n", text.c_str()); }

// Picks the host among those found: the only one, or the one typed (Enter:
// the first). False, after the line that says why, when none can be joined.
bool PickFound(const std::vector<foundHost_t>& found, Settings* settings, std::string* host) {
  for (std::size_t i = 0; i < found.size(); ++i) {
    LogLine(false, std::to_string(i + 1) + ". " + DescribeHost(found[i], kVersion));
  }
  std::size_t chosen = 0;
  if (found.size() > 1) {
    LogLine(false, "Which one? Type its number (Enter: 1)");
    std::string line;
    // An input that cannot be read counts as Enter and picks the first host.
    if (!platform::ReadInputLine(&line)) line.clear();
    if (!line.empty()) {
      char* end = nullptr;
      const long n = std::strtol(line.c_str(), &end, 10);
      // The whole line must be the number: "2x", "0" or one past the list's end is refused, not
      // taken as Enter. With three hosts, "3" gives index 2.
      if (*end != '\0' || n < 1 || static_cast<std::size_t>(n) > found.size()) {
        LogLine(true, "No host is numbered " + line);
        return false;
      }
      chosen = static_cast<std::size_t>(n - 1);
    }
  }
  const foundHost_t& h = found[chosen];
  // Checked only for the chosen host, so a host of another version is listed but cannot be joined.
  if (h.answer.version != kVersion) {
    LogLine(true, "Not joined: " + DottedIPv4(h.address) + " runs version " + h.answer.version +
                      " and this program is version " + kVersion + "; both need the same version");
    return false;
  }
  // The login port the host announced replaces the one from the settings.
  settings->loginPort = h.answer.loginPort;
  *host = DottedIPv4(h.address);
  return true;
}

int ListHosts(const std::vector<discoveryTarget_t>& targets) {
  Settings settings;
  std::string problem;
  if (!LoadProgramSettings(&settings, &problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  std::vector<foundHost_t> found;
  // Every message goes to stderr, error or not, so stdout holds only the numbered list.
  auto say = [](bool, const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
  if (!Seek(settings, targets, say, &found)) return 1;
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::printf("%zu. %s%s\n", i + 1, DescribeHost(found[i], kVersion).c_str(),
                found[i].answer.accountsOpen ? "  (accounts open)" : "");
  }
  return 0;
}

}  // namespace

bool IsDiscoveryCommand(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "--join" || a == "--list-hosts" || a == "--discover-on";
  });
}

int RunDiscoveryCommand(const std::vector<std::string>& args) {
  discoveryCommand_t c;
  if (!Parse(args, &c)) return Usage();
  if (c.list) return ListHosts(c.targets);
  if (!c.host.empty()) return RunJoin(c.host);
  // True only when a host was both found and picked, with *host and the login port in *settings
  // set.
  return RunJoinWith([&c](Settings* settings, std::string* host) {
    std::vector<foundHost_t> found;
    return Seek(*settings, c.targets, LogLine, &found) && PickFound(found, settings, host);
  });
}

}  // namespace ms::host
