#include "viewer/sheet.h"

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
  std::snprintf(when, sizeof when, "  \u2014  frame %ld, clock %.3f s", cell.frame->record.frame,
                cell.frame->record.clock / 1000.0);
  return column.caption + when;
}

void DrawCaption(cairo_t* cr, const std::string& text, double x, double y) {
  cairo_select_font_face(cr, kAnnotationFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, kCaptionFontPx);
  SetColour(cr, kCaptionText);
  cairo_move_to(cr, x, y + kCaptionPx - 9);
  cairo_show_text(cr, text.c_str());
}

void DrawMissing(cairo_t* cr, const std::string& text, const PictureOptions& cell) {
  SetColour(cr, kMissingCell);
  cairo_rectangle(cr, 0, 0, cell.width, cell.height);
  cairo_fill(cr);
  DrawCaption(cr, text, kGapPx, cell.height / 2.0 - kCaptionPx / 2.0);
}

}  // namespace

void SheetSize(std::size_t columns, std::size_t rows, const PictureOptions& cell, long* width, long* height) {
  *width = kGapPx + static_cast<long>(columns) * (cell.width + kGapPx);
  *height = kGapPx + static_cast<long>(rows) * (kCaptionPx + cell.height + kGapPx);
}

Surface RenderSheet(const std::vector<SheetColumn>& columns, const PictureOptions& cell) {
  const std::size_t rows = columns.empty() ? 0 : columns.front().cells.size();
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
      const double y = kGapPx + r * (kCaptionPx + cell.height + kGapPx);
      DrawCaption(cr.get(), Caption(columns[c], one), x, y);
      cairo_save(cr.get());
      cairo_translate(cr.get(), x, y + kCaptionPx);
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
