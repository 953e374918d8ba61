/*
 * Turns pixels into resolutions and spacings, and computes the circles and pixel statistics of the
 * image. DSPROT builds the detector matrix that DSPRES and scattering() apply, so RESRAD and
 * DSPCEL call it first and then convert their pixels with SCANTOMM. The circle fit stands apart:
 * fit_circle does the arithmetic on pixel positions, and FITCIR hands the result to VQZCFR. Scales
 * and image sizes come from the program's blocks, which must be filled beforehand.
 */
#include "dspgeom.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "circles.hpp"
#include "dispcom.hpp"
#include "layer.hpp"
#include "notice.hpp"
#include "qmv/qmv.hpp"
#include "qmv/image.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/matrix.hpp"
#include "ravelt/geometry/mmtoscan.hpp"
#include "ravelt/geometry/rotmat.hpp"
#include "ravelt/images/image_state.hpp"

namespace rav::display {

namespace {

int nint(double v) { return static_cast<int>(std::lround(v)); }

// The scattering vector times lambda of detector position (x, y) mm.
Vec3 scattering(const Mat3& M, float x, float y) {
  Vec3 t{}, u{};
  geometry::MATVEC3(t, M, Vec3{x, y, 1.0f});
  int st = 0;
  geometry::VUNIT3(t, u, st);
  // Adding +z subtracts the beam direction -z. At D = 100, x = 100, y = 0 and no swing, the unit
  // vector (0.707, 0, -0.707) becomes (0.707, 0, 0.293).
  u[2] += 1.0f;
  return u;
}

}  // namespace

void DSPROT(float D, float swing, Mat3& M, Vec3& n) {
  Mat3 R{};
  geometry::ROTMAT3(0.0f, swing, 0.0f, R);
  Vec3 ex{}, ey{};
  geometry::MATVEC3(ex, R, Vec3{1, 0, 0});
  geometry::MATVEC3(ey, R, Vec3{0, 1, 0});
  // n has length D, not 1; DSPPRJ relies on this when it takes D * D as the square of n.
  geometry::MATVEC3(n, R, Vec3{0, 0, -D});
  for (int i = 0; i < 3; ++i) {
    M[static_cast<size_t>(i)] = ex[static_cast<size_t>(i)];
    M[static_cast<size_t>(i + 3)] = ey[static_cast<size_t>(i)];
    M[static_cast<size_t>(i + 6)] = n[static_cast<size_t>(i)];
  }
}

bool DSPPRJ(const Vec3& dir, float D, const Mat3& T, const Vec3& n, Vec3& q) {
  const float a = geometry::DOT(dir, n);
  if (std::fabs(a) <= 1e-8f) return false;  // parallel to the detector: no intersection
  // Scales dir until its product with n is D * D, which puts the point on the plane. With n = (0,
  // 0, -100) and dir = (0, 0, -1), a is 100 and t is 100. dir need not be a unit vector, as its
  // length cancels out.
  const float t = D * D / a;
  Vec3 s{};
  geometry::VSCAL3(s, dir, t);
  geometry::MATVEC3(q, T, s);
  return true;
}

float DSPRES(const Mat3& M, const Vec3& v, const Vec3& w) {
  Vec3 t{}, u{};
  geometry::MATVEC3(t, M, v);
  int st = 0;
  geometry::VUNIT3(t, u, st);
  geometry::VADD3(u, u, w);
  // at the direct beam the length is 0 (up to rounding): 1000
  const float a = geometry::DOT(u, u);
  // a is the squared length, so the limit 1e-6 stands for a length of 0.001. As RESRAD calls it,
  // the length is 2 sin(theta): at a scattering angle of 60 degrees it is 1, and the resolution
  // equals lambda.
  return std::fabs(a) <= 1e-6f ? 1000.0f : 1.0f / std::sqrt(std::fabs(a));
}

float RESRAD(core::Program& p, int X, int Y, float D, float swing, float lambda) {
  Mat3 M{};
  Vec3 n{};
  DSPROT(D, swing, M, n);
  float x = 0, y = 0;
  SCANTOMM(p, static_cast<float>(X), static_cast<float>(Y), x, y);
  return lambda * DSPRES(M, Vec3{x, y, 1.0f}, Vec3{0, 0, 1});
}

float DSPCEL(core::Program& p, const std::array<float, 4>& points, int N, float D, float swing,
             float lambda) {
  Mat3 M{};
  Vec3 n{};
  DSPROT(D, swing, M, n);
  Vec3 s[2];
  for (int i = 0; i < 2; ++i) {
    float x = 0, y = 0;
    SCANTOMM(p, points[static_cast<size_t>(2 * i + 1)], points[static_cast<size_t>(2 * i)], x, y);
    geometry::VSCAL3(s[i], scattering(M, x, y), 1.0f / lambda);
  }
  Vec3 d{};
  geometry::VSUB3(d, s[0], s[1]);
  const float a = geometry::DOT(d, d);
  // Both vectors were divided by lambda, so the difference is in reciprocal Angstrom: 5 orders
  // across 0.05 give 100 Angstrom. A length below about 0.0003 gives 0 instead of a huge spacing.
  return a > 1e-7f ? static_cast<float>(N) / std::sqrt(a) : 0.0f;
}

void DSPMMP(core::Program& p, float& x, float& y, float& py, float& px, int& outside) {
  const auto& d = p.block<geometry::DetPar>();
  const auto& s = p.block<geometry::ScanPar>();
  const auto& dc = p.block<DispCom>();
  // The factor 100 turns millimetres into units of 0.01 mm, which the 0.01 below takes back. As x
  // and y are overwritten in these units, a second call with the same variables would scale them
  // again.
  const float xr = 100.0f * x * d.COSOM + 100.0f * y * d.SINOM;
  const float yr = 100.0f * y * d.COSOM - 100.0f * x * d.SINOM;
  x = xr;
  y = yr;
  float sx = 0, sy = 0;
  geometry::MMTOSCAN(d, s, sx, sy, xr, yr);
  py = sy * 0.01f * d.YSCALE / s.PIXEL;
  px = sx * 0.01f / s.PIXEL;
  // NX and NY are the sizes VQZINI stored, so the layout must have been made first. With NX = 2000
  // a px of 1999 is still inside and 1999.5 is not.
  outside = (py < 1.0f || py > dc.NY - 1 || px < 1.0f || px > dc.NX - 1) ? -1 : 0;
}

void DSPSTA(core::Program& p, int X1, int Y1, int X2, int Y2, float& mean, float& rms, int& n) {
  auto& img = p.block<images::ImageState>();
  const auto& pel = img.pel;
  const std::int16_t* base = pel.IJBA.data() + static_cast<long>(pel.ISTART) * pel.IYLEN;
  auto value = [&](int X, int Y) {
    // Positions off the image read as 0 and still count in n, so they enter the mean.
    if (X < 1 || X > pel.NREC || Y < 1 || Y > pel.IYLEN) return 0;
    return images::UNPKPIX(pel, base[static_cast<long>(X - 1) * pel.IYLEN + (Y - 1)]);
  };
  // The corners may come in either order, and both end rows and columns are included, because the
  // loops stop only after using the end value. Corners (1, 1) and (3, 2) give 6 pixels; the
  // product formed next, 2, only serves to detect a side of zero.
  const int ex = X2 >= X1 ? 1 : -1, ey = Y2 >= Y1 ? 1 : -1;
  n = std::abs((X2 - X1) * (Y2 - Y1));
  if (n == 0) {
    mean = static_cast<float>(value(X1, Y1));
    rms = 0.0f;
    return;
  }
  double sum = 0, sum2 = 0;
  n = 0;
  for (int X = X1;; X += ex) {
    for (int Y = Y1;; Y += ey) {
      const double v = value(X, Y);
      sum += v;
      sum2 += v * v;
      ++n;
      if (Y == Y2) break;
    }
    if (X == X2) break;
  }
  mean = static_cast<float>(sum / n);
  const double var = sum2 / n - (sum / n) * (sum / n);
  rms = var > 0.0 ? static_cast<float>(std::sqrt(var)) : 0.0f;
}

void dspcir_points(core::Program& p, float Xc, float Yc, float R, std::vector<int>& x,
                   std::vector<int>& y) {
  x.clear();
  y.clear();
  if (R <= 0.0f) return;
  const double pi = 4.0 * std::atan(1.0);
  // Gives about one segment per half millimetre of circumference: R = 10 makes 125 segments and
  // 126 points. Below about 0.16 mm N is at most 1 and no points are made; above about 318 mm the
  // cap of 3999 applies.
  int N = static_cast<int>(4.0 * pi * R);
  if (N <= 1) return;
  N = std::min(N, 3999);
  const double step = (360.0 / N) * (pi / 180.0);
  const double pix = p.block<geometry::ScanPar>().PIXEL;
  const double Rp = R / pix, Xp = Xc / pix, Yp = Yc / pix;
  double th = 0.0;
  for (int i = 1; i <= N + 1; ++i) {
    x.push_back(nint(std::cos(th) * Rp + Xp));
    y.push_back(nint(std::sin(th) * Rp + Yp));
    th += step;
  }
}

void DSPCIR(core::Program& p, float Xc, float Yc, float R, int colour) {
  std::vector<int> x, y;
  dspcir_points(p, Xc, Yc, R, x, y);
  if (x.size() < 2 || !image_shown(p)) return;
  const int n = static_cast<int>(x.size()) - 1;
  qmv::qmv_image_vects(H_IMAGE, B_BACKSTOP, n, x.data(), y.data(), x.data() + 1, y.data() + 1,
                       colour, 2, 0);
}

bool fit_circle(core::Program& p, const std::vector<std::array<int, 2>>& points, float yscale,
                CircleFit& f) {
  const auto& s = p.block<geometry::ScanPar>();
  std::vector<std::array<double, 2>> mm;
  double xm = 0, ym = 0;
  for (const auto& q : points) {
    if (q[0] < -998) continue;
    mm.push_back({q[0] * static_cast<double>(s.PIXEL), q[1] * static_cast<double>(s.PIXEL) / yscale});
    xm += mm.back()[0];
    ym += mm.back()[1];
  }
  const int active = static_cast<int>(mm.size());
  f.R = -1.0f;
  // Four unknowns need four points. Too few is not reported as a failure: the caller sees it from
  // R = -1, and false is kept for singular equations.
  if (active <= 3) return true;
  // the normal equations of x^2 + a y^2 + b x + c y + e = 0, formed about
  // the points' mean (so that they stay well conditioned far from the
  // origin) and solved in double precision
  xm /= active;
  ym /= active;
  std::array<std::array<double, 5>, 4> A{};
  for (const auto& q : mm) {
    const double x = q[0] - xm, y = q[1] - ym;
    const double r[4] = {y * y, x, y, 1.0};
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) A[static_cast<size_t>(i)][static_cast<size_t>(j)] += r[i] * r[j];
      A[static_cast<size_t>(i)][4] += -x * x * r[i];
    }
  }
  for (int c = 0; c < 4; ++c) {  // Gauss-Jordan elimination with partial pivoting
    int piv = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(A[static_cast<size_t>(r)][static_cast<size_t>(c)]) >
          std::fabs(A[static_cast<size_t>(piv)][static_cast<size_t>(c)]))
        piv = r;
    if (A[static_cast<size_t>(piv)][static_cast<size_t>(c)] == 0.0) {
      std::ostream& out = p.units.stdout_ != nullptr ? *p.units.stdout_ : std::cout;
      out << " ***FITCIR: singular matrix ***\n";
      return false;
    }
    std::swap(A[static_cast<size_t>(c)], A[static_cast<size_t>(piv)]);
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double m = A[static_cast<size_t>(r)][static_cast<size_t>(c)] / A[static_cast<size_t>(c)][static_cast<size_t>(c)];
      // Rows above and below the pivot are cleared, so each unknown can be read off with one
      // division. Columns before c are already zero.
      for (int k = c; k < 5; ++k) A[static_cast<size_t>(r)][static_cast<size_t>(k)] -= m * A[static_cast<size_t>(c)][static_cast<size_t>(k)];
    }
  }
  double sol[4];
  for (int i = 0; i < 4; ++i) sol[i] = A[static_cast<size_t>(i)][4] / A[static_cast<size_t>(i)][static_cast<size_t>(i)];
  // back to the coefficients about the origin
  const double aa = sol[0];
  const double b = sol[1] - 2.0 * xm, c = sol[2] - 2.0 * aa * ym;
  const double e = xm * xm + aa * ym * ym - sol[1] * xm - sol[2] * ym + sol[3];
  // A negative aa, which describes no ellipse, comes out as a negative Y factor: -0.25 gives -0.5.
  const double fy = aa > 0.0 ? std::sqrt(aa) : -std::sqrt(std::fabs(aa));
  // The centre in the frame of the points (millimetres of PIXTOMM, the
  // frame of the beam position shown in the panel): completing the squares,
  // (x - x0)^2 + a (y - y0)^2 = R^2 with y0 = -c / 2a. The beam set from it
  // lands on the ring's centre pixel whatever the Y factor; the ring is
  // round, of radius R, in the frame x, f y.
  const double x0 = -b / 2.0, y0 = aa != 0.0 ? -c / (2.0 * aa) : -c / (2.0 * yscale);
  // For a ring about (10, 20) of radius 5 with aa = 1, b is -20, c is -40 and e is 475, and the
  // root of 100 + 400 - 475 gives 5 back.
  const double R = std::sqrt(std::fabs(x0 * x0 + aa * y0 * y0 - e));
  double ss = 0;
  for (const auto& q : mm) {
    const double dx = q[0] - x0, dy = fy * (q[1] - y0);
    const double r = std::sqrt(dx * dx + dy * dy) - R;
    ss += r * r;
  }
  f.x0 = static_cast<float>(x0);
  f.y0 = static_cast<float>(y0);
  f.R = static_cast<float>(R);
  f.yfactor = static_cast<float>(fy);
  f.rms = static_cast<float>(std::sqrt(ss / active));
  return true;
}

void FITCIR(core::Program& p, const std::vector<std::array<int, 2>>& points,
            std::array<float, 2>& centre, float& R, float yscale) {
  CircleFit f;
  // With singular equations centre and R keep the caller's values and VQZCFR is not called.
  if (!fit_circle(p, points, yscale, f)) return;
  int active = 0;
  for (const auto& q : points) active += q[0] >= -998;
  if (f.R < 0.0f) {
    R = -1.0f;
    VQZCFR(p, static_cast<int>(points.size()), active, centre, R, 0.0f, 0.0f);
    return;
  }
  centre = {f.x0, f.y0};
  R = f.R;
  VQZCFR(p, static_cast<int>(points.size()), active, centre, R, f.yfactor, f.rms);
}

}  // namespace rav::display
