// The game natives the client calls, one small binding each. A binding fills a
// NativeCallContext on the caller's stack, looks the handler up by name on
// every call (nothing is cached: the game owns its table), calls it, copies
// vector results back and returns slot 0. The script loop, the remote
// players and the HUD reach them through NativeWorld (client/native_world.h).
//
// Threading: the game's main thread only (the script fiber); bindings share no
// state. Failures: a native the game does not have is skipped silently and its
// binding returns 0 (false for a boolean), whatever the first argument was, so
// a missing DOES_CHAR_EXIST never reports a character that is not there. The
// callers go on as if it had run. No heap allocation per call.
#pragma once

#include <cstdint>

#include "client/game_world.h"  // kRemotePlayerModel
#include "vantor/native_call.h"

namespace orv::client {

// The bindings build their calls with the layer's one builder.
using ::NativeCall;

// Natives of one shape share a binding that takes the native's name.
namespace native_name {
constexpr char kGetPlayerId[] = "GET_PLAYER_ID";
constexpr char kClearPedNonCreationArea[] = "CLEAR_PED_NON_CREATION_AREA";
constexpr char kClearPedNonRemovalArea[] = "CLEAR_PED_NON_REMOVAL_AREA";
constexpr char kDoesCharExist[] = "DOES_CHAR_EXIST";
constexpr char kIsCharOnScreen[] = "IS_CHAR_ON_SCREEN";
constexpr char kIsCharInAnyCar[] = "IS_CHAR_IN_ANY_CAR";
constexpr char kIsCharDucking[] = "IS_CHAR_DUCKING";
constexpr char kIsCharOnFoot[] = "IS_CHAR_ON_FOOT";
constexpr char kIsCharInAir[] = "IS_CHAR_IN_AIR";
constexpr char kSwitchRandomTrains[] = "SWITCH_RANDOM_TRAINS";
constexpr char kSwitchRandomBoats[] = "SWITCH_RANDOM_BOATS";
constexpr char kSwitchArrowAboveBlippedPickups[] = "SWITCH_ARROW_ABOVE_BLIPPED_PICKUPS";
constexpr char kSwitchAmbientPlanes[] = "SWITCH_AMBIENT_PLANES";
constexpr char kAllowEmergencyServices[] = "ALLOW_EMERGENCY_SERVICES";
constexpr char kSetNoResprays[] = "SET_NO_RESPRAYS";
constexpr char kTaskToggleDuck[] = "TASK_TOGGLE_DUCK";
constexpr char kTaskJump[] = "TASK_JUMP";
}  // namespace native_name

std::uint32_t CallNoArguments(const char* name);               // GET_PLAYER_ID, CLEAR_PED_NON_*
bool CallCharTest(const char* name, std::int32_t ped);          // DOES_CHAR_EXIST, IS_CHAR_*
std::uint32_t CallSwitch(const char* name, bool value);         // SWITCH_*, ALLOW_*, SET_NO_RESPRAYS
std::uint32_t CallCharAndBool(const char* name, std::int32_t ped, bool value);  // TASK_TOGGLE_DUCK, TASK_JUMP

std::int32_t CONVERT_INT_TO_PLAYERINDEX(std::int32_t playerId);
void GET_PLAYER_CHAR(std::int32_t playerIndex, std::int32_t* ped);
void SET_PLAYER_CONTROL(std::int32_t playerIndex, bool enable);
// Fixed: first argument 26, model kRemotePlayerModel, last flag false.
void CREATE_CHAR(float x, float y, float z, std::int32_t* ped);
void DELETE_CHAR(std::int32_t* ped);
void SET_CHAR_COORDINATES(std::int32_t ped, float x, float y, float z);
void GET_CHAR_COORDINATES(std::int32_t ped, float* x, float* y, float* z);
// Fixed: last flag false.
bool IS_CHAR_IN_AREA_3D(std::int32_t ped, float x1, float y1, float z1, float x2, float y2, float z2);
// Fixed: fifth 2, sixth 45000.
void TASK_GO_STRAIGHT_TO_COORD(std::int32_t ped, float x, float y, float z);
// Fixed: sixth 4, eighth 1, ninth 5, tenth 10; the seventh is the caller's.
void TASK_CAR_MISSION_COORS_TARGET(std::int32_t ped, std::int32_t car, float x, float y, float z,
                                   float seventh);
void GET_CAR_CHAR_IS_USING(std::int32_t ped, std::int32_t* car);
void REQUEST_MODEL(std::uint32_t model);
bool HAS_MODEL_LOADED(std::uint32_t model);
void ADD_BLIP_FOR_CHAR(std::int32_t ped, std::int32_t* blip);
void SET_TEXT_SCALE(float xScale, float yScale);
void SET_TEXT_COLOUR(std::int32_t red, std::int32_t green, std::int32_t blue, std::int32_t alpha);
// Fixed: third argument "STRING".
void DISPLAY_TEXT_WITH_LITERAL_STRING(float x, float y, const char* text);
// Fixed: "STRING", 2500, 0. The text is kStartingText (client/game_world.h)
// unless a status line (a failed join, a lost server) takes its place.
void PRINT_STRING_WITH_LITERAL_STRING_NOW(const char* text = kStartingText);

// Every native multiplayer mode cannot do without, in the order they are
// checked: the local player, the other players' characters, the texts. The
// world switches, the status print and the map blip are left out: without
// them the mode still works, only less tidily.
extern const char* const kRequiredNatives[];
extern const int kRequiredNativeCount;
// The first of kRequiredNatives the game lacks, or null when it has them all.
const char* FirstMissingNative();

}  // namespace orv::client
