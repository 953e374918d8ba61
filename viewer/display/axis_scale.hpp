// Axis scales of the line window (the histogram's and the profile's counts
// up the left, bins or micrometres along the top) and the intensity labels
// of the colour bar, and the curve styles the plots are drawn in. No X: the
// callers draw what these return with their own font and GC.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace viewer {

// A text at its base-line position and a line segment, in window pixels.
struct AxisLabel {
  int x = 0, y = 0;
  std::string text;
};
struct AxisTick {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct AxisScale {
  std::vector<AxisLabel> labels;
  std::vector<AxisTick> ticks;
  int last_width = 0;  // width of the last label formatted (vscale: the plot's left margin)
};

// The pixel width of a text in the font the labels are drawn in.
using TextWidth = std::function<int(const std::string&)>;

// Labels along the top of a W x H window, from 0 to `maximum` (bins, or
// micrometres along a profile), the plot starting right of `x0`: every
// round(maximum / 5) (90 for 360), each centred over a tick from the top.
AxisScale hscale(int W, int H, int x0, double maximum, int ascent, const TextWidth& width);

// Labels up the left of a W x H window for the values `minimum` to
// `maximum` (powers of ten on the logarithmic scale) with ticks on the
// right edge; last_width is the left margin the plot starts from.
AxisScale vscale(int W, int H, double minimum, double maximum, bool logarithmic, int ascent,
                 const TextWidth& width);

// The intensity labels of a colour bar W x H for the display limits f
// (bottom) to g (top), centred across the bar.
AxisScale vscale_color(int W, int H, int f, int g, bool logarithmic, int ascent,
                       const TextWidth& width);

// --- plot styles ---------------------------------------------------------------

struct PlotPoint {
  int x = 0, y = 0;
};
// A curve through window points (x(i), y(i)) as the line window draws it:
// `polylines` are drawn joined within each piece, `points` one by one.
struct PlotCurve {
  std::vector<std::vector<PlotPoint>> polylines;
  std::vector<PlotPoint> points;
};

// Plot styles of the line window: 0 lines, 1 crosses, 2 steps.
enum PlotStyle { kPlotLines = 0, kPlotCrosses = 1, kPlotSteps = 2 };

// The curve of `pts` in `style`: lines join the points (a point equal to
// the one before left out, pieces of at most `piece` points, not joined to
// each other); crosses put a five-point plus on each point that differs
// from the one before; steps run level across each point's bin, from
// x0 + 1 to half a bin (x_scale / 2) right of each point, with vertical
// risers between (pieces of at most `piece` points). Coordinates below 0
// are raised to 0.
PlotCurve plot_curve(const std::vector<PlotPoint>& pts, int style, int x0, float x_scale,
                     std::size_t piece = 4096);

}  // namespace viewer
