// Small fixtures shared by the tests: temporary folders, files, log parsing
// and loopback connections.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace ms::test {

// True in a build with a sanitizer, whose runtime needs file descriptors of
// its own (a check of a virtual call opens a pipe): a test that uses up every
// descriptor cannot run there.
constexpr bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(undefined_behavior_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// A fresh folder under the system's temporary folder, removed on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// The message texts of the log lines in `output`: for each line of the form
// "\033[0;3Xm[stamp][LEVEL] text\r\n" or "[stamp][LEVEL] text\r\n",
// "LEVEL text". Other lines are kept as
// they are, without their line end.
// The host page's link shows its key as "<key>".
std::vector<std::string> LogMessages(const std::string& output);

// A listening socket on 127.0.0.1 with a port chosen by the system.
struct Listener {
  Listener();
  ~Listener();
  platform::SocketHandle socket = platform::kInvalidSocket;
  std::uint16_t port = 0;
};

// A blocking client socket connected to 127.0.0.1:port, or kInvalidSocket.
platform::SocketHandle ConnectLoopback(std::uint16_t port);
// Sends all bytes (blocking socket). False on failure.
bool SendAll(platform::SocketHandle s, const void* data, std::size_t length);
// Receives exactly `length` bytes, waiting at most timeoutMs in all. False on
// time-out, close or error.
bool ReceiveExact(platform::SocketHandle s, void* data, std::size_t length, int timeoutMs);
// True when the peer closes (or resets) the connection within timeoutMs and
// nothing else arrives first.
bool WaitForClose(platform::SocketHandle s, int timeoutMs);

// The program under test beside the test binaries (with ".exe" on Windows).
std::string ProgramPath(const char* nameWithoutSuffix);
// A file of the source tree, by its path from the top.
std::string SourcePath(const char* relative);

// `count` distinct loopback ports that were free a moment ago: the system
// picks them, so the tests of two checkouts, or a running program, never
// meet on a port.
std::vector<std::uint16_t> FreePorts(int count);

// The environment of a whole-program test while the object lives: no
// setting of the caller's own reaches the program, and its three server ports
// its discovery port and its page's port are free ports, given through the environment (to
// the program's children too).
class ProgramEnvironment {
 public:
  ProgramEnvironment();
  ~ProgramEnvironment();
  ProgramEnvironment(const ProgramEnvironment&) = delete;
  ProgramEnvironment& operator=(const ProgramEnvironment&) = delete;

  std::uint16_t login = 0;
  std::uint16_t queue = 0;
  std::uint16_t game = 0;
  std::uint16_t discovery = 0;  // UDP
  std::uint16_t page = 0;       // the host page
};

}  // namespace ms::test
