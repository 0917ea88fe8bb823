// What the host page shows of the world: a copy the world thread makes at
// the end of a sweep, at most once a second and only while a page asks for
// it. Readers take the latest copy (a pointer copy under the view's own
// lock) and never touch the world or wait on its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/spin_lock.h"

struct mapChannelList_t;

inline constexpr std::uint32_t kWorldViewPeriodMs = 1000;

struct viewPerson_t {
  std::string name;
  std::string account;  // empty for a bot
  std::uint32_t map = 0;  // context id
  bool bot = false;
  std::int32_t level = 0, health = 0, healthMax = 0;
  float x = 0, y = 0, z = 0;
  std::int64_t sinceSeconds = 0;  // wall clock, when it entered the world
};

struct viewControlPoint_t {
  std::uint32_t map = 0;
  float x = 0, z = 0;
  bool owned = false;
};

struct worldSnapshot_t {
  std::int64_t madeSeconds = 0;
  std::vector<viewPerson_t> people;
  std::vector<viewControlPoint_t> controlPoints;
  // The maps with anyone on them: context id and name.
  std::vector<std::pair<std::uint32_t, std::string>> maps;
};

struct worldView_t {
  // Set by the page while it runs; the world copies nothing otherwise.
  std::atomic<bool> wanted{false};
  std::uint32_t lastMs = 0;  // world thread
  bool made = false;         // world thread
  ms::SpinLock lock;
  std::shared_ptr<const worldSnapshot_t> latest MS_GUARDED_BY(lock);
};

// The ms until the next copy is due (0: now), or -1 while nobody wants one.
// World thread.
std::int32_t WorldViewDelay(const worldView_t* view, std::uint32_t nowMs);
// Copies the world when one is due. World thread, at the end of a sweep.
void PublishWorldView(mapChannelList_t* world, std::uint32_t nowMs, std::int64_t wallSeconds);
// The latest copy, or null before the first. Any thread.
std::shared_ptr<const worldSnapshot_t> LatestWorldView(worldView_t* view);
