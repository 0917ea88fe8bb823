// Reading what follows a command's word, for the chat commands and the
// window's commands alike, and the few helpers both kinds share. Numbers are
// read as the C library reads them (leading spaces, a sign, digits up to the
// first other character), with one difference: a number too large for its
// type stops at the type's bound instead of overflowing. World thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct mapChannelClient_t;
struct mapChannelList_t;

namespace commands {

// Scanning in the manner of the C library's formatted input: each reader
// skips leading white space and moves *p past what it read; false when no
// field was there.
bool ScanInt(const char** p, std::int32_t* out);       // %d
bool ScanAnyBase(const char** p, std::int32_t* out);   // %i: 0x hexadecimal, 0 octal
bool ScanUnsigned(const char** p, std::uint32_t* out); // %u
// A whole number: 0 when there is none.
std::int32_t WholeNumber(const char* text);
// The words of `text` split at spaces (runs of spaces count as one).
std::vector<std::string> Words(const char* text);
// The next word (up to a space or tab) of *p, moving *p past it; false when none.
bool ScanWordOf(const char** p, std::string* out);
// A word that is a whole number in [low, high], written in decimal with an
// optional sign and nothing else.
bool WholeNumberIn(const std::string& word, std::int64_t low, std::int64_t high, std::int64_t* out);
// A finite float read from the start of `word` (%f).
bool ScanFiniteFloat(const char* word, float* out);

// A window command's answer: one log line.
void Reply(const std::string& line);
// The players in the world that are not leaving (bots are no players here).
std::vector<mapChannelClient_t*> PlayersOf(mapChannelList_t* world);
const char* NameOf(const mapChannelClient_t* client);

}  // namespace commands
