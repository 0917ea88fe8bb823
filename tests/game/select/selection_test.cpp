// Character selection over loopback sockets: a client library session goes
// through the real listener into the selection table, with the store on an
// in-memory database and a map channel made by the test for the hand-off.
#include "game/select/character_selection.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/settings.h"
#include "data/static_tables.h"
#include "game/net/frame_builder.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"
#include "game/net/listener.h"
#include "game/store/character_jobs.h"
#include "game/world/channel_lookup.h"
#include "game/world/map_channel.h"
#include "platform/system.h"
#include "tools/game_session.h"

namespace {

using namespace ms::tools;  // Value constructors and the session

// Every wait on a socket, a condition or an arrival gives up after this long, so a missing answer
// fails the test rather than hanging it.
constexpr int kTimeoutMs = 5000;
constexpr std::uint32_t kStartMap = 1220;
// SetUp writes this into the start map's row of the shared map table so that the enter-world
// answer can be checked against a known number. TearDown restores the original.
constexpr std::uint32_t kStartMapNumber = 0x0BCD;
constexpr std::uint32_t kChoiceForSlot2 = 900002;  // a creation choice of class 3662 (slot 2)

// Polls every millisecond until the condition holds or kTimeoutMs passes, and returns whether it
// held. It is used for table counts that the selection thread changes on its own schedule.
bool WaitUntil(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::SleepMilliseconds(1);
  }
  return true;
}

// The arguments of a slot info call: a one-element tuple holding the slot's dict.
Value SlotDict(std::vector<std::pair<Value, Value>> pairs) { return Tuple({Dict(std::move(pairs))}); }

// An empty slot's expected arguments. Only slot 1 is marked selected, the appearance is an empty
// tuple, and every other field is None.
Value EmptySlot(std::int32_t slot) {
  return SlotDict({{Interned("SlotId"), Int(slot)},
                   {Interned("IsSelected"), Int(slot == 1 ? 1 : 0)},
                   {Interned("BodyData"), None()},
                   {Interned("AppearanceData"), Tuple({})},
                   {Interned("CharacterData"), None()},
                   {Interned("UserName"), None()},
                   {Interned("GameContextId"), None()},
                   {Interned("LoginData"), None()},
                   {Interned("ClanData"), None()}});
}

// One shown appearance entry: its slot key, a class id and four hue bytes.
struct shownAppearance_t {
  std::int32_t slot;
  std::int32_t classId;
  std::uint8_t hue[4];
};

// The entries every created character shows whatever it requested, as
// FixedAppearanceOverridesTheRequest checks.
const std::vector<shownAppearance_t> kFixedShown = {
    {1, 10908, {128, 128, 128, 255}}, {2, 7054, {128, 128, 128, 255}}, {3, 10909, {128, 128, 128, 255}},
    {15, 7052, {128, 128, 128, 255}}, {16, 7053, {128, 128, 128, 255}}};

// Builds the expected arguments of an occupied slot. Each appearance entry becomes key slot mapped
// to (class id, hue tuple), in the order given. The race goes last in CharacterData, and the last
// name goes in UserName.
Value OccupiedSlot(std::int32_t slot, const std::string& first, const std::string& last, std::int32_t body,
                   std::int32_t race, const std::vector<shownAppearance_t>& appearance) {
  std::vector<std::pair<Value, Value>> shown;
  for (const shownAppearance_t& a : appearance) {
    Value hue = Tuple({Int(a.hue[0]), Int(a.hue[1]), Int(a.hue[2]), Int(a.hue[3])});
    shown.emplace_back(Int(a.slot), Tuple({Int(a.classId), std::move(hue)}));
  }
  return SlotDict({{Interned("SlotId"), Int(slot)},
                   {Interned("IsSelected"), Int(0)},
                   {Interned("BodyData"), Tuple({Int(body), Int(1)})},
                   {Interned("CharacterData"),
                    Tuple({Unicode(first), Int(1), Int(0), Int(1), Int(0), Int(0), Int(0), Int(1), Int(0), Int(race)})},
                   {Interned("AppearanceData"), Dict(std::move(shown))},
                   {Interned("UserName"), Unicode(last)},
                   {Interned("GameContextId"), Int(kStartMap)},
                   {Interned("LoginData"), Tuple({Int(0), Int(0), Int(0)})},
                   {Interned("ClanData"), Tuple({Int(0), Unicode("")})}});
}

// A character with only the fixed appearance.
Value PlainCharacter(std::int32_t slot, const std::string& first) {
  // Body 692 and race 1 are what a request with default fields is expected to produce.
  return OccupiedSlot(slot, first, "Vantreck", 692, 1, kFixedShown);
}

// Only the slot and first name are set. The other CreationRequest defaults give a valid creation
// whose last name is "Vantreck", as the created answers expect.
CreationRequest Request(std::int32_t slot, const std::string& first) {
  CreationRequest r;
  r.slot = slot;
  r.firstName = first;
  return r;
}

// A job that holds the database worker until the test opens it.
struct gate_t {
  std::mutex mutex;
  std::condition_variable signal;
  bool entered = false;
  bool open = false;
};

// Runs on the database worker. It signals that it has started and then blocks until open, so every
// job pushed after it waits behind it.
void GateJob(sqlite3*, void* jobData, databaseCompletion_t, void*) {
  auto* gate = static_cast<gate_t*>(jobData);
  std::unique_lock<std::mutex> lock(gate->mutex);
  gate->entered = true;
  gate->signal.notify_all();
  gate->signal.wait(lock, [gate] { return gate->open; });
}

// A job whose completion tells the test that every earlier job is done.
void MarkJob(sqlite3*, void* jobData, databaseCompletion_t completion, void* context) { completion(context, jobData); }
// The completion of MarkJob. Once it fires, the jobs pushed before MarkJob have finished.
void MarkDone(void* context, void*) {
  auto* gate = static_cast<gate_t*>(context);
  std::lock_guard<std::mutex> guard(gate->mutex);
  gate->open = true;
  gate->signal.notify_all();
}

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static tables are shared globals. SetUp edits them after loading and TearDown undoes the
    // edits, so each test sees the same start.
    LoadStaticTables();
    // Makes kChoiceForSlot2 a creation choice for class 3662, the only entry the tests rely on
    // outside the loaded table.
    creationItemClasses[kChoiceForSlot2] = 3662;
    for (std::uint32_t i = 0; i < mapInfoCount; ++i) {
      if (mapInfoTable[i].contextId != kStartMap) continue;
      savedMapNumber_ = mapInfoTable[i].mapNumber;
      mapInfoTable[i].mapNumber = kStartMapNumber;
    }
    std::string error;
    // An in-memory database, so each test starts with an account that has no characters.
    ASSERT_TRUE(TryStartCharacterStore(store(), ":memory:", &error)) << error;
    selectionConfig_t selection;
    selection.accountUser = "player";
    selection.store = store();
    selection.channels = &lookup_;
    ASSERT_TRUE(StartCharacterSelection(table(), selection));
    gameListenerConfig_t listener;
    // Port 0 lets the listener take a free port. Join connects to the port the listener reports.
    listener.port = 0;
    std::memcpy(listener.prime, ms::DefaultSettings().dhPrime, sizeof(listener.prime));
    // Connections accepted by the listener are handed straight into this test's selection table.
    listener.handOff = AddSelectionEntry;
    listener.handOffContext = table();
    ASSERT_TRUE(StartGameListener(listener_.get(), listener));
    // Counts arrivals so WaitForArrival can wait for a selected character to reach the channel.
    channel_.arrivals.wake = &SelectionTest::Arrived;
    channel_.arrivals.wakeContext = this;
    RegisterMapChannel(&lookup_, kStartMap, &channel_);
  }

  void TearDown() override {
    // Stops the listener, then selection, then the store, the reverse of SetUp's order.
    StopGameListener(listener_.get());
    StopCharacterSelection(table());
    StopCharacterStore(store());
    ClearMapChannels(&lookup_);
    // Arrivals the test never popped are drained here, and their sockets closed. Clients that hold
    // no socket are skipped.
    while (std::shared_ptr<gameClient_t> client = PopArrival(&channel_)) {
      if (client->socket != platform::kInvalidSocket) platform::CloseSocket(client->socket);
    }
    creationItemClasses.erase(kChoiceForSlot2);
    for (std::uint32_t i = 0; i < mapInfoCount; ++i) {
      if (mapInfoTable[i].contextId == kStartMap) mapInfoTable[i].mapNumber = savedMapNumber_;
    }
  }

  // Outlives the selection thread, which TearDown stops.
  ms::ManualClock clock_;

  // The channel's wake callback. It may run on another thread, so the count is changed under
  // arrivalMutex_.
  static void Arrived(void* context) {
    auto* test = static_cast<SelectionTest*>(context);
    std::lock_guard<std::mutex> guard(test->arrivalMutex_);
    test->arrivals_ += 1;
    test->arrivalSignal_.notify_all();
  }

  // True once any arrival has been counted. The count is never reset here, which is why the map
  // test zeroes it between cases.
  bool WaitForArrival() {
    std::unique_lock<std::mutex> lock(arrivalMutex_);
    return arrivalSignal_.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [this] { return arrivals_ > 0; });
  }

  // A failed connect is recorded without returning early, and the caller's later reads then fail
  // on their own.
  std::unique_ptr<GameSession> Join() {
    auto session = std::make_unique<GameSession>();
    EXPECT_TRUE(session->Connect(listener_->port, kTimeoutMs));
    return session;
  }

  // Hello, then the whole list.
  std::unique_ptr<GameSession> JoinListed(CharacterList* list) {
    std::unique_ptr<GameSession> session = Join();
    EXPECT_TRUE(session->SendHello());
    EXPECT_TRUE(session->ReceiveCharacterList(list, kTimeoutMs));
    return session;
  }

  // On a timeout the expectation fails and a default-constructed call is returned.
  ServerCall Next(GameSession* session) {
    ServerCall call;
    EXPECT_TRUE(session->Receive(&call, kTimeoutMs));
    return call;
  }

  // Slot 16 stays empty in every test: deleting it answers 734 alone, after
  // every earlier job's answers. Nothing may come before it.
  void ExpectNothingBeforeProbe(GameSession* session, const char* what) {
    // Answers to earlier requests all come before the probe's, so any stray frame from the request
    // under test is read here and fails the method check.
    ASSERT_TRUE(session->Delete(16)) << what;
    ServerCall call = Next(session);
    EXPECT_EQ(kAnswerDeleted, call.method) << what << ": " << Describe(call.args);
    EXPECT_EQ(Tuple({Int(1)}), call.args) << what;
  }

  // The sixteen slot descriptions of a list sent after a change.
  std::vector<Value> NextSlots(GameSession* session) {
    // Slot object ids are 100 + slot, so slot 1 is 101 and slot 16 is 116.
    std::vector<Value> slots;
    for (std::uint32_t slot = 1; slot <= 16; ++slot) {
      ServerCall call = Next(session);
      EXPECT_EQ(kAnswerSlotInfo, call.method);
      EXPECT_EQ(100 + slot, call.objectId);
      slots.push_back(call.args);
    }
    return slots;
  }

  // An accepted creation answers kAnswerCreated and then resends all sixteen slots. Reading them
  // here leaves the session ready for the next request.
  void CreateAccepted(GameSession* session, const CreationRequest& request) {
    ASSERT_TRUE(session->Create(request));
    ServerCall created = Next(session);
    EXPECT_EQ(kAnswerCreated, created.method);
    EXPECT_EQ(Tuple({Int(request.slot), Unicode(request.lastName)}), created.args);
    NextSlots(session);
  }

  DataInterfaceWorkerThread_t* store() { return store_.get(); }
  characterSelectionTable_t* table() { return table_.get(); }
  std::uint32_t EntryCount() { return SelectionEntryCount(table()); }

  // The worker, table and listener live on the heap, and the test passes them only by pointer.
  std::unique_ptr<DataInterfaceWorkerThread_t> store_ = std::make_unique<DataInterfaceWorkerThread_t>();
  std::unique_ptr<characterSelectionTable_t> table_ = std::make_unique<characterSelectionTable_t>();
  std::unique_ptr<gameListener_t> listener_ = std::make_unique<gameListener_t>();
  channelLookup_t lookup_;
  // Registered for kStartMap in SetUp. Selected characters for that map arrive here.
  mapChannel_t channel_;
  std::mutex arrivalMutex_;
  std::condition_variable arrivalSignal_;
  int arrivals_ = 0;  // guarded by arrivalMutex_
  // The start map's original map number, restored by TearDown.
  std::uint32_t savedMapNumber_ = 0;
};

// JoinListed fills the list call, the sixteen slot objects and the sixteen slot infos. For an
// empty account every slot shows EmptySlot.
TEST_F(SelectionTest, EmptyAccountListsSixteenEmptySlots) {
  CharacterList list;
  std::unique_ptr<GameSession> session = JoinListed(&list);
  EXPECT_EQ(kSelectionObject, list.list.objectId);
  EXPECT_EQ(Tuple({Unicode("Name"), Int(0), Int(1), Tuple({Int(1), Int(2), Int(3), Int(4)}), Int(1)}), list.list.args);
  for (std::int32_t slot = 1; slot <= 16; ++slot) {
    const ServerCall& object = list.slotObjects[slot - 1];
    EXPECT_EQ(kSelectionObject, object.objectId);
    EXPECT_EQ(Tuple({Int(100 + slot), Int(3543), None()}), object.args) << slot;
    const ServerCall& info = list.slots[slot - 1];
    EXPECT_EQ(static_cast<std::uint32_t>(100 + slot), info.objectId);
    EXPECT_EQ(EmptySlot(slot), info.args) << slot;
  }
}

// A second hello on the same connection answers the full list again, with the same slot infos.
TEST_F(SelectionTest, SecondHelloRepeatsTheList) {
  CharacterList first, second;
  std::unique_ptr<GameSession> session = JoinListed(&first);
  ASSERT_TRUE(session->SendHello());
  ASSERT_TRUE(session->ReceiveCharacterList(&second, kTimeoutMs));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(first.slots[i].args, second.slots[i].args);
}

// The expected names come from the loaded static tables. Index -3 is expected to answer the same
// first name as index 1.
TEST_F(SelectionTest, SuggestedNames) {
  CharacterList list;
  std::unique_ptr<GameSession> session = JoinListed(&list);
  struct Case {
    std::function<bool()> send;
    std::uint32_t method;
    const char* name;
  };
  const Case kCases[] = {
      {[&] { return session->SuggestFirstName(0); }, kAnswerFirstName, "Tobiah"},
      {[&] { return session->SuggestFirstName(1); }, kAnswerFirstName, "Mirela"},
      {[&] { return session->SuggestFirstName(-3); }, kAnswerFirstName, "Mirela"},
      {[&] { return session->SuggestLastName(); }, kAnswerLastName, "Vantreck"},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(c.send());
    ServerCall call = Next(session.get());
    EXPECT_EQ(kSelectionObject, call.objectId);
    EXPECT_EQ(c.method, call.method);
    EXPECT_EQ(Tuple({Unicode(c.name)}), call.args);
  }
}

// The error codes seen are: 2 for fewer than three characters (empty included), 3 for more than
// twenty characters, 4 for any other character (punctuation, a tab or a non-ASCII letter), and 7
// for a name already taken. A twenty-character name and "Ann Lee_7" are both accepted.
TEST_F(SelectionTest, FirstNameErrorsAndAcceptedNames) {
  CharacterList list;
  std::unique_ptr<GameSession> session = JoinListed(&list);
  struct Case {
    const char* first;
    std::int32_t error;
  };
  const Case kRefused[] = {
      {"Ab", 2}, {"", 2}, {"Abcdefghijklmnopqrstu", 3}, {"Bad!", 4}, {"Tab\tName", 4}, {"Caf\xC3\xA9", 4},
  };
  for (const Case& c : kRefused) {
    // A refusal answers only kAnswerError, with no slot list, so the next refusal's answer follows
    // directly.
    ASSERT_TRUE(session->Create(Request(3, c.first)));
    ServerCall call = Next(session.get());
    EXPECT_EQ(kAnswerError, call.method) << c.first;
    EXPECT_EQ(Tuple({Int(c.error)}), call.args) << c.first;
  }
  CreateAccepted(session.get(), Request(1, "Ann Lee_7"));
  CreateAccepted(session.get(), Request(2, "Abcdefghijklmnopqrst"));

  // The first name is taken whatever the last name.
  CreationRequest again = Request(3, "Ann Lee_7");
  again.lastName = "Other";
  ASSERT_TRUE(session->Create(again));
  ServerCall taken = Next(session.get());
  EXPECT_EQ(kAnswerError, taken.method);
  EXPECT_EQ(Tuple({Int(7)}), taken.args);
  ExpectNothingBeforeProbe(session.get(), "after the taken name");

  // A fresh list shows what was stored: the two accepted characters and nothing from the refusals.
  ASSERT_TRUE(session->SendHello());
  ASSERT_TRUE(session->ReceiveCharacterList(&list, kTimeoutMs));
  EXPECT_EQ(PlainCharacter(1, "Ann Lee_7"), list.slots[0].args);
  EXPECT_EQ(PlainCharacter(2, "Abcdefghijklmnopqrst"), list.slots[1].args);
  EXPECT_EQ(EmptySlot(3), list.slots[2].args);
}

TEST_F(SelectionTest, MalformedCreationsAnswerNothingAndStoreNothing) {
  CharacterList list;
  std::unique_ptr<GameSession> session = JoinListed(&list);
  // Starts from a valid request for slot 4, changes one field, and encodes it, so each row differs
  // from a valid creation in one way only.
  auto with = [](std::function<void(CreationRequest*)> change) {
    CreationRequest r = Request(4, "Valid");
    change(&r);
    return CreationArguments(r);
  };
  struct Case {
    const char* name;
    Value args;
  };
  // Appearance entries are {key, choice, hue}. Key 14 with choice 36 and four hue bytes is
  // accepted in FixedAppearanceOverridesTheRequest. Each appearance row changes one part of that,
  // and the last two rows break the argument shape itself.
  const Case kCases[] = {
      {"race 0", with([](CreationRequest* r) { r->race = 0; })},
      {"race 5", with([](CreationRequest* r) { r->race = 5; })},
      {"slot 0", with([](CreationRequest* r) { r->slot = 0; })},
      {"slot 17", with([](CreationRequest* r) { r->slot = 17; })},
      {"three colours", with([](CreationRequest* r) { r->appearance = {{14, 36, {1, 2, 3}}}; })},
      {"choice not in the table", with([](CreationRequest* r) { r->appearance = {{14, 35, {1, 2, 3, 4}}}; })},
      {"choice of a class without a slot", with([](CreationRequest* r) { r->appearance = {{14, 42, {1, 2, 3, 4}}}; })},
      {"key not the choice's slot", with([](CreationRequest* r) { r->appearance = {{13, 36, {1, 2, 3, 4}}}; })},
      {"no dict", Tuple({Int(4), String("Vantreck"), String("Valid"), Int(0), Float(0.0), Int(1)})},
      {"no tuple", Int(4)},
  };
  // The call is raw, so it bypasses CreationRequest. No answer at all is expected, and the probe
  // shows that.
  for (const Case& c : kCases) {
    ASSERT_TRUE(session->Call(kCallCreate, c.args)) << c.name;
    ExpectNothingBeforeProbe(session.get(), c.name);
  }
  ASSERT_TRUE(session->SendHello());
  ASSERT_TRUE(session->ReceiveCharacterList(&list, kTimeoutMs));
  // Every slot is still empty: no malformed creation stored a row.
  for (int slot = 1; slot <= 16; ++slot) EXPECT_EQ(EmptySlot(slot), list.slots[slot - 1].args) << slot;
}

// The requested race 3 is kept. Requested entries for keys 14 and 17 are added to the fixed ones,
// shown as classes 3663 and 3667. The entry for key 2 does not replace the fixed class 7054.
TEST_F(SelectionTest, FixedAppearanceOverridesTheRequest) {
  CharacterList list;
  std::unique_ptr<GameSession> session = JoinListed(&list);
  CreationRequest r = Request(1, "Tester");
  r.race = 3;
  r.appearance = {{2, static_cast<std::int32_t>(kChoiceForSlot2), {1, 2, 3, 4}},
                  {14, 36, {0x11, 0x22, 0x33, 0x44}},
                  {17, 39, {255, 0, 0, 255}}};
  ASSERT_TRUE(session->Create(r));
  ServerCall created = Next(session.get());
  EXPECT_EQ(kAnswerCreated, created.method);
  EXPECT_EQ(Tuple({Int(1), Unicode("Vantreck")}), created.args);

  std::vector<Value> slots = NextSlots(session.get());
  std::vector<shownAppearance_t> shown = kFixedShown;
  // Index 3 places key 14 after keys 1, 2 and 3 and before 15, keeping the keys in ascending
  // order.
  shown.insert(shown.begin() + 3, {14, 3663, {0x11, 0x22, 0x33, 0x44}});
  shown.push_back({17, 3667, {255, 0, 0, 255}});
  EXPECT_EQ(OccupiedSlot(1, "Tester", "Vantreck", 692, 3, shown), slots[0]);
  for (int slot = 2; slot <= 16; ++slot) EXPECT_EQ(EmptySlot(slot), slots[slot - 1]) << slot;

  CreationRequest other = Request(2, "Other");
  other.gender = 1;
  ASSERT_TRUE(session->Create(other));
  EXPECT_EQ(kAnswerCreated, Next(session.get()).method);
  slots = NextSlots(session.get());
  // Gender 1 is expected to give body 691 instead of 692.
  EXPECT_EQ(OccupiedSlot(2, "Other", "Vantreck", 691, 1, kFixedShown), slots[1]);
}

TEST_F(SelectionTest, DeleteAnEmptyAndAnOccupiedSlot) {
  CharacterList list;
  std::unique_ptr<GameSession> session = JoinListed(&list);
  CreateAccepted(session.get(), Request(1, "Doomed"));

  // Deleting an empty slot answers kAnswerDeleted with 1 but sends no slot info, which the probe
  // confirms.
  ASSERT_TRUE(session->Delete(5));
  ServerCall deleted = Next(session.get());
  EXPECT_EQ(kAnswerDeleted, deleted.method);
  EXPECT_EQ(Tuple({Int(1)}), deleted.args);
  ExpectNothingBeforeProbe(session.get(), "after deleting an empty slot");

  ASSERT_TRUE(session->Delete(1));
  deleted = Next(session.get());
  EXPECT_EQ(kAnswerDeleted, deleted.method);
  EXPECT_EQ(Tuple({Int(1)}), deleted.args);
  // Deleting an occupied slot is followed by that slot's info, now empty, with object id 101 for
  // slot 1.
  ServerCall emptied = Next(session.get());
  EXPECT_EQ(kAnswerSlotInfo, emptied.method);
  EXPECT_EQ(101u, emptied.objectId);
  EXPECT_EQ(EmptySlot(1), emptied.args);

  ASSERT_TRUE(session->SendHello());
  ASSERT_TRUE(session->ReceiveCharacterList(&list, kTimeoutMs));
  EXPECT_EQ(EmptySlot(1), list.slots[0].args);
}

TEST_F(SelectionTest, ACreationIntoATakenSlotIsNotStored) {
  CharacterList list;
  std::unique_ptr<GameSession> session = JoinListed(&list);
  CreateAccepted(session.get(), Request(3, "Keeper"));
  // A creation into a taken slot answers nothing. The probe checks that no error or created answer
  // came first.
  ASSERT_TRUE(session->Create(Request(3, "Intruder")));
  ExpectNothingBeforeProbe(session.get(), "a creation into a taken slot");
  ASSERT_TRUE(session->SendHello());
  ASSERT_TRUE(session->ReceiveCharacterList(&list, kTimeoutMs));
  EXPECT_NE(std::string::npos, Describe(list.slots[2].args).find("Keeper")) << Describe(list.slots[2].args);
  // The name is still free: the refused creation stored nothing.
  CreateAccepted(session.get(), Request(4, "Intruder"));
}

// Runs on the worker and drops the characters table, so the next list read fails. It is pushed
// before Join, so it runs before the hello's read.
void DropCharactersJob(sqlite3* database, void*, databaseCompletion_t completion, void* context) {
  sqlite3_exec(database, "DROP TABLE characters", nullptr, nullptr, nullptr);
  if (completion) completion(context, nullptr);
}

// Slots that could not be read are never shown as empty (a player would
// create over characters that are there): the connection is closed instead.
TEST_F(SelectionTest, AListThatCannotBeReadClosesTheConnection) {
  ASSERT_TRUE(PushDatabaseJob(store(), DropCharactersJob, nullptr, nullptr, nullptr));
  std::unique_ptr<GameSession> session = Join();
  ASSERT_TRUE(session->SendHello());
  int slotInfos = 0;
  ServerCall call;
  // Reads until the connection ends or a read times out, counting any slot infos on the way.
  while (session->Receive(&call, kTimeoutMs)) {
    if (call.method == kAnswerSlotInfo) ++slotInfos;
  }
  EXPECT_EQ(0, slotInfos);
  EXPECT_TRUE(session->connection().WaitForClose(kTimeoutMs));
}

TEST_F(SelectionTest, AnIdleConnectionIsClosed) {
  // Restarts selection with a 1000 ms idle limit on the manual clock, so idle time passes only
  // when the test advances it.
  StopCharacterSelection(table());
  selectionConfig_t selection;
  selection.accountUser = "player";
  selection.store = store();
  selection.channels = &lookup_;
  selection.idleMs = 1000;
  selection.clock = &clock_;
  ASSERT_TRUE(StartCharacterSelection(table(), selection));
  CharacterList list;
  std::unique_ptr<GameSession> talking = JoinListed(&list);
  std::unique_ptr<GameSession> silent = Join();
  // Both heard from at 0 before the clock moves.
  ASSERT_TRUE(WaitUntil([this] { return SelectionEntryCount(table()) == 2; }));
  // 600, 1200 and 1800 ms: the talking one is heard from each time, the
  // silent one's 1000 ms run out with the second step.
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(600);
    ASSERT_TRUE(talking->SendHello());
    ASSERT_TRUE(talking->ReceiveCharacterList(&list, kTimeoutMs)) << "a connection that talks stays, step " << i;
    // At 600 ms the silent connection is still within its 1000 ms. Readable(0) being false means
    // neither data nor the end has reached it.
    if (i == 0) {
      EXPECT_FALSE(silent->connection().Readable(0)) << "closed before its time";
    }
  }
  // By 1200 ms the silent one has passed its limit and is closed, which leaves only the talking
  // entry.
  EXPECT_TRUE(silent->connection().WaitForClose(kTimeoutMs));
  EXPECT_EQ(1u, SelectionEntryCount(table()));
}

TEST_F(SelectionTest, SelectingAnEmptySlotOrSlotZeroAnswersNothing) {
  CharacterList list;
  std::unique_ptr<GameSession> session = JoinListed(&list);
  CreateAccepted(session.get(), Request(1, "Present"));
  // Slots 0, -1 and 17 are out of range and slot 2 is empty. None is answered, and the entry stays
  // in the table.
  for (std::int32_t slot : {0, 2, -1, 17}) {
    ASSERT_TRUE(session->Select(slot));
    ExpectNothingBeforeProbe(session.get(), std::to_string(slot).c_str());
  }
  EXPECT_EQ(1u, EntryCount());
}

TEST_F(SelectionTest, SelectedCharacterLeavesOnItsNextMessage) {
  CharacterList list;
  std::unique_ptr<GameSession> session = JoinListed(&list);
  CreateAccepted(session.get(), Request(1, "Walker"));

  ASSERT_TRUE(session->Select(1));
  // Selecting answers three calls: selected with True, the second answer with 0, and enter world
  // on object 6 with map id, map number and position.
  ServerCall selected = Next(session.get());
  ServerCall second = Next(session.get());
  ServerCall enter = Next(session.get());
  EXPECT_EQ(kAnswerSelected, selected.method);
  EXPECT_EQ(Tuple({True()}), selected.args);
  EXPECT_EQ(kAnswerSelectedSecond, second.method);
  EXPECT_EQ(Tuple({Int(0)}), second.args);
  EXPECT_EQ(kAnswerEnterWorld, enter.method);
  EXPECT_EQ(6u, enter.objectId);
  // The stored 894.9, 307.9, 347.1 go out truncated.
  EXPECT_EQ(Tuple({Int(kStartMap), Int(kStartMapNumber), Int(0), Tuple({Int(894), Int(307), Int(347)}), Int(0)}),
            enter.args);
  // The client has not yet moved: it stays in the table until its next message.
  EXPECT_EQ(nullptr, PopArrival(&channel_));
  EXPECT_EQ(1u, EntryCount());

  // Anything the client sends next moves it; the call itself is ignored.
  ASSERT_TRUE(session->Call(1, Tuple({Int(0)})));
  // Once the next message arrives, the entry leaves the table and the client reaches the channel
  // entering the world, with its slot, the start map and user 1.
  ASSERT_TRUE(WaitForArrival());
  std::shared_ptr<gameClient_t> arrived = PopArrival(&channel_);
  ASSERT_NE(nullptr, arrived);
  EXPECT_EQ(0u, EntryCount());
  EXPECT_EQ(kSelectionEnteringWorld, arrived->state.load());
  EXPECT_EQ(1u, arrived->selectedSlot.load());
  EXPECT_EQ(kStartMap, arrived->mapId.load());
  EXPECT_EQ(1u, arrived->userId);

  // The connection went over open, and comes back with the list.
  ReturnToSelection(table(), arrived);
  // Returning to selection puts the entry back and sends the list without a new hello.
  ASSERT_TRUE(session->ReceiveCharacterList(&list, kTimeoutMs));
  EXPECT_EQ(PlainCharacter(1, "Walker"), list.slots[0].args);
  EXPECT_EQ(1u, EntryCount());
  ASSERT_TRUE(session->Select(1));
  EXPECT_EQ(kAnswerSelected, Next(session.get()).method);
}

// Runs the SQL passed as job data on the worker. The tests push it without a completion.
void ForgetMapsJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context) {
  sqlite3_exec(database, static_cast<const char*>(jobData), nullptr, nullptr, nullptr);
  if (completion) completion(context, nullptr);
}

// A character kept on a map that no channel serves, or with none kept, is
// sent into the world at the start: the start map's channel and position.
TEST_F(SelectionTest, ACharacterOnAnUnknownMapEntersAtTheStart) {
  const struct {
    const char* name;
    const char* sql;
  } kCases[] = {
      {"an unknown map", "UPDATE characters SET currentContextId = 9999, posX = 5, posY = 6, posZ = 7"},
      {"no map", "UPDATE characters SET currentContextId = NULL"},
  };
  CharacterList list;
  std::unique_ptr<GameSession> session = JoinListed(&list);
  CreateAccepted(session.get(), Request(1, "Walker"));
  for (const auto& c : kCases) {
    // Pushed before Select, so the row is already changed when the selection is read.
    ASSERT_TRUE(PushDatabaseJob(store(), ForgetMapsJob, nullptr, nullptr, const_cast<char*>(c.sql))) << c.name;
    ASSERT_TRUE(session->Select(1)) << c.name;
    EXPECT_EQ(kAnswerSelected, Next(session.get()).method) << c.name;
    EXPECT_EQ(kAnswerSelectedSecond, Next(session.get()).method) << c.name;
    ServerCall enter = Next(session.get());
    EXPECT_EQ(kAnswerEnterWorld, enter.method) << c.name;
    // The position stays at the start's values, not the stored 5, 6, 7, because a map no channel
    // serves is replaced by the start map and its position.
    EXPECT_EQ(Tuple({Int(kStartMap), Int(kStartMapNumber), Int(0), Tuple({Int(894), Int(307), Int(347)}), Int(0)}),
              enter.args)
        << c.name;
    ASSERT_TRUE(session->Call(1, Tuple({Int(0)}))) << c.name;
    ASSERT_TRUE(WaitForArrival()) << c.name;
    std::shared_ptr<gameClient_t> arrived = PopArrival(&channel_);
    ASSERT_NE(nullptr, arrived) << c.name;
    EXPECT_EQ(kStartMap, arrived->mapId.load()) << c.name;
    {
      // Zeroed so that the next case's WaitForArrival waits for a new arrival.
      std::lock_guard<std::mutex> guard(arrivalMutex_);
      arrivals_ = 0;
    }
    // Handing the client back lets the next case select again on the same session.
    ReturnToSelection(table(), arrived);
    ASSERT_TRUE(session->ReceiveCharacterList(&list, kTimeoutMs)) << c.name;
  }
}

TEST_F(SelectionTest, HandOffThatCannotBeMadeCloses) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case kCases[] = {
      {"no channel for the map", [this] { ClearMapChannels(&lookup_); }},
      {"arrival ring full",
       [&] {
         RegisterMapChannel(&lookup_, kStartMap, &channel_);
         // Pushes empty clients until PushArrival refuses, which leaves the ring full. TearDown
         // drains them.
         while (PushArrival(&channel_, std::make_shared<gameClient_t>())) {
         }
       }},
  };
  CharacterList list;
  std::unique_ptr<GameSession> session = JoinListed(&list);
  CreateAccepted(session.get(), Request(1, "Stranded"));
  // The first session is closed before the cases, and each case joins anew.
  session.reset();
  for (const Case& c : kCases) {
    session = JoinListed(&list);
    ASSERT_TRUE(session->Select(1)) << c.name;
    // The three selection answers are read first, so prepare runs between the select and the
    // message that triggers the move.
    for (int i = 0; i < 3; ++i) Next(session.get());
    c.prepare();
    ASSERT_TRUE(session->Call(1, Tuple({Int(0)}))) << c.name;
    // Either failed hand-off closes the connection, and the entry then leaves the table.
    EXPECT_TRUE(session->connection().WaitForClose(kTimeoutMs)) << c.name;
    EXPECT_TRUE(WaitUntil([this] { return EntryCount() == 0; })) << c.name;
  }
}

TEST_F(SelectionTest, BadHelloCloses) {
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
    std::size_t size;
  };
  const Case kCases[] = {
      {"version text", 27, '7', 34},
      {"version length", 24, 7, 34},
      {"byte 33 not 42", 33, 41, 34},
      {"hello too short", 0, 30, 30},
  };
  for (const Case& c : kCases) {
    std::unique_ptr<GameSession> session = Join();
    // Each case changes one byte of a correct hello, or in the last case shortens it to 30 bytes,
    // and expects the connection closed.
    Bytes hello = ClientHelloSub(1, 2);
    hello[c.at] = c.value;
    hello.resize(c.size);
    ASSERT_TRUE(session->SendSubs({hello})) << c.name;
    EXPECT_TRUE(session->connection().WaitForClose(kTimeoutMs)) << c.name;
  }
  // None of the bad hellos leaves an entry behind.
  EXPECT_TRUE(WaitUntil([this] { return EntryCount() == 0; }));
}

// A completion that comes after its connection left must neither touch freed
// memory nor reach a later connection that was given the same socket handle.
TEST_F(SelectionTest, ListCompletionAfterTheConnectionLeft) {
  gate_t gate;
  // The gate holds the worker, so the hello's list read queues behind it while the connection
  // leaves.
  ASSERT_TRUE(PushDatabaseJob(store(), GateJob, nullptr, nullptr, &gate));
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    ASSERT_TRUE(gate.signal.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return gate.entered; }));
  }
  std::unique_ptr<GameSession> leaving = Join();
  ASSERT_TRUE(leaving->SendHello());
  // Only the seventeen calls that come before the held list read arrive. The slot infos cannot be
  // sent yet.
  for (int i = 0; i < 17; ++i) Next(leaving.get());
  leaving.reset();
  // The entry is gone before the held job runs, so its completion finds no entry for its socket.
  ASSERT_TRUE(WaitUntil([this] { return EntryCount() == 0; }));

  // Joined before the gate opens, so it may receive the handle the leaving connection had.
  std::unique_ptr<GameSession> later = Join();
  gate_t done;
  {
    std::lock_guard<std::mutex> guard(gate.mutex);
    gate.open = true;
    gate.signal.notify_all();
  }
  // MarkJob's completion fires only after the held list job has finished, so any stray answer from
  // it would already have reached later.
  ASSERT_TRUE(PushDatabaseJob(store(), MarkJob, MarkDone, &done, nullptr));
  {
    std::unique_lock<std::mutex> lock(done.mutex);
    ASSERT_TRUE(done.signal.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return done.open; }));
  }
  CharacterList list;
  ASSERT_TRUE(later->SendHello());
  // The full list, with nothing from the earlier completion before it, shows that the old answer
  // went nowhere.
  EXPECT_TRUE(later->ReceiveCharacterList(&list, kTimeoutMs));
}

TEST_F(SelectionTest, FullTableClosesNewcomers) {
  std::vector<platform::SocketHandle> peers;
  const sessionCipher_t cipher{};
  // Entries are added directly with socket pairs until the table is full, without going through
  // the listener.
  for (std::uint32_t i = 0; i < kSelectionTableSize; ++i) {
    platform::SocketHandle pair[2];
    ASSERT_TRUE(platform::MakeSocketPair(pair));
    AddSelectionEntry(table(), pair[0], cipher);
    peers.push_back(pair[1]);
  }
  EXPECT_EQ(kSelectionTableSize, EntryCount());

  platform::SocketHandle added[2], returned[2];
  ASSERT_TRUE(platform::MakeSocketPair(added));
  ASSERT_TRUE(platform::MakeSocketPair(returned));
  // Both a new entry and a returned client beyond capacity are expected to be closed, not queued.
  AddSelectionEntry(table(), added[0], cipher);
  auto back = std::make_shared<gameClient_t>();
  back->socket = returned[0];
  ReturnToSelection(table(), back);
  std::uint8_t byte;
  for (platform::SocketHandle peer : {added[1], returned[1]}) {
    std::uint8_t ready = 0;
    // Readable and then a zero-byte receive means the server side closed its end.
    ASSERT_EQ(1, platform::WaitReadable(&peer, 1, &ready, kTimeoutMs));
    EXPECT_EQ(0, platform::ReceiveSocket(peer, &byte, 1));
    platform::CloseSocket(peer);
  }
  // The refused arrivals did not displace the entries already held.
  EXPECT_EQ(kSelectionTableSize, EntryCount());

  // Stopping closes what the table held.
  StopCharacterSelection(table());
  EXPECT_EQ(0u, EntryCount());
  for (platform::SocketHandle peer : peers) {
    std::uint8_t ready = 0;
    EXPECT_EQ(1, platform::WaitReadable(&peer, 1, &ready, kTimeoutMs));
    EXPECT_EQ(0, platform::ReceiveSocket(peer, &byte, 1));
    platform::CloseSocket(peer);
  }
}

// The thread waits without the table lock and wakes for a new entry: with
// another connection idle in the table, a newcomer is served at once, not
// after the one-second wait ends.
TEST_F(SelectionTest, NewcomerIsServedWithoutWaitingOutThePass) {
  CharacterList list;
  // The idle connection keeps the selection thread waiting. Each newcomer must get its full list
  // in well under that one-second wait.
  std::unique_ptr<GameSession> idle = JoinListed(&list);
  for (int i = 0; i < 8; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<GameSession> session = JoinListed(&list);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(500)) << i;
  }
}

}  // namespace
