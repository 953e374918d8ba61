/*
 * Turns the record's intensities into the picture on the window. map_image converts them to
 * display pixels; display_image then chooses the scale, reduces the picture unless the scale is 1,
 * places it and asks the UI to draw. Except for the smoothed reduction, which starts from the
 * intensities, display_image relies on map_image having filled the display buffer.
 */
#include "display/draw.hpp"

#include <cmath>
#include <cstdio>
#include <memory>

#include "formats/numeric.hpp"

namespace viewer {

DisplayBuffers& display_buffers(ViewerContext& ctx) {
  if (!ctx.buffers) ctx.buffers = std::make_shared<DisplayBuffers>();
  return *ctx.buffers;
}

void map_image(ViewerContext& ctx) {
  const int w = ctx.img.image_width, h = ctx.img.image_height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  if (ctx.mar.data.size() < n || ctx.mar.display.size() < n) return;
  data_to_pixel(ctx.mar.data.data(), ctx.mar.display.data(), w, h, map_params(ctx),
                display_buffers(ctx).table);
}

// The negative sign marks the scale as automatic; callers use its magnitude. A 1000 x 1000 image
// in a 500 x 600 window gives -0.49, the fit less 2 percent. The magnitude stays within 0.01 to 1,
// so an image is never enlarged.
float auto_scale(int w, int h, int W, int H) {
  const double q = std::min(static_cast<double>(W) / w, static_cast<double>(H) / h);
  float s = -static_cast<float>(rint(1000 * q) * 0.98 / 1000);
  if (std::abs(s) < 0.01f) s = -0.01f;
  if (s < -1) s = -1;
  return s;
}

void display_image(ViewerContext& ctx, bool redraw) {
  DisplayState& d = ctx.disp;
  const int w = ctx.img.image_width, h = ctx.img.image_height;
  if (w < 1 || h < 1) return;
  if (redraw) {
    if (d.have_ximage) ctx.ui->draw_image();
    return;
  }
  const bool size_changed = (w != d.last_w || h != d.last_h);
  d.last_w = w;
  d.last_h = h;
  // An automatic scale stays negative, so it is computed anew at each full drawing and follows the
  // window size.
  if (d.scale_factor <= 0) {
    d.scale_factor = auto_scale(w, h, d.window_width, d.window_height);
    if (d.scale_factor != d.last_reported_scale) {
      d.last_reported_scale = d.scale_factor;
      char b[64];
      std::snprintf(b, sizeof b, "Scale factor: %1.2f", std::abs(d.scale_factor));
      text(ctx, b);
    }
  }
  const float s = std::abs(d.scale_factor);
  const int wo = irint(s * w), ho = irint(s * h);
  const std::uint8_t* picture = ctx.mar.display.data();
  DisplayBuffers& buf = display_buffers(ctx);
  if (s != 1.0f) {
    // Only czoom reports a refusal; the smoothed path leaves ok at 0.
    int ok = 0;
    if (d.smooth_image == 1 && s < 0.25f) {
      z_filter2(ctx.mar.data.data(), w, h, ctx.mar.zoomed.data(), s, map_params(ctx), buf.table,
                buf.reduce);
    } else {
      ok = czoom(ctx.mar.display.data(), w, h, ctx.mar.zoomed.data(), s, buf.reduce.columns);
    }
    if (ok != 0) {
      // A refused reduction leaves nothing stale on the window.
      d.have_ximage = false;
      ctx.ui->clear_image();
      return;
    }
    picture = ctx.mar.zoomed.data();
  }
  // This is an address inside the record's buffers, not a copy: they must not be reallocated while
  // the picture is in use.
  d.drawn_buffer = picture;
  d.drawn_w = wo;
  d.drawn_h = ho;
  d.have_ximage = true;
  // The drawable is the image area, which fills its window less the
  // border: the image is centred in it, and the area (placed by its outer
  // corner) stands where its border meets the window's edges.
  d.pixmap_width = d.area_width();
  d.pixmap_height = d.area_height();
  // Negative when the picture is larger than the area, which then shows its middle.
  d.image_xpos = (d.pixmap_width - wo) / 2;
  d.image_ypos = (d.pixmap_height - ho) / 2;
  // With a fixed positive scale and an unchanged image size, the area keeps its present position.
  if (!d.image_up || d.scale_factor <= 0 || size_changed) {
    d.pixmap_xpos = (d.window_width - d.pixmap_width) / 2 - d.border;
    d.pixmap_ypos = (d.window_height - d.pixmap_height) / 2 - d.border;
    d.placed = true;
  }
  d.image_up = 1;
  ctx.ui->draw_image();
}

}  // namespace viewer
