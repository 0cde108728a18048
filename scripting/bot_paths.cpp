/*
 * Moves a bot along a list of points at a fixed speed, advanced by elapsed milliseconds: each
 * Advance turns the time into a distance and walks it leg by leg, keeping the position and next
 * index between calls. A path that does not loop stops at its last point for good; a looping one
 * returns to the first point and uses the loop length computed at construction to skip whole
 * rounds.
 */
#include "scripting/bot_paths.h"

#include <cmath>
#include <utility>

namespace orv::scripting {
namespace {

double Distance(Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

BotPath::BotPath(Point from, std::vector<Point> points, float speed, bool loop)
    : points_(std::move(points)), at_(from), speed_(speed), loop_(loop), arrived_(points_.empty()) {
  // Includes the closing leg from the last point back to the first: a square of side 10 gives 40.
  for (std::size_t i = 0; i < points_.size(); ++i) loopLength_ += Distance(points_[i], points_[(i + 1) % points_.size()]);
  // A loop of no length would go round for nothing; it ends at its point.
  if (loop_ && loopLength_ <= 0) loop_ = false;
}

Point BotPath::Advance(std::int64_t elapsedMs, std::vector<Point>* passed) {
  if (arrived_) return at_;
  // Speed times seconds: 10 per second for 500 ms gives 5.
  double left = static_cast<double>(speed_) * static_cast<double>(elapsedMs) / 1000.0;
  while (left > 0 && !arrived_) {
    const Point target = points_[next_];
    const double gap = Distance(at_, target);
    // A partial leg moves along the line to the target and keeps next_, so the next call resumes
    // the same leg.
    if (gap > left) {
      const double part = left / gap;
      at_ = {static_cast<float>(at_.x + (target.x - at_.x) * part), static_cast<float>(at_.y + (target.y - at_.y) * part),
             static_cast<float>(at_.z + (target.z - at_.z) * part)};
      return at_;
    }
    at_ = target;
    left -= gap;
    if (++next_ == points_.size()) {
      if (!loop_) {
        arrived_ = true;
        break;
      }
      next_ = 0;
      // Only taken after the last point; 380 left on a loop of 40 becomes 20.
      left = std::fmod(left, loopLength_);  // whole rounds change nothing
    }
    // A point reached with no distance left is where the bot stands, so it is not reported as
    // passed.
    if (passed != nullptr && left > 0) passed->push_back(target);
  }
  return at_;
}

}  // namespace orv::scripting
