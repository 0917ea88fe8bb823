// What the players see of each other and of the world objects: the grid's
// changes (grid.h) turned into messages. A player sees the 5 x 5 cells around
// its own; entering, crossing into another cell and leaving introduce or
// remove the players and objects that come into or go out of view, in both
// directions. World thread only.
#pragma once

#include <memory>

struct mapChannel_t;
struct mapChannelClient_t;
struct worldObject_t;

// Places a newly entered player (method 107, and the teleport command): the
// objects in view are shown to it, and it and the players around it are
// introduced to each other.
void EnterGrid(mapChannelClient_t* client);
// The 300 ms pass: MoveInGrid for every client of the channel.
void UpdateGrid(mapChannel_t* channel);
// Moves one player whose cell changed, with the leave and introduction
// messages of the cells that left and entered its view. Does nothing for a
// client without a player or with a lost connection.
void MoveInGrid(mapChannelClient_t* client);
// Removes a player that leaves the world; the players around it are told.
void LeaveGrid(mapChannelClient_t* client);
// Puts a world object into the grid, where the channel keeps it, and
// announces it to the observers of its cell. Returns the object.
worldObject_t* PlaceObject(mapChannel_t* channel, std::unique_ptr<worldObject_t> object);
// 5 / 49 and object / 243: one object shown to one client.
void SendObjectCreation(mapChannelClient_t* client, const worldObject_t* object);

// The orientation quaternion (qx, qy, qz, qw) of three object angles.
void ObjectQuaternion(float a, float b, float c, float out[4]);
