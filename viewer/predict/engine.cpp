#include "predict/engine.hpp"

#include <algorithm>
#include <cmath>

namespace viewer::predict {

namespace {

int irof(double x) { return static_cast<int>(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5)); }

struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 turn(V3 a, double c, double s) { return {a.x, a.y * c + a.z * s, a.z * c - a.y * s}; }

// Integer range [lo, hi] of n with a n^2 + 2 b n + c <= 0 (a > 0), widened
// by one; false when empty.
bool quad_range(double a, double b, double c, long& lo, long& hi, long widen) {
  const double d = b * b - a * c;
  if (d < 0 || !(a > 0)) return false;
  const double r = std::sqrt(d);
  lo = static_cast<long>(std::ceil((-b - r) / a)) - widen;
  hi = static_cast<long>(std::floor((-b + r) / a)) + widen;
  return lo <= hi;
}

}  // namespace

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

int Engine::predict(PredHeader& hd, double size, double resolution, std::vector<PredRefl>& out,
                    std::string& error) {
  out.clear();
  hd.npred = 0;
  if (hd.swing != 0) {
    error = "predict: a swung detector is not supported";
    return -1;
  }
  const double lambda = hd.wavelength != 0 ? hd.wavelength : 1.5418;
  if (!(lambda > 0 && lambda < 100) || !std::isfinite(hd.phi_lo) || !std::isfinite(hd.phi_hi) ||
      !(size > 0 && size < 1e6)) {
    error = "predict: wavelength, range or detector size unusable";
    return -1;
  }
  for (float v : hd.recmat)
    if (!std::isfinite(v)) {
      error = "predict: orientation matrix not finite";
      return -1;
    }
  const double w = size / 2;
  const double phi_lo = hd.phi_lo, range = static_cast<double>(hd.phi_hi) - hd.phi_lo;
  const int centring = exclucode(hd.ispgp);
  V3 R[3];
  for (int i = 0; i < 3; ++i)
    R[i] = {hd.recmat[3 * i], hd.recmat[3 * i + 1], hd.recmat[3 * i + 2]};
  // Direct axis lengths bound each index: |h| <= |a| / dmin.
  const double det = dot(R[0], {R[1].y * R[2].z - R[1].z * R[2].y, R[1].z * R[2].x - R[1].x * R[2].z,
                                R[1].x * R[2].y - R[1].y * R[2].x});
  if (!(std::fabs(det) > 1e-12)) {
    error = "matrix inversion failed";
    return -1;
  }
  auto cross = [](V3 a, V3 b) {
    return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };
  const V3 direct[3] = {(1 / det) * cross(R[1], R[2]), (1 / det) * cross(R[2], R[0]),
                        (1 / det) * cross(R[0], R[1])};
  for (int e = 0; e < MAX_DETECTORS; ++e) {
    const DetEntry& d = hd.det[static_cast<std::size_t>(e)];
    if (!(d.flags & 1)) continue;
    const Channel& c = hd.ch[static_cast<std::size_t>(d.ch >= 0 && d.ch < MAX_DETECTORS ? d.ch : 0)];
    if (c.rot_x != 0 || c.rot_y != 0) {
      error = "predict: a tilted detector is not supported";
      return -1;
    }
    const double D = c.distance;
    if (!(D > 0 && D < 1e6) || !std::isfinite(c.x0) || !std::isfinite(c.y0)) {
      error = "predict: detector distance not positive";
      return -1;
    }
    const double xmin = c.x0 - w, xmax = c.x0 + w, ymin = c.y0 - w, ymax = c.y0 + w;
    double dmin = resolution;
    if (!(dmin > 0)) {
      dmin = 1e30;
      for (double y : {ymin, ymax}) {
        const double r = std::max(std::hypot(xmin, y), std::hypot(xmax, y));
        const double tth = std::atan2(r, D);
        const double dd = tth < 0.01 ? 100.0 : lambda / (2 * std::sin(tth / 2));
        dmin = std::min(dmin, dd);
      }
    }
    if (!(lambda / (2 * dmin) <= 1)) {
      error = "Prvax: resolution limit too high";
      return -1;
    }
    hd.dmin = static_cast<float>(dmin);
    const double rmax2 = (lambda / dmin) * (lambda / dmin);
    // The fastest index runs along the rotation axis.
    double L[3];
    for (int i = 0; i < 3; ++i) L[i] = std::sqrt(dot(R[i], R[i]));
    int fast = 2;
    for (int i : {0, 1})
      if (std::fabs(R[i].x) / L[i] > std::fabs(R[fast].x) / L[fast]) fast = i;
    const int a = (fast + 1) % 3, b = (fast + 2) % 3;
    const int slow = std::fabs(R[b].z) / L[b] > std::fabs(R[a].z) / L[a] ? b : a;
    const int mid = slow == a ? b : a;
    const V3 Ps = lambda * R[slow], Pm = lambda * R[mid], Pf = lambda * R[fast];
    const double sm = std::sqrt(dot(direct[slow], direct[slow])) / dmin + 1;
    const double mm = std::sqrt(dot(direct[mid], direct[mid])) / dmin + 1;
    const long ns_max = sm < 1e6 ? static_cast<long>(sm) : 1000000;
    const long nm_max = mm < 1e6 ? static_cast<long>(mm) : 1000000;
    if (!(ns_max < 100000 && nm_max < 100000) ||
        (2 * ns_max + 1) * (2 * nm_max + 1) > MAX_INDEX_PAIRS) {
      error = "predict: cell and resolution ask for more than MAX_INDEX_PAIRS index pairs";
      return -1;
    }
    const double ends[2] = {phi_lo * DEG, (phi_lo + range) * DEG};
    double ce[2], se[2];
    for (int k = 0; k < 2; ++k) {
      ce[k] = std::cos(ends[k]);
      se[k] = std::sin(ends[k]);
    }
    const double G = dot(Pf, Pf);
    int n[3];
    for (long ns = -ns_max; ns <= ns_max; ++ns) {
      for (long nm = -nm_max; nm <= nm_max; ++nm) {
        const V3 base = static_cast<double>(ns) * Ps + static_cast<double>(nm) * Pm;
        const double bb = dot(base, base), bf = dot(base, Pf);
        long rlo, rhi;
        if (!quad_range(G, bf, bb - rmax2, rlo, rhi, 0)) continue;
        // Inside the Ewald sphere at an end: |p|^2 - 2 p_Z(phi) < 0.
        double lo[2], hi[2];
        bool in[2];
        for (int k = 0; k < 2; ++k) {
          const double bz = base.z * ce[k] - base.y * se[k];
          const double fz = Pf.z * ce[k] - Pf.y * se[k];
          const double H = bf - fz, E = bb - 2 * bz;
          const double disc = H * H - E * G;
          in[k] = disc >= 0;
          if (in[k]) {
            const double r = std::sqrt(disc);
            lo[k] = (-H - r) / G;
            hi[k] = (-H + r) / G;
          }
        }
        // Only the index values that enter or leave the sphere over the
        // range can cross it: the differences of the two intervals.
        long spans[2][2];
        int nspan = 0;
        if (in[0] && in[1]) {
          spans[0][0] = static_cast<long>(std::floor(std::min(lo[0], lo[1]))) - 1;
          spans[0][1] = static_cast<long>(std::ceil(std::max(lo[0], lo[1]))) + 1;
          spans[1][0] = static_cast<long>(std::floor(std::min(hi[0], hi[1]))) - 1;
          spans[1][1] = static_cast<long>(std::ceil(std::max(hi[0], hi[1]))) + 1;
          nspan = 2;
          if (spans[0][1] >= spans[1][0]) {
            spans[0][1] = spans[1][1];
            nspan = 1;
          }
        } else if (in[0] || in[1]) {
          const int k = in[0] ? 0 : 1;
          spans[0][0] = static_cast<long>(std::floor(lo[k])) - 1;
          spans[0][1] = static_cast<long>(std::ceil(hi[k])) + 1;
          nspan = 1;
        }
        for (int s = 0; s < nspan; ++s) {
          const long from = std::max(spans[s][0], rlo), to = std::min(spans[s][1], rhi);
          for (long nf = from; nf <= to; ++nf) {
            n[slow] = static_cast<int>(ns);
            n[mid] = static_cast<int>(nm);
            n[fast] = static_cast<int>(nf);
            if (!keephkl(centring, n[0], n[1], n[2])) continue;
            const V3 x = base + static_cast<double>(nf) * Pf;
            const double v = dot(x, x);
            if (v > rmax2) continue;
            const double rho = std::hypot(x.y, x.z);
            if (!(rho > 0)) continue;
            const double cosa = v / (2 * rho);
            if (cosa > 1) continue;
            const double alpha = std::acos(cosa), beta = std::atan2(x.y, x.z);
            for (int sgn : {1, -1}) {
              const double phi = -beta + sgn * alpha;
              double dphi = std::fmod(phi / DEG - phi_lo, 360.0);
              if (dphi < 0) dphi += 360.0;
              if (!(dphi > 0 && dphi < range)) continue;
              const V3 x3 = turn(x, std::cos(phi), std::sin(phi));
              const double den = 1 - x3.z;
              if (!(den > 0)) continue;
              const double px = D * x3.x / den, py = D * x3.y / den;
              if (px < xmin || px > xmax || py < ymin || py > ymax) continue;
              PredRefl r;
              r.h = n[0];
              r.k = n[1];
              r.l = n[2];
              r.ch = d.ch;
              r.det = e;
              r.phi = phi_lo + dphi;
              r.phi_key = irof(r.phi * 100);
              r.x_mm = static_cast<float>(px);
              r.y_mm = static_cast<float>(py);
              r.x_units = static_cast<int>(px / UNIT_MM);
              r.y_units = static_cast<int>(py / UNIT_MM);
              const double am = (1 - v / 2) * (1 - v / 2);
              r.sin2theta = static_cast<float>(std::sqrt(std::max(0.0, 1 - am)));
              if (out.size() >= MAX_PREDICTIONS) {
                error = "predict: more than MAX_PREDICTIONS reflections";
                out.clear();
                return -1;
              }
              out.push_back(r);
            }
          }
        }
      }
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const PredRefl& p, const PredRefl& q) { return p.phi_key < q.phi_key; });
  hd.npred = static_cast<int>(out.size());
  return hd.npred;
}

}  // namespace viewer::predict
