/*
 * Draws HUD texts and on-screen messages with cairo, with positions given as fractions of the
 * picture. Each text's game bytes are first turned into UTF-8 by Drawn. UseTextFont then scales
 * the font by the text's own sx and sy and the picture height, and Layout turns that into a pixel
 * line cell and a baseline. MeasureHudText and DrawHudText both go through Layout, so a measured
 * box matches what is drawn. Each public function wraps its work in cairo_save and cairo_restore,
 * so font and colour changes never reach the caller's context.
 */
#include "viewer/hud_text.h"

#include "protocol/game_text.h"
#include "viewer/canvas.h"

namespace orv::viewer {
namespace {

constexpr double kChannelMax = 255.0;
constexpr double kPrintShadowPx = 2.0;
constexpr double kPrintShadowAlpha = 0.8;

// A picture has only glyphs: bytes that stand for no letter show as U+FFFD.
std::string Drawn(const std::string& bytes) { return protocol::Cp1251ToUtf8(bytes, protocol::Unprintable::kReplace); }

// Example: a one-byte text at sx 2.0 and sy 0.2 is a panel, since 2.0 >= 8 × 0.2 = 1.6. A two-byte
// text never is, however wide.
bool IsPanel(const HudText& t) { return t.bytes.size() == 1 && t.sx >= kPanelStretch * t.sy; }

// Selects the game-text font at the text's scale; returns the font extents.
cairo_font_extents_t UseTextFont(cairo_t* cr, double sx, double sy, int height) {
  cairo_select_font_face(cr, kGameTextFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_matrix_t m;
  // Width and height are scaled separately, so sx and sy stretch glyphs independently. At scale
  // 0.23 on a 720-pixel picture, the em is 0.23 × 0.065 × 720 ≈ 10.8 pixels.
  cairo_matrix_init_scale(&m, sx * kTextEmPerScale * height, sy * kTextEmPerScale * height);
  cairo_set_font_matrix(cr, &m);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  return fe;
}

PixelBox Layout(cairo_t* cr, const HudText& t, const std::string& utf8, int width, int height,
                double* baseline) {
  const cairo_font_extents_t fe = UseTextFont(cr, t.sx, t.sy, height);
  cairo_text_extents_t te;
  cairo_text_extents(cr, utf8.c_str(), &te);
  PixelBox box;
  // A centred text moves left by half its advance, so that x names its top middle.
  box.left = t.x * width - (t.centre ? te.x_advance / 2 : 0.0);
  box.top = t.y * height;
  box.right = box.left + te.x_advance;
  // The height comes from the font's ascent plus descent, not from the ink, so every row at one
  // scale gets the same cell whatever its letters.
  box.bottom = box.top + fe.ascent + fe.descent;
  *baseline = box.top + fe.ascent;
  return box;
}

}  // namespace

HudText ZoomHud(const HudText& text, double zoom) {
  HudText z = text;
  // A position of exactly 0.5 counts toward the far corner. Example: x 0.9 at zoom 2 gives 1 +
  // (0.9 − 1) × 2 = 0.8.
  const double cornerX = text.x < 0.5 ? 0.0 : 1.0, cornerY = text.y < 0.5 ? 0.0 : 1.0;
  // A text grows rightwards and downwards from its top-left corner, so one
  // near a right or bottom edge keeps its far edge's distance scaled instead.
  z.x = cornerX + (text.x - cornerX) * zoom;
  z.y = cornerY + (text.y - cornerY) * zoom;
  z.sx = text.sx * zoom;
  z.sy = text.sy * zoom;
  return z;
}

PixelBox MeasureHudText(cairo_t* cr, const HudText& text, int width, int height) {
  double baseline = 0;
  cairo_save(cr);
  // Save and restore are needed because Layout leaves the font matrix set on the caller's context.
  const PixelBox box = Layout(cr, text, Drawn(text.bytes), width, height, &baseline);
  cairo_restore(cr);
  return box;
}

void DrawHudText(cairo_t* cr, const HudText& text, int width, int height) {
  // Measuring skips this check, so an empty or zero-scale text can still be measured but never
  // draws.
  if (text.bytes.empty() || text.sx <= 0 || text.sy <= 0) return;
  const std::string utf8 = Drawn(text.bytes);
  cairo_save(cr);
  double baseline = 0;
  const PixelBox box = Layout(cr, text, utf8, width, height, &baseline);
  cairo_set_source_rgba(cr, text.r / kChannelMax, text.g / kChannelMax, text.b / kChannelMax,
                        text.a / kChannelMax);
  // A panel fills its whole cell with the text's colour instead of drawing a stretched glyph.
  if (IsPanel(text)) {
    cairo_rectangle(cr, box.left, box.top, box.right - box.left, box.bottom - box.top);
    cairo_fill(cr);
  } else {
    cairo_move_to(cr, box.left, baseline);
    cairo_show_text(cr, utf8.c_str());
  }
  cairo_restore(cr);
}

void DrawPrint(cairo_t* cr, const std::string& bytes, int width, int height, double zoom) {
  const std::string utf8 = Drawn(bytes);
  cairo_save(cr);
  cairo_select_font_face(cr, kGameTextFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, kPrintEm * zoom * height);
  cairo_text_extents_t te;
  cairo_text_extents(cr, utf8.c_str(), &te);
  const double x = (width - te.x_advance) / 2;
  // Example: zoom 1 puts the baseline at 0.86 of the height, and zoom 2 at 1 − 0.14 × 2 = 0.72.
  const double y = (1 - (1 - kPrintCentreY) * zoom) * height;  // grown, like the HUD, from the bottom
  // The shadow is drawn first, offset 2 pixels down and right, so the white letters land on top of
  // it.
  cairo_set_source_rgba(cr, 0, 0, 0, kPrintShadowAlpha);
  cairo_move_to(cr, x + kPrintShadowPx, y + kPrintShadowPx);
  cairo_show_text(cr, utf8.c_str());
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, utf8.c_str());
  cairo_restore(cr);
}

}  // namespace orv::viewer
