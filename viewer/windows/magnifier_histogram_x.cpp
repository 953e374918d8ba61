// The magnified region's histogram in the line window.
#include <algorithm>

#include "display/magnifier_histogram.hpp"
#include "windows/x_viewer.hpp"

namespace viewer {

namespace {
void plot_region(XState& x, double span) {
  ViewerContext& c = *x.ctx;
  if (!c.disp.image_up || !x.lineShell) return;
  const int end = magnifier_histogram(c);
  if (end < 0) return;
  c.hist.linewindowstatus = 1;
  plot_line_histogram(x, std::min(static_cast<int>(span * end), 65536));
}
}  // namespace

// The line window comes up in any case; with no region magnified yet it
// keeps what it showed.
void show_magnifier_histogram(XState& x) {
  raise_line_window(x);
  plot_region(x, 2.0);
}

void magnification_histogram(XState& x) {
  if (x.ctx->hist.linewindowstatus == 1 && x.line_shown) plot_region(x, 1.5);
}

}  // namespace viewer
