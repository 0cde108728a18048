/*
 * Wraps new cairo surfaces and contexts in owning handles, gives every context the same font
 * settings, and writes a finished surface out as a PNG file.
 */
#include "viewer/canvas.h"

namespace orv::viewer {

Surface MakeSurface(int width, int height) {
  return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

Context MakeContext(cairo_surface_t* surface) {
  Context cr(cairo_create(surface));
  // The options are copied into the context by cairo_set_font_options, so destroying them straight
  // after is safe.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr.get(), options);
  cairo_font_options_destroy(options);
  return cr;
}

void SetColour(cairo_t* cr, const Rgb& c, double alpha) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

bool WritePng(cairo_surface_t* surface, const std::string& path, std::string* error) {
  // Flushing first makes pending drawing reach the image before its status is read and it is
  // written.
  cairo_surface_flush(surface);
  cairo_status_t status = cairo_surface_status(surface);
  // A surface already in an error state, such as a failed creation, is reported without trying the
  // write.
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png(surface, path.c_str());
  if (status == CAIRO_STATUS_SUCCESS) return true;
  *error = "cannot write " + path + ": " + cairo_status_to_string(status);
  return false;
}

}  // namespace orv::viewer
