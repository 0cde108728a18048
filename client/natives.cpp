#include "client/natives.h"

#include "vantor/game.h"

namespace orv::client {
namespace {

constexpr std::uint32_t kCreateCharFirst = 26;
constexpr std::uint32_t kWalkFifth = 2;
constexpr std::uint32_t kWalkTimeoutMs = 45000;
constexpr std::uint32_t kDriveSixth = 4;
constexpr std::uint32_t kDriveEighth = 1;
constexpr std::uint32_t kDriveNinth = 5;
constexpr std::uint32_t kDriveTenth = 10;
constexpr char kTextKey[] = "STRING";
constexpr std::uint32_t kStartingTextMs = 2500;

}  // namespace

std::uint32_t CallNoArguments(const char* name) { return NativeCall().Invoke(name); }

bool CallCharTest(const char* name, std::int32_t ped) {
  return NativeCall::AsBool(NativeCall().Int(static_cast<std::uint32_t>(ped)).Invoke(name));
}

std::uint32_t CallSwitch(const char* name, bool value) { return NativeCall().Bool(value).Invoke(name); }

std::uint32_t CallCharAndBool(const char* name, std::int32_t ped, bool value) {
  return NativeCall().Int(static_cast<std::uint32_t>(ped)).Bool(value).Invoke(name);
}

std::int32_t CONVERT_INT_TO_PLAYERINDEX(std::int32_t playerId) {
  return static_cast<std::int32_t>(
      NativeCall().Int(static_cast<std::uint32_t>(playerId)).Invoke("CONVERT_INT_TO_PLAYERINDEX"));
}

void GET_PLAYER_CHAR(std::int32_t playerIndex, std::int32_t* ped) {
  NativeCall().Int(static_cast<std::uint32_t>(playerIndex)).Pointer(ped).Invoke("GET_PLAYER_CHAR");
}

void SET_PLAYER_CONTROL(std::int32_t playerIndex, bool enable) {
  NativeCall().Int(static_cast<std::uint32_t>(playerIndex)).Bool(enable).Invoke("SET_PLAYER_CONTROL");
}

void CREATE_CHAR(float x, float y, float z, std::int32_t* ped) {
  NativeCall()
      .Int(kCreateCharFirst)
      .Int(kRemotePlayerModel)
      .Float(x)
      .Float(y)
      .Float(z)
      .Pointer(ped)
      .Bool(false)
      .Invoke("CREATE_CHAR");
}

void DELETE_CHAR(std::int32_t* ped) { NativeCall().Pointer(ped).Invoke("DELETE_CHAR"); }

void SET_CHAR_COORDINATES(std::int32_t ped, float x, float y, float z) {
  NativeCall().Int(static_cast<std::uint32_t>(ped)).Float(x).Float(y).Float(z).Invoke("SET_CHAR_COORDINATES");
}

void GET_CHAR_COORDINATES(std::int32_t ped, float* x, float* y, float* z) {
  NativeCall().Int(static_cast<std::uint32_t>(ped)).Pointer(x).Pointer(y).Pointer(z).Invoke("GET_CHAR_COORDINATES");
}

bool IS_CHAR_IN_AREA_3D(std::int32_t ped, float x1, float y1, float z1, float x2, float y2, float z2) {
  const std::uint32_t result = NativeCall()
                                   .Int(static_cast<std::uint32_t>(ped))
                                   .Float(x1)
                                   .Float(y1)
                                   .Float(z1)
                                   .Float(x2)
                                   .Float(y2)
                                   .Float(z2)
                                   .Bool(false)
                                   .Invoke("IS_CHAR_IN_AREA_3D");
  return NativeCall::AsBool(result);
}

void TASK_GO_STRAIGHT_TO_COORD(std::int32_t ped, float x, float y, float z) {
  NativeCall()
      .Int(static_cast<std::uint32_t>(ped))
      .Float(x)
      .Float(y)
      .Float(z)
      .Int(kWalkFifth)
      .Int(kWalkTimeoutMs)
      .Invoke("TASK_GO_STRAIGHT_TO_COORD");
}

void TASK_CAR_MISSION_COORS_TARGET(std::int32_t ped, std::int32_t car, float x, float y, float z,
                                   float seventh) {
  NativeCall()
      .Int(static_cast<std::uint32_t>(ped))
      .Int(static_cast<std::uint32_t>(car))
      .Float(x)
      .Float(y)
      .Float(z)
      .Int(kDriveSixth)
      .Float(seventh)
      .Int(kDriveEighth)
      .Int(kDriveNinth)
      .Int(kDriveTenth)
      .Invoke("TASK_CAR_MISSION_COORS_TARGET");
}

void GET_CAR_CHAR_IS_USING(std::int32_t ped, std::int32_t* car) {
  NativeCall().Int(static_cast<std::uint32_t>(ped)).Pointer(car).Invoke("GET_CAR_CHAR_IS_USING");
}

void REQUEST_MODEL(std::uint32_t model) { NativeCall().Int(model).Invoke("REQUEST_MODEL"); }

bool HAS_MODEL_LOADED(std::uint32_t model) {
  return NativeCall::AsBool(NativeCall().Int(model).Invoke("HAS_MODEL_LOADED"));
}

void ADD_BLIP_FOR_CHAR(std::int32_t ped, std::int32_t* blip) {
  NativeCall().Int(static_cast<std::uint32_t>(ped)).Pointer(blip).Invoke("ADD_BLIP_FOR_CHAR");
}

void SET_TEXT_SCALE(float xScale, float yScale) { NativeCall().Float(xScale).Float(yScale).Invoke("SET_TEXT_SCALE"); }

void SET_TEXT_COLOUR(std::int32_t red, std::int32_t green, std::int32_t blue, std::int32_t alpha) {
  NativeCall()
      .Int(static_cast<std::uint32_t>(red))
      .Int(static_cast<std::uint32_t>(green))
      .Int(static_cast<std::uint32_t>(blue))
      .Int(static_cast<std::uint32_t>(alpha))
      .Invoke("SET_TEXT_COLOUR");
}

void DISPLAY_TEXT_WITH_LITERAL_STRING(float x, float y, const char* text) {
  NativeCall().Float(x).Float(y).Pointer(kTextKey).Pointer(text).Invoke("DISPLAY_TEXT_WITH_LITERAL_STRING");
}

void PRINT_STRING_WITH_LITERAL_STRING_NOW(const char* text) {
  NativeCall()
      .Pointer(kTextKey)
      .Pointer(text)
      .Int(kStartingTextMs)
      .Int(0)
      .Invoke("PRINT_STRING_WITH_LITERAL_STRING_NOW");
}

const char* const kRequiredNatives[] = {
    native_name::kGetPlayerId, "CONVERT_INT_TO_PLAYERINDEX", "GET_PLAYER_CHAR", "SET_PLAYER_CONTROL",
    "GET_CHAR_COORDINATES", native_name::kIsCharDucking, native_name::kIsCharOnFoot, native_name::kIsCharInAir,
    "REQUEST_MODEL", "HAS_MODEL_LOADED", "CREATE_CHAR", "DELETE_CHAR", native_name::kDoesCharExist,
    "SET_CHAR_COORDINATES", "IS_CHAR_IN_AREA_3D", native_name::kIsCharInAnyCar, "GET_CAR_CHAR_IS_USING",
    "TASK_GO_STRAIGHT_TO_COORD", "TASK_CAR_MISSION_COORS_TARGET", native_name::kTaskToggleDuck,
    native_name::kTaskJump, native_name::kIsCharOnScreen, "SET_TEXT_SCALE", "SET_TEXT_COLOUR",
    "DISPLAY_TEXT_WITH_LITERAL_STRING"};
const int kRequiredNativeCount = sizeof kRequiredNatives / sizeof kRequiredNatives[0];

const char* FirstMissingNative() {
  for (const char* name : kRequiredNatives) {
    if (Game::GetNativeAddress(name) == nullptr) return name;
  }
  return nullptr;
}

}  // namespace orv::client
