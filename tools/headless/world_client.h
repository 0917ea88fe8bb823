// A game connection of the headless client from the key exchange to the
// world and back: character selection, entering the world, movement, the echo
// call and logging out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/game_frames.h"
#include "tools/game_session.h"
#include "tools/headless/reporter.h"

namespace ms::headless {

// What the list says of `slot` (1-16): its CharacterData value, or null when
// the slot description has none.
const tools::Value* SlotCharacterData(const tools::CharacterList& list, int slot);
// True when the slot holds no character.
bool SlotIsEmpty(const tools::CharacterList& list, int slot);

class WorldClient {
 public:
  // TCP connection and key exchange.
  bool Connect(std::uint32_t hostOrder, std::uint16_t port, int timeoutMs);
  // The two values of the hello: the redirect's token pair.
  void SetHelloValues(std::uint32_t userID, std::uint32_t oneTimeKey) {
    helloValues_[0] = userID;
    helloValues_[1] = oneTimeKey;
  }
  // The whole road of one session from the hello: list, create a character in
  // slot 1 when it is empty, select it, enter the world, walk a square, echo,
  // log out and see the list again. One reporter line per step. With `spar`,
  // before logging out: Spar.
  bool PlayFromSelection(Reporter* reporter, int timeoutMs, bool spar = false);
  // ".spar": one sparring partner appears; hits it with action 194 (at its
  // actor id) until the experience message says it was defeated, then waits
  // for it to revive (171), the rules' time later.
  bool Spar(Reporter* reporter, int timeoutMs);
  // From the hello into the world with the character of slot 1 (created when
  // missing), ".givecredits 5", then waits until the server closes the
  // connection (at most `stayMs`). With `wander`: ".spar" first, then a
  // step of 4 units east and back in turns every second, so that whoever
  // watches sees it move next to a sparring partner.
  bool StayInWorld(Reporter* reporter, int timeoutMs, int stayMs, bool wander = false);

  // Pieces, also used by load mode. Each returns false on failure or time-out
  // and leaves a reason in error().
  bool HelloAndList(tools::CharacterList* list, int timeoutMs);
  // Creates a character in `slot` and reads the list that follows.
  bool Create(int slot, const std::string& firstName, int timeoutMs);
  // Selects `slot`, reads 366, 134 and 242, then enters the world (107) and
  // reads up to the containers' declaration. Sets actorId() and position.
  bool SelectAndEnter(int slot, int timeoutMs);
  bool Move(std::int32_t x256, std::int32_t y256, std::int32_t z256);
  bool Echo(std::int64_t value, int timeoutMs);
  // Types ".where" and returns the system message that answers it.
  bool Where(std::string* reply, int timeoutMs);
  bool Logout(int timeoutMs);
  // Waits for a movement update of `entity`; other frames are passed over.
  bool WaitForMovementOf(std::uint64_t entity, int timeoutMs);

  // Reads and passes over whatever frames are already waiting.
  void Drain();

  std::int32_t actorId() const { return actorId_; }
  std::int32_t startX() const { return x_; }
  std::int32_t startY() const { return y_; }
  std::int32_t startZ() const { return z_; }
  std::int32_t mapId() const { return mapId_; }
  const std::string& error() const { return error_; }
  tools::GameSession& session() { return session_; }

 private:
  // The next frame; false on time-out or a malformed frame.
  bool Next(tools::ServerFrame* frame, int timeoutMs);
  // Reads frames until a method call matches; others are passed over.
  bool WaitForCall(std::uint32_t objectId, std::uint32_t method, tools::Value* args, int timeoutMs);
  bool Failed(std::string reason);

  tools::GameSession session_;
  std::uint32_t helloValues_[2] = {0x11111111, 0x22222222};
  std::int32_t actorId_ = 0;
  std::int32_t x_ = 0, y_ = 0, z_ = 0, mapId_ = 0;
  std::int32_t mapNumber_ = 0;  // the map number 242 carries with the map
  std::string error_;
};

}  // namespace ms::headless
