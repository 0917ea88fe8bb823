#include "common/log.h"

#include <ctime>

#include "platform/system.h"

namespace ms {

void FormatTimeStamp(long long secondsSince1970, char (&out)[30]) {
  std::tm local{};
  if (!platform::ToLocalCalendar(secondsSince1970, &local)) {
    out[0] = '\0';
    return;
  }
  if (std::strftime(out, sizeof(out), "%Y-%m-%d %H:%M:%S", &local) == 0) out[0] = '\0';
}

void MakeTimeStamp(char (&out)[30]) {
  FormatTimeStamp(static_cast<long long>(platform::SystemTime100ns() / 10000000u), out);
}

void EnableConsoleColours() {
  platform::SetStdoutBinary();
  platform::EnableVirtualTerminal();
}

}  // namespace ms
