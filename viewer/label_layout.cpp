#include "viewer/label_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orv::viewer {
namespace {

// Directions tried on each ring, in order of preference: beside the mark
// (as text reads), then the diagonals, then above and below. Angles in
// degrees, screen y down.
constexpr double kDirections[] = {0, 180, -35, 35, -145, 145, -90, 90};
constexpr double kAttachSide = 0.3;  // |cos| or |sin| beyond this attaches the box by its edge
constexpr double kGapEm = 0.15;      // free space kept around a label, in label heights

PixelBox BoxAt(const LabelRequest& r, double distance, double degrees) {
  const double a = degrees * M_PI / 180.0;
  const double px = r.anchorX + distance * std::cos(a), py = r.anchorY + distance * std::sin(a);
  PixelBox b;
  if (std::cos(a) > kAttachSide) {
    b.left = px;
  } else if (std::cos(a) < -kAttachSide) {
    b.left = px - r.width;
  } else {
    b.left = px - r.width / 2;
  }
  if (std::sin(a) > kAttachSide) {
    b.top = py;
  } else if (std::sin(a) < -kAttachSide) {
    b.top = py - r.height;
  } else {
    b.top = py - r.height / 2;
  }
  b.right = b.left + r.width;
  b.bottom = b.top + r.height;
  return b;
}

double OverlapArea(const PixelBox& a, const PixelBox& b) {
  const double w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const double h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

PixelBox Grown(const PixelBox& b, double by) { return {b.left - by, b.top - by, b.right + by, b.bottom + by}; }

// How badly `box` sits: 0 when free; outside the bounds counts heavily.
double Conflict(const PixelBox& box, const std::vector<PixelBox>& taken, const std::vector<PixelBox>& obstacles,
                const PixelBox& bounds, double gap) {
  double cost = 0;
  const PixelBox wide = Grown(box, gap);
  for (const PixelBox& t : taken) cost += 4 * OverlapArea(wide, t);  // label over label is worst
  for (const PixelBox& o : obstacles) cost += OverlapArea(wide, o);
  const double area = (box.right - box.left) * (box.bottom - box.top);
  if (box.left < bounds.left || box.right > bounds.right || box.top < bounds.top || box.bottom > bounds.bottom) {
    cost += 8 * (area - OverlapArea(box, bounds)) + 1;
  }
  return cost;
}

}  // namespace

bool Overlap(const PixelBox& a, const PixelBox& b) { return OverlapArea(a, b) > 0; }

void NearestPoint(const PixelBox& box, double x, double y, double* nx, double* ny) {
  *nx = std::clamp(x, box.left, box.right);
  *ny = std::clamp(y, box.top, box.bottom);
}

std::vector<PlacedLabel> PlaceLabels(const std::vector<LabelRequest>& requests,
                                     const std::vector<PixelBox>& obstacles, const PixelBox& bounds) {
  std::vector<PlacedLabel> placed;
  std::vector<PixelBox> taken;
  for (const LabelRequest& r : requests) {
    const double gap = kGapEm * r.height;
    PlacedLabel best;
    double bestCost = std::numeric_limits<double>::infinity();
    for (int ring = 0; ring <= kLabelRings && bestCost > 0; ++ring) {
      const double distance = r.clearance + gap + ring * 1.3 * r.height;
      for (double degrees : kDirections) {
        const PixelBox box = BoxAt(r, distance, degrees);
        const double cost = Conflict(box, taken, obstacles, bounds, gap);
        if (cost < bestCost) {
          bestCost = cost;
          best = {box, ring > 0};
        }
        if (cost == 0) break;
      }
    }
    placed.push_back(best);
    taken.push_back(best.box);
  }
  return placed;
}

}  // namespace orv::viewer
