// The stand-in's natives for cars and headings, registered beside the world's
// others (world_natives.h) with the same rules: each acts on World::Current(),
// and a call with too few arguments or a handle that names nothing (a car used
// after its deletion, say) changes nothing and is noted in the frame's faults.
// Asking whether a vehicle exists is the one question that is no misuse.
//
// Threading: the game's main thread, like every native of the game.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace gamehost {

class GameHost;

// Every car and heading native the world provides, by name.
const std::vector<std::string>& CarNativeNames();
// Registers each of them except the missing ones.
void RegisterCarNatives(GameHost& host, const std::set<std::string>& missing);
void UnregisterCarNatives(GameHost& host);

}  // namespace gamehost
