// The wait for the client process: it ends when the process ends or when a
// stop is asked for, and sleeps otherwise. The waits below have no time
// limit, so a wait that looked only at a clock would never return (or, as a
// polling wait with a limit of -1, would return at once with false).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "platform/stop.h"
#include "platform/system.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

// Starts the stand-in client in "--hold" mode: it runs until the test
// closes the connection it makes to the test's listener.
class ProcessWaitTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetStopRequest();
    ASSERT_TRUE(StartSockets());
    listener_ = OpenTcpSocket();
    ASSERT_NE(kInvalidSocket, listener_);
    std::uint8_t address[16] = {};
    const auto family = static_cast<std::uint16_t>(FamilyIPv4());
    std::memcpy(address, &family, 2);
    address[4] = 127;
    address[7] = 1;
    ASSERT_TRUE(BindSocket(listener_, address, sizeof(address)));
    ASSERT_TRUE(ListenSocket(listener_, 1));
    int length = sizeof(address);
    ASSERT_TRUE(GetLocalAddress(listener_, address, &length));
    port_ = static_cast<std::uint16_t>(address[2] << 8 | address[3]);
    // The program is started from the current folder.
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(ms::test::ProgramPath("fake_client")).parent_path());
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    Release();
    CloseSocket(listener_);
    ResetStopRequest();
  }

  // Started and connected back.
  bool StartHeld(ProcessHandle* process) {
    int error = 0;
    const std::string name = std::string("fake_client") + MS_EXE_SUFFIX;
    if (!StartProcess(name.c_str(), {"--hold", std::to_string(port_)}, process, &error)) return false;
    std::uint8_t ready = 0;
    if (WaitReadable(&listener_, 1, &ready, 30000) != 1) return false;
    held_ = AcceptSocket(listener_, nullptr, nullptr);
    return held_ != kInvalidSocket;
  }
  // The held client sees its connection close and exits.
  void Release() {
    if (held_ != kInvalidSocket) CloseSocket(held_);
    held_ = kInvalidSocket;
  }

  SocketHandle listener_ = kInvalidSocket;
  SocketHandle held_ = kInvalidSocket;
  std::uint16_t port_ = 0;
  std::filesystem::path saved_;
};

TEST_F(ProcessWaitTest, TheWaitEndsWhenTheProcessEnds) {
  ProcessHandle process;
  ASSERT_TRUE(StartHeld(&process));
  EXPECT_FALSE(WaitProcess(&process, 0)) << "still running";
  EXPECT_NE(0u, process.process);
  Release();
  EXPECT_TRUE(WaitProcess(&process, -1));
  EXPECT_EQ(0u, process.process) << "handles released";
}

// A stop asked for from another thread, while the wait runs or just before
// it begins, ends it; the process is left running. A stop asked before the
// wait ends the next wait at once; once forgotten, waits sleep again.
TEST_F(ProcessWaitTest, AStopEndsTheWaitAndLeavesTheProcess) {
  ProcessHandle process;
  ASSERT_TRUE(StartHeld(&process));
  std::thread stopper([] { RequestStop(); });
  EXPECT_FALSE(WaitProcess(&process, -1));
  stopper.join();
  EXPECT_NE(0u, process.process) << "the process is not waited for";
  EXPECT_FALSE(WaitProcess(&process, -1)) << "the request stays";

  ResetStopRequest();
  Release();
  EXPECT_TRUE(WaitProcess(&process, -1)) << "a forgotten request ends no wait";
  EXPECT_EQ(0u, process.process);
}

}  // namespace
}  // namespace platform
