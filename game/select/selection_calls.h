// The selection calls (suggest a first or last name, create, delete,
// select), their answers and the store completions.
//
// Completions run on the database thread with a selectionJob_t as context,
// which each deletes; they send through the connection's send lock.
#pragma once

#include <cstdint>
#include <memory>

struct characterRecord_t;
struct characterSelectionTable_t;
struct gameClient_t;

// Methods of the selection protocol.
enum selectionMethod_t : std::uint32_t {
  kMethodList = 413,
  kMethodSlotObject = 49,
  kMethodSlotInfo = 41,
  kMethodFirstNameAnswer = 77,
  kMethodLastNameAnswer = 456,
  kMethodCreated = 426,
  kMethodError = 231,
  kMethodDeleted = 734,
  kMethodSelected = 366,
  kMethodSelectedSecond = 134,
  kMethodEnterWorld = 242,

  kCallFirstName = 149,
  kCallLastName = 516,
  kCallCreate = 512,
  kCallDelete = 513,
  kCallSelect = 523,
};

// The context of a selection job: the table (for follow-up jobs) and the
// connection.
struct selectionJob_t {
  characterSelectionTable_t* table;
  std::shared_ptr<gameClient_t> client;
};

// One selection call; `args` are the n argument bytes after the block's
// leading byte. False when the call was ignored. Selection thread.
bool HandleSelectionCall(characterSelectionTable_t* table, const std::shared_ptr<gameClient_t>& client,
                         std::uint32_t method, const std::uint8_t* args, std::uint32_t n);

// Senders; any thread.
void SendCharacterList(characterSelectionTable_t* table, const std::shared_ptr<gameClient_t>& client);
// Method 41 on the slot's object: the slot's description, `record` null for
// an empty slot.
void SendSlotInfo(gameClient_t* client, std::uint32_t slot, const characterRecord_t* record);
void SendSelectionError(gameClient_t* client, std::int32_t code);

// Store completions, on the database thread.
void OnSlotsListed(void* context, void* jobData);
void OnCharacterCreated(void* context, void* jobData);
void OnCharacterDeleted(void* context, void* jobData);
void OnCharacterSelected(void* context, void* jobData);
