// Owning handles for cairo objects and the few drawing settings every picture
// shares (fonts, colours), so that all pictures look alike.
//
// Threading: a Surface and the contexts drawn on it belong to one thread.
// Failures: cairo keeps an error state instead of failing calls; WritePng
// reports it, together with any write error, as a false result.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

namespace orv::viewer {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// Fonts from Debian's DejaVu family (fonts-dejavu-core). The game's own text
// font is stood in for by a fixed-width one: every character takes the same
// cell, so how long a line runs can be read off the picture.
inline constexpr const char* kGameTextFont = "DejaVu Sans Mono";
inline constexpr const char* kAnnotationFont = "DejaVu Sans";

struct Rgb {
  double r, g, b;  // 0 to 1
};

// An opaque picture of width x height pixels (ARGB32).
Surface MakeSurface(int width, int height);
// A drawing context on `surface` with grey-scale antialiasing and unhinted,
// linearly scaled text, so that text sizes follow their scale exactly.
Context MakeContext(cairo_surface_t* surface);

void SetColour(cairo_t* cr, const Rgb& c, double alpha = 1.0);

// Writes `surface` as a PNG file. False, with *error, when that fails.
bool WritePng(cairo_surface_t* surface, const std::string& path, std::string* error);

}  // namespace orv::viewer
