/*
 * The failing path of OwnerThread::Check: it prints the entry point's name to standard error,
 * flushes, then aborts.
 */
#include "common/owner_thread.h"

#include <cstdio>
#include <cstdlib>

namespace ms {

void OwnerThread::Fail(const char* entryPoint) {
  std::fprintf(stderr, "%s called from a thread that does not own it\n", entryPoint);
  std::fflush(stderr);
  std::abort();
}

}  // namespace ms
