// Stands in for the game client: records how it was started in
// client_args.txt in its current folder and exits.
#include <cstdio>

#include "platform/system.h"

int main(int argc, char** argv) {
  std::FILE* f = std::fopen("client_args.txt", "wb");
  if (f == nullptr) return 1;
  std::fprintf(f, "argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) std::fprintf(f, "argv=%s\n", argv[i]);
  std::fprintf(f, "line=%s\n", platform::OwnCommandLine().c_str());
  std::fclose(f);
  return 0;
}
