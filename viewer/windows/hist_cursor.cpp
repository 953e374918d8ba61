// The histogram's cursor: a red cross on the curve at the cursor bin with
// the bin and its count at the top right of the line window. Moving it
// paints the old cross over in white and draws the curve again across it,
// so the plot is not redrawn whole.
#include <X11/keysym.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/numeric.hpp"
#include "windows/x_viewer.hpp"

namespace viewer {

namespace {

// Integer division halves this to 3, so an arm runs from centre - 3 to centre + 3, 7 pixels in
// all.
constexpr int kCross = 7;

void xcross(Display* d, Window w, GC gc, int cx, int cy) {
  XDrawLine(d, w, gc, cx - kCross / 2, cy, cx + kCross / 2, cy);
  XDrawLine(d, w, gc, cx, cy - kCross / 2, cx, cy + kCross / 2);
}

// With x_scale 0.5 and x_origin 40, bin 100 lands on column 50 + 40 + 1 = 91. hist_cursor_key
// repeats this formula for its warp target, so the two must change together.
int bin_x(const HistogramPlot& p, int bin) { return irint(bin * p.x_scale) + p.x_origin + 1; }

// A count of vmax reaches row 1 and a count of 0 row bottom - 1; larger counts stop at row 0 and
// negative ones count as 0. With bottom 202 and vmax 1000, ys is 0.2 and a count of 500 gives 202
// - 100 - 1 = 101.
int bin_y(const XState& x, int bin) {
  const HistogramPlot& p = x.hist_plot;
  const int* h = x.ctx->hist.hist_data().data();
  const float ys = static_cast<float>(p.bottom - 2) / p.vmax;
  return std::max(p.bottom - irint(std::max(h[bin], 0) * ys) - 1, 0);
}

// The curve between bins first and last again, in black.
void redraw_curve(XState& x, int first, int last) {
  const HistogramPlot& p = x.hist_plot;
  // The caller's range may run past either end of the plot near its edges.
  first = std::max(first, 0);
  last = std::min(last, p.nbins - 1);
  XSetForeground(x.display, x.line_dA_gc, x.ctx->col.blackpixel);
  if (p.style != kPlotLines) {
    // crosses and steps are not pieces of a polyline: the curve again
    std::vector<PlotPoint> pts(static_cast<std::size_t>(p.nbins));
    for (int i = 0; i < p.nbins; ++i) pts[static_cast<std::size_t>(i)] = {bin_x(p, i), bin_y(x, i)};
    draw_curve(x, x.line_dA_drawable, x.line_dA_gc,
               plot_curve(pts, p.style, p.x_origin, p.x_scale, p.style == kPlotSteps ? 4090 : 4096));
    return;
  }
  // Segment i joins bins i and i + 1, so the loop stops before last to keep i + 1 a valid bin.
  for (int i = first; i < last; ++i)
    XDrawLine(x.display, x.line_dA_drawable, x.line_dA_gc, bin_x(p, i), bin_y(x, i),
              bin_x(p, i + 1), bin_y(x, i + 1));
}

}  // namespace

// Erases from the position and text box kept in hist_cursor by the previous call, then draws and
// records the new ones.
void draw_hist_cursor(XState& x) {
  const HistogramPlot& p = x.hist_plot;
  HistCursor& k = x.hist_cursor;
  if (!x.line_dA_drawable || !x.line_dA_gc || p.nbins < 2 || !k.set) return;
  Display* d = x.display;
  const Window w = x.line_dA_drawable;
  const ColorState& col = x.ctx->col;
  Dimension W = 0, H = 0;
  XtVaGetValues(x.line_drawingArea, XmNwidth, &W, XmNheight, &H, nullptr);
  if (k.cx != -1) {
    XSetForeground(d, x.line_dA_gc, col.whitepixel);
    xcross(d, w, x.line_dA_gc, k.cx, k.cy);
    // Turns the cross's column back into a range of bins: with cx 91, x_origin 40 and x_scale 0.5,
    // f is 51 and bins 95 to 105 are drawn again around bin 100.
    const int f = k.cx - p.x_origin;
    redraw_curve(x, static_cast<int>((f - 3) / p.x_scale - 1),
                 static_cast<int>((f + 1) / p.x_scale + 1));
    // -1 means no cross is shown; it stays so if the new one falls outside the frame.
    k.cx = k.cy = -1;
  }
  // The text is right-aligned, so a wider old one starts further left than the new one would
  // cover.
  if (k.text_w > 0) {
    XSetForeground(d, x.line_dA_gc, col.whitepixel);
    XFillRectangle(d, w, x.line_dA_gc, k.text_x, 25 - k.text_ascent, k.text_w, k.text_h);
    k.text_w = 0;
  }
  // The plot may have fewer bins now than when the bin was set.
  k.bin = std::clamp(k.bin, 0, p.nbins - 1);
  const int cx = bin_x(p, k.bin), cy = bin_y(x, k.bin);
  if (cx > p.x_origin && cx < W - 2) {
    XSetForeground(d, x.line_dA_gc, col.redpixel);
    xcross(d, w, x.line_dA_gc, cx, cy);
    k.cx = cx;
    k.cy = cy;
    std::snprintf(k.text, sizeof k.text, "%8d, %d", k.bin, x.ctx->hist.hist_data()[k.bin]);
  } else {
    std::snprintf(k.text, sizeof k.text, "%14s", "");
  }
  XSetForeground(d, x.line_dA_gc, col.blackpixel);
  XSetBackground(d, x.line_dA_gc, col.whitepixel);
  if (x.line_xfs) {
    const int n = static_cast<int>(std::strlen(k.text));
    k.text_w = XTextWidth(x.line_xfs, k.text, n);
    k.text_h = x.line_xfs->ascent + x.line_xfs->descent;
    k.text_ascent = x.line_xfs->ascent;
    k.text_x = W - k.text_w - 25;
    XDrawImageString(d, w, x.line_dA_gc, k.text_x, 25, k.text, n);
  }
  XFlush(d);
  write_widget_dump(x);
}

// px is the pointer's column. The first key starts from the bin under it and already moves from
// there.
void hist_cursor_key(XState& x, KeySym key, int px) {
  HistCursor& k = x.hist_cursor;
  const HistogramPlot& p = x.hist_plot;
  if (p.nbins < 2) return;
  if (!k.set) {
    k.set = true;
    k.bin = histogram_bin(p, px);
  }
  // Up and Down keep the bin and only shift the pointer one pixel vertically.
  int step = 0;
  switch (key) {
    case XK_Left:
      --k.bin;
      break;
    case XK_Right:
      ++k.bin;
      break;
    case XK_Up:
      step = -1;
      break;
    case XK_Down:
      step = 1;
      break;
    default:
      std::fprintf(stderr, "Bad Switch: %lu\n", static_cast<unsigned long>(key));
      std::fflush(stderr);
  }
  k.bin = std::clamp(k.bin, 0, p.nbins - 1);
  const int target = p.x_origin + irint(k.bin * p.x_scale) + 1;
  k.tracking = false;
  // With None as destination window XWarpPointer moves by an offset, hence target - px and not
  // target.
  if (target != px || step != 0) XWarpPointer(x.display, None, None, 0, 0, 0, 0, target - px, step);
  draw_hist_cursor(x);
  k.tracking = true;
}

}  // namespace viewer
