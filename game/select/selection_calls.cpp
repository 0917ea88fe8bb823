/*
 * Decodes the method calls made during character selection and answers them, either at once or
 * through jobs pushed to the character store. Each store job carries a heap selectionJob_t holding
 * the table and a shared reference to the connection, and the completion takes ownership of it
 * through TakeContext before sending its replies. SendCharacterList sends the account header and
 * one object per slot, then queues a list job whose completion sends each slot's details. Creation
 * is checked here first (request shape, appearance slots, race, slot and first name) before a job
 * is queued. Selection marks the connection for the world before its answers go out.
 */
#include "game/select/selection_calls.h"

#include <cstring>
#include <memory>

#include "common/log.h"
#include "common/truncate.h"
#include "data/static_tables.h"
#include "game/net/frame_sender.h"
#include "game/net/packet_reader.h"
#include "game/net/packet_writer.h"
#include "game/select/character_selection.h"
#include "game/store/character_jobs.h"

namespace {

using clientRef_t = std::shared_ptr<gameClient_t>;

constexpr std::int32_t kSlotObjectClass = 3543;
// The body value sent is this base plus the character's gender flag, so flag 0 gives 691 and flag
// 1 gives 692.
constexpr std::uint32_t kBodyDataBase = 691;

constexpr std::uint32_t kDefaultHue = 0xFF808080;  // bytes 80 80 80 FF, least significant first
struct fixedAppearance_t {
  std::uint32_t slot;
  std::uint32_t classId;
};
// Creation overwrites these appearance slots with these classes and the default hue, whatever the
// request sent for them.
constexpr fixedAppearance_t kFixedAppearance[] = {{1, 10908}, {2, 7054}, {3, 10909}, {15, 7052}, {16, 7053}};

// Errors of the creation call.
constexpr std::int32_t kErrorNameTooShort = 2;
constexpr std::int32_t kErrorNameTooLong = 3;
constexpr std::int32_t kErrorNameCharacter = 4;
constexpr std::int32_t kErrorNameTaken = 7;

// Slots count from 1 to kCharacterSlots; the -1 passed for list jobs fails this check.
bool ValidSlot(std::int64_t slot) { return slot >= 1 && slot <= kCharacterSlots; }

// The store takes the job data; the context is ours until the completion runs.
template <typename Data>
void PushClientJob(characterSelectionTable_t* table, databaseJob_t job, databaseCompletion_t completion,
                   const clientRef_t& client, Data* data) {
  // The context is freed on the failure path below or by the completion's TakeContext; its shared
  // pointer keeps the connection record alive until then.
  auto* context = new selectionJob_t{table, client};
  // With no store, or when the push fails, both allocations are freed and no completion runs, so
  // the client gets no answer to this call.
  if (table->config.store == nullptr || !PushDatabaseJob(table->config.store, job, completion, context, data)) {
    delete context;
    delete data;
  }
}

// Each completion calls this first, so the context is freed on every return path.
std::unique_ptr<selectionJob_t> TakeContext(void* context) {
  return std::unique_ptr<selectionJob_t>(static_cast<selectionJob_t*>(context));
}

void PushListJob(characterSelectionTable_t* table, const clientRef_t& client, std::int32_t slot,
                 databaseCompletion_t completion) {
  // The slot travels into the completion: OnCharacterSelected reads it back from list->slot.
  auto* data = new listCharactersData_t{};
  data->userId = client->userId;
  data->slot = slot;
  PushClientJob(table, ListCharactersJob, completion, client, data);
}

// Writes the key-value pairs of an occupied slot into the dict that SendSlotInfo opened; each
// interned-string key is followed by its value.
void WriteOccupiedSlot(packetWriter_t* w, const characterData_t& c) {
  WriteInternedString(w, "BodyData");
  BeginTuple(w);
  WriteInt(w, static_cast<std::int32_t>(kBodyDataBase + c.genderFlag));
  WriteInt(w, 1);
  EndTuple(w);

  WriteInternedString(w, "CharacterData");
  BeginTuple(w);
  WriteUnicode(w, c.name);
  for (std::int32_t v : {1, 0, 1, 0, 0, 0}) WriteInt(w, v);
  WriteInt(w, static_cast<std::int32_t>(c.classId));
  WriteInt(w, 0);
  WriteInt(w, c.race);
  EndTuple(w);

  WriteInternedString(w, "AppearanceData");
  BeginDict(w);
  // Only appearance pairs with a class are sent, keyed by their 1-based slot; the hue goes out as
  // four ints, lowest byte first, so 0xFF808080 becomes 128, 128, 128, 255.
  for (int i = 0; i < kAppearancePairs; ++i) {
    const characterAppearance_t& a = c.appearance[i];
    if (a.classId == 0) continue;
    WriteInt(w, i + 1);
    BeginTuple(w);
    WriteInt(w, static_cast<std::int32_t>(a.classId));
    BeginTuple(w);
    for (int b = 0; b < 4; ++b) WriteInt(w, static_cast<std::int32_t>((a.hue >> (8 * b)) & 0xFF));
    EndTuple(w);
    EndTuple(w);
  }
  EndDict(w);

  WriteInternedString(w, "UserName");
  WriteUnicode(w, c.lastName);
  WriteInternedString(w, "GameContextId");
  WriteInt(w, static_cast<std::int32_t>(c.contextId));
  WriteInternedString(w, "LoginData");
  BeginTuple(w);
  for (int i = 0; i < 3; ++i) WriteInt(w, 0);
  EndTuple(w);
  WriteInternedString(w, "ClanData");
  BeginTuple(w);
  WriteInt(w, 0);
  WriteUnicode(w, "");
  EndTuple(w);
}

// An empty slot keeps the same keys as an occupied one, with None values except AppearanceData,
// which is an empty tuple.
void WriteEmptySlot(packetWriter_t* w) {
  WriteInternedString(w, "BodyData");
  WriteNone(w);
  WriteInternedString(w, "AppearanceData");
  BeginTuple(w);
  EndTuple(w);
  for (const char* key : {"CharacterData", "UserName", "GameContextId", "LoginData", "ClanData"}) {
    WriteInternedString(w, key);
    WriteNone(w);
  }
}

// Creation steps: reads the request into `c`. False when the call is to be
// ignored.
bool ReadCreation(packetReader_t* r, std::uint64_t userId, characterData_t* c) {
  // The request is a tuple of slot, last name, first name, gender, a float that is read and
  // dropped, the appearance dict and the race.
  if (!ReadTupleHeader(r)) return false;
  const std::int32_t slot = ReadInt(r);
  ReadString(r, c->lastName, sizeof(c->lastName));
  ReadString(r, c->name, sizeof(c->name));
  const std::int32_t gender = ReadInt(r);
  ReadFloat(r);
  if (!ReadDictHeader(r)) {
    r->error = 1;
    return false;
  }
  // Gender 0 maps to flag 1 and any other value to 0; the flag later picks the body value.
  c->genderFlag = gender == 0 ? 1 : 0;

  // Each pair's key must equal the appearance slot its item class belongs to, so an item cannot be
  // placed in another slot; key 5 is accepted only when AppearanceSlotOfClass gives 5.
  const std::uint32_t pairs = InnermostCount(r);
  for (std::uint32_t i = 0; i < pairs; ++i) {
    const std::int32_t key = ReadInt(r);
    if (!ReadTupleHeader(r)) return false;
    const std::uint32_t item = CreationItemClass(static_cast<std::uint32_t>(ReadInt(r)));
    const std::uint32_t slotOfItem = item == 0 ? 0 : AppearanceSlotOfClass(item);
    if (item == 0 || slotOfItem == 0 || slotOfItem > kAppearancePairs ||
        static_cast<std::int64_t>(key) != slotOfItem) {
      return false;
    }
    if (!ReadTupleHeader(r) || InnermostCount(r) != 4) return false;
    std::uint64_t hue = 0;
    // Four channel values pack into one hue with the first in the lowest byte, the order
    // WriteOccupiedSlot unpacks.
    for (int b = 0; b < 4; ++b) hue |= static_cast<std::uint64_t>(ReadInt64(r)) << (8 * b);
    c->appearance[slotOfItem - 1] = {item, static_cast<std::uint32_t>(hue)};
  }
  for (const fixedAppearance_t& fixed : kFixedAppearance) {
    c->appearance[fixed.slot - 1] = {fixed.classId, kDefaultHue};
  }

  // Race is read after the appearance dict and must be 1 to 4; the slot read first is checked only
  // at the end, after the rest of the record is filled.
  const std::int32_t race = ReadInt(r);
  if (race < 1 || race > 4) return false;
  c->race = static_cast<std::uint8_t>(race);
  c->userId = userId;
  // Class, map and position always come from the start constants, never from the request.
  c->classId = kStartClass;
  c->contextId = kStartContextId;
  c->x = kStartX;
  c->y = kStartY;
  c->z = kStartZ;
  if (!ValidSlot(slot)) return false;
  c->slot = static_cast<std::uint8_t>(slot);
  return true;
}

// 0 when the first name may be used, else the error to send.
std::int32_t FirstNameError(const char* name) {
  // kCharacter and any value outside the listed cases both give the character error.
  switch (CheckFirstName(name)) {
    case FirstNameProblem::kNone:
      return 0;
    case FirstNameProblem::kTooShort:
      return kErrorNameTooShort;
    case FirstNameProblem::kTooLong:
      return kErrorNameTooLong;
    case FirstNameProblem::kCharacter:
      break;
  }
  return kErrorNameCharacter;
}

bool HandleCreate(characterSelectionTable_t* table, const clientRef_t& client, packetReader_t* r) {
  // Owned here until it is released to the job, so a rejected request frees it when this returns.
  auto data = std::make_unique<createCharacterData_t>();
  if (!ReadCreation(r, client->userId, &data->character)) return false;
  // A rejected first name is answered with its error code, and no job is queued.
  if (std::int32_t error = FirstNameError(data->character.name)) {
    SendSelectionError(client.get(), error);
    return true;
  }
  PushClientJob(table, CreateCharacterJob, OnCharacterCreated, client, data.release());
  return true;
}

}  // namespace

bool HandleSelectionCall(characterSelectionTable_t* table, const std::shared_ptr<gameClient_t>& client,
                         std::uint32_t method, const std::uint8_t* args, std::uint32_t n) {
  // The reader covers only the call's arguments; each case reads its tuple and the values it
  // needs.
  packetReader_t reader{};
  packetReader_t* r = &reader;
  Attach(r, args, n);
  switch (method) {
    // The suggested first name depends only on the gender value; the second int is read and
    // dropped.
    case kCallFirstName: {
      if (!ReadTupleHeader(r)) return false;
      const std::int32_t gender = ReadInt(r);
      ReadInt(r);
      SendMethodCallBlock(client.get(), kSelectionObject, kMethodFirstNameAnswer,
                          UnicodeArgs(gender == 0 ? "Tobiah" : "Mirela"));
      return true;
    }
    case kCallLastName:
      if (!ReadTupleHeader(r)) return false;
      ReadInt(r);
      SendMethodCallBlock(client.get(), kSelectionObject, kMethodLastNameAnswer,
                          UnicodeArgs("Vantreck"));
      return true;
    case kCallDelete: {
      if (!ReadTupleHeader(r)) return false;
      auto* data = new deleteCharacterData_t{};
      data->userId = client->userId;
      // The slot goes to the store unchecked; OnCharacterDeleted checks it before clearing that
      // slot on screen.
      data->slot = ReadInt(r);
      PushClientJob(table, DeleteCharacterJob, OnCharacterDeleted, client, data);
      return true;
    }
    case kCallSelect: {
      if (!ReadTupleHeader(r)) return false;
      // Selecting only asks for the list; the state changes when the completion finds a character
      // in that slot.
      PushListJob(table, client, ReadInt(r), OnCharacterSelected);
      return true;
    }
    case kCallCreate:
      return HandleCreate(table, client, r);
    // Unknown methods return false, as malformed arguments do.
    default:
      return false;
  }
}

// The account header and the slot objects go out at once; the slot details follow only when the
// list job completes.
void SendCharacterList(characterSelectionTable_t* table, const std::shared_ptr<gameClient_t>& client) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteUnicode(&w, "Name");
  WriteInt(&w, 0);
  // The user id is cast to 32 bits, so only its low half is sent.
  WriteInt(&w, static_cast<std::int32_t>(client->userId));
  BeginTuple(&w);
  for (std::int32_t v : {1, 2, 3, 4}) WriteInt(&w, v);
  EndTuple(&w);
  WriteInt(&w, 1);
  EndTuple(&w);
  SendMethodCallBlock(client.get(), kSelectionObject, kMethodList, w);

  for (std::int32_t slot = 1; slot <= kCharacterSlots; ++slot) {
    StartBlock(&w);
    BeginTuple(&w);
    // Slot object ids are 100 plus the slot, so slot 3 is object 103, the object SendSlotInfo
    // later addresses.
    WriteInt(&w, static_cast<std::int32_t>(kSlotObjectBase) + slot);
    WriteInt(&w, kSlotObjectClass);
    WriteNone(&w);
    EndTuple(&w);
    SendMethodCallBlock(client.get(), kSelectionObject, kMethodSlotObject, w);
  }
  // The -1 is no selection; OnSlotsListed answers with every slot's details.
  PushListJob(table, client, -1, OnSlotsListed);
}

void SendSlotInfo(gameClient_t* client, std::uint32_t slot, const characterRecord_t* record) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  BeginDict(&w);
  WriteInternedString(&w, "SlotId");
  WriteInt(&w, static_cast<std::int32_t>(slot));
  WriteInternedString(&w, "IsSelected");
  // Only an empty slot 1 is marked selected; an occupied slot is never marked.
  WriteInt(&w, record == nullptr && slot == 1 ? 1 : 0);
  if (record != nullptr) {
    WriteOccupiedSlot(&w, record->data);
  } else {
    WriteEmptySlot(&w);
  }
  EndDict(&w);
  EndTuple(&w);
  SendMethodCallBlock(client, kSlotObjectBase + slot, kMethodSlotInfo, w);
}

void SendSelectionError(gameClient_t* client, std::int32_t code) {
  const packetWriter_t w = IntArgs({code});
  SendMethodCallBlock(client, kSelectionObject, kMethodError, w);
}

// A list that could not be read is not shown as empty slots (a player would
// create over characters that are there): the connection is closed.
bool ListFailed(const selectionJob_t& job, const listCharactersData_t* list) {
  if (!list->failed) return false;
  ms::Log(ms::kError, " The character list could not be read: %s\r\n", list->error);
  RequestClose(job.client.get());
  return true;
}

// Answers every list request made with slot -1; results holds one record pointer per slot, null
// for an empty one.
void OnSlotsListed(void* context, void* jobData) {
  std::unique_ptr<selectionJob_t> job = TakeContext(context);
  const auto* list = static_cast<const listCharactersData_t*>(jobData);
  if (ListFailed(*job, list)) return;
  for (std::uint32_t slot = 1; slot <= kCharacterSlots; ++slot) {
    SendSlotInfo(job->client.get(), slot, list->results[slot - 1]);
  }
}

void OnCharacterCreated(void* context, void* jobData) {
  std::unique_ptr<selectionJob_t> job = TakeContext(context);
  std::unique_ptr<createCharacterData_t> data(static_cast<createCharacterData_t*>(jobData));
  // On success, the new slot and last name are confirmed, and a new list job resends every slot.
  if (!data->failed) {
    packetWriter_t w;
    StartBlock(&w);
    BeginTuple(&w);
    WriteInt(&w, data->character.slot);
    WriteUnicode(&w, data->character.lastName);
    EndTuple(&w);
    SendMethodCallBlock(job->client.get(), kSelectionObject, kMethodCreated, w);
    PushListJob(job->table, job->client, -1, OnSlotsListed);
  } else if (data->nameTaken) {
    SendSelectionError(job->client.get(), kErrorNameTaken);
  } else if (data->slotTaken) {
    ms::Log(ms::kWarn, " Slot %d already holds a character; the new one was not stored\r\n",
            static_cast<int>(data->character.slot));
  } else {
    ms::Log(ms::kError, " A new character could not be stored: %s\r\n", data->error);
  }
}

void OnCharacterDeleted(void* context, void* jobData) {
  std::unique_ptr<selectionJob_t> job = TakeContext(context);
  const auto* data = static_cast<const deleteCharacterData_t*>(jobData);
  // The deleted answer is sent even when the store failed; the slot is cleared on screen only on
  // success with a valid slot.
  const packetWriter_t w = IntArgs({1});
  SendMethodCallBlock(job->client.get(), kSelectionObject, kMethodDeleted, w);
  if (!data->failed && ValidSlot(data->slot)) {
    SendSlotInfo(job->client.get(), static_cast<std::uint32_t>(data->slot), nullptr);
  }
}

void OnCharacterSelected(void* context, void* jobData) {
  std::unique_ptr<selectionJob_t> job = TakeContext(context);
  const auto* list = static_cast<const listCharactersData_t*>(jobData);
  if (ListFailed(*job, list)) return;
  const std::int32_t slot = list->slot;
  // An invalid or empty slot sends nothing, so the connection stays in the listed state.
  if (!ValidSlot(slot) || list->results[slot - 1] == nullptr) return;
  const characterData_t& c = list->results[slot - 1]->data;
  gameClient_t* g = job->client.get();
  // The slot is recorded only once the store has shown a character is there.
  g->selectedSlot.store(static_cast<std::uint32_t>(slot));
  // A kept map that no channel serves (or none kept) would leave the
  // character nowhere to go: it enters at the start, where the world puts it
  // (and warns) when it loads the character.
  const mapInfo_t* map = FindMapInfo(c.contextId);
  const bool known = map != nullptr;
  const std::uint32_t contextId = known ? c.contextId : kStartContextId;
  if (!known) map = FindMapInfo(kStartContextId);
  g->mapId.store(contextId);
  // Before the answers: a client that answers 242 at once must find the
  // connection ready to leave for the world.
  g->state.store(kSelectionEnteringWorld);

  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteTrue(&w);
  EndTuple(&w);
  SendMethodCallBlock(g, kSelectionObject, kMethodSelected, w);
  // Two answers go to the selection object, then the world-entry object gets the map id, map
  // number and position.
  const packetWriter_t second = IntArgs({0});
  SendMethodCallBlock(g, kSelectionObject, kMethodSelectedSecond, second);

  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, static_cast<std::int32_t>(contextId));
  // Only the low 16 bits of the map number are sent; if even the start map has no info, 0 goes
  // out.
  WriteInt(&w, map != nullptr ? static_cast<std::int32_t>(map->mapNumber & 0xFFFF) : 0);
  WriteInt(&w, 0);
  BeginTuple(&w);
  // Positions are truncated to ints; an unknown map also resets the position to the start point.
  WriteInt(&w, ms::TruncateToInt(known ? c.x : kStartX));
  WriteInt(&w, ms::TruncateToInt(known ? c.y : kStartY));
  WriteInt(&w, ms::TruncateToInt(known ? c.z : kStartZ));
  EndTuple(&w);
  WriteInt(&w, 0);
  EndTuple(&w);
  SendMethodCallBlock(g, kWorldEntryObject, kMethodEnterWorld, w);
}
