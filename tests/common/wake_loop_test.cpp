// The wakeable wait shared by every game thread, and the owner-thread check.
#include "common/wake_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/owner_thread.h"
#include "platform/system.h"

namespace ms {
namespace {

bool WaitUntil(const std::atomic<int>& value, int atLeast) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (value.load() < atLeast) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::SleepMilliseconds(1);
  }
  return true;
}

// Wakes from another thread while the loop closes (a store completion that
// wakes a selection whose thread has stopped): the wake finds the loop open
// or closed, never half-closed, and once closed it writes nothing, so a
// socket that reuses the old descriptor numbers gets no stray byte.
TEST(WakeLoopTest, WakesRacingACloseAreHarmless) {
  for (int round = 0; round < 50; ++round) {
    WakeLoop loop;
    ASSERT_TRUE(loop.Open());
    std::atomic<bool> started{false};
    std::thread waker([&loop, &started] {
      started.store(true);
      for (int i = 0; i < 200; ++i) {
        loop.Wake();
        loop.RequestStop();
      }
    });
    while (!started.load()) std::this_thread::yield();
    loop.Close();
    waker.join();
    EXPECT_FALSE(loop.IsOpen());

    platform::SocketHandle pair[2];
    ASSERT_TRUE(platform::MakeSocketPair(pair));
    platform::SetNonBlocking(pair[0], true);
    loop.Wake();
    loop.RequestStop();
    std::uint8_t byte = 0;
    EXPECT_EQ(-1, platform::ReceiveSocket(pair[0], &byte, 1)) << "round " << round;
    for (platform::SocketHandle s : pair) platform::CloseSocket(s);
  }
}

TEST(WakeLoopTest, ReadySocketsAreReportedAndTheWakeIsNotCounted) {
  WakeLoop loop;
  ASSERT_TRUE(loop.Open());
  platform::SocketHandle pair[2];
  ASSERT_TRUE(platform::MakeSocketPair(pair));
  std::vector<platform::PollEntry> entries = {{pair[0], platform::kPollRead, 9}};
  EXPECT_EQ(0, loop.Wait(&entries, 0));
  EXPECT_EQ(0, entries[0].got);

  ASSERT_EQ(1, platform::SendSocket(pair[1], "x", 1));
  loop.Wake();
  EXPECT_EQ(1, loop.Wait(&entries, 5000));
  EXPECT_EQ(platform::kPollRead, entries[0].got);
  EXPECT_FALSE(loop.StopRequested());
  for (platform::SocketHandle s : pair) platform::CloseSocket(s);
}

// Wakes from two threads race with the owner's draining of the wake: after
// them, one more wake must still end a wait that has no time limit.
TEST(WakeLoopTest, WakesRacingWithTheDrainAreNeverLost) {
  WakeLoop loop;
  ASSERT_TRUE(loop.Open());
  std::atomic<int> woken{0};
  std::thread owner([&] {
    std::vector<platform::PollEntry> none;
    while (!loop.StopRequested()) {
      loop.Wait(&none, -1);
      ++woken;
    }
  });
  for (int round = 0; round < 20; ++round) {
    std::thread wakers[2];
    for (std::thread& t : wakers) {
      t = std::thread([&loop] {
        for (int i = 0; i < 2000; ++i) loop.Wake();
      });
    }
    for (std::thread& t : wakers) t.join();
  }
  // Let the owner settle into its unbounded wait, then wake it once more.
  int before = woken.load();
  for (int i = 0; i < 50 && woken.load() != before; ++i) {
    before = woken.load();
    platform::SleepMilliseconds(10);
  }
  loop.Wake();
  EXPECT_TRUE(WaitUntil(woken, before + 1)) << "the last wake was lost";
  loop.RequestStop();
  owner.join();
}

TEST(WakeLoopTest, AStopGetsThroughWithAWakePending) {
  WakeLoop loop;
  ASSERT_TRUE(loop.Open());
  loop.Wake();  // a byte in flight, not yet drained
  std::thread owner([&] {
    std::vector<platform::PollEntry> none;
    while (!loop.StopRequested()) loop.Wait(&none, -1);
  });
  loop.RequestStop();
  owner.join();
  EXPECT_TRUE(loop.StopRequested());
}

TEST(OwnerThreadTest, ACallFromAnotherThreadAbortsWhereChecksAreOn) {
#if defined(MS_CHECK_THREADS)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        OwnerThread owner;
        std::thread([&owner] { owner.Claim(); }).join();
        owner.Check("WorldOnlyEntryPoint");
      },
      "WorldOnlyEntryPoint called from a thread that does not own it");
#else
  GTEST_SKIP() << "owner-thread checks are compiled in Debug and sanitizer builds only";
#endif
}

// What the checks decide, asked in every build; where checks are on, each
// allowed call also passes Check without aborting.
TEST(OwnerThreadTest, OnlyTheOwnerIsAllowedWhileItOwns) {
  OwnerThread owner;
  auto fromAnotherThread = [&owner] {
    bool allowed = false;
    std::thread([&owner, &allowed] {
      allowed = owner.Allows();
      if (allowed) owner.Check("another thread, allowed");
    }).join();
    return allowed;
  };
  EXPECT_TRUE(owner.Allows()) << "before any claim";
  EXPECT_TRUE(fromAnotherThread()) << "before any claim";
  owner.Claim();
  EXPECT_TRUE(owner.Allows()) << "the owner itself";
  owner.Check("the owner itself");
  EXPECT_FALSE(fromAnotherThread()) << "another thread while owned";
  owner.Release();
  EXPECT_TRUE(fromAnotherThread()) << "after the release";
}

}  // namespace
}  // namespace ms
