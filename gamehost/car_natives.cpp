#include "gamehost/car_natives.h"

#include <cstdint>
#include <string>

#include "gamehost/game_host.h"
#include "gamehost/native_args.h"
#include "gamehost/world.h"
#include "vantor/native_call_context.h"

namespace gamehost {
namespace {

using native_args::Call;
using native_args::WriteOut;

// --- cars ------------------------------------------------------------------------

void CreateCar(NativeCallContext* context) {
  Call call(context, "CREATE_CAR", 6);
  World* w = call.world();
  if (w == nullptr) return;
  const int handle = w->CreateCar(call.Word(0), call.Point(1));
  if (handle == 0) w->Fault("CREATE_CAR: model " + std::to_string(call.Word(0)) + " has not loaded");
  WriteOut(call.Pointer<std::int32_t>(4), handle);
}

// The caller's handle variable is set to 0, as DELETE_CHAR does: deleting
// again through it names nothing.
void DeleteCar(NativeCallContext* context) {
  Call call(context, "DELETE_CAR", 1);
  World* w = call.world();
  std::int32_t* handle = call.Pointer<std::int32_t>(0);
  if (w == nullptr || handle == nullptr) return;
  if (!w->DeleteCar(*handle)) w->Fault("DELETE_CAR: no car " + std::to_string(*handle));
  *handle = 0;
}

void DoesVehicleExist(NativeCallContext* context) {
  Call call(context, "DOES_VEHICLE_EXIST", 1);
  if (World* w = call.world()) call.ReturnBool(w->FindCar(call.Int(0)) != nullptr);
}

void WarpCharIntoCar(NativeCallContext* context) {
  Call call(context, "WARP_CHAR_INTO_CAR", 2);
  if (call.world() == nullptr) return;
  Character* c = call.Char("WARP_CHAR_INTO_CAR", 0);
  const Vehicle* v = call.Car("WARP_CHAR_INTO_CAR", 1);
  if (c != nullptr && v != nullptr) call.world()->WarpIntoCar(*c, v->handle);
}

// The character is out at once, standing where the car is.
void TaskLeaveCar(NativeCallContext* context) {
  Call call(context, "TASK_LEAVE_CAR", 2);
  World* w = call.world();
  if (w == nullptr) return;
  Character* c = call.Char("TASK_LEAVE_CAR", 0);
  const Vehicle* v = call.Car("TASK_LEAVE_CAR", 1);
  if (c == nullptr || v == nullptr) return;
  if (c->vehicle != v->handle) {
    w->Fault("TASK_LEAVE_CAR: character " + std::to_string(c->handle) + " is not in car " + std::to_string(v->handle));
    return;
  }
  w->ExitVehicle(*c);
}

void IsCharInCar(NativeCallContext* context) {
  Call call(context, "IS_CHAR_IN_CAR", 2);
  if (call.world() == nullptr) return;
  const Character* c = call.Char("IS_CHAR_IN_CAR", 0);
  const Vehicle* v = call.Car("IS_CHAR_IN_CAR", 1);
  call.ReturnBool(c != nullptr && v != nullptr && c->vehicle == v->handle);
}

void GetCarModel(NativeCallContext* context) {
  Call call(context, "GET_CAR_MODEL", 2);
  if (call.world() == nullptr) return;
  if (const Vehicle* v = call.Car("GET_CAR_MODEL", 0)) WriteOut(call.Pointer<std::uint32_t>(1), v->model);
}

void GetCarHeading(NativeCallContext* context) {
  Call call(context, "GET_CAR_HEADING", 2);
  if (call.world() == nullptr) return;
  if (const Vehicle* v = call.Car("GET_CAR_HEADING", 0)) WriteOut(call.Pointer<float>(1), v->heading);
}

void SetCarHeading(NativeCallContext* context) {
  Call call(context, "SET_CAR_HEADING", 2);
  if (call.world() == nullptr) return;
  if (Vehicle* v = call.Car("SET_CAR_HEADING", 0)) call.world()->SetCarHeading(*v, call.Float(1));
}

void SetCarCoordinates(NativeCallContext* context) {
  Call call(context, "SET_CAR_COORDINATES", 4);
  if (call.world() == nullptr) return;
  if (Vehicle* v = call.Car("SET_CAR_COORDINATES", 0)) call.world()->PlaceCar(*v, call.Point(1));
}

// --- characters' headings --------------------------------------------------------

void GetCharHeading(NativeCallContext* context) {
  Call call(context, "GET_CHAR_HEADING", 2);
  if (call.world() == nullptr) return;
  if (const Character* c = call.Char("GET_CHAR_HEADING", 0)) WriteOut(call.Pointer<float>(1), c->heading);
}

void SetCharHeading(NativeCallContext* context) {
  Call call(context, "SET_CHAR_HEADING", 2);
  if (call.world() == nullptr) return;
  if (Character* c = call.Char("SET_CHAR_HEADING", 0)) call.world()->SetHeading(*c, call.Float(1));
}

struct CarNative {
  const char* name;
  NativeHandler handler;
};

constexpr CarNative kCarNatives[] = {
    {"CREATE_CAR", &CreateCar},
    {"DELETE_CAR", &DeleteCar},
    {"DOES_VEHICLE_EXIST", &DoesVehicleExist},
    {"WARP_CHAR_INTO_CAR", &WarpCharIntoCar},
    {"TASK_LEAVE_CAR", &TaskLeaveCar},
    {"IS_CHAR_IN_CAR", &IsCharInCar},
    {"GET_CAR_MODEL", &GetCarModel},
    {"GET_CAR_HEADING", &GetCarHeading},
    {"SET_CAR_HEADING", &SetCarHeading},
    {"SET_CAR_COORDINATES", &SetCarCoordinates},
    {"GET_CHAR_HEADING", &GetCharHeading},
    {"SET_CHAR_HEADING", &SetCharHeading},
};

}  // namespace

const std::vector<std::string>& CarNativeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const CarNative& n : kCarNatives) all.push_back(n.name);
    return all;
  }();
  return names;
}

void RegisterCarNatives(GameHost& host, const std::set<std::string>& missing) {
  for (const CarNative& n : kCarNatives) {
    if (missing.count(n.name) == 0) host.RegisterNative(n.name, n.handler);
  }
}

void UnregisterCarNatives(GameHost& host) {
  for (const CarNative& n : kCarNatives) host.RegisterNative(n.name, nullptr);
}

}  // namespace gamehost
