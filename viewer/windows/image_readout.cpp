// The pointer readout over the image window, in plain text: each line is
// drawn with its own background, a shorter line blanks what the longer one
// left (the kept text is what the window shows, blanks included), and
// removing it draws the image again inside the three text boxes.
#include <Xm/Label.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <cstring>

#include "display/overlay.hpp"
#include "display/readout.hpp"
#include "display/readout_text.hpp"
#include "display/statistics.hpp"
#include "windows/x_viewer.hpp"

namespace viewer {

namespace {
// Outlined text over the image needs its pixmap (erasing is a tiled fill)
// and is not switched off by -itext.
bool outlined_readout(const XState& x) {
  // show_image_readout and remove_image_readout both ask this, so text is erased in the way it was
  // drawn as long as the answer does not change in between.
  return x.ctx->disp.use_i_pixmap && x.image_dA_pixmap && x.ctx->opt.global_use_i_pixmap &&
         x.olpixmap.font;
}
}  // namespace

// Takes value, resolution and mm position from c.readout, so update_readout has to run first for
// the same pixel, as show_readout does. A null given_sigma has the figure computed here from the
// image data.
void show_image_readout(XState& x, int px, int py, const float* given_sigma) {
  ViewerContext& c = *x.ctx;
  XFontStruct* f = x.mag_text_xfs;
  if (!c.disp.image_up || !f || !x.image_dA_window) return;
  // Measured once: a first width of 0 means not yet done, and the widths of the sample strings are
  // kept from then on.
  if (x.readout_widths[0] == 0)
    for (int k = 0; k < 3; ++k)
      x.readout_widths[k] =
          XTextWidth(f, kReadoutSamples[k], static_cast<int>(std::strlen(kReadoutSamples[k])));
  const ReadoutState& r = c.readout;
  const float sigma =
      given_sigma ? *given_sigma
                  : isigma2(c, c.mar.data.data(), c.img.image_width, c.img.image_height, px, py);
  const bool outlined = outlined_readout(x);
  const auto lines = readout_lines(r.value, sigma, r.resolution, r.mm_x, r.mm_y, px, py, outlined);
  const DisplayState& d = c.disp;
  const ReadoutPlace p =
      readout_positions(f->ascent, x.readout_widths, d.window_height, d.pixmap_xpos, d.pixmap_ypos,
                        d.pixmap_width, d.pixmap_height);
  // Has to come before any drawing, because the removal works from the old position and text. It
  // also empties the kept text, so that the lines are drawn whole at the new place.
  if (p.x != x.readout_x || p.y != x.readout_y) remove_image_readout(x);
  Display* dpy = x.display;
  if (outlined) {
    // only what changed since the last motion is erased and drawn again
    std::array<std::size_t, 3> from{};
    const int adv = x.olpixmap.advance;
    // All erasing is done before any drawing, so erasing one line cannot cut into another just
    // drawn. The graphics context is shared, so its fill style goes back to solid afterwards.
    XSetFillStyle(dpy, x.image_dA_gc, FillTiled);
    for (int k = 0; k < 3; ++k) {
      // If the old line is "12 34" and the new one "12 56", they differ from index 3: "34" is
      // erased there and "56" drawn, while "12 " stays untouched.
      from[k] = first_difference(x.readout_text[k], lines[k]);
      if (from[k] < x.readout_text[k].size())
        TextOutline(x, x.image_dA_window, x.image_dA_gc,
                    p.x[k] + outline_offset(x.readout_text[k], from[k], adv), p.y[k],
                    x.readout_text[k].substr(from[k]), x.olpixmap, 0);
    }
    XSetFillStyle(dpy, x.image_dA_gc, FillSolid);
    for (int k = 0; k < 3; ++k) {
      if (from[k] < lines[k].size())
        TextOutline(x, x.image_dA_window, x.image_dA_gc,
                    p.x[k] + outline_offset(lines[k], from[k], adv), p.y[k],
                    lines[k].substr(from[k]), x.olpixmap, 1);
      x.readout_text[k] = lines[k];
    }
    x.readout_x = p.x;
    x.readout_y = p.y;
    return;
  }
  XSetFont(dpy, x.image_dA_gc, f->fid);
  XSetForeground(dpy, x.image_dA_gc, c.col.blackpixel);
  XSetBackground(dpy, x.image_dA_gc, c.col.whitepixel);
  for (int k = 0; k < 3; ++k) {
    std::string& shown = x.readout_text[k];
    // Blanks over the tail of a longer line shown before.
    if (shown.size() > lines[k].size())
      shown.replace(0, lines[k].size(), lines[k]);
    else
      shown = lines[k];
    // With "1234" shown and a new line "98", the replacement gives "9834" and this loop "98  ".
    // The kept string therefore does not shrink until remove_image_readout clears it, and its
    // width covers everything painted.
    for (std::size_t i = lines[k].size(); i < shown.size(); ++i) shown[i] = ' ';
    // p.y is the top of the line, while XDrawImageString wants the baseline, hence the ascent.
    XDrawImageString(dpy, x.image_dA_window, x.image_dA_gc, p.x[k], p.y[k] + f->ascent,
                     shown.c_str(), static_cast<int>(shown.size()));
  }
  x.readout_x = p.x;
  x.readout_y = p.y;
}

// Refreshes c.readout before anything prints it, then writes the same figures to the label if
// there is one.
void show_readout(XState& x, int px, int py, const float* sigma) {
  ViewerContext& c = *x.ctx;
  if (!c.disp.image_up) return;
  update_readout(c, px, py);
  show_image_readout(x, px, py, sigma);
  if (!x.readout_label) return;
  char b[160], res[32] = "---";
  // A resolution of zero or less leaves the "---" in place.
  if (c.readout.resolution > 0) std::snprintf(res, sizeof res, "%.2f", c.readout.resolution);
  std::snprintf(b, sizeof b, "%d %d  I %d  %.2f %.2f mm  %s A", px, py, c.readout.value,
                c.readout.mm_x, c.readout.mm_y, res);
  XmString s = XmStringCreateLocalized(b);
  XtVaSetValues(x.readout_label, XmNlabelString, s, nullptr);
  XmStringFree(s);
}

// An x of -1000 in the first line marks that nothing is shown, which makes a second call harmless
// to the window.
void remove_image_readout(XState& x) {
  ViewerContext& c = *x.ctx;
  if (x.readout_x[0] == -1000 || !x.mag_text_xfs) return;
  // Tiled filling restores the image under the outlined text, so no redraw is needed here.
  if (outlined_readout(x)) {
    XSetFillStyle(x.display, x.image_dA_gc, FillTiled);
    for (int k = 0; k < 3; ++k)
      TextOutline(x, x.image_dA_window, x.image_dA_gc, x.readout_x[k], x.readout_y[k],
                  x.readout_text[k], x.olpixmap, 0);
    XSetFillStyle(x.display, x.image_dA_gc, FillSolid);
    x.readout_x.fill(-1000);
    x.readout_y.fill(-1000);
    for (std::string& t : x.readout_text) t.clear();
    return;
  }
  const int h = x.mag_text_xfs->ascent + x.mag_text_xfs->descent;
  XRectangle boxes[3];
  for (int k = 0; k < 3; ++k) {
    // The boxes must be taken before the positions and texts are reset below.
    boxes[k].x = static_cast<short>(x.readout_x[k]);
    boxes[k].y = static_cast<short>(x.readout_y[k]);
    boxes[k].width = static_cast<unsigned short>(XTextWidth(
        x.mag_text_xfs, x.readout_text[k].c_str(), static_cast<int>(x.readout_text[k].size())));
    boxes[k].height = static_cast<unsigned short>(h);
  }
  // Reset before the next test, so the readout is forgotten even when there is no image to draw
  // again.
  x.readout_x.fill(-1000);
  x.readout_y.fill(-1000);
  for (std::string& s : x.readout_text) s.clear();
  if (!c.disp.image_up || !c.disp.have_ximage) return;
  XSetClipRectangles(x.display, x.image_dA_gc, 0, 0, boxes, 3, Unsorted);
  c.ui->draw_image();
  // Without this, later drawing through image_dA_gc would stay confined to the three boxes.
  XSetClipMask(x.display, x.image_dA_gc, None);
}

}  // namespace viewer
