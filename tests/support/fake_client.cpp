// Stands in for the game client: records how it was started in
// client_args.txt in its current folder and exits. With "--hold PORT" it
// instead connects to 127.0.0.1:PORT and runs until that connection closes,
// so that a test decides when it ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/socket.h"
#include "platform/system.h"

namespace {

int Hold(const char* portText) {
  const long port = std::strtol(portText, nullptr, 10);
  if (port <= 0 || port > 65535 || !platform::StartSockets()) return 2;
  platform::SocketHandle s = platform::OpenTcpSocket();
  if (s == platform::kInvalidSocket) return 2;
  // The IPv4 socket address record: family, port and address in network order.
  std::uint8_t address[16] = {};
  const auto family = static_cast<std::uint16_t>(platform::FamilyIPv4());
  std::memcpy(address, &family, 2);
  address[2] = static_cast<std::uint8_t>(port >> 8);
  address[3] = static_cast<std::uint8_t>(port);
  address[4] = 127;
  address[7] = 1;
  if (!platform::ConnectSocket(s, address, sizeof(address))) return 2;
  char byte;
  while (platform::ReceiveSocket(s, &byte, 1) > 0) {
  }
  platform::CloseSocket(s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) return Hold(argv[2]);
  std::FILE* f = std::fopen("client_args.txt", "wb");
  if (f == nullptr) return 1;
  std::fprintf(f, "argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) std::fprintf(f, "argv=%s\n", argv[i]);
  std::fprintf(f, "line=%s\n", platform::OwnCommandLine().c_str());
  std::fclose(f);
  return 0;
}
