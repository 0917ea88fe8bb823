// The database behind the store: opening it (for a file: the lock held for
// the run, the check and repair, the copy at start and the layout steps),
// keeping a file database in place and copied while the store runs, and
// closing it (with a last copy).
//
// Threads: the open functions run on the thread that starts the store,
// before the worker; the rest on the worker thread. Calls go one way: the
// store calls these, these never push to the store.
#pragma once

#include <cstdint>
#include <string>

#include "game/store/character_store.h"

// The characters table as it is first made.
extern const char* const kCreateCharactersTable;

// Opens `name` (":memory:" or an SQLite URI) into worker->database.
bool OpenMemoryDatabase(DataInterfaceWorkerThread_t* worker, const char* name, std::string* error);
// Opens the file `name`: takes its lock (refused while another copy of the
// program holds it, by this name or another, before anything is touched),
// refuses a missing file whose copies are there, removes copies cut short,
// checks the file and puts the newest good copy in place of a damaged one,
// copies it when it changed since its newest copy, and brings its layout up
// to date. A file from a newer layout is refused and left alone. False with
// the reason in `error`.
bool OpenFileDatabase(DataInterfaceWorkerThread_t* worker, const char* name, std::string* error);
// The lock of a file database for as long as a program uses it:
// `<resolved path>.lock` (a symbolic link leads to the same name) and, when
// the file exists, a lock on the file itself (which a hard link reaches
// too). kHeld, with the line to show in `error`, while another copy of the
// program holds either; kCannotLock when the lock file cannot be made.
enum class DatabaseLockResult { kTaken, kHeld, kCannotLock };
DatabaseLockResult TakeDatabaseLock(const std::string& database, databaseLock_t* lock, std::string* error);
// Lets go of both and removes the lock file: a clean end leaves none.
void ReleaseDatabaseLock(databaseLock_t* lock);

// True for a name that is a file on disk (not ":memory:" or a URI).
bool IsFileDatabaseName(const char* name);

// Milliseconds until the next periodic copy may be due.
std::uint32_t MsUntilCopy(const DataInterfaceWorkerThread_t* worker);
// Before each job of a file database: a file deleted or replaced under the
// program is written again from the open connection (with a red line), and
// a copy is made when one is due and something was written since the last.
void KeepDatabaseFile(DataInterfaceWorkerThread_t* worker);
// Makes a copy of a file database now, whatever was saved, and logs its
// name (or why none was made). Worker thread; QueueCopyNow asks for it.
void CopyDatabaseNow(DataInterfaceWorkerThread_t* worker);
// Makes the copy of the stop (when something was written since the last),
// closes the connection, notes when the newest copy holds what the file
// holds, and releases the file's locks.
void CloseDatabase(DataInterfaceWorkerThread_t* worker);
