#include "client/native_world.h"

#include "client/natives.h"

namespace orv::client {
namespace {

// The player index of the local player, looked up afresh each time.
std::int32_t LocalPlayerIndex() {
  return CONVERT_INT_TO_PLAYERINDEX(static_cast<std::int32_t>(CallNoArguments(native_name::kGetPlayerId)));
}

}  // namespace

Ped NativeWorld::LocalCharacter() {
  Ped ped = 0;
  GET_PLAYER_CHAR(LocalPlayerIndex(), &ped);
  return ped;
}

void NativeWorld::SetLocalControl(bool enable) { SET_PLAYER_CONTROL(LocalPlayerIndex(), enable); }

LocalSample NativeWorld::SampleLocalPlayer() {
  const Ped ped = LocalCharacter();
  LocalSample sample;
  GET_CHAR_COORDINATES(ped, &sample.localX, &sample.localY, &sample.localZ);
  sample.localDucking = CallCharTest(native_name::kIsCharDucking, ped) ? 1 : 0;
  sample.localOnFoot = CallCharTest(native_name::kIsCharOnFoot, ped) ? 1 : 0;
  sample.localInAir = CallCharTest(native_name::kIsCharInAir, ped) ? 1 : 0;
  return sample;
}

bool NativeWorld::CharacterExists(Ped ped) { return CallCharTest(native_name::kDoesCharExist, ped); }

bool NativeWorld::CharacterOnScreen(Ped ped) { return CallCharTest(native_name::kIsCharOnScreen, ped); }

bool NativeWorld::CharacterInAnyCar(Ped ped) { return CallCharTest(native_name::kIsCharInAnyCar, ped); }

bool NativeWorld::CharacterInBox(Ped ped, Position low, Position high) {
  return IS_CHAR_IN_AREA_3D(ped, low.x, low.y, low.z, high.x, high.y, high.z);
}

void NativeWorld::RequestModel(std::uint32_t model) { REQUEST_MODEL(model); }

bool NativeWorld::ModelLoaded(std::uint32_t model) { return HAS_MODEL_LOADED(model); }

Ped NativeWorld::CreateCharacter(Position at) {
  Ped ped = 0;
  CREATE_CHAR(at.x, at.y, at.z, &ped);
  return ped;
}

void NativeWorld::MarkOnMap(Ped ped) {
  std::int32_t blip = 0;
  ADD_BLIP_FOR_CHAR(ped, &blip);
}

void NativeWorld::DeleteCharacter(Ped* ped) { DELETE_CHAR(ped); }

void NativeWorld::PlaceCharacter(Ped ped, Position at) { SET_CHAR_COORDINATES(ped, at.x, at.y, at.z); }

void NativeWorld::WalkTo(Ped ped, Position at) { TASK_GO_STRAIGHT_TO_COORD(ped, at.x, at.y, at.z); }

std::int32_t NativeWorld::CarOf(Ped ped) {
  std::int32_t car = 0;
  GET_CAR_CHAR_IS_USING(ped, &car);
  return car;
}

void NativeWorld::DriveTo(Ped ped, std::int32_t car, Position at, float speed) {
  TASK_CAR_MISSION_COORS_TARGET(ped, car, at.x, at.y, at.z, speed);
}

void NativeWorld::ToggleDuck(Ped ped, bool ducking) { CallCharAndBool(native_name::kTaskToggleDuck, ped, ducking); }

void NativeWorld::Jump(Ped ped) { CallCharAndBool(native_name::kTaskJump, ped, true); }

void NativeWorld::SetWorldForMultiplayer() {
  CallSwitch(native_name::kSwitchRandomTrains, false);
  CallSwitch(native_name::kSwitchRandomBoats, false);
  CallSwitch(native_name::kSwitchArrowAboveBlippedPickups, false);
  CallSwitch(native_name::kSwitchAmbientPlanes, false);
  CallNoArguments(native_name::kClearPedNonCreationArea);
  CallNoArguments(native_name::kClearPedNonRemovalArea);
  CallSwitch(native_name::kAllowEmergencyServices, false);
  CallSwitch(native_name::kSetNoResprays, true);
}

const char* NativeWorld::FirstMissingNative() { return client::FirstMissingNative(); }

void NativeWorld::SetTextScale(float xScale, float yScale) { SET_TEXT_SCALE(xScale, yScale); }

void NativeWorld::SetTextColour(Colour colour) { SET_TEXT_COLOUR(colour.r, colour.g, colour.b, colour.a); }

void NativeWorld::DrawText(float x, float y, const char* text) { DISPLAY_TEXT_WITH_LITERAL_STRING(x, y, text); }

void NativeWorld::PrintNow(const char* text) { PRINT_STRING_WITH_LITERAL_STRING_NOW(text); }

}  // namespace orv::client
