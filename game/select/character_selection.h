// Character selection: the connections that have their session key and are
// choosing a character. characterSelectionThread reads their frames, answers
// the hello with the account's character list and handles the selection calls
// (suggest a first or last name, create, delete, select). A selected
// character's connection moves, on its next readable event, to the arrival
// ring of its map's channel; the world gives connections back with
// ReturnToSelection.
//
// The table holds up to 512 connections as shared pointers: each record keeps
// its address for its whole life, and a store completion that arrives after
// its connection left the table still holds the record it writes to.
//
// Threads: the selection thread owns the reading of every connection in the
// table and is the only one that removes entries. The listener
// (AddSelectionEntry) and the world thread (ReturnToSelection) add entries
// under the table lock, which is held for one short step only, never across
// the wait for readable sockets. Completions run on the database thread; they
// send through the connection's send lock and write its selected slot, map id
// and state. Lock order: the table lock is never held while sending.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/spin_lock.h"
#include "game/net/game_client.h"
#include "game/store/character_store.h"

inline constexpr std::uint32_t kSelectionTableSize = 512;

enum selectionState_t : std::uint32_t {
  kSelectionNew = 0,
  kSelectionListed = 1,          // the hello was accepted and the list sent
  kSelectionEnteringWorld = 3,   // a character was selected
};

// Objects and methods of the selection protocol.
inline constexpr std::uint32_t kSelectionObject = 5;
inline constexpr std::uint32_t kWorldEntryObject = 6;
inline constexpr std::uint32_t kSlotObjectBase = 100;  // slot object: 100 + slot

struct characterSelectionTable_t {
  ms::SpinLock lock;
  // Guarded by lock. Entries in use are packed at the front.
  std::shared_ptr<gameClient_t> entries[kSelectionTableSize];
  std::uint32_t count = 0;

  // A byte on wakeWriter ends the selection thread's wait, so that a new
  // entry is polled at once. wakePending keeps at most one byte in flight.
  platform::SocketHandle wakeReader = platform::kInvalidSocket;
  platform::SocketHandle wakeWriter = platform::kInvalidSocket;
  std::atomic<bool> wakePending{false};
  std::atomic<bool> stopRequested{false};
  std::thread thread;
};

// Starts characterSelectionThread. False when it already runs or its wake
// socket pair cannot be made. Main thread.
bool StartCharacterSelection();
// Stops and joins the thread, then closes and drops every entry. Main thread.
void StopCharacterSelection();
// The thread body: until a stop is asked for, waits up to a second for a
// connection of the table to become readable, then serves each ready one.
void characterSelectionThread(characterSelectionTable_t* table);

// A connection whose key exchange is done: a new entry in state 0 with the
// socket and the cipher. When the table is full the socket is closed. Any
// thread (the listener's hand-off).
void AddSelectionEntry(platform::SocketHandle socket, const sessionCipher_t& cipher);
// A connection back from the world: enters the table in state 1 and is sent
// the character list. When the table is full the socket is closed. Any thread.
void ReturnToSelection(std::shared_ptr<gameClient_t> client);
// Entries in use.
std::uint32_t SelectionEntryCount();

// The handler of one deciphered sub-message during selection (class 0: the
// hello, type 2, and method calls, type 12). False ends the connection.
// Selection thread.
bool HandleSelectionMessage(const std::shared_ptr<gameClient_t>& client, const std::uint8_t* sub,
                            std::uint32_t size);
// One selection call; `args` are the n argument bytes after the block's
// leading byte. False when the call was ignored. Selection thread.
bool HandleSelectionCall(const std::shared_ptr<gameClient_t>& client, std::uint32_t method,
                         const std::uint8_t* args, std::uint32_t n);

// Senders; any thread.
void SendCharacterList(const std::shared_ptr<gameClient_t>& client);
// Method 41 on the slot's object: the slot's description, `record` null for
// an empty slot.
void SendSlotInfo(gameClient_t* client, std::uint32_t slot, const characterRecord_t* record);
void SendSelectionError(gameClient_t* client, std::int32_t code);

// Store completions, on the database thread. The context is a heap-allocated
// std::shared_ptr<gameClient_t>, which each deletes.
void OnSlotsListed(void* context, void* jobData);
void OnCharacterCreated(void* context, void* jobData);
void OnCharacterDeleted(void* context, void* jobData);
void OnCharacterSelected(void* context, void* jobData);
