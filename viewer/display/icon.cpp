/*
 * Makes the icon's picture by reducing the raw intensities with the current mapping and copying
 * the result onto a background of colour cell 0. It borrows the work buffers that display_image
 * also uses.
 */
#include "display/icon.hpp"

#include <algorithm>

#include "display/draw.hpp"
#include "display/mapping.hpp"
#include "formats/numeric.hpp"

namespace viewer {

bool icon_picture(ViewerContext& ctx, std::vector<std::uint8_t>& picture) {
  const int w = ctx.img.image_width, h = ctx.img.image_height;
  // Without an image on display, the caller's picture is left untouched.
  if (!ctx.disp.image_up || w < 1 || h < 1 ||
      ctx.mar.data.size() < static_cast<std::size_t>(w) * h)
    return false;
  // The width alone sets the scale: a tall image loses its lower rows, and a wide one leaves
  // background below it.
  const float f = static_cast<float>(ICON_THUMB) / static_cast<float>(w);
  const int wo = irint(w * static_cast<double>(f)), ho = irint(h * static_cast<double>(f));
  const std::uint8_t outside = static_cast<std::uint8_t>(ctx.col.pixels[0]);
  picture.assign(static_cast<std::size_t>(ICON_WIDTH) * ICON_HEIGHT, outside);
  // An image too flat to give one row still succeeds, as plain background.
  if (wo < 1 || ho < 1) return true;
  std::vector<std::uint8_t> reduced(static_cast<std::size_t>(wo) * ho, outside);
  DisplayBuffers& b = display_buffers(ctx);
  z_filter2(ctx.mar.data.data(), w, h, reduced.data(), f, map_params(ctx), b.table, b.reduce);
  // the thumbnail's first rows and columns, centred: 4 rows lost at the top
  const int ox = (ICON_WIDTH - ICON_THUMB) / 2, oy = (ICON_HEIGHT - ICON_THUMB) / 2;
  const int tw = std::min(wo, ICON_THUMB), th = std::min(ho, ICON_THUMB);
  for (int y = 0; y < ICON_HEIGHT; ++y) {
    // oy is negative, so icon row 0 starts at thumbnail row -oy.
    const int ty = y - oy;
    if (ty < 0 || ty >= th) continue;
    for (int x = 0; x < ICON_WIDTH; ++x) {
      const int tx = x - ox;
      if (tx >= 0 && tx < tw)
        picture[static_cast<std::size_t>(y) * ICON_WIDTH + x] =
            reduced[static_cast<std::size_t>(ty) * wo + tx];
    }
  }
  return true;
}

}  // namespace viewer
