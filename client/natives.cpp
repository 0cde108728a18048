/*
 * Named bindings for natives whose other arguments the client always fixes, plus the startup check
 * of the native table. Each binding forwards the caller's values through Invoke, with the
 * constants below in their row's positions. CheckNatives and FeatureAvailable both walk
 * kNativeRows in order and ask the game by name for each handler.
 */
#include "client/natives.h"

#include <cstring>

#include "vantor/game.h"
#include "vantor/log.h"

namespace orv::client {
namespace {

constexpr std::int32_t kCreateCharFirst = 26;
constexpr std::int32_t kWalkFifth = 2;
constexpr std::int32_t kWalkTimeoutMs = 45000;
constexpr std::int32_t kDriveSixth = 4;
constexpr std::int32_t kDriveEighth = 1;
constexpr std::int32_t kDriveNinth = 5;
constexpr std::int32_t kDriveTenth = 10;
constexpr char kTextKey[] = "STRING";
constexpr std::int32_t kStartingTextMs = 2500;
constexpr std::int32_t kPrintLast = 0;

// The game is asked by name on every call, so a handler that appears or goes away later is seen at
// the next check.
bool GameHas(const NativeRow& row) { return Game::GetNativeAddress(row.name) != nullptr; }

}  // namespace

void CREATE_CHAR(float x, float y, float z, std::int32_t* ped) {
  Invoke<Native::CREATE_CHAR>(kCreateCharFirst, kRemotePlayerModel, x, y, z, ped, false);
}

bool IS_CHAR_IN_AREA_3D(std::int32_t ped, float x1, float y1, float z1, float x2, float y2, float z2) {
  return Invoke<Native::IS_CHAR_IN_AREA_3D>(ped, x1, y1, z1, x2, y2, z2, false);
}

void TASK_GO_STRAIGHT_TO_COORD(std::int32_t ped, float x, float y, float z) {
  Invoke<Native::TASK_GO_STRAIGHT_TO_COORD>(ped, x, y, z, kWalkFifth, kWalkTimeoutMs);
}

void TASK_CAR_MISSION_COORS_TARGET(std::int32_t ped, std::int32_t car, float x, float y, float z,
                                   float seventh) {
  Invoke<Native::TASK_CAR_MISSION_COORS_TARGET>(ped, car, x, y, z, kDriveSixth, seventh, kDriveEighth, kDriveNinth,
                                                kDriveTenth);
}

void DISPLAY_TEXT_WITH_LITERAL_STRING(float x, float y, const char* text) {
  Invoke<Native::DISPLAY_TEXT_WITH_LITERAL_STRING>(x, y, kTextKey, text);
}

void PRINT_STRING_WITH_LITERAL_STRING_NOW(const char* text) {
  Invoke<Native::PRINT_STRING_WITH_LITERAL_STRING_NOW>(kTextKey, text, kStartingTextMs, kPrintLast);
}

void CREATE_CAR(std::uint32_t model, float x, float y, float z, std::int32_t* car) {
  Invoke<Native::CREATE_CAR>(model, x, y, z, car, true);
}

const char* CheckNatives() {
  const char* firstMissing = nullptr;
  for (const NativeRow& row : kNativeRows) {
    if (GameHas(row)) {
      Log::Info("native %s: found", row.name);
    } else if (row.feature != kRequired) {
      Log::Warn("native %s: lacking; %s off", row.name, row.feature);
    } else {
      Log::Warn("native %s: lacking; multiplayer mode needs it", row.name);
      // Only the first missing required native is kept, in row order, but every row is still
      // logged.
      if (firstMissing == nullptr) firstMissing = row.name;
    }
  }
  return firstMissing;
}

bool FeatureAvailable(const char* feature) {
  bool named = false;
  for (const NativeRow& row : kNativeRows) {
    // Required rows never count toward a named feature. Any missing row of the feature returns
    // false at once, and a feature with no rows gives false. Example: feature X has two rows and
    // the game has only the second. The first row returns false before named is ever set.
    if (row.feature == kRequired || std::strcmp(row.feature, feature) != 0) continue;
    if (!GameHas(row)) return false;
    named = true;
  }
  return named;
}

}  // namespace orv::client
