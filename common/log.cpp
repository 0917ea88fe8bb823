#include "common/log.h"

#include <ctime>

#include "platform/system.h"

namespace ms {

void FormatTimeStamp(unsigned long long ticks100ns, char (&out)[30]) {
  std::tm local{};
  if (!platform::ToLocalCalendar(static_cast<long long>(ticks100ns / 10000000u), &local)) {
    out[0] = '\0';
    return;
  }
  if (std::strftime(out, sizeof(out), "%Y-%m-%d %H:%M:%S", &local) == 0) out[0] = '\0';
}

void MakeTimeStamp(char (&out)[30]) {
  FormatTimeStamp(platform::SystemTime100ns(), out);
}

void EnableConsoleColours() {
  platform::SetStdoutBinary();
  platform::EnableVirtualTerminal();
}

}  // namespace ms
