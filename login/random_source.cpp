/*
 * Serves every draw from one MT19937 created on the first call, seeded from four platform random
 * bytes or, if those fail, the monotonic clock; a spin lock serialises draws across threads.
 */
#include "login/random_source.h"

#include <random>

#include "common/spin_lock.h"
#include "platform/system.h"

namespace mz::auth {
namespace {

struct Source {
  Source() {
    std::uint32_t seed = 0;
    if (!platform::RandomBytes(&seed, sizeof(seed))) seed = static_cast<std::uint32_t>(platform::MonotonicNs());
    generator.seed(seed);
  }
  ms::SpinLock lock;
  std::mt19937 generator MS_GUARDED_BY(lock);
};

}  // namespace

std::uint32_t DrawRandom() {
  static Source source;  // created once, thread-safe
  ms::SpinLockGuard guard(&source.lock);
  return static_cast<std::uint32_t>(source.generator());
}

}  // namespace mz::auth
