// One player's screen at one frame: the world map, then every text the client
// drew in its call order (later texts over earlier ones, as in the game),
// then the on-screen message of that moment. The map's labels keep clear of
// the texts.
//
// Threading: pure; each call makes its own surface. Failures: none beyond
// cairo's error state, which WritePng reports.
#pragma once

#include "viewer/canvas.h"
#include "viewer/record_reader.h"

namespace orv::viewer {

inline constexpr int kDefaultWidth = 1280;  // a game-like screen, pixels
inline constexpr int kDefaultHeight = 720;

struct PictureOptions {
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  double span = 0;  // world units across the picture's height; 0 fits the characters
  // HUD texts, marks, labels and footer this many times their size on a
  // screen: a sheet is looked at scaled down, and its texts must still read.
  double zoom = 1.0;
};

Surface RenderFrame(const ViewFrame& frame, const PictureOptions& options);

// Draws the same picture into the rectangle of `cr` at (0,0) of the options' size.
void DrawFrame(cairo_t* cr, const ViewFrame& frame, const PictureOptions& options);

}  // namespace orv::viewer
