// The side-by-side sheet: players in columns, moments in rows, each picture
// under a caption naming the player, the frame and its clock. A moment that a
// player's record lacks shows as a grey cell saying so, so that the grid
// stays aligned. A sheet is looked at scaled down to fit a screen or a page,
// so its cells draw their texts, marks and captions magnified (see SheetZoom)
// to read at that scale.
//
// Threading: pure; each call makes its own surface. Failures: none beyond
// cairo's error state, which WritePng reports.
#pragma once

#include <string>
#include <vector>

#include "viewer/frame_picture.h"

namespace orv::viewer {

struct SheetCell {
  const ViewFrame* frame = nullptr;  // null: the record has no such frame
  std::string missing;               // what the grey cell says when frame is null
};

struct SheetColumn {
  std::string caption;          // the player, e.g. "alice"
  std::vector<SheetCell> cells;  // one per row, in row order
};

// The width a sheet is taken to be seen at, pixels: a browser's text column
// or half a screen.
inline constexpr double kGlanceWidthPx = 1000;
inline constexpr double kMaxSheetZoom = 3.0;

// How many times its size on a screen a cell's text is drawn: as many times as
// the sheet is wider than kGlanceWidthPx (at least 1, at most kMaxSheetZoom),
// so that text reads as on the game's screen once the sheet is scaled down.
double SheetZoom(std::size_t columns, const PictureOptions& cell);

// The sheet's size in pixels for `columns` x `rows` cells of `cell`'s size.
void SheetSize(std::size_t columns, std::size_t rows, const PictureOptions& cell, long* width, long* height);

// Every column must have the same number of cells. `cell` gives each
// picture's size and map span; its zoom is replaced by SheetZoom.
Surface RenderSheet(const std::vector<SheetColumn>& columns, const PictureOptions& cell);

}  // namespace orv::viewer
