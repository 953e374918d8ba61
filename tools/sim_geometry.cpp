// Crystal geometry and the prediction of a simulated run: which reflections
// cross the Ewald sphere, where, when, how wide their rocking curves are and
// how strong they are.
//
// Rotation geometry (frame as in simulate.hpp): a reciprocal vector r0 at
// phi = 0 turns into r(phi) = Ry(phi) r0, whose beam component is
// r_z(phi) = rz cos(phi) - rx sin(phi) = rho cos(phi + alpha) with
// rho = |(rx, rz)| and alpha = atan2(rx, rz). It lies on the Ewald sphere
// |r + s0| = |s0| when r_z = -lambda |r|^2 / 2, which gives the two angles
// phi = +-acos(-lambda |r|^2 / (2 rho)) - alpha.
//
// Rocking curve: a rotation d(phi) about the spindle m moves the point off the
// sphere by d(phi) m.(r x s^), and a tilt of the point (mosaic) or of the beam
// (divergence) by e moves it by e |r x s^| at most, so a Gaussian spread of
// standard deviation sigma gives a rotation width
// sigma_phi = sigma |r x s^| / |m.(r x s^)| = sigma sin(2 theta) / |s^_x|;
// 1 / |s^_x| is the Lorentz factor of the rotation method.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "sim_internal.hpp"
#include "sim_symmetry.hpp"
#include "sim_text.hpp"
#include "simulate.hpp"

namespace kyp::sim {

// The symmetry file is found through SYMINFO or CLIBD; when neither is set
// the library's own data directory known at build time is used.
SpaceGroup::SpaceGroup(int number) {
  if (std::getenv("SYMINFO") == nullptr && std::getenv("CLIBD") == nullptr) {
    const std::string path = std::string(SUITE_CCP4_DATA_DIR) + "/syminfo.lib";
    setenv("SYMINFO", path.c_str(), 0);
  }
  // Numbers 1 to 230, and above 1000 for the library's other settings.
  const bool plausible = (number >= 1 && number <= 230) || (number > 1000 && number < 10000);
  sp = plausible ? CSym::ccp4spg_load_by_ccp4_num(number) : nullptr;
  if (sp == nullptr) {
    throw SimulationError("SPACEGROUP: unknown space-group number " + std::to_string(number));
  }
}

SpaceGroup::~SpaceGroup() { CSym::ccp4spg_free(&sp); }

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
// Full width at half maximum of a Gaussian in units of its standard deviation.
const double kFwhmToSigma = 1.0 / (2.0 * std::sqrt(2.0 * std::log(2.0)));
// The rocking curve is followed to this many standard deviations.
constexpr double kRockingCut = 4.0;

char centring_from_symbol(const CSym::CCP4SPG* sp) {
  const std::string xhm = sp->symbol_xHM;
  if (xhm.empty()) return 'P';
  const char c = xhm[0];
  if (c == 'R' && xhm.find(":R") != std::string::npos) return 'P';  // rhombohedral axes
  return c;
}

void check_params(const SimulationParams& p) {
  auto positive = [](double v, const char* key) {
    if (!(v > 0.0) || !std::isfinite(v)) {
      throw SimulationError(std::string(key) + ": value must be positive");
    }
  };
  auto non_negative = [](double v, const char* key) {
    if (!(v >= 0.0) || !std::isfinite(v)) {
      throw SimulationError(std::string(key) + ": value must not be negative");
    }
  };
  for (int i = 0; i < 3; ++i) positive(p.cell[i], "CELL");
  for (int i = 3; i < 6; ++i) {
    if (!(p.cell[i] > 0.0 && p.cell[i] < 180.0)) {
      throw SimulationError("CELL: angles must lie between 0 and 180 degrees");
    }
  }
  positive(p.wavelength, "WAVELENGTH");
  if (p.nx <= 0 || p.ny <= 0 || p.nx > 8192 || p.ny > 8192) {
    throw SimulationError("DETECTOR: pixel counts must lie between 1 and 8192");
  }
  positive(p.pixel_size, "DETECTOR");
  positive(p.distance_mm, "DISTANCE");
  if (p.two_theta_deg != 0.0) {
    throw SimulationError("TWOTHETA: only an unswung detector (0) is supported");
  }
  positive(p.osc_width_deg, "PHI");
  check_image_factors(p);
  if (p.n_images <= 0 || p.n_images > 100000) {
    throw SimulationError("PHI: the number of images must lie between 1 and 100000");
  }
  if (p.first_image < 0) throw SimulationError("FIRST_IMAGE: must not be negative");
  non_negative(p.mosaic_deg, "MOSAIC");
  non_negative(p.divergence_deg, "DIVERGENCE");
  non_negative(p.spot_sigma_px, "SPOT_SIGMA");
  if (p.spot_sigma_px > 50.0) throw SimulationError("SPOT_SIGMA: at most 50 pixels");
  non_negative(p.background_flat, "BACKGROUND");
  non_negative(p.background_radial, "BACKGROUND");
  positive(p.background_radial_scale_mm, "BACKGROUND");
  positive(p.gain, "GAIN");
  if (!(p.overload > 0.0 && p.overload <= 65535.0)) {
    throw SimulationError("OVERLOAD: must lie between 0 and 65535");
  }
  non_negative(p.multiplicative_error, "MULTIPLICATIVE_ERROR");
  positive(p.d_min, "RESOLUTION");
  if (p.d_max > 0.0 && p.d_max <= p.d_min) {
    throw SimulationError("RESOLUTION: the low-resolution limit must exceed the high one");
  }
  non_negative(p.mean_intensity, "MEAN_INTENSITY");
  if (!std::isfinite(p.wilson_b)) throw SimulationError("WILSON_B: not a number");
  if (!(p.max_width_factor >= 1.0)) throw SimulationError("MAX_WIDTH_FACTOR: must be 1 or more");
  if (p.u_matrix) {
    const Mat3& u = *p.u_matrix;
    const Mat3 utu = mat_mul(transpose(u), u);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        if (std::abs(utu[i][j] - (i == j ? 1.0 : 0.0)) > 1e-4) {
          throw SimulationError("UMATRIX: not a rotation matrix (U^T U differs from 1)");
        }
      }
    }
    if (det(u) < 0.0) throw SimulationError("UMATRIX: determinant is negative");
  }
}

// Standard normal cumulative distribution.
double phi_cdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

}  // namespace

Mat3 b_matrix(const std::array<double, 6>& cell) {
  const double a = cell[0], b = cell[1], c = cell[2];
  // Right angles give exact zeros (cos(pi/2) is 6e-17 in floating point).
  auto cosd = [](double deg) { return deg == 90.0 ? 0.0 : std::cos(deg * kDeg); };
  const double ca = cosd(cell[3]), cb = cosd(cell[4]), cg = cosd(cell[5]);
  const double sa = std::sin(cell[3] * kDeg), sb = std::sin(cell[4] * kDeg),
               sg = std::sin(cell[5] * kDeg);
  const double radicand = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
  if (!(radicand > 0.0)) throw SimulationError("CELL: the angles give no cell volume");
  const double vol = a * b * c * std::sqrt(radicand);
  const double as = b * c * sa / vol, bs = a * c * sb / vol, cs = a * b * sg / vol;
  const double cbs = (ca * cg - cb) / (sa * sg);
  const double cgs = (ca * cb - cg) / (sa * sb);
  const double sbs = std::sqrt(1.0 - cbs * cbs), sgs = std::sqrt(1.0 - cgs * cgs);
  // Columns a*, b*, c*: a* along x, b* in the x-y plane.
  Mat3 m{};
  m[0] = {as, bs * cgs, cs * cbs};
  m[1] = {0.0, bs * sgs, -cs * sbs * ca};
  m[2] = {0.0, 0.0, 1.0 / c};
  return m;
}

Mat3 u_from_angles(const Vec3& rotation_deg) {
  return mat_mul(rot_z(rotation_deg[2] * kDeg),
                 mat_mul(rot_y(rotation_deg[1] * kDeg), rot_x(rotation_deg[0] * kDeg)));
}

Mat3 orientation_matrix(const SimulationParams& p) {
  const Mat3 u = p.u_matrix ? *p.u_matrix : u_from_angles(p.rotation_deg);
  return mat_mul(u, b_matrix(p.cell));
}

char centring_of(int space_group) {
  SpaceGroup g(space_group);
  return centring_from_symbol(g.sp);
}

bool centring_absent(char centring, int h, int k, int l) {
  auto odd = [](int v) { return (v % 2) != 0; };
  switch (centring) {
    case 'A': return odd(k + l);
    case 'B': return odd(h + l);
    case 'C': return odd(h + k);
    case 'I': return odd(h + k + l);
    case 'F': return odd(h + k) || odd(k + l);
    case 'R': return ((-h + k + l) % 3) != 0;  // obverse setting, hexagonal axes
    default: return false;
  }
}

Truth predict_run(const SimulationParams& p) {
  check_params(p);
  SpaceGroup group(p.space_group);
  const char centring = centring_from_symbol(group.sp);

  Truth truth;
  truth.params = p;
  truth.u = p.u_matrix ? *p.u_matrix : u_from_angles(p.rotation_deg);
  truth.ub = mat_mul(truth.u, b_matrix(p.cell));
  truth.centring = centring;
  const Mat3& ub = truth.ub;

  const double lambda = p.wavelength;
  const double inv_lambda = 1.0 / lambda;
  const double rmax2 = 1.0 / (p.d_min * p.d_min);
  const double rmin2 = (p.d_max > 0.0) ? 1.0 / (p.d_max * p.d_max) : 0.0;
  const double sigma_eff =
      std::hypot(p.mosaic_deg, p.divergence_deg) * kFwhmToSigma;  // degrees
  const double phi_lo = p.phi_start_deg;
  const double width = p.osc_width_deg;
  const double phi_hi = phi_lo + width * p.n_images;

  // Index limits: |h| <= |a| / d_min since h = r . a and |r| <= 1 / d_min.
  const Mat3 direct = inverse(ub);  // rows: a, b, c in the laboratory frame
  int hmax[3];
  for (int i = 0; i < 3; ++i) {
    hmax[i] = static_cast<int>(std::floor(norm(direct[i]) / p.d_min)) + 1;
  }

  const double candidates = (2.0 * hmax[0] + 1) * (2.0 * hmax[1] + 1) * (2.0 * hmax[2] + 1);
  if (candidates > 2.0e8) {
    throw SimulationError("RESOLUTION: the cell and resolution limit give too many reflections");
  }

  for (int h = -hmax[0]; h <= hmax[0]; ++h) {
    for (int k = -hmax[1]; k <= hmax[1]; ++k) {
      for (int l = -hmax[2]; l <= hmax[2]; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        const Vec3 r0 = mat_vec(ub, Vec3{double(h), double(k), double(l)});
        const double r2 = dot(r0, r0);
        if (r2 > rmax2 || r2 <= rmin2) continue;
        if (centring_absent(centring, h, k, l)) continue;
        const double rho = std::hypot(r0[0], r0[2]);
        if (rho <= 0.0) continue;
        const double c = -lambda * r2 / (2.0 * rho);
        if (std::abs(c) >= 1.0) continue;
        const double alpha = std::atan2(r0[0], r0[2]);
        const double acos_c = std::acos(c);
        const double d = 1.0 / std::sqrt(r2);
        bool drawn = false;
        double i_true = 0.0;

        for (int sign = -1; sign <= 1; sign += 2) {
          const double phi0 = (sign * acos_c - alpha) / kDeg;  // degrees
          // Diffracted beam at the crossing (same for every turn).
          const double pr = phi0 * kDeg;
          const Vec3 r = mat_vec(rot_y(pr), r0);
          const Vec3 s{r[0], r[1], r[2] + inv_lambda};
          const double slen = norm(s);
          const double sxh = s[0] / slen;
          if (s[2] <= 0.0) continue;  // away from a detector facing the beam
          const double lorentz = 1.0 / std::max(std::abs(sxh), 1e-300);
          const double x_mm = p.beam_x_mm + p.distance_mm * s[0] / s[2];
          const double y_mm = p.beam_y_mm + p.distance_mm * s[1] / s[2];
          const double x_px = x_mm / p.pixel_size, y_px = y_mm / p.pixel_size;
          if (!(x_px >= 0.0 && x_px < p.nx && y_px >= 0.0 && y_px < p.ny)) continue;
          const double cos2t = s[2] / slen;
          const double sin2t = std::sqrt(std::max(0.0, 1.0 - cos2t * cos2t));
          const double width_factor = sin2t * lorentz;
          if (width_factor > p.max_width_factor) continue;
          const double sigma_phi = sigma_eff * width_factor;
          const double margin = kRockingCut * sigma_phi;

          // Every turn of the crossing angle that touches the run.
          const double first_turn = std::ceil((phi_lo - margin - phi0) / 360.0);
          for (double turn = first_turn;; turn += 1.0) {
            const double phic = phi0 + 360.0 * turn;
            if (phic - margin > phi_hi) break;
            if (phic + margin < phi_lo) continue;
            const double lo = phic - margin, hi = phic + margin;
            int i_lo = static_cast<int>(std::floor((lo - phi_lo) / width));
            int i_hi = static_cast<int>(std::floor((hi - phi_lo) / width));
            const bool cut_lo = i_lo < 0, cut_hi = i_hi > p.n_images - 1;
            i_lo = std::max(i_lo, 0);
            i_hi = std::min(i_hi, p.n_images - 1);
            if (i_lo > i_hi) continue;

            if (!drawn) {
              int ha = h, ka = k, la = l;
              CSym::ccp4spg_put_in_asu(group.sp, h, k, l, &ha, &ka, &la);
              const bool centric = CSym::ccp4spg_is_centric(group.sp, h, k, l) == 1;
              const double mean =
                  p.mean_intensity * std::exp(-p.wilson_b / (2.0 * d * d));
              i_true = wilson_draw(p.seed, ha, ka, la, centric, mean);
              drawn = true;
            }

            SimReflection ref;
            ref.h = h;
            ref.k = k;
            ref.l = l;
            ref.d = d;
            ref.i_true = i_true;
            ref.lp = p.lorentz_polarisation ? lorentz * 0.5 * (1.0 + cos2t * cos2t) : 1.0;
            ref.intensity = ref.i_true * ref.lp;
            ref.phi_deg = phic;
            ref.sigma_phi_deg = sigma_phi;
            ref.x_px = x_px;
            ref.y_px = y_px;
            ref.first_image = p.first_image + i_lo;
            ref.last_image = p.first_image + i_hi;
            auto cdf = [&](double x) {
              if (sigma_phi <= 0.0) return x > phic ? 1.0 : 0.0;
              return phi_cdf((x - phic) / sigma_phi);
            };
            for (int i = i_lo; i <= i_hi; ++i) {
              // The tails beyond the followed range go to the end images,
              // unless the run itself ends there.
              const double a = (i == i_lo && !cut_lo) ? 0.0 : cdf(phi_lo + width * i);
              const double b = (i == i_hi && !cut_hi) ? 1.0 : cdf(phi_lo + width * (i + 1));
              ref.fractions.push_back(std::max(0.0, b - a));
            }
            truth.reflections.push_back(std::move(ref));
          }
        }
      }
    }
  }
  std::sort(truth.reflections.begin(), truth.reflections.end(),
            [](const SimReflection& a, const SimReflection& b) { return a.phi_deg < b.phi_deg; });
  return truth;
}

double image_factor(const SimulationParams& p, int image, double d) { return planted_factor(p, image, d); }

Mat3 integration_amat(const Truth& truth) {
  // (X, Y, Z) of the integration program's frame = (z, x, y) of this one.
  const Mat3 perm{Vec3{0, 0, 1}, Vec3{1, 0, 0}, Vec3{0, 1, 0}};
  Mat3 a = mat_mul(perm, truth.ub);
  for (Vec3& row : a)
    for (double& v : row) v *= truth.params.wavelength;
  return a;
}

std::vector<TruePeak> true_peaks(const Truth& truth, int image_number, double min_counts) {
  std::vector<TruePeak> out;
  for (const SimReflection& r : truth.reflections) {
    const double f = r.fraction_on(image_number);
    if (f <= 0.0) continue;
    const double counts = r.intensity * f * image_factor(truth.params, image_number - truth.params.first_image, r.d);
    if (counts < min_counts) continue;
    out.push_back(TruePeak{r.h, r.k, r.l, r.x_px, r.y_px, r.phi_deg, counts});
  }
  return out;
}

}  // namespace kyp::sim
