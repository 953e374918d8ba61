#include "centroid.hpp"

#include <algorithm>
#include <cmath>

namespace rav::geometry {

bool read_box(const images::PEL& pel, int irec, int ipix, int nxs, int nys, bool summed,
              std::vector<int>& out) {
  const int hx = nxs / 2, hy = nys / 2;
  if (irec - hx < 1 || irec + hx > pel.NREC || ipix - hy < 1 || ipix + hy > pel.IYLEN) return false;
  const long slot = static_cast<long>(pel.NREC) * pel.IYLEN;
  const long here = static_cast<long>(pel.ISTART) * pel.IYLEN;
  const long other = pel.ISTART == 0 ? slot : 0;
  if (summed && static_cast<long>(pel.IJBA.size()) < 2 * slot) summed = false;
  if (static_cast<long>(pel.IJBA.size()) < here + slot) return false;
  const int ny = 2 * hy + 1;
  out.resize(static_cast<std::size_t>((2 * hx + 1) * ny));
  std::size_t k = 0;
  for (int r = irec - hx; r <= irec + hx; ++r) {
    const long base = static_cast<long>(r - 1) * pel.IYLEN + (ipix - hy - 1);
    for (int j = 0; j < ny; ++j, ++k) {
      int v = images::UNPKPIX(pel, pel.IJBA[static_cast<std::size_t>(here + base + j)]);
      if (summed) v += images::UNPKPIX(pel, pel.IJBA[static_cast<std::size_t>(other + base + j)]);
      out[k] = v;
    }
  }
  return true;
}

namespace {

// The normal sums of the background plane. Every term is an integer and
// every sum stays far below 2^53, so the sums are kept in 64-bit integers:
// exact in any order, the same doubles as sums taken pixel by pixel, and a
// rejected pixel's terms taken out of them leave exactly the sums over the
// pixels still used.
struct PlaneSums {
  long long ixx = 0, iyy = 0, ixy = 0, ix = 0, iy = 0, in = 0, iv = 0, ixv = 0, iyv = 0;
  // adds (sign 1) or removes (-1) the pixel at (x, y) of value v (sign 0: nothing)
  void add(long long x, long long y, long long v, long long sign) {
    ixx += sign * x * x;
    iyy += sign * y * y;
    ixy += sign * x * y;
    ix += sign * x;
    iy += sign * y;
    in += sign;
    iv += sign * v;
    ixv += sign * x * v;
    iyv += sign * y * v;
  }
};

PlaneSums plane_sums(const std::vector<int>& box, const std::vector<signed char>& use, int hx, int hy) {
  PlaneSums s;
  const int ny = 2 * hy + 1;
  for (int x = -hx; x <= hx; ++x) {
    const int* bv = box.data() + static_cast<std::ptrdiff_t>(x + hx) * ny;
    const signed char* uv = use.data() + static_cast<std::ptrdiff_t>(x + hx) * ny;
    for (int j = 0; j < ny; ++j) s.add(x, j - hy, bv[j], uv[j] == 1);  // background pixels only
  }
  return s;
}

// A background slope is taken as real beyond this many of its standard errors.
constexpr double kGradientSds = 3.0;

// Least-squares plane v = A x + B y + C over the pixels the sums hold, and
// the diagonal of the normal matrix's inverse for A and B (their variances
// per unit pixel variance).
bool fit_plane(const PlaneSums& ps, double& A, double& B, double& C, double& ia, double& ib) {
  const auto [ixx, iyy, ixy, ix, iy, in, iv, ixv, iyv] = ps;
  const double sxx = static_cast<double>(ixx), syy = static_cast<double>(iyy), sxy = static_cast<double>(ixy),
               sx = static_cast<double>(ix), sy = static_cast<double>(iy), n = static_cast<double>(in),
               sv = static_cast<double>(iv), sxv = static_cast<double>(ixv), syv = static_cast<double>(iyv);
  // solve [sxx sxy sx; sxy syy sy; sx sy n] (A B C) = (sxv syv sv)
  const double m[3][3] = {{sxx, sxy, sx}, {sxy, syy, sy}, {sx, sy, n}};
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (n < 3 || std::fabs(det) < 1e-12) return false;
  const double b[3] = {sxv, syv, sv};
  double s[3];
  for (int c = 0; c < 3; ++c) {
    double t[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i][j] = j == c ? b[i] : m[i][j];
    s[c] = (t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) -
            t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
            t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0])) /
           det;
  }
  A = s[0];
  B = s[1];
  C = s[2];
  ia = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  ib = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  return true;
}

}  // namespace

Centroid MASKCEN(const CentroidEnv& e, const std::vector<int>& box, const BoxShape& r, int percent) {
  Centroid c;
  const int hx = r[0] / 2, hy = r[1] / 2, nc = r[2], nrx = r[3], nry = r[4];
  // 1: peak (0) and background (1) pixels; -1 skipped corner pixels
  std::vector<signed char> use(static_cast<std::size_t>((2 * hx + 1) * (2 * hy + 1)));
  const int cut = hx + hy - std::abs(nc);
  int vmax = -(1 << 30), vmin = 1 << 30;
  std::size_t k = 0;
  for (int x = -hx; x <= hx; ++x)
    for (int y = -hy; y <= hy; ++y, ++k) {
      const bool rim = std::abs(x) > hx - nrx || std::abs(y) > hy - nry;
      const bool corner = std::abs(x) + std::abs(y) > cut;
      signed char f = rim || corner ? 1 : 0;
      if (corner && nc < 0) f = -1;
      if (corner && nc == 0 && std::abs(x) > hx - nrx && std::abs(y) > hy - nry) f = -1;
      use[k] = f;
      if (f < 0) continue;
      const int v = box[k];
      if (v > e.CUTOFF) ++c.noverload;
      if (v <= e.NULLPIX) c.code = 3;
      vmax = std::max(vmax, v);
      vmin = std::min(vmin, v);
      if (f == 1)
        ++c.nbg;
      else
        ++c.npk;
    }
  if (c.noverload > e.allowance) c.code = 4;
  if (c.code != 0) return c;
  // 3: background plane with outlier rejection
  const int maxrej = static_cast<int>(std::lround(e.BGREJECT * static_cast<float>(c.nbg)));
  double A = 0, B = 0, C = 0, ia = 0, ib = 0;
  int nrej = 0;
  PlaneSums sums = plane_sums(box, use, hx, hy);
  double rms = 0;
  for (;;) {
    if (!fit_plane(sums, A, B, C, ia, ib)) {
      c.code = 2;
      return c;
    }
    double ss = 0, worst = -1;
    std::size_t iworst = 0;
    int n = 0;
    k = 0;
    for (int x = -hx; x <= hx; ++x)
      for (int y = -hy; y <= hy; ++y, ++k) {
        if (use[k] != 1) continue;
        const double d = box[k] - (A * x + B * y + C);
        ss += d * d;
        ++n;
        if (std::fabs(d) > worst) {
          worst = std::fabs(d);
          iworst = k;
        }
      }
    rms = std::sqrt(ss / std::max(1, n - 3));
    if (worst <= e.BGSIG * std::max(rms, 1.0)) break;
    if (++nrej > maxrej) {
      c.code = 2;
      return c;
    }
    use[iworst] = 2;  // rejected background pixel
    const int ny = 2 * hy + 1, wx = static_cast<int>(iworst) / ny - hx, wy = static_cast<int>(iworst) % ny - hy;
    sums.add(wx, wy, box[iworst], -1);
  }
  // 4: gradient test. A slope counts only where it exceeds its own error
  // (the plane's residual variance, at least the counts' Poisson variance,
  // through the fit's normal equations) kGradientSds times: on a background
  // of a count or less a pixel the slope's noise alone is several hundredths
  // of the background, and every spot failed the test.
  const double var_px = std::max(rms * rms, static_cast<double>(e.GAIN) * std::max(C, 0.0));
  const double sd_a = std::sqrt(var_px * std::max(ia, 0.0)), sd_b = std::sqrt(var_px * std::max(ib, 0.0));
  const bool sloped = std::fabs(A) > kGradientSds * sd_a || std::fabs(B) > kGradientSds * sd_b;
  if (sloped && C > 0 && std::max(std::fabs(A), std::fabs(B)) / C > e.GRADIENT) {
    c.code = 1;
    return c;
  }
  if (sloped && C <= 0) {
    c.code = 1;
    return c;
  }
  // 5: intensity and centroid over the peak pixels
  double sum = 0, sxv = 0, syv = 0, sxx = 0, syy = 0;
  k = 0;
  for (int x = -hx; x <= hx; ++x)
    for (int y = -hy; y <= hy; ++y, ++k) {
      if (use[k] != 0) continue;
      const double v = box[k];
      sum += v;
      sxv += x * v;
      syv += y * v;
      sxx += x * x;
      syy += y * y;
    }
  c.B = static_cast<float>(C);
  const double I = sum - c.npk * C;
  c.I = static_cast<float>(I);
  if (I == 0) return c;
  const double xc = (sxv - A * sxx) / I, yc = (syv - B * syy) / I;
  c.XC = static_cast<float>(xc);
  c.YC = static_cast<float>(yc);
  // 6: positional errors
  const int w = std::max(1, (r[0] + r[1] - 2 * (nrx + nry)) / 4);
  const double R = static_cast<double>(vmax - vmin) / w;
  const bool torv = e.SCANNER.rfind("TORV", 0) == 0;
  const double noise = std::round(std::pow((torv ? 0.2 : 0.15) * R, 2));
  double ex = 0, ey = 0;
  k = 0;
  for (int x = -hx; x <= hx; ++x)
    for (int y = -hy; y <= hy; ++y, ++k) {
      if (use[k] != 0) continue;
      const double n = std::round(box[k] / e.GAIN) + noise;
      ex += n * (x - xc) * (x - xc);
      ey += n * (y - yc) * (y - yc);
    }
  const double ig = I / e.GAIN;
  double sx = ig != 0 ? 2.5 * std::sqrt(std::max(0.0, ex)) / std::fabs(ig) : 0.0;
  double sy = ig != 0 ? 2.5 * std::sqrt(std::max(0.0, ey)) / std::fabs(ig) : 0.0;
  double f = 1.0;
  if (e.MODEL.rfind("RAXISIV", 0) == 0 && e.PIXEL < 0.15f) f *= 2;
  if (torv) f *= 2;
  if (percent > 0) f *= percent <= 25 ? 7 : percent <= 50 ? 5 : percent <= 75 ? 4 : percent <= 90 ? 2 : 1.5;
  c.SX = static_cast<float>(sx * f);
  c.SY = static_cast<float>(sy * f);
  return c;
}

Centroid BOXCEN(const CentroidEnv& e, const std::vector<int>& box, int nxs, int nys, int nbg) {
  Centroid c;
  const int hx = nxs / 2, hy = nys / 2;
  const std::size_t n = box.size();
  for (int v : box) {
    if (v > e.CUTOFF) ++c.noverload;
    if (v <= e.NULLPIX) c.code = 3;
  }
  if (c.noverload > e.allowance) c.code = 4;
  if (c.code != 0) return c;
  std::vector<int> sorted(box);
  std::sort(sorted.begin(), sorted.end());
  c.minimum = sorted.front();
  if (c.minimum == 0) return c;
  const int m = std::clamp(nbg, 1, static_cast<int>(n));
  double low = 0;
  for (int i = 0; i < m; ++i) low += sorted[static_cast<std::size_t>(i)];
  const int bg = static_cast<int>(low / m + 1.0);
  c.B = static_cast<float>(bg);
  double sd = 0, sxd = 0, syd = 0, sdd = 0;
  std::size_t k = 0;
  for (int x = -hx; x <= hx; ++x)
    for (int y = -hy; y <= hy; ++y, ++k) {
      const double d = box[k] - bg;
      sd += d;
      sxd += x * d;
      syd += y * d;
      sdd += d * d;
    }
  c.I = static_cast<float>(sd);
  if (sd != 0) {
    c.XC = static_cast<float>(sxd / sd);
    c.YC = static_cast<float>(syd / sd);
  }
  const double nn = static_cast<double>(n);
  c.variance = static_cast<float>(sdd / nn - (sd / nn) * (sd / nn));
  return c;
}

}  // namespace rav::geometry
