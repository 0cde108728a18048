// Draws the texts the client put on screen the way the game places them: a
// text's position is its top-left corner (its top middle when centred) in
// fractions of the picture, its
// size follows its scale, its colour and alpha are its own. Bytes are the
// game's (Windows-1251) and are shown as the letters they stand for.
//
// A single letter stretched far wider than tall is drawn as its filled
// character cell: the client draws its input bar as a letter "I" at
// horizontal scale 10, and a glyph outline stretched that far would show as a
// thin stroke instead of the bar a player sees.
//
// Threading: pure drawing on the caller's context. Failures: none; a text that
// lies off the picture simply does not show.
#pragma once

#include <cairo.h>

#include <string>

#include "viewer/frame_record.h"

namespace orv::viewer {

// Font size, in picture heights, per unit of text scale: the client's chat
// rows stand 0.015 apart at scale 0.23 and its list rows 0.012 apart at 0.19,
// so rows of this size just touch, as on the game's screen.
inline constexpr double kTextEmPerScale = 0.065;
// A one-letter text this many times wider than tall in scale is a panel.
inline constexpr double kPanelStretch = 8.0;
// On-screen messages: centred, this far down the picture, this tall.
inline constexpr double kPrintCentreY = 0.86;
inline constexpr double kPrintEm = 0.032;

struct PixelBox {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// `text` magnified `zoom` times away from the screen corner nearest to it, as
// a sheet shows it so that it reads once the sheet is scaled down: the chat
// box grows from the top-left corner, the player list from the top-right one,
// and a text that lay inside the screen still does (unless it was wider than
// 1/zoom of it).
HudText ZoomHud(const HudText& text, double zoom);

// Where `text` stands on a picture of width x height pixels: its whole line
// cell (advance width by ascent plus descent).
PixelBox MeasureHudText(cairo_t* cr, const HudText& text, int width, int height);

void DrawHudText(cairo_t* cr, const HudText& text, int width, int height);

// An on-screen message ("MultiPlayer starting"), white with a drop shadow,
// its letters `zoom` times their size on a screen.
void DrawPrint(cairo_t* cr, const std::string& bytes, int width, int height, double zoom = 1.0);

}  // namespace orv::viewer
