// The stand-in's handlers of the car and heading rows of the client's table
// of natives (client/native_table.h). world_natives.cpp registers them by
// their rows with the world's others, under the same rules: each acts on
// World::Current(), and a call with fewer arguments than its row has or a
// handle that names nothing (a car used after its deletion, say) changes
// nothing and is noted in the frame's faults. Asking whether a vehicle exists
// is the one question that is no misuse.
//
// Threading: the game's main thread, like every native of the game.
#pragma once

#include "vantor/native_call_context.h"

namespace gamehost::car_natives {

// A car of a loaded model, its handle written through the out argument (0
// while the model has not loaded).
void CreateCar(NativeCallContext* context);
// Deletes the car and clears the caller's handle variable.
void DeleteCar(NativeCallContext* context);
// Whether the handle names a car.
void DoesVehicleExist(NativeCallContext* context);
// Puts the character at the wheel of the car.
void WarpCharIntoCar(NativeCallContext* context);
// Takes the character out of the car it is in, standing where the car is.
void TaskLeaveCar(NativeCallContext* context);
// Whether the character is in that car.
void IsCharInCar(NativeCallContext* context);
// The car's model, its heading; a new heading or place (its driver along).
void GetCarModel(NativeCallContext* context);
void GetCarHeading(NativeCallContext* context);
void SetCarHeading(NativeCallContext* context);
void SetCarCoordinates(NativeCallContext* context);
// The character's heading, read or set.
void GetCharHeading(NativeCallContext* context);
void SetCharHeading(NativeCallContext* context);

}  // namespace gamehost::car_natives
