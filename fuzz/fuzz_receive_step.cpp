// The sub-message walk of a received frame under both rule sets, on a
// deciphered payload: input byte 0 picks the rules, the rest is the payload.
// Every delivered sub-message must lie within the payload; method calls are
// then read the way the handlers read them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/handler_reads.h"
#include "game/net/frame_builder.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"

namespace {

struct walk_t {
  const std::uint8_t* begin;
  const std::uint8_t* end;
  receiveRules_t rules;
};

bool Handle(void* context, const std::uint8_t* sub, std::uint32_t size) {
  auto* walk = static_cast<walk_t*>(context);
  fuzz::Require(sub >= walk->begin && size <= static_cast<std::size_t>(walk->end - sub));
  fuzz::Require(walk->rules == receiveRules_t::kWorld ? size > 0 : size >= 4);
  clientMethodCall_t call;
  if (ReadClientMethodCall(sub, size, walk->rules, &call)) {
    fuzz::Require(call.args >= sub && call.n <= static_cast<std::size_t>(sub + size - call.args));
    packetReader_t r;
    Attach(&r, call.args, call.n);
    fuzz::ReadEverything(&r);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size - 1 > 8188) return 0;
  receiveRules_t rules = (data[0] & 1) ? receiveRules_t::kWorld : receiveRules_t::kSelection;
  // A buffer of exactly the payload's size, so any read past it is caught.
  std::vector<std::uint8_t> payload(data + 1, data + size);
  walk_t walk{payload.data(), payload.data() + payload.size(), rules};
  WalkPayload(payload.data(), static_cast<std::uint32_t>(payload.size()), rules, Handle, &walk);
  return 0;
}
