// Character selection: the connections that have their session key and are
// choosing a character. characterSelectionThread reads their frames, answers
// the hello with the account's character list and hands the selection calls
// to selection_calls.h. A selected character's connection moves, on its next
// readable event, to the arrival ring of its map's channel; the world gives
// connections back with ReturnToSelection.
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

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/owner_thread.h"
#include "common/spin_lock.h"
#include "common/wake_loop.h"
#include "game/net/game_client.h"
#include "game/select/account_bindings.h"

struct DataInterfaceWorkerThread_t;
struct channelLookup_t;

inline constexpr std::uint32_t kSelectionTableSize = 512;
// A connection that sends nothing for this long while choosing a character
// is closed, so idle connections cannot fill the table.
inline constexpr std::uint32_t kSelectionIdleMs = 30 * 60 * 1000;

// Objects of the selection protocol.
inline constexpr std::uint32_t kSelectionObject = 5;
inline constexpr std::uint32_t kWorldEntryObject = 6;
inline constexpr std::uint32_t kSlotObjectBase = 100;  // slot object: 100 + slot

enum selectionState_t : std::uint32_t {
  kSelectionNew = 0,
  kSelectionListed = 1,          // the hello was accepted and the list sent
  kSelectionEnteringWorld = 3,   // a character was selected
};

// What selection works with, from its owner.
struct selectionConfig_t {
  std::string accountUser;                      // given to every connection at the hello
  DataInterfaceWorkerThread_t* store = nullptr;  // the character store
  channelLookup_t* channels = nullptr;           // the world's channels, for the hand-off
  std::uint32_t idleMs = kSelectionIdleMs;
  const ms::Clock* clock = nullptr;  // the idle time's clock; the system's when null
  // Friends on the home network: a connection's hello binds it to the login
  // that let it in (account_bindings.h), whose account it then plays; one
  // that no login lets in is closed. `nextLogin` hands over the next login
  // told by the login server, false when none waits.
  bool homeNetwork = false;
  std::function<bool(accountLogin_t*)> nextLogin;
};

struct characterSelectionTable_t {
  ms::SpinLock lock;
  // Entries in use are packed at the front.
  std::shared_ptr<gameClient_t> entries[kSelectionTableSize] MS_GUARDED_BY(lock);
  std::uint32_t count MS_GUARDED_BY(lock) = 0;

  selectionConfig_t config;
  accountBindings_t bindings;  // selection thread only
  ms::WakeLoop loop;  // an added entry is polled at once; a stop ends the wait
  ms::OwnerThread owner;
  std::thread thread;
};

// Starts characterSelectionThread. False when it already runs or its wake
// cannot be made. Main thread.
bool StartCharacterSelection(characterSelectionTable_t* table, const selectionConfig_t& config);
// Stops and joins the thread, then closes and drops every entry. Main thread.
void StopCharacterSelection(characterSelectionTable_t* table);
// The thread body: until a stop is asked for, writes what each connection
// has queued, closes those idle past the limit or whose close was asked for,
// waits up to a second for a connection of the table to become readable,
// then serves each ready one.
void characterSelectionThread(characterSelectionTable_t* table);

// A connection whose key exchange is done: a new entry in state 0 with the
// socket and the cipher. When the table is full the socket is closed. Any
// thread; the listener's hand-off hook has this shape (context: the table).
void AddSelectionEntry(void* table, platform::SocketHandle socket, const sessionCipher_t& cipher);
// A connection back from the world: enters the table in state 1 and is sent
// the character list. When the table is full the socket is closed. Any
// thread; the world's hand-back hook has this shape (context: the table).
void ReturnToSelection(void* table, std::shared_ptr<gameClient_t> client);
// Entries in use.
std::uint32_t SelectionEntryCount(characterSelectionTable_t* table);

// The handler of one deciphered sub-message during selection (class 0: the
// hello, type 2, and method calls, type 12). False ends the connection.
// Selection thread.
bool HandleSelectionMessage(characterSelectionTable_t* table, const std::shared_ptr<gameClient_t>& client,
                            const std::uint8_t* sub, std::uint32_t size);
