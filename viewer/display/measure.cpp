/*
 * Gathers clicked points in threes and turns each complete triple into text: rotations seen over
 * the detector distance, or the angle at the second point. The overload taking a MeasureState does
 * the geometry and only builds a string. The overload taking the context fills in the geometry
 * from the shown image, keeps the one running state and writes the string to standard error.
 */
#include "display/measure.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace viewer {

namespace {

std::string line(const char* f, double a) {
  char b[96];
  std::snprintf(b, sizeof b, f, a);
  return b;
}

}  // namespace

std::string add_point(MeasureState& st, double x, double y, const MeasureGeometry& g) {
  // The stored y counts upward (row 0 becomes image_height - 1), while the printed point line
  // keeps y as clicked.
  st.points[static_cast<std::size_t>(st.count)] = {x, (g.image_height - 1) - y};
  ++st.count;
  char head[96];
  std::snprintf(head, sizeof head, "Point #%d (%1.2f,%1.2f)\n", st.count, x, y);
  std::string out = head;
  if (st.count < 3) return out;
  // The count restarts before the result is worked out, so the next click opens a new triple; the
  // points stay in the array for the geometry below.
  st.count = 0;
  const float pi = 4 * std::atan(1.0f);
  const double to_deg = 360.0 / (2 * static_cast<double>(pi));
  const auto& p = st.points;
  auto dist = [&](int a, int b) {
    const double dx = p[static_cast<std::size_t>(a)].first - p[static_cast<std::size_t>(b)].first;
    const double dy = p[static_cast<std::size_t>(a)].second - p[static_cast<std::size_t>(b)].second;
    return static_cast<double>(std::sqrt(static_cast<float>(dx * dx + dy * dy)));
  };
  const double d01 = dist(0, 1), d12 = dist(1, 2), d20 = dist(2, 0);
  const double ps = g.pixelsize;
  auto rotations = [&](double hx, double vy) {
    out += line("Horizontal Rotation = %1.3f\n", std::atan2(hx, g.distance) * to_deg);
    out += line("Vertical Rotation   = %1.3f\n", std::atan2(vy, g.distance) * to_deg);
  };
  // Offset from the midpoint of the close pair to the other point, in millimetres.
  auto towards = [&](int a, int b, int other) {
    const double mx = (p[static_cast<std::size_t>(a)].first + p[static_cast<std::size_t>(b)].first) / 2;
    const double my = (p[static_cast<std::size_t>(a)].second + p[static_cast<std::size_t>(b)].second) / 2;
    rotations((p[static_cast<std::size_t>(other)].first - mx) * ps,
              (p[static_cast<std::size_t>(other)].second - my) * ps);
  };
  // Closeness does not carry over: points at x = 0, 2 and 4 set c01 and c12 but not c20, so the
  // first pair is averaged against the third point.
  const bool c01 = d01 < MEASURE_CLOSE, c12 = d12 < MEASURE_CLOSE, c20 = d20 < MEASURE_CLOSE;
  if (c01 && c12 && c20) {
    const double cx = (p[0].first + p[1].first + p[2].first) / 3 * ps;
    const double cy = (p[0].second + p[1].second + p[2].second) / 3 * ps;
    rotations(g.beam_x_mm - cx, g.beam_y_mm - cy);
  } else if (c01) {
    towards(0, 1, 2);
  } else if (c12) {
    towards(1, 2, 0);
  } else if (c20) {
    towards(2, 0, 1);
  } else {
    // Points on one line can round the cosine just past -1 or 1: held at
    // the bound, they give a straight (or zero) angle, not "nan".
    const double cosine = (d01 * d01 + d12 * d12 - d20 * d20) / (2 * d01 * d12);
    // Law of cosines at the second point; no pair is close here, so neither divisor length is 0.
    // Sides 10 and 10 with d20 squared = 200 give cosine 0, hence 90 degrees.
    out += line("Angle = %f\n", std::acos(std::clamp(cosine, -1.0, 1.0)) * to_deg);
  }
  return out;
}

}  // namespace viewer

namespace viewer {

void add_point(ViewerContext& ctx, double x, double y) {
  static MeasureState state;
  MeasureGeometry g;
  g.image_height = ctx.img.image_height;
  g.pixelsize = ctx.img.pixelsize;
  g.distance = ctx.img.distance;
  g.beam_x_mm = ctx.img.beam_x_mm;
  g.beam_y_mm = ctx.img.beam_y_mm;
  const std::string out = add_point(state, x, y, g);
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace viewer
