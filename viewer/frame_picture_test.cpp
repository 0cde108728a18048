#include "viewer/frame_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "viewer/hud_text.h"
#include "viewer/sheet.h"
#include "viewer/world_map.h"

namespace orv::viewer {
namespace {

constexpr int kW = 1280, kH = 720;
constexpr double kSpan = 60;  // fixed, so that pictures with different characters share one view

struct Pixel {
  int r, g, b;
};

Pixel At(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];  // opaque, so not premultiplied
  return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

bool Near(const Pixel& p, int r, int g, int b, int tolerance = 3) {
  return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
}

// Whether `p` is the colour (r, g, b) laid over `under` with some coverage,
// as the antialiased edge of a letter is: every channel that the colour
// changes moved the same share of the way towards it.
bool CoveredBy(const Pixel& p, const Pixel& under, int r, int g, int b) {
  constexpr double kMinCoverage = 0.4, kSpread = 0.2;
  const int target[3] = {r, g, b}, base[3] = {under.r, under.g, under.b}, got[3] = {p.r, p.g, p.b};
  double low = 2, high = -1;
  for (int c = 0; c < 3; ++c) {
    if (std::abs(target[c] - base[c]) < 40) continue;
    const double share = static_cast<double>(got[c] - base[c]) / (target[c] - base[c]);
    low = std::min(low, share);
    high = std::max(high, share);
  }
  return high >= low && low >= kMinCoverage && high - low <= kSpread;
}

// Pixels inside `box` that show the colour (r, g, b) over what `bare` has there.
int CountCovered(cairo_surface_t* s, cairo_surface_t* bare, const PixelBox& box, int r, int g, int b) {
  int n = 0;
  for (int y = static_cast<int>(box.top); y < static_cast<int>(std::ceil(box.bottom)); ++y) {
    for (int x = static_cast<int>(box.left); x < static_cast<int>(std::ceil(box.right)); ++x) {
      if (CoveredBy(At(s, x, y), At(bare, x, y), r, g, b)) ++n;
    }
  }
  return n;
}

HudText Text(double x, double y, double sx, double sy, int r, int g, int b, int a, std::string bytes) {
  HudText t;
  t.x = x, t.y = y, t.sx = sx, t.sy = sy, t.r = r, t.g = g, t.b = b, t.a = a;
  t.bytes = std::move(bytes);
  return t;
}

Character Char(int handle, bool local, double x, double y) {
  Character c;
  c.handle = handle;
  c.local = local;
  c.x = x;
  c.y = y;
  c.onScreen = true;
  return c;
}

// Alone at the world's origin: the picture every other one is compared with.
ViewFrame Bare() {
  ViewFrame f;
  f.record.player.character = 1;
  f.record.chars.push_back(Char(1, true, 0, 0));
  return f;
}

// The client's screen while its player types, with one other player near by.
ViewFrame Typing() {
  ViewFrame f = Bare();
  f.record.player.control = false;
  f.record.chars.push_back(Char(2, false, 10, -5));
  f.record.texts = {
      Text(0.01, 0.01, 0.2, 0.23, 255, 255, 255, 255, "ORVANE MULTIPLAYER CHAT"),
      Text(0.01, 0.26, 10.0, 0.33, 0, 0, 0, 128, "I"),
      Text(0.02, 0.27, 0.2, 0.23, 255, 255, 0, 255, "hello"),
      Text(0.885, 0.185, 0.17, 0.19, 0, 255, 0, 255, "Now at screen:"),
      Text(0.895, 0.197, 0.17, 0.19, 255, 255, 255, 255, "bob"),
  };
  return f;
}

int CountColour(cairo_surface_t* s, const unsigned char (&rgb)[3], const PixelBox& box, int tolerance = 2) {
  int n = 0;
  for (int y = std::max(0, static_cast<int>(box.top)); y < std::min(kH, static_cast<int>(box.bottom)); ++y) {
    for (int x = std::max(0, static_cast<int>(box.left)); x < std::min(kW, static_cast<int>(box.right)); ++x) {
      if (Near(At(s, x, y), rgb[0], rgb[1], rgb[2], tolerance)) ++n;
    }
  }
  return n;
}

MapLayout Layout(const ViewFrame& f, double zoom = 1.0) {
  Surface s = MakeSurface(kW, kH);
  Context cr = MakeContext(s.get());
  return LayOutMap(cr.get(), f, FitMap(f, kW, kH, kSpan, zoom), {});
}

class FramePicture : public ::testing::Test {
 protected:
  Surface Render(const ViewFrame& f, int width = kW, int height = kH) {
    return RenderFrame(f, PictureOptions{width, height, kSpan});
  }
  PixelBox Box(const HudText& t, int width = kW, int height = kH) {
    Surface s = MakeSurface(width, height);
    Context cr = MakeContext(s.get());
    return MeasureHudText(cr.get(), t, width, height);
  }
};

TEST_F(FramePicture, TextsStandWhereTheClientPutThemInTheirColours) {
  const ViewFrame f = Typing();
  Surface shot = Render(f);
  Surface bare = Render(Bare());
  const auto& t = f.record.texts;
  EXPECT_GT(CountCovered(shot.get(), bare.get(), Box(t[0]), 255, 255, 255), 100);  // the title, white
  EXPECT_GT(CountCovered(shot.get(), bare.get(), Box(t[3]), 0, 255, 0), 40);       // the list heading, green
  EXPECT_GT(CountCovered(shot.get(), bare.get(), Box(t[4]), 255, 255, 255), 8);    // a name under it
  // The typed line, yellow over the bar's darkened ground; nothing yellow elsewhere.
  EXPECT_GT(CountCovered(shot.get(), bare.get(), Box(t[2]), 255, 255, 0), 20);
  EXPECT_EQ(CountCovered(shot.get(), bare.get(), PixelBox{0, 0, kW, kH * 0.25}, 255, 255, 0), 0);
  // Where the title stands, at the title's scale.
  const PixelBox title = Box(t[0]);
  EXPECT_NEAR(title.left, 0.01 * kW, 0.5);
  EXPECT_NEAR(title.top, 0.01 * kH, 0.5);
  EXPECT_GT(title.right - title.left, 23 * 0.2 * kTextEmPerScale * kH * 0.5);
}

TEST_F(FramePicture, InputBarIsHalfTransparentBlackOverTheWorld) {
  const ViewFrame f = Typing();
  Surface shot = Render(f);
  Surface bare = Render(Bare());
  const PixelBox bar = Box(f.record.texts[1]);
  EXPECT_GT(bar.right - bar.left, 0.15 * kW);  // a bar, not a letter
  // Right end of the bar, clear of the typed text; and a row through its middle.
  const int y = static_cast<int>((bar.top + bar.bottom) / 2);
  for (int x : {static_cast<int>(bar.right) - 4, static_cast<int>(bar.left) + 4}) {
    const Pixel under = At(bare.get(), x, y);
    EXPECT_TRUE(Near(At(shot.get(), x, y), under.r / 2, under.g / 2, under.b / 2, 2)) << x;
  }
  const Pixel outside = At(shot.get(), static_cast<int>(bar.right) + 4, y);
  EXPECT_TRUE(Near(outside, At(bare.get(), static_cast<int>(bar.right) + 4, y).r, outside.g, outside.b, 0));
}

TEST_F(FramePicture, CharactersAreDotsWhereTheyStand) {
  const ViewFrame f = Typing();
  Surface shot = Render(f);
  const MapView view = FitMap(f, kW, kH, kSpan);
  ASSERT_DOUBLE_EQ(view.ScreenX(0), kW / 2.0);  // the map follows the local player
  const Pixel local = At(shot.get(), kW / 2, kH / 2);
  EXPECT_TRUE(Near(local, kLocalDotRgb[0], kLocalDotRgb[1], kLocalDotRgb[2])) << local.r << "," << local.g;
  const Pixel other = At(shot.get(), static_cast<int>(view.ScreenX(10)), static_cast<int>(view.ScreenY(-5)));
  EXPECT_TRUE(Near(other, kRemoteDotRgb[0], kRemoteDotRgb[1], kRemoteDotRgb[2]));
  EXPECT_LT(view.ScreenY(-5), kH);
  EXPECT_GT(view.ScreenY(-5), kH / 2.0);  // south is down
}

TEST_F(FramePicture, EveryCharacterStaysInSight) {
  // Fitted, the map widens to take in far characters in every direction.
  const struct {
    double x, y;
  } far[] = {{2000, 0}, {0, -3000}, {-150, 90}, {40, 40}};
  for (const auto& p : far) {
    ViewFrame f = Bare();
    f.record.chars.push_back(Char(2, false, p.x, p.y));
    const MapView fitted = FitMap(f, kW, kH, 0);
    EXPECT_GT(fitted.ScreenX(p.x), 0) << p.x << "," << p.y;
    EXPECT_LT(fitted.ScreenX(p.x), kW) << p.x << "," << p.y;
    EXPECT_GT(fitted.ScreenY(p.y), 0) << p.x << "," << p.y;
    EXPECT_LT(fitted.ScreenY(p.y), kH) << p.x << "," << p.y;
  }
  // With the span fixed, one beyond the edge is pinned to it, on its side.
  ViewFrame f = Bare();
  f.record.chars.push_back(Char(2, false, 5000, 0));
  Surface shot = Render(f);
  int orange = 0, orangeLeftHalf = 0;
  for (int y = 0; y < Layout(f).footerTop; ++y) {  // the legend's orange dot lies below
    for (int x = 0; x < kW; ++x) {
      if (!Near(At(shot.get(), x, y), kRemoteDotRgb[0], kRemoteDotRgb[1], kRemoteDotRgb[2], 2)) continue;
      ++orange;
      if (x < kW / 2) ++orangeLeftHalf;
    }
  }
  EXPECT_GT(orange, 50);
  EXPECT_EQ(orangeLeftHalf, 0);
}

// A car is an outline of its size in the world, turned to its heading; its
// driver's label names it.
TEST_F(FramePicture, CarIsAnOutlineTurnedToItsHeadingAndItsDriverNamesIt) {
  const auto parkedFacing = [](double heading) {
    ViewFrame f = Bare();
    Car car;
    car.handle = 5;
    car.x = 10;
    car.heading = heading;
    f.record.cars.push_back(car);
    return f;
  };
  const MapView view = FitMap(Bare(), kW, kH, kSpan);
  // Along the car's southern long side when it faces west (it is 2 units wide).
  const int row = static_cast<int>(view.ScreenY(-1.0));
  const int from = static_cast<int>(view.ScreenX(8.0)), to = static_cast<int>(view.ScreenX(12.0));
  const auto carPixels = [&](const ViewFrame& f) {
    Surface shot = Render(f);
    int n = 0;
    for (int x = from; x <= to; ++x) n += Near(At(shot.get(), x, row), kCarRgb[0], kCarRgb[1], kCarRgb[2]) ? 1 : 0;
    return n;
  };
  EXPECT_GT(carPixels(parkedFacing(90)), (to - from) * 9 / 10) << "facing west, its side runs east-west";
  EXPECT_LT(carPixels(parkedFacing(0)), 6) << "facing north, only its two long sides cross the row";
  EXPECT_LT(carPixels(Bare()), 1);

  ViewFrame driven = parkedFacing(90);
  driven.record.cars[0].driver = 2;
  Character driver = Char(2, false, 10, 0);
  driver.inVehicle = true;
  driver.vehicle = 5;
  driven.record.chars.push_back(driver);
  Surface s = MakeSurface(kW, kH);
  Context cr = MakeContext(s.get());
  const MapLayout layout = LayOutMap(cr.get(), driven, view, {});
  ASSERT_EQ(layout.marks.size(), 2u);
  EXPECT_EQ(layout.marks[1].text, "char 2 \u00b7 in car 5");
}

// A remote character is labelled with its player's name once the player list
// tied the two (the game's bytes shown as their letters); others by handle.
TEST_F(FramePicture, ARemoteCharacterIsLabelledWithItsPlayersName) {
  ViewFrame f = Bare();
  f.record.chars.push_back(Char(2, false, 10, 0));
  f.record.chars.push_back(Char(3, false, -10, 0));
  f.record.chars.push_back(Char(4, false, 0, 10));
  f.record.chars.back().onScreen = false;
  f.gone.push_back({5, false, 0, -10, 41});
  f.names = {{2, "bob"}, {4, "\xC2\xE0\xF1\xFF"}, {5, "carol"}};
  const MapLayout layout = Layout(f);
  ASSERT_EQ(layout.marks.size(), 5u);
  EXPECT_EQ(layout.marks[0].text, "you, char 1");
  EXPECT_EQ(layout.marks[1].text, "bob (char 2)");
  EXPECT_EQ(layout.marks[2].text, "char 3");
  EXPECT_EQ(layout.marks[3].text, "\u0412\u0430\u0441\u044f (char 4) \u00b7 off screen");
  EXPECT_EQ(layout.marks[4].text, "carol (char 5) deleted \u00b7 last in frame 41");
}

// The legend under the footer shows each kind of mark in its map colours
// beside what it means, and wraps on a narrow picture rather than run off it.
TEST_F(FramePicture, LegendSaysWhatEachMarkMeans) {
  const MapLayout layout = Layout(Bare());
  std::string texts;
  for (const auto& line : layout.legendLines) {
    for (const LegendItem& item : line) texts += item.text + "|";
  }
  EXPECT_EQ(texts, "you|other player|car|path (3 s)|map marker|blip|");
  ASSERT_EQ(layout.legendLines.size(), 1u);
  // One line on a sheet's magnified cell as well, so the map keeps its room.
  EXPECT_EQ(Layout(Bare(), SheetZoom(2, PictureOptions{kW, kH, kSpan})).legendLines.size(), 1u);
  const PixelBox band{0, layout.footerTop, kW, kH};
  Surface shot = Render(Bare());
  for (const auto* rgb : {&kLocalDotRgb, &kRemoteDotRgb, &kCarRgb, &kMapMarkerRgb}) {
    EXPECT_GT(CountColour(shot.get(), *rgb, band, 40), 8) << int((*rgb)[0]) << "," << int((*rgb)[1]);
  }
  // The map above keeps clear of it: the bare map has no pin, no car, no orange.
  const PixelBox map{0, 0, kW, layout.footerTop};
  for (const auto* rgb : {&kRemoteDotRgb, &kCarRgb, &kMapMarkerRgb}) {
    EXPECT_EQ(CountColour(shot.get(), *rgb, map, 40), 0);
  }

  Surface narrowSurface = MakeSurface(360, kH);
  Context cr = MakeContext(narrowSurface.get());
  const ViewFrame bare = Bare();
  const MapLayout narrow = LayOutMap(cr.get(), bare, FitMap(bare, 360, kH, kSpan), {});
  EXPECT_GT(narrow.legendLines.size(), 1u);
  for (const auto& line : narrow.legendLines) {
    for (const LegendItem& item : line) {
      EXPECT_GT(item.right, item.left + item.text.size()) << item.text;  // it measured its text
      EXPECT_LE(item.right, 360) << item.text;
    }
  }
}

TEST_F(FramePicture, NothingIsDrawnWhereNothingStands) {
  Surface shot = Render(Typing());
  Surface bare = Render(Bare());
  // Lower left quarter, above the footer: no text, no character there.
  int differing = 0;
  for (int y = kH / 2 + 40; y < kH - 40; ++y) {
    for (int x = 0; x < kW / 2 - 40; ++x) {
      const Pixel a = At(shot.get(), x, y), b = At(bare.get(), x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
  // And the ground there is the map's, untouched.
  const Pixel ground = At(shot.get(), kW / 4 + 7, kH * 3 / 4 + 7);
  EXPECT_TRUE(Near(ground, kGroundRgb[0], kGroundRgb[1], kGroundRgb[2], 0));
}

TEST_F(FramePicture, LongestChatLineAndFullHistoryStayInsideThePicture) {
  ViewFrame f = Bare();
  const HudText longest = Text(0.02, 0.025, 0.2, 0.23, 255, 255, 255, 255, std::string(127, 'W'));
  f.record.texts.push_back(longest);
  for (int i = 1; i < 16; ++i) {
    f.record.texts.push_back(Text(0.02, 0.025 + 0.015 * i, 0.2, 0.23, 255, 255, 255, 255, "line " + std::to_string(i)));
  }
  for (const auto& [w, h] : {std::pair{kW, kH}, std::pair{640, 360}}) {
    Surface shot = Render(f, w, h);
    Surface bare = Render(Bare(), w, h);
    for (const HudText& t : f.record.texts) {
      const PixelBox b = Box(t, w, h);
      EXPECT_GE(b.left, 0);
      EXPECT_LE(b.right, w) << t.bytes.size() << " characters at " << w << "x" << h;
      EXPECT_LE(b.bottom, h);
    }
    // The last W and the 16th line are drawn.
    PixelBox lastW = Box(longest, w, h);
    lastW.left = lastW.right - (lastW.right - lastW.left) / 127;
    EXPECT_GT(CountCovered(shot.get(), bare.get(), lastW, 255, 255, 255), 2);
    EXPECT_GT(CountCovered(shot.get(), bare.get(), Box(f.record.texts.back(), w, h), 255, 255, 255), 5);
  }
}

TEST_F(FramePicture, SizeFollowsTheScale) {
  const PixelBox small = Box(Text(0.1, 0.1, 0.2, 0.23, 255, 255, 255, 255, "abc"));
  const PixelBox wide = Box(Text(0.1, 0.1, 0.4, 0.23, 255, 255, 255, 255, "abc"));
  const PixelBox tall = Box(Text(0.1, 0.1, 0.2, 0.46, 255, 255, 255, 255, "abc"));
  EXPECT_NEAR(wide.right - wide.left, 2 * (small.right - small.left), 0.01);
  EXPECT_NEAR(wide.bottom - wide.top, small.bottom - small.top, 0.01);
  EXPECT_NEAR(tall.bottom - tall.top, 2 * (small.bottom - small.top), 0.01);
  // Cyrillic bytes take one character cell each, as their letters do.
  const PixelBox cyrillic = Box(Text(0.1, 0.1, 0.2, 0.23, 255, 255, 255, 255, "\xEA\xE0\xEA"));
  EXPECT_NEAR(cyrillic.right - cyrillic.left, small.right - small.left, 0.01);
}

TEST_F(FramePicture, MessageShowsOnlyWhileUp) {
  ViewFrame f = Bare();
  Surface without = Render(f);
  f.shownPrint = "MultiPlayer starting";
  Surface with = Render(f);
  const PixelBox band{kW * 0.3, kH * (kPrintCentreY - kPrintEm), kW * 0.7, kH * kPrintCentreY};
  EXPECT_GT(CountCovered(with.get(), without.get(), band, 255, 255, 255), 100);
}

TEST_F(FramePicture, LabelsOfCrowdedCharactersNeverOverlap) {
  // Crowds around the local player, in world units: stacked on one spot, a
  // tight ring, a row, and one beyond the map's edge behind them.
  const std::vector<std::vector<std::pair<double, double>>> crowds = {
      {{0, 0}},
      {{0, 0}, {0, 0}, {0, 0}},
      {{0.3, 0}, {-0.3, 0}, {0, 0.3}, {0, -0.3}, {0.2, 0.2}, {-0.2, -0.2}},
      {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {500, 0}},
  };
  for (double zoom : {1.0, 2.6}) {
    for (const auto& crowd : crowds) {
      ViewFrame f = Bare();
      int handle = 2;
      for (const auto& [x, y] : crowd) f.record.chars.push_back(Char(handle++, false, x, y));
      f.record.chars[1].ducking = f.record.chars[1].inVehicle = true;  // the longest label
      const MapLayout layout = Layout(f, zoom);
      ASSERT_EQ(layout.marks.size(), crowd.size() + 1);
      for (std::size_t i = 0; i < layout.marks.size(); ++i) {
        const auto& a = layout.marks[i];
        EXPECT_GE(a.label.box.left, 0);
        EXPECT_LE(a.label.box.right, kW);
        for (std::size_t j = i + 1; j < layout.marks.size(); ++j) {
          const auto& b = layout.marks[j];
          EXPECT_FALSE(Overlap(a.label.box, b.label.box))
              << a.text << " over " << b.text << " in a crowd of " << crowd.size() << " at zoom " << zoom;
          // No dot covers another either.
          EXPECT_GE(std::hypot(a.x - b.x, a.y - b.y), 2 * layout.dotRadius) << a.handle << ", " << b.handle;
        }
      }
    }
  }
  // A label pushed away from its dot is joined to it: leader-grey pixels between.
  ViewFrame f = Bare();
  for (int h = 2; h < 8; ++h) f.record.chars.push_back(Char(h, false, 0.1 * h, 0));
  const MapLayout layout = Layout(f);
  Surface shot = Render(f);
  int leaders = 0;
  for (const auto& m : layout.marks) {
    if (!m.label.leader) continue;
    ++leaders;
    double nx = 0, ny = 0;
    NearestPoint(m.label.box, m.x, m.y, &nx, &ny);
    const PixelBox between{std::min(m.x, nx), std::min(m.y, ny), std::max(m.x, nx) + 1, std::max(m.y, ny) + 1};
    const unsigned char grey[3] = {0xb3, 0xb8, 0xbf};
    EXPECT_GT(CountColour(shot.get(), grey, between, 12), 3) << m.text;
  }
  EXPECT_GT(leaders, 0);
}

TEST_F(FramePicture, ACharacterExactlyUnderAnotherStaysInSight) {
  ViewFrame f = Bare();
  f.record.chars.push_back(Char(2, false, 0, 0));
  Surface shot = Render(f);
  const PixelBox around{kW / 2.0 - 60, kH / 2.0 - 60, kW / 2.0 + 60, kH / 2.0 + 60};
  const double dotArea = M_PI * std::pow(0.011 * kH * 0.8, 2);  // the fill inside the outline
  EXPECT_GT(CountColour(shot.get(), kLocalDotRgb, around), dotArea * 0.8);
  EXPECT_GT(CountColour(shot.get(), kRemoteDotRgb, around), dotArea * 0.8);
  // Both are joined to the one spot where they stand.
  const MapLayout layout = Layout(f);
  for (const auto& m : layout.marks) {
    EXPECT_DOUBLE_EQ(m.standX, kW / 2.0);
    EXPECT_NE(m.x, m.standX);
  }
}

// A path is a row of dots in its character's colour that fade with age, with
// the ground showing between them: a solid stroke ending at another character
// would read as a line joining the two.
TEST_F(FramePicture, PathIsARowOfDotsFadingFromTheCharacterBackwards) {
  // Char 2 walked from 20 units west to 10 units west of the player over the
  // last three seconds.
  ViewFrame f = Bare();
  f.record.chars.push_back(Char(2, false, -10, 0));
  for (int i = 0; i <= 30; ++i) f.trails[2].push_back({-20.0 + i / 3.0, 0, kTrailMs - 100L * i});
  Surface shot = Render(f);
  Surface bare = Render(Bare());
  const MapView view = FitMap(f, kW, kH, kSpan);
  const int row = static_cast<int>(view.ScreenY(0));
  // How far towards the marker's orange a pixel of the path is.
  const auto shareAt = [&](int x) {
    const Pixel p = At(shot.get(), x, row), under = At(bare.get(), x, row);
    return static_cast<double>(p.r - under.r) / (kRemoteDotRgb[0] - under.r);
  };
  // The strongest share within a unit of the point: on a dot wherever the row of dots falls.
  const auto share = [&](double worldX) {
    double best = 0;
    for (int x = static_cast<int>(view.ScreenX(worldX - 0.5)); x <= view.ScreenX(worldX + 0.5); ++x) {
      best = std::max(best, shareAt(x));
    }
    return best;
  };
  const double old = share(-18.5), middle = share(-15), fresh = share(-12);
  EXPECT_GT(fresh, 0.5);
  EXPECT_GT(fresh, middle + 0.15);
  EXPECT_GT(middle, old + 0.15);
  EXPECT_GT(old, 0.0);
  // Gaps of bare ground between the dots, all along the path up to the character's dot.
  int gaps = 0;
  bool inGap = false;
  for (int x = static_cast<int>(view.ScreenX(-19.5)); x < view.ScreenX(-11.5); ++x) {
    const bool ground = shareAt(x) < 0.02;
    if (ground && !inGap) ++gaps;
    inGap = ground;
  }
  EXPECT_GE(gaps, 6);
}

TEST_F(FramePicture, ADeletedCharacterIsMarkedWhereItStood) {
  ViewFrame f = Bare();
  f.gone.push_back({2, false, 10, 5, 41});
  Surface shot = Render(f);
  const MapView view = FitMap(f, kW, kH, kSpan);
  const double x = view.ScreenX(10), y = view.ScreenY(5), r = 0.011 * kH;
  EXPECT_GT(CountColour(shot.get(), kGoneRgb, {x - 1.5 * r, y - 1.5 * r, x + 1.5 * r, y + 1.5 * r}, 40), 20);
  const MapLayout layout = Layout(f);
  ASSERT_EQ(layout.marks.size(), 2u);
  EXPECT_TRUE(layout.marks[1].gone);
  EXPECT_NE(layout.marks[1].text.find("char 2 deleted"), std::string::npos);
  EXPECT_NE(layout.marks[1].text.find("frame 41"), std::string::npos);
  // Nothing of the kind without a deletion.
  EXPECT_EQ(CountColour(Render(Bare()).get(), kGoneRgb, {0, 0, kW, kH}, 40), 0);
}

TEST_F(FramePicture, FooterNamesTheGamesOwnPlayerNumber) {
  ViewFrame f = Bare();
  f.record.player.id = 0;
  f.record.player.index = 0;
  const MapView view = FitMap(f, kW, kH, kSpan);
  std::string footer;
  for (const std::string& field : FooterFields(f.record, view)) footer += field + "|";
  EXPECT_NE(footer.find("game's player no. 0 (not a server id)"), std::string::npos) << footer;
  EXPECT_EQ(footer.find("player id"), std::string::npos) << footer;
  f.record.player.index = 3;
  footer.clear();
  for (const std::string& field : FooterFields(f.record, view)) footer += field + "|";
  EXPECT_NE(footer.find("game's player no. 0, index 3 (not a server id)"), std::string::npos) << footer;
}

TEST_F(FramePicture, SheetTextReadsOnceTheSheetIsScaledDown) {
  const PictureOptions cell{kW, kH, kSpan};
  const double zoom = SheetZoom(2, cell);
  long width = 0, height = 0;
  SheetSize(2, 1, cell, &width, &height);
  const double glance = kGlanceWidthPx / width;  // the sheet fitted to a page
  // The chat lines, the player list and the map's labels stand at least this
  // many pixels tall once the sheet is fitted to the page.
  constexpr double kReadablePx = 9;
  const ViewFrame f = Typing();
  for (const HudText& t : {f.record.texts[2], f.record.texts[4]}) {
    const PixelBox on = Box(ZoomHud(t, zoom));
    EXPECT_GE((on.bottom - on.top) * glance, kReadablePx) << t.bytes;
    EXPECT_LE(on.right, kW) << t.bytes;  // still on the screen
    EXPECT_GE(on.left, 0) << t.bytes;
  }
  const MapLayout layout = Layout(f, zoom);
  const PixelBox label = layout.marks[0].label.box;
  EXPECT_GE((label.bottom - label.top) * glance, kReadablePx);
  // And the sheet draws them so: the typed line, yellow, in its magnified place.
  SheetColumn column{"alice", {SheetCell{&f, ""}}};
  Surface sheet = RenderSheet({column, column}, cell);
  const PixelBox typed = Box(ZoomHud(f.record.texts[2], zoom));
  int yellow = 0;
  cairo_surface_flush(sheet.get());
  for (int y = static_cast<int>(typed.top); y < typed.bottom; ++y) {
    for (int x = static_cast<int>(typed.left); x < typed.right; ++x) {
      // The first cell starts below a caption, beside a gap.
      const unsigned char* row = cairo_image_surface_get_data(sheet.get()) +
                                 (y + static_cast<int>(height - kH - 12)) * cairo_image_surface_get_stride(sheet.get());
      const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x + 12];
      if (((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) < 60) ++yellow;
    }
  }
  EXPECT_GT(yellow, 100);
}

// A game mode's map marker is a pin at its place; a blip on a character is
// no pin, and a marker far off widens the fitted map to keep it in sight.
TEST_F(FramePicture, AMapMarkerIsAPinAtItsPlace) {
  ViewFrame marked = Bare();
  Blip marker;
  marker.handle = 9;
  marker.atPlace = true;
  marker.x = -6;
  marker.y = 4;
  marked.record.blips.push_back(marker);
  const MapView view = FitMap(Bare(), kW, kH, kSpan);
  const double x = view.ScreenX(-6), y = view.ScreenY(4);
  const double r = kH * 0.02;
  const PixelBox around = {x - 2 * r, y - 4 * r, x + 2 * r, y + r};
  EXPECT_GT(CountColour(Render(marked).get(), kMapMarkerRgb, around, 40), 10);
  // Above the footer, where the legend shows its own pin.
  EXPECT_EQ(CountColour(Render(Bare()).get(), kMapMarkerRgb, {0, 0, kW, Layout(Bare()).footerTop}, 40), 0);

  ViewFrame far = Bare();
  marker.x = 500;
  far.record.blips.push_back(marker);
  const MapView fitted = FitMap(far, kW, kH, 0);
  EXPECT_LT(fitted.ScreenX(500), kW);
  for (const std::string& field : FooterFields(far.record, fitted)) EXPECT_EQ(field.find("blip 9"), std::string::npos);
}

// A game mode's big text is centred on its x, as the game centres it.
TEST_F(FramePicture, ACentredTextStandsAroundItsX) {
  HudText big;
  big.x = 0.5;
  big.y = 0.45;
  big.sx = 0.7;
  big.sy = 1.0;
  big.bytes = "Round 1";
  HudText left = big;
  big.centre = true;
  const PixelBox centred = Box(big), plain = Box(left);
  EXPECT_NEAR((centred.left + centred.right) / 2, 0.5 * kW, 0.5);
  EXPECT_NEAR(plain.left, 0.5 * kW, 0.5);
  EXPECT_NEAR(centred.right - centred.left, plain.right - plain.left, 0.5);
}

}  // namespace
}  // namespace orv::viewer
