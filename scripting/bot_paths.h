// A server-controlled character walking a path at a steady speed, stepped on
// the server's clock: the host asks for the position every kBotStepMs while
// the character moves, and the server sends it to every client as a move.
//
// The walk starts where the character stands and goes through the path's
// points in order; a looping path then goes round from the last point back
// to the first, for good.
//
// Threading: the server's loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scripting/areas.h"

namespace orv::scripting {

// How often a moving character's position is sent, in milliseconds.
constexpr std::int64_t kBotStepMs = 100;
// The most points a path may have.
constexpr std::size_t kMaxPathPoints = 10000;

class BotPath {
 public:
  BotPath() = default;
  // From `from` through `points` at `speed` world units a second (> 0).
  BotPath(Point from, std::vector<Point> points, float speed, bool loop);

  // Walks on for `elapsedMs`; the new position. When `passed` is given, the
  // path's points walked through on the way (not the one it ends at) are
  // appended to it in order: a long step still goes through each of them.
  Point Advance(std::int64_t elapsedMs, std::vector<Point>* passed = nullptr);
  Point position() const { return at_; }
  // The walk reached its last point (never for a looping path with length).
  bool arrived() const { return arrived_; }

 private:
  std::vector<Point> points_;
  std::size_t next_ = 0;  // the point walked towards
  Point at_;
  float speed_ = 0;
  bool loop_ = false;
  bool arrived_ = true;
  double loopLength_ = 0;
};

}  // namespace orv::scripting
