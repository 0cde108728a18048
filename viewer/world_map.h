// The world under the HUD: the game stand-in shows no world, so the picture
// shows a top-down map around the local player instead. North (+y) is up and
// east (+x) right; a light grid carries world coordinates; every character is
// a marked dot (the local one in blue, others in orange, hollow when not on
// the player's screen) with a box when in a vehicle, a ring when in the air,
// a chevron under it when ducking, and a diamond when it has a blip. Other
// characters are labelled by handle (the record knows no names). A
// character beyond the map's edge is pinned to the edge with an arrow.
// A footer names the frame and lists what a glance would miss (blips on no
// character, entries the record could not give).
//
// Threading: pure drawing on the caller's context. Failures: none.
#pragma once

#include <cairo.h>

#include "viewer/frame_record.h"

namespace orv::viewer {

inline constexpr double kMinMapSpan = 60.0;  // world units across the picture's height, at least
inline constexpr double kMapMargin = 1.25;   // the farthest character stands this far inside the span

struct MapView {
  double centreX = 0, centreY = 0;  // world units
  double pixelsPerUnit = 1;
  int width = 0, height = 0;  // pixels

  double ScreenX(double worldX) const { return width / 2.0 + (worldX - centreX) * pixelsPerUnit; }
  double ScreenY(double worldY) const { return height / 2.0 - (worldY - centreY) * pixelsPerUnit; }
};

// The view around the local player (or, without one, around the characters)
// that keeps every character in sight; `span` (world units across the
// picture's height) overrides the fitting when above 0.
MapView FitMap(const FrameRecord& frame, int width, int height, double span);

void DrawWorldMap(cairo_t* cr, const FrameRecord& frame, const MapView& view);

// Marker colours, named for the tests that look for them.
inline constexpr unsigned char kLocalDotRgb[3] = {0x4f, 0xc3, 0xf7};
inline constexpr unsigned char kRemoteDotRgb[3] = {0xff, 0x8a, 0x3d};
inline constexpr unsigned char kGroundRgb[3] = {0x26, 0x2d, 0x36};

}  // namespace orv::viewer
