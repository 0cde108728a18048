#include "viewer/frame_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "viewer/hud_text.h"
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
  const MapView view = FitMap(f.record, kW, kH, kSpan);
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
    const MapView fitted = FitMap(f.record, kW, kH, 0);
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
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (!Near(At(shot.get(), x, y), kRemoteDotRgb[0], kRemoteDotRgb[1], kRemoteDotRgb[2], 2)) continue;
      ++orange;
      if (x < kW / 2) ++orangeLeftHalf;
    }
  }
  EXPECT_GT(orange, 50);
  EXPECT_EQ(orangeLeftHalf, 0);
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

}  // namespace
}  // namespace orv::viewer
