#include "viewer/frame_picture.h"

#include "viewer/hud_text.h"
#include "viewer/world_map.h"

namespace orv::viewer {

void DrawFrame(cairo_t* cr, const ViewFrame& frame, const PictureOptions& o) {
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, o.width, o.height);
  cairo_clip(cr);
  DrawWorldMap(cr, frame.record, FitMap(frame.record, o.width, o.height, o.span));
  for (const HudText& t : frame.record.texts) DrawHudText(cr, t, o.width, o.height);
  if (frame.shownPrint) DrawPrint(cr, *frame.shownPrint, o.width, o.height);
  cairo_restore(cr);
}

Surface RenderFrame(const ViewFrame& frame, const PictureOptions& o) {
  Surface surface = MakeSurface(o.width, o.height);
  Context cr = MakeContext(surface.get());
  DrawFrame(cr.get(), frame, o);
  return surface;
}

}  // namespace orv::viewer
