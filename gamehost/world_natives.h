// The natives of the stand-in's world, registered with the host by name from
// the client's table of natives (which also says how many arguments each
// takes); the handlers of cars and headings are in car_natives.h, registered
// here with the others. Each handler reads its arguments from the call
// record, acts on World::Current() and writes its result into slot 0 through
// the record's result pointer, as the game's handlers do. A call with fewer
// arguments than the native takes, or made while no World exists, changes
// nothing and (with a World) is noted in the frame's faults.
//
// Threading: the game's main thread, like every native of the game.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace gamehost {

class GameHost;

// Every native the world provides, by name, in the order of the client's
// table of natives (client/native_table.h).
const std::vector<std::string>& WorldNativeNames();
// The natives of that table the world has no handler for: a game run on the
// stand-in lacks them, and the client's check at F1 says so.
const std::vector<std::string>& NativesTheWorldLacks();
// Registers each native of the table the world provides, except the missing
// ones; a name in `missing` that the world does not provide is ignored.
void RegisterWorldNatives(GameHost& host, const std::set<std::string>& missing);
void UnregisterWorldNatives(GameHost& host);

}  // namespace gamehost
