// How many characters the store holds, asked once at start-up so the log can
// say that progress is kept.
#pragma once

#include <cstdint>

#include "game/store/character_store.h"

// Runs the count as a job on the running store and waits for it. False when
// the store does not run or the table cannot be read. Not from the worker
// thread (it would wait for itself).
bool CountCharacters(DataInterfaceWorkerThread_t* store, std::int64_t* count);
