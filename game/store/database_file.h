// The database behind the store: opening it (for a file: the lock held for
// the run, the check and repair, the copy at start and the layout steps),
// keeping a file database in place and copied while the store runs, and
// closing it (with a last copy).
//
// Threads: the open functions run on the thread that starts the store,
// before the worker; the rest on the worker thread.
#pragma once

#include <cstdint>
#include <string>

#include "game/store/character_store.h"

// The characters table as it is first made.
extern const char* const kCreateCharactersTable;

// Opens `name` (":memory:" or an SQLite URI) into worker->database.
bool OpenMemoryDatabase(DataInterfaceWorkerThread_t* worker, const char* name, std::string* error);
// Opens the file `name`: takes `<name>.lock` (refused while another copy of
// the program holds it, before anything is touched), removes copies cut
// short, checks the file and puts the newest good copy in place of a damaged
// one, copies it, and brings its layout up to date. A file from a newer
// layout is refused and left alone. False with the reason in `error`.
bool OpenFileDatabase(DataInterfaceWorkerThread_t* worker, const char* name, std::string* error);
// True for a name that is a file on disk (not ":memory:" or a URI).
bool IsFileDatabaseName(const char* name);

// Milliseconds until the next periodic copy may be due.
std::uint32_t MsUntilCopy(const DataInterfaceWorkerThread_t* worker);
// Before each job of a file database: a file deleted or replaced under the
// program is written again from the open connection (with a red line), and
// a copy is made when one is due and something was written since the last.
void KeepDatabaseFile(DataInterfaceWorkerThread_t* worker);
// Queues a copy of a file database made now, whatever was saved; the worker
// logs the copy's name (or why none was made). False when the ring is full.
// Never waits: any thread.
bool QueueCopyNow(DataInterfaceWorkerThread_t* worker);
// Makes the copy of the stop (when something was written since the last),
// closes the connection and releases the file's lock.
void CloseDatabase(DataInterfaceWorkerThread_t* worker);
