/*
 * Computes where the labels, tick marks and curve points of the plots go, in window pixels, and
 * leaves the drawing to the caller. The three scale functions choose a step, walk the values and
 * measure label text through the width callback; plot_curve turns data points into crosses or
 * polylines. Results are returned by value and no state is shared. A range that cannot be divided
 * gives an empty scale, except in vscale, which widens it.
 */
#include "display/axis_scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display/histogram.hpp"
#include "formats/numeric.hpp"

namespace viewer {

namespace {
std::string itext(long v) {
  char b[32];
  std::snprintf(b, sizeof b, "%ld", v);
  return b;
}
// Powers of ten of the logarithmic scales, in single precision.
double pow10f(double e) { return std::pow(10.0f, static_cast<float>(e)); }
double log10f(double v) { return std::log10(static_cast<float>(v)); }
}  // namespace

AxisScale hscale(int W, int H, int x0, double maximum, int ascent, const TextWidth& width) {
  AxisScale a;
  // A full circle gets 0, 90, 180, 270 and 360; other ranges are cut into roughly five steps.
  const int step = maximum == 360 ? 90 : round(static_cast<int>(std::trunc(maximum / 5)));
  // Leaving here avoids a loop that would not advance and a division by zero below.
  if (step < 1 || maximum <= 0) return a;
  for (long v = 0; v <= maximum; v += step) {
    // Value 0 lands on x0 + 1 and the maximum on W - 2.
    const int x = x0 + 1 + irint(v * (W - x0 - 3) / maximum);
    AxisLabel l{0, H - 2, itext(v)};
    const int tw = width(l.text);
    l.x = x - tw / 2;
    a.last_width = tw;
    a.labels.push_back(std::move(l));
    a.ticks.push_back({x, 1, x, ascent + 1});
  }
  return a;
}

AxisScale vscale(int W, int H, double minimum, double maximum, bool logarithmic, int ascent,
                 const TextWidth& width) {
  AxisScale a;
  // A flat range is shown as one unit high.
  if (!(maximum > minimum)) maximum = minimum + 1;
  const int lo = static_cast<int>(std::trunc(minimum)), hi = static_cast<int>(std::trunc(maximum));
  const int p0 = Round2(lo, hi);
  // The lower limit of 1 keeps the loop moving when a fifth of the range truncates to 0.
  const int step =
      logarithmic ? 1 : std::max(round(static_cast<int>(std::trunc((maximum - p0) / 5))), 1);
  // The sample stands for the widest label and sets the length of the left ticks. In the linear
  // case it is a multiple of the step: hi 95 with step 20 gives 80.
  const std::string sample =
      logarithmic ? itext(static_cast<long>(std::trunc(pow10f(maximum)))) : itext(step * (hi / step));
  const int sample_w = width(sample);
  a.last_width = sample_w;
  const int half = ascent / 2, Hp = H - ascent, u = Hp - 3;
  for (long p = p0; p <= maximum; p += step) {
    // y is 0 at the minimum and u at the maximum. It is subtracted from Hp below because window
    // rows count downwards, which puts the ticks at rows Hp - 3 and 0.
    const int y = irint((p - minimum) * u / (maximum - minimum));
    if (logarithmic) {
      // Adding 0.5 before truncation rounds, so a power computed as 99.99999 is still labelled
      // 100.
      AxisLabel l{1, Hp - y - half, itext(static_cast<long>(std::trunc(pow10f(p) + 0.5)))};
      a.last_width = width(l.text);
      a.labels.push_back(std::move(l));
      a.ticks.push_back({1, Hp - y - 3, sample_w - 1, Hp - y - 3});
      a.ticks.push_back({W - 2, Hp - y - 3, W - ascent - 2, Hp - y - 3});
    } else {
      const int yy = Hp - y - 2;
      a.ticks.push_back({W - 2, yy - 1, W - ascent - 2, yy - 1});
      AxisLabel l{1, yy + half - 1, itext(p)};
      a.last_width = width(l.text);
      a.labels.push_back(std::move(l));
    }
  }
  return a;
}

AxisScale vscale_color(int W, int H, int f, int g, bool logarithmic, int ascent,
                       const TextWidth& width) {
  AxisScale a;
  if (f == 0 && g == 0) return a;
  const int half = ascent / 2;
  auto label = [&](long v, int r) {
    AxisLabel l{0, H + half - r - 3, itext(v)};
    const int tw = width(l.text);
    l.x = static_cast<int>(std::trunc((W - 1 - tw) / 2.0 + 0.5));
    a.last_width = tw;
    a.labels.push_back(std::move(l));
  };
  if (!logarithmic) {
    const int m = g - f;
    if (m <= 0) return a;
    int l = std::max(round(m / 10), 1);
    if (m >= 51) l = std::max(l, 10);
    else if (m >= 11) l = std::max(l, 2);
    // Starts at the first multiple of l not below f: f = 15 and l = 10 give 10 * (24 / 10) = 20.
    for (long h = static_cast<long>(l) * ((f + l - 1) / l); h <= g; h += l)
      label(h, irint(static_cast<double>(h - f) * (H - 3) / m));
    return a;
  }
  // Both ends are raised to 1, since zero has no logarithm, and put in order so that the ratio w /
  // V is at least 1.
  int V = std::max(f, 1), w = std::max(g, 1);
  if (w < V) std::swap(V, w);
  const int U = std::max(round10(V), 10);
  // Equal ends would make the logarithm in D zero and the division there fail.
  if (w == V || w == U) return a;
  double q = 1, s = 0, value;
  // The integer quotient exceeds 3 from a ratio of 4 upwards. Wide ranges then multiply by q with
  // s = 0, and narrow ones add s with q = 1, so one loop serves both.
  if (w / V > 3) {
    // the eighth root through three single-precision square roots
    const float r8 = std::sqrt(std::sqrt(std::sqrt(static_cast<float>(w) / U)));
    // Cut down to a multiple of 0.5: w = 100000 and U = 10 give an eighth root of about 3.16, so q
    // = 3 and the values run 10, 30, 90. The floor of 1.1 keeps them growing.
    q = std::max(std::trunc(2 * r8) * 0.5, 1.1);
    value = U;
  } else {
    int si = round((w - V) / 10);
    if (si < 1) return a;
    if (w - V >= 51 && si < 10) si = 10;
    s = si;
    value = static_cast<double>(si) * ((V + si - 1) / si);
  }
  const double D = (H - 3) / log10f(static_cast<double>(w) / V);
  for (; value <= w + 1; value = value * q + s) {
    const int t = round10(value);
    // The position comes from the rounded t, so a label stands where its printed number belongs.
    label(static_cast<long>(std::trunc(t + 0.5)), irint(log10f(static_cast<double>(t) / V) * D));
  }
  return a;
}

PlotCurve plot_curve(const std::vector<PlotPoint>& pts, int style, int x0, float x_scale,
                     std::size_t piece) {
  PlotCurve c;
  if (pts.empty()) return c;
  piece = std::max<std::size_t>(piece, 2);
  const auto up = [](PlotPoint p) { return PlotPoint{std::max(p.x, 0), std::max(p.y, 0)}; };
  const auto same = [](PlotPoint a, PlotPoint b) { return a.x == b.x && a.y == b.y; };
  if (style == kPlotCrosses) {
    for (std::size_t i = 0; i < pts.size(); ++i) {
      // Repeats are dropped when they directly follow each other; a point that returns later is
      // drawn again.
      if (i > 0 && same(pts[i], pts[i - 1])) continue;
      const PlotPoint p = pts[i];
      for (const PlotPoint d : {PlotPoint{0, 0}, PlotPoint{0, 1}, PlotPoint{0, -1}, PlotPoint{1, 0},
                                PlotPoint{-1, 0}})
        c.points.push_back(up({p.x + d.x, p.y + d.y}));
    }
    return c;
  }
  std::vector<PlotPoint> cur;
  const auto add = [&](PlotPoint p) {
    if (cur.size() >= piece) {
      c.polylines.push_back(std::move(cur));
      cur.clear();
    }
    cur.push_back(up(p));
  };
  if (style == kPlotSteps) {
    int e = x0 + 1, prev = pts[0].y;
    add({e, prev});
    for (const PlotPoint& p : pts) {
      add({e, prev});
      if (p.y != prev) add({e, p.y});
      // A step ends half an x_scale to the right of its point. With x_scale 4, points (10, 5) and
      // (14, 8) give a level line to 12, a rise from 5 to 8 there, and a level line to 16.
      const int e2 = irint(p.x + x_scale / 2.0);
      if (e2 != e) add({e2, p.y});
      e = e2;
      prev = p.y;
    }
  } else {
    for (std::size_t i = 0; i < pts.size(); ++i)
      if (i == 0 || !same(pts[i], pts[i - 1])) add(pts[i]);
  }
  if (!cur.empty()) c.polylines.push_back(std::move(cur));
  return c;
}

}  // namespace viewer
