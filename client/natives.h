// The game natives the client calls. Invoke<Native::X>(args...) is the binding
// of every native of the table (client/native_table.h): it is checked against
// the native's row when it compiles (as many arguments, each of a C++ type
// that fits its kind), fills a NativeCallContext on the caller's stack, looks
// the handler up by name on every call (nothing is cached: the game owns its
// table), calls it, copies vector results back and returns slot 0 as the
// row's result. A native with arguments the client always fixes has a named
// binding below that supplies them. The script loop, the remote players and
// the HUD reach them through NativeWorld (client/native_world.h).
//
// Threading: the game's main thread only (the script fiber); bindings share no
// state. Failures: a native the game does not have is skipped silently and its
// binding returns 0 (false for a boolean), whatever the first argument was, so
// a missing DOES_CHAR_EXIST never reports a character that is not there. The
// callers go on as if it had run. No heap allocation per call.
#pragma once

#include <cstdint>

#include "client/game_world.h"  // kRemotePlayerModel, kStartingText
#include "client/native_table.h"
#include "vantor/native_call.h"

namespace orv::client {

// The bindings build their calls with the layer's one builder.
using ::NativeCall;

namespace natives_detail {
// The argument letters a C++ type may stand for (one slot each); handles are
// plain 32-bit integers, so an int fits a handle's row and a handle an int's.
template <typename T>
inline constexpr const char* kFits = "";
template <> inline constexpr const char* kFits<std::int32_t> = "ipvl";
template <> inline constexpr const char* kFits<std::uint32_t> = "u";
template <> inline constexpr const char* kFits<float> = "f";
template <> inline constexpr const char* kFits<bool> = "b";
template <> inline constexpr const char* kFits<const char*> = "s";
template <> inline constexpr const char* kFits<std::int32_t*> = "IPVL";
template <> inline constexpr const char* kFits<std::uint32_t*> = "U";
template <> inline constexpr const char* kFits<float*> = "F";

constexpr bool Among(const char* letters, char kind) {
  for (; *letters != '\0'; ++letters) {
    if (*letters == kind) return true;
  }
  return false;
}

template <Native N, typename... A>
constexpr bool Fits() {
  const NativeRow& row = RowOf(N);
  if (ArgumentCount(row) != sizeof...(A)) return false;
  [[maybe_unused]] std::size_t i = 0;
  return (Among(kFits<A>, row.args[i++]) && ...);
}

inline void Put(NativeCall& call, std::int32_t value) { call.Int(static_cast<std::uint32_t>(value)); }
inline void Put(NativeCall& call, std::uint32_t value) { call.Int(value); }
inline void Put(NativeCall& call, float value) { call.Float(value); }
inline void Put(NativeCall& call, bool value) { call.Bool(value); }
inline void Put(NativeCall& call, const void* address) { call.Pointer(address); }
}  // namespace natives_detail

// Calls native N with `args`, in its order. The result is the row's: nothing,
// an int, or a bool from slot 0's lowest byte.
template <Native N, typename... A>
auto Invoke(A... args) {
  static_assert(natives_detail::Fits<N, A...>(), "the arguments do not fit the native's row");
  NativeCall call;
  (natives_detail::Put(call, args), ...);
  const std::uint32_t slot = call.Invoke(RowOf(N).name);
  if constexpr (RowOf(N).result == Result::kBool) {
    return NativeCall::AsBool(slot);
  } else if constexpr (RowOf(N).result == Result::kInt) {
    return static_cast<std::int32_t>(slot);
  } else {
    static_cast<void>(slot);
  }
}

// Fixed: first argument 26, model kRemotePlayerModel, last flag false.
void CREATE_CHAR(float x, float y, float z, std::int32_t* ped);
// Fixed: last flag false.
bool IS_CHAR_IN_AREA_3D(std::int32_t ped, float x1, float y1, float z1, float x2, float y2, float z2);
// Fixed: fifth 2, sixth 45000.
void TASK_GO_STRAIGHT_TO_COORD(std::int32_t ped, float x, float y, float z);
// Fixed: sixth 4, eighth 1, ninth 5, tenth 10; the seventh is the caller's.
void TASK_CAR_MISSION_COORS_TARGET(std::int32_t ped, std::int32_t car, float x, float y, float z,
                                   float seventh);
// Fixed: third argument "STRING".
void DISPLAY_TEXT_WITH_LITERAL_STRING(float x, float y, const char* text);
// Fixed: "STRING", 2500, 0. The text is kStartingText (client/game_world.h)
// unless a status line (a failed join, a lost server) takes its place.
void PRINT_STRING_WITH_LITERAL_STRING_NOW(const char* text = kStartingText);
// Fixed: last flag true. The new vehicle's handle is written to `car`.
void CREATE_CAR(std::uint32_t model, float x, float y, float z, std::int32_t* car);

// Looks up every native of the table in the game and logs one line each:
// INFO "native NAME: found", or WARN "native NAME: lacking; FEATURE off" for
// an optional one and WARN "native NAME: lacking; multiplayer mode needs it"
// for a required one. Returns the first required native the game lacks, in
// the order of the rows, or null when it has them all.
const char* CheckNatives();
// True when the game has every native of the rows of `feature` (a feature no
// row names is not available).
bool FeatureAvailable(const char* feature);

}  // namespace orv::client
