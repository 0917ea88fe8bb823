// The control point: a world object (class 3814) that a player captures by
// using it for ten seconds without letting go; each full capture flips
// whether it is owned. World thread only.
#pragma once

struct mapChannelClient_t;
struct worldObject_t;

inline constexpr int kControlPointClass = 3814;
inline constexpr int kCaptureMs = 10000;

// Places a new control point where the player stands and shows it to the
// observers of its cell (the ".ccp" command). Null, with nothing placed, when
// the channel already holds kMaxObjectsPerChannel objects.
worldObject_t* SpawnControlPoint(mapChannelClient_t* client);
// Whether a control point is owned now (after an odd number of captures).
bool ControlPointOwned(const worldObject_t* object);
