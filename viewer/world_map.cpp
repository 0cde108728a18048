#include "viewer/world_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

#include "protocol/game_text.h"
#include "viewer/canvas.h"

namespace orv::viewer {
namespace {

// Sizes in picture heights (times the view's zoom), so a sheet's smaller
// cells look the same.
constexpr double kDotRadius = 0.011;
constexpr double kLabelEm = 0.018;
constexpr double kFooterPad = 0.006;
constexpr double kEdgeInset = 0.03;  // where characters beyond the map are pinned
constexpr double kLabelPad = 0.004;  // between a grid line and its label
constexpr int kGridLinesAcross = 8;  // about this many grid lines across the picture's height
// Sizes in dot radii.
constexpr double kMarkReach = 2.0;     // the vehicle box, the widest mark, reaches this far
constexpr double kCarMinLength = 4.0;  // a car's outline is never shorter, whatever the scale
// A car's outline in world units: about a saloon's size.
constexpr double kCarLength = 4.6;
constexpr double kCarWidth = 2.0;
constexpr double kWindscreenAt = 0.2;  // the line across the outline, this share of its length ahead of the middle
constexpr double kFanSpacing = 2.6;    // between the centres of fanned-out dots
constexpr double kTrailDotRadius = 0.3;   // the newest dot of a path
constexpr double kTrailOldestSize = 0.6;  // the oldest dot, as a share of the newest one's size
constexpr double kTrailDotSpacing = 1.3;  // between the centres of a path's dots
constexpr double kTrailFirstDotAt = 1.6;  // from the character's centre, clear of its dot
constexpr double kTrailMaxAlpha = 0.85;   // the newest dot of a path; older ones fade to nothing
constexpr double kTrailMinAlpha = 0.06;
// A path of a few seconds spans at most a few pictures' widths in dots, unless
// the map is zoomed far in; there the older dots lie off the picture anyway.
constexpr int kMaxTrailDots = 4000;

constexpr Rgb Colour(const unsigned char (&c)[3]) { return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0}; }
constexpr Rgb kGrid{0.33, 0.38, 0.44};
constexpr Rgb kGridLabel{0.58, 0.63, 0.69};
constexpr Rgb kVehicle = Colour(kCarRgb);
constexpr Rgb kBlip{0.82, 0.36, 0.89};
constexpr Rgb kLabel{0.92, 0.92, 0.92};
constexpr Rgb kLeader{0.70, 0.72, 0.75};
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

double Em(const MapView& v) { return kLabelEm * v.height * v.zoom; }

void UseLabelFont(cairo_t* cr, const MapView& v, bool bold = false) {
  cairo_select_font_face(cr, kAnnotationFont, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, Em(v));
}

double TextWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t te;
  cairo_text_extents(cr, text.c_str(), &te);
  return te.x_advance;
}

double GridStep(const MapView& v) { return NiceStep(v.height / v.pixelsPerUnit / kGridLinesAcross); }

bool Free(const PixelBox& box, const std::vector<PixelBox>& hud) {
  return std::none_of(hud.begin(), hud.end(), [&](const PixelBox& h) { return Overlap(box, h); });
}

// Counting lines rather than adding steps keeps far-off coordinates exact.
void DrawEastLines(cairo_t* cr, const MapView& v, double footerTop, const std::vector<PixelBox>& hud) {
  const double step = GridStep(v), halfW = v.width / 2.0 / v.pixelsPerUnit, pad = kLabelPad * v.height;
  const long first = static_cast<long>(std::ceil((v.centreX - halfW) / step));
  const long last = static_cast<long>(std::floor((v.centreX + halfW) / step));
  for (long i = first; i <= last; ++i) {
    const double px = std::round(v.ScreenX(i * step)) + 0.5;
    SetColour(cr, kGrid);
    cairo_move_to(cr, px, 0);
    cairo_line_to(cr, px, footerTop);
    cairo_stroke(cr);
    const std::string text = FormatNumber(i * step);
    const PixelBox box{px + pad, footerTop - pad - Em(v), px + pad + TextWidth(cr, text), footerTop - pad};
    if (box.right > v.width || !Free(box, hud)) continue;
    SetColour(cr, kGridLabel);
    cairo_move_to(cr, box.left, box.bottom);
    cairo_show_text(cr, text.c_str());
  }
}

void DrawNorthLines(cairo_t* cr, const MapView& v, double footerTop, const std::vector<PixelBox>& hud) {
  const double step = GridStep(v), halfH = v.height / 2.0 / v.pixelsPerUnit, pad = kLabelPad * v.height;
  const long first = static_cast<long>(std::ceil((v.centreY - halfH) / step));
  const long last = static_cast<long>(std::floor((v.centreY + halfH) / step));
  for (long i = first; i <= last; ++i) {
    const double py = std::round(v.ScreenY(i * step)) + 0.5;
    if (py > footerTop) continue;
    SetColour(cr, kGrid);
    cairo_move_to(cr, 0, py);
    cairo_line_to(cr, v.width, py);
    cairo_stroke(cr);
    // Left edge, clear of the HUD and above the x labels' row.
    const std::string text = FormatNumber(i * step);
    const PixelBox box{pad, py - pad - Em(v), pad + TextWidth(cr, text), py - pad};
    if (py > footerTop - 2 * Em(v) || !Free(box, hud)) continue;
    SetColour(cr, kGridLabel);
    cairo_move_to(cr, box.left, box.bottom);
    cairo_show_text(cr, text.c_str());
  }
}

void DrawGrid(cairo_t* cr, const MapView& v, double footerTop, const std::vector<PixelBox>& hud) {
  cairo_set_line_width(cr, 1.0);
  UseLabelFont(cr, v);
  DrawEastLines(cr, v, footerTop, hud);
  DrawNorthLines(cr, v, footerTop, hud);
}

// "char 2", or "bob (char 2)" once the player list tied a name to it.
std::string Who(const ViewFrame& frame, int handle) {
  const std::string number = "char " + std::to_string(handle);
  const auto name = frame.names.find(handle);
  if (name == frame.names.end()) return number;
  return protocol::Cp1251ToUtf8(name->second, protocol::Unprintable::kReplace) + " (" + number + ")";
}

std::string CharacterLabel(const ViewFrame& frame, const Character& c, bool isLocal) {
  std::string label = isLocal ? "you, char " + std::to_string(c.handle) : Who(frame, c.handle);
  if (c.ducking) label += " \u00b7 ducking";
  if (c.inAir) label += " \u00b7 in air";
  if (c.inVehicle) label += c.vehicle != 0 ? " \u00b7 in car " + std::to_string(c.vehicle) : " \u00b7 in vehicle";
  if (!c.onScreen && !isLocal) label += " \u00b7 off screen";
  return label;
}

std::string GoneLabel(const ViewFrame& frame, const GoneCharacter& g) {
  const std::string who = g.local ? "char " + std::to_string(g.handle) + " (you)" : Who(frame, g.handle);
  return who + " deleted \u00b7 last in frame " + std::to_string(g.lastFrame);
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

// Dots closer than their own size are spread on a circle around the middle
// of their group, so that none hides another; each keeps a line to its spot.
void FanOut(std::vector<MapLayout::Mark>* marks, double r) {
  const std::size_t n = marks->size();
  std::vector<std::size_t> group(n);
  std::iota(group.begin(), group.end(), 0);
  const auto root = [&](std::size_t i) {
    while (group[i] != i) i = group[i] = group[group[i]];
    return i;
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const auto& a = (*marks)[i];
      const auto& b = (*marks)[j];
      if (std::hypot(a.x - b.x, a.y - b.y) < kFanSpacing * r) group[root(j)] = root(i);
    }
  }
  for (std::size_t g = 0; g < n; ++g) {
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < n; ++i) {
      if (root(i) == g) members.push_back(i);
    }
    if (members.size() < 2) continue;
    double cx = 0, cy = 0;
    for (std::size_t i : members) cx += (*marks)[i].x / members.size(), cy += (*marks)[i].y / members.size();
    // Neighbours on the circle stand kFanSpacing radii apart; the first one left of the middle.
    const double step = 2 * M_PI / members.size();
    const double radius = kFanSpacing * r / 2 / std::sin(step / 2);
    for (std::size_t k = 0; k < members.size(); ++k) {
      auto& m = (*marks)[members[k]];
      m.x = cx + radius * std::cos(M_PI + k * step);
      m.y = cy + radius * std::sin(M_PI + k * step);
    }
  }
}

// The footer's fields in as many lines as the picture's width needs.
std::vector<std::string> FooterLines(cairo_t* cr, const FrameRecord& f, const MapView& v) {
  UseLabelFont(cr, v);
  const std::string separator = "   ";
  const double room = v.width - 2 * kFooterPad * v.height;
  std::vector<std::string> lines(1);
  for (const std::string& field : FooterFields(f, v)) {
    const std::string joined = lines.back().empty() ? field : lines.back() + separator + field;
    if (!lines.back().empty() && TextWidth(cr, joined) > room) {
      lines.push_back(field);
    } else {
      lines.back() = joined;
    }
  }
  return lines;
}

double LineHeight(const MapView& v) { return 1.25 * Em(v); }

Rgb MarkColour(const MapLayout::Mark& m) {
  if (m.gone) return Colour(kGoneRgb);
  return Colour(m.local ? kLocalDotRgb : kRemoteDotRgb);
}

// A path is a row of dots, spaced evenly from the character back, that fade
// and shrink with age: a solid line from one character ending at another
// would read as a tie between the two.
void DrawTrail(cairo_t* cr, const std::vector<TrailPoint>& path, const Rgb& colour, double r, const MapView& v) {
  const double spacing = kTrailDotSpacing * r;
  if (!(spacing > 0)) return;
  double toNext = kTrailFirstDotAt * r;  // along the path from the character to the next dot
  int dots = 0;
  for (std::size_t i = path.size() - 1; i > 0 && dots < kMaxTrailDots; --i) {
    const TrailPoint& a = path[i];
    const TrailPoint& b = path[i - 1];
    const double ax = v.ScreenX(a.x), ay = v.ScreenY(a.y), bx = v.ScreenX(b.x), by = v.ScreenY(b.y);
    const double length = std::hypot(bx - ax, by - ay);
    for (; toNext <= length && dots < kMaxTrailDots; toNext += spacing, ++dots) {
      const double share = length > 0 ? toNext / length : 0;
      const double age = a.ageMs + (b.ageMs - a.ageMs) * share;
      const double fresh = std::clamp(1.0 - age / kTrailMs, 0.0, 1.0);
      SetColour(cr, colour, std::max(kTrailMinAlpha, kTrailMaxAlpha * fresh));
      cairo_new_sub_path(cr);
      cairo_arc(cr, ax + (bx - ax) * share, ay + (by - ay) * share,
                kTrailDotRadius * r * (kTrailOldestSize + (1 - kTrailOldestSize) * fresh), 0, 2 * M_PI);
      cairo_fill(cr);
    }
    toNext -= length;
  }
}

void DrawTrails(cairo_t* cr, const ViewFrame& frame, const MapLayout& layout, const MapView& v) {
  cairo_save(cr);
  cairo_new_path(cr);
  for (const auto& [trailHandle, path] : frame.trails) {
    const auto handle = trailHandle;  // a lambda may not capture a structured binding before C++20
    const auto mark = std::find_if(layout.marks.begin(), layout.marks.end(),
                                   [&](const MapLayout::Mark& m) { return m.handle == handle; });
    if (mark == layout.marks.end() || path.size() < 2) continue;
    DrawTrail(cr, path, MarkColour(*mark), layout.dotRadius, v);
  }
  cairo_restore(cr);
}

// A car's outline of length x width pixels around (x, y), turned to its
// heading, with a line across its front half.
void CarOutline(cairo_t* cr, double x, double y, double heading, double length, double width) {
  constexpr double kRadiansPerDegree = M_PI / 180.0;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  // Heading 0 is up the picture; the game turns counter-clockwise, the
  // picture's y grows downwards.
  cairo_rotate(cr, -heading * kRadiansPerDegree);
  cairo_rectangle(cr, -width / 2, -length / 2, width, length);
  cairo_move_to(cr, -width / 2, -kWindscreenAt * length);
  cairo_line_to(cr, width / 2, -kWindscreenAt * length);
  cairo_restore(cr);
  cairo_stroke(cr);
}

// Each car as its outline; a driver's dot and label stand on it. Cars lie
// under every mark.
void DrawCars(cairo_t* cr, const FrameRecord& f, const MapView& v, double r) {
  const double length = std::max(kCarLength * v.pixelsPerUnit, kCarMinLength * r);
  const double width = length * kCarWidth / kCarLength;
  cairo_save(cr);
  SetColour(cr, kVehicle);
  cairo_set_line_width(cr, std::max(1.5, r / 4));
  for (const Car& car : f.cars) CarOutline(cr, v.ScreenX(car.x), v.ScreenY(car.y), car.heading, length, width);
  cairo_restore(cr);
}

// A pin: a head over the spot (x, y), a stem down to it.
void DrawPin(cairo_t* cr, double x, double y, double r) {
  SetColour(cr, Colour(kMapMarkerRgb));
  cairo_set_line_width(cr, std::max(1.5, r / 3));
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x, y - 2 * r);
  cairo_stroke(cr);
  cairo_arc(cr, x, y - 2 * r, 0.8 * r, 0, 2 * M_PI);
  cairo_fill(cr);
}

// Map markers at places, under the characters.
void DrawMapMarkers(cairo_t* cr, const FrameRecord& f, const MapView& v, double r) {
  cairo_save(cr);
  for (const Blip& b : f.blips) {
    if (b.atPlace) DrawPin(cr, v.ScreenX(b.x), v.ScreenY(b.y), r);
  }
  cairo_restore(cr);
}

// What each mark means, in the order the legend shows them.
constexpr struct {
  LegendMark mark;
  const char* text;
} kLegend[] = {
    {LegendMark::kLocal, "you"},
    {LegendMark::kRemote, "other player"},
    {LegendMark::kCar, "car"},
    {LegendMark::kTrail, "path (3 s)"},
    {LegendMark::kMapMarker, "map marker"},
    {LegendMark::kBlip, "blip"},
};
// The legend's text is this share of the labels' size, so that it stays one
// line on a sheet's magnified cells too.
constexpr double kLegendScale = 0.85;
// In legend ems: the room a mark takes, the gap before its text and the gap after.
constexpr double kLegendMarkEm = 1.4, kLegendGapEm = 0.35, kLegendItemGapEm = 1.0;

double LegendEm(const MapView& v) { return kLegendScale * Em(v); }

void UseLegendFont(cairo_t* cr, const MapView& v) {
  cairo_select_font_face(cr, kAnnotationFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, LegendEm(v));
}

// The legend's items in lines no wider than the footer's.
std::vector<std::vector<LegendItem>> LegendLines(cairo_t* cr, const MapView& v) {
  UseLegendFont(cr, v);
  const double em = LegendEm(v), pad = kFooterPad * v.height, right = v.width - pad;
  std::vector<std::vector<LegendItem>> lines(1);
  double x = pad;
  for (const auto& entry : kLegend) {
    const double width = (kLegendMarkEm + kLegendGapEm) * em + TextWidth(cr, entry.text);
    if (!lines.back().empty() && x + width > right) {
      lines.emplace_back();
      x = pad;
    }
    lines.back().push_back({entry.mark, entry.text, x, x + width});
    x += width + kLegendItemGapEm * em;
  }
  return lines;
}

double FooterTop(const MapLayout& layout, const MapView& v) {
  const std::size_t lines = layout.footerLines.size() + layout.legendLines.size();
  return v.height - lines * LineHeight(v) - kFooterPad * v.height;
}

// One legend mark in the box of kLegendMarkEm x one em whose left end is at
// `left` and whose middle height is `y`, drawn as the map draws it.
void DrawLegendMark(cairo_t* cr, LegendMark mark, double left, double y, const MapView& v) {
  const double em = LegendEm(v), r = 0.35 * em, x = left + kLegendMarkEm * em / 2;
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_set_line_width(cr, std::max(1.0, r / 4));
  switch (mark) {
    case LegendMark::kLocal:
    case LegendMark::kRemote:
      cairo_arc(cr, x, y, r, 0, 2 * M_PI);
      SetColour(cr, Colour(mark == LegendMark::kLocal ? kLocalDotRgb : kRemoteDotRgb));
      cairo_fill_preserve(cr);
      SetColour(cr, kLabel);
      cairo_stroke(cr);
      break;
    case LegendMark::kCar:
      SetColour(cr, kVehicle);
      CarOutline(cr, x, y, 90, kLegendMarkEm * em * 0.9, 0.6 * em);
      break;
    case LegendMark::kTrail:
      for (int i = 0; i < 3; ++i) {
        SetColour(cr, Colour(kRemoteDotRgb), kTrailMaxAlpha * (1.0 - i / 3.0));
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + (0.45 - 0.45 * i) * em, y, kTrailDotRadius * r * 2 * (1.0 - 0.15 * i), 0, 2 * M_PI);
        cairo_fill(cr);
      }
      break;
    case LegendMark::kMapMarker:
      DrawPin(cr, x, y + 0.45 * em, 0.3 * em);
      break;
    case LegendMark::kBlip:
      DrawBlipDiamond(cr, x - 1.2 * r, y + 1.6 * r, r);
      break;
  }
  cairo_restore(cr);
}

void DrawFooter(cairo_t* cr, const MapLayout& layout, const MapView& v) {
  const double top = layout.footerTop;
  cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
  cairo_rectangle(cr, 0, top, v.width, v.height - top);
  cairo_fill(cr);
  UseLabelFont(cr, v);
  SetColour(cr, kFooterText);
  const auto baseline = [&](std::size_t line) { return top + (line + 0.95) * LineHeight(v); };
  for (std::size_t i = 0; i < layout.footerLines.size(); ++i) {
    cairo_move_to(cr, kFooterPad * v.height, baseline(i));
    cairo_show_text(cr, layout.footerLines[i].c_str());
  }
  UseLegendFont(cr, v);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  for (std::size_t i = 0; i < layout.legendLines.size(); ++i) {
    const double y = baseline(layout.footerLines.size() + i);
    for (const LegendItem& item : layout.legendLines[i]) {
      DrawLegendMark(cr, item.mark, item.left, y - fe.ascent / 2 + fe.descent / 2, v);
      UseLegendFont(cr, v);
      SetColour(cr, kFooterText);
      cairo_move_to(cr, item.left + (kLegendMarkEm + kLegendGapEm) * LegendEm(v), y);
      cairo_show_text(cr, item.text.c_str());
    }
  }
}

void DrawGoneMark(cairo_t* cr, const MapLayout::Mark& m, double r) {
  SetColour(cr, Colour(kGoneRgb));
  cairo_set_line_width(cr, std::max(1.5, r / 4));
  const double dash = r / 2.5;
  cairo_set_dash(cr, &dash, 1, 0);
  cairo_new_sub_path(cr);
  cairo_arc(cr, m.x, m.y, r, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  const double d = 0.6 * r;
  cairo_move_to(cr, m.x - d, m.y - d);
  cairo_line_to(cr, m.x + d, m.y + d);
  cairo_move_to(cr, m.x + d, m.y - d);
  cairo_line_to(cr, m.x - d, m.y + d);
  cairo_stroke(cr);
}

void DrawCharacter(cairo_t* cr, const FrameRecord& f, const Character& c, const MapLayout::Mark& m, double r,
                   const MapView& v) {
  cairo_new_path(cr);  // text leaves a current point that a shape would join
  SetColour(cr, MarkColour(m));
  if (m.pinned) DrawEdgeArrow(cr, m.x, m.y, v.ScreenX(c.x), v.ScreenY(c.y), r);
  cairo_new_sub_path(cr);
  cairo_arc(cr, m.x, m.y, r, 0, 2 * M_PI);
  if (c.onScreen || m.local) {
    cairo_fill_preserve(cr);
    SetColour(cr, kLabel);
  }
  cairo_set_line_width(cr, std::max(1.5, r / 4));
  cairo_stroke(cr);
  DrawMarks(cr, c, HasBlip(f, c), m.x, m.y, r);
}

// A fanned-out dot's line back to the spot where its character stands.
void DrawFanLine(cairo_t* cr, const MapLayout::Mark& m, double r) {
  if (m.pinned || std::hypot(m.x - m.standX, m.y - m.standY) < 0.5) return;
  SetColour(cr, kLeader);
  cairo_set_line_width(cr, std::max(1.0, r / 6));
  cairo_move_to(cr, m.standX, m.standY);
  cairo_line_to(cr, m.x, m.y);
  cairo_stroke(cr);
  cairo_new_sub_path(cr);
  cairo_arc(cr, m.standX, m.standY, r / 3, 0, 2 * M_PI);
  cairo_fill(cr);
}

void DrawLabel(cairo_t* cr, const MapLayout::Mark& m, double r, const MapView& v) {
  if (m.label.leader) {
    double nx = 0, ny = 0;
    NearestPoint(m.label.box, m.x, m.y, &nx, &ny);
    const double length = std::hypot(nx - m.x, ny - m.y);
    if (length > r) {
      SetColour(cr, kLeader);
      cairo_set_line_width(cr, std::max(1.0, r / 6));
      cairo_move_to(cr, m.x + (nx - m.x) * r / length, m.y + (ny - m.y) * r / length);
      cairo_line_to(cr, nx, ny);
      cairo_stroke(cr);
    }
  }
  UseLabelFont(cr, v, m.local && !m.gone);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  SetColour(cr, m.gone ? Colour(kGoneRgb) : kLabel);
  cairo_move_to(cr, m.label.box.left, m.label.box.top + fe.ascent);
  cairo_show_text(cr, m.text.c_str());
}

// Labels keep off the paths as well: small boxes along each of them.
void AddTrailObstacles(const ViewFrame& frame, const MapView& v, double r, std::vector<PixelBox>* obstacles) {
  const double half = kTrailDotRadius * r;
  for (const auto& [handle, path] : frame.trails) {
    for (std::size_t i = 1; i < path.size(); ++i) {
      const double x0 = v.ScreenX(path[i - 1].x), y0 = v.ScreenY(path[i - 1].y);
      const double x1 = v.ScreenX(path[i].x), y1 = v.ScreenY(path[i].y);
      const int steps = std::min(1000, static_cast<int>(std::ceil(std::hypot(x1 - x0, y1 - y0) / r)));
      for (int k = 0; k <= steps; ++k) {
        const double x = x0 + (x1 - x0) * k / std::max(1, steps), y = y0 + (y1 - y0) * k / std::max(1, steps);
        obstacles->push_back({x - half, y - half, x + half, y + half});
      }
    }
  }
}

void Reach(double x, double y, double aspect, const MapView& v, double* span) {
  const double reach = std::max(std::fabs(y - v.centreY), std::fabs(x - v.centreX) * aspect);
  *span = std::max(*span, 2 * reach * kMapMargin);
}

MapView Centred(const FrameRecord& frame, int width, int height, double zoom) {
  MapView v;
  v.width = width;
  v.height = height;
  v.zoom = zoom;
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
  return v;
}

MapLayout::Mark NewMark(int handle, bool local, bool gone, std::string text) {
  MapLayout::Mark m;
  m.handle = handle;
  m.local = local;
  m.gone = gone;
  m.text = std::move(text);
  return m;
}

// Every character's dot where it stands, the local one first; one beyond the
// map is pinned to its edge and says how far away it is.
void PlaceMarks(const ViewFrame& frame, const MapView& v, MapLayout* layout) {
  const double inset = std::max(kEdgeInset * v.height, kMarkReach * layout->dotRadius);
  const auto place = [&](MapLayout::Mark m, double worldX, double worldY) {
    m.standX = v.ScreenX(worldX);
    m.standY = v.ScreenY(worldY);
    m.x = std::clamp(m.standX, inset, v.width - inset);
    m.y = std::clamp(m.standY, inset, layout->footerTop - inset);
    m.pinned = m.x != m.standX || m.y != m.standY;
    if (m.pinned) {
      m.text += " \u00b7 " + FormatNumber(std::round(std::hypot(worldX - v.centreX, worldY - v.centreY))) +
                " units away";
    }
    layout->marks.push_back(std::move(m));
  };
  const Character* local = FindLocal(frame.record);
  if (local != nullptr) place(NewMark(local->handle, true, false, CharacterLabel(frame, *local, true)), local->x, local->y);
  for (const Character& c : frame.record.chars) {
    if (&c != local) place(NewMark(c.handle, false, false, CharacterLabel(frame, c, false)), c.x, c.y);
  }
  for (const GoneCharacter& g : frame.gone) place(NewMark(g.handle, g.local, true, GoneLabel(frame, g)), g.x, g.y);
}

// Labels in the marks' order, clear of every dot, path and HUD text.
void PlaceMarkLabels(cairo_t* cr, const ViewFrame& frame, const MapView& v, const std::vector<PixelBox>& hud,
                     MapLayout* layout) {
  const double reach = kMarkReach * layout->dotRadius;
  std::vector<LabelRequest> requests;
  std::vector<PixelBox> obstacles = hud;
  AddTrailObstacles(frame, v, layout->dotRadius, &obstacles);
  for (const MapLayout::Mark& m : layout->marks) {
    UseLabelFont(cr, v, m.local && !m.gone);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    requests.push_back({m.x, m.y, reach, TextWidth(cr, m.text), fe.ascent + fe.descent});
    obstacles.push_back({m.x - reach, m.y - reach, m.x + reach, m.y + reach});
  }
  const std::vector<PlacedLabel> labels =
      PlaceLabels(requests, obstacles, PixelBox{0, 0, static_cast<double>(v.width), layout->footerTop});
  for (std::size_t i = 0; i < labels.size(); ++i) layout->marks[i].label = labels[i];
}

}  // namespace

std::vector<std::string> FooterFields(const FrameRecord& f, const MapView& v) {
  char text[160];
  std::vector<std::string> fields;
  std::snprintf(text, sizeof text, "frame %ld, %.3f s", f.frame, f.clock / 1000.0);
  fields.push_back(text);
  // The game numbers its own players; the server's player ids are another count.
  if (f.player.index == f.player.id) {
    std::snprintf(text, sizeof text, "game's player no. %d (not a server id)", f.player.id);
  } else {
    std::snprintf(text, sizeof text, "game's player no. %d, index %d (not a server id)", f.player.id,
                  f.player.index);
  }
  fields.push_back(text);
  fields.push_back(std::string("control ") + (f.player.control ? "on" : "off"));
  std::snprintf(text, sizeof text, "map %g units high", std::round(v.height / v.pixelsPerUnit));
  fields.push_back(text);
  for (const Blip& b : f.blips) {
    if (b.atPlace) continue;
    const bool found = std::any_of(f.chars.begin(), f.chars.end(),
                                   [&](const Character& c) { return c.handle == b.character; });
    if (!found) fields.push_back("blip " + std::to_string(b.handle) + " on missing char " + std::to_string(b.character));
  }
  if (!f.dropped.empty()) fields.push_back(std::to_string(f.dropped.size()) + " unusable entries left out");
  if (FindLocal(f) == nullptr) fields.push_back("no local character");
  return fields;
}

MapView FitMap(const ViewFrame& frame, int width, int height, double span, double zoom) {
  MapView v = Centred(frame.record, width, height, zoom);
  if (span <= 0) {
    const double aspect = static_cast<double>(height) / width;
    span = kMinMapSpan;
    for (const Character& c : frame.record.chars) Reach(c.x, c.y, aspect, v, &span);
    for (const Car& c : frame.record.cars) Reach(c.x, c.y, aspect, v, &span);
    for (const Blip& b : frame.record.blips) {
      if (b.atPlace) Reach(b.x, b.y, aspect, v, &span);
    }
    for (const auto& [handle, path] : frame.trails) {
      for (const TrailPoint& p : path) Reach(p.x, p.y, aspect, v, &span);
    }
    for (const GoneCharacter& g : frame.gone) Reach(g.x, g.y, aspect, v, &span);
  }
  v.pixelsPerUnit = height / span;
  return v;
}

MapLayout LayOutMap(cairo_t* cr, const ViewFrame& frame, const MapView& v, const std::vector<PixelBox>& hud) {
  cairo_save(cr);
  MapLayout layout;
  layout.dotRadius = kDotRadius * v.height * v.zoom;
  layout.footerLines = FooterLines(cr, frame.record, v);
  layout.legendLines = LegendLines(cr, v);
  layout.footerTop = FooterTop(layout, v);
  PlaceMarks(frame, v, &layout);
  FanOut(&layout.marks, layout.dotRadius);
  PlaceMarkLabels(cr, frame, v, hud, &layout);
  cairo_restore(cr);
  return layout;
}

void DrawWorldMap(cairo_t* cr, const ViewFrame& frame, const MapView& view, const std::vector<PixelBox>& hud) {
  cairo_save(cr);
  const FrameRecord& f = frame.record;
  const MapLayout layout = LayOutMap(cr, frame, view, hud);
  const double r = layout.dotRadius;
  SetColour(cr, Colour(kGroundRgb));
  cairo_paint(cr);
  DrawGrid(cr, view, layout.footerTop, hud);
  DrawTrails(cr, frame, layout, view);
  DrawCars(cr, f, view, r);
  DrawMapMarkers(cr, f, view, r);
  for (const MapLayout::Mark& m : layout.marks) DrawFanLine(cr, m, r);
  // Others first, so that the local player's dot lies on top.
  for (auto m = layout.marks.rbegin(); m != layout.marks.rend(); ++m) {
    if (m->gone) {
      DrawGoneMark(cr, *m, r);
      continue;
    }
    const auto c = std::find_if(f.chars.begin(), f.chars.end(), [&](const Character& one) { return one.handle == m->handle; });
    if (c != f.chars.end()) DrawCharacter(cr, f, *c, *m, r, view);
  }
  for (const MapLayout::Mark& m : layout.marks) DrawLabel(cr, m, r, view);
  DrawFooter(cr, layout, view);
  cairo_restore(cr);
}

}  // namespace orv::viewer
