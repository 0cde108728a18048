// The world under the HUD: the game stand-in shows no world, so the picture
// shows a top-down map around the local player instead. North (+y) is up and
// east (+x) right; a light grid carries world coordinates; every character is
// a marked dot (the local one in blue, others in orange, hollow when not on
// the player's screen) with a box when in a vehicle, a ring when in the air,
// a chevron under it when ducking, and a diamond when it has a blip, and its
// path over the last seconds trails behind it as a row of dots that fade and
// shrink with age. Each car is an outline turned to its heading, under the
// marks; its driver's label names it. Characters whose dots would cover each
// other (one exactly under another, say) are fanned out around the spot where
// they stand, each joined to it by a line. Characters are labelled by handle,
// a remote one with its player's name once the client's player list tied the
// two (player_names.h); labels never cover each other: one without room
// beside its dot moves further out and gets a leader line. A character beyond
// the map's edge is pinned to the edge with an arrow. A character deleted
// since the previous chosen frame is a dashed cross where it stood last. A
// map marker at a place (a game mode's) is a magenta pin standing there, kept
// in sight like the characters. A footer names the frame and lists what a
// glance would miss (blips on no character, entries the record could not
// give); under it a legend shows each kind of mark beside what it means.
//
// Threading: pure drawing on the caller's context. Failures: none.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "viewer/frame_record.h"
#include "viewer/label_layout.h"
#include "viewer/record_reader.h"

namespace orv::viewer {

inline constexpr double kMinMapSpan = 24.0;  // world units across the picture's height, at least
inline constexpr double kMapMargin = 1.25;   // the farthest character stands this far inside the span

struct MapView {
  double centreX = 0, centreY = 0;  // world units
  double pixelsPerUnit = 1;
  int width = 0, height = 0;  // pixels
  double zoom = 1;  // marks, labels and footer are this many times their size on a single picture

  double ScreenX(double worldX) const { return width / 2.0 + (worldX - centreX) * pixelsPerUnit; }
  double ScreenY(double worldY) const { return height / 2.0 - (worldY - centreY) * pixelsPerUnit; }
};

// The view around the local player (or, without one, around the characters)
// that keeps every character in sight (with its path and, for a deleted one,
// where it stood); `span` (world units across the picture's height) overrides
// the fitting when above 0.
MapView FitMap(const ViewFrame& frame, int width, int height, double span, double zoom = 1.0);

// The footer's items in reading order: the frame, the game's own numbers for
// its local player (named so that nobody takes them for the server's player
// id), control, the map's height, and what a glance would miss.
std::vector<std::string> FooterFields(const FrameRecord& frame, const MapView& view);

// The legend's marks, each drawn as on the map beside what it means.
enum class LegendMark { kLocal, kRemote, kCar, kTrail, kMapMarker, kBlip };
struct LegendItem {
  LegendMark mark = LegendMark::kLocal;
  std::string text;
  double left = 0, right = 0;  // from where its mark starts to where its text ends, pixels
};

// Where each character's dot and label went and how the footer wraps, for the
// tests and the drawing.
struct MapLayout {
  struct Mark {
    int handle = 0;
    bool local = false, gone = false;
    double x = 0, y = 0;            // the dot's centre, pixels
    double standX = 0, standY = 0;  // where it stands (differs when fanned out or pinned)
    bool pinned = false;
    PlacedLabel label;
    std::string text;
  };
  std::vector<Mark> marks;  // characters, then the deleted ones
  double dotRadius = 0;     // pixels
  std::vector<std::string> footerLines;  // FooterFields wrapped to the picture's width
  std::vector<std::vector<LegendItem>> legendLines;  // under the footer's lines, wrapped alike
  double footerTop = 0;     // pixels
};

// `hud` are the boxes of the texts drawn over the map; labels keep off them.
MapLayout LayOutMap(cairo_t* cr, const ViewFrame& frame, const MapView& view, const std::vector<PixelBox>& hud);

void DrawWorldMap(cairo_t* cr, const ViewFrame& frame, const MapView& view, const std::vector<PixelBox>& hud = {});

// Marker colours, named for the tests that look for them.
inline constexpr unsigned char kLocalDotRgb[3] = {0x4f, 0xc3, 0xf7};
inline constexpr unsigned char kRemoteDotRgb[3] = {0xff, 0x8a, 0x3d};
inline constexpr unsigned char kGroundRgb[3] = {0x26, 0x2d, 0x36};
inline constexpr unsigned char kGoneRgb[3] = {0xe5, 0x39, 0x35};
inline constexpr unsigned char kCarRgb[3] = {0xf2, 0xeb, 0x8c};  // cars and the box of a character in one
inline constexpr unsigned char kMapMarkerRgb[3] = {0xe0, 0x40, 0xfb};  // map markers at places

}  // namespace orv::viewer
