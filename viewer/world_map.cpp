#include "viewer/world_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "viewer/canvas.h"

namespace orv::viewer {
namespace {

// Sizes in picture heights, so a sheet's smaller cells look the same.
constexpr double kDotRadius = 0.011;
constexpr double kLabelEm = 0.018;
constexpr double kFooterHeight = 0.032;
constexpr double kEdgeInset = 0.03;  // where characters beyond the map are pinned
constexpr double kLabelPad = 0.004;  // between a grid line and its label
constexpr int kGridLinesAcross = 8;  // about this many grid lines across the picture's height
constexpr double kChatBoxBottom = 0.30;  // the client's chat box and input bar lie above this

constexpr Rgb Colour(const unsigned char (&c)[3]) { return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0}; }
constexpr Rgb kGrid{0.33, 0.38, 0.44};
constexpr Rgb kGridLabel{0.58, 0.63, 0.69};
constexpr Rgb kVehicle{0.95, 0.92, 0.55};
constexpr Rgb kBlip{0.82, 0.36, 0.89};
constexpr Rgb kLabel{0.92, 0.92, 0.92};
constexpr Rgb kFooterText{0.80, 0.82, 0.85};

const Character* FindLocal(const FrameRecord& f) {
  for (const Character& c : f.chars) {
    if (f.player.character != 0 && c.handle == f.player.character) return &c;
  }
  for (const Character& c : f.chars) {
    if (c.local) return &c;
  }
  return nullptr;
}

bool HasBlip(const FrameRecord& f, const Character& c) {
  if (c.blip != 0) return true;
  return std::any_of(f.blips.begin(), f.blips.end(), [&](const Blip& b) { return b.character == c.handle; });
}

// The smallest of 1, 2, 5 x 10^k that is at least `rough`.
double NiceStep(double rough) {
  const double decade = std::pow(10.0, std::floor(std::log10(rough)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * decade >= rough) return m * decade;
  }
  return 10.0 * decade;
}

std::string FormatNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::fabs(v) < 1e-9 ? 0.0 : v);
  return text;
}

void UseLabelFont(cairo_t* cr, int height, bool bold = false) {
  cairo_select_font_face(cr, kAnnotationFont, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kLabelEm * height);
}

double GridStep(const MapView& v) { return NiceStep(v.height / v.pixelsPerUnit / kGridLinesAcross); }

// Counting lines rather than adding steps keeps far-off coordinates exact.
void DrawEastLines(cairo_t* cr, const MapView& v) {
  const double step = GridStep(v), halfW = v.width / 2.0 / v.pixelsPerUnit, pad = kLabelPad * v.height;
  const long first = static_cast<long>(std::ceil((v.centreX - halfW) / step));
  const long last = static_cast<long>(std::floor((v.centreX + halfW) / step));
  for (long i = first; i <= last; ++i) {
    const double px = std::round(v.ScreenX(i * step)) + 0.5;
    SetColour(cr, kGrid);
    cairo_move_to(cr, px, 0);
    cairo_line_to(cr, px, v.height);
    cairo_stroke(cr);
    SetColour(cr, kGridLabel);
    cairo_move_to(cr, px + pad, v.height * (1 - kFooterHeight) - pad);
    cairo_show_text(cr, FormatNumber(i * step).c_str());
  }
}

void DrawNorthLines(cairo_t* cr, const MapView& v) {
  const double step = GridStep(v), halfH = v.height / 2.0 / v.pixelsPerUnit, pad = kLabelPad * v.height;
  const long first = static_cast<long>(std::ceil((v.centreY - halfH) / step));
  const long last = static_cast<long>(std::floor((v.centreY + halfH) / step));
  for (long i = first; i <= last; ++i) {
    const double py = std::round(v.ScreenY(i * step)) + 0.5;
    SetColour(cr, kGrid);
    cairo_move_to(cr, 0, py);
    cairo_line_to(cr, v.width, py);
    cairo_stroke(cr);
    // Left edge, below the chat box and above the x labels' row.
    if (py < v.height * kChatBoxBottom || py > v.height * (1 - kFooterHeight - kLabelEm)) continue;
    SetColour(cr, kGridLabel);
    cairo_move_to(cr, pad, py - pad);
    cairo_show_text(cr, FormatNumber(i * step).c_str());
  }
}

void DrawGrid(cairo_t* cr, const MapView& v) {
  cairo_set_line_width(cr, 1.0);
  UseLabelFont(cr, v.height);
  DrawEastLines(cr, v);
  DrawNorthLines(cr, v);
}

std::string CharacterLabel(const Character& c, bool isLocal) {
  std::string label = isLocal ? "you, char " + std::to_string(c.handle) : "char " + std::to_string(c.handle);
  if (c.ducking) label += " \u00b7 ducking";
  if (c.inAir) label += " \u00b7 in air";
  if (c.inVehicle) label += " \u00b7 in vehicle";
  if (!c.onScreen && !isLocal) label += " \u00b7 off screen";
  return label;
}

// Marks around a character's dot at (x, y) of radius r, one per state.
void DrawVehicleBox(cairo_t* cr, double x, double y, double r) {
  SetColour(cr, kVehicle);
  cairo_rectangle(cr, x - 1.9 * r, y - 1.9 * r, 3.8 * r, 3.8 * r);
  cairo_stroke(cr);
}

void DrawAirRing(cairo_t* cr, double x, double y, double r) {
  SetColour(cr, kLabel);
  const double dash = r / 2;
  cairo_set_dash(cr, &dash, 1, 0);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, 1.6 * r, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}

void DrawDuckChevron(cairo_t* cr, double x, double y, double r) {
  SetColour(cr, kLabel);
  cairo_move_to(cr, x - r, y + 1.4 * r);
  cairo_line_to(cr, x, y + 2.2 * r);
  cairo_line_to(cr, x + r, y + 1.4 * r);
  cairo_stroke(cr);
}

void DrawBlipDiamond(cairo_t* cr, double x, double y, double r) {
  SetColour(cr, kBlip);
  const double bx = x + 1.2 * r, by = y - 1.6 * r, h = 0.7 * r;
  cairo_move_to(cr, bx, by - h);
  cairo_line_to(cr, bx + h, by);
  cairo_line_to(cr, bx, by + h);
  cairo_line_to(cr, bx - h, by);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void DrawMarks(cairo_t* cr, const Character& c, bool hasBlip, double x, double y, double r) {
  cairo_set_line_width(cr, std::max(1.5, r / 4));
  if (c.inVehicle) DrawVehicleBox(cr, x, y, r);
  if (c.inAir) DrawAirRing(cr, x, y, r);
  if (c.ducking) DrawDuckChevron(cr, x, y, r);
  if (hasBlip) DrawBlipDiamond(cr, x, y, r);
}

// An arrow at the map's edge pointing towards a character beyond it.
void DrawEdgeArrow(cairo_t* cr, double x, double y, double towardsX, double towardsY, double r) {
  const double angle = std::atan2(towardsY - y, towardsX - x);
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  cairo_move_to(cr, 2.3 * r, 0);
  cairo_line_to(cr, 1.1 * r, -0.8 * r);
  cairo_line_to(cr, 1.1 * r, 0.8 * r);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The label right of the dot, or left of it where it would run off the picture.
void DrawLabel(cairo_t* cr, const std::string& text, bool bold, double x, double y, double r, const MapView& v) {
  UseLabelFont(cr, v.height, bold);
  cairo_text_extents_t te;
  cairo_text_extents(cr, text.c_str(), &te);
  double left = x + 2.4 * r;
  if (left + te.x_advance > v.width) left = x - 2.4 * r - te.x_advance;
  SetColour(cr, kLabel);
  cairo_move_to(cr, left, y + 0.35 * kLabelEm * v.height);
  cairo_show_text(cr, text.c_str());
}

void DrawCharacter(cairo_t* cr, const FrameRecord& f, const Character& c, bool isLocal, const MapView& v) {
  const double r = kDotRadius * v.height;
  const double inset = kEdgeInset * v.height;
  const double sx = v.ScreenX(c.x), sy = v.ScreenY(c.y);
  const double x = std::clamp(sx, inset, v.width - inset);
  const double y = std::clamp(sy, inset, v.height * (1 - kFooterHeight) - inset);
  const bool pinned = x != sx || y != sy;
  const Rgb fill = Colour(isLocal ? kLocalDotRgb : kRemoteDotRgb);
  cairo_new_path(cr);  // text leaves a current point that a shape would join
  SetColour(cr, fill);
  if (pinned) DrawEdgeArrow(cr, x, y, sx, sy, r);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * M_PI);
  if (c.onScreen || isLocal) {
    cairo_fill_preserve(cr);
    SetColour(cr, kLabel);
  }
  cairo_set_line_width(cr, std::max(1.5, r / 4));
  cairo_stroke(cr);
  DrawMarks(cr, c, HasBlip(f, c), x, y, r);
  std::string label = CharacterLabel(c, isLocal);
  if (pinned) {
    label += " \u00b7 " + FormatNumber(std::round(std::hypot(c.x - v.centreX, c.y - v.centreY))) + " units away";
  }
  DrawLabel(cr, label, isLocal, x, y, r, v);
}

std::string FooterText(const FrameRecord& f, const MapView& v) {
  char head[160];
  std::snprintf(head, sizeof head, "frame %ld   clock %.3f s   player id %d, index %d   control %s   map %g units high",
                f.frame, f.clock / 1000.0, f.player.id, f.player.index, f.player.control ? "on" : "off",
                std::round(v.height / v.pixelsPerUnit));
  std::string text = head;
  for (const Blip& b : f.blips) {
    const bool found = std::any_of(f.chars.begin(), f.chars.end(),
                                   [&](const Character& c) { return c.handle == b.character; });
    if (!found) text += "   blip " + std::to_string(b.handle) + " on missing char " + std::to_string(b.character);
  }
  if (!f.dropped.empty()) text += "   " + std::to_string(f.dropped.size()) + " unusable entries left out";
  if (FindLocal(f) == nullptr) text += "   no local character";
  return text;
}

void DrawFooter(cairo_t* cr, const FrameRecord& f, const MapView& v) {
  const double top = v.height * (1 - kFooterHeight);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
  cairo_rectangle(cr, 0, top, v.width, v.height - top);
  cairo_fill(cr);
  UseLabelFont(cr, v.height);
  SetColour(cr, kFooterText);
  cairo_move_to(cr, 0.01 * v.height, v.height - 0.009 * v.height);
  cairo_show_text(cr, FooterText(f, v).c_str());
}

}  // namespace

MapView FitMap(const FrameRecord& frame, int width, int height, double span) {
  MapView v;
  v.width = width;
  v.height = height;
  const Character* local = FindLocal(frame);
  if (local != nullptr) {
    v.centreX = local->x;
    v.centreY = local->y;
  } else if (!frame.chars.empty()) {
    for (const Character& c : frame.chars) {
      v.centreX += c.x / frame.chars.size();
      v.centreY += c.y / frame.chars.size();
    }
  }
  if (span <= 0) {
    const double aspect = static_cast<double>(height) / width;
    span = kMinMapSpan;
    for (const Character& c : frame.chars) {
      const double reach = std::max(std::fabs(c.y - v.centreY), std::fabs(c.x - v.centreX) * aspect);
      span = std::max(span, 2 * reach * kMapMargin);
    }
  }
  v.pixelsPerUnit = height / span;
  return v;
}

void DrawWorldMap(cairo_t* cr, const FrameRecord& frame, const MapView& view) {
  cairo_save(cr);
  SetColour(cr, Colour(kGroundRgb));
  cairo_paint(cr);
  DrawGrid(cr, view);
  const Character* local = FindLocal(frame);
  for (const Character& c : frame.chars) {
    if (&c != local) DrawCharacter(cr, frame, c, false, view);
  }
  if (local != nullptr) DrawCharacter(cr, frame, *local, true, view);
  DrawFooter(cr, frame, view);
  cairo_restore(cr);
}

}  // namespace orv::viewer
