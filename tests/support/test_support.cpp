/*
 * Implements the shared test fixtures. TempFolder makes a fresh, uniquely named folder and removes
 * it with everything inside, and ReadFile and WriteFile move whole files as binary. LogMessages
 * strips stamps and brackets from log lines. The socket helpers build an IPv4 loopback address by
 * hand and wrap blocking connect, send and receive, with time limits on receiving. FreePorts and
 * ProgramEnvironment get free ports by binding listeners to port 0, then pass them to the program
 * under test through environment variables after clearing every setting variable.
 */
#include "tests/support/test_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "common/settings.h"
#include "platform/system.h"

namespace ms::test {

TempFolder::TempFolder() {
  // The static counter, thread id and random number together keep names apart across threads and
  // processes. create_directory returns false when the name already exists, and the loop then
  // tries a new name.
  static std::atomic<int> counter{0};
  std::random_device rd;
  for (;;) {
    auto name = "ms-test-" + std::to_string(platform::CurrentThreadId()) + "-" + std::to_string(rd()) + "-" +
                std::to_string(counter++);
    path_ = std::filesystem::temp_directory_path() / name;
    std::error_code ec;
    if (std::filesystem::create_directory(path_, ec)) break;
  }
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps removal failures from throwing inside a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::vector<std::string> LogMessages(const std::string& output) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    // Lines ending in "\r\n" lose the carriage return as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    // The program writes its lines without colour escapes to a file or a
    // pipe: "[stamp][LEVEL] text".
    const bool coloured = line.rfind("\033[0;3", 0) == 0 && line.size() > 8 && line[7] == '[';
    const bool plain = line.size() > 21 && line[0] == '[' && line[20] == ']' && line[21] == '[';
    if (coloured || plain) {
      // The search for "][" between stamp and level starts just after the stamp's opening bracket:
      // 8 for coloured lines, 1 for plain ones.
      size_t stampEnd = line.find("][", coloured ? 8 : 1);
      size_t levelEnd = stampEnd == std::string::npos ? std::string::npos : line.find(']', stampEnd + 2);
      if (levelEnd != std::string::npos) {
        // Joins the level with the rest, keeping the space after "]", e.g. "[stamp][INFO] Host
        // page: x" becomes "INFO Host page: x".
        std::string message = line.substr(stampEnd + 2, levelEnd - stampEnd - 2) + line.substr(levelEnd + 1);
        // The host page's key is new each run.
        const std::size_t key = message.rfind("/#");
        // The replacement applies only when exactly 64 characters follow "/#", so other links are
        // left alone.
        if (message.rfind("INFO Host page: ", 0) == 0 && key != std::string::npos && message.size() == key + 2 + 64) {
          message = message.substr(0, key + 2) + "<key>";
        }
        out.push_back(message);
        continue;
      }
    }
    // Lines not in log form, or with no closing level bracket, are kept as they are.
    out.push_back(line);
  }
  return out;
}

namespace {

// Fills a 16-byte IPv4 socket address for 127.0.0.1. The family goes in the first two bytes in
// host order, the port follows high byte first, then the four address bytes; the rest stays zero.
void LoopbackAddress(std::uint16_t port, std::uint8_t (&a)[16]) {
  std::memset(a, 0, sizeof(a));
  std::uint16_t family = static_cast<std::uint16_t>(platform::FamilyIPv4());
  std::memcpy(a, &family, 2);
  a[2] = static_cast<std::uint8_t>(port >> 8);
  a[3] = static_cast<std::uint8_t>(port);
  a[4] = 127;
  a[7] = 1;
}

}  // namespace

Listener::Listener() {
  platform::StartSockets();
  socket = platform::OpenTcpSocket();
  std::uint8_t a[16];
  // Port 0 lets the system pick. The real port is read back from the bound address, bytes 2 and 3,
  // high byte first.
  LoopbackAddress(0, a);
  std::uint8_t bound[128] = {};
  int length = sizeof(bound);
  if (socket == platform::kInvalidSocket || !platform::BindSocket(socket, a, sizeof(a)) ||
      !platform::ListenSocket(socket, 64) || !platform::GetLocalAddress(socket, bound, &length)) {
    // On any failure port stays 0, which tells the caller that the listener did not come up.
    return;
  }
  port = static_cast<std::uint16_t>(bound[2] << 8 | bound[3]);
}

Listener::~Listener() { platform::CloseSocket(socket); }

platform::SocketHandle ConnectLoopback(std::uint16_t port) {
  platform::StartSockets();
  platform::SocketHandle s = platform::OpenTcpSocket();
  std::uint8_t a[16];
  LoopbackAddress(port, a);
  if (s == platform::kInvalidSocket) return s;
  // On a failed connect the socket is closed, so the caller gets either a connected handle or
  // kInvalidSocket.
  if (!platform::ConnectSocket(s, a, sizeof(a))) {
    platform::CloseSocket(s);
    return platform::kInvalidSocket;
  }
  // Disables send coalescing so small test messages go out at once.
  platform::SetNoDelay(s);
  return s;
}

bool SendAll(platform::SocketHandle s, const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (length > 0) {
    // A send may take only part of the data. The loop advances past what went out and treats zero
    // or a negative count as failure.
    int n = platform::SendSocket(s, p, static_cast<int>(length));
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveExact(platform::SocketHandle s, void* data, std::size_t length, int timeoutMs) {
  auto* p = static_cast<std::uint8_t*>(data);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (length > 0) {
    // The remaining time is recomputed on each pass, so the limit covers all reads together: with
    // 1000 ms, a 300 ms first read leaves about 700 ms for the rest.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::uint8_t ready = 0;
    if (platform::WaitReadable(&s, 1, &ready, static_cast<int>(left.count())) <= 0) return false;
    int n = platform::ReceiveSocket(s, p, static_cast<int>(length));
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WaitForClose(platform::SocketHandle s, int timeoutMs) {
  std::uint8_t ready = 0;
  // A readable socket whose receive then returns zero or less means the peer closed. A byte that
  // arrives instead gives false.
  if (platform::WaitReadable(&s, 1, &ready, timeoutMs) <= 0) return false;
  std::uint8_t byte;
  return platform::ReceiveSocket(s, &byte, 1) <= 0;
}

std::string SourcePath(const char* relative) { return std::string(MS_SOURCE_DIR) + "/" + relative; }

std::string ProgramPath(const char* name) {
  return std::string(MS_BINARY_DIR) + "/" + name + MS_EXE_SUFFIX;
}

std::vector<std::uint16_t> FreePorts(int count) {
  // All held at once, so the system gives distinct ones.
  std::vector<Listener> held(static_cast<std::size_t>(count));
  std::vector<std::uint16_t> ports;
  for (const Listener& l : held) ports.push_back(l.port);
  return ports;
}

namespace {

// Every setting's variable, so that a setting added later is cleared too.
void ClearSettings() {
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) platform::SetEnvironment(kSettingFields[i].variable, "");
}

}  // namespace

ProgramEnvironment::ProgramEnvironment() {
  ClearSettings();
  // Five ports from one call, so they are distinct from each other.
  std::vector<std::uint16_t> ports = FreePorts(5);
  login = ports[0];
  queue = ports[1];
  game = ports[2];
  // A UDP port of the same number as a free TCP port is as good as free.
  discovery = ports[3];
  page = ports[4];
  // The ports are set only after ClearSettings, which would otherwise blank them.
  platform::SetEnvironment("MARROWSPINDLE_PAGE_PORT", std::to_string(page).c_str());
  platform::SetEnvironment("MARROWSPINDLE_DISCOVERY_PORT", std::to_string(discovery).c_str());
  platform::SetEnvironment("MARROWSPINDLE_LOGIN_PORT", std::to_string(login).c_str());
  platform::SetEnvironment("MARROWSPINDLE_QUEUE_PORT", std::to_string(queue).c_str());
  platform::SetEnvironment("MARROWSPINDLE_GAME_PORT", std::to_string(game).c_str());
}

ProgramEnvironment::~ProgramEnvironment() {
  // Clearing again on destruction keeps one test's ports and settings from reaching the next.
  ClearSettings();
}

}  // namespace ms::test
