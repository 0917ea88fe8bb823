#include "host/servers.h"

namespace ms::host {
namespace {

class ProgramServers : public Servers {
 public:
  void BringUpFirstHalf(const Settings&) override {}
  bool BringUpSecondHalf() override { return true; }
  void TakeDown() override {}
  void StopGame() override {}
};

}  // namespace

std::unique_ptr<Servers> MakeProgramServers() { return std::make_unique<ProgramServers>(); }

}  // namespace ms::host
