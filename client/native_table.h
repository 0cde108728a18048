// Every game native the client may call, one row each: its name, its
// arguments' kinds in call order, its result and whether multiplayer mode
// cannot do without it or only one feature needs it. The bindings
// (client/natives.h: Invoke checks each call against its row when it
// compiles), the check at F1 (CheckNatives), the client's test double of the
// game (client/test_game.h: each call's slots against the row) and the
// stand-in game's registration (gamehost/world_natives.cpp) all read these
// rows. A new native is a new enumerator and its row at the same place, plus
// its use; where the stand-in has no handler for it, its registration lists
// it as lacking.
//
// Argument letters, one per 4-byte slot:
//   'i' int   'u' unsigned int (a model is its 32-bit name hash)   'f' float
//   'b' bool (the slot's lowest byte; the rest cleared)   's' string
//   'p' character (Ped)   'v' vehicle   'l' map marker (blip): handles, 32-bit
//   upper case: a pointer the native writes through: 'I' int*, 'U' unsigned*,
//   'F' float*, 'P' Ped*, 'V' vehicle*, 'L' blip*.
//
// Threading: constants only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::client {

// The natives, in the order of their rows. Named as the game names them.
enum class Native : std::uint8_t {
  // Multiplayer mode needs these, in the order F1 checks them: the local
  // player, the other players' characters, the texts.
  GET_PLAYER_ID,
  CONVERT_INT_TO_PLAYERINDEX,
  GET_PLAYER_CHAR,
  SET_PLAYER_CONTROL,
  GET_CHAR_COORDINATES,
  IS_CHAR_DUCKING,
  IS_CHAR_ON_FOOT,
  IS_CHAR_IN_AIR,
  REQUEST_MODEL,
  HAS_MODEL_LOADED,
  CREATE_CHAR,
  DELETE_CHAR,
  DOES_CHAR_EXIST,
  SET_CHAR_COORDINATES,
  IS_CHAR_IN_AREA_3D,
  IS_CHAR_IN_ANY_CAR,
  GET_CAR_CHAR_IS_USING,
  TASK_GO_STRAIGHT_TO_COORD,
  TASK_CAR_MISSION_COORS_TARGET,
  TASK_TOGGLE_DUCK,
  TASK_JUMP,
  IS_CHAR_ON_SCREEN,
  SET_TEXT_SCALE,
  SET_TEXT_COLOUR,
  DISPLAY_TEXT_WITH_LITERAL_STRING,
  // Without these the mode still works, only less tidily.
  ADD_BLIP_FOR_CHAR,
  PRINT_STRING_WITH_LITERAL_STRING_NOW,
  SWITCH_RANDOM_TRAINS,
  SWITCH_RANDOM_BOATS,
  SWITCH_ARROW_ABOVE_BLIPPED_PICKUPS,
  SWITCH_AMBIENT_PLANES,
  CLEAR_PED_NON_CREATION_AREA,
  CLEAR_PED_NON_REMOVAL_AREA,
  ALLOW_EMERGENCY_SERVICES,
  SET_NO_RESPRAYS,
  // Beyond the client's first natives: cars, headings, screen effects.
  CREATE_CAR,
  DELETE_CAR,
  DOES_VEHICLE_EXIST,
  WARP_CHAR_INTO_CAR,
  TASK_LEAVE_CAR,
  IS_CHAR_IN_CAR,
  GET_CAR_MODEL,
  GET_CAR_HEADING,
  SET_CAR_HEADING,
  SET_CAR_COORDINATES,
  GET_CHAR_HEADING,
  SET_CHAR_HEADING,
  ADD_BLIP_FOR_COORD,
  REMOVE_BLIP,
  CHANGE_BLIP_COLOUR,
  SET_TEXT_CENTRE,
};
constexpr std::size_t kNativeCount = static_cast<std::size_t>(Native::SET_TEXT_CENTRE) + 1;

// What a native leaves in slot 0 for its caller.
enum class Result : std::uint8_t {
  kNone,  // nothing the caller reads
  kInt,   // a 32-bit integer
  kBool,  // a boolean in the slot's lowest byte
};

// A row's need: multiplayer mode's own (no feature), or one feature's.
constexpr const char* kRequired = nullptr;
// The features of the optional rows; a feature is on while the game has
// every native of its rows.
constexpr char kPlayerMarkers[] = "player markers";
constexpr char kStatusLines[] = "status lines";
constexpr char kWorldSwitches[] = "world switches";
constexpr char kCars[] = "cars";
constexpr char kHeadings[] = "headings";
constexpr char kMapMarkers[] = "map markers";
constexpr char kCentredTexts[] = "centred texts";

struct NativeRow {
  Native native;
  const char* name;     // the game's name of the native
  const char* args;     // one letter per argument, in call order (see above)
  Result result;
  const char* feature;  // kRequired, or the one feature that needs it
};

// clang-format off
inline constexpr NativeRow kNativeRows[kNativeCount] = {
  // native                                    name                                    args          result          need
  {Native::GET_PLAYER_ID,                    "GET_PLAYER_ID",                        "",           Result::kInt,  kRequired},
  {Native::CONVERT_INT_TO_PLAYERINDEX,       "CONVERT_INT_TO_PLAYERINDEX",           "i",          Result::kInt,  kRequired},
  {Native::GET_PLAYER_CHAR,                  "GET_PLAYER_CHAR",                      "iP",         Result::kNone, kRequired},
  {Native::SET_PLAYER_CONTROL,               "SET_PLAYER_CONTROL",                   "ib",         Result::kNone, kRequired},
  {Native::GET_CHAR_COORDINATES,             "GET_CHAR_COORDINATES",                 "pFFF",       Result::kNone, kRequired},
  {Native::IS_CHAR_DUCKING,                  "IS_CHAR_DUCKING",                      "p",          Result::kBool, kRequired},
  {Native::IS_CHAR_ON_FOOT,                  "IS_CHAR_ON_FOOT",                      "p",          Result::kBool, kRequired},
  {Native::IS_CHAR_IN_AIR,                   "IS_CHAR_IN_AIR",                       "p",          Result::kBool, kRequired},
  {Native::REQUEST_MODEL,                    "REQUEST_MODEL",                        "u",          Result::kNone, kRequired},
  {Native::HAS_MODEL_LOADED,                 "HAS_MODEL_LOADED",                     "u",          Result::kBool, kRequired},
  {Native::CREATE_CHAR,                      "CREATE_CHAR",                          "iufffPb",    Result::kNone, kRequired},
  {Native::DELETE_CHAR,                      "DELETE_CHAR",                          "P",          Result::kNone, kRequired},
  {Native::DOES_CHAR_EXIST,                  "DOES_CHAR_EXIST",                      "p",          Result::kBool, kRequired},
  {Native::SET_CHAR_COORDINATES,             "SET_CHAR_COORDINATES",                 "pfff",       Result::kNone, kRequired},
  {Native::IS_CHAR_IN_AREA_3D,               "IS_CHAR_IN_AREA_3D",                   "pffffffb",   Result::kBool, kRequired},
  {Native::IS_CHAR_IN_ANY_CAR,               "IS_CHAR_IN_ANY_CAR",                   "p",          Result::kBool, kRequired},
  {Native::GET_CAR_CHAR_IS_USING,            "GET_CAR_CHAR_IS_USING",                "pV",         Result::kNone, kRequired},
  {Native::TASK_GO_STRAIGHT_TO_COORD,        "TASK_GO_STRAIGHT_TO_COORD",            "pfffii",     Result::kNone, kRequired},
  {Native::TASK_CAR_MISSION_COORS_TARGET,    "TASK_CAR_MISSION_COORS_TARGET",        "pvfffifiii", Result::kNone, kRequired},
  {Native::TASK_TOGGLE_DUCK,                 "TASK_TOGGLE_DUCK",                     "pb",         Result::kInt,  kRequired},
  {Native::TASK_JUMP,                        "TASK_JUMP",                            "pb",         Result::kInt,  kRequired},
  {Native::IS_CHAR_ON_SCREEN,                "IS_CHAR_ON_SCREEN",                    "p",          Result::kBool, kRequired},
  {Native::SET_TEXT_SCALE,                   "SET_TEXT_SCALE",                       "ff",         Result::kNone, kRequired},
  {Native::SET_TEXT_COLOUR,                  "SET_TEXT_COLOUR",                      "iiii",       Result::kNone, kRequired},
  {Native::DISPLAY_TEXT_WITH_LITERAL_STRING, "DISPLAY_TEXT_WITH_LITERAL_STRING",     "ffss",       Result::kNone, kRequired},
  {Native::ADD_BLIP_FOR_CHAR,                "ADD_BLIP_FOR_CHAR",                    "pL",         Result::kNone, kPlayerMarkers},
  {Native::PRINT_STRING_WITH_LITERAL_STRING_NOW, "PRINT_STRING_WITH_LITERAL_STRING_NOW", "ssii",     Result::kNone, kStatusLines},
  {Native::SWITCH_RANDOM_TRAINS,             "SWITCH_RANDOM_TRAINS",                 "b",          Result::kInt,  kWorldSwitches},
  {Native::SWITCH_RANDOM_BOATS,              "SWITCH_RANDOM_BOATS",                  "b",          Result::kInt,  kWorldSwitches},
  {Native::SWITCH_ARROW_ABOVE_BLIPPED_PICKUPS, "SWITCH_ARROW_ABOVE_BLIPPED_PICKUPS", "b",          Result::kInt,  kWorldSwitches},
  {Native::SWITCH_AMBIENT_PLANES,            "SWITCH_AMBIENT_PLANES",                "b",          Result::kInt,  kWorldSwitches},
  {Native::CLEAR_PED_NON_CREATION_AREA,      "CLEAR_PED_NON_CREATION_AREA",          "",           Result::kInt,  kWorldSwitches},
  {Native::CLEAR_PED_NON_REMOVAL_AREA,       "CLEAR_PED_NON_REMOVAL_AREA",           "",           Result::kInt,  kWorldSwitches},
  {Native::ALLOW_EMERGENCY_SERVICES,         "ALLOW_EMERGENCY_SERVICES",             "b",          Result::kInt,  kWorldSwitches},
  {Native::SET_NO_RESPRAYS,                  "SET_NO_RESPRAYS",                      "b",          Result::kInt,  kWorldSwitches},
  // The shapes of the rows below are assumed: they are taken as the game's
  // script community documents them and cannot be checked here, where neither
  // the game nor a record of its calls is at hand (the stand-in answers what
  // these rows say). A wrong shape would show only in the real game.
  {Native::CREATE_CAR,                       "CREATE_CAR",                           "ufffVb",     Result::kNone, kCars},
  {Native::DELETE_CAR,                       "DELETE_CAR",                           "V",          Result::kNone, kCars},
  {Native::DOES_VEHICLE_EXIST,               "DOES_VEHICLE_EXIST",                   "v",          Result::kBool, kCars},
  {Native::WARP_CHAR_INTO_CAR,               "WARP_CHAR_INTO_CAR",                   "pv",         Result::kNone, kCars},
  {Native::TASK_LEAVE_CAR,                   "TASK_LEAVE_CAR",                       "pv",         Result::kNone, kCars},
  {Native::IS_CHAR_IN_CAR,                   "IS_CHAR_IN_CAR",                       "pv",         Result::kBool, kCars},
  {Native::GET_CAR_MODEL,                    "GET_CAR_MODEL",                        "vU",         Result::kNone, kCars},
  {Native::GET_CAR_HEADING,                  "GET_CAR_HEADING",                      "vF",         Result::kNone, kCars},
  {Native::SET_CAR_HEADING,                  "SET_CAR_HEADING",                      "vf",         Result::kNone, kCars},
  {Native::SET_CAR_COORDINATES,              "SET_CAR_COORDINATES",                  "vfff",       Result::kNone, kCars},
  {Native::GET_CHAR_HEADING,                 "GET_CHAR_HEADING",                     "pF",         Result::kNone, kHeadings},
  {Native::SET_CHAR_HEADING,                 "SET_CHAR_HEADING",                     "pf",         Result::kNone, kHeadings},
  {Native::ADD_BLIP_FOR_COORD,               "ADD_BLIP_FOR_COORD",                   "fffL",       Result::kNone, kMapMarkers},
  {Native::REMOVE_BLIP,                      "REMOVE_BLIP",                          "l",          Result::kNone, kMapMarkers},
  {Native::CHANGE_BLIP_COLOUR,               "CHANGE_BLIP_COLOUR",                   "li",         Result::kNone, kMapMarkers},
  {Native::SET_TEXT_CENTRE,                  "SET_TEXT_CENTRE",                      "b",          Result::kNone, kCentredTexts},
};
// clang-format on

constexpr const NativeRow& RowOf(Native native) { return kNativeRows[static_cast<std::size_t>(native)]; }

// The number of arguments of a row.
constexpr std::size_t ArgumentCount(const NativeRow& row) {
  std::size_t n = 0;
  while (row.args[n] != '\0') ++n;
  return n;
}
// True for the argument letters of a pointer the native writes through.
constexpr bool IsOut(char kind) {
  return kind == 'I' || kind == 'U' || kind == 'F' || kind == 'P' || kind == 'V' || kind == 'L';
}
// True for the letters whose slot holds an address: the out-pointers and strings.
constexpr bool IsAddress(char kind) { return IsOut(kind) || kind == 's'; }

namespace native_rows_detail {
// One native call record holds this many argument slots.
constexpr std::size_t kMaxArguments = 16;
constexpr char kLetters[] = "iufbspvlIUFPVL";

constexpr bool Same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
constexpr bool Known(char kind) {
  for (const char* k = kLetters; *k != '\0'; ++k) {
    if (*k == kind) return true;
  }
  return false;
}
constexpr bool InOrder() {
  for (std::size_t i = 0; i < kNativeCount; ++i) {
    if (static_cast<std::size_t>(kNativeRows[i].native) != i) return false;
  }
  return true;
}
constexpr bool NamesDiffer() {
  for (std::size_t i = 0; i < kNativeCount; ++i) {
    for (std::size_t j = i + 1; j < kNativeCount; ++j) {
      if (Same(kNativeRows[i].name, kNativeRows[j].name)) return false;
    }
  }
  return true;
}
constexpr bool ArgumentsFitARecord() {
  for (const NativeRow& row : kNativeRows) {
    if (ArgumentCount(row) > kMaxArguments) return false;
    for (const char* k = row.args; *k != '\0'; ++k) {
      if (!Known(*k)) return false;
    }
  }
  return true;
}
constexpr bool FeaturesAreNamed() {
  for (const NativeRow& row : kNativeRows) {
    if (row.feature != kRequired && row.feature[0] == '\0') return false;
  }
  return true;
}
}  // namespace native_rows_detail

static_assert(native_rows_detail::InOrder(), "kNativeRows[n] is the row of native n");
static_assert(native_rows_detail::NamesDiffer(), "one row per native");
static_assert(native_rows_detail::ArgumentsFitARecord(), "known argument letters, at most 16 slots");
static_assert(native_rows_detail::FeaturesAreNamed(), "an optional native names its feature");

}  // namespace orv::client
