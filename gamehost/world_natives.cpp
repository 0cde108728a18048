#include "gamehost/world_natives.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "client/native_table.h"
#include "gamehost/car_natives.h"
#include "gamehost/game_host.h"
#include "gamehost/native_args.h"
#include "gamehost/world.h"
#include "vantor/native_call_context.h"

namespace gamehost {
namespace {

using native_args::Call;
using native_args::WriteOut;
using orv::client::kNativeRows;
using orv::client::Native;
using orv::client::NativeRow;
using orv::client::RowOf;

// --- the player ----------------------------------------------------------------

void GetPlayerId(NativeCallContext* context) {
  Call call(context, Native::GET_PLAYER_ID);
  // Writes the configured player id, the same for every caller.
  if (World* w = call.world()) call.Return(static_cast<std::uint32_t>(w->Options().playerId));
}

// Another id has no player in this world; it gives back the id itself.
void ConvertIntToPlayerIndex(NativeCallContext* context) {
  Call call(context, Native::CONVERT_INT_TO_PLAYERINDEX);
  World* w = call.world();
  if (w != nullptr && call.Int(0) == w->Options().playerId) call.Return(w->Options().playerIndex);
}

void GetPlayerChar(NativeCallContext* context) {
  Call call(context, Native::GET_PLAYER_CHAR);
  World* w = call.world();
  if (w == nullptr) return;
  // Only the configured player index has a character; any other index is a fault and writes 0.
  const bool own = call.Int(0) == w->Options().playerIndex;
  if (!own) w->Fault("GET_PLAYER_CHAR: no player " + std::to_string(call.Int(0)));
  WriteOut(call.Pointer<std::int32_t>(1), own ? w->LocalCharacter() : 0);
}

void SetPlayerControl(NativeCallContext* context) {
  Call call(context, Native::SET_PLAYER_CONTROL);
  World* w = call.world();
  if (w != nullptr && call.Int(0) == w->Options().playerIndex) w->SetPlayerControl(call.Bool(1));
}

// --- characters --------------------------------------------------------------

void CreateChar(NativeCallContext* context) {
  Call call(context, Native::CREATE_CHAR);
  World* w = call.world();
  if (w == nullptr) return;
  // Slot 1 is the model, slots 2-4 the point, slot 5 the out handle. A model not yet loaded gives
  // handle 0.
  const int handle = w->CreateCharacter(call.Word(1), call.Point(2));
  if (handle == 0) w->Fault("CREATE_CHAR: model " + std::to_string(call.Word(1)) + " has not loaded");
  // Written even on failure, so the caller's variable holds 0 rather than an old value.
  WriteOut(call.Pointer<std::int32_t>(5), handle);
}

// The caller's handle variable is set to 0: the handle names nothing any more.
void DeleteChar(NativeCallContext* context) {
  Call call(context, Native::DELETE_CHAR);
  World* w = call.world();
  // The handle is read through the caller's pointer, so a null pointer leaves nothing to delete or
  // clear.
  std::int32_t* handle = call.Pointer<std::int32_t>(0);
  if (w == nullptr || handle == nullptr) return;
  if (!w->DeleteCharacter(*handle)) w->Fault("DELETE_CHAR: no character " + std::to_string(*handle));
  *handle = 0;
}

void SetCharCoordinates(NativeCallContext* context) {
  Call call(context, Native::SET_CHAR_COORDINATES);
  if (call.world() == nullptr) return;
  if (Character* c = call.Char(0)) call.world()->Place(*c, call.Point(1));
}

void GetCharCoordinates(NativeCallContext* context) {
  Call call(context, Native::GET_CHAR_COORDINATES);
  if (call.world() == nullptr) return;
  if (const Character* c = call.Char(0)) {
    WriteOut(call.Pointer<float>(1), c->pos.x);
    WriteOut(call.Pointer<float>(2), c->pos.y);
    WriteOut(call.Pointer<float>(3), c->pos.z);
  }
}

// Order of the bounds does not matter: Between(5, 10, 0) is true. The ends count as inside.
bool Between(float v, float a, float b) { return v >= std::min(a, b) && v <= std::max(a, b); }

void IsCharInArea3d(NativeCallContext* context) {
  Call call(context, Native::IS_CHAR_IN_AREA_3D);
  if (call.world() == nullptr) return;
  const Character* c = call.Char(0);
  // Two opposite corners, slots 1-3 and 4-6, in either order. A character at (1,1,1) is inside
  // corners (0,0,0) and (2,2,2), and also inside (2,2,2) and (0,0,0).
  const Vec3 a = call.Point(1), b = call.Point(4);
  call.ReturnBool(c != nullptr && Between(c->pos.x, a.x, b.x) && Between(c->pos.y, a.y, b.y) &&
                  Between(c->pos.z, a.z, b.z));
}

void TaskGoStraightToCoord(NativeCallContext* context) {
  Call call(context, Native::TASK_GO_STRAIGHT_TO_COORD);
  if (call.world() == nullptr) return;
  if (Character* c = call.Char(0)) call.world()->Walk(*c, call.Point(1));
}

void TaskCarMissionCoorsTarget(NativeCallContext* context) {
  Call call(context, Native::TASK_CAR_MISSION_COORS_TARGET);
  World* w = call.world();
  if (w == nullptr) return;
  Character* c = call.Char(0);
  if (c == nullptr) return;
  // The vehicle in slot 1 must be the one the character sits in. On a mismatch or on foot it is a
  // fault and no drive is given.
  if (c->vehicle == 0 || c->vehicle != call.Int(1)) {
    w->Fault("TASK_CAR_MISSION_COORS_TARGET: character " + std::to_string(c->handle) + " is not in vehicle " +
             std::to_string(call.Int(1)));
    return;
  }
  w->Drive(*c, call.Point(2));
}

void GetCarCharIsUsing(NativeCallContext* context) {
  Call call(context, Native::GET_CAR_CHAR_IS_USING);
  if (call.world() == nullptr) return;
  // Writes 0 for a character on foot.
  if (const Character* c = call.Char(0)) WriteOut(call.Pointer<std::int32_t>(1), c->vehicle);
}

void RequestModel(NativeCallContext* context) {
  Call call(context, Native::REQUEST_MODEL);
  // The model is taken as the raw 32-bit word.
  if (World* w = call.world()) w->RequestModel(call.Word(0));
}

void HasModelLoaded(NativeCallContext* context) {
  Call call(context, Native::HAS_MODEL_LOADED);
  if (World* w = call.world()) call.ReturnBool(w->ModelLoaded(call.Word(0)));
}

void AddBlipForChar(NativeCallContext* context) {
  Call call(context, Native::ADD_BLIP_FOR_CHAR);
  World* w = call.world();
  if (w == nullptr) return;
  // A blip on a character that does not exist is a fault, and 0 is written out.
  const int blip = w->AddBlip(call.Int(0));
  if (blip == 0) w->Fault("ADD_BLIP_FOR_CHAR: no character " + std::to_string(call.Int(0)));
  WriteOut(call.Pointer<std::int32_t>(1), blip);
}

// A blip at a place; its handle written through the out argument.
void AddBlipForCoord(NativeCallContext* context) {
  Call call(context, Native::ADD_BLIP_FOR_COORD);
  // The point is in slots 0-2 and the out handle in slot 3.
  if (World* w = call.world()) WriteOut(call.Pointer<std::int32_t>(3), w->AddPlaceBlip(call.Point(0)));
}

void RemoveBlip(NativeCallContext* context) {
  Call call(context, Native::REMOVE_BLIP);
  World* w = call.world();
  if (w != nullptr && !w->RemoveBlip(call.Int(0))) w->Fault("REMOVE_BLIP: no blip " + std::to_string(call.Int(0)));
}

void ChangeBlipColour(NativeCallContext* context) {
  Call call(context, Native::CHANGE_BLIP_COLOUR);
  World* w = call.world();
  if (w == nullptr) return;
  if (Blip* b = w->FindBlip(call.Int(0))) {
    // The colour is stored as given, with no check of its range.
    b->colour = call.Int(1);
  } else {
    w->Fault("CHANGE_BLIP_COLOUR: no blip " + std::to_string(call.Int(0)));
  }
}

// Character and boolean: the boolean is the ducking state wanted, so a
// repeated state changes nothing.
void TaskToggleDuck(NativeCallContext* context) {
  Call call(context, Native::TASK_TOGGLE_DUCK);
  if (call.world() == nullptr) return;
  if (Character* c = call.Char(0)) call.world()->SetDucking(*c, call.Bool(1));
}

void TaskJump(NativeCallContext* context) {
  Call call(context, Native::TASK_JUMP);
  if (call.world() == nullptr) return;
  // World::Jump ignores a character in a vehicle or still in the air.
  if (Character* c = call.Char(0)) call.world()->Jump(*c);
}

// One character, boolean result: one handler per question.
using CharQuestion = bool (*)(const World&, const Character&);
// A question's native and the test it applies to a found character.
struct Question {
  Native native;
  CharQuestion ask;
};
// The index is part of the contract: AskAboutChar<N> reads entry N, and N == 0 is assumed to be
// DOES_CHAR_EXIST.
constexpr Question kQuestions[] = {
    {Native::DOES_CHAR_EXIST, [](const World&, const Character&) { return true; }},
    {Native::IS_CHAR_ON_SCREEN, [](const World& w, const Character& c) { return w.OnScreen(c); }},
    {Native::IS_CHAR_IN_ANY_CAR, [](const World&, const Character& c) { return c.vehicle != 0; }},
    {Native::IS_CHAR_DUCKING, [](const World&, const Character& c) { return c.ducking; }},
    {Native::IS_CHAR_ON_FOOT, [](const World&, const Character& c) { return c.vehicle == 0; }},
    {Native::IS_CHAR_IN_AIR, [](const World&, const Character& c) { return c.InAir(); }},
};

// Asking whether a character exists is no misuse; every other question about
// a handle that names nothing is.
template <int N>
void AskAboutChar(NativeCallContext* context) {
  const Question& q = kQuestions[N];
  Call call(context, q.native);
  World* w = call.world();
  if (w == nullptr) return;
  // DOES_CHAR_EXIST looks the handle up directly, so an unknown handle only answers false. The
  // other questions go through call.Char.
  const Character* c = N == 0 ? w->FindCharacter(call.Int(0)) : call.Char(0);
  // An unknown character answers false for every question.
  call.ReturnBool(c != nullptr && q.ask(*w, *c));
}

// --- texts -----------------------------------------------------------------------

void SetTextScale(NativeCallContext* context) {
  Call call(context, Native::SET_TEXT_SCALE);
  if (World* w = call.world()) w->SetTextScale(call.Float(0), call.Float(1));
}

void SetTextColour(NativeCallContext* context) {
  Call call(context, Native::SET_TEXT_COLOUR);
  if (World* w = call.world()) w->SetTextColour(call.Int(0), call.Int(1), call.Int(2), call.Int(3));
}

void DisplayTextWithLiteralString(NativeCallContext* context) {
  Call call(context, Native::DISPLAY_TEXT_WITH_LITERAL_STRING);
  // The text comes from slot 3; slot 2 is not read.
  if (World* w = call.world()) w->DrawText(call.Float(0), call.Float(1), call.Text(3));
}

void SetTextCentre(NativeCallContext* context) {
  Call call(context, Native::SET_TEXT_CENTRE);
  if (World* w = call.world()) w->SetTextCentre(call.Bool(0));
}

void PrintStringWithLiteralStringNow(NativeCallContext* context) {
  Call call(context, Native::PRINT_STRING_WITH_LITERAL_STRING_NOW);
  // Slot 1 is the text and slot 2 the time in ms; other slots are not read.
  if (World* w = call.world()) w->PrintNow(call.Text(1), call.Int(2));
}

// --- world switches ------------------------------------------------------------

constexpr Native kSwitches[] = {Native::SWITCH_RANDOM_TRAINS,  Native::SWITCH_RANDOM_BOATS,
                                 Native::SWITCH_ARROW_ABOVE_BLIPPED_PICKUPS, Native::SWITCH_AMBIENT_PLANES,
                                 Native::ALLOW_EMERGENCY_SERVICES, Native::SET_NO_RESPRAYS};
// Natives that only record that they were called: ClearArea sets their switch to true.
constexpr Native kAreaClears[] = {Native::CLEAR_PED_NON_CREATION_AREA, Native::CLEAR_PED_NON_REMOVAL_AREA};

template <int N>
void SetWorldSwitch(NativeCallContext* context) {
  Call call(context, kSwitches[N]);
  // The switch is keyed by the native's row name, so SWITCH_RANDOM_TRAINS with false stores
  // "SWITCH_RANDOM_TRAINS" = false.
  if (World* w = call.world()) w->SetSwitch(RowOf(kSwitches[N]).name, call.Bool(0));
}

template <int N>
void ClearArea(NativeCallContext* context) {
  Call call(context, kAreaClears[N]);
  // No argument is read; the call alone sets the switch.
  if (World* w = call.world()) w->SetSwitch(RowOf(kAreaClears[N]).name, true);
}

// One row of kNatives: a native and the handler that answers it.
struct NativeEntry {
  Native native;
  NativeHandler handler;
};

// The stand-in's handler of each native of the client's table it answers.
constexpr NativeEntry kNatives[] = {
    {Native::GET_PLAYER_ID, &GetPlayerId},
    {Native::CONVERT_INT_TO_PLAYERINDEX, &ConvertIntToPlayerIndex},
    {Native::GET_PLAYER_CHAR, &GetPlayerChar},
    {Native::SET_PLAYER_CONTROL, &SetPlayerControl},
    {Native::CREATE_CHAR, &CreateChar},
    {Native::DELETE_CHAR, &DeleteChar},
    {Native::SET_CHAR_COORDINATES, &SetCharCoordinates},
    {Native::GET_CHAR_COORDINATES, &GetCharCoordinates},
    {Native::IS_CHAR_IN_AREA_3D, &IsCharInArea3d},
    {Native::TASK_GO_STRAIGHT_TO_COORD, &TaskGoStraightToCoord},
    {Native::TASK_CAR_MISSION_COORS_TARGET, &TaskCarMissionCoorsTarget},
    {Native::GET_CAR_CHAR_IS_USING, &GetCarCharIsUsing},
    {Native::REQUEST_MODEL, &RequestModel},
    {Native::HAS_MODEL_LOADED, &HasModelLoaded},
    {Native::ADD_BLIP_FOR_CHAR, &AddBlipForChar},
    {Native::ADD_BLIP_FOR_COORD, &AddBlipForCoord},
    {Native::REMOVE_BLIP, &RemoveBlip},
    {Native::CHANGE_BLIP_COLOUR, &ChangeBlipColour},
    {Native::TASK_TOGGLE_DUCK, &TaskToggleDuck},
    {Native::TASK_JUMP, &TaskJump},
    {kQuestions[0].native, &AskAboutChar<0>},
    {kQuestions[1].native, &AskAboutChar<1>},
    {kQuestions[2].native, &AskAboutChar<2>},
    {kQuestions[3].native, &AskAboutChar<3>},
    {kQuestions[4].native, &AskAboutChar<4>},
    {kQuestions[5].native, &AskAboutChar<5>},
    {Native::SET_TEXT_SCALE, &SetTextScale},
    {Native::SET_TEXT_COLOUR, &SetTextColour},
    {Native::DISPLAY_TEXT_WITH_LITERAL_STRING, &DisplayTextWithLiteralString},
    {Native::SET_TEXT_CENTRE, &SetTextCentre},
    {Native::PRINT_STRING_WITH_LITERAL_STRING_NOW, &PrintStringWithLiteralStringNow},
    {kSwitches[0], &SetWorldSwitch<0>},
    {kSwitches[1], &SetWorldSwitch<1>},
    {kSwitches[2], &SetWorldSwitch<2>},
    {kSwitches[3], &SetWorldSwitch<3>},
    {kSwitches[4], &SetWorldSwitch<4>},
    {kSwitches[5], &SetWorldSwitch<5>},
    {kAreaClears[0], &ClearArea<0>},
    {kAreaClears[1], &ClearArea<1>},
    // Cars and headings: their handlers are in car_natives.cpp.
    {Native::CREATE_CAR, &car_natives::CreateCar},
    {Native::DELETE_CAR, &car_natives::DeleteCar},
    {Native::DOES_VEHICLE_EXIST, &car_natives::DoesVehicleExist},
    {Native::WARP_CHAR_INTO_CAR, &car_natives::WarpCharIntoCar},
    {Native::TASK_LEAVE_CAR, &car_natives::TaskLeaveCar},
    {Native::IS_CHAR_IN_CAR, &car_natives::IsCharInCar},
    {Native::GET_CAR_MODEL, &car_natives::GetCarModel},
    {Native::GET_CAR_HEADING, &car_natives::GetCarHeading},
    {Native::SET_CAR_HEADING, &car_natives::SetCarHeading},
    {Native::SET_CAR_COORDINATES, &car_natives::SetCarCoordinates},
    {Native::GET_CHAR_HEADING, &car_natives::GetCharHeading},
    {Native::SET_CHAR_HEADING, &car_natives::SetCharHeading},
};

// Compares every pair once. A duplicate would leave the later entry unused, since HandlerOf
// returns the first match.
constexpr bool OneHandlerPerNative() {
  for (std::size_t i = 0; i < std::size(kNatives); ++i) {
    for (std::size_t j = i + 1; j < std::size(kNatives); ++j) {
      if (kNatives[i].native == kNatives[j].native) return false;
    }
  }
  return true;
}
static_assert(OneHandlerPerNative(), "one handler per native of the table");

// The stand-in's handler of a row, or null when it lacks the native.
NativeHandler HandlerOf(const NativeRow& row) {
  // Linear scan of kNatives; the first entry with the row's native wins.
  for (const NativeEntry& n : kNatives) {
    if (n.native == row.native) return n.handler;
  }
  return nullptr;
}

// Splits the client's rows by whether a handler answers them. Natives outside kNativeRows never
// appear in either list.
std::vector<std::string> NamesOfRows(bool answered) {
  std::vector<std::string> names;
  for (const NativeRow& row : kNativeRows) {
    if ((HandlerOf(row) != nullptr) == answered) names.push_back(row.name);
  }
  return names;
}

}  // namespace

const std::vector<std::string>& WorldNativeNames() {
  // Built once on the first call; function-local statics are initialised only once, even with
  // several threads.
  static const std::vector<std::string> names = NamesOfRows(true);
  return names;
}

const std::vector<std::string>& NativesTheWorldLacks() {
  static const std::vector<std::string> names = NamesOfRows(false);
  return names;
}

void RegisterWorldNatives(GameHost& host, const std::set<std::string>& missing) {
  // Only rows of the client's table with a handler are registered, under the row's name. A name in
  // missing is skipped even when a handler exists, so this game looks as if it lacks that native.
  for (const NativeRow& row : kNativeRows) {
    const NativeHandler handler = HandlerOf(row);
    if (handler != nullptr && missing.count(row.name) == 0) host.RegisterNative(row.name, handler);
  }
}

void UnregisterWorldNatives(GameHost& host) {
  for (const NativeRow& row : kNativeRows) {
    // Passes null for every answered row, whether or not it was skipped as missing at
    // registration.
    if (HandlerOf(row) != nullptr) host.RegisterNative(row.name, nullptr);
  }
}

}  // namespace gamehost
