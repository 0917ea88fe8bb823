#include "tools/headless/arms.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "tools/game_frames.h"
#include "tools/headless/world_client.h"
#include "tools/value_tree.h"

namespace ms::headless {
namespace {

using Clock = std::chrono::steady_clock;
using tools::Int;
using tools::Long;
using tools::ServerCall;
using tools::Tuple;
using tools::Value;

constexpr int kTimeoutMs = 10000;
// The reload's 1.5 s counts down in the world's 100 ms steps, the first of
// which may come just after the reload starts; a millisecond tick apart.
constexpr std::int64_t kReloadAtLeastMs = 1350;
// Health a player regains in the second or so that the shots take.
constexpr std::int64_t kRegenSlack = 10;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::int64_t At(const Value& v, std::size_t i) { return i < v.items.size() ? v.items[i].integer : INT64_MIN; }

// The value under integer key `key` of a dictionary, or null.
const Value* Key(const Value& dict, std::int64_t key) {
  for (std::size_t i = 0; i + 1 < dict.items.size(); i += 2) {
    if (dict.items[i].integer == key) return &dict.items[i + 1];
  }
  return nullptr;
}

// The damage of a shot's resolution (source / 125 with action 1, 133), or -1
// when the call is none.
std::int64_t ShotAmount(const ServerCall& call, std::int32_t source) {
  if (call.method != 125 || call.objectId != static_cast<std::uint32_t>(source)) return -1;
  const Value& a = call.args;
  if (At(a, 0) != 1 || At(a, 1) != 133 || a.items.size() != 6 || a.items[5].items.size() != 1) return -1;
  const Value& hit = a.items[5].items[0];
  if (hit.items.size() < 2) return -1;
  return At(hit.items[1], 5);
}

class Arms {
 public:
  Arms(const Options& options, Reporter* reporter) : options_(options), r_(reporter) {}

  bool Run() {
    if (!Enter(&shooter_, 1, "Shooter") || !Enter(&target_, 2, "Target")) return false;
    r_->Step("arms setup", "Shooter and Target in the world side by side");
    return Stack() && Weapon() && Reload() && Armor() && Fire() && Absorbed();
  }

 private:
  bool Fail(const char* step, const std::string& reason) { return r_->Fail(step, reason); }

  bool Enter(WorldClient* c, int slot, const char* name) {
    tools::CharacterList list;
    if (!c->Connect(0x7F000001, options_.gamePort, kTimeoutMs) || !c->HelloAndList(&list, kTimeoutMs) ||
        (SlotIsEmpty(list, slot) && !c->Create(slot, name, kTimeoutMs)) || !c->SelectAndEnter(slot, kTimeoutMs)) {
      return Fail("arms setup", c->error());
    }
    return true;
  }

  // The next method call of `c` (movements passed over).
  static bool NextCall(WorldClient* c, ServerCall* out, Clock::time_point deadline) {
    for (;;) {
      tools::ServerFrame frame;
      if (!tools::ReceiveServerFrame(c->session().connection().handle(), &c->session().cipher(), MsLeft(deadline),
                                     &frame)) {
        return false;
      }
      if (frame.kind != tools::ServerFrameKind::kMethodCall) continue;
      out->objectId = frame.objectId;
      out->method = frame.method;
      return tools::DecodeServerValue(frame.args.data(), frame.args.size(), &out->args);
    }
  }

  // Sends an echo and gathers every call that comes before its answer: what
  // the calls sent before it brought.
  bool Collect(WorldClient* c, std::vector<ServerCall>* out) {
    out->clear();
    const std::int64_t marker = ++marker_;
    if (!c->session().Call(202, Tuple({Long(marker)}))) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    for (;;) {
      ServerCall call;
      if (!NextCall(c, &call, deadline)) return false;
      if (call.method == 202 && call.args == Tuple({Long(marker)})) return true;
      out->push_back(std::move(call));
    }
  }

  bool Say(WorldClient* c, const std::string& text) { return c->session().Call(136, Tuple({tools::Unicode(text)})); }

  static const ServerCall* Find(const std::vector<ServerCall>& calls, std::uint32_t object, std::uint32_t method) {
    for (const ServerCall& call : calls) {
      if (call.objectId == object && call.method == method) return &call;
    }
    return nullptr;
  }

  // The item a 9 / 85 of `calls` put into `container` at `slot`; 0 if none.
  static std::int64_t Placed(const std::vector<ServerCall>& calls, std::int64_t container, std::int64_t slot) {
    for (const ServerCall& call : calls) {
      if (call.objectId == 9 && call.method == 85 && At(call.args, 0) == container && At(call.args, 2) == slot) {
        return At(call.args, 1);
      }
    }
    return 0;
  }

  // Two gifts of 30 rounds: the second fills the first stack to its maximum
  // and keeps the rest in the next slot of the second page.
  bool Stack() {
    std::vector<ServerCall> calls;
    const std::string give = ".giveitem " + std::to_string(kArmsAmmo) + " 30";
    if (!Say(&shooter_, give) || !Collect(&shooter_, &calls)) return Fail("stacking", "no answer");
    ammoStack_ = Placed(calls, 1, 50);
    if (ammoStack_ == 0) return Fail("stacking", "the ammunition was not put in slot 50");
    if (!Say(&shooter_, give) || !Collect(&shooter_, &calls)) return Fail("stacking", "no answer");
    const std::int64_t rest = Placed(calls, 1, 51);
    const ServerCall* full = Find(calls, static_cast<std::uint32_t>(ammoStack_), 199);
    const ServerCall* left = Find(calls, static_cast<std::uint32_t>(rest), 199);
    if (rest == 0 || full == nullptr || At(full->args, 0) != kArmsAmmoStack || left == nullptr ||
        At(left->args, 0) != 60 - kArmsAmmoStack) {
      return Fail("stacking", "the second gift did not fill the stack to 50 and keep 10 in slot 51");
    }
    r_->Step("stacking", "30 + 30 rounds: a stack of 50 in slot 50 and 10 in slot 51");
    return true;
  }

  // The weapon into weapon slot 0 (515) and selected (507): 571 shows its
  // empty clip.
  bool Weapon() {
    std::vector<ServerCall> calls;
    if (!Say(&shooter_, ".giveitem " + std::to_string(kArmsWeapon) + " 1") || !Collect(&shooter_, &calls)) {
      return Fail("weapon", "no answer");
    }
    weapon_ = Placed(calls, 1, 0);
    if (weapon_ == 0) return Fail("weapon", "the weapon was not put in slot 0 of the first page");
    if (!shooter_.session().Call(515, Tuple({Int(0), Int(1), Int(0)})) ||
        !shooter_.session().Call(507, Tuple({Int(0)})) || !Collect(&shooter_, &calls)) {
      return Fail("weapon", "no answer");
    }
    const ServerCall* clip = Find(calls, static_cast<std::uint32_t>(weapon_), 571);
    if (Placed(calls, 9, 0) != weapon_ || clip == nullptr || clip->args != Tuple({Int(0)})) {
      return Fail("weapon", "not set into weapon slot 0 and selected with an empty clip");
    }
    r_->Step("weapon", "in weapon slot 0 and selected, 0 rounds");
    return true;
  }

  // 531: after 1.5 s the clip is filled from the stack on the second page.
  bool Reload() {
    const auto start = Clock::now();
    if (!shooter_.session().Call(531, Tuple({}))) return Fail("reload", "531 not sent");
    const auto deadline = start + std::chrono::milliseconds(kTimeoutMs);
    bool stackShrank = false;
    for (;;) {
      ServerCall call;
      if (!NextCall(&shooter_, &call, deadline)) return Fail("reload", "no 125 (134, 1, 10) within the time-out");
      if (call.objectId == static_cast<std::uint32_t>(ammoStack_) && call.method == 199) {
        stackShrank = At(call.args, 0) == kArmsAmmoStack - kArmsClip;
      }
      if (call.objectId == static_cast<std::uint32_t>(shooter_.actorId()) && call.method == 125 &&
          call.args == Tuple({Int(134), Int(1), Int(kArmsClip)})) {
        break;
      }
    }
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (tookMs < kReloadAtLeastMs) return Fail("reload", "done after " + std::to_string(tookMs) + " ms");
    if (!stackShrank) return Fail("reload", "the stack on the second page did not give the rounds");
    ammo_ = kArmsClip;
    r_->Step("reload", "10 rounds from the second page after 1.5 s, 40 left there");
    return true;
  }

  // The stat packet's armor (key 8: 0, maximum, current) and health (key 4).
  static bool Stats(const std::vector<ServerCall>& calls, std::int32_t actor, std::int64_t* armorMax,
                    std::int64_t* armor, std::int64_t* health) {
    const ServerCall* last = nullptr;
    for (const ServerCall& call : calls) {
      if (call.objectId == static_cast<std::uint32_t>(actor) && call.method == 29) last = &call;
    }
    if (last == nullptr || last->args.items.empty()) return false;
    const Value* armorTuple = Key(last->args.items[0], 8);
    const Value* healthTuple = Key(last->args.items[0], 4);
    if (armorTuple == nullptr || healthTuple == nullptr) return false;
    *armorMax = At(*armorTuple, 1);
    *armor = At(*armorTuple, 2);
    *health = At(*healthTuple, 0);
    return true;
  }

  // The target wears the armor (514); a level gained fills it.
  bool Armor() {
    std::vector<ServerCall> calls;
    if (!Say(&target_, ".giveitem " + std::to_string(kArmsArmor) + " 1") || !Collect(&target_, &calls)) {
      return Fail("armor", "no answer");
    }
    if (Placed(calls, 1, 0) == 0) return Fail("armor", "the armor was not put in slot 0 of the first page");
    std::int64_t armorMax = 0, armor = 0;
    if (!target_.session().Call(514, Tuple({Int(0), Int(1), Int(0)})) || !Collect(&target_, &calls) ||
        !Stats(calls, target_.actorId(), &armorMax, &armor, &health_) || armorMax != kArmsArmorValue) {
      return Fail("armor", "equipping did not raise the armor to 12");
    }
    if (!Say(&target_, ".givexp 3000") || !Collect(&target_, &calls) ||
        !Stats(calls, target_.actorId(), &armorMax, &armor_, &health_) || armor_ != kArmsArmorValue) {
      return Fail("armor", "a level gained did not fill the armor");
    }
    r_->Step("armor", "12 of 12 once equipped; health " + std::to_string(health_));
    return true;
  }

  // Waits for the shooter's next 571; false on time-out.
  bool NextClip(Clock::time_point deadline, std::int64_t* ammo, bool* stopped) {
    for (;;) {
      ServerCall call;
      if (!NextCall(&shooter_, &call, deadline)) return false;
      if (call.objectId == static_cast<std::uint32_t>(shooter_.actorId()) && call.method == 753 &&
          call.args == Tuple({tools::False()})) {
        *stopped = true;
        continue;
      }
      if (const std::int64_t amount = ShotAmount(call, shooter_.actorId()); amount >= 0) amounts_.push_back(amount);
      if (call.objectId == static_cast<std::uint32_t>(weapon_) && call.method == 571) {
        *ammo = At(call.args, 0);
        return true;
      }
    }
  }

  // The target selected by its actor; auto-fire (549) until three rounds
  // are gone, then stopped (550); then one shot (354).
  bool Fire() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    if (!shooter_.session().Call(201, Tuple({Long(target_.actorId())})) ||
        !shooter_.session().Call(549, Tuple({Int(0)}))) {
      return Fail("auto-fire", "not sent");
    }
    std::int64_t ammo = ammo_;
    bool stopped = false;
    while (ammo > kArmsClip - 3) {
      if (!NextClip(deadline, &ammo, &stopped)) return Fail("auto-fire", "fewer than three shots");
    }
    if (!shooter_.session().Call(550, Tuple({}))) return Fail("auto-fire", "550 not sent");
    // Until the stop is seen, a shot of the last tick may still come.
    while (!stopped) {
      ServerCall call;
      if (!NextCall(&shooter_, &call, deadline)) return Fail("auto-fire", "not stopped");
      if (call.objectId == static_cast<std::uint32_t>(weapon_) && call.method == 571) ammo = At(call.args, 0);
      if (const std::int64_t amount = ShotAmount(call, shooter_.actorId()); amount >= 0) amounts_.push_back(amount);
      stopped = call.objectId == static_cast<std::uint32_t>(shooter_.actorId()) && call.method == 753 &&
                call.args == Tuple({tools::False()});
    }
    shots_ = static_cast<int>(kArmsClip - ammo);
    r_->Step("auto-fire", std::to_string(shots_) + " shots, stopped with " + std::to_string(ammo) + " rounds left");

    // One more shot: exactly one round goes, so auto-fire fired no more.
    const std::int64_t before = ammo;
    if (!shooter_.session().Call(354, Tuple({})) || !NextClip(deadline, &ammo, &stopped) || ammo != before - 1) {
      return Fail("fire", "354 did not take exactly one round");
    }
    ++shots_;
    // Every shot resolves at the target (the shooter sees it too).
    while (static_cast<int>(amounts_.size()) < shots_) {
      ServerCall call;
      if (!NextCall(&shooter_, &call, deadline)) return Fail("fire", "a shot did not resolve");
      if (const std::int64_t amount = ShotAmount(call, shooter_.actorId()); amount >= 0) amounts_.push_back(amount);
    }
    for (std::int64_t amount : amounts_) {
      if (amount < kArmsDamageMin || amount > kArmsDamageMax) {
        return Fail("fire", "a shot dealt " + std::to_string(amount) + ", outside 5-9");
      }
    }
    r_->Step("fire", "one shot at Target for " + std::to_string(amounts_.back()) + " (5-9), " + std::to_string(ammo) +
                         " rounds left");
    return true;
  }

  // What the target saw of each shot: its resolution, then health (380)
  // when the shot was more than the armor left, and the armor (562) when
  // armor took some of it. Armor does not regenerate here; health does,
  // silently, by a few points a second.
  bool Absorbed() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    std::int64_t armor = armor_, health = health_;
    int hits = 0;
    bool need380 = false, need562 = false;
    while (hits < shots_ || need380 || need562) {
      ServerCall call;
      if (!NextCall(&target_, &call, deadline)) return Fail("armor absorbs", "the target did not see every hit");
      if (const std::int64_t amount = ShotAmount(call, shooter_.actorId()); amount >= 0) {
        if (need380 || need562) return Fail("armor absorbs", "a hit without its 380 or 562");
        const std::int64_t absorbed = std::min(armor, amount);
        armor -= absorbed;
        health -= amount - absorbed;
        need380 = absorbed < amount;
        need562 = absorbed > 0;
        ++hits;
        continue;
      }
      if (call.objectId != static_cast<std::uint32_t>(target_.actorId())) continue;
      if (call.method == 562) {
        if (!need562 || At(call.args, 0) != armor) return Fail("armor absorbs", "armor is not what the hits left");
        need562 = false;
      } else if (call.method == 380) {
        const std::int64_t shown = At(call.args, 0);
        if (!need380 || shown < health || shown > health + kRegenSlack) {
          return Fail("armor absorbs", "health was hit while armor was left, or by the wrong amount");
        }
        health = shown;
        need380 = false;
      }
    }
    if (armor != 0 || health >= health_) return Fail("armor absorbs", "the hits did not reach health");
    r_->Step("armor absorbs", std::to_string(hits) + " hits: armor 12 -> 0 first, then health " +
                                  std::to_string(health_) + " -> " + std::to_string(health));
    return true;
  }

  const Options& options_;
  Reporter* r_;
  WorldClient shooter_, target_;
  std::int64_t marker_ = 9000;
  std::int64_t ammoStack_ = 0, weapon_ = 0, ammo_ = 0;
  std::int64_t armor_ = 0, health_ = 0;
  int shots_ = 0;
  std::vector<std::int64_t> amounts_;
};

}  // namespace

bool RunArms(const Options& options, Reporter* reporter) { return Arms(options, reporter).Run(); }

}  // namespace ms::headless
