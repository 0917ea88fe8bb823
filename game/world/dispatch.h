// Remote-method dispatch: a client's method call in the world reaches its
// handler here, through one table of {method, needs a player, handler}.
// A handler only decodes its arguments with the value reader and makes one
// call into the system whose rules decide (items, combat, effects, object
// use, ...); a call it cannot decode is ignored. World thread.
#pragma once

#include <cstdint>

struct mapChannelClient_t;

void DispatchMethod(mapChannelClient_t* client, std::uint32_t method, const std::uint8_t* args,
                    std::uint32_t length);
