// Items in the world: creation and stacking, the container messages, moving,
// discarding, equipment and weapon slots, template descriptions, and what a
// leaving player's items become. Each answer as the client decodes it.
#include "data/static_tables.h"
#include "game/world/equipment.h"
#include "game/world/items.h"
#include "tests/game/world/world_harness.h"

namespace world_test {
namespace {

// Object id that the weapon messages (66 and 574) are addressed to in the expectations below.
constexpr std::uint32_t kActor = 4096;
constexpr std::int32_t kFirstItem = 4098;  // item ids go up by 16
// kFirstItem plus the step of 16: the id the second item made in a test gets.
constexpr std::int32_t kSecondItem = 4114;

// Test templates; the shipped ones all load as kind 0 with a stack of 1.
constexpr std::uint32_t kStackable = 900100;  // page 1, up to 10 a stack
constexpr std::uint32_t kArmor = 900101;      // class 3663: appearance slot 14
constexpr std::uint32_t kWeapon = 900102;     // class 629: appearance slot 13
constexpr std::uint32_t kHighLevel = 900103;  // needs level 5
constexpr std::uint32_t kNoPair = 900104;     // class 6082: a slot that names no pair

// Put is the 9 / 85 call (container, item, slot) the client decodes when an item is placed; Take
// is 9 / 88 (container, item); StackCount is addressed to the item itself; Gone is 5 / 56.
Call Put(std::int32_t container, std::int32_t id, std::int32_t index) {
  return MakeCall(9, 85, Tuple({Int(container), Int(id), Int(index)}));
}
Call Take(std::int32_t container, std::int32_t id) { return MakeCall(9, 88, Tuple({Int(container), Int(id)})); }
Call StackCount(std::int32_t id, std::int32_t count) { return MakeCall(id, 199, Tuple({Int(count)})); }
Call Gone(std::int32_t id) { return MakeCall(5, 56, Tuple({Int(id)})); }
Call WeaponInfo(std::vector<Value> entries) { return MakeCall(kActor, 66, Tuple({List(std::move(entries))})); }

class WorldItemsTest : public ::testing::Test {
 protected:
  // Runs once per suite: the test templates are added on top of the loaded tables, with only the
  // fields each test relies on set.
  static void SetUpTestSuite() {
    LoadStaticTables();
    itemTemplate_t* stackable = AddItemTemplateForTest(kStackable, 77100);
    stackable->category = 1;
    stackable->maxStack = 10;
    itemTemplate_t* armor = AddItemTemplateForTest(kArmor, 3663);
    armor->kind = kTemplateKindArmor;
    armor->armorValue = 150;
    armor->armorRegen = 4;
    itemTemplate_t* weapon = AddItemTemplateForTest(kWeapon, 629);
    weapon->kind = kTemplateKindWeapon;
    AddItemTemplateForTest(kHighLevel, 3663)->requiredLevel = 5;
    AddItemTemplateForTest(kNoPair, 6082);
  }
  static void TearDownTestSuite() {
    // Also removes 900110 to 900112, which TemplateDescriptions adds, so no test template outlives
    // the suite.
    for (std::uint32_t id : {kStackable, kArmor, kWeapon, kHighLevel, kNoPair, 900110u, 900111u, 900112u}) {
      RemoveItemTemplateForTest(id);
    }
  }

  void SetUp() override {
    // Every test starts with the character in the world and its entry frames already read, so each
    // later Drain holds only what the test itself caused.
    client_ = world_.Enter(&peer_, MakeCharacter("Aria", "Vell", 0, 0, 0));
    Drain(&peer_, client_);
  }

  // Creates and adds an item; returns its id (0 when none was made).
  std::int32_t Give(std::uint32_t templateId, std::int32_t count) {
    // The id is read before AddToInventory because that call can merge the item into an existing
    // stack and free it (see c in GivingPlacesAndStacksByPage), so item must not be touched after
    // it.
    item_t* item = CreateItem(world_.world(), templateId, count);
    if (item == nullptr) return 0;
    const auto id = static_cast<std::int32_t>(item->id);
    AddToInventory(client_, item);
    return id;
  }

  std::vector<Call> Answers(std::uint32_t method, const Value& args) {
    // The echo marker is dispatched after the method, so Drain returns exactly the method's
    // answer; an empty result means the request was ignored.
    DispatchValues(client_, method, args);
    return Drain(&peer_, client_);
  }

  std::int32_t CountOf(std::int32_t id) {
    item_t* item = FindItem(world_.entities(), static_cast<std::uint64_t>(id));
    // -1 means the id is no longer registered, e.g. the item was merged away or discarded.
    return item == nullptr ? -1 : item->count;
  }

  TestChannel world_;
  Peer peer_;
  mapChannelClient_t* client_ = nullptr;
};

TEST_F(WorldItemsTest, CreationRefusesUnknownTemplatesAndCountsBelowOne) {
  // Template 9 is unknown and counts of 0 or below are refused; the first accepted item still gets
  // kFirstItem, which shows that no refusal used up an id.
  EXPECT_EQ(nullptr, CreateItem(world_.world(), 9, 1));
  EXPECT_EQ(nullptr, CreateItem(world_.world(), 8, 0));
  EXPECT_EQ(nullptr, CreateItem(world_.world(), 8, -3));
  const std::size_t before = EntityCount(world_.entities());
  item_t* item = CreateItem(world_.world(), 8, 3);
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(kFirstItem, static_cast<std::int32_t>(item->id)) << "nothing refused took an id";
  EXPECT_EQ(before + 1, EntityCount(world_.entities()));
}

TEST_F(WorldItemsTest, GivingPlacesAndStacksByPage) {
  // A loaded template: page 5, one to a stack, so even a count of 3 is its
  // own stack in the page's first slot.
  EXPECT_EQ(kFirstItem, Give(8, 3));
  // Template 8 lands in inventory slot 200 and the next one in 201.
  EXPECT_EQ(std::vector<Call>{Put(1, kFirstItem, 200)}, Drain(&peer_, client_));
  // The stack above its maximum takes nothing back and gives nothing.
  EXPECT_EQ(kSecondItem, Give(8, 1));
  EXPECT_EQ(std::vector<Call>{Put(1, kSecondItem, 201)}, Drain(&peer_, client_));
  EXPECT_EQ(3, CountOf(kFirstItem));
  EXPECT_EQ(1, CountOf(kSecondItem));

  // A stackable template on page 1: the second gift fills the first stack to
  // 10 and keeps the rest in its own slot; the third is merged away.
  const std::int32_t a = Give(kStackable, 6);
  EXPECT_EQ(std::vector<Call>{Put(1, a, 0)}, Drain(&peer_, client_));
  const std::int32_t b = Give(kStackable, 7);
  // Traced: a holds 6 and the gift of 7 adds 4 to reach 10, leaving b with 3 in slot 1; the counts
  // are sent before b's Put.
  EXPECT_EQ((std::vector<Call>{StackCount(a, 10), StackCount(b, 3), Put(1, b, 1)}), Drain(&peer_, client_));
  const std::int32_t c = Give(kStackable, 4);
  // a is full, so b takes all 4 (3 + 4 = 7); c is left empty and only its Gone is sent, with no
  // Put.
  EXPECT_EQ((std::vector<Call>{StackCount(b, 7), Gone(c)}), Drain(&peer_, client_));
  EXPECT_EQ(-1, CountOf(c)) << "a merged item is freed";
  EXPECT_EQ(10, CountOf(a));
  EXPECT_EQ(7, CountOf(b));
}

TEST_F(WorldItemsTest, AFullPageLeavesTheItemUnplacedAndBoundsWhatIsKept) {
  // kPageSlots gifts of template 8 fill its page, so the next gift has no slot.
  for (int i = 0; i < kPageSlots; ++i) Give(8, 1);
  Drain(&peer_, client_);
  const std::size_t before = EntityCount(world_.entities());
  Give(8, 1);
  EXPECT_TRUE(Drain(&peer_, client_).empty());
  EXPECT_EQ(before + 1, EntityCount(world_.entities())) << "the unplaced item stays registered";
  ASSERT_EQ(1u, client_->unplacedItems.size());

  // With the first unplaced item this makes kMaxUnplacedItems + 5 unplaced gifts; only
  // kMaxUnplacedItems stay in the list and registered, and the other 5 are freed.
  for (std::size_t i = 1; i < kMaxUnplacedItems + 5; ++i) Give(8, 1);
  EXPECT_EQ(kMaxUnplacedItems, client_->unplacedItems.size());
  EXPECT_EQ(before + kMaxUnplacedItems, EntityCount(world_.entities())) << "items beyond the bound are freed";
}

TEST_F(WorldItemsTest, MovingInTheInventory) {
  const std::int32_t first = Give(8, 1);
  const std::int32_t second = Give(8, 1);  // slot 201
  Drain(&peer_, client_);
  // 498 takes (from slot, to slot): moving to an empty slot is a Take and a Put. Moving onto an
  // occupied slot exchanges the two items with a single Take: the displaced item is put straight
  // into the vacated slot.
  EXPECT_EQ((std::vector<Call>{Take(1, first), Put(1, first, 0)}), Answers(498, Tuple({Int(200), Int(0)})));
  EXPECT_EQ((std::vector<Call>{Take(1, first), Put(1, second, 0), Put(1, first, 201)}),
            Answers(498, Tuple({Int(0), Int(201)})));

  // Each of these answers nothing; the inventory checks afterwards show that none of them moved
  // anything either.
  const struct {
    const char* name;
    Value args;
  } kIgnored[] = {
      {"from = to", Tuple({Int(201), Int(201)})},
      {"to past the inventory", Tuple({Int(201), Int(250)})},
      {"to before the inventory", Tuple({Int(201), Int(-1)})},
      {"from before the inventory", Tuple({Int(-1), Int(3)})},
      {"from an empty slot", Tuple({Int(7), Int(3)})},
      {"a missing value", Tuple({Int(201)})},
      {"a string", Tuple({String("x"), Int(3)})},
  };
  for (const auto& c : kIgnored) {
    EXPECT_TRUE(Answers(498, c.args).empty()) << c.name;
  }
  EXPECT_EQ(static_cast<std::uint64_t>(second), client_->inventory[0]);
  EXPECT_EQ(static_cast<std::uint64_t>(first), client_->inventory[201]);
}

TEST_F(WorldItemsTest, DiscardingAndUsingUpStacks) {
  const std::int32_t a = Give(kStackable, 6);
  Drain(&peer_, client_);
  item_t* item = FindItem(world_.entities(), static_cast<std::uint64_t>(a));
  // Using up 2 of 6 sends only the new count, 4.
  ConsumeFromStack(client_, item, 2);
  EXPECT_EQ(std::vector<Call>{StackCount(a, 4)}, Drain(&peer_, client_));

  EXPECT_TRUE(Answers(127, Tuple({Int(0)})).empty());
  // a + 16 is the id the next item would get, and no such item exists yet.
  EXPECT_TRUE(Answers(127, Tuple({Int(a + 16)})).empty()) << "no such item";
  EXPECT_TRUE(Answers(127, Tuple({String("x")})).empty()) << "strict int";
  const std::size_t before = EntityCount(world_.entities());
  // A discard is answered with Take from the inventory and then Gone; the item leaves the registry
  // and its slot reads 0.
  EXPECT_EQ((std::vector<Call>{Take(1, a), Gone(a)}), Answers(127, Tuple({Int(a)})));
  EXPECT_EQ(before - 1, EntityCount(world_.entities()));
  EXPECT_EQ(0u, client_->inventory[0]);

  // An item nobody holds is not the player's to discard.
  item_t* loose = CreateItem(world_.world(), 8, 1);
  // The loose item is registered but in no container, so 127 ignores it.
  EXPECT_TRUE(Answers(127, Tuple({Int(static_cast<std::int32_t>(loose->id))})).empty());
}

TEST_F(WorldItemsTest, EquippingExchangesAndShowsTheNewLook) {
  const std::int32_t armor = Give(kArmor, 1);  // slot 200
  const std::int32_t other = Give(kArmor, 1);  // slot 201
  Drain(&peer_, client_);
  // Only inventory slots 0..50 may be equipped from.
  DispatchValues(client_, 498, Tuple({Int(200), Int(2)}));
  DispatchValues(client_, 498, Tuple({Int(201), Int(4)}));
  Drain(&peer_, client_);

  // 514 takes (inventory slot, container, equipment slot). The answer is Take from the inventory
  // and Put into equipment container 8, then 27 and 29; the equipped template's class shows in
  // appearance pair 13.
  std::vector<Call> got = Answers(514, Tuple({Int(2), Int(1), Int(3)}));
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(Take(1, armor), got[0]);
  EXPECT_EQ(Put(8, armor, 3), got[1]);
  EXPECT_EQ((std::vector<std::uint32_t>{88, 85, 27, 29}), Methods(got));
  EXPECT_EQ(3663, client_->player->appearance[13].classId);
  EXPECT_EQ(0xFF808080u, client_->player->appearance[13].hue);
  // armorMax comes from the template's armorValue of 150.
  EXPECT_EQ(150, client_->player->actor->armorMax) << "the stats count the armour";
  EXPECT_EQ(static_cast<std::uint64_t>(armor), client_->equipment[3]);

  // The other piece takes its place; the first goes back to the inventory.
  got = Answers(514, Tuple({Int(4), Int(1), Int(3)}));
  EXPECT_EQ((std::vector<Call>{Take(1, other), Take(8, armor), Put(1, armor, 4), Put(8, other, 3)}),
            std::vector<Call>(got.begin(), got.begin() + std::min<std::size_t>(4, got.size())));

  // Unequipping into an empty slot clears the pair's class.
  got = Answers(514, Tuple({Int(9), Int(1), Int(3)}));
  EXPECT_EQ((std::vector<std::uint32_t>{88, 85, 27, 29}), Methods(got));
  EXPECT_EQ(0, client_->player->appearance[13].classId);
  EXPECT_EQ(0, client_->player->actor->armorMax);

  // Each of these answers nothing: equipment slots outside the range, inventory slot 51, a
  // container other than 1, an empty inventory slot with an empty equipment slot, and a short
  // tuple.
  const struct {
    const char* name;
    Value args;
  } kRefused[] = {
      {"equipment slot 17", Tuple({Int(4), Int(1), Int(17)})},
      {"equipment slot -1", Tuple({Int(4), Int(1), Int(-1)})},
      {"inventory slot 51", Tuple({Int(51), Int(1), Int(0)})},
      {"another container", Tuple({Int(4), Int(8), Int(0)})},
      {"both empty", Tuple({Int(20), Int(1), Int(0)})},
      {"a value missing", Tuple({Int(4), Int(1)})},
  };
  for (const auto& c : kRefused) EXPECT_TRUE(Answers(514, c.args).empty()) << c.name;
}

TEST_F(WorldItemsTest, RequiredLevelAndSlotsThatNameNoPair) {
  const std::int32_t high = Give(kHighLevel, 1);
  DispatchValues(client_, 498, Tuple({Int(200), Int(0)}));
  Drain(&peer_, client_);
  // The character enters at level 1, below the template's requiredLevel of 5, so the equip is
  // refused without any message.
  EXPECT_TRUE(Answers(514, Tuple({Int(0), Int(1), Int(2)})).empty()) << "level 1 is below 5";
  client_->player->actor->level = 5;
  EXPECT_EQ((std::vector<std::uint32_t>{88, 85, 27, 29}), Methods(Answers(514, Tuple({Int(0), Int(1), Int(2)}))));
  EXPECT_EQ(static_cast<std::uint64_t>(high), client_->equipment[2]);

  appearancePair_t before[kAppearanceSlots];
  // The look is snapshotted so the next equip can be shown to leave every appearance pair
  // unchanged.
  std::copy(std::begin(client_->player->appearance), std::end(client_->player->appearance), before);
  Give(kNoPair, 1);
  DispatchValues(client_, 498, Tuple({Int(200), Int(1)}));
  Drain(&peer_, client_);
  // An equipment slot that names no appearance pair still sends the full answer (88, 85, 27, 29).
  EXPECT_EQ((std::vector<std::uint32_t>{88, 85, 27, 29}), Methods(Answers(514, Tuple({Int(1), Int(1), Int(5)}))));
  for (int i = 0; i < kAppearanceSlots; ++i) {
    EXPECT_EQ(before[i].classId, client_->player->appearance[i].classId) << "pair " << i;
  }
}

TEST_F(WorldItemsTest, WeaponSlotsAndTheActiveOne) {
  const std::int32_t gun = Give(kWeapon, 1);
  const std::int32_t spare = Give(kWeapon, 1);
  DispatchValues(client_, 498, Tuple({Int(200), Int(0)}));
  DispatchValues(client_, 498, Tuple({Int(201), Int(1)}));
  Drain(&peer_, client_);
  // spare's ammo is set directly; it shows up in the 571 message when spare becomes the active
  // weapon.
  FindItem(world_.entities(), static_cast<std::uint64_t>(spare))->ammo = 12;

  // Into the active slot (0): the weapon and the look are shown.
  std::vector<Call> got = Answers(515, Tuple({Int(0), Int(1), Int(0)}));
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(Take(1, gun), got[0]);
  EXPECT_EQ(Put(9, gun, 0), got[1]);
  EXPECT_EQ(WeaponInfo({Tuple({Int(13), Int(gun)})}), got[2]);
  EXPECT_EQ(27u, got[3].method);
  EXPECT_EQ(629, client_->player->appearance[12].classId);

  // Into another slot: only the container messages.
  EXPECT_EQ((std::vector<Call>{Take(1, spare), Put(9, spare, 2)}), Answers(515, Tuple({Int(1), Int(1), Int(2)})));
  // Weapon slot 5 is out of range and gets no answer.
  EXPECT_TRUE(Answers(515, Tuple({Int(1), Int(1), Int(5)})).empty()) << "weapon slot 5";

  // Switching the active slot (507) to 2 sends 574 with (slot, True), WeaponInfo for spare, 27,
  // and then spare's ammo count of 12.
  got = Answers(507, Tuple({Int(2)}));
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(MakeCall(kActor, 574, Tuple({Int(2), True()})), got[0]);
  EXPECT_EQ(WeaponInfo({Tuple({Int(13), Int(spare)})}), got[1]);
  EXPECT_EQ(27u, got[2].method);
  EXPECT_EQ(MakeCall(spare, 571, Tuple({Int(12)})), got[3]);

  // An empty slot may be made active: the switch is sent with an empty WeaponInfo list.
  EXPECT_EQ((std::vector<Call>{MakeCall(kActor, 574, Tuple({Int(3), True()})), WeaponInfo({})}),
            Answers(507, Tuple({Int(3)})));
  for (std::int32_t slot : {9, 5, -1}) {
    EXPECT_TRUE(Answers(507, Tuple({Int(slot)})).empty()) << slot;
  }
  // The refused slots 9, 5 and -1 leave the active slot at 3.
  EXPECT_EQ(3, client_->activeWeaponSlot);
}

TEST_F(WorldItemsTest, TemplateDescriptions) {
  itemTemplate_t* weapon = AddItemTemplateForTest(900110, 5001);
  weapon->kind = kTemplateKindWeapon;
  weapon->requiredLevel = 3;
  weapon->idA = 7;
  weapon->idB = 2;
  weapon->damageMin = 10;
  weapon->damageMax = 20;
  weapon->ammoTemplate = 555;
  weapon->clipSize = 30;
  weapon->ammoPerShot = -1;
  weapon->w1 = 101;
  weapon->w2 = 0;
  weapon->w3 = 103;
  weapon->w4 = 4;
  weapon->w5 = 5;
  weapon->w6 = 6;
  weapon->w7 = 7;
  weapon->w8 = 8;
  weapon->w9 = 9;
  weapon->w15 = 15;
  itemTemplate_t* firing = AddItemTemplateForTest(900111, 5002);
  *firing = *weapon;
  // The struct copy also overwrote templateId and classId, so both are set back before the
  // fire-mode fields are changed.
  firing->templateId = 900111;
  firing->classId = 5002;
  firing->w2 = 2;
  firing->fireMode = 1;
  firing->w10 = 10;
  firing->w11 = 11;
  firing->w12 = 12;
  firing->w13 = 13;
  firing->w14 = 14;
  itemTemplate_t* armor = AddItemTemplateForTest(900112, 5003);
  armor->kind = kTemplateKindArmor;
  armor->flag18 = 1;
  armor->armorRegen = 6;
  armor->value2c = 44;

  // Shared by both weapons; requiredLevel 3 appears as the list entry (1, 3), and templates that
  // leave it unset send None in that place.
  const Value common6 = Tuple({True(), Int(100), Int(0), List({Tuple({Int(1), Int(3)})}), None(), None()});
  const Value ids = Tuple({Tuple({Int(7), Int(2)}), Tuple({})});
  // Expected field order: damageMin, damageMax, ammoTemplate, clipSize, ammoPerShot, w5 to w8, w1,
  // w9, w3, then w2 and the fire values, w15 and w4. A w2 of 0 and a fireMode of 0 are sent as
  // None.
  auto weaponValues = [](Value w2, Value fire) {
    return Tuple({Int(10), Int(20), Int(555), Int(30), Int(-1), Int(5), Int(6), Int(7), Int(8), Int(101), Int(9),
                  Int(103), std::move(w2), std::move(fire), Int(15), Int(4)});
  };
  const struct {
    const char* name;
    std::int32_t id;
    std::vector<Call> want;
  } kCases[] = {
      {"kind 0 as loaded", 8,
       {MakeCall(12, 579, Tuple({Int(8), Int(1), Dict({{Int(6), Tuple({True(), Int(100), Int(0), None(), None(),
                                                                        None()})}})}))}},
      {"a weapon", 900110,
       {MakeCall(12, 579, Tuple({Int(900110), Int(5001),
                                 Dict({{Int(6), common6}, {Int(4), ids}, {Int(2), weaponValues(None(), None())}})}))}},
      {"a weapon with a fire mode", 900111,
       {MakeCall(12, 579,
                 Tuple({Int(900111), Int(5002),
                        Dict({{Int(6), common6},
                              {Int(4), ids},
                              {Int(2), weaponValues(Int(2), Tuple({Int(10), Int(11), Int(12), Int(13), Int(14)}))}})}))}},
      {"armour", 900112,
       {MakeCall(12, 579,
                 Tuple({Int(900112), Int(5003),
                        Dict({{Int(6), Tuple({False(), Int(100), Int(44), None(), None(), None()})},
                              {Int(4), Tuple({Tuple({None(), None()}), Tuple({})})},
                              {Int(51), Tuple({Int(6)})}})}))}},
      {"no such template", 9, {}},
  };
  // Each description is 12 / 579 (template id, class, dict of sections); an unknown template gets
  // no answer.
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, Answers(578, Tuple({Int(c.id)}))) << c.name;
  }
}

TEST_F(WorldItemsTest, ALeavingPlayerTakesItsItemsOutOfTheRegistry) {
  const std::size_t before = EntityCount(world_.entities());
  Give(8, 1);
  Give(kArmor, 1);
  const std::int32_t gun = Give(kWeapon, 1);
  // The gun is in slot 202; it is moved to slot 0 and then put into weapon slot 0, so one item is
  // held as a weapon.
  DispatchValues(client_, 498, Tuple({Int(202), Int(0)}));
  DispatchValues(client_, 515, Tuple({Int(0), Int(1), Int(0)}));
  for (int i = 0; i < kPageSlots; ++i) Give(8, 1);  // the last few stay unplaced
  EXPECT_EQ(static_cast<std::uint64_t>(gun), client_->weaponSlots[0]);
  EXPECT_FALSE(client_->unplacedItems.empty());
  // Every gift is registered, the unplaced ones included.
  EXPECT_EQ(before + 3 + kPageSlots, EntityCount(world_.entities()));

  client_->leaving = client_->connectionLost = 1;
  RemoveClient(world_.channel(), client_);
  // The count is one below the start because the client itself is removed together with its
  // inventory, weapon and unplaced items.
  EXPECT_EQ(before - 1, EntityCount(world_.entities())) << "the client and all its items are gone";
}

}  // namespace
}  // namespace world_test
