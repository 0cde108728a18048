#include "gamehost/world_natives.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "gamehost/car_natives.h"
#include "gamehost/game_host.h"
#include "gamehost/native_args.h"
#include "gamehost/world.h"
#include "vantor/native_call_context.h"

namespace gamehost {
namespace {

using native_args::Call;
using native_args::WriteOut;

// --- the player ----------------------------------------------------------------

void GetPlayerId(NativeCallContext* context) {
  Call call(context, "GET_PLAYER_ID", 0);
  if (World* w = call.world()) call.Return(static_cast<std::uint32_t>(w->Options().playerId));
}

// Another id has no player in this world; it gives back the id itself.
void ConvertIntToPlayerIndex(NativeCallContext* context) {
  Call call(context, "CONVERT_INT_TO_PLAYERINDEX", 1);
  World* w = call.world();
  if (w != nullptr && call.Int(0) == w->Options().playerId) call.Return(w->Options().playerIndex);
}

void GetPlayerChar(NativeCallContext* context) {
  Call call(context, "GET_PLAYER_CHAR", 2);
  World* w = call.world();
  if (w == nullptr) return;
  const bool own = call.Int(0) == w->Options().playerIndex;
  if (!own) w->Fault("GET_PLAYER_CHAR: no player " + std::to_string(call.Int(0)));
  WriteOut(call.Pointer<std::int32_t>(1), own ? w->LocalCharacter() : 0);
}

void SetPlayerControl(NativeCallContext* context) {
  Call call(context, "SET_PLAYER_CONTROL", 2);
  World* w = call.world();
  if (w != nullptr && call.Int(0) == w->Options().playerIndex) w->SetPlayerControl(call.Bool(1));
}

// --- characters --------------------------------------------------------------

void CreateChar(NativeCallContext* context) {
  Call call(context, "CREATE_CHAR", 7);
  World* w = call.world();
  if (w == nullptr) return;
  const int handle = w->CreateCharacter(call.Word(1), call.Point(2));
  if (handle == 0) w->Fault("CREATE_CHAR: model " + std::to_string(call.Word(1)) + " has not loaded");
  WriteOut(call.Pointer<std::int32_t>(5), handle);
}

// The caller's handle variable is set to 0: the handle names nothing any more.
void DeleteChar(NativeCallContext* context) {
  Call call(context, "DELETE_CHAR", 1);
  World* w = call.world();
  std::int32_t* handle = call.Pointer<std::int32_t>(0);
  if (w == nullptr || handle == nullptr) return;
  if (!w->DeleteCharacter(*handle)) w->Fault("DELETE_CHAR: no character " + std::to_string(*handle));
  *handle = 0;
}

void SetCharCoordinates(NativeCallContext* context) {
  Call call(context, "SET_CHAR_COORDINATES", 4);
  if (call.world() == nullptr) return;
  if (Character* c = call.Char("SET_CHAR_COORDINATES", 0)) call.world()->Place(*c, call.Point(1));
}

void GetCharCoordinates(NativeCallContext* context) {
  Call call(context, "GET_CHAR_COORDINATES", 4);
  if (call.world() == nullptr) return;
  if (const Character* c = call.Char("GET_CHAR_COORDINATES", 0)) {
    WriteOut(call.Pointer<float>(1), c->pos.x);
    WriteOut(call.Pointer<float>(2), c->pos.y);
    WriteOut(call.Pointer<float>(3), c->pos.z);
  }
}

bool Between(float v, float a, float b) { return v >= std::min(a, b) && v <= std::max(a, b); }

void IsCharInArea3d(NativeCallContext* context) {
  Call call(context, "IS_CHAR_IN_AREA_3D", 8);
  if (call.world() == nullptr) return;
  const Character* c = call.Char("IS_CHAR_IN_AREA_3D", 0);
  const Vec3 a = call.Point(1), b = call.Point(4);
  call.ReturnBool(c != nullptr && Between(c->pos.x, a.x, b.x) && Between(c->pos.y, a.y, b.y) &&
                  Between(c->pos.z, a.z, b.z));
}

void TaskGoStraightToCoord(NativeCallContext* context) {
  Call call(context, "TASK_GO_STRAIGHT_TO_COORD", 6);
  if (call.world() == nullptr) return;
  if (Character* c = call.Char("TASK_GO_STRAIGHT_TO_COORD", 0)) call.world()->Walk(*c, call.Point(1));
}

void TaskCarMissionCoorsTarget(NativeCallContext* context) {
  Call call(context, "TASK_CAR_MISSION_COORS_TARGET", 10);
  World* w = call.world();
  if (w == nullptr) return;
  Character* c = call.Char("TASK_CAR_MISSION_COORS_TARGET", 0);
  if (c == nullptr) return;
  if (c->vehicle == 0 || c->vehicle != call.Int(1)) {
    w->Fault("TASK_CAR_MISSION_COORS_TARGET: character " + std::to_string(c->handle) + " is not in vehicle " +
             std::to_string(call.Int(1)));
    return;
  }
  w->Drive(*c, call.Point(2));
}

void GetCarCharIsUsing(NativeCallContext* context) {
  Call call(context, "GET_CAR_CHAR_IS_USING", 2);
  if (call.world() == nullptr) return;
  if (const Character* c = call.Char("GET_CAR_CHAR_IS_USING", 0)) WriteOut(call.Pointer<std::int32_t>(1), c->vehicle);
}

void RequestModel(NativeCallContext* context) {
  Call call(context, "REQUEST_MODEL", 1);
  if (World* w = call.world()) w->RequestModel(call.Word(0));
}

void HasModelLoaded(NativeCallContext* context) {
  Call call(context, "HAS_MODEL_LOADED", 1);
  if (World* w = call.world()) call.ReturnBool(w->ModelLoaded(call.Word(0)));
}

void AddBlipForChar(NativeCallContext* context) {
  Call call(context, "ADD_BLIP_FOR_CHAR", 2);
  World* w = call.world();
  if (w == nullptr) return;
  const int blip = w->AddBlip(call.Int(0));
  if (blip == 0) w->Fault("ADD_BLIP_FOR_CHAR: no character " + std::to_string(call.Int(0)));
  WriteOut(call.Pointer<std::int32_t>(1), blip);
}

// Character and boolean: the boolean is the ducking state wanted, so a
// repeated state changes nothing.
void TaskToggleDuck(NativeCallContext* context) {
  Call call(context, "TASK_TOGGLE_DUCK", 2);
  if (call.world() == nullptr) return;
  if (Character* c = call.Char("TASK_TOGGLE_DUCK", 0)) call.world()->SetDucking(*c, call.Bool(1));
}

void TaskJump(NativeCallContext* context) {
  Call call(context, "TASK_JUMP", 2);
  if (call.world() == nullptr) return;
  if (Character* c = call.Char("TASK_JUMP", 0)) call.world()->Jump(*c);
}

// One character, boolean result: one handler per question.
using CharQuestion = bool (*)(const World&, const Character&);
struct Question {
  const char* name;
  CharQuestion ask;
};
constexpr Question kQuestions[] = {
    {"DOES_CHAR_EXIST", [](const World&, const Character&) { return true; }},
    {"IS_CHAR_ON_SCREEN", [](const World& w, const Character& c) { return w.OnScreen(c); }},
    {"IS_CHAR_IN_ANY_CAR", [](const World&, const Character& c) { return c.vehicle != 0; }},
    {"IS_CHAR_DUCKING", [](const World&, const Character& c) { return c.ducking; }},
    {"IS_CHAR_ON_FOOT", [](const World&, const Character& c) { return c.vehicle == 0; }},
    {"IS_CHAR_IN_AIR", [](const World&, const Character& c) { return c.InAir(); }},
};

// Asking whether a character exists is no misuse; every other question about
// a handle that names nothing is.
template <int N>
void AskAboutChar(NativeCallContext* context) {
  const Question& q = kQuestions[N];
  Call call(context, q.name, 1);
  World* w = call.world();
  if (w == nullptr) return;
  const Character* c = N == 0 ? w->FindCharacter(call.Int(0)) : call.Char(q.name, 0);
  call.ReturnBool(c != nullptr && q.ask(*w, *c));
}

// --- texts -----------------------------------------------------------------------

void SetTextScale(NativeCallContext* context) {
  Call call(context, "SET_TEXT_SCALE", 2);
  if (World* w = call.world()) w->SetTextScale(call.Float(0), call.Float(1));
}

void SetTextColour(NativeCallContext* context) {
  Call call(context, "SET_TEXT_COLOUR", 4);
  if (World* w = call.world()) w->SetTextColour(call.Int(0), call.Int(1), call.Int(2), call.Int(3));
}

void DisplayTextWithLiteralString(NativeCallContext* context) {
  Call call(context, "DISPLAY_TEXT_WITH_LITERAL_STRING", 4);
  if (World* w = call.world()) w->DrawText(call.Float(0), call.Float(1), call.Text(3));
}

void PrintStringWithLiteralStringNow(NativeCallContext* context) {
  Call call(context, "PRINT_STRING_WITH_LITERAL_STRING_NOW", 4);
  if (World* w = call.world()) w->PrintNow(call.Text(1), call.Int(2));
}

// --- world switches ------------------------------------------------------------

constexpr const char* kSwitches[] = {"SWITCH_RANDOM_TRAINS",  "SWITCH_RANDOM_BOATS",      "SWITCH_ARROW_ABOVE_BLIPPED_PICKUPS",
                                     "SWITCH_AMBIENT_PLANES", "ALLOW_EMERGENCY_SERVICES", "SET_NO_RESPRAYS"};
constexpr const char* kAreaClears[] = {"CLEAR_PED_NON_CREATION_AREA", "CLEAR_PED_NON_REMOVAL_AREA"};

template <int N>
void SetWorldSwitch(NativeCallContext* context) {
  Call call(context, kSwitches[N], 1);
  if (World* w = call.world()) w->SetSwitch(kSwitches[N], call.Bool(0));
}

template <int N>
void ClearArea(NativeCallContext* context) {
  Call call(context, kAreaClears[N], 0);
  if (World* w = call.world()) w->SetSwitch(kAreaClears[N], true);
}

struct NativeEntry {
  const char* name;
  NativeHandler handler;
};

constexpr NativeEntry kNatives[] = {
    {"GET_PLAYER_ID", &GetPlayerId},
    {"CONVERT_INT_TO_PLAYERINDEX", &ConvertIntToPlayerIndex},
    {"GET_PLAYER_CHAR", &GetPlayerChar},
    {"SET_PLAYER_CONTROL", &SetPlayerControl},
    {"CREATE_CHAR", &CreateChar},
    {"DELETE_CHAR", &DeleteChar},
    {"SET_CHAR_COORDINATES", &SetCharCoordinates},
    {"GET_CHAR_COORDINATES", &GetCharCoordinates},
    {"IS_CHAR_IN_AREA_3D", &IsCharInArea3d},
    {"TASK_GO_STRAIGHT_TO_COORD", &TaskGoStraightToCoord},
    {"TASK_CAR_MISSION_COORS_TARGET", &TaskCarMissionCoorsTarget},
    {"GET_CAR_CHAR_IS_USING", &GetCarCharIsUsing},
    {"REQUEST_MODEL", &RequestModel},
    {"HAS_MODEL_LOADED", &HasModelLoaded},
    {"ADD_BLIP_FOR_CHAR", &AddBlipForChar},
    {"TASK_TOGGLE_DUCK", &TaskToggleDuck},
    {"TASK_JUMP", &TaskJump},
    {kQuestions[0].name, &AskAboutChar<0>},
    {kQuestions[1].name, &AskAboutChar<1>},
    {kQuestions[2].name, &AskAboutChar<2>},
    {kQuestions[3].name, &AskAboutChar<3>},
    {kQuestions[4].name, &AskAboutChar<4>},
    {kQuestions[5].name, &AskAboutChar<5>},
    {"SET_TEXT_SCALE", &SetTextScale},
    {"SET_TEXT_COLOUR", &SetTextColour},
    {"DISPLAY_TEXT_WITH_LITERAL_STRING", &DisplayTextWithLiteralString},
    {"PRINT_STRING_WITH_LITERAL_STRING_NOW", &PrintStringWithLiteralStringNow},
    {kSwitches[0], &SetWorldSwitch<0>},
    {kSwitches[1], &SetWorldSwitch<1>},
    {kSwitches[2], &SetWorldSwitch<2>},
    {kSwitches[3], &SetWorldSwitch<3>},
    {kSwitches[4], &SetWorldSwitch<4>},
    {kSwitches[5], &SetWorldSwitch<5>},
    {kAreaClears[0], &ClearArea<0>},
    {kAreaClears[1], &ClearArea<1>},
};
static_assert(std::size(kNatives) == 35, "the natives the client calls");

}  // namespace

const std::vector<std::string>& WorldNativeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const NativeEntry& n : kNatives) all.push_back(n.name);
    return all;
  }();
  return names;
}

void RegisterWorldNatives(GameHost& host, const std::set<std::string>& missing) {
  for (const NativeEntry& n : kNatives) {
    if (missing.count(n.name) == 0) host.RegisterNative(n.name, n.handler);
  }
  RegisterCarNatives(host, missing);
}

void UnregisterWorldNatives(GameHost& host) {
  for (const NativeEntry& n : kNatives) host.RegisterNative(n.name, nullptr);
  UnregisterCarNatives(host);
}

}  // namespace gamehost
