/*
 * Writes and reads the car feature's bodies: writers join the numbers with single spaces, and
 * readers split with SplitBody, check the exact token count and read every number with
 * ReadWholeToken, storing results only once all tokens pass.
 */
#include "protocol/car_pose.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "protocol/body_tokens.h"

namespace orv::protocol {
namespace {

constexpr std::uint32_t kMaxHeading = kFullTurnDegrees - 1;
// Nine digits keep every accepted id within int range for the cast in ReadRelayedCarPoseBody.
constexpr std::uint32_t kMaxRelayedId = 999999999;
constexpr std::size_t kPoseTokens = 2;

bool ReadPoseTokens(const std::string& heading, const std::string& model, CarPose* pose) {
  std::uint32_t degrees = 0;
  std::uint32_t hash = 0;
  if (!ReadWholeToken(heading, kMaxHeading, &degrees) ||
      !ReadWholeToken(model, std::numeric_limits<std::uint32_t>::max(), &hash)) {
    return false;
  }
  pose->headingDegrees = static_cast<int>(degrees);
  pose->model = hash;
  return true;
}

}  // namespace

int WholeHeadingDegrees(float degrees) {
  if (!std::isfinite(degrees)) return 0;
  // Round first, then wrap: -90.4 rounds to -90, fmod keeps -90, and adding 360 gives 270; 359.6
  // rounds to 360 and fmod gives 0.
  const double turned = std::fmod(std::round(static_cast<double>(degrees)), kFullTurnDegrees);
  const int whole = static_cast<int>(turned < 0 ? turned + kFullTurnDegrees : turned);
  return whole == kFullTurnDegrees ? 0 : whole;
}

std::string CarPoseBody(const CarPose& pose) {
  return std::to_string(pose.headingDegrees) + " " + std::to_string(pose.model);
}

bool ReadCarPoseBody(const std::string& body, CarPose* pose) {
  std::vector<std::string> tokens;
  // One token more than needed is allowed so that a surplus shows up as a third token: "90 5 x" is
  // rejected instead of "5 x" being read as the model.
  if (!SplitBody(body, kPoseTokens + 1, &tokens) || tokens.size() != kPoseTokens) return false;
  return ReadPoseTokens(tokens[0], tokens[1], pose);
}

std::string RelayedCarPoseBody(int id, const CarPose& pose) { return std::to_string(id) + " " + CarPoseBody(pose); }

bool ReadRelayedCarPoseBody(const std::string& body, int* id, CarPose* pose) {
  std::vector<std::string> tokens;
  if (!SplitBody(body, kPoseTokens + 2, &tokens) || tokens.size() != kPoseTokens + 1) return false;
  std::uint32_t sender = 0;
  // A local, so that *pose stays untouched when any token fails.
  CarPose read;
  if (!ReadWholeToken(tokens[0], kMaxRelayedId, &sender) || !ReadPoseTokens(tokens[1], tokens[2], &read)) return false;
  *id = static_cast<int>(sender);
  *pose = read;
  return true;
}

}  // namespace orv::protocol
