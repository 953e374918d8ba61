/*
 * Turns circles given by resolution or in millimetres into polylines of image pixels, draws them
 * over the image, and reports a circle fit to the user. VQZCIR takes its resolutions from
 * circle_resolutions and its polylines from circle_arcs, which projects a rotated ray direction;
 * VQZDRC steps round a plain circle in millimetres. Both cut the outline where a point cannot be
 * placed on the image and hand the pieces to draw_arcs. VQZINS opens the text window that VQZCFR
 * later closes, and a fit accepted there moves the beam centre in DetPar.
 */
#include "circles.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "dispcom.hpp"
#include "qmv/image.hpp"
#include "layer.hpp"
#include "panel.hpp"
#include "qmv/qmv.hpp"
#include "ravelt/core/keyline.hpp"
#include "ravelt/core/small.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/matrix.hpp"
#include "ravelt/geometry/rotmat.hpp"
#include "spots.hpp"

namespace rav::display {

namespace {

constexpr double kSegment = 4.0;  // mm of circumference per polygon segment

int nint(double v) { return static_cast<int>(std::lround(v)); }

// Joins the points of `arcs` as vectors of bundle 3 in colour 6, kind 2.
void draw_arcs(core::Program& p, const std::vector<std::vector<std::array<int, 2>>>& arcs,
               const char* routine) {
  // An arc of k points gives k - 1 vectors. Its last point is not joined to the next arc, so the
  // gaps where a circle leaves the image stay open.
  std::vector<int> x1, y1, x2, y2;
  for (const auto& a : arcs)
    for (size_t i = 1; i < a.size(); ++i) {
      x1.push_back(a[i - 1][0]);
      y1.push_back(a[i - 1][1]);
      x2.push_back(a[i][0]);
      y2.push_back(a[i][1]);
    }
  if (x1.empty() || !image_shown(p)) return;
  const int st = qmv::qmv_image_vects(H_IMAGE, B_CIRCLES, static_cast<int>(x1.size()), x1.data(),
                                      y1.data(), x2.data(), y2.data(), C_CIRCLE, 2, 0);
  if (st != 0) VQZERR(p, routine, 1, st);
}

void centre_mark(core::Program& p, float px, float py, const char* routine) {
  if (!image_shown(p)) return;
  const int st = qmv::qmv_image_symbol(H_IMAGE, nint(px), nint(py), 4, C_CIRCLE, 2);
  if (st != 0) VQZERR(p, routine, 1, st);
}

}  // namespace

std::vector<float> circle_resolutions(int n, float dmin, float lambda) {
  std::vector<float> d;
  if (n < 1 || dmin <= 0.0f) return d;
  const double st1 = lambda / dmin, step = st1 / n;
  // The last divisor is st1 / n, so for a positive lambda it never reaches zero and the largest
  // spacing is n * dmin: 7.5 for n = 5 and dmin = 1.5.
  for (int i = 1; i <= n; ++i) d.push_back(static_cast<float>(lambda / (st1 - (i - 1) * step)));
  return d;
}

void CIRSETUP(float D, float swing, Vec3& beam, Mat3& frame, Mat3& inverse, Vec3& ref) {
  beam = {0.0f, 0.0f, 1.0f};
  DSPROT(D, swing, frame, ref);
  // The inversion works in place, so it is given a copy and frame stays intact for the caller; l
  // and m are work space.
  inverse = frame;
  std::array<int, 3> l{}, m{};
  float det = 0;
  geometry::MINVN(inverse, 3, det, l, m);
}

std::vector<std::vector<std::array<int, 2>>> circle_arcs(core::Program& p, float st, float D,
                                                         float swing) {
  std::vector<std::vector<std::array<int, 2>>> arcs;
  Vec3 beam{}, ref{};
  Mat3 frame{}, inv{};
  CIRSETUP(D, swing, beam, frame, inv, ref);
  // st is lambda / d, which is 2 sin(theta), so s becomes (sin 2theta, 0, -cos 2theta), the unit
  // direction of a diffracted ray. For st = 1, theta is 30 degrees and s is (0.866, 0, -0.5). The
  // max keeps the root real when st exceeds 2.
  const double sth = st / 2.0, cth = std::sqrt(std::max(0.0, 1.0 - sth * sth));
  const Vec3 s{static_cast<float>(st * cth), 0.0f, static_cast<float>(st * sth - 1.0)};
  Vec3 q{};
  if (!DSPPRJ(s, D, inv, ref, q)) return arcs;
  const double u = std::sqrt(q[0] * q[0] + q[1] * q[1]);
  // A projected radius of 50 mm has a circumference of 314.16 mm, which rounds to 79 segments.
  const int w = nint(u * 2.0 * 3.14159265358979 / kSegment);
  // a ring under half a segment in radius has no angle step: not drawn
  if (w < 1) return arcs;
  std::vector<std::array<int, 2>> cur;
  // Step w comes back to the starting angle and closes the ring; step w + 1 repeats the first
  // segment.
  for (int j = 0; j <= w + 1; ++j) {
    Mat3 R{};
    geometry::ROTMAT3(0.0f, 0.0f, static_cast<float>(j * 360.0 / w), R);
    Vec3 sr{};
    geometry::MATVEC3(sr, R, s);
    // Starts non-zero so that a failed projection ends the arc just as a point off the image does.
    int outside = -1;
    float px = 0, py = 0;
    if (DSPPRJ(sr, D, inv, ref, q)) {
      float x = q[0], y = q[1];
      DSPMMP(p, x, y, py, px, outside);
    }
    if (outside != 0) {
      // A lone point has no segment to draw and is dropped.
      if (cur.size() > 1) arcs.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back({nint(px), nint(py)});
  }
  if (cur.size() > 1) arcs.push_back(cur);
  return arcs;
}

std::vector<float> VQZCIR(core::Program& p, int n, float dmin, float D, float swing, float lambda) {
  const std::vector<float> d = circle_resolutions(n, dmin, lambda);
  for (float di : d) draw_arcs(p, circle_arcs(p, lambda / di, D, swing), "VQZCIR: Error");
  float x = 0, y = 0, px = 0, py = 0;
  int outside = 0;
  DSPMMP(p, x, y, py, px, outside);
  if (outside == 0) centre_mark(p, px, py, "VQZCIR: Error");
  return d;
}

void VQZDRC(core::Program& p, const std::array<float, 2>& centre, float radius) {
  const auto& s = p.block<geometry::ScanPar>();
  const core::ImageGeometry g{s.PIXEL, p.block<geometry::DetPar>().YSCALE, s.IYLEN, s.NREC};
  const int n = nint(2.0 * 3.14159265358979 * radius / kSegment);
  std::vector<std::vector<std::array<int, 2>>> arcs;
  if (n >= 1) {  // a circle under half a segment in radius is not drawn
    std::vector<std::array<int, 2>> cur;
    for (int i = 0; i <= n + 1; ++i) {
      const double t = 2.0 * 3.14159265358979 * i / n;
      float px = 0, py = 0;
      int st = 0;
      core::MMDISP(g, px, py, static_cast<float>(centre[0] + radius * std::cos(t)),
                   static_cast<float>(centre[1] + radius * std::sin(t)), st);
      if (st != 0) {
        if (cur.size() > 1) arcs.push_back(cur);
        cur.clear();
        continue;
      }
      cur.push_back({nint(px), nint(py)});
    }
    if (cur.size() > 1) arcs.push_back(cur);
  }
  draw_arcs(p, arcs, "VQZDRC: error");
  float px = 0, py = 0;
  int st = 0;
  core::MMDISP(g, px, py, centre[0], centre[1], st);
  if (st == 0) centre_mark(p, px, py, "VQZDRC: error");
}

void VQZSYM(core::Program& p, int X, int Y, int colour) {
  // Starts as outside, so the symbol is drawn only when DSPINS sets it to 0.
  int outside = 1;
  DSPINS(p, X, Y, outside);
  if (outside == 0 && image_shown(p)) qmv::qmv_image_symbol(H_IMAGE, X, Y, 3, colour, 2);
}

void VQZINS(core::Program& p) {
  VQZCIO(p, 0, 50, 14, -1, -1);
  VQZTXT(p, " Click on points around circle,", 2);
  VQZTXT(p, "  then on \"Fit points\" menu option again", 2);
  VQZTXT(p, " Click on existing point to delete it", 2);
  VQZTXT(p, std::string(50, ' '), 2);
  flush_events();
}

void VQZCFR(core::Program& p, int /*stored*/, int count, const std::array<float, 2>& centre,
            float radius, float yfactor, float rms) {
  const auto& s = p.block<geometry::ScanPar>();
  bool draw = false;
  if (count >= 4) {
    VQZTXT(p, " Best fit circle to" + fortran_i(count, 6) + " points", 2);
    VQZTXT(p, " RMS residual = " + fortran_f(rms, 8, 3) + " mm", 2);
    if (rms > 5.0f) VQZTXT(p, " **** WARNING: large residual ****", 2);
    // Only the printed X is mirrored: with 2000 records of 0.1 mm, 150 is shown as 50. The beam
    // update and the drawn circle use the centre as passed in.
    const float cx = s.INVERTX ? s.NREC * s.PIXEL - centre[0] : centre[0];
    VQZTXT(p, " Centre of circle : " + fortran_f(cx, 8, 3) + fortran_f(centre[1], 8, 3), 2);
    VQZTXT(p, " Radius of circle (mm)       : " + fortran_f(radius, 8, 3), 2);
    VQZTXT(p, " Distortion factor in Y  : " + fortran_f(yfactor, 8, 5), 2);
    const bool silly = yfactor < 0.0f || yfactor > 3.0f;
    if (silly) VQZTXT(p, " **** WARNING: silly value for Y distortion ****", 2);
    VQZTXT(p, " ", 2);
    VQZTXT(p, " If you accept the fit, the  beam centre will", 2);
    VQZTXT(p, " be changed", 2);
    flush_events();
    // A doubtful fit turns the default to no, so an empty answer cannot move the beam. A residual
    // of exactly 5.0 mm still counts as good.
    const bool yes_default = !(silly || rms > 5.0f);
    VQZTXT(p, yes_default ? " Update main beam position? (Y)" : " Update main beam position? (N)",
           1);
    std::string answer;
    VQZRDS(p, answer);
    core::Tokens t;
    t.LINE = answer;
    core::LINETOK(t.LINE, t, static_cast<int>(t.LINE.size()));
    // Only the first letter counts, in either case; anything but Y is a refusal.
    const char a = t.NTOK < 1 ? (yes_default ? 'Y' : 'N')
                              : static_cast<char>(std::toupper(static_cast<unsigned char>(t.text(1)[0])));
    if (a == 'Y') {
      auto& d = p.block<geometry::DetPar>();
      // The beam centre is kept in hundredths of a millimetre, with Y multiplied by YSCALE: a
      // centre X of 150.0 is stored as 15000.
      d.XCEN = 100.0f * centre[0];
      d.YCEN = 100.0f * d.YSCALE * centre[1];
      draw = true;
    } else {
      // After a refusal a good fit is still drawn for inspection, a doubtful one is not.
      draw = yes_default;
    }
  }
  VQZCIO(p, 1, 0, 0, 0, 0);
  if (count > 0) VQZCSY(p);
  if (count >= 4 && draw) VQZDRC(p, centre, radius);
  flush_events();
}

}  // namespace rav::display
