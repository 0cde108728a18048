/*
 * Turns each GameWorld question or order into one or a few game natives through Invoke, keeping no
 * state of its own. Every method that needs the local player looks its index up again,
 * GET_PLAYER_ID then CONVERT_INT_TO_PLAYERINDEX, and LocalCharacter reads the character for that
 * index. Results written through pointers land in locals set to 0 first, so a native that writes
 * nothing yields 0.
 */
#include "client/native_world.h"

#include "client/natives.h"

namespace orv::client {
namespace {

// The player index of the local player, looked up afresh each time.
std::int32_t LocalPlayerIndex() { return Invoke<Native::CONVERT_INT_TO_PLAYERINDEX>(Invoke<Native::GET_PLAYER_ID>()); }

}  // namespace

Ped NativeWorld::LocalCharacter() {
  // Stays 0 if GET_PLAYER_CHAR writes nothing.
  Ped ped = 0;
  Invoke<Native::GET_PLAYER_CHAR>(LocalPlayerIndex(), &ped);
  return ped;
}

void NativeWorld::SetLocalControl(bool enable) { Invoke<Native::SET_PLAYER_CONTROL>(LocalPlayerIndex(), enable); }

// Fetches the character once, then reads its coordinates straight into the sample and stores each
// boolean native's answer as 1 or 0.
LocalSample NativeWorld::SampleLocalPlayer() {
  const Ped ped = LocalCharacter();
  LocalSample sample;
  Invoke<Native::GET_CHAR_COORDINATES>(ped, &sample.localX, &sample.localY, &sample.localZ);
  sample.localDucking = Invoke<Native::IS_CHAR_DUCKING>(ped) ? 1 : 0;
  sample.localOnFoot = Invoke<Native::IS_CHAR_ON_FOOT>(ped) ? 1 : 0;
  sample.localInAir = Invoke<Native::IS_CHAR_IN_AIR>(ped) ? 1 : 0;
  return sample;
}

// In a car the pose is the car's model and heading; on foot it is the character's heading, and
// pose.model keeps its default.
protocol::CarPose NativeWorld::LocalPose() {
  const Ped ped = LocalCharacter();
  protocol::CarPose pose;
  float heading = 0;
  // Checked first so that GET_CAR_CHAR_IS_USING, GET_CAR_MODEL and GET_CAR_HEADING are asked only
  // about a character in a car.
  if (Invoke<Native::IS_CHAR_IN_ANY_CAR>(ped)) {
    const Car car = CarOf(ped);
    Invoke<Native::GET_CAR_MODEL>(car, &pose.model);
    Invoke<Native::GET_CAR_HEADING>(car, &heading);
  } else {
    Invoke<Native::GET_CHAR_HEADING>(ped, &heading);
  }
  // The heading stays 0 when no native writes it; the test expects 359.7 to become 0 and -90.2 to
  // become 270.
  pose.headingDegrees = protocol::WholeHeadingDegrees(heading);
  return pose;
}

bool NativeWorld::CharacterExists(Ped ped) { return Invoke<Native::DOES_CHAR_EXIST>(ped); }

Position NativeWorld::CharacterPosition(Ped ped) {
  Position at;
  Invoke<Native::GET_CHAR_COORDINATES>(ped, &at.x, &at.y, &at.z);
  return at;
}

bool NativeWorld::CharacterOnScreen(Ped ped) { return Invoke<Native::IS_CHAR_ON_SCREEN>(ped); }

bool NativeWorld::CharacterInAnyCar(Ped ped) { return Invoke<Native::IS_CHAR_IN_ANY_CAR>(ped); }

bool NativeWorld::CharacterInBox(Ped ped, Position low, Position high) {
  return IS_CHAR_IN_AREA_3D(ped, low.x, low.y, low.z, high.x, high.y, high.z);
}

void NativeWorld::RequestModel(std::uint32_t model) { Invoke<Native::REQUEST_MODEL>(model); }

bool NativeWorld::ModelLoaded(std::uint32_t model) { return Invoke<Native::HAS_MODEL_LOADED>(model); }

Ped NativeWorld::CreateCharacter(Position at) {
  Ped ped = 0;
  CREATE_CHAR(at.x, at.y, at.z, &ped);
  return ped;
}

void NativeWorld::MarkOnMap(Ped ped) {
  // The new blip's handle lands here and is not returned.
  std::int32_t blip = 0;
  Invoke<Native::ADD_BLIP_FOR_CHAR>(ped, &blip);
}

// Takes the caller's handle variable by address so the native can write or clear it; the argument
// slot holds that address.
void NativeWorld::DeleteCharacter(Ped* ped) { Invoke<Native::DELETE_CHAR>(ped); }

void NativeWorld::PlaceCharacter(Ped ped, Position at) { Invoke<Native::SET_CHAR_COORDINATES>(ped, at.x, at.y, at.z); }

void NativeWorld::WalkTo(Ped ped, Position at) { TASK_GO_STRAIGHT_TO_COORD(ped, at.x, at.y, at.z); }

Car NativeWorld::CarOf(Ped ped) {
  Car car = 0;
  Invoke<Native::GET_CAR_CHAR_IS_USING>(ped, &car);
  return car;
}

void NativeWorld::DriveTo(Ped ped, Car car, Position at, float speed) {
  TASK_CAR_MISSION_COORS_TARGET(ped, car, at.x, at.y, at.z, speed);
}

void NativeWorld::ToggleDuck(Ped ped, bool ducking) { Invoke<Native::TASK_TOGGLE_DUCK>(ped, ducking); }

void NativeWorld::Jump(Ped ped) { Invoke<Native::TASK_JUMP>(ped, true); }

void NativeWorld::SetCharacterHeading(Ped ped, float degrees) { Invoke<Native::SET_CHAR_HEADING>(ped, degrees); }

Car NativeWorld::CreateCar(std::uint32_t model, Position at) {
  Car car = 0;
  CREATE_CAR(model, at.x, at.y, at.z, &car);
  return car;
}

bool NativeWorld::CarExists(Car car) { return Invoke<Native::DOES_VEHICLE_EXIST>(car); }

void NativeWorld::WarpIntoCar(Ped ped, Car car) { Invoke<Native::WARP_CHAR_INTO_CAR>(ped, car); }

bool NativeWorld::CharacterInCar(Ped ped, Car car) { return Invoke<Native::IS_CHAR_IN_CAR>(ped, car); }

void NativeWorld::LeaveCar(Ped ped, Car car) { Invoke<Native::TASK_LEAVE_CAR>(ped, car); }

void NativeWorld::DeleteCar(Car* car) { Invoke<Native::DELETE_CAR>(car); }

void NativeWorld::SetCarHeading(Car car, float degrees) { Invoke<Native::SET_CAR_HEADING>(car, degrees); }

void NativeWorld::PlaceCar(Car car, Position at) { Invoke<Native::SET_CAR_COORDINATES>(car, at.x, at.y, at.z); }

Blip NativeWorld::AddPlaceMarker(Position at) {
  Blip blip = 0;
  Invoke<Native::ADD_BLIP_FOR_COORD>(at.x, at.y, at.z, &blip);
  return blip;
}

void NativeWorld::SetMarkerColour(Blip blip, int colour) { Invoke<Native::CHANGE_BLIP_COLOUR>(blip, colour); }

void NativeWorld::RemoveMarker(Blip blip) { Invoke<Native::REMOVE_BLIP>(blip); }

// False turns each ambient switch and emergency services off; SET_NO_RESPRAYS takes true to turn
// resprays off. All eight rows belong to the optional world switches feature.
void NativeWorld::SetWorldForMultiplayer() {
  Invoke<Native::SWITCH_RANDOM_TRAINS>(false);
  Invoke<Native::SWITCH_RANDOM_BOATS>(false);
  Invoke<Native::SWITCH_ARROW_ABOVE_BLIPPED_PICKUPS>(false);
  Invoke<Native::SWITCH_AMBIENT_PLANES>(false);
  Invoke<Native::CLEAR_PED_NON_CREATION_AREA>();
  Invoke<Native::CLEAR_PED_NON_REMOVAL_AREA>();
  Invoke<Native::ALLOW_EMERGENCY_SERVICES>(false);
  Invoke<Native::SET_NO_RESPRAYS>(true);
}

// CheckNatives answers the name of the first lacking native that multiplayer mode needs, in row
// order, or null when the game has them all.
const char* NativeWorld::FirstMissingNative() { return CheckNatives(); }

// Qualified so it reaches the free function of the same name rather than calling this override
// again.
bool NativeWorld::FeatureAvailable(const char* feature) { return client::FeatureAvailable(feature); }

void NativeWorld::SetTextScale(float xScale, float yScale) { Invoke<Native::SET_TEXT_SCALE>(xScale, yScale); }

void NativeWorld::SetTextColour(Colour colour) {
  // The four channels go as four int slots in r, g, b, a order.
  Invoke<Native::SET_TEXT_COLOUR>(colour.r, colour.g, colour.b, colour.a);
}

void NativeWorld::DrawText(float x, float y, const char* text) { DISPLAY_TEXT_WITH_LITERAL_STRING(x, y, text); }

void NativeWorld::SetTextCentre(bool centre) { Invoke<Native::SET_TEXT_CENTRE>(centre); }

void NativeWorld::PrintNow(const char* text) { PRINT_STRING_WITH_LITERAL_STRING_NOW(text); }

}  // namespace orv::client
