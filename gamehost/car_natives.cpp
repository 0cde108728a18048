/*
 * Handlers for the car and heading natives: each one builds a Call from the context and its table
 * row, takes the current world, and returns with no effect when there is none. Arguments are read
 * by index through Call as words, points, floats, out pointers, or characters and cars looked up
 * by handle. Results go back through ReturnBool or through WriteOut into the caller's out pointer,
 * while World makes the changes and notes faults.
 */
#include "gamehost/car_natives.h"

#include <cstdint>
#include <string>

#include "client/native_table.h"
#include "gamehost/native_args.h"
#include "gamehost/world.h"
#include "vantor/native_call_context.h"

namespace gamehost::car_natives {

using native_args::Call;
using native_args::WriteOut;
using orv::client::Native;

// --- cars ------------------------------------------------------------------------

void CreateCar(NativeCallContext* context) {
  Call call(context, Native::CREATE_CAR);
  World* w = call.world();
  if (w == nullptr) return;
  const int handle = w->CreateCar(call.Word(0), call.Point(1));
  // A handle of 0 means the model has not loaded; the fault is noted, and the 0 is still written
  // out so the caller's variable names no car.
  if (handle == 0) w->Fault("CREATE_CAR: model " + std::to_string(call.Word(0)) + " has not loaded");
  // The out pointer is at index 4, after the point read from index 1.
  WriteOut(call.Pointer<std::int32_t>(4), handle);
}

// The caller's handle variable is set to 0, as DELETE_CHAR does: deleting
// again through it names nothing.
void DeleteCar(NativeCallContext* context) {
  Call call(context, Native::DELETE_CAR);
  World* w = call.world();
  std::int32_t* handle = call.Pointer<std::int32_t>(0);
  // The handle is read through the pointer, so a null pointer stops the handler before any use.
  if (w == nullptr || handle == nullptr) return;
  // An unknown handle is a fault, yet the variable is still cleared below.
  if (!w->DeleteCar(*handle)) w->Fault("DELETE_CAR: no car " + std::to_string(*handle));
  *handle = 0;
}

void DoesVehicleExist(NativeCallContext* context) {
  Call call(context, Native::DOES_VEHICLE_EXIST);
  // A missing car is not a fault here; the answer is simply false.
  if (World* w = call.world()) call.ReturnBool(w->FindCar(call.Int(0)) != nullptr);
}

void WarpCharIntoCar(NativeCallContext* context) {
  Call call(context, Native::WARP_CHAR_INTO_CAR);
  if (call.world() == nullptr) return;
  Character* c = call.Char(0);
  const Vehicle* v = call.Car(1);
  if (c != nullptr && v != nullptr) call.world()->WarpIntoCar(*c, v->handle);
}

// The character is out at once, standing where the car is.
void TaskLeaveCar(NativeCallContext* context) {
  Call call(context, Native::TASK_LEAVE_CAR);
  World* w = call.world();
  if (w == nullptr) return;
  Character* c = call.Char(0);
  const Vehicle* v = call.Car(1);
  if (c == nullptr || v == nullptr) return;
  // A character in another car, or in none, gets a fault and is not moved.
  if (c->vehicle != v->handle) {
    w->Fault("TASK_LEAVE_CAR: character " + std::to_string(c->handle) + " is not in car " + std::to_string(v->handle));
    return;
  }
  w->ExitVehicle(*c);
}

void IsCharInCar(NativeCallContext* context) {
  Call call(context, Native::IS_CHAR_IN_CAR);
  if (call.world() == nullptr) return;
  const Character* c = call.Char(0);
  const Vehicle* v = call.Car(1);
  // A failed lookup of either handle gives false rather than leaving the result unset.
  call.ReturnBool(c != nullptr && v != nullptr && c->vehicle == v->handle);
}

void GetCarModel(NativeCallContext* context) {
  Call call(context, Native::GET_CAR_MODEL);
  if (call.world() == nullptr) return;
  // When the car lookup fails, nothing is written to the out pointer.
  if (const Vehicle* v = call.Car(0)) WriteOut(call.Pointer<std::uint32_t>(1), v->model);
}

void GetCarHeading(NativeCallContext* context) {
  Call call(context, Native::GET_CAR_HEADING);
  if (call.world() == nullptr) return;
  if (const Vehicle* v = call.Car(0)) WriteOut(call.Pointer<float>(1), v->heading);
}

void SetCarHeading(NativeCallContext* context) {
  Call call(context, Native::SET_CAR_HEADING);
  if (call.world() == nullptr) return;
  if (Vehicle* v = call.Car(0)) call.world()->SetCarHeading(*v, call.Float(1));
}

void SetCarCoordinates(NativeCallContext* context) {
  Call call(context, Native::SET_CAR_COORDINATES);
  if (call.world() == nullptr) return;
  if (Vehicle* v = call.Car(0)) call.world()->PlaceCar(*v, call.Point(1));
}

// --- characters' headings --------------------------------------------------------

void GetCharHeading(NativeCallContext* context) {
  Call call(context, Native::GET_CHAR_HEADING);
  if (call.world() == nullptr) return;
  if (const Character* c = call.Char(0)) WriteOut(call.Pointer<float>(1), c->heading);
}

void SetCharHeading(NativeCallContext* context) {
  Call call(context, Native::SET_CHAR_HEADING);
  if (call.world() == nullptr) return;
  if (Character* c = call.Char(0)) call.world()->SetHeading(*c, call.Float(1));
}

}  // namespace gamehost::car_natives
