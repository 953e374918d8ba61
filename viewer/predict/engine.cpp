#include "predict/engine.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <numbers>

namespace viewer::predict {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double TWO_PI = 2 * std::numbers::pi;
constexpr double HALF_PI = std::numbers::pi / 2;

// Correction constants of the engine's detector kind 1: absorption mu t of
// the phosphor, its efficiency factor, the air constant and the
// polarisation (1: unpolarised).
constexpr double MU_T = 2.277, EFFICIENCY = 0.8974, AIR_CONST = 0.15, POLARISATION = 1.0;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 row(const Mat3& m, int i) { return {m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }

// Whether `a` (radians) lies in [lo, lo + span], angles taken modulo 2 pi.
bool in_range(double a, double lo, double span) {
  if (span >= TWO_PI) return true;
  double d = std::fmod(a - lo, TWO_PI);
  if (d < 0) d += TWO_PI;
  return d <= span;
}

char letter(int axis) { return "hkl"[axis]; }

}  // namespace

// Values beyond any index (and NaN) are held to +-2^30, which the index
// limits then refuse.
int iroup(double x) {
  return x != x ? 0 : static_cast<int>(std::ceil(std::clamp(x, -1073741824.0, 1073741824.0)));
}
int irodown(double x) {
  return x != x ? 0 : static_cast<int>(std::floor(std::clamp(x, -1073741824.0, 1073741824.0)));
}
int irof(double x) { return static_cast<int>(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5)); }

int exclucode(int sg) {
  switch (sg) {
    case 5:
    case 20:
    case 21:
      return 1;
    case 22:
    case 196:
    case 209:
    case 210:
      return 2;
    case 23:
    case 24:
    case 79:
    case 80:
    case 97:
    case 98:
    case 197:
    case 199:
    case 211:
    case 214:
      return 3;
    case 146:
    case 155:
      return 4;
    default:
      return 0;
  }
}

bool keephkl(int type, int h, int k, int l) {
  if (h == 0 && k == 0 && l == 0) return false;
  switch (type) {
    case 1:
      return (h + k) % 2 == 0;
    case 2: {
      const int e = (h & 1) + (k & 1) + (l & 1);
      return e == 0 || e == 3;
    }
    case 3:
      return (h + k + l) % 2 == 0;
    case 4:
      return (k + l - h) % 3 == 0;
    default:
      return true;
  }
}

int inv3(const Mat3& m, Mat3& out) {
  double big = 0;
  for (double v : m) big = std::max(big, std::fabs(v));
  if (!(big >= 1e-6)) return -1;
  // Scaled so that the largest element is 32, which keeps the determinant
  // test independent of the matrix's units.
  const double scale = big / 32;
  Mat3 a;
  for (int i = 0; i < 9; ++i)
    a[static_cast<std::size_t>(i)] = m[static_cast<std::size_t>(i)] / scale;
  Mat3 adj = {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
              a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
              a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
  const double det = a[0] * adj[0] + a[1] * adj[3] + a[2] * adj[6];
  if (!(std::fabs(det) >= 1e-6)) return -1;
  for (int i = 0; i < 9; ++i)
    out[static_cast<std::size_t>(i)] = adj[static_cast<std::size_t>(i)] / det / scale;
  return 0;
}

// The active detector entry: its geometry, limits and correction terms.
struct Engine::Detector {
  int entry = 0, ch = 0;
  double lambda = DEFAULT_WAVELENGTH;
  double D = 0, x0 = 0, y0 = 0, ix0 = 0, iy0 = 0, tx = 0, ty = 0;  // mm, radians
  double w = 0;                                                    // half the detector size (mm)
  double user_res = -1;                           // resolution asked for (A), -1 when none
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // detector square, mm from the direct beam
  double dmin = 0, rmax2 = 0;                     // resolution (A); (lambda / dmin)^2
  double s = 0, c = 1;                            // sine and cosine of the swing
  std::array<double, 14> t{};                     // tilt terms t0 .. t13
  Mat3 Mout{};                                    // laboratory -> swung frame
  Mat3 Mdet{};            // swung frame (detector side +Z) -> detector axes: rows e_x, e_y, normal
  double xb = 0, yb = 0;  // the direct beam on the detector, from the foot of the normal
  // Range of the laboratory X and Y components of a diffracted ray that
  // meets the detector square.
  double sx1 = -1, sx2 = 1, sy1 = -1, sy2 = 1;
  double phi_lo = 0, phi_hi = 0, phi_lo_deg = 0, phi_hi_deg = 0;
  int centring = 0;
  double air_term = 0;
  Vec3 R[3]{};  // laboratory vectors of a*, b*, c*

  // The laboratory direction (not normalised) towards a detector point
  // given in mm from the direct beam.
  Vec3 lab_ray(double px, double py) const {
    const Vec3 ex = row(Mdet, 0), ey = row(Mdet, 1), n = row(Mdet, 2);
    Vec3 p;
    for (int i = 0; i < 3; ++i)
      p[static_cast<std::size_t>(i)] = (px + xb) * ex[static_cast<std::size_t>(i)] +
                                       (py + yb) * ey[static_cast<std::size_t>(i)] +
                                       D * n[static_cast<std::size_t>(i)];
    p[2] = -p[2];  // the detector lies on the -Z side
    return mat3_vec_mul(mat3_transpose(Mout), p);
  }
  // Where a laboratory direction meets the detector (mm from the direct
  // beam); false when it runs away from the detector plane.
  bool meets(const Vec3& lab, double& px, double& py) const {
    Vec3 w3 = mat3_vec_mul(Mout, lab);
    w3[2] = -w3[2];
    const Vec3 q = mat3_vec_mul(Mdet, w3);
    if (!(q[2] > 0)) return false;
    px = D * q[0] / q[2] - xb;
    py = D * q[1] / q[2] - yb;
    return true;
  }
  // [lo, hi] of component `comp` of the unit ray over the detector square:
  // at the corners, at the one stationary point of each edge, and +-1 where
  // the ray along that axis meets the square.
  void ray_range(int comp, double& lo, double& hi) const {
    const Vec3 corner[4] = {lab_ray(xmin, ymin), lab_ray(xmax, ymin), lab_ray(xmax, ymax),
                            lab_ray(xmin, ymax)};
    const auto cmp = static_cast<std::size_t>(comp);
    lo = 2;
    hi = -2;
    auto take = [&](const Vec3& v) {
      const double f = v[cmp] / std::sqrt(dot(v, v));
      lo = std::min(lo, f);
      hi = std::max(hi, f);
    };
    for (int e = 0; e < 4; ++e) {
      const Vec3& A = corner[e];
      const Vec3& B = corner[(e + 1) % 4];
      const Vec3 dv = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
      take(A);
      // f(t) = (A + t dv)_c / |A + t dv| is stationary where
      // (b |A|^2 - a A.dv) + t (b A.dv - a |dv|^2) = 0.
      const double a = A[cmp], b = dv[cmp], ad = dot(A, dv), aa = dot(A, A), dd = dot(dv, dv);
      const double den = b * ad - a * dd;
      if (den != 0) {
        const double tt = (a * ad - b * aa) / den;
        if (tt > 0 && tt < 1) take({A[0] + tt * dv[0], A[1] + tt * dv[1], A[2] + tt * dv[2]});
      }
    }
    for (double sign : {1.0, -1.0}) {
      Vec3 axis{0, 0, 0};
      axis[cmp] = sign;
      double px, py;
      if (meets(axis, px, py) && px >= xmin && px <= xmax && py >= ymin && py <= ymax) {
        if (sign > 0)
          hi = 1;
        else
          lo = -1;
      }
    }
  }
};

// The index loops of one detector entry.
struct Engine::Loops {
  int order[3] = {0, 1, 2};  // reciprocal axis of the slowest, intermediate, fastest index
  double qs = 0, qi = 0, qf = 0, cs = 0, ci = 0, cf = 0, R2 = 0;
  double D1 = 0, D2 = 0, D3 = 0, D4 = 0, E1 = 0, E2 = 0, E3 = 0, m = 0;
  Mat3 P[2]{};  // per end: rows X, Y, Z; columns slowest, intermediate, fastest
  double C[2][5]{}, qp[2]{};
  double end_phi = 0, end_span = 0;  // the widened range of the two ends (radians)
  int res_lo = 0, res_hi = 0;        // resolution range of the fastest index
  int n[3] = {0, 0, 0};              // h, k, l of the current loop values
  double P_at(int e, int r, int col) const { return P[e][static_cast<std::size_t>(3 * r + col)]; }
};

bool Engine::prpars(PredHeader& hd, int entry, Detector& d, std::string& error) {
  const DetEntry& de = hd.det[static_cast<std::size_t>(entry)];
  const int chi = de.ch >= 0 && de.ch < MAX_DETECTORS ? de.ch : 0;
  const Channel& ch = hd.ch[static_cast<std::size_t>(chi)];
  d.entry = entry;
  d.ch = de.ch;
  // step 1
  d.lambda = hd.wavelength != 0 ? hd.wavelength : DEFAULT_WAVELENGTH;
  d.D = ch.distance;
  d.x0 = ch.x0;
  d.y0 = ch.y0;
  d.ix0 = ch.ix0;
  d.iy0 = ch.iy0;
  d.tx = ch.rot_x;
  d.ty = ch.rot_y;
  const double tau = hd.swing * DEG;
  if (!(d.D > 0 && d.D < 1e6) || !std::isfinite(d.x0) || !std::isfinite(d.y0) ||
      !(std::fabs(d.tx) < HALF_PI) || !(std::fabs(d.ty) < HALF_PI) || !(std::fabs(tau) < HALF_PI)) {
    error = "predict: detector distance, position, swing or tilt unusable";
    return false;
  }
  d.s = std::sin(tau);
  d.c = std::cos(tau);
  // step 8: tilt terms.
  auto& t = d.t;
  t[0] = std::tan(tau);
  t[1] = std::cos(d.tx);
  t[2] = std::sqrt(std::max(0.0, 1 - t[1] * t[1]));
  if (d.tx < 0) t[2] = -t[2];
  t[3] = std::cos(d.ty);
  t[4] = std::sqrt(std::max(0.0, 1 - t[3] * t[3]));
  if (d.ty < 0) t[4] = -t[4];
  t[5] = t[3] * t[2];
  t[6] = t[4] * t[1];
  t[7] = t[3] * t[1];
  t[8] = t[7] - t[0] * t[4];
  t[9] = t[0] * t[3];
  t[10] = -t[6] - t[9];
  // The direct beam meets the detector plane ahead at the cosine c t8.
  if (!(d.c * t[8] > 1e-6)) {
    error = "predict: the direct beam does not meet the detector (swing and tilts)";
    return false;
  }
  t[11] = t[10] / t[8];
  t[12] = t[4] * t[2];
  t[13] = t[2] / t[8];
  // step 10: matrices of the accurate position.
  d.Mout = pr_roty_mat(d.c, d.s);
  d.Mdet = mat3_mul(pr_roty_mat(t[3], -t[4]), pr_rotx_mat(t[1], t[2]));
  d.xb = -t[11] * d.D;
  d.yb = -t[13] * d.D;
  // step 2: detector square (from the direct beam) and resolution limit at
  // its farthest corner.
  d.xmin = d.x0 - d.w;
  d.xmax = d.x0 + d.w;
  d.ymin = d.y0 - d.w;
  d.ymax = d.y0 + d.w;
  const bool user = d.user_res > 0;
  if (user) {
    d.dmin = d.user_res;
  } else {
    double tth = 0;
    for (double x : {d.xmin, d.xmax})
      for (double y : {d.ymin, d.ymax}) {
        const Vec3 r = d.lab_ray(x, y);
        tth = std::max(tth, std::acos(std::clamp(-r[2] / std::sqrt(dot(r, r)), -1.0, 1.0)));
      }
    d.dmin = tth < 0.01 ? 100.0 : d.lambda / (2 * std::sin(tth / 2));
  }
  // step 3
  if (out_.verbosity >= 1 && out_.messages) {
    std::fprintf(out_.messages,
                 user ? "Resolution limit for this detector (specified by user): %9.3f Angstroms\n"
                      : "Resolution limit for this detector: %9.3f Angstroms\n",
                 d.dmin);
    std::fprintf(out_.messages, "x0: %f, ix0: %f, y0: %f, iy0:%f\n", d.x0, d.ix0, d.y0, d.iy0);
  }
  // steps 4 to 7
  d.centring = exclucode(hd.ispgp);
  d.phi_lo_deg = hd.phi_lo;
  d.phi_hi_deg = hd.phi_hi;
  d.phi_lo = d.phi_lo_deg * DEG;
  d.phi_hi = d.phi_hi_deg * DEG;
  d.rmax2 = (d.lambda / d.dmin) * (d.lambda / d.dmin);
  d.air_term = 0.001 * d.D + AIR_CONST;
  hd.swing_sin = static_cast<float>(d.s);
  hd.swing_cos = static_cast<float>(d.c);
  hd.swing_cos2 = static_cast<float>(d.c * d.c);
  hd.res_term = static_cast<float>(d.rmax2);
  hd.rot_x_term = static_cast<float>(d.tx);
  hd.air_term = static_cast<float>(d.air_term);
  // step 9
  counts_.reject_x = counts_.reject_y = 0;
  for (int i = 0; i < 3; ++i)
    d.R[i] = {hd.recmat[static_cast<std::size_t>(3 * i)],
              hd.recmat[static_cast<std::size_t>(3 * i + 1)],
              hd.recmat[static_cast<std::size_t>(3 * i + 2)]};
  d.ray_range(0, d.sx1, d.sx2);
  d.ray_range(1, d.sy1, d.sy2);
  return true;
}

bool Engine::prloop(const Detector& d, std::string& error) {
  Loops lp;
  double L[3];
  for (int i = 0; i < 3; ++i) L[i] = std::sqrt(dot(d.R[i], d.R[i]));
  if (!(L[0] > 0 && L[1] > 0 && L[2] > 0)) {
    error = "matrix inversion failed";
    return false;
  }
  // step 1: the fastest index along the rotation axis, the slowest along the beam.
  int fast = 2;
  for (int i : {0, 1})
    if (std::fabs(d.R[i][0]) / L[i] > std::fabs(d.R[fast][0]) / L[fast]) fast = i;
  const int a = (fast + 1) % 3, b = (fast + 2) % 3;
  const int slow = std::fabs(d.R[b][2]) / L[b] > std::fabs(d.R[a][2]) / L[a] ? b : a;
  const int mid = slow == a ? b : a;
  lp.order[0] = slow;
  lp.order[1] = mid;
  lp.order[2] = fast;
  if (out_.verbosity >= 2 && out_.trace)
    std::fprintf(out_.trace, "%c will be varied slowest; %c intermediate, %c fastest\n",
                 letter(slow), letter(mid), letter(fast));
  // step 2: the resolution metric.
  auto cosang = [&](int i, int j) { return dot(d.R[i], d.R[j]) / (L[i] * L[j]); };
  lp.qs = L[slow] * L[slow] / 4;
  lp.qi = L[mid] * L[mid] / 4;
  lp.qf = L[fast] * L[fast] / 4;
  lp.cs = 0.5 * L[mid] * L[fast] * cosang(mid, fast);
  lp.ci = 0.5 * L[fast] * L[slow] * cosang(fast, slow);
  lp.cf = 0.5 * L[slow] * L[mid] * cosang(slow, mid);
  lp.R2 = 1 / (4 * d.dmin * d.dmin);
  // step 4
  lp.D1 = lp.cs * lp.cs - 4 * lp.qf * lp.qi;
  lp.D2 = lp.cs * lp.ci - 2 * lp.qf * lp.cf;
  lp.D3 = lp.ci * lp.ci - 4 * lp.qf * lp.qs;
  lp.D4 = 4 * lp.qf * lp.R2;
  lp.E1 = lp.D2 * lp.D2 - lp.D1 * lp.D3;
  lp.E2 = lp.D1 * lp.D4;
  if (!(lp.D1 < 0)) {
    error = "matrix inversion failed";
    return false;
  }
  lp.E3 = -lp.D2 / lp.D1;
  lp.m = (d.phi_hi_deg - d.phi_lo_deg) / 90;
  const double u = d.lambda / (2 * d.dmin);
  if (u * u > 1) {
    error = "Prvax: resolution limit too high";
    return false;
  }
  const double s2t = 2 * u * std::sqrt(1 - u * u), tt = u * u;
  // step 5: the matrices of the two ends, widened by 0.1 degree.
  const double ends[2] = {(d.phi_lo_deg - 0.1) * DEG, (d.phi_hi_deg + 0.1) * DEG};
  lp.end_phi = ends[0];
  lp.end_span = ends[1] - ends[0];
  int slo[2], shi[2];
  double extent[3] = {0, 0, 0};  // largest |index| inside the resolution sphere, per loop
  for (int e = 0; e < 2; ++e) {
    const double cp = std::cos(ends[e]), sp = std::sin(ends[e]);
    Mat3& P = lp.P[e];
    for (int j = 0; j < 3; ++j) {
      const Vec3& r = d.R[lp.order[j]];
      P[static_cast<std::size_t>(j)] = d.lambda * r[0];
      P[static_cast<std::size_t>(3 + j)] = d.lambda * (cp * r[1] + sp * r[2]);
      P[static_cast<std::size_t>(6 + j)] = d.lambda * (cp * r[2] - sp * r[1]);
    }
    const double p0 = P[0], p1 = P[1], p2 = P[2], p3 = P[3], p4 = P[4], p5 = P[5], p6 = P[6],
                 p7 = P[7], p8 = P[8];
    const double g1 = p0 * p5 - p3 * p2, g2 = p0 * p8 - p6 * p2, g3 = p3 * p8 - p6 * p5,
                 g4 = p1 * p5 - p4 * p2, g5 = p1 * p8 - p7 * p2, g6 = p4 * p8 - p7 * p5;
    lp.C[e][0] = g5 * p2 + g6 * p5;
    lp.C[e][1] = g1 * g4 + g2 * g5 + g3 * g6;
    lp.C[e][2] = -p8 * p8;
    lp.C[e][3] = 2 * (g2 * p2 + g3 * p5);
    lp.C[e][4] = g1 * g1 + g2 * g2 + g3 * g3;
    lp.qp[e] = g4 * g4 + g5 * g5 + g6 * g6;
    Mat3 N;
    if (inv3(P, N) != 0) {
      error = "matrix inversion failed";
      return false;
    }
    for (int j = 0; j < 3; ++j)
      extent[j] = std::sqrt(N[3 * j] * N[3 * j] + N[3 * j + 1] * N[3 * j + 1] +
                            N[3 * j + 2] * N[3 * j + 2]) *
                  d.lambda / d.dmin;
    // The slowest index over the resolution cap of the sphere: its rim ...
    const double centre = 2 * tt * N[2], half = std::hypot(N[0], N[1]) * s2t;
    slo[e] = iroup(centre - half - lp.m);
    shi[e] = irodown(centre + half + lp.m);
    // ... and the point of the sphere farthest along the slowest index's
    // plane normal (the direct axis, row 0 of N) when the cap holds it.
    const double nrm = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    const double cb = std::fabs(N[2]) / nrm;
    if (1 - cb <= 2 * tt) {
      const int k = iroup(nrm * (1 - cb) - lp.m);
      if (N[2] > 0)
        slo[e] = std::min(slo[e], -k);
      else
        shi[e] = std::max(shi[e], k);
    }
  }
  // step 6
  const int ns_lo = std::min(slo[0], slo[1]), ns_hi = std::max(shi[0], shi[1]);
  if (out_.verbosity >= 2 && out_.trace)
    std::fprintf(out_.trace, "limits on %c: (%d,%d)\n", letter(slow), ns_lo, ns_hi);
  if (std::fabs(lp.qp[0] - lp.qp[1]) > 0.0001) {
    error = "tilt: qp[0] not equal to qp[1]";
    return false;
  }
  if (ns_lo < -MAX_INDEX || ns_hi > MAX_INDEX || extent[2] > MAX_INDEX) {
    error = "predict: limit MAX_INDEX exceeded (cell too long for the resolution)";
    return false;
  }
  if ((2 * extent[0] + 1) * (2 * extent[1] + 1) > static_cast<double>(MAX_INDEX_PAIRS)) {
    error = "predict: limit MAX_INDEX_PAIRS exceeded (cell too long for the resolution)";
    return false;
  }
  // step 7: the intermediate index of each slow value.
  const double qp = lp.qp[0];
  long pairs = 0;
  for (int ns = ns_lo; ns <= ns_hi && !failed_; ++ns) {
    lp.n[slow] = ns;
    const double dd = ns * static_cast<double>(ns) * lp.E1 - lp.E2;
    if (!(dd > 0)) continue;
    const double aa = std::sqrt(dd) / lp.D1;
    int lo_i = iroup(ns * lp.E3 + aa - lp.m), hi_i = irodown(ns * lp.E3 - aa + lp.m);
    int lo2 = INT_MAX, hi2 = INT_MIN;
    for (int e = 0; e < 2; ++e) {
      const double y = lp.C[e][1] * ns + lp.C[e][0];
      const double z = lp.C[e][4] * ns * static_cast<double>(ns) + lp.C[e][3] * ns + lp.C[e][2];
      const double disc = y * y - qp * z;
      if (disc < 0) continue;
      lo2 = std::min(lo2, iroup(-y / qp - std::sqrt(disc) / qp - lp.m));
      hi2 = std::max(hi2, irodown(-y / qp + std::sqrt(disc) / qp + lp.m));
    }
    if (!(lo2 <= hi_i && lo_i <= hi2)) continue;
    lo_i = std::max(lo_i, lo2);
    hi_i = std::min(hi_i, hi2);
    if (lo_i < -MAX_INDEX || hi_i > MAX_INDEX || (pairs += hi_i - lo_i + 1) > MAX_INDEX_PAIRS) {
      error = "predict: limit MAX_INDEX_PAIRS exceeded (cell too long for the resolution)";
      return false;
    }
    if (out_.verbosity >= 2 && out_.trace)
      std::fprintf(out_.trace, "%c = %3d: %c from %3d to %3d:", letter(slow), ns, letter(mid), lo_i,
                   hi_i);
    for (int ni = lo_i; ni <= hi_i && !failed_; ++ni) {
      lp.n[mid] = ni;
      llimits(d, lp, ns, ni);
    }
    if (out_.verbosity >= 2 && out_.trace)
      std::fprintf(out_.trace, "%7ld hkls checked; %7ld predicted\n", counts_.checked,
                   static_cast<long>(store_.size()));
  }
  if (failed_) {
    error = fail_message_;
    return false;
  }
  return true;
}

void Engine::llimits(const Detector& d, Loops& lp, int ns, int ni) {
  // step 1: the resolution range of the fastest index.
  const double e = ni * lp.cs + ns * lp.ci;
  const double a = ns * static_cast<double>(ns) * lp.qs + ni * static_cast<double>(ni) * lp.qi +
                   ni * static_cast<double>(ns) * lp.cf - lp.R2;
  const double g = e * e - 4 * lp.qf * a;
  if (g <= 0) return;
  const double centre = -e / (2 * lp.qf), half = std::sqrt(g) / (2 * lp.qf);
  lp.res_lo = iroup(centre - half - lp.m);
  lp.res_hi = irodown(centre + half + lp.m);
  if (lp.res_lo < -MAX_INDEX || lp.res_hi > MAX_INDEX) {
    failed_ = true;
    fail_message_ = "predict: limit MAX_INDEX exceeded (cell too long for the resolution)";
    return;
  }
  // step 2: where the line of fastest values meets the sphere at each end.
  bool crosses[2];
  double lo[2] = {0, 0}, hi[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    Vec3 u, f;
    for (int r = 0; r < 3; ++r) {
      u[static_cast<std::size_t>(r)] = ns * lp.P_at(k, r, 0) + ni * lp.P_at(k, r, 1);
      f[static_cast<std::size_t>(r)] = lp.P_at(k, r, 2);
    }
    u[2] -= 1;
    const double E = dot(u, u) - 1, G = dot(f, f), H = dot(u, f);
    const double disc = H * H - E * G;
    crosses[k] = disc >= 0 && G > 0;
    if (crosses[k]) {
      lo[k] = (-H - std::sqrt(disc)) / G;
      hi[k] = (-H + std::sqrt(disc)) / G;
    }
  }
  // step 3: the values inside the sphere at one end and outside at the
  // other (both sub-ranges walked, an index in both once).
  int walked_to = INT_MIN;
  if (!crosses[0] && !crosses[1]) return;
  if (crosses[0] != crosses[1]) {
    const int k = crosses[0] ? 0 : 1;
    dolpred(d, lp, lo[k], hi[k], walked_to);
    return;
  }
  const int A = lo[0] <= lo[1] ? 0 : 1, B = 1 - A;
  if (lo[B] >= hi[A]) {
    dolpred(d, lp, lo[A], hi[B], walked_to);
  } else {
    dolpred(d, lp, lo[A], lo[B], walked_to);
    dolpred(d, lp, std::min(hi[A], hi[B]), std::max(hi[A], hi[B]), walked_to);
  }
}

void Engine::dolpred(const Detector& d, Loops& lp, double a, double b, int& walked_to) {
  if (b < lp.res_lo || lp.res_hi < a) return;
  int from = std::max(iroup(a - lp.m), lp.res_lo);
  const int to = std::min(irodown(b + lp.m), lp.res_hi);
  if (walked_to != INT_MIN) from = std::max(from, walked_to + 1);
  const int fast = lp.order[2];
  if (to >= from && (walked_ += to - from + 1) > MAX_WALK) {
    failed_ = true;
    fail_message_ = "predict: limit MAX_WALK exceeded (cell too long for the resolution)";
    return;
  }
  for (int nf = from; nf <= to && !failed_; ++nf) {
    lp.n[fast] = nf;
    if (keephkl(d.centring, lp.n[0], lp.n[1], lp.n[2])) predref(d, lp, lp.n);
  }
  walked_to = std::max(walked_to, to);
}

void Engine::predref(const Detector& d, const Loops& lp, const int n[3]) {
  const int h = n[0], k = n[1], l = n[2];
  const Vec3 x = {d.lambda * (h * d.R[0][0] + k * d.R[1][0] + l * d.R[2][0]),
                  d.lambda * (h * d.R[0][1] + k * d.R[1][1] + l * d.R[2][1]),
                  d.lambda * (h * d.R[0][2] + k * d.R[1][2] + l * d.R[2][2])};
  // step 1: the diffracted ray's X component is x's, whatever the angle.
  const double xX = x[0], xY = x[1], xZ = x[2];
  if (xX < d.sx1 || xX > d.sx2) return;
  // step 2
  const double v = xX * xX + xY * xY + xZ * xZ;
  if (v > d.rmax2) return;
  // step 3: its Y component is x's turned one; between the two ends it
  // goes past its largest value at psi and its smallest at psi + pi.
  double Ay = 0, By = 0;
  for (int j = 0; j < 3; ++j) {
    const int ax = lp.order[j], nv = n[ax];
    Ay += lp.P_at(0, 1, j) * nv;
    By += lp.P_at(1, 1, j) * nv;
  }
  const double psi = std::atan2(xZ, xY);
  const double G = xY * xY + xZ * xZ;
  if (Ay < d.sy1 && By < d.sy1) {
    if (!in_range(psi, lp.end_phi, lp.end_span) || std::sqrt(G) < d.sy1) return;
  } else if (Ay > d.sy2 && By > d.sy2) {
    if (!in_range(psi + PI, lp.end_phi, lp.end_span) || -std::sqrt(G) > d.sy2) return;
  }
  // step 4
  ++counts_.checked;
  if (G <= 0) return;
  // step 5: the crossing, in the laboratory (the beam along Z).
  const double H = xX, I = H * H, J = 1 - I;
  if (J <= 0) return;
  const double K = 1;
  const double L = (K + G - J) / 2;
  if (L < 0) return;
  const double M = L * (L / (K * G));
  if (M > 1) return;
  const double N = (K + J - G) / 2;
  const double Q = N * (N / (K * J));
  if (Q >= 1) return;
  const double RJ = std::sqrt(J), S = N / RJ, Sp = std::sqrt(1 - S * S), T = H / RJ;
  const double alpha = std::acos(2 * M - 1) / 2;
  const auto& t = d.t;
  for (int sgn : {1, -1}) {
    // step 6: the angle, wrapped into the range.
    double phi = psi + sgn * alpha - HALF_PI;
    double dphi = std::fmod(phi - d.phi_lo, TWO_PI);
    if (dphi < 0) dphi += TWO_PI;
    phi = d.phi_lo + dphi;
    const double Y = phi / DEG;
    if (!(d.phi_lo_deg < Y && Y < d.phi_hi_deg)) continue;
    // The diffracted ray (T, b, S) turned into the swung frame, then met
    // with the detector plane.
    const double b = sgn * Sp;
    const double wx = d.c * T + d.s * S, wy = b, wz = d.c * S - d.s * T;
    const double den = -wx * t[4] + wy * t[5] + wz * t[7];
    if (!(den > 0)) continue;
    const double px = ((wx * t[3] + wz * t[6] + wy * t[12]) / den + t[11]) * d.D;
    const double py = ((wy * t[1] - wz * t[2]) / den + t[13]) * d.D;
    if (px < d.xmin || px > d.xmax) {
      ++counts_.reject_x;
      continue;
    }
    if (py < d.ymin || py > d.ymax) {
      ++counts_.reject_y;
      continue;
    }
    // Predicted: the accurate position from the turned vector.
    const Vec3 x2 = mat3_vec_mul(pr_rotx_mat(std::cos(phi), -std::sin(phi)), x);
    const Vec3 x3 = mat3_vec_mul(d.Mout, x2);
    const Vec3 ray = {d.s + x3[0], x3[1], d.c - x3[2]};
    const double F = d.D / (-ray[0] * t[4] + ray[1] * t[3] * t[2] + ray[2] * t[3] * t[1]);
    const Vec3 q = mat3_vec_mul(d.Mdet, {F * ray[0], F * ray[1], F * ray[2]});
    const double xmm = q[0] - d.xb, ymm = q[1] - d.yb;
    // Corrections: obliquity from the foot of the detector normal,
    // Lorentz-polarisation, phosphor efficiency and air absorption.
    const double hx = px - d.ix0 - d.x0, hy = py - d.iy0 - d.y0;
    const double ob = std::sqrt(hx * hx + hy * hy + d.D * d.D) / d.D;
    const double am = (1 - v / 2) * (1 - v / 2);
    const double LP = RJ * std::sqrt(1 - Q) * (1 + POLARISATION) /
                      (I * (POLARISATION - 1) + am * POLARISATION + 1);
    const double ab = std::exp(-MU_T * ob);
    const double air = std::exp(d.air_term * (ob - 1));
    PredRefl r;
    r.h = h;
    r.k = k;
    r.l = l;
    r.ch = d.ch;
    r.det = d.entry;
    r.phi = Y;
    r.phi_key = irof(Y * 100);
    r.x_mm = static_cast<float>(xmm);
    r.y_mm = static_cast<float>(ymm);
    r.x_units = static_cast<int>(xmm / UNIT_MM);
    r.y_units = static_cast<int>(ymm / UNIT_MM);
    r.sin2theta = static_cast<float>(std::sqrt(std::max(0.0, 1 - am)));
    r.corr = static_cast<int>(LP * (air * EFFICIENCY / (1 - ab)) * 10000 + 0.5);
    r.spread = static_cast<int>(0.25 * std::sqrt(std::max(0.0, v - xZ * xZ)) / LP * 100 + 0.5);
    if (store_.size() == store_.capacity()) {
      if (store_.size() >= MAX_PREDICTIONS) {
        failed_ = true;
        fail_message_ = "predict: limit MAX_PREDICTIONS exceeded";
        return;
      }
      try {
        // Doubling keeps the copies of a long run linear in its length.
        store_.reserve(
            std::min(MAX_PREDICTIONS, std::max(store_.size() + PRED_BATCH, 2 * store_.size())));
      } catch (const std::bad_alloc&) {
        failed_ = true;
        fail_message_ =
            "Preeke:Canot calloc " + std::to_string(store_.size() / PRED_BATCH + 1) + " refl batch";
        return;
      }
    }
    store_.push_back(r);
  }
}

int Engine::predsubgeneric_ccd(PredHeader& hd, const StartFn& start, const StoreFn& store,
                               const EngineOutput& output, int instruction, double size,
                               double resolution, std::string& error) {
  // step 1
  out_ = output;
  counts_ = {};
  store_.clear();
  failed_ = false;
  fail_message_.clear();
  walked_ = 0;
  hd.npred = 0;
  hd.npred_spare = 0;
  if (!(size > 0 && size < 1e6)) {
    error = "predict: detector size unusable";
    return -1;
  }
  if (!(instruction & 1) && !fixhd(hd, error)) return -1;
  const double lambda = hd.wavelength != 0 ? hd.wavelength : DEFAULT_WAVELENGTH;
  if (!(lambda > 0 && lambda < 100) || !std::isfinite(hd.phi_lo) || !std::isfinite(hd.phi_hi) ||
      !(hd.phi_hi >= hd.phi_lo) || !(hd.phi_hi - hd.phi_lo < 36000)) {
    error = "predict: wavelength or rotation range unusable";
    return -1;
  }
  for (float v : hd.recmat)
    if (!std::isfinite(v)) {
      error = "predict: orientation matrix not finite";
      return -1;
    }
  if (out_.verbosity >= 2 && out_.trace)
    std::fprintf(out_.trace, "Orientation %s for %s with taper size: %6.1f\n",
                 hd.orientation_label.c_str(), hd.title.c_str(), size);
  // step 2
  for (int e = 0; e < MAX_DETECTORS; ++e) {
    if (!(hd.det[static_cast<std::size_t>(e)].flags & 1)) continue;
    Detector d;
    d.w = size / 2;
    d.user_res = resolution > 0 ? resolution : -1;
    if (!prpars(hd, e, d, error)) return -1;
    hd.dmin = static_cast<float>(d.dmin);
    if (!prloop(d, error)) {
      store_.clear();
      return -1;
    }
  }
  hd.npred = static_cast<int>(store_.size());
  // step 3
  if (out_.verbosity >= 1 && out_.messages)
    std::fprintf(out_.messages, "reject-lp = %d, reject-x = %d, reject-y = %d reject-circle = %d\n",
                 counts_.reject_lp, counts_.reject_x, counts_.reject_y, counts_.reject_circle);
  if (out_.verbosity >= 2 && out_.trace)
    std::fprintf(out_.trace, "predict: beginning sort, npred = %d\n", hd.npred);
  // steps 4 and 5: ascending phi key, equal keys in the order found.
  std::stable_sort(store_.begin(), store_.end(),
                   [](const PredRefl& p, const PredRefl& q) { return p.phi_key < q.phi_key; });
  hd.npred_short = hd.npred;
  if (start) start();
  if (store)
    for (const PredRefl& r : store_) store(r);
  // step 6
  store_.clear();
  if (out_.verbosity >= 2 && out_.trace)
    std::fprintf(out_.trace, "predict: number predicted: %d\n", hd.npred);
  return hd.npred;
}

int Engine::predsubnfh_ccd(PredHeader& hd, const StartFn& start, const StoreFn& store,
                           const EngineOutput& output, int /*unused*/, double size,
                           double resolution, std::string& error) {
  return predsubgeneric_ccd(hd, start, store, output, 1, size, resolution, error);
}

int Engine::predict(PredHeader& hd, double size, double resolution, std::vector<PredRefl>& out,
                    std::string& error, const EngineOutput& output) {
  out.clear();
  return predsubnfh_ccd(
      hd, [&] { out.reserve(store_.size()); }, [&](const PredRefl& r) { out.push_back(r); }, output,
      0, size, resolution, error);
}

}  // namespace viewer::predict
