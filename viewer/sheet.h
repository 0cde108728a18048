// The side-by-side sheet: players in columns, moments in rows, each picture
// under a caption naming the player, the frame and its clock. A moment that a
// player's record lacks shows as a grey cell saying so, so that the grid
// stays aligned.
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

// The sheet's size in pixels for `columns` x `rows` cells of `cell`'s size.
void SheetSize(std::size_t columns, std::size_t rows, const PictureOptions& cell, long* width, long* height);

// Every column must have the same number of cells. `cell` gives each
// picture's size and map span.
Surface RenderSheet(const std::vector<SheetColumn>& columns, const PictureOptions& cell);

}  // namespace orv::viewer
