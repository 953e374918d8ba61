#include "postrefl.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "blocks.hpp"
#include "cell.hpp"
#include "crystal.hpp"
#include "limits.hpp"
#include "oriset.hpp"
#include "postref_settings.hpp"
#include "reflist.hpp"
#include "rocking.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/images/image_state.hpp"

namespace rav::geometry {

namespace {
constexpr double kDeg = 0.017453292519943295;
// Observations the pool must hold before the lattice point's extent is refined.
constexpr std::size_t kRlpMinObs = 50;
// A pool whose fractions hardly fix the cell: the largest relative move of a
// cell parameter kept from it (beyond it the run stops where the pool does
// fix the cell), and the relative SD of a cell edge above which it does not.
constexpr double kLoosePoolMaxMove = 0.1;
constexpr double kLoosePoolRelSd = 0.02;
// Reflections a pooled image's fractions must come from for it to have
// missetting angles of its own.
constexpr std::ptrdiff_t kOwnAnglesMin = 10;
// Cycles of the cell refined from the run so far when it starts where the
// last one ended: it goes on converging from image to image.
constexpr int kRunCellCycles = 2;
// A lone image's cell is not kept when the refined rocking width is below
// this part of the width its partials were measured with (see postrefl_refine).
constexpr double kHeldWidthRatio = 0.8;
// With FIXED the angle about the beam is kept from a pool's refinement only
// where its SD stays below this (degrees); else the pool is refined again
// with it held. The fractions see that angle only through how a rotation
// about Y and Z changes across phi: from a degree of finely sliced images
// it is not determined (two 0.5 degree images gave it an SD of 0.63 and
// took it 1.2 degrees off, and every later image failed its positional
// refinement), where three 1 degree images of a strong crystal give 0.03
// (on simulated 0.25 degree images an SD of 0.1 still let it go 0.09 off).
constexpr double kFixedAxisMaxSd = 0.05;
// The images' angles count as moved only where they scatter about their
// mean by more than this many times their variances (see refine_run_cell).
constexpr float kMovedScatter = 4.0f;
// The relative move of a cell edge from the cell the images were measured
// with beyond which, during the run, a cell from the images' own angles
// scattering within their errors is not kept (see refine_run_cell).
constexpr double kOwnAnglesCellMove = 0.005;
// The run's cell from the images' own angles is not kept where it lies
// further than this many of its SDs from the one from one orientation (see
// refine_run_cell).
constexpr double kOwnAnglesApart = 8.0;

int nadd_of(const core::Program& p) { return std::clamp(p.run.NADD, 1, NIMAX); }

// Warning switch 13: an image's relative exposure (its background against
// the previous image's) is off 1 by more than 0.05; the first 19 images and
// their ratios are listed, all are counted.
void note_exposure(core::WarnFlags& w, int image, float ratio) {
  w.on[13] = true;
  auto& c = w.ctx;
  ++c.nexposure;
  if (c.exposure_images.size() < 19) {
    c.exposure_images.push_back(image);
    c.exposure_ratios.push_back(ratio);
  }
}
// The beam of the refinement from the crystal's values (full widths).
RefortBeam orient_beam(const Orient& o) {
  RefortBeam beam;
  beam.eta = 2.0 * o.ETA;
  beam.divh = 2.0 * o.DIVH;
  beam.divv = 2.0 * o.DIVV;
  beam.disp = o.DISPERSION;
  beam.corr = o.DELCOR;
  beam.rlp2 = double(o.RLPSIG) * o.RLPSIG;
  return beam;
}

// The start of the refinement's report: what is refined and the starting
// beam (full widths in degrees, as the refinement works with them).
void print_start(core::Units& u, const Orient& o, const Crystal& x) {
  int nang = 0;
  for (std::size_t k = 3; k < 6; ++k)
    if (x.LCON[k] == -1) ++nang;
  u.msgf("   No. of refined cell angles       %3d", nang);
  const double deg2 = 2.0 / kDeg;
  if (!o.SYNCHROTRON) {
    u.msg("   Conventional source geometry");
    u.msgf("   Effective mosaic spread(DEG)     %8.6f", o.ETA * deg2);
    u.msgf("   Horizontal beam diverg (DEG)     %8.6f", o.DIVH * deg2);
    u.msgf("   Vertical beam diverg  (DEG)      %8.6f", o.DIVV * deg2);
    u.msgf("   Spectral dispersion              %8.6f", double(o.DISPERSION));
  } else {
    u.msg("   Synchrotron source geometry ");
    u.msgf("   Mosaic spread (DEG)              %8.6f", o.ETA * deg2);
    u.msgf("   Horizontal beam diverg (DEG)     %8.6f", o.DIVH * deg2);
    u.msgf("   Vertical beam diverg  (DEG)      %8.6f", o.DIVV * deg2);
    u.msgf("   Conventional spectral dispersion %8.6f", double(o.DISPERSION));
    u.msgf("   Correlated spectral dispersion   %8.6f", double(o.DELCOR));
  }
  u.msgf(" Initial orientation angles (DEG):%10.3f%10.3f%10.3f", double(o.PHIX), double(o.PHIY), double(o.PHIZ));
  u.msgf(" Reciprocal cell dimensions:%10.6f%10.6f%10.6f%10.4f%10.4f%10.4f", x.RCELL[0], x.RCELL[1], x.RCELL[2],
         x.RCELL[3], x.RCELL[4], x.RCELL[5]);
}

// The first angular rejection limit (degrees): three times the widest width.
float rejection_limit(const RefortBeam& beam) {
  const float lim = static_cast<float>(3.0 * std::max({beam.eta, beam.divh, beam.divv}) / kDeg);
  return lim > 0.0f ? lim : 1.0f;
}

// The rocking width of `beam` against that of `before`, as the mean ratio
// of the two curves' standard deviations over the observations' resolutions
// (the divergence taken as the wider of the two; 1 without observations),
// and the largest ratio in `widest`.
double width_ratio(const Crystal& x, const RefortBeam& beam, const RefortBeam& before,
                   const std::vector<PostrefObs>& obs, double* widest = nullptr) {
  double sum = 0.0, most = 1.0;
  int n = 0;
  const auto& a = x.AMAT;
  for (const auto& ob : obs) {
    const double h[3] = {double(ob.h), double(ob.k), double(ob.l)};
    double d2 = 0.0;
    for (size_t i = 0; i < 3; ++i) {
      const double v = a[i] * h[0] + a[i + 3] * h[1] + a[i + 6] * h[2];
      d2 += v * v;
    }
    const double s0 = rocking_sigma(d2, before.eta, std::max(before.divh, before.divv), before.disp, before.rlp2);
    const double s1 = rocking_sigma(d2, beam.eta, std::max(beam.divh, beam.divv), beam.disp, beam.rlp2);
    if (!(s0 > 0.0)) continue;
    sum += s1 / s0;
    most = std::max(most, s1 / s0);
    ++n;
  }
  if (widest) *widest = most;
  return n > 0 ? sum / n : 1.0;
}

// The exposure ratio of an image boundary (see BoundaryExposure) from the
// fractions pooled as its image: each fraction measured across it against
// the one the refined model puts there gives ln(K2 / K1) = logit f_calc -
// logit f_obs. Only fractions within kExposureFracEdge of 0 and 1 (whose
// logits hold), from at least kExposureMinObs reflections; each weighted by
// its logit's variance, its fraction's counting error with a floor for the
// rocking curve's lumps.
constexpr double kExposureFracEdge = 0.05;
constexpr std::size_t kExposureMinObs = 30;
constexpr double kExposureFracFloor = 0.03;
// Rounds of estimate and refinement at the run's end.
constexpr int kExposureRounds = 2;
// Images whose ratios are estimated together (their mean is taken off).
constexpr std::size_t kExposureMinImages = 3;
// The B changes are taken where their mean square exceeds this many times
// their variances (a run of equal exposures gives about 1).
constexpr double kExposureChi2 = 4.0;
// The exposure ratios pull apart the angles each pool refines for its
// images: they are estimated with one orientation while the angles spread
// up to this many times the slippage limit (beyond, the crystal has moved,
// and a ratio and a turn of one image look much alike in its fractions).
constexpr float kExposureSpread = 3.0f;

double logit(double f) { return std::log(f / (1.0 - f)); }

double dstar2_of(const Mat3& a, const PostrefObs& ob) {
  const double h[3] = {double(ob.h), double(ob.k), double(ob.l)};
  double d2 = 0.0;
  for (size_t i = 0; i < 3; ++i) {
    const double v = a[i] * h[0] + a[i + 3] * h[1] + a[i + 6] * h[2];
    d2 += v * v;
  }
  return d2;
}

const BoundaryExposure* exposure_of(const PostrefState& s, int image) {
  for (const auto& e : s.exposure)
    if (e.image == image) return &e;
  return nullptr;
}

// A fraction measured across a boundary of exposure `e`, as it would be at
// equal exposures.
float exposure_corrected(float f, const BoundaryExposure* e, double dst2) {
  if (e == nullptr || !(f > 0.0f && f < 1.0f)) return f;
  const double l = logit(f) + e->shift(dst2);
  return static_cast<float>(1.0 / (1.0 + std::exp(-l)));
}

// Weighted straight line of the points' ln ratios (d*^2, y, weight) on d*^2
// about their weighted mean d*^2, with points beyond 3 SD left out once.
// False with fewer than kExposureMinObs points.
bool fit_exposure(std::vector<std::array<double, 3>>& pts, BoundaryExposure& e) {
  for (int round = 0; round < 2; ++round) {
    if (pts.size() < kExposureMinObs) return false;
    double sw = 0, sx = 0, sy = 0;
    for (const auto& q : pts) {
      sw += q[2];
      sx += q[2] * q[0];
      sy += q[2] * q[1];
    }
    if (!(sw > 0.0)) return false;
    e.ref = sx / sw;
    const double ym = sy / sw;
    double sxx = 0, sxy = 0;
    for (const auto& q : pts) {
      const double dx = q[0] - e.ref;
      sxx += q[2] * dx * dx;
      sxy += q[2] * dx * (q[1] - ym);
    }
    e.b = sxx > 0.0 ? sxy / sxx : 0.0;
    e.a = ym;
    double chi = 0;
    for (const auto& q : pts) {
      const double r = q[1] - e.shift(q[0]);
      chi += q[2] * r * r;
    }
    const double var = chi / static_cast<double>(pts.size() - 2);
    e.sdb = sxx > 0.0 ? std::sqrt(var / sxx) : 0.0;
    e.sda = std::sqrt(var / sw);
    if (round == 1) break;
    std::erase_if(pts, [&](const auto& q) {
      const double r = q[1] - e.shift(q[0]);
      return q[2] * r * r > 9.0 * var;
    });
  }
  return true;
}

// The exposure ratio of each image's boundary estimated from its pooled
// fractions (as measured, `raw`; `image` the image each is pooled as) against
// those the refined model puts there, one orientation for all; the ratios
// replace those held. Returns the number of images whose ratios are taken
// (0: none, and none is held).
int estimate_exposures(PostrefState& s, const Mat3& amat, const RefortBeam& beam,
                       const std::array<float, 3>& miss, std::span<const PostrefObs> pool,
                       std::span<const float> raw, std::span<const int> image) {
  std::vector<int> images(image.begin(), image.end());
  std::sort(images.begin(), images.end());
  images.erase(std::unique(images.begin(), images.end()), images.end());
  std::vector<std::vector<std::array<double, 3>>> pts(images.size());
  for (size_t k = 0; k < pool.size(); ++k) {
    bool used = false;
    double d2 = 0.0;
    const double fc = refort_fraction(amat, miss, beam, pool[k], d2, used);
    const double fo = raw[k];
    if (!used || fc < kExposureFracEdge || fc > 1.0 - kExposureFracEdge || fo < kExposureFracEdge ||
        fo > 1.0 - kExposureFracEdge)
      continue;
    const double g = fo * (1.0 - fo);
    const double sf2 = double(pool[k].sdfrac) * pool[k].sdfrac + kExposureFracFloor * kExposureFracFloor;
    const auto at = std::lower_bound(images.begin(), images.end(), image[k]) - images.begin();
    pts[static_cast<size_t>(at)].push_back({d2, logit(fc) - logit(fo), g * g / sf2});
  }
  std::vector<BoundaryExposure> fits;
  for (size_t j = 0; j < images.size(); ++j) {
    BoundaryExposure e;
    e.image = images[j];
    if (fit_exposure(pts[j], e)) fits.push_back(e);
  }
  // What is common to every boundary is not an exposure ratio (a run whose
  // exposure drifts steadily changes it by little from image to image) but
  // where the rocking curve's shape departs from the model's alike at every
  // boundary: the mean over the images is taken off. Of each ratio only the
  // change of B is taken (the change of scale moves a boundary's fractions
  // much as a turn of its image does, and is left to the angles), and only
  // where the B changes differ from image to image beyond their errors
  // (their mean square over their variances above kExposureChi2): else the
  // fractions stay as measured, their estimates' noise would only move the
  // cell. Each B change taken is shrunk by its error.
  s.exposure.clear();
  s.exposure_chi2 = {-1.0f, -1.0f};
  s.exposure_scale0_chi2 = -1.0f;
  if (fits.size() < kExposureMinImages) return 0;
  double mb = 0.0;
  for (const auto& e : fits) mb += e.b / static_cast<double>(fits.size());
  double chi2 = 0.0;
  for (const auto& e : fits) {
    const double b = e.b - mb;
    chi2 += e.sdb > 0.0 ? b * b / (e.sdb * e.sdb) / static_cast<double>(fits.size()) : 0.0;
  }
  // (the changes of scale, not taken, are judged alike: see exposure_chi2)
  double ma = 0.0, chi2a = 0.0;
  for (const auto& e : fits) ma += e.a / static_cast<double>(fits.size());
  for (const auto& e : fits)
    chi2a += e.sda > 0.0 ? (e.a - ma) * (e.a - ma) / (e.sda * e.sda) / static_cast<double>(fits.size()) : 0.0;
  s.exposure_chi2 = {static_cast<float>(chi2a), static_cast<float>(chi2)};
  double m0 = 0.0, chi2a0 = 0.0;
  for (const auto& e : fits) m0 += (e.a - e.b * e.ref) / static_cast<double>(fits.size());
  for (const auto& e : fits) {
    const double a0 = e.a - e.b * e.ref - m0;
    const double v = e.sda * e.sda + e.sdb * e.sdb * e.ref * e.ref;
    chi2a0 += v > 0.0 ? a0 * a0 / v / static_cast<double>(fits.size()) : 0.0;
  }
  s.exposure_scale0_chi2 = static_cast<float>(chi2a0);
  if (!(chi2 > kExposureChi2)) return 0;
  for (auto e : fits) {
    e.b -= mb;
    const double z2 = e.sdb > 0.0 ? e.b * e.b / (e.sdb * e.sdb) : 1e30;
    e.b *= z2 > 1.0 ? 1.0 - 1.0 / z2 : 0.0;
    e.a = e.b * e.ref;  // (a ratio 1 at d* 0)
    s.exposure.push_back(e);
  }
  return static_cast<int>(fits.size());
}
}  // namespace

void PooledAngles::assign(int nslot) {
  const auto n = static_cast<size_t>(nslot);
  image.assign(n, 0);
  miss.assign(n, {});
  sd.assign(n, {});
  refined.assign(n, 0);
}

bool pooled_missets(const PooledAngles& a, int image, std::array<float, 3>& miss,
                    std::array<float, 3>& sd) {
  size_t best = a.image.size();
  for (size_t j = 0; j < a.image.size(); ++j) {
    const int im = a.image[j];
    if (im == image) {
      best = j;
      break;
    }
    if (im > image && (best == a.image.size() || im < a.image[best])) best = j;
  }
  if (best == a.image.size()) return false;
  miss = a.miss[best];
  sd = a.sd[best];
  return true;
}

bool refined_missets(const PooledAngles& a, int image, std::array<float, 3>& miss,
                     std::array<float, 3>& sd) {
  size_t best = a.image.size();
  int dbest = 0;
  for (size_t j = 0; j < a.image.size() && j < a.refined.size(); ++j) {
    if (!a.refined[j] || a.image[j] <= 0) continue;
    const int dist = std::abs(a.image[j] - image);
    if (best == a.image.size() || dist < dbest || (dist == dbest && a.image[j] > a.image[best])) {
      best = j;
      dbest = dist;
    }
  }
  if (best == a.image.size()) return pooled_missets(a, image, miss, sd);
  miss = a.miss[best];
  sd = a.sd[best];
  return true;
}

bool postref_cell_fixed(const core::Program& p, std::size_t i) {
  return p.block<Crystal>().CELLFIXED || p.block<core::RunDerived>().CELLFIX[i];
}

void fix_cell_codes(const core::Program& p, std::array<int, 6>& lcon) {
  for (std::size_t i = 0; i < 6; ++i)
    if (lcon[i] == -1 && postref_cell_fixed(p, i)) lcon[i] = 0;
}

void postrefl_start_run(core::Program& p) {
  auto& s = p.block<PostrefState>();
  s.slots.assign(static_cast<size_t>(nadd_of(p)), {});
  s.angles.assign(nadd_of(p));
  s.counter = 0;
  s.last_image = -1;
  s.ratio_table.clear();
  s.run.clear();
  s.exposure.clear();
  s.exposure_chi2 = {-1.0f, -1.0f};
  s.exposure_scale0_chi2 = -1.0f;
  s.sofar = {};
  s.width_w = s.width_eta = s.width_rlp = 0.0;
  s.width_n = 0;
  s.by_boundary = false;
  postrefl_start_image(p);
}

void postrefl_start_image(core::Program& p) {
  auto& s = p.block<PostrefState>();
  s.cell_start = p.block<Crystal>().CELL;
  s.image.clear();
  s.overflow = false;
  s.pending = 0;
  s.rej_sd = s.rej_ratio = 0;
}

float fraction_sd(double i1, double sd1, double i2, double sd2) {
  const double t = i1 + i2;
  if (!(t > 0.0)) return 0.0f;
  const double f = i1 / t;
  return static_cast<float>(std::sqrt((1.0 - f) * (1.0 - f) * sd1 * sd1 + f * f * sd2 * sd2) / t);
}

// Each part on its own need not be significant: a cut on the parts keeps a
// small part only where its noise lifts it (and a large one where its
// partner's does), so the fractions of weak sets come out pulled towards
// 0.5, and more at high resolution, where the sets are weak. Nor is the
// window taken on the measured fraction: its noise would carry fractions
// in or out of it alike. The model's fraction decides (it knows no noise),
// and the fraction's error weighs it in the refinement.
bool set_fraction(double a, double sda, double b, double sdb, float fcalc, float sdfac, float fracmin,
                  float fracmax, float& frac, float& sdfrac, bool& weak) {
  const double t = a + b;
  weak = !(t > 0.0) || t < sdfac * std::sqrt(sda * sda + sdb * sdb);
  if (weak) return false;
  frac = static_cast<float>(a / t);
  if (fcalc < fracmin || fcalc > fracmax || !(frac > kFracMeasuredEdge && frac < 1.0f - kFracMeasuredEdge))
    return false;
  sdfrac = fraction_sd(a, sda, b, sdb);
  return true;
}

void add_fraction(core::Program& p, int h, int k, int l, float frac, float phi, int i1, int itot,
                  float bgratio, float sdfrac) {
  auto& s = p.block<PostrefState>();
  if (static_cast<int>(s.image.size()) >= MAXPROBS) {
    if (!s.overflow) {
      auto& u = p.units;
      u.msg(" ** WARNING **");
      u.msg(" Number of reflections available for post-refinement exceeds the total number");
      u.msgf(" that can be stored (%6d).", MAXPROBS);
    }
    s.overflow = true;
    return;
  }
  PostrefState::Obs o;
  o.o = {static_cast<std::int16_t>(h), static_cast<std::int16_t>(k), static_cast<std::int16_t>(l), frac, phi, 1.0f};
  o.o.sdfrac = sdfrac;
  o.i1 = i1;
  o.itot = itot;
  o.bgratio = bgratio;
  s.image.push_back(o);
  auto& u = p.units;
  if (u.debug(DEBUG_POSTREFL) && static_cast<int>(s.image.size()) <= u.DEBUGLEVEL[DEBUG_POSTREFL])
    u.msgf(" POSTREFL partial%6d H,K,L%4d%4d%4d I1,ITOT%8d%8d FRAC%7.3f PHI%8.2f BGRATIO%7.3f",
           static_cast<int>(s.image.size()), h, k, l, i1, itot, static_cast<double>(frac), static_cast<double>(phi),
           static_cast<double>(bgratio));
}

void POSTREFL(core::Program& p, int irec, int intensity, int sd, float background, int h, int k,
              int l) {
  auto& s = p.block<PostrefState>();
  const auto& ps = p.block<PostrefSettings>();
  const float adc = static_cast<float>(p.block<images::ImageState>().set.ADCOFFSET);
  // the first part of a pair is kept
  if (irec != s.pending) {
    s.pending = irec;
    s.pending_i = intensity;
    s.pending_sd = sd;
    s.pending_bg = background - adc;
    return;
  }
  s.pending = 0;
  // the second call carries the total
  if (intensity < ps.SDFAC * sd || s.pending_i < ps.SDFAC * s.pending_sd) {
    ++s.rej_sd;
    return;
  }
  const float first_bg = s.pending_bg;
  const float bgratio = first_bg != 0.0f ? ((background - 2.0f * adc) - first_bg) / first_bg : 0.0f;
  const float frac = intensity != 0 ? static_cast<float>(s.pending_i) / static_cast<float>(intensity) : -1.0f;
  if (frac < ps.FRACMIN || frac > ps.FRACMAX) {
    ++s.rej_ratio;
    return;
  }
  // the second part's variance: the total's less the first part's
  const double sd2 = std::sqrt(std::max(0.0, double(sd) * sd - double(s.pending_sd) * s.pending_sd));
  add_fraction(p, h, k, l, frac, p.block<RotPar>().PHIEND, s.pending_i, intensity, bgratio,
               fraction_sd(s.pending_i, s.pending_sd, double(intensity) - s.pending_i, sd2));
}

namespace {
RunCellOut refine_run_cell(core::Program& p, std::size_t maxobs, bool whole_run, bool one = false);

// Mean square (over the images, less one) of the images' missetting
// angles about their weighted mean in units of their SDs, the largest over
// the three angles; each image's error is the larger of the SDs of its
// angles about Y and Z (the ones it refines of its own). Images without SDs
// are left out: their angles were never refined as their own (an image with
// too few reflections for angles of its own takes the current image's in
// its pools and keeps whatever angles it had before). -1 with fewer than 3
// images with SDs.
float angle_scatter(const std::vector<PostrefState::RunImage>& run) {
  auto has_sd = [](const PostrefState::RunImage& e) { return std::max(e.sd[1], e.sd[2]) > 0.0f; };
  const auto nsd = std::count_if(run.begin(), run.end(), has_sd);
  if (nsd < 3) return -1.0f;
  double worst = 0.0;
  for (size_t k = 0; k < 3; ++k) {
    double sw = 0.0, swm = 0.0;
    for (const auto& e : run) {
      if (!has_sd(e)) continue;
      const double sd = std::max(e.sd[1], e.sd[2]), w = 1.0 / (sd * sd);
      sw += w;
      swm += w * e.miss[k];
    }
    const double mean = swm / sw;
    double chi2 = 0.0;
    for (const auto& e : run) {
      if (!has_sd(e)) continue;
      const double sd = std::max(e.sd[1], e.sd[2]), d = (e.miss[k] - mean) / sd;
      chi2 += d * d;
    }
    worst = std::max(worst, chi2 / static_cast<double>(nsd - 1));
  }
  return static_cast<float>(worst);
}

// The number of reflections an image's fractions come from (`seen` is the
// caller's scratch).
std::ptrdiff_t distinct_reflections(std::span<const PostrefObs> obs, std::vector<std::int32_t>& seen) {
  seen.clear();
  for (const PostrefObs& ob : obs) seen.push_back(pack_hkl(ob.h, ob.k, ob.l));
  std::sort(seen.begin(), seen.end());
  return std::unique(seen.begin(), seen.end()) - seen.begin();
}

// How far the pooled images' angles about Y and Z spread (degrees): the
// last image's `miss` and the others'.
float own_angles_spread(const std::array<float, 3>& miss, std::span<const std::array<float, 3>> others) {
  float spread = 0.0f;
  for (size_t k = 1; k < 3; ++k) {
    float lo = miss[k], hi = miss[k];
    for (const auto& m : others) {
      lo = std::min(lo, m[k]);
      hi = std::max(hi, m[k]);
    }
    spread = std::max(spread, hi - lo);
  }
  return spread;
}
}  // namespace

const PostrefOut& postrefl_refine(core::Program& p, int image) {
  auto& s = p.block<PostrefState>();
  auto& u = p.units;
  auto& o = p.block<Orient>();
  const auto& ps = p.block<PostrefSettings>();
  const int nadd = nadd_of(p);
  if (static_cast<int>(s.slots.size()) != nadd) s.slots.assign(static_cast<size_t>(nadd), {});
  if (static_cast<int>(s.angles.image.size()) != nadd) s.angles.assign(nadd);
  s.out = PostrefOut{};
  // 1: the background-ratio correction of the fractions
  {
    double sum = 0, sum2 = 0;
    int n = 0;
    for (const auto& ob : s.image)
      if (ob.bgratio != 0.0f) {
        sum += ob.bgratio;
        sum2 += double(ob.bgratio) * ob.bgratio;
        ++n;
      }
    double ratio = 1.0;
    if (n > 0) {
      const double m = sum / n, sd = n > 1 ? std::sqrt(std::max(0.0, (sum2 - n * m * m) / (n - 1))) : 0.0;
      u.msgf(" For the%6d measurements the ratio of the background (second/first) is%7.3f with sigma%7.3f", n, m,
             sd);
      if (sd > 0 && m / sd > 20.0) ratio = m;
    }
    if (ratio == 0.0) {
      u.msg(" fatal error, ratio = 0.0 in postrefl");
      core::STOPRUN(p);
    }
    if (std::fabs(ratio - 1.0) > 0.05) {
      u.msgf(" Intensity ratios have been modified using RATIO=%7.3f", ratio);
      for (auto& ob : s.image)
        if (ob.itot != 0)
          ob.o.frac = static_cast<float>(ob.i1 / ((ob.itot - ob.i1) / ratio + ob.i1));
      if (image != s.last_image && s.ratio_table.size() < 19) s.ratio_table.emplace_back(image, float(ratio));
      // the image's exposure (judged from its background) differs from the previous one's
      if (image != s.last_image) note_exposure(p.warn, image, static_cast<float>(ratio));
    }
    u.msgf(" %6d rejected by Sd criterion, %6d rejected because ratio lt%5.2f or gt%5.2f", s.rej_sd, s.rej_ratio,
           ps.FRACMIN, ps.FRACMAX);
  }
  // 2, 3: the image's slot of the pooled list
  if (image != s.last_image) ++s.counter;
  s.last_image = image;
  const int slot = (s.counter - 1) % nadd;
  const int nrmax = std::min(MAXPOOL / nadd, MAXPROBS);
  const int nbit = static_cast<int>(s.image.size()) / nrmax + 1;
  if (nbit > 1) {
    u.msg(" ** WARNING **");
    u.msg(" Too many reflections available for post-refinement");
    u.msgf(" Only one in every%3d will be used", nbit);
  }
  auto& sl = s.slots[static_cast<size_t>(slot)];
  sl.clear();
  for (size_t i = 0; i < s.image.size() && static_cast<int>(sl.size()) < nrmax; i += static_cast<size_t>(nbit))
    sl.push_back(s.image[i].o);
  // the run's copy (an image measured again replaces its own)
  {
    auto it = std::find_if(s.run.begin(), s.run.end(), [image](const auto& e) { return e.image == image; });
    if (it == s.run.end()) it = s.run.insert(s.run.end(), PostrefState::RunImage{image, {}, {}});
    it->obs = sl;
  }
  auto& ang = s.angles;
  ang.image[static_cast<size_t>(slot)] = image;
  ang.miss[static_cast<size_t>(slot)] = {o.PHIX, o.PHIY, o.PHIZ};
  ang.sd[static_cast<size_t>(slot)] = {};
  ang.refined[static_cast<size_t>(slot)] = 0;
  // without FIXED each pooled image keeps angles about Y and Z of its own
  // (the current image's are the common ones, the others follow in `others`)
  const bool own = !ps.FIXED && nadd > 1;
  std::vector<PostrefObs> pool;
  std::vector<std::array<float, 3>> others;
  std::vector<int> other_slot;
  int filled = 0;  // images in the pool
  std::vector<std::int32_t> seen;
  for (int j = 0; j < nadd; ++j) {
    const auto& v = s.slots[static_cast<size_t>(j)];
    if (v.empty()) continue;
    ++filled;
    std::int8_t img = 0;
    // an image whose fractions come from a few reflections only (a weak,
    // finely sliced image, where each partial over several images gives a
    // fraction at each of its boundaries) cannot fix two angles of its own:
    // it takes the current image's
    const auto distinct = distinct_reflections(v, seen);
    if (own && j != slot && distinct >= kOwnAnglesMin) {
      others.push_back(ang.miss[static_cast<size_t>(j)]);
      other_slot.push_back(j);
      img = static_cast<std::int8_t>(others.size());
    }
    for (PostrefObs ob : v) {
      ob.img = img;
      pool.push_back(ob);
    }
  }
  // 5: until NADD images are collected the cell and the beam stay fixed
  Crystal& x = p.block<Crystal>();
  const auto saved_lcon = x.LCON;
  fix_cell_codes(p, x.LCON);
  const bool cells = s.counter >= nadd;
  if (!cells) x.LCON.fill(0);
  s.out.cell_refined = cells && std::count(x.LCON.begin(), x.LCON.end(), -1) > 0;
  // the refinement (POSTREP)
  RefortBeam beam = orient_beam(o);
  beam.mode = cells ? ps.BEAMREF : 0;
  // the lattice point's extent only from a well-filled pool: it is told from
  // the mosaic spread by how the widths change with resolution
  beam.refine_rlp = pool.size() >= kRlpMinObs;
  const RefortBeam beam0 = beam;
  float rejlimit = rejection_limit(beam);
  const int nnc = static_cast<int>(std::count(x.LCON.begin(), x.LCON.end(), -1));
  s.out.few = cells && static_cast<int>(pool.size()) < 30 * nnc;
  if (s.out.few) p.warn.on[24] = true;
  const int nref_min = p.block<GenPar>().NREFPOST;
  u.msg(" Post refinement");
  u.msgf("   No. of refined cell parameters   %3d", nnc);
  print_start(u, o, x);
  const std::array<float, 3> miss0{o.PHIX, o.PHIY, o.PHIZ};
  const Cell rc0 = x.RCELL;
  std::array<double, 6> rcsd{};
  if (static_cast<int>(pool.size()) < nref_min) {
    u.sum_line(" ***** IMPORTANT *****");
    u.sum_line(core::strf(
        " Because there are fewer than%4d reflections post-refinement will not be performed",
        nref_min));
    u.sum_line(" (the number is set by POSTREF NREF); only partials spread over two images are used,");
    u.sum_line(" so post-refinement is impossible when the mosaic spread exceeds twice the oscillation angle.");
    x.LCON = saved_lcon;
    return s.out;
  }
  if (u.debug(DEBUG_POSTREP)) {
    u.msg(" Orientation of each pooled image (missetting angles PHIX, PHIY, PHIZ)");
    for (int j = 0; j < nadd; ++j) {
      if (s.slots[static_cast<size_t>(j)].empty()) continue;
      const auto& m = ang.miss[static_cast<size_t>(j)];
      u.msgf(" Slot%3d image%5d%10.3f%10.3f%10.3f%s", j + 1, ang.image[static_cast<size_t>(j)], m[0], m[1], m[2],
             j == slot ? "  (current image)" : "");
    }
  }
  const Crystal x_before = x;
  // the image is not post-refined: its cell and angles stay as they were
  const auto keep_image = [&]() {
    x = x_before;
    x.LCON = saved_lcon;
    o.PHIX = miss0[0];
    o.PHIY = miss0[1];
    o.PHIZ = miss0[2];
  };
  RefortResult r;
  // the angle about X is refined only with one set of angles for the pooled
  // images (FIXED): their spread in phi is what determines it
  bool phix_free = ps.FIXED && filled > 1;
  const float rejlimit0 = rejlimit;
  for (int pass = 1; pass <= 2; ++pass) {
    REFORT(p, beam, pool, pass, rejlimit, true, r, !phix_free, others);
    if (r.status == RefortStatus::ok && pass == 2 && phix_free && !r.sd.empty() && r.sd[0] > kFixedAxisMaxSd) {
      u.msgf(" The angle about the beam is not determined by the pool's fractions (SD%7.3f degrees): the pool is"
             " refined again with it held", r.sd[0]);
      x = x_before;
      o.PHIX = miss0[0];
      o.PHIY = miss0[1];
      o.PHIZ = miss0[2];
      beam = beam0;
      rejlimit = rejlimit0;
      phix_free = false;
      pass = 0;
      continue;
    }
    if (r.status != RefortStatus::ok) {
      // the data cannot determine the pool's parameters: all stay as they were
      keep_image();
      return s.out;
    }
  }
  // A pool whose fractions hardly fix the cell (few of them for the cell,
  // the RATHER FEW warning, or a cell edge whose SD passes 2 % of it, where
  // the pools of the rendered runs stay within 1.1 %) can leave the normal
  // equations so nearly singular that the full steps throw the cell far off:
  // on a rendered P 1 run to 3.5 A on 2-degree images the seventh image's
  // pool moved the edges from 41 / 52 / 63 to 68 / 90 / 148 A (SDs 17-28 %;
  // the indexing's cell right to 0.005 %) and the run stopped on the change
  // of more than 10 % before one image had been written. Such a pool keeps
  // the cell the image was measured with, and its angles and rocking width
  // are refined again with that cell held (the width matters: measured with
  // the mosaic spread alone, that run's low-resolution reflections
  // predicted fully recorded had 11 % of their photons on the images beside).
  // A pool that fixes the cell and moves it that far still stops the run.
  {
    double moved = 0.0, relsd = 0.0;
    int n = 0;
    for (size_t k = 0; k < 6; ++k) {
      if (x_before.CELL[k] != 0.0f)
        moved = std::max(moved, std::fabs(double(x.CELL[k]) - x_before.CELL[k]) / std::fabs(double(x_before.CELL[k])));
      if (x.LCON[k] != -1) continue;
      const size_t i = static_cast<size_t>(3 + n++);
      if (k < 3 && i < r.sd.size() && x.RCELL[k] != 0.0f) relsd = std::max(relsd, r.sd[i] / std::fabs(double(x.RCELL[k])));
    }
    if (moved > kLoosePoolMaxMove && (s.out.few || relsd > kLoosePoolRelSd)) {
      u.msgf(" The pool's%6d fractions hardly fix the cell (an edge's SD%6.1f %% of it) and moved it by%6.1f %%:",
             static_cast<int>(pool.size()), 100.0 * relsd, 100.0 * moved);
      u.msg(" the cell is kept, and the angles and the beam parameters are refined again with it");
      keep_image();
      beam = beam0;
      rejlimit = rejlimit0;
      x.LCON.fill(0);
      s.out.cell_refined = false;
      r = RefortResult{};
      for (int pass = 1; pass <= 2 && r.status == RefortStatus::ok; ++pass)
        REFORT(p, beam, pool, pass, rejlimit, true, r, !phix_free, others);
      if (r.status != RefortStatus::ok) {
        // (REFORT has said why: the image is not post-refined)
        keep_image();
        list_real_cell(u, x.CELL);
        return s.out;
      }
    }
  }
  s.out.refined = true;
  // the angles of the further pooled images follow the beam parameters
  // among REFORT's parameters, two per image (about Y and Z)
  const size_t e0 = static_cast<size_t>(3 + r.ncell + r.nbeam);
  auto sd_of = [&r](size_t i) { return static_cast<float>(i < r.sd.size() ? r.sd[i] : 0.0); };
  for (size_t i = 0; i < others.size(); ++i) {
    const auto j = static_cast<size_t>(other_slot[i]);
    ang.miss[j] = others[i];
    ang.sd[j] = {0.0f, sd_of(e0 + 2 * i), sd_of(e0 + 2 * i + 1)};
    ang.refined[j] = 1;
  }
  ang.miss[static_cast<size_t>(slot)] = {o.PHIX, o.PHIY, o.PHIZ};
  ang.sd[static_cast<size_t>(slot)] = {sd_of(0), sd_of(1), sd_of(2)};
  ang.refined[static_cast<size_t>(slot)] = 1;
  if (u.debug(DEBUG_REFRT1))
    for (int j = 0; j < nadd; ++j) {
      if (s.slots[static_cast<size_t>(j)].empty()) continue;
      const auto& m = ang.miss[static_cast<size_t>(j)];
      const auto& v = s.slots[static_cast<size_t>(j)];
      // the angles are held in the frame of the first image (PSI angles)
      u.msgf(" IMAGE%5d New PSI angles%10.3f%10.3f%10.3f at phi%9.2f", ang.image[static_cast<size_t>(j)], m[0],
             m[1], m[2], static_cast<double>(v.front().phi));
    }
  // the run's copies of the pooled images' angles (and, when refined, their SDs)
  const auto angles_to_run = [&](bool with_sd) {
    for (auto& e : s.run)
      for (int j = 0; j < nadd; ++j)
        if (ang.image[static_cast<size_t>(j)] == e.image && !s.slots[static_cast<size_t>(j)].empty()) {
          e.miss = ang.miss[static_cast<size_t>(j)];
          if (with_sd) e.sd = ang.sd[static_cast<size_t>(j)];
        }
  };
  angles_to_run(true);
  s.out.nref = r.nused;
  s.out.resid = static_cast<float>(r.rms_deg);
  s.out.eta = static_cast<float>(beam.eta);
  s.out.divh = static_cast<float>(beam.divh);
  s.out.divv = static_cast<float>(beam.divv);
  s.out.shift = {o.PHIX - miss0[0], o.PHIY - miss0[1], o.PHIZ - miss0[2]};
  for (size_t k = 0; k < 3; ++k) s.out.sd[k] = static_cast<float>(r.sd.size() > k ? r.sd[k] : 0.0);
  // 8: the beam parameters, and with them the lattice point's own extent
  // (which has no input value: without USEBEAM it stays at none)
  s.out.rlpsig = static_cast<float>(std::sqrt(beam.rlp2));
  // The crystal's rocking width does not change from image to image, but
  // one image's refinement trades the mosaic spread against the lattice
  // point's extent, which widen the curve alike over a narrow range of
  // resolution: on a weak rendered run of 0.5-degree images the spread came
  // out 0.10, 0.22, 0.04, 0.24 ... degrees on successive images (several of
  // their SDs apart), the extent from 0 to 7 x 10^-4 1/A, and each image was
  // predicted with the last pair: strong low-resolution sets lost parts and
  // the merged CC fell from 0.99996 to 0.99906 with a 0.02 % change of the
  // start cell. The images are measured with the mean of the run's
  // refinements so far, each weighed by the inverse variance of its mosaic
  // spread (the refined values are listed as they came out).
  if (ps.USEBEAM && beam.mode == 1 && r.nbeam >= 1) {
    const size_t ie = static_cast<size_t>(3 + r.ncell);
    const double sd = ie < r.sd.size() ? r.sd[ie] : 0.0;
    if (sd > 0.0) {
      const double w = 1.0 / (sd * sd);
      s.width_w += w;
      s.width_eta += w * beam.eta;
      s.width_rlp += w * beam.rlp2;
      ++s.width_n;
      beam.eta = s.width_eta / s.width_w;
      beam.rlp2 = s.width_rlp / s.width_w;
      if (s.width_n > 1) {
        const double wl = p.block<RotPar>().WAVELENGTH;
        u.msgf(" Rocking width for the next images: mosaic spread%7.3f degrees, lattice point extent%7.3f"
               " (rms, 1/A x 10^4),", beam.eta / kDeg, 1e4 * std::sqrt(beam.rlp2) / wl);
        u.msgf(" the mean of the run's%4d refinements so far, each weighed by its error", s.width_n);
      }
    }
  }
  if (ps.USEBEAM && beam.mode != 0) {
    (void)width_ratio(x, beam, beam0, pool, &s.out.width_growth);
    o.RLPSIG = static_cast<float>(std::sqrt(beam.rlp2));
    o.ETA = static_cast<float>(beam.eta / 2.0);
    o.DIVH = static_cast<float>(beam.divh / 2.0);
    o.DIVV = static_cast<float>(beam.divv / 2.0);
  } else {
    (void)beam0;
  }
  // A cell resting on one image whose partials were chosen with a far wider
  // rocking width than the one it refines is not kept. The two-image
  // partials of the wide width are a part of those of the right width (the
  // others were predicted over three images), so the cell rests on too few
  // fractions: on the tetragonal rendered run with MOSAIC at twice the true
  // width, 154 against 475, the cell's SD 0.06 % against 0.026 %, and the
  // same reflections measured again with the right width give much the same
  // cell (a width held at the truth, too). The image keeps the cell it was
  // measured with (a width refined for the first time has it measured
  // again), and the cell is refined once the width the partials are
  // measured with has settled. The angles and the beam are kept.
  if (s.out.cell_refined && s.run.size() == 1 && beam.mode != 0) {
    const double ratio = width_ratio(x, beam, beam0, pool);
    if (ratio < kHeldWidthRatio) {
      u.msgf(" The refined rocking width is%5.2f of the width this image was measured with, at which too few", ratio);
      u.msg(" of its partials fell on two images to fix the cell from this image alone: the cell is kept as it was");
      x = x_before;
      x.LCON.fill(0);  // (no cell shift, nor SDs)
      s.out.cell_held = true;
      list_real_cell(u, x.CELL);
    }
  }
  // The cell the next images are predicted with. The cell is constant
  // over a run, but a pool's cell moves with its few images: with two angles
  // of its own per image, or only one image, the angles take up the lumps of
  // each image's rocking curves and part of the cell with them. So the cell
  // is refined again from all the images post-refined so far, as the run's
  // cell is at its end (one orientation while the angles stay within the
  // slippage limit), and that cell is kept; the pool's angles and beam stay.
  // The shift tests below take the kept cell against the pool's SDs.
  RunCellOut sofar;
  if (s.out.cell_refined && !p.run.MULTISEG) sofar = refine_run_cell(p, RUNCELL_POOLOBS, false);
  // The largest shift of the kept cell from the one the image was measured
  // with, in the pool's SDs (the test that has the images measured again).
  const auto cell_shift_sds = [&]() {
    double worst = 0.0;
    int n = 0;
    for (size_t k = 0; k < 6; ++k) {
      if (x.LCON[k] != -1) continue;
      const double sd = r.sd.size() > static_cast<size_t>(3 + n) ? r.sd[static_cast<size_t>(3 + n)] : 0.0;
      ++n;
      const double sdv = k < 3 ? sd / std::max(1e-12, double(x.RCELL[k])) * x.CELL[k] : sd;
      if (sdv > 0) worst = std::max(worst, std::fabs(double(x.CELL[k]) - s.cell_start[k]) / sdv);
    }
    return worst;
  };
  // A cell from the images' own angles that moved past the limit has the
  // images measured again with it, and they are then predicted with it. The
  // own angles may take up a misfit of the rocking curves that is the same on
  // every image (on fine slices of a mixed mosaic spread, the two-image
  // partials whose tails reach a third image: on a rendered run of
  // 0.5-degree images the cell 0.3 % long at the 20th image, and the run
  // measured with it never came back). So at the group's first cell
  // refinement (whose shift has the whole group measured again; later ones
  // only warn) the move is taken only when one orientation for the images
  // so far moves the cell past the limit too; otherwise that one's cell is
  // kept, and the pool's angles are refined again with it (below).
  if (s.counter == nadd && sofar.refined && !sofar.one_orientation && !sofar.held &&
      cell_shift_sds() > ps.SHIFTFAC) {
    const double own_shift = cell_shift_sds();
    const Crystal own_cell = x;
    const PostrefState::SoFar sf_before = s.sofar;
    RunCellOut one = refine_run_cell(p, RUNCELL_POOLOBS, false, true);
    if (one.refined && cell_shift_sds() <= ps.SHIFTFAC) {
      u.msgf(" The cell from the images' own angles moved%6.1f sds from the one they were measured with, the one",
             own_shift);
      u.msgf(" from one orientation%6.1f sds: the cell from one orientation is kept", cell_shift_sds());
      one.held = true;
      sofar = one;
    } else {
      const double one_shift = cell_shift_sds();
      x = own_cell;
      s.sofar = sf_before;
      if (one.refined)
        u.msgf(" One orientation moves the cell%6.1f sds too: the cell from the images' own angles is kept", one_shift);
    }
  }
  // A cell held against the one the pool's own angles gave: those angles
  // were refined together with the pool's cell and go with it, off from
  // the held one by about as much as the cell moved (on a weak rendered run
  // 0.1 degrees for 1.4 %). Predicted from them, the next image (or a group
  // measured again) would shift past MAXSHIFT and be measured twice. So the
  // pool's angles are refined again with the held cell fixed (and the beam
  // as the next image takes it), from the one orientation that cell was
  // refined with,
  // and the shift tests take those. (Their SDs stay the pool's: with the
  // cell fixed they would leave out the cell's share of the angles' errors,
  // and the scatter of the run's angles would be judged against too little.)
  if (sofar.held) {
    Crystal xs = x;
    xs.LCON.fill(0);
    std::array<float, 3> m = s.sofar.miss;
    std::vector<std::array<float, 3>> oth(others.size(), m);
    RefortBeam bh = orient_beam(o);
    bh.mode = 0;
    bh.refine_rlp = false;
    float rl = rejection_limit(bh);
    RefortResult rh;
    const float wl = p.block<RotPar>().WAVELENGTH;
    for (int pass = 1; pass <= 2 && rh.status == RefortStatus::ok; ++pass)
      refort_pass(u, xs, wl, m, bh, pool, pass, rl, false, rh, !phix_free, oth);
    if (rh.status == RefortStatus::ok) {
      for (size_t i = 0; i < oth.size(); ++i) ang.miss[static_cast<size_t>(other_slot[i])] = oth[i];
      o.PHIX = m[0];
      o.PHIY = m[1];
      o.PHIZ = m[2];
      ang.miss[static_cast<size_t>(slot)] = m;
      angles_to_run(false);
      s.out.shift = {o.PHIX - miss0[0], o.PHIY - miss0[1], o.PHIZ - miss0[2]};
      u.msgf(" The pool's angles refined again with that cell:%8.3f%8.3f%8.3f (rms residual%7.3f degrees)", m[0],
             m[1], m[2], rh.rms_deg);
    }
  }
  // 7: the cell shifts against their SDs (SDs of the reciprocal parameters
  // carried to the real ones through their relative size)
  {
    int n = 0;
    for (size_t k = 0; k < 6; ++k) {
      if (x.LCON[k] != -1) continue;
      rcsd[k] = r.sd.size() > static_cast<size_t>(3 + n) ? r.sd[static_cast<size_t>(3 + n)] : 0.0;
      ++n;
      const double oldv = s.cell_start[k], newv = x.CELL[k];
      const double rel = k < 3 ? rcsd[k] / std::max(1e-12, double(x.RCELL[k])) : rcsd[k];
      const double sdv = k < 3 ? rel * newv : rel;
      const double shift = std::fabs(newv - oldv);
      if (sdv > 0) s.out.cellshift = std::max(s.out.cellshift, static_cast<float>(shift / sdv));
      if (oldv != 0) s.out.cellfrac = std::max(s.out.cellfrac, static_cast<float>(shift / std::fabs(oldv)));
      s.out.cell_relsd[k] = static_cast<float>(rel);
    }
    (void)rc0;
  }
  if (sofar.refined) s.out.cell_relsd = sofar.relsd;
  x.LCON = saved_lcon;
  return s.out;
}

namespace {
// The cell refined from the observations of the run's post-refined images so
// far (see postrefl_run_cell), at most about `maxobs` of them: the images are
// spread evenly over the run, the latest included. Changes the crystal (cell
// and matrix) only when the refinement succeeds; the angles and the beam are
// refined alongside but not kept. `whole_run` writes the run's listing, else
// the in-run one (the images used, the orientation model and the cell).
RunCellOut refine_run_cell(core::Program& p, std::size_t maxobs, bool whole_run, bool one) {
  RunCellOut out;
  auto& s = p.block<PostrefState>();
  const auto& ps = p.block<PostrefSettings>();
  auto& u = p.units;
  const int nrun = static_cast<int>(s.run.size());
  if (nrun < 2) return out;  // one image: the pool's own
  const auto& o = p.block<Orient>();
  // A crystal that has not moved has one orientation: when the angles the
  // pools refined for the images stay within the slippage limit over the
  // run (a quarter of the mosaic spread and divergence), the run is refined
  // with one set of angles (as with FIXED); the images' own angles would
  // take up the departures of the rocking curves from the model image by
  // image, and with them part of what places the lattice. A crystal that
  // moved keeps each image's own angles.
  out.spread = 0.0f;
  for (size_t k = 0; k < 3; ++k) {
    float lo = s.run.front().miss[k], hi = lo;
    for (const auto& e : s.run) {
      lo = std::min(lo, e.miss[k]);
      hi = std::max(hi, e.miss[k]);
    }
    out.spread = std::max(out.spread, hi - lo);
  }
  const float slip = 0.25f * (std::max(o.DIVH, o.DIVV) + o.ETA) / static_cast<float>(kDeg);
  // A spread the angles' own errors account for is no movement: refined
  // image by image from the few fractions of weak images, the angles scatter
  // by their errors well beyond the limit, and each image's own angles
  // would take up the fractions' noise and drag the cell with it (on a weak
  // rendered run of 20 images the run's cell 0.38 % long, 0.05 % with one
  // orientation). So the run's cell is refined with one orientation,
  // whatever the spread, while the angles scatter about their mean within
  // kMovedScatter times their variances.
  out.scatter = angle_scatter(s.run);
  // During the run (see below) the images' own angles are kept unless the
  // cell they give moves too far.
  const bool within_errors = out.scatter >= 0.0f && out.scatter <= kMovedScatter;
  // (during the run a quarter of that: the images so far cover only part of
  // the turn, and a drift of the angles over them would pass into the cell)
  out.one_orientation =
      one || ps.FIXED || (whole_run && within_errors) || out.spread <= (whole_run ? slip : 0.25f * slip);
  const bool own = !out.one_orientation;
  // with their own angles at most RUNCELL_IMAGES images, and at most about
  // `maxobs` observations, spread evenly over the run, the last included
  std::size_t nall = 0;
  for (const auto& e : s.run) nall += e.obs.size();
  const std::size_t per_image = std::max<std::size_t>(1, nall / static_cast<std::size_t>(nrun));
  // (in the run, with one orientation: every image, one observation in
  // `step` of each, so that the whole turn so far places the lattice)
  const bool thin = !whole_run && !own;
  const std::size_t step = thin ? (nall + maxobs - 1) / maxobs : 1;
  const int nimg =
      thin ? nrun
           : std::max(std::min({nrun, own ? RUNCELL_IMAGES : nrun,
                                static_cast<int>(std::min<std::size_t>(maxobs / per_image, 1000))}),
                      std::min(nrun, 2));
  std::vector<int> pick;
  for (int i = 0; i < nimg; ++i)
    pick.push_back(static_cast<int>(std::lround(double(i) * (nrun - 1) / (nimg - 1))));  // nimg >= 2
  std::vector<PostrefObs> pool;
  std::vector<int> pool_image;  // the image each observation is pooled as
  std::vector<std::array<float, 3>> others;
  const auto& cur = s.run[static_cast<size_t>(pick.back())];
  std::size_t iobs = 0;
  std::vector<std::int32_t> seen;
  for (int i : pick) {
    const auto& e = s.run[static_cast<size_t>(i)];
    std::int8_t img = 0;
    // (as in an image's pool, an image with fractions from a few reflections
    // only takes the current image's angles: two angles of its own would
    // leave the equations singular, and the run's cell would not be refined)
    if (own && i != pick.back() && distinct_reflections(e.obs, seen) >= kOwnAnglesMin) {
      others.push_back(e.miss);
      img = static_cast<std::int8_t>(others.size());
    }
    for (PostrefObs ob : e.obs) {
      if (iobs++ % step != 0) continue;
      ob.img = img;
      pool.push_back(ob);
      pool_image.push_back(e.image);
    }
  }
  // (fractions spanning several images: each boundary by its place in phi,
  // numbered in turn from 1)
  if (s.by_boundary) {
    std::vector<float> phis;
    phis.reserve(pool.size());
    for (const PostrefObs& ob : pool) phis.push_back(ob.phi);
    std::sort(phis.begin(), phis.end());
    phis.erase(std::unique(phis.begin(), phis.end()), phis.end());
    for (size_t k = 0; k < pool.size(); ++k)
      pool_image[k] = 1 + static_cast<int>(std::lower_bound(phis.begin(), phis.end(), pool[k].phi) - phis.begin());
  }
  // the fractions as measured, and corrected for their boundaries' exposure
  // ratios as last estimated
  std::vector<float> raw(pool.size());
  std::vector<double> pool_d2(pool.size());
  for (size_t k = 0; k < pool.size(); ++k) {
    raw[k] = pool[k].frac;
    pool_d2[k] = dstar2_of(p.block<Crystal>().AMAT, pool[k]);
  }
  auto correct_pool = [&]() {
    for (size_t k = 0; k < pool.size(); ++k)
      pool[k].frac = exposure_corrected(raw[k], exposure_of(s, pool_image[k]), pool_d2[k]);
  };
  correct_pool();
  out.nimages = nimg;
  out.nobs = static_cast<int>(pool.size());
  if (out.nobs < p.block<GenPar>().NREFPOST) return out;
  Crystal& x = p.block<Crystal>();
  const Crystal kept = x;
  fix_cell_codes(p, x.LCON);
  if (std::count(x.LCON.begin(), x.LCON.end(), -1) == 0) {
    x.LCON = kept.LCON;
    return out;
  }
  RefortBeam beam = orient_beam(o);
  beam.mode = ps.BEAMREF;
  beam.refine_rlp = pool.size() >= kRlpMinObs;
  float rejlimit = rejection_limit(beam);
  u.msg("");
  if (whole_run) {
    u.msgf(" Cell refinement with the partials of the whole run (%d images, %d observations)", nimg, out.nobs);
    if (!ps.FIXED && (own || !within_errors || out.spread <= slip))
      u.msgf(own ? " The images' angles spread over%7.3f degrees, more than a quarter of mosaic spread and divergence "
                   "(%6.3f): each image has its own angles"
                 : " The images' angles spread over%7.3f degrees, within a quarter of mosaic spread and divergence "
                   "(%6.3f): one orientation for the run",
             double(out.spread), double(slip));
    else if (!ps.FIXED)
      u.msgf(" The images' angles spread over%7.3f degrees, more than a quarter of mosaic spread and divergence"
             " (%6.3f),", double(out.spread), double(slip));
    if (!ps.FIXED && out.scatter >= 0.0f)
      u.msgf(" their mean square scatter about their mean is%7.2f times their variances%s", double(out.scatter),
             own ? "" : within_errors && out.spread > slip ? ": within their errors, one orientation for the run" : "");
  }
  std::array<float, 3> miss = cur.miss;
  if (!own) miss = {o.PHIX, o.PHIY, o.PHIZ};
  // in the run, one image more than the last time: from where that ended
  // (the rejection limit from a quarter above where it ended: carried as it
  // was from refinement to refinement it would shrink with the residuals it
  // cuts, started anew it moves the set of observations for several cycles)
  auto& sf = s.sofar;
  if (thin && sf.valid) {
    x.CELL = sf.cell;
    x.RCELL = sf.rcell;
    x.AMAT = sf.amat;
    x.BMAT = sf.bmat;
    x.GMAT = sf.gmat;
    miss = sf.miss;
    beam.eta = sf.beam.eta;
    beam.divh = sf.beam.divh;
    beam.divv = sf.beam.divv;
    beam.rlp2 = sf.beam.rlp2;
    rejlimit = std::min(rejlimit, 1.25f * sf.rejlimit);
  }
  RefortResult r;
  const float wl = p.block<RotPar>().WAVELENGTH;
  // The images' exposures (the scale and B of their Bragg intensities)
  // differ from image to image, and a partial measured across a boundary
  // takes their ratio into its fraction: a change of B moves the fractions
  // of one boundary with resolution, as a change of the cell would. At the
  // run's end each boundary's ratio is estimated from its fractions against
  // a refinement with one orientation (each image's own angles would take
  // up much of it), the fractions corrected and the cell refined again.
  // Where the images keep angles of their own (their spread may come from
  // the ratios themselves, up to kExposureSpread times the limit) the
  // ratios come from a refinement with one orientation beside, which is
  // not kept, and the images' own angles are refined from the corrected
  // fractions.
  Crystal x_one;       // the run's crystal from one orientation beside the own angles
  RefortResult r_one;  // (and its refinement), when it was refined
  bool have_one = false;
  if (whole_run && own && !ps.FIXED && out.spread <= kExposureSpread * slip) {
    Crystal xo = x;
    std::array<float, 3> mo{o.PHIX, o.PHIY, o.PHIZ};
    RefortBeam bo = beam;
    float rl = rejlimit;
    std::vector<PostrefObs> one = pool;
    for (auto& ob : one) ob.img = 0;
    RefortResult ro;
    for (int pass = 1; pass <= 2 && ro.status == RefortStatus::ok; ++pass)
      refort_pass(u, xo, wl, mo, bo, one, pass, rl, false, ro, false);
    for (int round = 0; round < kExposureRounds && ro.status == RefortStatus::ok; ++round) {
      const int nest = estimate_exposures(s, xo.AMAT, bo, mo, one, raw, pool_image);
      correct_pool();
      if (nest == 0) break;
      for (size_t k = 0; k < pool.size(); ++k) one[k].frac = pool[k].frac;
      refort_pass(u, xo, wl, mo, bo, one, 2, rl, false, ro, false, {}, kRunCellCycles);
    }
    if (!s.exposure.empty())
      u.msgf(" The fractions corrected for the exposure ratios of%4d image boundaries (estimated with one"
             " orientation)", static_cast<int>(s.exposure.size()));
    if (ro.status == RefortStatus::ok) {
      have_one = true;
      x_one = xo;
      r_one = ro;
    }
  }
  // (one orientation: the angle about X too, from the run's spread in phi)
  // (the passes are not listed: their angles and beam are not kept)
  // (in the run the pool has just refined the angles: the second pass alone)
  // Over the first few images of a finely sliced run the spread in phi is
  // too small to place the angle about the beam: a rendered run of
  // 0.25-degree images had it 2.66 degrees off from four images, the cell
  // 1.4 % long with it, and the images measured with that went on until the
  // cell changed by more than 10 % and the run stopped. As for the pooled
  // images of one post-refinement, an angle whose SD exceeds
  // kFixedAxisMaxSd is held and the refinement made again.
  bool fix_phix = own;
  {
    const Crystal x0 = x;
    const std::array<float, 3> miss0 = miss;
    const RefortBeam beam0 = beam;
    const float rejlimit0 = rejlimit;
    for (int attempt = 0; attempt < 2; ++attempt) {
      for (int pass = whole_run ? 1 : 2; pass <= 2 && r.status == RefortStatus::ok; ++pass)
        refort_pass(u, x, wl, miss, beam, pool, pass, rejlimit, false, r, fix_phix, others,
                    thin && sf.valid ? kRunCellCycles : 0);
      if (fix_phix || r.status != RefortStatus::ok || r.sd.empty() || !(r.sd[0] > kFixedAxisMaxSd)) break;
      u.msgf(" The angle about the beam is not determined by these fractions (SD%7.3f degrees): they are"
             " refined again with it held", r.sd[0]);
      x = x0;
      miss = miss0;
      beam = beam0;
      rejlimit = rejlimit0;
      r = RefortResult{};
      fix_phix = true;
    }
  }
  if (whole_run && !own) {
    for (int round = 0; round < kExposureRounds && r.status == RefortStatus::ok; ++round) {
      const int nest = estimate_exposures(s, x.AMAT, beam, miss, pool, raw, pool_image);
      correct_pool();
      if (nest == 0) break;
      refort_pass(u, x, wl, miss, beam, pool, 2, rejlimit, false, r, fix_phix, others, kRunCellCycles);
    }
    if (r.status == RefortStatus::ok && !s.exposure.empty())
      u.msgf(" The fractions corrected for the exposure ratios of%4d image boundaries (one orientation)",
             static_cast<int>(s.exposure.size()));
  }
  if (r.status != RefortStatus::ok) {
    x = kept;
    // during the run, the images' own angles that the fractions cannot fix
    // leave one orientation, rather than the pool's cell from a few images
    if (!whole_run && own) {
      u.msg(" The images' own angles are not determined by these fractions: one orientation");
      return refine_run_cell(p, maxobs, false, true);
    }
    u.msg(whole_run ? " The cell of the last pool is kept" : " The cell of the pool is kept");
    return out;
  }
  if (whole_run && !s.exposure.empty()) {
    // each image's change of B against the one before (A**2)
    u.msg(s.by_boundary ? " Change of B at each image boundary (numbered in turn), from the fractions (about the run's mean):"
                        : " Change of B of each image against the one before it, from the fractions (about the run's mean):");
    auto by_image = s.exposure;
    std::sort(by_image.begin(), by_image.end(),
              [](const BoundaryExposure& a, const BoundaryExposure& b) { return a.image < b.image; });
    std::string line;
    for (size_t i = 0; i < by_image.size(); ++i) {
      line += core::strf("%6d%7.3f", by_image[i].image, -2.0 * double(wl) * wl * by_image[i].b);
      if (i % 6 == 5 || i + 1 == by_image.size()) {
        u.msg(line);
        line.clear();
      }
    }
  }
  // the cell's relative SDs (the angles' SDs as is) from the refinement kept
  const auto set_relsd = [&]() {
    int n = 0;
    for (size_t k = 0; k < 6; ++k) {
      if (x.LCON[k] != -1) continue;
      const double sd = r.sd.size() > static_cast<size_t>(3 + n) ? r.sd[static_cast<size_t>(3 + n)] : 0.0;
      ++n;
      out.relsd[k] = static_cast<float>(k < 3 ? sd / std::max(1e-12, double(x.RCELL[k])) : sd);
    }
  };
  set_relsd();
  // (the crystal and the refinement from one orientation replace the own
  // angles', the constraints kept)
  const auto keep_one_orientation = [&]() {
    const auto lcon = x.LCON;
    x = x_one;
    x.LCON = lcon;
    r = r_one;
    out.one_orientation = true;
    set_relsd();
  };
  // The images' own angles may take up a misfit of the rocking curves that
  // is the same on every image rather than a movement of the crystal (on
  // fine slices of a mixed mosaic spread, the two-image partials whose
  // tails reach a third image: on a rendered run of 0.5-degree images the
  // own angles' cell 0.5 % long, 11 of its SDs from the one orientation's,
  // which was within 0.01 % of the truth). Where the angles spread little
  // beyond the limit, the images' exposures are steady (no boundary's ratio
  // taken into the fractions: a change of scale, which is not corrected,
  // moves one orientation's cell, and the own angles take it up) and the two
  // cells lie further apart than kOwnAnglesApart of the own angles' SDs,
  // the one orientation's is kept.
  if (whole_run && own && have_one && s.exposure.empty()) {
    double apart = 0.0;
    for (size_t k = 0; k < 6; ++k) {
      if (x.LCON[k] != -1 || !(out.relsd[k] > 0.0f)) continue;
      const double sdv = k < 3 ? double(out.relsd[k]) * x.CELL[k] : double(out.relsd[k]);
      apart = std::max(apart, std::fabs(double(x.CELL[k]) - x_one.CELL[k]) / sdv);
    }
    if (apart > kOwnAnglesApart) {
      u.msgf(" The cell from the images' own angles lies%6.1f of its sds from the one from one orientation:", apart);
      u.msg(" the cell from one orientation is kept");
      keep_one_orientation();
    }
  }
  // The images' angles were refined image by image from fractions that
  // carried their boundaries' exposure ratios: a change of B between two
  // images moves the fractions of one boundary with resolution, and the
  // angles of an image take part of it up, so that a crystal that has not
  // moved seems to. Where the images' exposures are steady but their B
  // changes (as radiation damage changes it: the changes of scale at d* 0
  // scatter within kExposureChi2 times their variances) and the fractions,
  // corrected for the changes of B, give the images angles that spread
  // within the slippage limit, the spread came from the B changes and the
  // cell from one orientation is kept (the own angles take up the
  // corrections' remaining misfit image by image and move the cell with
  // it: on a rendered run of planted B per image, 0.049 % short with own
  // angles that spread over 0.006 degrees, 0.016 % with one orientation).
  // Where the scale changes too, the own angles stay: the changes of scale
  // are not corrected, and one orientation's cell would carry them (on a
  // rendered anisotropic spread with planted scale and B, 0.009 % with own
  // angles, 0.033 % with one orientation).
  if (whole_run && own && have_one && !s.exposure.empty() && s.exposure_scale0_chi2 >= 0.0f &&
      s.exposure_scale0_chi2 <= kExposureChi2) {
    const float moved = own_angles_spread(miss, others);
    if (moved <= slip) {
      u.msgf(" The images' angles from the fractions corrected for their changes of B spread over%7.3f degrees,",
             double(moved));
      u.msgf(" within%7.3f, and their changes of scale scatter within their errors (%5.2f times their variances):",
             double(slip), double(s.exposure_scale0_chi2));
      u.msg(" the spread came from the changes of B, and the cell from one orientation is kept");
      keep_one_orientation();
    }
  }
  // During the run, the images' own angles refined from few, weak fractions
  // (their scatter within their errors) may move the cell far from the one
  // the images were measured with: the angles take up the fractions' noise
  // and the cell follows them, by several SDs from one image to the next
  // (on a weak rendered run of 1-degree images 1.5 % over the first ten
  // images and up to 2.3 % later, where one orientation holds the cells the
  // images are predicted with within 0.34 %).
  // Where the shift exceeds both the cell-change limit (SHIFTFAC) and
  // kOwnAnglesCellMove of an edge, the cell is refined again with one
  // orientation and that one is kept. (Smaller moves of many SDs, as
  // strong runs' own angles make, are kept: there the images' own angles
  // follow the rocking curves' lumps image by image and the cell that goes
  // with them predicts the next images at least as well.)
  if (!whole_run && own && within_errors) {
    double worst = 0.0, rel = 0.0;
    for (size_t k = 0; k < 6; ++k) {
      if (x.LCON[k] != -1 || !(out.relsd[k] > 0.0f)) continue;
      const double sdv = k < 3 ? double(out.relsd[k]) * x.CELL[k] : double(out.relsd[k]);
      worst = std::max(worst, std::fabs(double(x.CELL[k]) - s.cell_start[k]) / sdv);
      if (k < 3) rel = std::max(rel, std::fabs(double(x.CELL[k]) / s.cell_start[k] - 1.0));
    }
    if (worst > ps.SHIFTFAC && rel > kOwnAnglesCellMove) {
      u.msgf(" The cell from the images' own angles moved%6.1f sds (%5.2f %%) from the one they were measured with,",
             worst, 100.0 * rel);
      u.msgf(" while the angles scatter within their errors (%5.2f times their variances): the cell from one"
             " orientation", double(out.scatter));
      x = kept;
      RunCellOut held = refine_run_cell(p, maxobs, false, true);
      held.held = held.refined;
      return held;
    }
  }
  x.LCON = kept.LCON;
  if (thin) sf = {true, x.CELL, x.RCELL, x.AMAT, x.BMAT, x.GMAT, miss, beam, rejlimit};
  out.refined = true;
  out.nused = r.nused;
  out.cell = x.CELL;
  if (whole_run)
    u.msgf(" Rms residual%8.3f degrees,%7d observations used,%6d rejected", r.rms_deg, r.nused, r.nrej);
  else
    u.msgf(" Cell from the partials of the run so far (%d of %d images to image%5d, %d observations, %s)", nimg, nrun,
           cur.image, r.nused, own ? "each image its own angles" : "one orientation");
  list_real_cell(u, x.CELL);
  std::array<float, 6> sd{};
  for (size_t k = 0; k < 6; ++k) sd[k] = k < 3 ? out.relsd[k] * x.CELL[k] : out.relsd[k];
  u.msgf(" S.D.s               %10.4f%10.4f%10.4f%10.4f%10.4f%10.4f", sd[0], sd[1], sd[2], sd[3], sd[4], sd[5]);
  if (whole_run) u.msg(" The missetting angles and the beam parameters stay as refined for the last image");
  return out;
}
}  // namespace

RunCellOut postrefl_run_cell(core::Program& p, bool one) {
  auto& s = p.block<PostrefState>();
  const int nrun = static_cast<int>(s.run.size());
  if (nrun <= nadd_of(p) || s.counter < nadd_of(p)) return {};  // the last pool held the whole run
  return refine_run_cell(p, RUNCELL_MAXOBS, true, one);
}

}  // namespace rav::geometry
