/*
 * Speaks to the game server once the login hops are done: key exchange, hello and character list,
 * creation, entering the world, movement, echoes, commands, sparring and logout. Every wait reads
 * deciphered frames and skips anything that is not the wanted method call on the wanted object, so
 * unrelated traffic in between is passed over. Failing methods keep a reason in error_ for the
 * caller's report. SelectAndEnter fills the map, position and actor id that Move, Echo, Spar and
 * the .where check use, so it has to come before them.
 */
#include "tools/headless/world_client.h"

#include <chrono>
#include <cstdio>

#include "game/net/bignum.h"

namespace ms::headless {
namespace {

using tools::Value;
using tools::ValueKind;
using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, clamped at zero once it has passed.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The integer at `index` of a tuple, or `fallback`.
std::int64_t IntAt(const Value& tuple, std::size_t index, std::int64_t fallback = 0) {
  if (index >= tuple.items.size()) return fallback;
  const Value& v = tuple.items[index];
  return (v.kind == ValueKind::kInt || v.kind == ValueKind::kLong) ? v.integer : fallback;
}

}  // namespace

// Always false, so a failing step can return Failed(...) directly.
bool WorldClient::Failed(std::string reason) {
  error_ = std::move(reason);
  return false;
}

// The connection, the secret exponent and the exchange must all succeed. Next deciphers with the
// session cipher, so Connect has to come before every other call.
bool WorldClient::Connect(std::uint32_t hostOrder, std::uint16_t port, int timeoutMs) {
  bigNum2048_t bound{};
  bound.bytes[63] = 0xFF;
  bigNum2048_t y{};
  if (!session_.connection().Connect(hostOrder, port)) return Failed("cannot connect to the game server");
  if (!DrawPrivateExponent(bound, &y)) return Failed("no random secret");
  if (!session_.Exchange(y, timeoutMs)) return Failed("key exchange failed");
  return true;
}

bool WorldClient::Next(tools::ServerFrame* frame, int timeoutMs) {
  return tools::ReceiveServerFrame(session_.connection().handle(), &session_.cipher(), timeoutMs, frame);
}

// The time-out covers the whole wait, not each frame, so skipped frames use up the same deadline.
// args is written only once the wanted call has decoded.
bool WorldClient::WaitForCall(std::uint32_t objectId, std::uint32_t method, Value* args, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    tools::ServerFrame frame;
    if (!Next(&frame, MsLeft(deadline))) {
      return Failed("no " + std::to_string(objectId) + "/" + std::to_string(method) + " within the time-out");
    }
    if (frame.kind != tools::ServerFrameKind::kMethodCall || frame.method != method || frame.objectId != objectId) {
      continue;
    }
    Value decoded;
    if (!tools::DecodeServerValue(frame.args.data(), frame.args.size(), &decoded)) {
      return Failed("arguments of " + std::to_string(method) + " do not decode");
    }
    if (args != nullptr) *args = decoded;
    return true;
  }
}

// Slots count from 1. The slot's first argument is a dictionary laid out as alternating keys and
// values: items {"Name", "A", "CharacterData", None} give item 3. A trailing key without a value
// is ignored.
const tools::Value* SlotCharacterData(const tools::CharacterList& list, int slot) {
  const Value& args = list.slots[static_cast<std::size_t>(slot - 1)].args;
  if (args.kind != ValueKind::kTuple || args.items.empty()) return nullptr;
  const Value& dict = args.items[0];
  for (std::size_t i = 0; i + 1 < dict.items.size(); i += 2) {
    if (dict.items[i].text == "CharacterData") return &dict.items[i + 1];
  }
  return nullptr;
}

// A slot is empty only when CharacterData is present and None. A missing entry counts as not
// empty.
bool SlotIsEmpty(const tools::CharacterList& list, int slot) {
  const Value* data = SlotCharacterData(list, slot);
  return data != nullptr && data->kind == ValueKind::kNone;
}

// The hello carries the pair given to SetHelloValues.
bool WorldClient::HelloAndList(tools::CharacterList* list, int timeoutMs) {
  if (!session_.SendHello(helloValues_[0], helloValues_[1])) return Failed("hello not sent");
  if (!session_.ReceiveCharacterList(list, timeoutMs)) return Failed("no character list after the hello");
  return true;
}

// Creation counts as done when 5/426 names the same slot and then 41 arrives on objects 101 to
// 116, one per slot. Each of these waits gets the full time-out.
bool WorldClient::Create(int slot, const std::string& firstName, int timeoutMs) {
  tools::CreationRequest request;
  request.slot = slot;
  request.firstName = firstName;
  request.lastName = "Vantreck";
  request.gender = 0;
  request.race = 1;
  request.appearance.push_back({14, 36, {0x40, 0x50, 0x60, 0xFF}});
  if (!session_.Create(request)) return Failed("creation not sent");
  Value args;
  if (!WaitForCall(5, 426, &args, timeoutMs)) return false;
  if (IntAt(args, 0) != slot) return Failed("426 names another slot");
  // The slot descriptions follow again, slot 1 first.
  for (int i = 0; i < 16; ++i) {
    if (!WaitForCall(static_cast<std::uint32_t>(101 + i), 41, nullptr, timeoutMs)) return false;
  }
  return true;
}

// One deadline covers the whole entry. Item 3 of the 6/242 arguments is the position, multiplied
// by 256 into the units Move sends: 12 becomes 3072. Without an item 3, the previous position
// stays.
bool WorldClient::SelectAndEnter(int slot, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!session_.Select(slot)) return Failed("selection not sent");
  Value args;
  if (!WaitForCall(5, 366, nullptr, MsLeft(deadline)) || !WaitForCall(5, 134, nullptr, MsLeft(deadline)) ||
      !WaitForCall(6, 242, &args, MsLeft(deadline))) {
    return false;
  }
  mapId_ = static_cast<std::int32_t>(IntAt(args, 0));
  mapNumber_ = static_cast<std::int32_t>(IntAt(args, 1));
  if (args.items.size() > 3) {
    const Value& position = args.items[3];
    x_ = static_cast<std::int32_t>(IntAt(position, 0)) * 256;
    y_ = static_cast<std::int32_t>(IntAt(position, 1)) * 256;
    z_ = static_cast<std::int32_t>(IntAt(position, 2)) * 256;
  }
  // 107 is sent only after 6/242. The first integer of the 5/190 among its answers becomes the
  // actor id that Echo and Spar use.
  if (!session_.Call(107, tools::Tuple({}))) return Failed("107 not sent");
  if (!WaitForCall(8, 105, nullptr, MsLeft(deadline)) || !WaitForCall(8, 769, nullptr, MsLeft(deadline)) ||
      !WaitForCall(5, 190, &args, MsLeft(deadline))) {
    return false;
  }
  actorId_ = static_cast<std::int32_t>(IntAt(args, 0));
  // The last answer to 107 declares the equipment container.
  for (;;) {
    // 9/86 calls repeat until one whose first integer is 8.
    if (!WaitForCall(9, 86, &args, MsLeft(deadline))) return false;
    if (IntAt(args, 0) == 8) break;
  }
  return true;
}

bool WorldClient::Move(std::int32_t x, std::int32_t y, std::int32_t z) {
  tools::ClientMovement m{x, y, z, 0, 0, 0, 0};
  // Turns a failed send into false with a reason.
  return session_.SendSubs({tools::ClientMovementSub(m)}) || Failed("movement not sent");
}

// The echo comes back as 202 on the actor. Replies carrying another value, such as those of an
// earlier echo, are skipped until the deadline.
bool WorldClient::Echo(std::int64_t value, int timeoutMs) {
  if (!session_.Call(202, tools::Tuple({tools::Long(value)}))) return Failed("202 not sent");
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Value args;
    if (!WaitForCall(static_cast<std::uint32_t>(actorId_), 202, &args, MsLeft(deadline))) return false;
    if (args == tools::Tuple({tools::Long(value)})) return true;
  }
}

bool WorldClient::Where(std::string* reply, int timeoutMs) {
  // The .where command goes out as call 136, and the reply must be the single text of 8/553.
  if (!session_.Call(136, tools::Tuple({tools::Unicode(".where")}))) return Failed("136 not sent");
  Value args;
  if (!WaitForCall(8, 553, &args, timeoutMs)) return false;
  if (args.kind != ValueKind::kTuple || args.items.size() != 1) return Failed("553 without one text");
  *reply = args.items[0].text;
  return true;
}

// Waits for 5/819 after 820, then sends 10000040 without waiting for an answer.
bool WorldClient::Logout(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Value args;
  if (!session_.Call(820, tools::Tuple({}))) return Failed("820 not sent");
  if (!WaitForCall(5, 819, &args, MsLeft(deadline))) return false;
  if (!session_.Call(10000040, tools::Tuple({}))) return Failed("10000040 not sent");
  return true;
}

// Only movement frames for that entity count. Any other frame is passed over within the same
// deadline.
bool WorldClient::WaitForMovementOf(std::uint64_t entity, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    tools::ServerFrame frame;
    if (!Next(&frame, MsLeft(deadline))) return Failed("no movement of " + std::to_string(entity));
    if (frame.kind == tools::ServerFrameKind::kMovement && frame.movement.entityId == entity) return true;
  }
}

// Reads only what is already waiting. It stops when nothing is readable, when a frame fails, or
// after 100000 frames.
void WorldClient::Drain() {
  tools::ServerFrame frame;
  for (int i = 0; i < 100000 && session_.connection().Readable(0) && Next(&frame, 1000); ++i) {
  }
}

// Creates the character in slot 1 only if that slot is empty, then enters, sends .givecredits 5
// and uses an echo to wait until the command has been handled.
bool WorldClient::StayInWorld(Reporter* r, int timeoutMs, int stayMs, bool wander) {
  tools::CharacterList list;
  if (!HelloAndList(&list, timeoutMs)) return r->Fail("character list", error_);
  if (SlotIsEmpty(list, 1) && !Create(1, "Stayer", timeoutMs)) return r->Fail("create character", error_);
  if (!SelectAndEnter(1, timeoutMs)) return r->Fail("enter world", error_);
  if (!session_.Call(136, tools::Tuple({tools::Unicode(".givecredits 5")})) || !Echo(5, timeoutMs)) {
    return r->Fail("stay", error_);
  }
  if (wander && !session_.Call(136, tools::Tuple({tools::Unicode(".spar")}))) return r->Fail("stay", "136 not sent");
  r->Step("stay", wander ? "in the world, stepping to and fro, until the server stops"
                         : "in the world until the server stops");
  auto deadline = Clock::now() + std::chrono::milliseconds(stayMs);
  tools::ServerFrame frame;
  // Without wander, frames are read and dropped until the deadline or until a read fails, which
  // ends the stay.
  if (!wander) {
    while (Next(&frame, MsLeft(deadline))) {
    }
  }
  constexpr int kStepMs = 1000;
  constexpr int kTimeoutMsOfAFrame = 2000;
  constexpr std::int32_t kStep = 4 * 256;
  bool east = true;
  // Once a second it steps four units east of the entry position and back again.
  while (wander && MsLeft(deadline) > 0) {
    auto step = Clock::now() + std::chrono::milliseconds(kStepMs);
    // Frames until the step is due (one it cannot decode is passed over);
    // a readable socket without a frame is the connection closing.
    while (wander && MsLeft(step) > 0) {
      // Nothing readable before the step is due simply lets the inner loop run out.
      if (!session_.connection().Readable(MsLeft(step))) continue;
      tools::Bytes bytes;
      // Raw frame bytes are read without deciphering. A readable socket that yields no frame ends
      // the wandering.
      if (!tools::ReceiveFrameBytes(session_.connection().handle(), kTimeoutMsOfAFrame, &bytes)) wander = false;
    }
    if (wander && !Move(x_ + (east ? kStep : 0), y_, z_)) break;
    east = !east;
  }
  // Any stop before the deadline is reported as the server closing, including a failed read.
  r->Step("stay", Clock::now() < deadline ? "the server closed the connection" : "time is up");
  return true;
}

// Sends .spar and reads until 8/553. A 5/49 call whose first integer is not this actor names the
// partner, and the 553 text must be exactly the one-partner answer.
bool WorldClient::Spar(Reporter* r, int timeoutMs) {
  // Its revival comes the rules' respawn time (10 s unless set) after the
  // defeat.
  constexpr int kReviveWaitMs = 60000;
  constexpr int kHitEveryMs = 300;
  constexpr int kMostHits = 40;
  if (!session_.Call(136, tools::Tuple({tools::Unicode(".spar")}))) return r->Fail("spar", "136 not sent");
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::int64_t partner = 0;
  for (;;) {
    tools::ServerFrame frame;
    if (!Next(&frame, MsLeft(deadline))) return r->Fail("spar", "no partner introduced");
    if (frame.kind != tools::ServerFrameKind::kMethodCall) continue;
    Value args;
    if (!tools::DecodeServerValue(frame.args.data(), frame.args.size(), &args)) continue;
    if (frame.objectId == 5 && frame.method == 49 && IntAt(args, 0) != actorId_) partner = IntAt(args, 0);
    if (frame.objectId == 8 && frame.method == 553) {
      const std::string text = args.items.empty() ? std::string() : args.items[0].text;
      if (text != "1 sparring partners are here") return r->Fail("spar", "the answer was \"" + text + "\"");
      break;
    }
  }
  if (partner == 0) return r->Fail("spar", "the partner was not introduced");
  r->Step("spar", "a sparring partner is here, actor " + std::to_string(partner));

  std::int64_t experience = 0;
  // Up to 40 rounds of action 194 at the partner, 300 ms apart. It stops early once a 452 on this
  // actor carries nonzero experience as the first integer of its first item.
  for (int hit = 0; hit < kMostHits && experience == 0; ++hit) {
    if (!session_.Call(343, tools::Tuple({tools::Int(194), tools::Int(0), tools::Long(partner)}))) {
      return r->Fail("spar", "343 not sent");
    }
    auto until = Clock::now() + std::chrono::milliseconds(kHitEveryMs);
    tools::ServerFrame frame;
    while (experience == 0 && Next(&frame, MsLeft(until))) {
      Value args;
      if (frame.kind == tools::ServerFrameKind::kMethodCall && frame.method == 452 &&
          frame.objectId == static_cast<std::uint32_t>(actorId_) &&
          tools::DecodeServerValue(frame.args.data(), frame.args.size(), &args) && !args.items.empty()) {
        experience = IntAt(args.items[0], 0);
      }
    }
  }
  if (experience == 0) return r->Fail("spar", "no experience for a defeat");
  r->Step("spar", "defeated it: experience " + std::to_string(experience) + " (452)");

  // The revival wait has its own 60 s, apart from timeoutMs.
  if (!WaitForCall(static_cast<std::uint32_t>(partner), 171, nullptr, kReviveWaitMs)) {
    return r->Fail("spar", "it did not revive");
  }
  r->Step("spar", "it revived (171)");
  return true;
}

// Runs the whole round: list, creation if slot 1 is empty, entry, a walk, an echo, a .where check,
// sparring if asked for, and logout.
bool WorldClient::PlayFromSelection(Reporter* r, int timeoutMs, bool spar) {
  tools::CharacterList list;
  if (!HelloAndList(&list, timeoutMs)) return r->Fail("character list", error_);
  r->Step("character list", "16 slots");
  const Value* data = SlotCharacterData(list, 1);
  if (data == nullptr) return r->Fail("character list", "slot 1 has no CharacterData");
  if (data->kind == ValueKind::kNone) {
    if (!Create(1, "Wanderer", timeoutMs)) return r->Fail("create character", error_);
    r->Step("create character", "slot 1");
  } else {
    r->Step("create character", "slot 1 already holds a character");
  }
  if (!SelectAndEnter(1, timeoutMs)) return r->Fail("enter world", error_);
  r->Step("enter world", "actor " + std::to_string(actorId_) + " on map " + std::to_string(mapId_) + ", map number " +
                             std::to_string(mapNumber_));

  // Ten units a side in the 256-scaled units. It moves x and z only, and the last corner (0, 0)
  // returns to the entry position that the .where check expects.
  const std::int32_t side = 10 * 256;
  const std::int32_t corners[4][2] = {{side, 0}, {side, side}, {0, side}, {0, 0}};
  for (const auto& c : corners) {
    if (!Move(x_ + c[0], y_, z_ + c[1])) return r->Fail("walk", error_);
  }
  r->Step("walk", "a square of four movement updates");

  if (!Echo(0x1234567890LL, timeoutMs)) return r->Fail("echo", error_);
  r->Step("echo", "202 answered with the same value");

  // The walk ended where it began.
  std::string where;
  if (!Where(&where, timeoutMs)) return r->Fail("where", error_);
  // %f prints six decimals, so an x_ of 3072 is expected as 12.000000. The rotation is always
  // expected as zero.
  char expected[256];
  std::snprintf(expected, sizeof(expected), "Location:\nx = %f\ny = %f\nz = %f\nrot = %f\nMapId = %d\n",
                x_ / 256.0, y_ / 256.0, z_ / 256.0, 0.0, mapId_);
  if (where != expected) return r->Fail("where", "the reply to .where was \"" + where + "\"");
  r->Step("where", "the position typed back with six decimals");

  if (spar && !Spar(r, timeoutMs)) return false;

  if (!Logout(timeoutMs)) return r->Fail("logout", error_);
  // After logout, the list comes again within one deadline: 5/413, then sixteen 5/49 calls, then
  // 41 on objects 101 to 116.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The world may still have frames in flight; the list starts with 413.
  if (!WaitForCall(5, 413, nullptr, MsLeft(deadline))) return r->Fail("logout", error_);
  for (int i = 0; i < 16; ++i) {
    if (!WaitForCall(5, 49, nullptr, MsLeft(deadline))) return r->Fail("logout", error_);
  }
  for (int i = 0; i < 16; ++i) {
    if (!WaitForCall(static_cast<std::uint32_t>(101 + i), 41, nullptr, MsLeft(deadline))) {
      return r->Fail("logout", error_);
    }
  }
  r->Step("logout", "back in character selection with the list");
  return true;
}

}  // namespace ms::headless
