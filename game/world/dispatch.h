// Remote-method dispatch: a client's method call in the world reaches its
// handler here, through one table of {method, needs a player, handler}.
// Handlers decode their arguments with the value reader, ignore calls they
// cannot decode, and answer with method calls of their own. World thread.
#pragma once

#include <cstdint>

struct mapChannelClient_t;

void DispatchMethod(mapChannelClient_t* client, std::uint32_t method, const std::uint8_t* args,
                    std::uint32_t length);
