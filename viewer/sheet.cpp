/*
 * Lays out and draws the side-by-side sheet. RenderSheet takes one zoom from the sheet's width
 * through SheetZoom, sizes the surface with SheetSize and paints the ground. Then, for each column
 * and row, it draws a caption strip and, translated below it, either the frame's picture through
 * DrawFrame or a grey cell with the missing text. SheetSize works out the zoom again from the same
 * column count and cell width, so the caption strip height it sizes for matches the one
 * RenderSheet places with.
 */
#include "viewer/sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orv::viewer {
namespace {

constexpr int kGapPx = 12;
constexpr int kCaptionPx = 30;
constexpr double kCaptionFontPx = 17;
constexpr Rgb kSheetGround{0.09, 0.10, 0.11};
constexpr Rgb kCaptionText{0.90, 0.90, 0.90};
constexpr Rgb kMissingCell{0.30, 0.30, 0.30};

std::string Caption(const SheetColumn& column, const SheetCell& cell) {
  if (cell.frame == nullptr) return column.caption;
  char when[96];
  // For example, frame 240 at clock 8123 ms gives the suffix "  —  frame 240, clock 8.123 s" after
  // the column's caption.
  std::snprintf(when, sizeof when, "  \u2014  frame %ld, clock %.3f s", cell.frame->record.frame,
                cell.frame->record.clock / 1000.0);
  return column.caption + when;
}

long SheetWidth(std::size_t columns, const PictureOptions& cell) {
  // A gap before the first column and after each one: two 1280 px columns give 12 + 2 * (1280 +
  // 12) = 2596 px.
  return kGapPx + static_cast<long>(columns) * (cell.width + kGapPx);
}

// Rounded up to whole pixels: zoom 2.596 gives ceil(77.88) = 78.
int CaptionPx(double zoom) { return static_cast<int>(std::ceil(kCaptionPx * zoom)); }

void DrawCaption(cairo_t* cr, const std::string& text, double x, double y, double zoom) {
  cairo_select_font_face(cr, kAnnotationFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, kCaptionFontPx * zoom);
  SetColour(cr, kCaptionText);
  // The baseline sits 9 zoomed pixels above the strip's bottom, so the text fits inside the strip.
  cairo_move_to(cr, x, y + CaptionPx(zoom) - 9 * zoom);
  cairo_show_text(cr, text.c_str());
}

void DrawMissing(cairo_t* cr, const std::string& text, const PictureOptions& cell) {
  SetColour(cr, kMissingCell);
  cairo_rectangle(cr, 0, 0, cell.width, cell.height);
  cairo_fill(cr);
  // The strip is centred on the cell's middle; the origin is already the cell's top left, set by
  // RenderSheet's translate.
  DrawCaption(cr, text, kGapPx, cell.height / 2.0 - CaptionPx(cell.zoom) / 2.0, cell.zoom);
}

}  // namespace

double SheetZoom(std::size_t columns, const PictureOptions& cell) {
  // For example, one 1280 px column is 1304 px wide, giving zoom 1.304. Two columns give 2.596.
  // Three columns (3888 px) are clamped to 3.0.
  return std::clamp(SheetWidth(columns, cell) / kGlanceWidthPx, 1.0, kMaxSheetZoom);
}

void SheetSize(std::size_t columns, std::size_t rows, const PictureOptions& cell, long* width, long* height) {
  *width = SheetWidth(columns, cell);
  *height = kGapPx + static_cast<long>(rows) * (CaptionPx(SheetZoom(columns, cell)) + cell.height + kGapPx);
}

Surface RenderSheet(const std::vector<SheetColumn>& columns, const PictureOptions& size) {
  // Rows are counted from the first column; the bound on the inner loop also stops at a shorter
  // column.
  const std::size_t rows = columns.empty() ? 0 : columns.front().cells.size();
  PictureOptions cell = size;
  cell.zoom = SheetZoom(columns.size(), size);
  const int captionPx = CaptionPx(cell.zoom);
  long width = 0, height = 0;
  SheetSize(columns.size(), rows, cell, &width, &height);
  Surface surface = MakeSurface(static_cast<int>(width), static_cast<int>(height));
  Context cr = MakeContext(surface.get());
  SetColour(cr.get(), kSheetGround);
  cairo_paint(cr.get());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (std::size_t r = 0; r < rows && r < columns[c].cells.size(); ++r) {
      const SheetCell& one = columns[c].cells[r];
      const double x = kGapPx + c * (cell.width + kGapPx);
      const double y = kGapPx + r * (captionPx + cell.height + kGapPx);
      DrawCaption(cr.get(), Caption(columns[c], one), x, y, cell.zoom);
      // DrawFrame and DrawMissing draw from (0, 0). The translate moves that origin to just under
      // the caption, and the restore undoes it, so the next cell's x and y are again from the
      // sheet's corner.
      cairo_save(cr.get());
      cairo_translate(cr.get(), x, y + captionPx);
      if (one.frame != nullptr) {
        DrawFrame(cr.get(), *one.frame, cell);
      } else {
        DrawMissing(cr.get(), one.missing, cell);
      }
      cairo_restore(cr.get());
    }
  }
  return surface;
}

}  // namespace orv::viewer
