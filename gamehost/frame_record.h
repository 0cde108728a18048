// What the player saw in one frame, as one line of JSON:
//   {"frame":12,"clock":1192,
//    "player":{"id":0,"index":0,"char":1,"control":true},
//    "chars":[{"handle":1,"local":true,"x":..,"y":..,"z":..,"heading":..,"ducking":false,
//              "inAir":false,"inVehicle":false,"onScreen":true,"blip":0,"vehicle":0}],
//    "cars":[{"handle":4,"model":1264341792,"x":..,"y":..,"z":..,"heading":..,"driver":1}],
//    "blips":[{"handle":5,"char":2},{"handle":9,"char":0,"x":..,"y":..,"z":..,"colour":5}],
//    "texts":[{"x":..,"y":..,"sx":..,"sy":..,"r":..,"g":..,"b":..,"a":..,"centre":true,"text":".."}],
//    "prints":[{"text":"..","ms":2500}],
//    "switches":{"SET_NO_RESPRAYS":true},
//    "faults":[".."],                       (only when a caller misused a native)
//    "notices":[{"title":"..","text":".."}]} (only in the frame in which the system
//                                            put up a notice over the game)
// Characters, cars and blips in handle order (a model as its unsigned hash,
// a heading in degrees, a driver 0 when none; a blip's place and colour only
// for one at a place, char 0; "centre" only for a centred text; whether the
// player has control is "player"."control"), texts and prints in call
// order, switches by name (only those ever set). A text is the game's bytes, each
// written as one JSON character U+0000..U+00FF, so no byte is lost: printable
// ASCII as itself, '"' and '\' escaped, every other byte as \u00XX.
// Floats are written with %g; a value that is not finite is written as null.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace gamehost {

class World;

// Appends `bytes` as a JSON string (with its quotes) to *out.
void AppendJsonBytes(const std::string& bytes, std::string* out);
// One line, without the line end.
std::string FrameRecordLine(int frame, std::uint32_t clock, const World& world);

}  // namespace gamehost
