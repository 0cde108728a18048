// The bodies of the extension's "car" feature: which car a player drives (or
// none) and which way it faces, so that other clients show the car of that
// model facing that way, and a character on foot facing its heading.
//
//   client -> server  "ext car HEADING MODEL"        (a client message of the feature, protocol/extension.h)
//   server -> client  "ok ext car ID HEADING MODEL"  (to every other client that took "car")
//
// HEADING is whole degrees, 0 to 359, counter-clockwise from north as the
// game counts them; MODEL is the car model's 32-bit name hash in unsigned
// decimal, 0 for a player on foot. Both are written without sign, leading
// zeros or blanks; anything else is no body, so a hostile peer's text is
// never passed on (the server relays what it wrote itself from the values it
// read). ID is the sender's id, as in every relay.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orv::protocol {

constexpr int kFullTurnDegrees = 360;  // headings are 0 .. kFullTurnDegrees - 1
constexpr std::uint32_t kOnFootModel = 0;  // MODEL of a player who drives nothing

struct CarPose {
  int headingDegrees = 0;              // 0 .. 359
  std::uint32_t model = kOnFootModel;  // the car's model hash; kOnFootModel on foot
  bool operator==(const CarPose& other) const {
    return headingDegrees == other.headingDegrees && model == other.model;
  }
  bool operator!=(const CarPose& other) const { return !(*this == other); }
};

// Whole degrees in 0 .. 359 for any finite heading in degrees (negative or
// beyond a turn included), rounded to the nearest; 0 for a non-finite one.
int WholeHeadingDegrees(float degrees);

// "90 1264745248": the body a client sends. The pose's heading must be in
// range (WholeHeadingDegrees).
std::string CarPoseBody(const CarPose& pose);
// The pose a client's body says; false (and *pose untouched) for anything off
// the format.
bool ReadCarPoseBody(const std::string& body, CarPose* pose);

// "7 90 1264745248": the body the server relays for player `id`.
std::string RelayedCarPoseBody(int id, const CarPose& pose);
// The id and pose of a relayed body; false (and both untouched) for anything
// off the format. Any id the format allows (0 to 999999999): the receiver
// checks it against its table.
bool ReadRelayedCarPoseBody(const std::string& body, int* id, CarPose* pose);

}  // namespace orv::protocol
