// Finding a host on the home network without typing its address. A host with
// lan_address set answers small UDP requests on the discovery port; a
// friend's `--join` with no address (or `--list-hosts`) sends the request to
// the broadcast address of each network and collects the answers.
//
// Request (64 bytes; the bytes after the sixth are zero when sent and
// ignored when read; a request is as long as the longest answer, so that an
// answer to a forged sender never carries more than the request did):
//   'M' 'S' 'H' 'Q'   magic
//   u8                format version (kDiscoveryFormat)
//   u8                1 (a request)
// Answer (at most 64 bytes):
//   'M' 'S' 'H' 'Q'   magic
//   u8                format version
//   u8                2 (an answer)
//   u16 LE            the login port
//   u16 LE            players in the world
//   u8                1 when a friend's first login makes the account
//   u8 n, n bytes     the program's version (n <= 16)
//   u8 n, n bytes     the host's name, UTF-8 (n <= 32)
// Anything else (another magic or format, an answer, a datagram of another
// length) is ignored without an answer, so two hosts never answer each
// other. Answers go to one address at most kMaxAnswersPerSecond times in any
// second; the listener keeps no record per sender, only a fixed table of
// time stamps that addresses share by a keyed hash.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "common/wake_loop.h"
#include "platform/udp.h"

namespace ms::host {

inline constexpr std::uint16_t kDefaultDiscoveryPort = 2107;
inline constexpr std::uint8_t kDiscoveryMagic[4] = {'M', 'S', 'H', 'Q'};
inline constexpr std::uint8_t kDiscoveryFormat = 1;
inline constexpr std::uint8_t kDiscoveryRequest = 1;
inline constexpr std::uint8_t kDiscoveryAnswer = 2;
inline constexpr std::size_t kMaxDiscoveryDatagram = 64;
inline constexpr std::size_t kDiscoveryRequestSize = kMaxDiscoveryDatagram;
inline constexpr std::size_t kMaxAnsweredVersion = 16;
inline constexpr std::size_t kMaxAnsweredName = 32;
inline constexpr int kMaxAnswersPerSecond = 10;

// What a host says about itself.
struct hostAnswer_t {
  std::uint16_t loginPort = 0;
  std::uint16_t players = 0;
  bool accountsOpen = false;
  std::string version;
  std::string name;
};

// The name a host answers with: host_name, or the computer's name.
std::string HostName(const Settings& settings);

std::vector<std::uint8_t> EncodeDiscoveryRequest();
// True for a request this host answers.
bool IsDiscoveryRequest(const std::uint8_t* data, std::size_t length);
// The version and the name are cut to their limits (the name at a whole
// UTF-8 character).
std::vector<std::uint8_t> EncodeDiscoveryAnswer(const hostAnswer_t& answer);
// False for anything that is not a whole answer. Control characters in the
// texts are shown as '?': they come from another computer and reach a console.
bool DecodeDiscoveryAnswer(const std::uint8_t* data, std::size_t length, hostAnswer_t* out);

// At most kMaxAnswersPerSecond answers in any 1000 ms to the addresses of one
// bucket. Addresses share the fixed buckets by a hash keyed with a random
// value, so which ones share cannot be chosen from outside.
struct answerLimiter_t {
  static constexpr int kBuckets = 256;
  std::uint64_t key = 0;
  std::uint32_t sentMs[kBuckets][kMaxAnswersPerSecond] = {};  // a ring per bucket
  std::uint8_t used[kBuckets] = {};
  std::uint8_t next[kBuckets] = {};
};
// True (and counted) when an answer to `address` may go out at `nowMs`.
bool AllowAnswer(answerLimiter_t* limiter, std::uint32_t address, std::uint32_t nowMs);

// The answering side, a thread of its own while the host runs with
// lan_address set.
struct discoveryAnswerer_t {
  platform::DatagramListener listener;
  WakeLoop loop;
  std::thread thread;
  answerLimiter_t limiter;
  hostAnswer_t answer;              // players filled in per answer
  std::function<int()> players;     // called on the answerer's thread
  std::atomic<std::uint64_t> answered{0};
};

// Opens the port on the interface that holds `lan` (host order) and starts
// the thread. False with the reason. Main thread.
bool StartDiscoveryAnswerer(discoveryAnswerer_t* answerer, std::uint32_t lan, std::uint16_t port,
                            const hostAnswer_t& answer, std::function<int()> players, std::string* error);
// Stops and joins the thread and closes the port; nothing when not started.
void StopDiscoveryAnswerer(discoveryAnswerer_t* answerer);

// Where requests go: an address, and the interface it belongs to (empty for
// an address given with --discover-on or the limited broadcast).
struct discoveryTarget_t {
  std::string interfaceName;
  std::uint32_t address = 0;  // host order
};
// Each up interface's broadcast address, then 255.255.255.255.
std::vector<discoveryTarget_t> AutomaticTargets();

struct foundHost_t {
  std::uint32_t address = 0;  // where the answer came from, host order
  hostAnswer_t answer;
};
struct seekTimes_t {
  int requests = 3;      // sent to every target
  int gapMs = 300;       // between two rounds
  int collectMs = 1000;  // from the first round
};
// Sends the request to every target and collects the answers, one per host
// address and login port, in the order they came. False (with the reason)
// when no socket could be opened; *failed lists the targets no request
// could be sent to.
bool SeekHosts(const std::vector<discoveryTarget_t>& targets, std::uint16_t port, const seekTimes_t& times,
               std::vector<foundHost_t>* found, std::vector<std::string>* failed, std::string* error);

// One line for a found host: "name  address  version V  N players" (with
// both versions when its version differs from `ownVersion`).
std::string DescribeHost(const foundHost_t& host, const std::string& ownVersion);
// "192.168.1.255 (eth0), 255.255.255.255"
std::string DescribeTargets(const std::vector<discoveryTarget_t>& targets);

}  // namespace ms::host
