// The physical renderer (see render.hpp for the physics): the prepared run,
// the pixels near each reflection, the background and the counting noise.
//
// Rotation: a block with orientation matrix UB_d (columns a*, b*, c* at
// phi = 0) holds its lattice point h at Ry(phi) UB_d h; a pixel's scattering
// vector q = s^ / lambda - s0 lies at the fractional index
// M_d Ry(-phi) q, M_d = UB_d^-1 (rows: the block's a, b, c). About a
// sub-step's centre phi_j, Ry(-phi_j - t) = (1 - t K) Ry(-phi_j) to first
// order (K the generator of Ry), so the offset from h is x0 + t x1 with
// x0 = M_d Ry(-phi_j) q - h and x1 = -M_d K Ry(-phi_j) q, and the shape
// transform's exponent pi sum N_i^2 (x0_i + t x1_i)^2 = a t^2 + 2 b t + c is
// integrated over the sub-step in closed form.
//
// Scale: the integral of |G|^2 over reciprocal space is N / V_cell, and the
// rotation carries a lattice point through the sphere at the normal speed
// |m . (s0^ x s^)| / lambda, so that sum over pixels and time of
// |G|^2 dOmega dphi = lambda^3 N L / V_cell. Multiplying the pixel signal by
// V_cell / (lambda^3 N n_blocks) makes each block record F^2 P L / n_blocks.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "render.hpp"
#include "sim_internal.hpp"
#include "sim_symmetry.hpp"
#include "sim_text.hpp"

namespace kyp::render {

namespace {

using sim::dot;
using sim::mat_mul;
using sim::mat_vec;
using sim::norm;
using sim::SimulationError;

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;
const double kFwhmPerSigma = 2.0 * std::sqrt(2.0 * std::log(2.0));
// A pixel's share of a sub-step is left out where the shape transform's
// exponent stays above this during the sub-step (exp(-15) = 3e-7): 5.5
// standard deviations.
constexpr double kCut = 15.0;
const double kSigmas = std::sqrt(2.0 * kCut);
// The lowest cos(2 theta) of a direction that can reach the flat detector.
constexpr double kMinCos = 0.02;
// Sampling points per pixel along each axis when SUBPIXELS is not given, the
// narrowest spot's SD times them below which more are taken, the SD in
// sampling steps then aimed at, and the most taken.
constexpr int kDefaultSubpixels = 2;
constexpr double kRaiseSubpixels = 0.45;
constexpr double kTargetSubpixelSd = 0.62;
constexpr int kMaxSubpixels = 8;

// Generator of the rotation about +y: d/dt Ry(t) = K Ry(t).
const Mat3 kGenerator{Vec3{0, 0, 1}, Vec3{0, 0, 0}, Vec3{-1, 0, 0}};

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Mat3 scaled(const Mat3& m, double f) {
  Mat3 r = m;
  for (Vec3& row : r)
    for (double& v : row) v *= f;
  return r;
}

// Rotation by the rotation vector w (radians): Rodrigues' formula.
Mat3 rotation_from_vector(const Vec3& w) {
  const double t = norm(w);
  Mat3 r{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  if (t == 0.0) return r;
  const Vec3 n{w[0] / t, w[1] / t, w[2] / t};
  const Mat3 k{Vec3{0, -n[2], n[1]}, Vec3{n[2], 0, -n[0]}, Vec3{-n[1], n[0], 0}};
  const Mat3 k2 = mat_mul(k, k);
  const double s = std::sin(t), c1 = 1.0 - std::cos(t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] += s * k[i][j] + c1 * k2[i][j];
  return r;
}

// Largest or smallest eigenvalue of a symmetric 3 x 3 matrix (trigonometric
// solution: q + 2 p cos(phi) the largest, q + 2 p cos(phi + 2 pi / 3) the
// smallest).
double eigenvalue(const Mat3& a, bool smallest) {
  const double p1 = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
  const double q = (a[0][0] + a[1][1] + a[2][2]) / 3.0;
  if (p1 == 0.0)
    return smallest ? std::min({a[0][0], a[1][1], a[2][2]}) : std::max({a[0][0], a[1][1], a[2][2]});
  const double p2 = (a[0][0] - q) * (a[0][0] - q) + (a[1][1] - q) * (a[1][1] - q) +
                    (a[2][2] - q) * (a[2][2] - q) + 2.0 * p1;
  const double p = std::sqrt(p2 / 6.0);
  Mat3 b = a;
  for (int i = 0; i < 3; ++i) b[i][i] -= q;
  b = scaled(b, 1.0 / p);
  const double r = std::clamp(sim::det(b) / 2.0, -1.0, 1.0);
  return q + 2.0 * p * std::cos(std::acos(r) / 3.0 + (smallest ? 2.0 * kPi / 3.0 : 0.0));
}

double largest_eigenvalue(const Mat3& a) { return eigenvalue(a, false); }

// erfc(x) exp(x^2) for x >= 0: the rational factor of Abramowitz and
// Stegun 7.1.26 (absolute error of erf below 1.5e-7).
inline double erfc_factor(double x) {
  const double t = 1.0 / (1.0 + 0.3275911 * x);
  return t * (0.254829592 +
              t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
}

// exp(-e0) (erf(b) - erf(a)) for a <= b. The error is at most 3e-7 exp(-e0),
// that is 1.5e-7 of the whole time integral through a pixel, whatever the
// sub-step's share of it.
inline double gauss_span(double e0, double a, double b) {
  auto term = [e0](double x) {  // exp(-e0) erfc(|x|)
    const double e = e0 + x * x;
    return e > 40.0 ? 0.0 : erfc_factor(std::abs(x)) * std::exp(-e);
  };
  if (a >= 0.0) return term(a) - term(b);
  if (b <= 0.0) return term(b) - term(a);
  return 2.0 * std::exp(-e0) - term(a) - term(b);
}

void check(bool ok, const char* key, const char* what) {
  if (!ok) throw SimulationError(std::string(key) + ": " + what);
}

void check_params(const RenderParams& p) {
  auto pos = [](double v) { return v > 0.0 && std::isfinite(v); };
  auto nonneg = [](double v) { return v >= 0.0 && std::isfinite(v); };
  for (int i = 0; i < 3; ++i) check(pos(p.cell[i]), "CELL", "edges must be positive");
  for (int i = 3; i < 6; ++i)
    check(p.cell[i] > 0.0 && p.cell[i] < 180.0, "CELL", "angles must lie between 0 and 180");
  check(pos(p.wavelength), "WAVELENGTH", "must be positive");
  check(p.nx > 0 && p.ny > 0 && p.nx <= 8192 && p.ny <= 8192, "DETECTOR",
        "pixel counts must lie between 1 and 8192");
  check(pos(p.pixel_size), "DETECTOR", "the pixel size must be positive");
  check(pos(p.distance_mm), "DISTANCE", "must be positive");
  check(pos(p.osc_width_deg), "PHI", "the image width must be positive");
  check(p.n_images > 0 && p.n_images <= 100000, "PHI", "1 to 100000 images");
  check(p.first_image >= 0, "FIRST_IMAGE", "must not be negative");
  check(p.substeps >= 1 && p.substeps <= 1000, "SUBSTEPS", "1 to 1000 sub-steps per image");
  check(p.subpixels >= 0 && p.subpixels <= 8, "SUBPIXELS",
        "1 to 8 sampling points per pixel along each axis (0: as the spots need)");
  for (int n : p.crystal_cells) check(n >= 1 && n <= 100000, "CRYSTAL_CELLS", "1 to 100000 cells");
  check(nonneg(p.mosaic_deg) && p.mosaic_deg <= 10.0, "MOSAIC", "0 to 10 degrees");
  check(p.domains >= 1 && p.domains <= 10000, "DOMAINS", "1 to 10000 blocks");
  for (double f : p.mosaic_axes)
    check(nonneg(f) && f * p.mosaic_deg <= 10.0, "MOSAIC_AXES",
          "factors must not be negative, nor make a width above 10 degrees");
  if (p.mosaic_model == MosaicModel::mixture) {
    check(p.mixture_fraction >= 0.0 && p.mixture_fraction <= 1.0, "MOSAIC_MODEL",
          "the mixture's fraction must lie between 0 and 1");
    check(pos(p.mixture_ratio) && p.mixture_ratio * p.mosaic_deg <= 10.0, "MOSAIC_MODEL",
          "the mixture's ratio must be positive and its width at most 10 degrees");
  }
  check(p.polarisation_fraction >= 0.0 && p.polarisation_fraction <= 1.0, "POLARISATION",
        "the fraction must lie between 0 and 1");
  check(std::hypot(p.polarisation_axis[0], p.polarisation_axis[1]) > 1e-6, "POLARISATION",
        "the electric-vector axis must not lie along the beam");
  check(nonneg(p.background), "BACKGROUND", "must not be negative");
  check(pos(p.ring_d) && pos(p.ring_fwhm) && nonneg(p.ring_peak), "WATER_RING",
        "spacing and width must be positive, the peak not negative");
  check(pos(p.gain), "GAIN", "must be positive");
  check(nonneg(p.pedestal), "PEDESTAL", "must not be negative");
  check(nonneg(p.read_noise), "READ_NOISE", "must not be negative");
  check(nonneg(p.psf_sigma) && p.psf_sigma <= 20.0, "PSF", "the sigma must lie between 0 and 20 pixels");
  check(p.psf_tail_fraction >= 0.0 && p.psf_tail_fraction < 1.0, "PSF",
        "the tail's fraction must lie between 0 and 1");
  check(p.psf_tail_fraction == 0.0 || (p.psf_sigma > 0.0 && p.psf_tail_sigma >= p.psf_sigma &&
                                       p.psf_tail_sigma <= 20.0),
        "PSF", "the tail's sigma must lie between the core's and 20 pixels");
  check(p.overload > 0.0 && p.overload <= 65535.0, "OVERLOAD", "must lie between 0 and 65535");
  check(pos(p.d_min), "RESOLUTION", "must be positive");
  check(p.d_max <= 0.0 || p.d_max > p.d_min, "RESOLUTION",
        "the low-resolution limit must exceed the high one");
  check(nonneg(p.mean_intensity), "MEAN_INTENSITY", "must not be negative");
  check(std::isfinite(p.wilson_b), "WILSON_B", "not a number");
  check(pos(p.max_rocking_deg), "MAX_ROCKING", "must be positive");
  sim::check_image_factors(p);
  for (double b : p.image_b) check(std::abs(b) <= 1000.0, "IMAGE_B", "-1000 to 1000 A^2");
  if (p.u_matrix) {
    const Mat3 utu = mat_mul(sim::transpose(*p.u_matrix), *p.u_matrix);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        check(std::abs(utu[i][j] - (i == j ? 1.0 : 0.0)) < 1e-4, "UMATRIX", "not a rotation");
    check(sim::det(*p.u_matrix) > 0.0, "UMATRIX", "the determinant is negative");
  }
}

}  // namespace

void check_render_params(const RenderParams& p) { check_params(p); }

double image_factor(const RenderParams& p, int image, double d) { return sim::planted_factor(p, image, d); }

// One block's crossing of the sphere for a reflection: the angle (radians;
// NaN when the block's lattice point never reaches the sphere) and the half
// width of the phi range in which it is rendered.
struct BlockCrossing {
  double phi = 0.0;
  double half_window = 0.0;
  double pl = 0.0;  // P L at the crossing
};

// The continuous model's lattice point of one reflection: exp(-|L d|^2) for
// an offset d from the point (reciprocal space, the mean orientation at
// phi 0), its amplitude against that of a block, its largest standard
// deviation and the rocking curve's width at the crossing.
struct SmoothPoint {
  Mat3 l{};
  Vec3 centre{};  // L h
  double amp = 1.0;
  double sigma_q = 0.0;
  double sigma_phi = 0.0;  // radians
};

// One reflection crossing the sphere (the mean orientation's crossing).
struct Crossing {
  int h = 0, k = 0, l = 0;
  double d = 0.0, f2 = 0.0;
  double phi = 0.0;              // radians
  double sigma_shape_phi = 0.0;  // rocking width from the shape transform, radians
  int first = 0, last = -1;      // 0-based images any block's window touches
  std::size_t block0 = 0;        // its first BlockCrossing
  int smooth = -1;               // its SmoothPoint (the continuous model)
  std::vector<double> photons;   // rendered photons on images first..last
};

// One block and sub-step of a reflection on the image being rendered, with
// its pixel box (inclusive).
struct Piece {
  int block = 0, step = 0;
  int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
};

struct RunState {
  RenderParams p;
  Mat3 u{}, ub{};
  std::vector<Mat3> block_rot;     // R_d
  std::vector<Mat3> block_direct;  // M_d = (R_d UB)^-1
  int n_blocks = 0;                // DOMAINS; 1 for the continuous model
  double mosaic_true_deg = 0.0;
  Vec3 mosaic_true_axes{};
  // how far the blocks reach: the normal width the windows are set with
  // (the widest axis's) and the largest block rotation (radians)
  double sigma_reach = 0.0, max_tilt = 0.0;
  Mat3 shape_cov{};   // covariance of |G|^2 in q (mean orientation, phi 0)
  Mat3 mosaic_cov{};  // covariance of the continuous model's rotation vector
  double n_cells = 0.0, v_cell = 0.0;
  std::vector<SmoothPoint> smooth;
  Vec3 crystal_size{};
  double weight[3] = {0, 0, 0};  // pi N_i^2
  double sigma_q = 0.0;          // largest standard deviation of |G|^2 in q, 1/A
  int sub = 2;                   // sampling points per pixel along each axis
  double spot_sd_px = 0.0;       // a block spot's narrowest SD on the detector, pixels
  double scale = 0.0;            // V_cell / (lambda^3 n_blocks) * N
  Vec3 e1{}, e2{};               // polarisation axes (fraction f along e1)
  double step_rad = 0.0;         // sub-step width
  std::vector<float> bg;
  std::vector<Crossing> crossings;
  std::vector<BlockCrossing> blocks;
  long long evaluations = 0;
  // scratch of one reflection on one image
  std::vector<Piece> pieces;
  std::vector<double> patch_q, patch_w, patch_acc;

  // Unit vector of the direction through the detector point (x, y) mm from
  // the origin, and the solid angle of a square of side h about it.
  Vec3 point_direction(double x_mm, double y_mm, double h, double& solid_angle) const {
    const double x = x_mm - p.beam_x_mm;
    const double y = y_mm - p.beam_y_mm;
    const double r2 = x * x + y * y + p.distance_mm * p.distance_mm;
    const double inv = 1.0 / std::sqrt(r2);
    solid_angle = h * h * p.distance_mm * inv * inv * inv;
    return {x * inv, y * inv, p.distance_mm * inv};
  }
  // The direction through the centre of pixel (ix, iy), and its solid angle.
  Vec3 pixel_direction(int ix, int iy, double& solid_angle) const {
    return point_direction((ix + 0.5) * p.pixel_size, (iy + 0.5) * p.pixel_size, p.pixel_size, solid_angle);
  }
  // The same for the sampling point (jx, jy) of the grid of subpixels x
  // subpixels points per pixel (the centre of its share of the pixel), with
  // that share's solid angle.
  Vec3 sample_direction(int jx, int jy, double& solid_angle) const {
    const double h = p.pixel_size / sub;
    return point_direction((jx + 0.5) * h, (jy + 0.5) * h, h, solid_angle);
  }
  double polarisation(const Vec3& s) const {
    const double a = dot(e1, s), b = dot(e2, s);
    const double f = p.polarisation_fraction;
    return f * (1.0 - a * a) + (1.0 - f) * (1.0 - b * b);
  }
  // Signed distance of the reciprocal vector r from the Ewald sphere.
  double sphere_distance(const Vec3& r) const {
    const double inv = 1.0 / p.wavelength;
    return norm(Vec3{r[0], r[1], r[2] + inv}) - inv;
  }
  // The scattered direction nearest the reciprocal vector r (on the sphere
  // through r + s0), its detector position in pixel coordinates; false when
  // it points away from the detector.
  bool project(const Vec3& r, double& px, double& py, double& cos2t) const {
    const Vec3 s{r[0], r[1], r[2] + 1.0 / p.wavelength};
    const double n = norm(s);
    cos2t = s[2] / n;
    if (cos2t < kMinCos) return false;
    px = (p.beam_x_mm + p.distance_mm * s[0] / s[2]) / p.pixel_size;
    py = (p.beam_y_mm + p.distance_mm * s[1] / s[2]) / p.pixel_size;
    return true;
  }

  void setup_crystal();
  void draw_blocks();
  SmoothPoint smooth_point(const Vec3& r0) const;
  void setup_background();
  void add_crossings();
  void render_reflection(Crossing& c, int image, std::vector<float>& img);
};

void RunState::setup_crystal() {
  u = p.u_matrix ? *p.u_matrix : sim::u_from_angles(p.rotation_deg);
  ub = mat_mul(u, sim::b_matrix(p.cell));
  const Mat3 direct = sim::inverse(ub);  // rows a, b, c
  const double v_cell = std::abs(sim::det(direct));
  double n_cells = 1.0;
  Mat3 cov{};
  for (int i = 0; i < 3; ++i) {
    const double n = p.crystal_cells[i];
    n_cells *= n;
    weight[i] = kPi * n * n;
    crystal_size[i] = n * norm(direct[i]);
    // |G|^2 along index i is a Gaussian of standard deviation 1 / (N sqrt(2 pi)).
    const double s2 = 1.0 / (2.0 * kPi * n * n);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) cov[a][b] += s2 * ub[a][i] * ub[b][i];
  }
  sigma_q = std::sqrt(largest_eigenvalue(cov));
  shape_cov = cov;
  // The sampling: a Gaussian of SD s sampled every h sums to its integral
  // within 2 exp(-2 pi^2 s^2 / h^2) of it, by where it falls on the grid.
  // A block's spot is narrowest at the beam (the flat detector's obliquity
  // only widens it), s = the shape transform's smallest SD times lambda times
  // the distance; 2 x 2 points a pixel hold the error below 0.2 % down to
  // s = 0.3 pixel, but on large pixels close to a crystal of small blocks
  // the spot's photons came out tens of per cent off. Unless SUBPIXELS is
  // given, spots narrower than 0.225 pixel get enough points for s / h of
  // 0.62 (an error below 10^-3), up to 8.
  spot_sd_px = std::sqrt(std::max(0.0, eigenvalue(cov, true))) * p.wavelength * p.distance_mm / p.pixel_size;
  sub = p.subpixels > 0 ? p.subpixels : kDefaultSubpixels;
  if (p.subpixels == 0 && spot_sd_px * kDefaultSubpixels < kRaiseSubpixels)
    sub = std::min(kMaxSubpixels, static_cast<int>(std::ceil(kTargetSubpixelSd / std::max(spot_sd_px, 1e-9))));
  this->n_cells = n_cells;
  this->v_cell = v_cell;
  n_blocks = p.mosaic_model == MosaicModel::continuous ? 1 : p.domains;
  const double lam = p.wavelength;
  scale = v_cell / (lam * lam * lam * n_blocks) * n_cells;
  draw_blocks();

  Vec3 e = p.polarisation_axis;
  e[2] = 0.0;
  const double en = norm(e);
  e1 = {e[0] / en, e[1] / en, 0.0};
  e2 = cross(Vec3{0, 0, 1}, e1);
  step_rad = p.osc_width_deg * kDeg / p.substeps;
}

void RunState::draw_blocks() {
  const double fwhm = p.mosaic_deg * kDeg;
  const double sigma = fwhm / kFwhmPerSigma;
  const Vec3& f = p.mosaic_axes;
  sigma_reach = sigma * std::max({f[0], f[1], f[2]});
  if (p.mosaic_model == MosaicModel::continuous) {
    // one lattice point per reflection, spread by the orientations' covariance
    // U diag(sigma f)^2 U^T (laboratory frame at phi 0)
    Mat3 d{};
    for (int i = 0; i < 3; ++i) d[i][i] = sigma * f[i] * sigma * f[i];
    mosaic_cov = mat_mul(u, mat_mul(d, sim::transpose(u)));
    block_rot.push_back(rotation_from_vector(Vec3{0, 0, 0}));
    block_direct.push_back(sim::inverse(ub));
    for (int i = 0; i < 3; ++i) mosaic_true_axes[i] = p.mosaic_deg * f[i];
    mosaic_true_deg = p.mosaic_deg * std::sqrt((f[0] * f[0] + f[1] * f[1] + f[2] * f[2]) / 3.0);
    return;
  }
  // Block orientations: rotation vectors drawn once, re-centred on the mean.
  // An isotropic normal spread is the same in any frame: it is drawn in the
  // laboratory frame, as it always was, so that its runs render as before;
  // the other models are drawn about the crystal's axes.
  const bool lab = p.mosaic_model == MosaicModel::gaussian && f[0] == 1.0 && f[1] == 1.0 && f[2] == 1.0;
  sim::Rng rng(sim::stream_seed(p.seed, 22));
  auto component = [&](double wide) {
    switch (p.mosaic_model) {
      case MosaicModel::uniform:
        return fwhm * (rng.uniform() - 0.5);
      case MosaicModel::cauchy:
        for (;;) {
          const double x = 0.5 * fwhm * std::tan(kPi * (rng.uniform() - 0.5));
          if (std::abs(x) <= kCauchyCutFwhm * fwhm) return x;
        }
      default:
        return wide * sigma * rng.normal();
    }
  };
  std::vector<Vec3> w(static_cast<std::size_t>(p.domains));
  Vec3 mean{0, 0, 0};
  for (Vec3& v : w) {
    const double wide =
        p.mosaic_model == MosaicModel::mixture && rng.uniform() < p.mixture_fraction ? p.mixture_ratio : 1.0;
    for (int i = 0; i < 3; ++i) v[i] = component(wide) * (lab ? 1.0 : f[i]);
    if (!lab) v = mat_vec(u, v);
    for (int i = 0; i < 3; ++i) mean[i] += v[i] / p.domains;
  }
  double sum2 = 0.0;
  Vec3 axes2{0, 0, 0};
  const Mat3 ut = sim::transpose(u);
  for (Vec3& v : w) {
    for (int i = 0; i < 3; ++i) v[i] -= mean[i];
    sum2 += dot(v, v);
    const Vec3 vc = mat_vec(ut, v);
    for (int i = 0; i < 3; ++i) axes2[i] += vc[i] * vc[i];
    max_tilt = std::max(max_tilt, norm(v));
    const Mat3 r = rotation_from_vector(v);
    block_rot.push_back(r);
    block_direct.push_back(sim::inverse(mat_mul(r, ub)));
  }
  mosaic_true_deg = kFwhmPerSigma * std::sqrt(sum2 / (3.0 * p.domains)) / kDeg;
  for (int i = 0; i < 3; ++i) mosaic_true_axes[i] = kFwhmPerSigma * std::sqrt(axes2[i] / p.domains) / kDeg;
}

// The continuous model's point of the reciprocal vector r0: the shape's
// covariance plus that of w x r0 = -[r0]x w, whose covariance is
// [r0]x S [r0]x^T; exp(-d^T P d) with P = C^-1 / 2 = L^T L (Cholesky).
SmoothPoint RunState::smooth_point(const Vec3& r0) const {
  const Mat3 k{Vec3{0, -r0[2], r0[1]}, Vec3{r0[2], 0, -r0[0]}, Vec3{-r0[1], r0[0], 0}};
  const Mat3 cm = mat_mul(k, mat_mul(mosaic_cov, sim::transpose(k)));
  Mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[i][j] = shape_cov[i][j] + cm[i][j];
  const Mat3 pm = scaled(sim::inverse(c), 0.5);
  // P = G G^T with G lower triangular; L = G^T
  Mat3 g{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j <= i; ++j) {
      double v = pm[i][j];
      for (int m = 0; m < j; ++m) v -= g[i][m] * g[j][m];
      g[i][j] = i == j ? std::sqrt(std::max(v, 1e-300)) : v / g[j][j];
    }
  }
  SmoothPoint sp;
  sp.l = sim::transpose(g);
  sp.centre = mat_vec(sp.l, r0);
  // the block's integral is 1 / (N V_cell), this point's pi^1.5 / det L
  sp.amp = g[0][0] * g[1][1] * g[2][2] / (std::pow(kPi, 1.5) * n_cells * v_cell);
  sp.sigma_q = std::sqrt(largest_eigenvalue(c));
  return sp;
}

void RunState::setup_background() {
  bg.assign(static_cast<std::size_t>(p.nx) * p.ny, 0.0f);
  const double solid0 = p.pixel_size * p.pixel_size / (p.distance_mm * p.distance_mm);
  const double ring_q = 1.0 / p.ring_d;
  const double ring_s = p.ring_fwhm / kFwhmPerSigma;
  for (int iy = 0; iy < p.ny; ++iy) {
    for (int ix = 0; ix < p.nx; ++ix) {
      double solid = 0.0;
      const Vec3 s = pixel_direction(ix, iy, solid);
      // |q| = 2 sin(theta) / lambda
      const double q = std::sqrt(std::max(0.0, 2.0 - 2.0 * s[2])) / p.wavelength;
      const double z = (q - ring_q) / ring_s;
      const double level = p.background + p.ring_peak * std::exp(-0.5 * z * z);
      bg[static_cast<std::size_t>(iy) * p.nx + ix] =
          static_cast<float>(level * solid / solid0 * polarisation(s));
    }
  }
}

void RunState::add_crossings() {
  sim::SpaceGroup group(p.space_group);
  const double lam = p.wavelength;
  const double rmax2 = 1.0 / (p.d_min * p.d_min);
  const double rmin2 = p.d_max > 0.0 ? 1.0 / (p.d_max * p.d_max) : 0.0;
  const double phi_lo = p.phi_start_deg * kDeg;
  const double width = p.osc_width_deg * kDeg;
  const double phi_hi = phi_lo + width * p.n_images;
  // the blocks' reach: the widest axis's normal width, or the largest
  // rotation drawn over eight of those (a Cauchy spread's far blocks)
  const double sigma_mos = std::max(sigma_reach, max_tilt / 8.0);
  const bool continuous = p.mosaic_model == MosaicModel::continuous;
  const double max_rock = p.max_rocking_deg * kDeg;
  const Mat3 direct = sim::inverse(ub);
  int hmax[3];
  for (int i = 0; i < 3; ++i) hmax[i] = static_cast<int>(norm(direct[i]) / p.d_min) + 1;
  const double candidates = (2.0 * hmax[0] + 1) * (2.0 * hmax[1] + 1) * (2.0 * hmax[2] + 1);
  check(candidates < 2.0e8, "RESOLUTION", "the cell and limit give too many reflections");

  // The crossing angles of the reciprocal vector r0 (at phi 0): r_z(phi) =
  // rho cos(phi + alpha) must equal -lambda |r|^2 / 2.
  auto roots = [&](const Vec3& r0, double& a, double& b) {
    const double rho = std::hypot(r0[0], r0[2]);
    if (rho <= 0.0) return false;
    const double c = -lam * dot(r0, r0) / (2.0 * rho);
    if (std::abs(c) >= 1.0) return false;
    const double alpha = std::atan2(r0[0], r0[2]), ac = std::acos(c);
    a = ac - alpha;
    b = -ac - alpha;
    return true;
  };
  // Lorentz factor, polarisation, sin(2 theta) and cos(2 theta) at phi.
  auto factors = [&](const Vec3& r0, double phi, double& l, double& pl, double& sin2t,
                     double& cos2t) {
    const Vec3 r = mat_vec(sim::rot_y(phi), r0);
    const Vec3 s{r[0] * lam, r[1] * lam, r[2] * lam + 1.0};  // unit scattered direction
    l = 1.0 / std::max(std::abs(s[0]), 1e-12);
    pl = polarisation(s) * l;
    cos2t = s[2];
    sin2t = std::sqrt(std::max(0.0, 1.0 - cos2t * cos2t));
  };

  for (int h = -hmax[0]; h <= hmax[0]; ++h) {
    for (int k = -hmax[1]; k <= hmax[1]; ++k) {
      for (int l = -hmax[2]; l <= hmax[2]; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        const Vec3 hkl{double(h), double(k), double(l)};
        const Vec3 r0 = mat_vec(ub, hkl);
        const double r2 = dot(r0, r0);
        if (r2 > rmax2 || r2 <= rmin2) continue;
        double ra = 0, rb = 0;
        if (!roots(r0, ra, rb)) continue;
        if (CSym::ccp4spg_is_sysabs(group.sp, h, k, l)) continue;
        double f2 = -1.0;
        SmoothPoint sp;
        if (continuous) sp = smooth_point(r0);
        for (const double phi0 : {ra, rb}) {
          double lor = 0, pl = 0, sin2t = 0, cos2t = 0;
          factors(r0, phi0, lor, pl, sin2t, cos2t);
          if (cos2t < kMinCos) continue;
          const double s_shape = (continuous ? sp.sigma_q : sigma_q) * lam * lor;
          const double s_mos = sigma_mos * sin2t * lor;
          if (std::max(s_shape, s_mos) > max_rock) continue;
          // A first look at the detector: the spread of the blocks moves the
          // spot by at most about twice their tilt.
          double px = 0, py = 0, c2 = 0;
          if (!project(mat_vec(sim::rot_y(phi0), r0), px, py, c2)) continue;
          const double margin =
              (2.0 + 16.0 * sigma_mos * p.distance_mm / (c2 * c2)) / p.pixel_size;
          if (px < -margin || py < -margin || px > p.nx + margin || py > p.ny + margin) continue;
          const double bound = 8.0 * s_mos + 7.0 * s_shape + 2.0 * step_rad;
          const double turn0 = std::ceil((phi_lo - bound - phi0) / (2.0 * kPi));
          for (double turn = turn0;; turn += 1.0) {
            const double phic = phi0 + 2.0 * kPi * turn;
            if (phic - bound > phi_hi) break;
            Crossing c;
            c.h = h;
            c.k = k;
            c.l = l;
            c.d = 1.0 / std::sqrt(r2);
            c.phi = phic;
            c.sigma_shape_phi = s_shape;
            c.block0 = blocks.size();
            double lo = std::numeric_limits<double>::infinity(), hi = -lo;
            for (int d = 0; d < n_blocks; ++d) {
              const Vec3 rd = mat_vec(block_rot[static_cast<std::size_t>(d)], r0);
              BlockCrossing b;
              b.phi = std::numeric_limits<double>::quiet_NaN();
              double da = 0, db = 0;
              if (roots(rd, da, db)) {
                // the root of this block next to the mean orientation's crossing
                auto nearest = [&](double x) {
                  return x + 2.0 * kPi * std::round((phic - x) / (2.0 * kPi));
                };
                da = nearest(da);
                db = nearest(db);
                const double phid = std::abs(da - phic) < std::abs(db - phic) ? da : db;
                double ld = 0, pld = 0, s2 = 0, c2d = 0;
                factors(rd, phid, ld, pld, s2, c2d);
                if (c2d >= kMinCos) {
                  b.phi = phid;
                  b.pl = pld;
                  b.half_window = kSigmas * (continuous ? sp.sigma_q : sigma_q) * lam * ld + step_rad;
                  lo = std::min(lo, phid - b.half_window);
                  hi = std::max(hi, phid + b.half_window);
                }
              }
              blocks.push_back(b);
            }
            c.first = std::max(0, static_cast<int>(std::floor((lo - phi_lo) / width)));
            c.last = std::min(p.n_images - 1, static_cast<int>(std::floor((hi - phi_lo) / width)));
            if (!(lo < hi) || c.first > c.last) {
              blocks.resize(c.block0);
              continue;
            }
            if (f2 < 0.0) {
              int ha = h, ka = k, la = l;
              CSym::ccp4spg_put_in_asu(group.sp, h, k, l, &ha, &ka, &la);
              const bool centric = CSym::ccp4spg_is_centric(group.sp, h, k, l) == 1;
              // 1/d^2 of the asymmetric-unit indices, so that mates agree to the bit
              const double s2 = dot(mat_vec(ub, Vec3{double(ha), double(ka), double(la)}),
                                    mat_vec(ub, Vec3{double(ha), double(ka), double(la)}));
              const double mean = p.mean_intensity * std::exp(-p.wilson_b * s2 / 2.0);
              f2 = sim::wilson_draw(p.seed, ha, ka, la, centric, mean);
            }
            c.f2 = f2;
            if (continuous) {
              // the rocking curve's width: the point's spread along the
              // sphere's normal s^ at the crossing, over the normal speed
              const Mat3 ry = sim::rot_y(phic);
              const Mat3 cphi = mat_mul(ry, mat_mul(sim::inverse(mat_mul(sim::transpose(sp.l), sp.l)),
                                                    sim::transpose(ry)));
              const Vec3 r = mat_vec(ry, r0);
              const Vec3 sh{r[0] * lam, r[1] * lam, r[2] * lam + 1.0};
              const double var = 0.5 * dot(sh, mat_vec(cphi, sh));
              sp.sigma_phi = std::sqrt(var) * lam * lor;
              c.smooth = static_cast<int>(smooth.size());
              smooth.push_back(sp);
            }
            c.photons.assign(static_cast<std::size_t>(c.last - c.first + 1), 0.0);
            crossings.push_back(std::move(c));
          }
        }
      }
    }
  }
  std::sort(crossings.begin(), crossings.end(),
            [](const Crossing& a, const Crossing& b) { return a.phi < b.phi; });
}

void RunState::render_reflection(Crossing& c, int image, std::vector<float>& img) {
  const double lam = p.wavelength;
  const double phi_lo = p.phi_start_deg * kDeg;
  const int step_lo = image * p.substeps, step_hi = step_lo + p.substeps - 1;
  const Vec3 hkl{double(c.h), double(c.k), double(c.l)};
  const Vec3 r0 = mat_vec(ub, hkl);
  const SmoothPoint* sp = c.smooth >= 0 ? &smooth[static_cast<std::size_t>(c.smooth)] : nullptr;
  const double sq = sp ? sp->sigma_q : sigma_q;

  // step 1: the blocks' sub-steps on this image and their boxes on the grid
  // of sampling points (sub pixels, `sub` to a pixel along each axis)
  const int sub = this->sub;
  const int nsx = p.nx * sub, nsy = p.ny * sub;
  pieces.clear();
  int ux0 = nsx, ux1 = -1, uy0 = nsy, uy1 = -1;
  for (int d = 0; d < n_blocks; ++d) {
    const BlockCrossing& b = blocks[c.block0 + static_cast<std::size_t>(d)];
    if (std::isnan(b.phi)) continue;
    const int j0 = std::max(step_lo, static_cast<int>(std::floor((b.phi - b.half_window - phi_lo) / step_rad)));
    const int j1 = std::min(step_hi, static_cast<int>(std::floor((b.phi + b.half_window - phi_lo) / step_rad)));
    const Vec3 rd = mat_vec(block_rot[static_cast<std::size_t>(d)], r0);
    for (int j = j0; j <= j1; ++j) {
      double xa = 0, ya = 0, ca = 0, xb = 0, yb = 0, cb = 0;
      const double t0 = phi_lo + j * step_rad;
      const Vec3 ra = mat_vec(sim::rot_y(t0), rd), rb = mat_vec(sim::rot_y(t0 + step_rad), rd);
      // the lattice point's distance from the sphere at the sub-step's ends:
      // left out when it stays beyond the cut all through
      const double da = sphere_distance(ra), db = sphere_distance(rb);
      if (da * db > 0.0 && std::min(std::abs(da), std::abs(db)) > kSigmas * sq) continue;
      if (!project(ra, xa, ya, ca) || !project(rb, xb, yb, cb)) continue;
      // the shape transform's reach on the detector: its standard deviation
      // on the sphere, stretched by the flat detector's obliquity, and cut
      // where the lattice point stays off the sphere
      const double c2 = std::min(ca, cb);
      const double dmin = da * db <= 0.0 ? 0.0 : std::min(std::abs(da), std::abs(db)) / sq;
      const double reach = std::sqrt(std::max(0.0, 2.0 * kCut - dmin * dmin));
      const double m = reach * sq * lam * p.distance_mm / (c2 * c2 * p.pixel_size) + 1.5;
      Piece pc;
      pc.block = d;
      pc.step = j;
      // (clamped to the grid before the conversion: a ray near grazing
      // projects far beyond any detector)
      auto cell = [sub](double v, int n) {
        return static_cast<int>(std::floor(std::clamp(v * sub, -1.0, static_cast<double>(n))));
      };
      pc.x0 = std::max(0, cell(std::min(xa, xb) - m, nsx));
      pc.x1 = std::min(nsx - 1, cell(std::max(xa, xb) + m, nsx));
      pc.y0 = std::max(0, cell(std::min(ya, yb) - m, nsy));
      pc.y1 = std::min(nsy - 1, cell(std::max(ya, yb) + m, nsy));
      if (pc.x0 > pc.x1 || pc.y0 > pc.y1) continue;
      ux0 = std::min(ux0, pc.x0);
      ux1 = std::max(ux1, pc.x1);
      uy0 = std::min(uy0, pc.y0);
      uy1 = std::max(uy1, pc.y1);
      pieces.push_back(pc);
    }
  }
  if (pieces.empty()) return;

  // step 2: scattering vector, solid angle times polarisation at each
  // sampling point of the union of the boxes
  const int pw = ux1 - ux0 + 1, ph = uy1 - uy0 + 1;
  const std::size_t npatch = static_cast<std::size_t>(pw) * ph;
  patch_q.resize(3 * npatch);
  patch_w.resize(npatch);
  patch_acc.assign(npatch, 0.0);
  for (int iy = uy0; iy <= uy1; ++iy) {
    for (int ix = ux0; ix <= ux1; ++ix) {
      const std::size_t n = static_cast<std::size_t>(iy - uy0) * pw + (ix - ux0);
      double solid = 0.0;
      const Vec3 s = sample_direction(ix, iy, solid);
      patch_q[3 * n] = s[0] / lam;
      patch_q[3 * n + 1] = s[1] / lam;
      patch_q[3 * n + 2] = (s[2] - 1.0) / lam;
      patch_w[n] = solid * polarisation(s);
    }
  }

  // step 3: each piece's time integral of the shape transform at each
  // sampling point
  // (a block's offset in its fractional indices with the weights pi N_i^2,
  // or the continuous model's whitened offset L d with unit weights)
  const double half = 0.5 * step_rad;
  const double w0 = sp ? 1.0 : weight[0], w1 = sp ? 1.0 : weight[1], w2 = sp ? 1.0 : weight[2];
  const Vec3 centre = sp ? sp->centre : hkl;
  for (const Piece& pc : pieces) {
    const double phij = phi_lo + (pc.step + 0.5) * step_rad;
    const Mat3 back = sim::rot_y(-phij);
    const Mat3& md = sp ? sp->l : block_direct[static_cast<std::size_t>(pc.block)];
    const Mat3 a = mat_mul(md, back);
    const Mat3 bm = scaled(mat_mul(md, mat_mul(kGenerator, back)), -1.0);
    for (int iy = pc.y0; iy <= pc.y1; ++iy) {
      std::size_t n = static_cast<std::size_t>(iy - uy0) * pw + (pc.x0 - ux0);
      // The points a sub-step reaches form a convex region (the minimum over
      // an interval of a convex quadratic): a row is left at the first
      // point beyond it.
      bool inside = false;
      for (int ix = pc.x0; ix <= pc.x1; ++ix, ++n) {
        const double qx = patch_q[3 * n], qy = patch_q[3 * n + 1], qz = patch_q[3 * n + 2];
        const double x0a = a[0][0] * qx + a[0][1] * qy + a[0][2] * qz - centre[0];
        const double x0b = a[1][0] * qx + a[1][1] * qy + a[1][2] * qz - centre[1];
        const double x0c = a[2][0] * qx + a[2][1] * qy + a[2][2] * qz - centre[2];
        const double x1a = bm[0][0] * qx + bm[0][1] * qy + bm[0][2] * qz;
        const double x1b = bm[1][0] * qx + bm[1][1] * qy + bm[1][2] * qz;
        const double x1c = bm[2][0] * qx + bm[2][1] * qy + bm[2][2] * qz;
        const double ca = w0 * x1a * x1a + w1 * x1b * x1b + w2 * x1c * x1c;
        const double cb = w0 * x0a * x1a + w1 * x0b * x1b + w2 * x0c * x1c;
        const double cc = w0 * x0a * x0a + w1 * x0b * x0b + w2 * x0c * x0c;
        double integral = 0.0;
        if (ca > 1e-300) {
          // most pixels fail already at the lowest exponent over all time,
          // cc - cb^2 / ca > cut (tested without the division)
          if (cc * ca - cb * cb > kCut * ca) {
            if (inside) break;
            continue;
          }
          const double tmin = -cb / ca;
          const double emin = cc - cb * cb / ca;
          const double outside = std::max(0.0, std::abs(tmin) - half);
          if (emin + ca * outside * outside > kCut) {
            if (inside) break;
            continue;
          }
          const double sa = std::sqrt(ca);
          integral = 0.5 * std::sqrt(kPi / ca) * gauss_span(emin, sa * (-half - tmin), sa * (half - tmin));
        } else {
          if (cc > kCut) {
            if (inside) break;
            continue;
          }
          integral = std::exp(-cc) * step_rad;
        }
        inside = true;
        ++evaluations;
        patch_acc[n] += integral;
      }
    }
  }

  // step 4: into the image with the image's planted factor, and the
  // reflection's photons on it before that factor
  const double f = c.f2 * scale * (sp ? sp->amp : 1.0);
  const double planted = image_factor(p, image, c.d);
  // (each pixel the sum over its sampling points, each weighted by its
  // share of the pixel's solid angle)
  double total = 0.0;
  for (int iy = uy0; iy <= uy1; ++iy) {
    float* row = img.data() + static_cast<std::size_t>(iy / sub) * p.nx;
    for (int ix = ux0; ix <= ux1; ++ix) {
      const std::size_t n = static_cast<std::size_t>(iy - uy0) * pw + (ix - ux0);
      if (patch_acc[n] == 0.0) continue;
      const double v = f * patch_w[n] * patch_acc[n];
      row[ix / sub] += static_cast<float>(v * planted);
      total += v;
    }
  }
  c.photons[static_cast<std::size_t>(image - c.first)] = total;
}

RunRenderer::RunRenderer(const RenderParams& p) : s_(new RunState) {
  try {
    check_params(p);
    s_->p = p;
    s_->setup_crystal();
    s_->setup_background();
    s_->add_crossings();
  } catch (...) {
    delete s_;
    throw;
  }
}

RunRenderer::~RunRenderer() { delete s_; }

const RenderParams& RunRenderer::params() const { return s_->p; }

const std::vector<float>& RunRenderer::background() const { return s_->bg; }

long long RunRenderer::evaluations() const { return s_->evaluations; }

std::vector<float> RunRenderer::expected_image(int image) {
  check(image >= 0 && image < s_->p.n_images, "image", "index outside the run");
  std::vector<float> img = s_->bg;
  s_->evaluations = 0;
  for (Crossing& c : s_->crossings) {
    if (image < c.first || image > c.last) continue;
    s_->render_reflection(c, image, img);
  }
  return img;
}

namespace {

// The normalised taps of a Gaussian of SD sigma pixels, to 4 SD (at least one
// pixel either side), each the Gaussian's integral over the pixel.
std::vector<double> gaussian_taps(double sigma) {
  const int r = std::max(1, static_cast<int>(std::ceil(4.0 * sigma)));
  std::vector<double> t(static_cast<std::size_t>(2 * r + 1));
  const double k = 1.0 / (std::sqrt(2.0) * sigma);
  double sum = 0.0;
  for (int i = -r; i <= r; ++i) {
    const double v = 0.5 * (std::erf((i + 0.5) * k) - std::erf((i - 0.5) * k));
    t[static_cast<std::size_t>(i + r)] = v;
    sum += v;
  }
  for (double& v : t) v /= sum;
  return t;
}

// Separable convolution of an nx x ny image with the same taps along x and y;
// what the taps carry past an edge is lost, as it is off the detector.
void convolve_separable(std::vector<double>& img, int nx, int ny, const std::vector<double>& taps) {
  const int r = static_cast<int>(taps.size() / 2);
  std::vector<double> line(static_cast<std::size_t>(std::max(nx, ny)));
  for (int y = 0; y < ny; ++y) {
    double* row = img.data() + static_cast<std::size_t>(y) * nx;
    std::fill(line.begin(), line.begin() + nx, 0.0);
    for (int x = 0; x < nx; ++x) {
      if (row[x] == 0.0) continue;
      for (int j = std::max(-r, -x); j <= std::min(r, nx - 1 - x); ++j)
        line[static_cast<std::size_t>(x + j)] += row[x] * taps[static_cast<std::size_t>(j + r)];
    }
    std::copy(line.begin(), line.begin() + nx, row);
  }
  for (int x = 0; x < nx; ++x) {
    std::fill(line.begin(), line.begin() + ny, 0.0);
    for (int y = 0; y < ny; ++y) {
      const double v = img[static_cast<std::size_t>(y) * nx + x];
      if (v == 0.0) continue;
      for (int j = std::max(-r, -y); j <= std::min(r, ny - 1 - y); ++j)
        line[static_cast<std::size_t>(y + j)] += v * taps[static_cast<std::size_t>(j + r)];
    }
    for (int y = 0; y < ny; ++y) img[static_cast<std::size_t>(y) * nx + x] = line[static_cast<std::size_t>(y)];
  }
}

// Spreads each pixel's photons by the detector's point-spread function.
void spread_by_psf(const RenderParams& p, std::vector<double>& photons) {
  std::vector<double> tail;
  if (p.psf_tail_fraction > 0.0) {
    tail = photons;
    convolve_separable(tail, p.nx, p.ny, gaussian_taps(p.psf_tail_sigma));
  }
  convolve_separable(photons, p.nx, p.ny, gaussian_taps(p.psf_sigma));
  if (!tail.empty()) {
    const double f = p.psf_tail_fraction;
    for (std::size_t i = 0; i < photons.size(); ++i) photons[i] = (1.0 - f) * photons[i] + f * tail[i];
  }
}

}  // namespace

std::vector<std::uint16_t> RunRenderer::detector_image(int image,
                                                       const std::vector<float>& expected) const {
  const RenderParams& p = s_->p;
  check(expected.size() == s_->bg.size(), "image", "expected image of the wrong size");
  sim::Rng rng(sim::stream_seed(p.seed, 21, p.first_image + image));
  const double top = std::min(p.overload, 65535.0);
  std::vector<std::uint16_t> out(expected.size());
  const auto count = [&](std::size_t i, double photons) {
    double v = p.gain * photons + p.pedestal;
    if (p.read_noise > 0.0) v += p.read_noise * rng.normal();
    out[i] = static_cast<std::uint16_t>(std::clamp(std::round(v), 0.0, top));
  };
  if (p.psf_sigma <= 0.0) {
    // each pixel's photons and read-out noise drawn in turn (the stream every
    // run rendered without a PSF was drawn in)
    for (std::size_t i = 0; i < expected.size(); ++i) count(i, static_cast<double>(rng.poisson(expected[i])));
    return out;
  }
  std::vector<double> photons(expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) photons[i] = static_cast<double>(rng.poisson(expected[i]));
  spread_by_psf(p, photons);
  for (std::size_t i = 0; i < expected.size(); ++i) count(i, photons[i]);
  return out;
}

RenderTruth RunRenderer::truth() const {
  const RunState& s = *s_;
  RenderTruth t;
  t.params = s.p;
  t.ub = s.ub;
  t.u = s.u;
  t.mosaic_true_deg = s.mosaic_true_deg;
  t.params.subpixels = s.sub;
  t.spot_sd_px = s.spot_sd_px;
  t.mosaic_true_axes = s.mosaic_true_axes;
  t.crystal_size = s.crystal_size;
  for (const Crossing& c : s.crossings) {
    double pl = 0.0, m1 = 0.0, m2 = 0.0;
    int n = 0;
    for (int d = 0; d < s.n_blocks; ++d) {
      const BlockCrossing& b = s.blocks[c.block0 + static_cast<std::size_t>(d)];
      pl += b.pl / s.n_blocks;
      if (std::isnan(b.phi)) continue;
      ++n;
      m1 += b.phi - c.phi;
      m2 += (b.phi - c.phi) * (b.phi - c.phi);
    }
    RenderedReflection r;
    r.h = c.h;
    r.k = c.k;
    r.l = c.l;
    r.d = c.d;
    r.i_true = c.f2;
    r.lp = pl;
    r.intensity = c.f2 * pl;
    const double var = n > 0 ? m2 / n - (m1 / n) * (m1 / n) : 0.0;
    r.phi_deg = c.phi / kDeg;
    r.sigma_phi_deg = c.smooth >= 0 ? s.smooth[static_cast<std::size_t>(c.smooth)].sigma_phi / kDeg
                                    : std::sqrt(std::max(0.0, var) + c.sigma_shape_phi * c.sigma_shape_phi) / kDeg;
    double cos2t = 0;
    s.project(mat_vec(sim::rot_y(c.phi), mat_vec(s.ub, Vec3{double(c.h), double(c.k), double(c.l)})),
              r.x_px, r.y_px, cos2t);
    // the images that hold a measurable part of it
    const double floor_photons = 1e-7 * std::max(r.intensity, 1e-30);
    int a = -1, b = -1;
    for (int i = c.first; i <= c.last; ++i) {
      if (c.photons[static_cast<std::size_t>(i - c.first)] > floor_photons) {
        if (a < 0) a = i;
        b = i;
      }
    }
    if (a < 0 || !(r.intensity > 0.0)) continue;
    r.first_image = s.p.first_image + a;
    r.last_image = s.p.first_image + b;
    for (int i = a; i <= b; ++i)
      r.fractions.push_back(c.photons[static_cast<std::size_t>(i - c.first)] / r.intensity);
    t.reflections.push_back(std::move(r));
  }
  return t;
}

}  // namespace kyp::render
