// REEKE against a brute-force oracle written here in double precision: every
// lattice point within the prediction limit, its sphere distances at both
// ends of the image against the half-width, the crossing angle from the
// closed form of |Rz(phi) M A h + (1, 0, 0)| = 1, and the detector position
// by intersecting the diffracted ray with the (possibly swung) plane.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include "predict_fixture.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/dstar.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/rocking.hpp"

using namespace rav::geometry;
using predict_test::PredSetup;

namespace {

// Degrees to radians; the setup's angles are in degrees while the matrices and the trigonometry
// below take radians.
constexpr double kD = M_PI / 180.0;
using V = std::array<double, 3>;
using M = std::array<V, 3>;  // [row][col]

// Plain product a b. The sums accumulate into c, so it has to start zeroed by the empty braces.
M mmul(const M& a, const M& b) {
  M c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}
V mvec(const M& a, const V& v) {
  return {a[0][0] * v[0] + a[0][1] * v[1] + a[0][2] * v[2],
          a[1][0] * v[0] + a[1][1] * v[1] + a[1][2] * v[2],
          a[2][0] * v[0] + a[2][1] * v[1] + a[2][2] * v[2]};
}
M rx(double t) {
  return {{{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}}};
}
M ry(double t) {
  return {{{std::cos(t), 0, std::sin(t)}, {0, 1, 0}, {-std::sin(t), 0, std::cos(t)}}};
}
// Rotation about the spindle, z. It leaves the z component of a vector and its distance from the
// axis unchanged, which the oracle relies on when it uses unrotated values.
M rz(double t) {
  return {{{std::cos(t), -std::sin(t), 0}, {std::sin(t), std::cos(t), 0}, {0, 0, 1}}};
}

// What the oracle says of one lattice point. An entry with edge set is never compared; it stays in
// the map so that a spot REEKE did generate there is not counted as extra.
struct Expected {
  bool partial = false;
  bool res_outside = false;  // beyond the measurement limit: IR 4
  bool edge = false;         // within 1e-5 of a decision
  bool blind = false;        // too close to the spindle: stored with IR 10
  double phi = 0, x = 0, y = 0;
};

using Key = std::tuple<int, int, int>;

// True if the lattice centring forbids h k l. Comparing the remainder with 0 works for negative
// sums too: for R and (1, 0, 0), -1 % 3 is -1, so the point is absent.
bool absent(char c, int h, int k, int l, int isys) {
  switch (c) {
    case 'A':
      return (k + l) % 2 != 0;
    case 'B':
      return (h + l) % 2 != 0;
    case 'C':
      return (h + k) % 2 != 0;
    case 'I':
      return (h + k + l) % 2 != 0;
    case 'F':
      // Two parities are enough: if h + k and k + l are even, h + l is even as well.
      return (h + k) % 2 != 0 || (k + l) % 2 != 0;
    case 'R':
      // System 8 has the rhombohedral axes themselves, whose cell is primitive, so no index is
      // dropped; other systems use the hexagonal rule -h + k + l = 3n.
      return isys != 8 && (-h + k + l) % 3 != 0;
    default:
      return false;
  }
}

std::map<Key, Expected> oracle(const rav::core::Program& p, const PredSetup& s) {
  std::map<Key, Expected> out;
  const Mat3& a = p.block<rav::geometry::Crystal>().AMAT;
  M A{};
  // AMAT is held column by column: element (i, j) is at i + 3 j.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) A[i][j] = a[static_cast<size_t>(i + 3 * j)];
  // The missetting about x acts first, then y, then z, all on the already oriented crystal.
  const M mis = mmul(rz(s.miss[2] * kD), mmul(ry(s.miss[1] * kD), rx(s.miss[0] * kD)));
  const M W = mmul(mis, A);
  // Reciprocal lengths are in units where the Ewald sphere has radius 1, so a spacing d becomes
  // wavelength / d.
  const double dstpl = s.wavelength / s.dmin;
  // With no separate measurement limit both limits coincide, and no point inside the prediction
  // limit is marked IR 4.
  const double dstmax = s.dmax_meas > 0 ? s.wavelength / s.dmax_meas : dstpl;
  const double eta = s.eta_deg * kD / 2, div = s.div_deg * kD / 2;
  // The detector distance in units of 10 micrometres, as the spot positions are.
  const double D = s.distance_mm * 100.0, T = s.twotheta * kD;
  int lim[3];
  // An index cannot exceed the cell edge divided by dmin, whatever the cell angles: 120 A at 2 A
  // gives 60, and the 2 added makes the loop run to 62.
  for (int i = 0; i < 3; ++i) lim[i] = static_cast<int>(s.cell[i] * dstpl / s.wavelength) + 2;
  for (int h = -lim[0]; h <= lim[0]; ++h)
    for (int k = -lim[1]; k <= lim[1]; ++k)
      for (int l = -lim[2]; l <= lim[2]; ++l) {
        if ((h == 0 && k == 0 && l == 0) || absent(s.centring, h, k, l, s.isys)) continue;
        const V p0 = mvec(W, {double(h), double(k), double(l)});
        const double d2 = p0[0] * p0[0] + p0[1] * p0[1] + p0[2] * p0[2];
        // Points up to 1e-5 beyond the limit go on, so that they can be marked as edge below.
        if (d2 > dstpl * dstpl + 1e-5) continue;
        const V pb = mvec(rz(s.phibeg * kD), p0), pe = mvec(rz(s.phiend * kD), p0);
        // Distance outside the sphere, whose centre is at (-1, 0, 0): positive outside, negative
        // inside.
        auto eps = [](const V& v) {
          return std::sqrt((1 + v[0]) * (1 + v[0]) + v[1] * v[1] + v[2] * v[2]) - 1;
        };
        const double eb = eps(pb), ee = eps(pe);
        const double ym = (pb[1] + pe[1]) / 2, z = p0[2];
        const double delta =
            std::sqrt((div * div * ym * ym + div * div * z * z) / (ym * ym + z * z));
        // the Gaussian rocking curve to kRockSpan standard deviations
        const double ang2 = 4 * (delta * delta + eta * eta) * (d2 - d2 * d2 / 4);
        const double dsp = s.disp * d2 / 2;
        // Dividing by 8 ln 2 turns squared full widths at half height into variances. The lattice
        // point's extent is already a standard deviation, so its square is added as it is.
        const double R = kRockSpan * std::sqrt((ang2 + dsp * dsp) / (8 * std::log(2.0)) +
                                               double(s.rlpsig) * s.rlpsig);
        const double rho2 = pb[0] * pb[0] + pb[1] * pb[1];
        // A point can reach the sphere only if its distance from the spindle is at least d2 / 2,
        // that is rho2 >= d2 * d2 / 4. The term R * d2 widens this by the rocking width.
        const bool blind = rho2 < R * d2 + d2 * d2 / 4;
        Expected e;
        // Each threshold used here is tested for closeness, since a small rounding difference from
        // REEKE could turn the decision there.
        e.edge = std::fabs(d2 - dstpl * dstpl) < 1e-5 || std::fabs(std::fabs(eb) - R) < 1e-5 ||
                 std::fabs(std::fabs(ee) - R) < 1e-5 || std::fabs(eb) < 1e-5 ||
                 std::fabs(ee) < 1e-5 || std::fabs(rho2 - (R * d2 + d2 * d2 / 4)) < 1e-5 ||
                 std::fabs(d2 - dstmax * dstmax) < 1e-5;
        const bool part = std::fabs(eb) <= R || std::fabs(ee) <= R;
        // Fully recorded: clear of the sphere at both ends, but on opposite sides of it.
        const bool full = !part && ((eb > 0) != (ee > 0));
        // Inside the blind margin but still able to cross the sphere. Points too close to the
        // spindle to cross at all fall to the next test and are dropped.
        if (d2 <= dstpl * dstpl && blind && rho2 >= d2 * d2 / 4) {
          e.blind = true;
          out[{h, k, l}] = e;
          continue;
        }
        // Not predicted, so normally left out of the map, which makes such a spot an extra if
        // REEKE lists it; a borderline one gets an entry with edge alone.
        if (d2 > dstpl * dstpl || blind || (!part && !full)) {
          if (e.edge) out[{h, k, l}] = Expected{false, false, true};
          continue;
        }
        e.partial = part;
        e.res_outside = d2 > dstmax * dstmax;
        // x(phi) = -d*^2 / 2 on the sphere: x0 cos - y0 sin = -d2 / 2
        const double rho = std::sqrt(p0[0] * p0[0] + p0[1] * p0[1]);
        const double base = std::atan2(p0[1], p0[0]);
        // The argument stays within -1 to 1 because points with rho below d2 / 2 were taken out as
        // blind.
        const double ang =
            std::acos(-d2 / 2 / rho);  // x0 cos(phi) - y0 sin(phi) = rho cos(phi + base)
        const double mid = (s.phibeg + s.phiend) / 2 * kD;
        double best = 0, bestd = 1e9;
        // The sphere is crossed at two angles, each repeating every turn. The one nearest the
        // middle of the image is kept, so phi comes out near the image's own range rather than a
        // turn away.
        for (double c : {ang - base, -ang - base})
          for (int w = -2; w <= 2; ++w) {
            const double v = c + w * 2 * M_PI;
            if (std::fabs(v - mid) < bestd) bestd = std::fabs(v - mid), best = v;
          }
        e.phi = best / kD;
        const V pd = mvec(rz(best), p0);
        // The diffracted beam: the incident beam (1, 0, 0) plus the reciprocal vector at the
        // crossing, of length 1.
        const V sdir{1 + pd[0], pd[1], pd[2]};
        const V n{std::cos(T), -std::sin(T), 0};
        // Scales the ray to meet the plane at distance D along the normal n, which turns with the
        // swing angle.
        const double lam = D / (n[0] * sdir[0] + n[1] * sdir[1]);
        const V hx{std::sin(T), std::cos(T), 0};
        // Subtracting D tan(T) puts the origin at the direct beam: for sdir = (1, 0, 0), lam is D
        // / cos(T) and the first term is exactly D tan(T), so x is 0.
        e.x = lam * (hx[0] * sdir[0] + hx[1] * sdir[1]) - D * std::tan(T);
        e.y = lam * sdir[2];
        out[{h, k, l}] = e;
      }
  return out;
}

struct Case {
  const char* name;
  PredSetup s;
};

class ReekeOracle : public ::testing::TestWithParam<Case> {};

// Runs REEKE and the oracle on the same setup and compares both ways: each clear oracle entry must
// be in the list with the same status, angle and position, and each listed spot must be known to
// the oracle.
TEST_P(ReekeOracle, ListEqualsTheOracle) {
  const PredSetup& s = GetParam().s;
  rav::core::Program p;
  std::ostringstream log;
  predict_test::configure(p, log, s);
  auto& L = p.block<RefList>();
  L.NREF = 0;
  int err = 1;
  REEKE(p, {}, err);
  ASSERT_EQ(err, 1) << log.str();
  const auto want = oracle(p, s);
  std::map<Key, int> got;
  for (int n = 1; n <= L.NREF; ++n) {
    const Key key{L.H[n], L.K[n], L.L[n]};
    // A repeated index would overwrite the earlier entry in the map and go unnoticed, so it stops
    // the test here.
    ASSERT_EQ(got.count(key), 0u) << "generated twice: " << L.H[n] << " " << L.K[n] << " "
                                  << L.L[n];
    got[key] = n;
  }
  int compared = 0, partials = 0;
  for (const auto& [key, e] : want) {
    const auto it = got.find(key);
    const auto [h, k, l] = key;
    if (e.edge) continue;
    if (e.blind) {
      // The blind region is tested before the crossing, so which of its
      // points are stored depends on the loop limits: stored ones carry IR 10.
      if (it != got.end()) {
        EXPECT_EQ(L.IR[it->second], 10);
      }
      continue;
    }
    ASSERT_NE(it, got.end()) << "missing " << h << " " << k << " " << l;
    const int n = it->second;
    EXPECT_EQ(L.IM[n] != 0, e.partial) << h << " " << k << " " << l;
    // The measurement limit is looked at first: a spot beyond it carries IR 4 whether partial or
    // full.
    if (e.res_outside) {
      EXPECT_EQ(L.IR[n], 4) << h << " " << k << " " << l;
    } else if (e.partial) {
      EXPECT_TRUE(L.IR[n] == 3 || L.IR[n] >= 201) << L.IR[n];
    } else {
      EXPECT_EQ(L.IR[n], 0) << h << " " << k << " " << l;
    }
    EXPECT_NEAR(L.PHI[n], e.phi, 1e-3) << h << " " << k << " " << l;
    // Positions agree to one unit, 10 micrometres.
    EXPECT_NEAR(L.X[n], e.x, 1.0) << h << " " << k << " " << l;
    EXPECT_NEAR(L.Y[n], e.y, 1.0) << h << " " << k << " " << l;
    ++compared;
    partials += e.partial ? 1 : 0;
  }
  // The reverse check. Edge and blind entries are in the oracle's map too, so spots there do not
  // count as extra.
  for (const auto& [key, n] : got) {
    const auto it = want.find(key);
    EXPECT_NE(it, want.end()) << "extra " << L.H[n] << " " << L.K[n] << " " << L.L[n] << " IR "
                              << L.IR[n];
  }
  // Guards against a case passing because almost nothing was compared.
  EXPECT_GT(compared, 20);
  // With both ends at the same angle no point can change sides between them, so every predicted
  // spot is partial.
  if (s.phiend == s.phibeg) {
    EXPECT_EQ(partials, compared);
  }
  RecordProperty("compared", compared);
}

// Builds a case from the default setup, changing only what f sets, so each table entry shows just
// what it varies.
PredSetup with(std::function<void(PredSetup&)> f) {
  PredSetup s;
  f(s);
  return s;
}

const Case kCases[] = {
    {"P_tetragonal_1deg", with([](PredSetup& s) {
       s.uang = {10, 20, 30};
     })},
    {"P_missets", with([](PredSetup& s) {
       s.uang = {-35, 12, 71};
       s.miss = {0.4f, -0.3f, 0.7f};
     })},
    {"A", with([](PredSetup& s) {
       s.centring = 'A';
       s.isys = 3;
       s.cell = {60, 70, 50, 90, 90, 90};
       s.uang = {5, 40, -20};
     })},
    {"C_monoclinic", with([](PredSetup& s) {
       s.centring = 'C';
       s.isys = 2;
       s.cell = {90, 50, 60, 90, 105, 90};
       s.uang = {33, -8, 140};
     })},
    {"I", with([](PredSetup& s) {
       s.centring = 'I';
       s.isys = 3;
       s.cell = {70, 80, 90, 90, 90, 90};
       s.uang = {80, 1, 3};
     })},
    {"F_cubic", with([](PredSetup& s) {
       s.centring = 'F';
       s.isys = 7;
       s.cell = {120, 120, 120, 90, 90, 90};
       s.uang = {12, 34, 56};
       s.dmin = 2.0f;
     })},
    {"R_hexagonal", with([](PredSetup& s) {
       s.centring = 'R';
       s.isys = 5;
       s.cell = {80, 80, 120, 90, 90, 120};
       s.uang = {-60, 25, 10};
       s.dmin = 2.0f;
     })},
    {"R_rhombohedral_axes", with([](PredSetup& s) {
       s.centring = 'R';
       s.isys = 8;
       s.cell = {60, 60, 60, 80, 80, 80};
       s.uang = {3, 50, 7};
       s.dmin = 1.8f;
     })},
    {"triclinic_0p1deg", with([](PredSetup& s) {
       s.isys = 1;
       s.cell = {45, 52, 61, 77, 84, 96};
       s.uang = {17, -43, 88};
       s.phibeg = 12.3f;
       s.phiend = 12.4f;
       s.dmin = 1.2f;
     })},
    {"zero_width", with([](PredSetup& s) {
       // Both ends at 40 degrees, with the mosaic spread set to 0.5 degrees: spots come from the
       // rocking width alone.
       s.uang = {1, 2, 3};
       s.phibeg = s.phiend = 40.0f;
       s.eta_deg = 0.5f;
     })},
    {"swung_20deg", with([](PredSetup& s) {
       // The only case with a swung detector, where the terms in T of the position are not
       // trivial.
       s.uang = {22, -7, 5};
       s.twotheta = 20.0f;
       s.phibeg = 5;
       s.phiend = 6;
     })},
    {"lattice_point_extent", with([](PredSetup& s) {
       s.uang = {-20, 33, 48};
       s.rlpsig = 0.002f;
       s.dmin = 1.5f;
     })},
    {"resolution_4_and_dispersion", with([](PredSetup& s) {
       s.uang = {7, 7, 7};
       // Sets a separate measurement limit, for the IR 4 branch of the comparison.
       s.dmax_meas = 1.8f;
       s.disp = 0.002f;
       s.phibeg = -3;
       s.phiend = -2;
     })},
};

// The case name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores; hence 0p1deg for 0.1 degrees.
INSTANTIATE_TEST_SUITE_P(Cases, ReekeOracle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
