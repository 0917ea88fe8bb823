/*
 * Keeps the hold state for one listener: Failed starts a hold only for running out of descriptors,
 * and MayAccept and HoldLeftMs measure that hold against the time the caller passes in.
 */
#include "common/accept_backoff.h"

#include "common/log.h"
#include "platform/socket.h"

namespace ms {

bool AcceptBackoff::MayAccept(std::uint32_t nowMs) {
  // Unsigned subtraction keeps the elapsed time right when the clock wraps: held at 0xFFFFFF00 and
  // now at 0x40 gives 320 ms.
  if (holding_ && nowMs - heldAtMs_ >= kAcceptBackoffMs) holding_ = false;
  return !holding_;
}

bool AcceptBackoff::Failed(int error, std::uint32_t nowMs) {
  if (!platform::IsOutOfDescriptorsError(error)) return false;
  holding_ = true;
  heldAtMs_ = nowMs;
  if (!streak_) {
    streak_ = true;
    Log(kWarn, " The %s server is out of file descriptors; it stops accepting for %u ms at a time\r\n",
        server_, static_cast<unsigned>(kAcceptBackoffMs));
  }
  return true;
}

std::uint32_t AcceptBackoff::HoldLeftMs(std::uint32_t nowMs) const {
  if (!holding_) return 0;
  const std::uint32_t held = nowMs - heldAtMs_;
  return held >= kAcceptBackoffMs ? 0 : kAcceptBackoffMs - held;
}

}  // namespace ms
