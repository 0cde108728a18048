// Where the map's labels go so that none covers another: each label is tried
// next to its mark first, then on rings further out, and takes the first spot
// that is free of every placed label, every obstacle (the marks themselves,
// the HUD's texts) and the picture's edge. A label that had to move away from
// its mark is joined to it by a leader line.
//
// Threading: pure functions. Failures: none; when no spot is free (more labels
// than room), a label takes the spot that overlaps least.
#pragma once

#include <vector>

#include "viewer/hud_text.h"

namespace orv::viewer {

inline constexpr int kLabelRings = 8;  // rings of spots tried around a mark beyond the first

struct LabelRequest {
  double anchorX = 0, anchorY = 0;  // the mark's centre, pixels
  double clearance = 0;             // the mark's reach from its centre, pixels
  double width = 0, height = 0;     // the label's size, pixels
};

struct PlacedLabel {
  PixelBox box;
  bool leader = false;  // away from its mark: draw a line to it
};

// Places `requests` in order (earlier ones get the better spots).
std::vector<PlacedLabel> PlaceLabels(const std::vector<LabelRequest>& requests,
                                     const std::vector<PixelBox>& obstacles, const PixelBox& bounds);

bool Overlap(const PixelBox& a, const PixelBox& b);

// The point of `box` nearest to (x, y), where a leader line meets the label.
void NearestPoint(const PixelBox& box, double x, double y, double* nx, double* ny);

}  // namespace orv::viewer
