/*
 * Draws one frame into a rectangle of the context. HUD texts are zoomed and measured first, so
 * that the map can keep its labels off their boxes. Then the map, the texts in record order and
 * any shown message are drawn on top.
 */
#include "viewer/frame_picture.h"

#include <vector>

#include "viewer/hud_text.h"
#include "viewer/world_map.h"

namespace orv::viewer {

void DrawFrame(cairo_t* cr, const ViewFrame& frame, const PictureOptions& o) {
  // The clip keeps drawing inside this rectangle; the restore at the end lifts it for whatever the
  // caller draws next.
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, o.width, o.height);
  cairo_clip(cr);
  std::vector<HudText> texts;
  std::vector<PixelBox> boxes;
  for (const HudText& t : frame.record.texts) {
    texts.push_back(o.zoom == 1.0 ? t : ZoomHud(t, o.zoom));
    // An empty text gets no box, so it claims no room from the map's labels.
    if (!texts.back().bytes.empty()) boxes.push_back(MeasureHudText(cr, texts.back(), o.width, o.height));
  }
  DrawWorldMap(cr, frame, FitMap(frame, o.width, o.height, o.span, o.zoom), boxes);
  for (const HudText& t : texts) DrawHudText(cr, t, o.width, o.height);
  if (frame.shownPrint) DrawPrint(cr, *frame.shownPrint, o.width, o.height, o.zoom);
  cairo_restore(cr);
}

Surface RenderFrame(const ViewFrame& frame, const PictureOptions& o) {
  Surface surface = MakeSurface(o.width, o.height);
  Context cr = MakeContext(surface.get());
  DrawFrame(cr.get(), frame, o);
  return surface;
}

}  // namespace orv::viewer
