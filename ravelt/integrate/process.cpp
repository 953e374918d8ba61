#include "process.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>

#include "bgreject.hpp"
#include "boxutil.hpp"
#include "getbox.hpp"
#include "fitblend.hpp"
#include "integ.hpp"
#include "lanes.hpp"
#include "maskit.hpp"
#include "maskone.hpp"
#include "meanpro.hpp"
#include "meas.hpp"
#include "prffile.hpp"
#include "process_listings.hpp"
#include "profile_warnings.hpp"
#include "profstore.hpp"
#include "profutil.hpp"
#include "profwidth.hpp"
#include "prprof.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/genfile.hpp"
#include "ravelt/geometry/precession.hpp"
#include "ravelt/geometry/mmtoscan.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/rocking.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/pel.hpp"
#include "ravelt/geometry/spotsrch.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "scratch.hpp"
#include "setmask.hpp"
#include "tracksum.hpp"
#include "statacc.hpp"
#include "varprof.hpp"

namespace rav::integrate {

void program_env(KernelEnv& env, core::Program& p) {
  const auto& img = p.block<images::ImageState>();
  env.GAIN = p.block<images::ScannerSettings>().GAIN;  // the GAIN keyword's value
  env.NULLPIX = img.keys.NULLPIX;
  env.ADCOFFSET = img.set.ADCOFFSET;
  env.READVAR = p.block<geometry::SpotSearchState>().READVAR;
  env.warn = &p.warn;
  env.prog = &p;
}

RAV_LANES_CLONES float QUICKINT(const KernelEnv& env, const int* v, int n, const std::array<int, 9>& nine) {
  // the lowest counted value (an integer minimum: the same in any order)
  int b = 999999;
  const int nullpix = env.NULLPIX;
#pragma omp simd reduction(min : b)
  for (int k = 0; k < n; ++k) b = std::min(b, v[k] > nullpix ? v[k] : 999999);
  const float s = std::sqrt(std::max(0.0f, env.GAIN * static_cast<float>(b)) + env.READVAR);
  const float bp = static_cast<float>(b) + 2.5f * s;
  float sum = 0.0f;
  for (int k : nine) sum += static_cast<float>(v[k - 1]);
  const float pk = sum / 9.0f - bp;
  if (env.u.debug_call(DEBUG_PKRI))  // the first boxes of the run (the switch's level, 100 unless set)
    env.u.msgf(" IN QUICKINT BG=%8.1f  PK=%8.1f  RMSBG=%8.2f", bp, pk, s);
  return s != 0.0f ? pk / s : 0.0f;
}

namespace {

// A moved profile's sums over the peak pixels as INTEG2 takes them (sum P p,
// P q, P, P^2); its total (the scale sums) is the standard profile's, which
// the move keeps.
void moved_peak_sums(const int* prof, const int* mask, const geometry::Raster& r, Sums4& peak) {
  const int n = r.npix();
  const lanes::Grid& g = lanes::grid(r.NX, r.NY);
  float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  for (int k = 0; k < n; ++k) {
    const float v = mask[k] > 0 ? static_cast<float>(prof[k]) : 0.0f;
    a0 += v * g.fp[static_cast<std::size_t>(k)];
    a1 += v * g.fq[static_cast<std::size_t>(k)];
    a2 += v;
    a3 += v * v;
  }
  peak = {a0, a1, a2, a3};
}

// The mean turn (radians) from a part's crossing over the image's stretch of
// its Gaussian rocking curve; false where the image holds none of it.
bool part_mean_turn(const geometry::RefList& R, std::size_t e, const geometry::RotPar& rot, double& dphi) {
  dphi = 0;
  const double w = R.WIDTH[e];
  if (!(w > 0.0)) return false;
  const double sig = w / (2.0 * geometry::kRockSpan), phi = R.PHI[e];
  const double lo = std::max(std::min(rot.PHIBEG, rot.PHIEND) - phi, -0.5 * w) / sig;
  const double hi = std::min(std::max(rot.PHIBEG, rot.PHIEND) - phi, 0.5 * w) / sig;
  if (!(hi > lo)) return false;
  auto pdf = [](double z) { return std::exp(-0.5 * z * z); };  // both without 1/sqrt(2 pi)
  auto cdf = [](double z) { return std::sqrt(std::acos(-1.0) / 2.0) * std::erfc(-z / std::sqrt(2.0)); };
  const double mass = cdf(hi) - cdf(lo);
  if (!(mass > 0.0)) return false;
  dphi = (pdf(lo) - pdf(hi)) / mass * sig * std::acos(-1.0) / 180.0;
  return true;
}

// A partial's part recorded on an image is made by the blocks (and the
// slice of the lattice point) that diffract while the crystal is turned
// dphi away from the reflection's crossing: their rays leave the sphere
// dphi d*^2 / 2 (radians) away from the predicted one, which the flat
// detector at distance D turns into up to D / cos^2(2 theta) times that.
// Returns that bound on the offset in pixels of the part's centroid (the
// part's mean dphi under the Gaussian rocking curve), 0 for a full
// reflection: the parts it puts a pixel or more away are the ones taken as
// displaced (part_shift says where they lie).
float part_offset_px(const geometry::RefList& R, std::size_t e, double dphi, float xtofd, float pixel) {
  if (xtofd <= 0.0f || pixel <= 0.0f || dphi == 0.0) return 0.0f;
  const double D = xtofd, r2 = double(R.X[e]) * R.X[e] + double(R.Y[e]) * R.Y[e];
  const double c2t = D / std::sqrt(D * D + r2);
  const double dst2 = 2.0 * (1.0 - c2t);
  return static_cast<float>(std::fabs(dphi) * 0.5 * dst2 * D / (c2t * c2t) / (100.0 * pixel));
}

// Parts displaced by at least this much from the predicted position
// (pixels) are not profile fitted.
constexpr float kPartOffsetLimit = 1.0f;
// A spot whose peak pixels a neighbour's peak partly covers: its summation
// is taken as holding the neighbour's photons where it exceeds the sum over
// the free peak pixels (taken to the region by the profile's share of them)
// by kFreeSds times the error of their difference, the profile's shape
// over the two sets of pixels erring by kFreeShapeErr of the intensity; the
// free pixels' sum stands for summation in the blend with the fit where
// they hold at least kFreeShareMin of the profile.
constexpr double kFreeSds = 5.0;
constexpr double kFreeShapeErr = 0.1;
constexpr double kFreeShareMin = 0.6;
// Parts predicted this far (pixels) from the reflection's position are
// fitted with the profile moved to them.
constexpr float kShiftMin = 0.25f;
// ... and no further: a profile moved further misses its part's shape
// (and leaves much of itself outside the peak region).
constexpr float kShiftMax = 2.5f;
// The most by which a moved profile's peak sum is taken to its whole.
constexpr double kShiftMaxWhole = 1.5;

// The turns (radians) from a part's crossing at the start and at the end of
// the image's stretch of its passage; false where the image holds none of it.
bool part_turn_span(const geometry::RefList& R, std::size_t e, const geometry::RotPar& rot, double& lo, double& hi) {
  lo = hi = 0;
  const double w = R.WIDTH[e], phi = R.PHI[e];
  if (!(w > 0.0)) return false;
  const double a = std::max(std::min(rot.PHIBEG, rot.PHIEND) - phi, -0.5 * w);
  const double b = std::min(std::max(rot.PHIBEG, rot.PHIEND) - phi, 0.5 * w);
  if (!(b > a)) return false;
  lo = a * std::acos(-1.0) / 180.0;
  hi = b * std::acos(-1.0) / 180.0;
  return true;
}

// Where a partial's part lies against the reflection's predicted position,
// in box pixels (dp along the box's first axis, dq along the second). The
// part is recorded while the crystal is turned by dphi (the mean of the
// part's stretch of the Gaussian rocking curve) from the crossing, by the
// blocks tilted so that their lattice point crosses the sphere then: of an
// isotropic spread of tilts, those with the mean tilt about the axis g =
// x x s (which alone moves the point x off the sphere) that the turn needs.
// Together the turn and that tilt rotate x by dphi about the spindle's part
// normal to g, a_eff = e - (e.g) g, which keeps x on the sphere: the ray s
// moves by dphi a_eff x x, along the arc about the beam (tangential), the
// further the closer the spot lies to the spindle's direction. On the flat
// detector normal to the beam at distance D (the lab frame: z along the
// beam, y along the spindle, the reflection list's X and Y) the spot moves
// by D (ds_xy / s_z - s_xy ds_z / s_z^2), taken to the scanner's pixels as
// the box's centre was (MMTOSCAN). False for a full reflection.
bool part_shift(const geometry::RefList& R, std::size_t e, double dphi, float xtofd, const geometry::DetPar& d,
                const geometry::ScanPar& sp, float& dp, float& dq) {
  dp = dq = 0.0f;
  if (xtofd <= 0.0f || sp.PIXEL <= 0.0f || dphi == 0.0) return false;
  const double D = xtofd, X = R.X[e], Y = R.Y[e];
  const double n = std::sqrt(X * X + Y * Y + D * D);
  const double s[3] = {X / n, Y / n, D / n};
  const double x[3] = {s[0], s[1], s[2] - 1.0};
  double g[3] = {x[1] * s[2] - x[2] * s[1], x[2] * s[0] - x[0] * s[2], x[0] * s[1] - x[1] * s[0]};
  const double gn = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
  if (!(gn > 0.0)) return false;
  for (double& v : g) v /= gn;
  const double a[3] = {-g[1] * g[0], 1.0 - g[1] * g[1], -g[1] * g[2]};  // e_y - (e_y.g) g
  const double ds[3] = {dphi * (a[1] * x[2] - a[2] * x[1]), dphi * (a[2] * x[0] - a[0] * x[2]),
                        dphi * (a[0] * x[1] - a[1] * x[0])};
  const double dX = D * (ds[0] / s[2] - s[0] * ds[2] / (s[2] * s[2]));
  const double dY = D * (ds[1] / s[2] - s[1] * ds[2] / (s[2] * s[2]));
  float xs0 = 0, ys0 = 0, xs1 = 0, ys1 = 0;
  geometry::MMTOSCAN(d, sp, xs0, ys0, R.X[e], R.Y[e]);
  geometry::MMTOSCAN(d, sp, xs1, ys1, static_cast<float>(X + dX), static_cast<float>(Y + dY));
  const float pixscale = 0.01f / sp.PIXEL;
  dp = (xs1 - xs0) * pixscale;
  dq = (ys1 - ys0) * pixscale;
  return true;
}

// The variable profiles' cache and masks, kept from one call to the next
// (they are large, and made anew they cost the memory's first touch on
// every image); emptied at the start of each call. A call made while
// another is under way gets its own.
struct VarScratch {
  static constexpr std::size_t kSlots = GetprofCache::kSlots;
  std::unique_ptr<GetprofCache> gpc = std::make_unique<GetprofCache>();
  // the area's mask less an entry's rejected list (made when first written)
  std::array<std::unique_ptr<std::array<int, MAXBOX>>, (NPROFSLOTS + 1) * kSlots> masks;
  bool busy = false;
};

class VarScratchLease {
 public:
  VarScratchLease() {
    static thread_local VarScratch kept;
    s_ = &kept;
    if (kept.busy) {
      own_ = std::make_unique<VarScratch>();
      s_ = own_.get();
    }
    s_->busy = true;
    s_->gpc->clear();
  }
  VarScratchLease(const VarScratchLease&) = delete;
  VarScratchLease& operator=(const VarScratchLease&) = delete;
  ~VarScratchLease() { s_->busy = false; }
  VarScratch& operator*() const { return *s_; }

 private:
  VarScratch* s_ = nullptr;
  std::unique_ptr<VarScratch> own_;
};

// What one call works with.
struct Ctx {
  core::Program& p;
  images::PEL& pel;
  ProcessArgs& a;
  geometry::IntegrationSettings& set;
  ProfileLayout& lay;
  ProfileStore& st;
  MeasState& meas;
  geometry::RefList& ref;
  IntegrationState& is;
  KernelEnv env;
  std::array<std::int16_t, MAXBOX> words{};
  std::array<int, MAXBOX> pix{};
  std::array<int, MAXBOX> mask{};
  MaskOneState mone;
  VarprofState& vs;
  ListingState& lst;
  SpotProfile spot;  // the weighted profile of the spot being integrated
  std::array<float, (kStretchMaxSide + 4) * (kStretchMaxSide + 4)> stretch;  // the spot profile's padded copy while it is stretched
  std::array<int, MAXBOX> shifted;  // a part's profile moved to where the part lies
  std::array<int, MAXBOX> track;    // the joined peak region of a part summed over its track
  std::vector<int> area_masks = std::vector<int>(static_cast<std::size_t>(NPROFSLOTS + 1) * MAXBOX);
  std::array<BoxSums, NPROFSLOTS + 1> area_msums{};
  std::array<bool, NPROFSLOTS + 1> area_mask_ok{};
  bool mone_first = true;  // the next MASKONE call is the image's first
  std::array<SeparationTable, NPROFSLOTS + 1> seps;  // MASKIT's neighbour separations per area
  int mask_mode = 1;  // MASKIT's mode for this forming: 2 with the optimised boxes in use
  PixList own_bg, own_pk;
  // per-box results kept here, not on the stack: the lists are large and
  // their zero fill would be paid per box (each call clears its counts)
  Integ2Out fit;
  PixList box_rej;
  // the weighted accumulation's mask and sums per area, made once per image
  // (the area's raster and rejected pixels do not change within it)
  std::vector<int> acc_masks = std::vector<int>(static_cast<std::size_t>(NPROFSLOTS + 1) * MAXBOX);
  std::array<BoxSums, NPROFSLOTS + 1> acc_bs{};
  std::array<PlaneSums, NPROFSLOTS + 1> acc_pl{};
  std::array<bool, NPROFSLOTS + 1> acc_ok{};
  // the variable profiles' rejected lists per area and set of source areas
  // (the profiles do not change within the integration of an image), and
  // the area's last mask less them with its sums
  // (one for each entry of the area in the cache)
  VarScratchLease var_lease;
  GetprofCache* gpc = (*var_lease).gpc.get();
  static constexpr std::size_t kVarSlots = VarScratch::kSlots;
  std::array<std::unique_ptr<std::array<int, MAXBOX>>, (NPROFSLOTS + 1) * kVarSlots>& var_masks = (*var_lease).masks;
  std::array<BoxSums, (NPROFSLOTS + 1) * kVarSlots> var_msums{};
  std::array<bool, (NPROFSLOTS + 1) * kVarSlots> var_ok{};
  // each area's plain mask (its raster's), built at its first use
  std::vector<int> plain_masks = std::vector<int>(static_cast<std::size_t>(NPROFSLOTS + 1) * MAXBOX);
  std::array<geometry::Raster, NPROFSLOTS + 1> plain_raster{};
  const int* plain_mask(int k, const geometry::Raster& r) {
    const auto kk = static_cast<std::size_t>(k);
    int* m = plain_masks.data() + kk * MAXBOX;
    const geometry::Raster& pr = plain_raster[kk];
    if (pr.NX != r.NX || pr.NY != r.NY || pr.NC != r.NC || pr.NRX != r.NRX || pr.NRY != r.NRY) {
      build_mask(m, r);
      plain_raster[kk] = r;
      plain_near_ok[kk] = false;
    }
    return m;
  }
  // the pixels near each area's plain mask's peak region (stretched_whole's)
  std::vector<unsigned char> plain_nears = std::vector<unsigned char>(static_cast<std::size_t>(NPROFSLOTS + 1) * MAXBOX);
  std::array<bool, NPROFSLOTS + 1> plain_near_ok{};
  const unsigned char* plain_near(int k, const geometry::Raster& r) {
    const auto kk = static_cast<std::size_t>(k);
    const int* m = plain_mask(k, r);
    unsigned char* n = plain_nears.data() + kk * MAXBOX;
    if (!plain_near_ok[kk]) {
      near_peak_region(m, r.NX, r.NY, n);
      plain_near_ok[kk] = true;
    }
    return n;
  }
  // the background pixel count of an area's plain mask
  float plain_bg(int k, const geometry::Raster& r) { return BOXSUMS(plain_mask(k, r), r).nbg(); }
  Ctx(core::Program& pp, images::PEL& pe, ProcessArgs& aa)
      : p(pp),
        pel(pe),
        a(aa),
        set(pp.block<geometry::IntegrationSettings>()),
        lay(pp.block<ProfileLayout>()),
        st(pp.block<ProfileStore>()),
        meas(pp.block<MeasState>()),
        ref(pp.block<geometry::RefList>()),
        is(pp.block<IntegrationState>()),
        env(pp.units, set),
        vs(pp.block<VarprofState>()),
        lst(pp.block<ListingState>()) {
    program_env(env, pp);
  }
  core::Units& u() { return p.units; }
  geometry::Raster area_raster(int k) const {
    const auto kk = static_cast<std::size_t>(k);
    const auto& A = st.area[kk];
    geometry::Raster r{lay.NX[kk], lay.NY[kk], set.raster.NC, set.raster.NRX, set.raster.NRY};
    if (set.profile.OPTIMISE && A.optNC > 0) {
      r.NC = A.optNC;
      r.NRX = A.optNRX;
      r.NRY = A.optNRY;
    }
    return r;
  }
  bool valid(int k) const { return k >= 1 && k <= lay.NPBOX && lay.genuine[static_cast<std::size_t>(k)]; }
};

// The next box record's header and packed words (`words`: where the file
// holds them, else in c.words); false for an unsound record (then nothing
// is to be used). Its pixel values follow with unpack_box.
bool read_next_box(Ctx& c, BoxHeader& h, int& n, const std::int16_t*& words) {
  std::int32_t N = 0;
  words = nullptr;
  if (!read_box(c.meas.spotod, h, words, c.words.data(), N, MAXBOX)) return false;
  n = N & 0x0FFFFFFF;
  return true;
}

// The box's pixel values with the scanner's non-linearity correction
// (NONLINEARITY keyword).
void unpack_box(Ctx& c, const std::int16_t* words, int n) {
  images::UNPKRUN2(c.pel, words, c.pix.data(), n);
}

// Reads one box; false for an unsound record (then nothing is to be used).
bool next_box(Ctx& c, BoxHeader& h, int& n) {
  const std::int16_t* words = nullptr;
  if (!read_next_box(c, h, n, words)) return false;
  unpack_box(c, words, n);
  return true;
}

void read_header(Ctx& c, SpotodHeader& h) {
  c.meas.spotod.read(&h, sizeof h);
  if (c.u().debug(DEBUG_PROC))
    c.u().msgf(" Start PROCESS, MAXR,XCEN,YCEN,NREF%6d%10.1f%10.1f%6d", h.MAXR, h.XCEN, h.YCEN, h.NREF);
  if (h.MAXR >= MAXBOX + 1) {
    ++c.is.warnings;
    for (const std::string& t :
         {std::string(" ***** FATAL ERROR *****"),
          core::strf(" Measurement box has%6d pixels but the maximum allowed is%5d", h.MAXR,
                     MAXBOX),
          std::string(
              " If the spots really are that big change parameter MAXBOX with a global edit")}) {
      c.u().msg(t);
      c.u().brief_line(t);
    }
    core::STOPRUN(c.p);
  }
}

// Skips flagged images and reads the header of the next one to use.
void next_image(Ctx& c, SpotodHeader& h) {
  for (;;) {
    ++c.is.image_index;
    const int i = c.is.image_index;
    const bool skip = i >= 1 && i <= static_cast<int>(c.a.skip.size()) && c.a.skip[static_cast<std::size_t>(i - 1)] != 0;
    if (!skip) break;
    if (c.u().debug(DEBUG_PROC)) c.u().msgf(" Skipping image number%4d", i);
    RDBOX(c.meas.spotod);
  }
  read_header(c, h);
}

// The area that holds the direct beam of the image (0 when the beam lies off
// the areas) and its central flag (GETCENT).
int central_area(Ctx& c, const SpotodHeader& hdr, int& flag) {
  const float f = c.lay.scale > 0 ? c.lay.scale : 1.0f;
  const int ix = nint(hdr.XCEN * f), iy = nint(hdr.YCEN * f);
  int central = 0;
  flag = 0;
  if (ix > 0 && iy > 0) {
    const int nxl = c.lay.NXLINES, nyl = c.lay.NYLINES;
    const bool inside = ix < nint(c.lay.scale * c.lay.XLINES[static_cast<std::size_t>(nxl)]) &&
                        iy < nint(c.lay.scale * c.lay.YLINES[static_cast<std::size_t>(nyl)]);
    if (inside) GETCENT(c.env, c.lay, ix, iy, central, flag);
  }
  return central;
}

// DEBUG PROCESS with DUMP SPOT: an overloaded box left out, with its pixels.
void overload_dump(Ctx& c, bool summed, int krec, const BoxHeader& h, int n) {
  auto& u = c.u();
  if (!u.debug(DEBUG_PROC) || !c.set.dump.DUMPPIXELS) return;
  u.msgf(" %s%8d ISUMOVER%3d ISUMPART%3d pixel values:", summed ? "Overloaded summed partial KREC" : "Overloaded full reflection, KREC",
         krec, h[8], h[7]);
  int mx = 0;
  if (h[4] * h[5] <= n) BOXDUMP(u, c.pix.data(), h[4], h[5], 1, mx);
}

// The pass named in the block's listings.
const char* pass_name(const Ctx& c) { return c.a.secondpass ? "SECONDPASS" : "THIRDPASS"; }

// DEBUG PROCESS: an image header's values after the line naming the image.
void header_values(core::Units& u, const SpotodHeader& hdr) {
  u.msgf(" XCEN=%10.1f YCEN=%10.1f NREF=%6d MAXR=%6d", hdr.XCEN, hdr.YCEN, hdr.NREF, hdr.MAXR);
}

// The first area of a column of areas (areas are numbered up each column).
int first_area_of_column(const Ctx& c, int col) { return (col - 1) * std::max(1, c.lay.NYLINES - 1) + 1; }

// The reflection's indices are in the BAD keyword's list.
bool selected_hkl(const Ctx& c, int entry) {
  const auto e = static_cast<std::size_t>(entry);
  return std::any_of(c.set.BADHKL.begin(), c.set.BADHKL.end(), [&](const std::array<int, 3>& hkl) {
    return hkl[0] == c.ref.H[e] && hkl[1] == c.ref.K[e] && hkl[2] == c.ref.L[e];
  });
}

// Part A of the forming: the boxes of one image summed into their areas.
// `own_list`: the reflection list in memory is this image's (on the second
// pass it is the first image's only, so the others' spatial overlaps, which
// GENSORT never hands to MEAS, are not looked up in it).
// `nimage`: the images summed so far in this forming, this one included.
void accumulate_image(Ctx& c, const SpotodHeader& hdr, bool own_list, int nimage) {
  const auto& ps = c.set.profile;
  const int prcut = ps.PROFCUTOFF, nov = c.set.overload.NOVPIX;
  const auto& dump = c.set.dump;
  c.acc_ok.fill(false);
  std::array<bool, NPROFSLOTS + 1> have_nine{};
  std::array<std::array<int, 9>, NPROFSLOTS + 1> nine{};  // the central pixels of each area's box
  const float fb = c.lay.scale > 0 ? c.lay.scale : 1.0f;  // the direct beam, pixels
  const float xb = static_cast<float>(nint(hdr.XCEN * fb)), yb = static_cast<float>(nint(hdr.YCEN * fb));
  const bool dbg = c.u().debug(DEBUG_PROC);
  if (dbg && c.a.multipass) {
    c.u().msgf(" Accumulate now in %s adding in ODS for image number%4d", pass_name(c), nimage);
    header_values(c.u(), hdr);
  }
  int strip = 0;  // the column of the last record's area
  // With SEPARATION CLOSE the weighted accumulation masks each box's own
  // neighbours, from the coordinates of the image its boxes come from
  const CoordList* coords = nullptr;
  if (ps.WSUM && c.set.raster.CLOSE) {
    const int i = c.is.image_index;
    if (!c.a.block_coords.empty())
      coords = i >= 1 && i <= static_cast<int>(c.a.block_coords.size()) ? c.a.block_coords[static_cast<std::size_t>(i - 1)]
                                                                        : nullptr;
    else if (own_list)
      coords = c.a.coords;
  }
  bool first_masked = true;  // MASKONE's next call is the image's first
  BoxSums own_bs;
  PlaneSums own_pl;
  if (dbg) {
    c.u().msgf(" Reading%6d Reflections from ravelt.out", hdr.NREF);
    c.u().msgf(" NBOXES Currently=%4d PRCUTOFF=%8d", c.lay.NPBOX, prcut);
  }
  for (int i = 0; i < hdr.NREF; ++i) {
    BoxHeader h;
    int n = 0;
    if (!next_box(c, h, n)) continue;
    const int krec = JOIN16(h[0], h[1]);
    const int nx = h[4], ny = h[5], k = h[6];
    // the BAD keyword's reflections: every debug switch on while handled
    DebugSwitchesOn all_debug(c.u());
    if (const int nrec = std::abs(krec); !c.set.BADHKL.empty() && nrec >= 1 && nrec <= geometry::NREFLS &&
                                         own_list && selected_hkl(c, nrec)) {
      c.u().msg(" Reflection found");
      all_debug.on(0);
    }
    if (dump.flag(1) && (i + 1) % std::max(1, dump.DUMPEVERY) == 0 && c.lst.nlisted < dump.DUMPMAX) {
      ++c.lst.nlisted;
      c.u().msgf(" From ravelt.out, reflection%6d NXX=%4d NYY=%4d IX=%6d IY=%6d KREC=%7d NPBOX%4d ISTRIP%4d", i + 1, nx,
                 ny, h[2], h[3], krec, k, c.lay.column(std::max(1, k)));
    }
    if (!c.valid(k)) continue;
    if (dbg && c.lay.column(k) != strip) {
      strip = c.lay.column(k);
      c.u().msgf(" New strip with NXX=%4d at X coord=%6d has ISTRIP=%4d Starting value for NUMBOX=%4d", nx, h[2], strip,
                 first_area_of_column(c, strip));
    }
    if (nx * ny > hdr.MAXR && hdr.MAXR > 0) {
      c.u().msg(" *** SERIOUS ERROR, CONSULT PROGRAMMER ***");
      c.u().msgf(" Measurement box larger than expected; MAXR=%6d NX=%4d NY=%4d NXY=%6d", hdr.MAXR, nx, ny, nx * ny);
    }
    const auto kk = static_cast<std::size_t>(k);
    if (nx != c.lay.NX[kk] || ny != c.lay.NY[kk]) continue;  // not this area's box
    // step g: partials, unpaired halves, spatial overlaps
    if (krec < 0 && !ps.PROFPARTIALS) continue;
    if (h[7] == 2) continue;
    const int nrec = std::abs(krec);
    if (own_list && nrec >= 1 && nrec <= geometry::NREFLS && c.ref.IR[static_cast<std::size_t>(nrec)] == 2) {
      if (c.u().debug(DEBUG_PROC)) {
        const auto e = static_cast<std::size_t>(nrec);
        c.u().msgf(" Rejecting spatially overlapped reflection%4d%4d%4d Record number%6d", c.ref.H[e], c.ref.K[e],
                   c.ref.L[e], nrec);
      }
      continue;
    }
    // step h: null pixels, pixels above the profile cut-off
    int nnull = 0, nbig = 0;
    {
      // (integer counts, in lanes of four)
      using namespace lanes;
      const int* pv = c.pix.data();
      const int nullpix = c.env.NULLPIX;
      V4i vn{}, vb{};
      int j = 0;
      for (; j + 4 <= n; j += 4) {
        const V4i v = load(pv + j);
        vn -= v <= nullpix;
        vb -= v > prcut;
      }
      nnull = sum(vn);
      nbig = sum(vb);
      for (; j < n; ++j) {
        nnull += pv[j] <= nullpix;
        nbig += pv[j] > prcut;
      }
    }
    if (nnull > 0) continue;
    auto& A = c.st.area[kk];
    if ((h[7] == 1 && h[8] >= 2) || nbig > nov) {
      ++A.noverload;
      overload_dump(c, h[7] == 1 && h[8] >= 2, krec, h, n);
      continue;
    }
    // step k: the quick I/sigma
    if (!have_nine[kk]) {
      nine[kk] = CENT9(c.env, geometry::Raster{nx, ny, c.set.raster.NC, c.set.raster.NRX, c.set.raster.NRY});
      have_nine[kk] = true;
    }
    const float isig = QUICKINT(c.env, c.pix.data(), n, nine[kk]);
    const float least = static_cast<float>(ps.ISDRPROF) * (krec < 0 ? geometry::kPartialProfileFactor : 1);
    if (isig < least) {
      ++A.nweak;
      continue;
    }
    // step l
    {
      int* ap = A.prof.data();
      const int* pv = c.pix.data();
#pragma omp simd
      for (int j = 0; j < n; ++j) ap[j] += pv[j];
    }
    // step m: the weighted accumulation
    if (ps.WSUM) {
      const geometry::Raster r = c.area_raster(k);
      int* amask = c.acc_masks.data() + kk * MAXBOX;
      const BoxSums* sums = &c.acc_bs[kk];
      const PlaneSums* plane = &c.acc_pl[kk];
      bool excluded = A.rej.count() > 0;  // the mask has pixels taken out: the plane takes its full normal matrix
      if (coords != nullptr && krec != 0) {
        // CLOSE: the box's own neighbours are masked (MASKONE), so that
        // its background plane is fitted to its own background alone. The
        // areas' lists are made only after the reading under CLOSE (A.rej
        // is empty here): MASKONE's plane sums are those of the box's mask.
        MASKONE(c.env, c.mone, *coords, first_masked ? 0 : 1, h[2], h[3], krec, r, fb, c.own_bg, c.own_pk,
                own_pl.pq, own_pl.inv, c.pix.data(), nullptr, false);
        first_masked = false;
        int* m = c.mask.data();
        const int* plain = c.plain_mask(k, r);
        std::copy(plain, plain + r.npix(), m);
        for (int e = 1; e <= c.own_bg.count(); ++e) m[static_cast<std::size_t>(c.own_bg[e] - 1)] = 0;
        own_bs = BOXSUMS(m, r);
        excluded = c.own_bg.count() > 0;
        amask = m;
        sums = &own_bs;
        plane = &own_pl;
      } else if (!c.acc_ok[kk]) {
        build_mask(amask, r);
        for (int e = 1; e <= A.rej.count(); ++e) amask[static_cast<std::size_t>(A.rej[e] - 1)] = 0;
        BOXNORM(amask, r, c.acc_bs[kk], c.acc_pl[kk]);
        c.acc_ok[kk] = true;
      }
      const BoxSums& bs = *sums;
      const PlaneSums& pl = *plane;
      Sums6 ms, pq;
      std::copy(bs.v.begin(), bs.v.end(), ms.begin());
      std::copy(pl.pq.begin(), pl.pq.end(), pq.begin());
      Aspot as;
      PixList& rej = c.box_rej;
      float bgsig = c.set.background.BGSIG;
      INTEG3(c.env, c.pix.data(), r, amask, ms, pq, pl.inv, excluded, rej, bgsig, false, as);
      c.set.background.BGSIG = bgsig;
      if (std::fabs(as[1] + 9999.0f) < 0.1f) continue;
      // PROFILE DISCARD: a box whose background holds a stronger feature
      // than its peak is left out
      if (ps.DISCARD) {
        int discard = 0;
        BGPKTEST(c.env, c.pix.data(), r, amask, as, ps.PKBGRATIO, discard);
        if (discard != 0) {
          ++A.nweak;
          continue;
        }
      }
      const auto& cur = c.st.area[kk];
      const float total = c.st.formed ? cur.WPROFSUMS[2] : 0.0f;
      static const std::array<int, MAXBOX> zero{};
      PROFACC(c.pix.data(), r, as[1], as[9], as[10], as[11], c.st.formed ? cur.prof.data() : zero.data(),
              nx, ny, total, A.wsum.data(), A.wden.data(), static_cast<float>(c.env.ADCOFFSET));
      A.grad_a += as[9];
      A.grad_a2 += as[9] * as[9];
      A.grad_b += as[10];
      A.grad_b2 += as[10] * as[10];
    }
    // step n
    ++A.NREF;
    A.sumx += h[2] * isig;
    A.sumy += h[3] * isig;
    A.sumw += isig;
    const double bx = h[2] - xb, by = h[3] - yb;
    A.sumr2 += (bx * bx + by * by) * isig;
    A.sumcx += std::fabs(bx) * isig;
    A.sumcy += std::fabs(by) * isig;
  }
  if (c.u().debug(DEBUG_PROC)) c.u().msg(" Last reflection has been read, now deal with the last stripe of profiles");
}

const char* const kProfileStatisticsHeading =
    "   BOX XMIN XMAX YMIN YMAX   NX   NY RMSBG    DELX    DELY   NO     A       B      C  DEVMAX  NBGREJ  NOVER "
    "NWK CORRLN";

// DEBUG PROCESS: a profile's two sets of sums (over the peak, over every
// pixel not rejected), each after its own label.
void list_profile_sums(core::Units& u, const char* peak_label, const Moments& pk, const Moments& us) {
  u.msgf(" %s%12.1f%12.1f%12.1f%14.1f", peak_label, pk[0], pk[1], pk[2], pk[3]);
  u.msgf(" WPROFSUMS%12.1f%12.1f%12.1f%14.1f", us[0], us[1], us[2], us[3]);
}

// Neighbour lists of the areas (slot 1 the area, 2 below, 3 above, 4 left,
// 5 right, 6 left-below, 7 left-above, 8 right-below, 9 right-above; 0 none).
void neighbour_lists(Ctx& c) {
  const int ncol = c.lay.NXLINES - 1, nrow = c.lay.NYLINES - 1;
  static constexpr int dc[10] = {0, 0, 0, 0, -1, 1, -1, -1, 1, 1};
  static constexpr int dr[10] = {0, 0, -1, 1, 0, 0, -1, 1, -1, 1};
  for (int k = 1; k <= c.lay.NPBOX; ++k) {
    auto& A = c.st.area[static_cast<std::size_t>(k)];
    A.neighbours.fill(0);
    if (!c.valid(k)) continue;
    const int col = c.lay.column(k), row = c.lay.row(k);
    for (int s = 1; s <= 9; ++s) {
      const int cc = col + dc[s], rr = row + dr[s];
      if (cc < 1 || cc > ncol || rr < 1 || rr > nrow) continue;
      const int b = c.lay.boxnum[static_cast<std::size_t>(cc)][static_cast<std::size_t>(rr)];
      if (c.valid(b) && c.st.area[static_cast<std::size_t>(b)].NREF > 0) A.neighbours[static_cast<std::size_t>(s)] = b;
    }
  }
  if (c.u().debug(DEBUG_PROC)) {
    c.u().msg(" List of neighbours");
    for (int k = 1; k <= c.lay.NPBOX; ++k) {
      std::string line = core::strf("%5d", k);
      for (int s = 1; s <= 9; ++s) line += core::strf("%4d", c.st.area[static_cast<std::size_t>(k)].neighbours[static_cast<std::size_t>(s)]);
      c.u().msg(line);
    }
  }
}

// DEBUG PROCESS: the areas after their boxes were summed, and their map.
void list_areas(Ctx& c) {
  auto& u = c.u();
  u.msgf(" Total number of Boxes%4d", c.lay.NPBOX);
  u.msgf(" BOX Number for central Unexpanded BOX%4d CENTRAL is%3d", c.st.central, c.valid(c.st.central) ? 1 : 0);
  u.msg(" BOX Number  BOX Indicies     Number of refls      Max counts      Min counts  Optimised raster params");
  for (int k = 1; k <= c.lay.NPBOX; ++k) {
    const auto& A = c.st.area[static_cast<std::size_t>(k)];
    const int n = c.area_raster(k).npix();
    const int mx = n > 0 ? *std::max_element(A.prof.begin(), A.prof.begin() + n) : 0;
    const int mn = n > 0 ? *std::min_element(A.prof.begin(), A.prof.begin() + n) : 0;
    u.msgf("%6d      %4d%6d        %6d              %8d%12d     %3d%3d%3d", k, c.lay.column(k), c.lay.row(k), A.NREF,
           mx, mn, A.optNC, A.optNRX, A.optNRY);
  }
  u.msg(" BOX map, X across, Y down");
  for (int row = 1; row < c.lay.NYLINES; ++row) {
    std::string line;
    for (int col = 1; col < c.lay.NXLINES; ++col)
      line += core::strf("%3d", c.lay.boxnum[static_cast<std::size_t>(col)][static_cast<std::size_t>(row)]);
    u.msg(line);
  }
}

// The message of a profile left with too few background pixels after
// rejection (log, summary, terminal when online, brief output).
void too_few_background(Ctx& c, int k) {
  auto& u = c.u();
  for (const std::string& t :
       {core::strf(" For profile%4d there are fewer than%4d background pixels remaining", k, c.set.reject.NBGMIN),
        std::string(" after rejection (the minimum acceptable number is set by MINB on REJECTION keyword)"),
        std::string(" It is possible that  the minimum spot separation (SEPARATION keyword) is too small"),
        std::string(" or the optimisation of the measurement box parameters has produced"),
        std::string(" profiles that are too wide"),
        std::string(" If the spots really are very close, you may wish to use the SEPARATION CLOSE option (eg "
                    "SEPARATION 1.0 1.0 CLOSE)"),
        std::string(" In addition it is sometimes best to suppress optimisation of the raster parameters of "
                    "individual standard profiles (PROFILE NOOPT)"),
        std::string(" although the raster parameters for the profile in the centre of the detector will still be "
                    "optimised."),
        std::string(" See help library for further details.")}) {
    u.msg(t);
    u.sum_line(t);
    u.brief_line(t);
  }
}

// The central area's summed profile, the reference of the correlation
// CORRLN of the statistics lines.
struct CentralProfile {
  std::vector<int> prof, mask;
  geometry::Raster r{};
  float corr(const int* box, const geometry::Raster& b) const {
    return prof.empty() ? 0.0f : PROFCORR(box, b.NX, b.NY, prof.data(), mask.data(), r.NX, r.NY);
  }
};

// An averaged area's profile as it was before averaging, for its print.
struct BeforeAveraging {
  int k = 0, nref = 0;
  float rmsbg = 0;
  std::vector<int> prof;
  PixList rej;
};

void too_many_averaged(Ctx& c) {
  auto& u = c.u();
  ++c.is.warnings;
  u.msg("");
  u.msg("");
  for (const std::string& t :
       {std::string(" ***** ERROR *****"),
        core::strf(" The number of boxes that require averaging exceeds the maximum of%4d", NPROFMAX),
        std::string(" This means that the images are very weak, and there are a number of"),
        std::string(" possible solutions:"),
        std::string(" 1) Accumulate the profiles over a larger number of images."),
        std::string(" This is subkeyword BLOCK on PACK keyword."),
        std::string(" 2) If the mosaic spread plus beam divergence is large compared to"),
        std::string(" the rotation angle per image there will be very few fully"),
        std::string(" recorded reflections per image."),
        std::string(" Use the ADDPART keyword so that partials on abutting images are summed."),
        std::string(" 3) Reduce the number of standard profiles. The boundaries of the"),
        std::string(" areas over which the standard profiles are formed can be defined"),
        std::string(" using subkeywords XLINES and YLINES on PROFILE keyword."),
        std::string(" 4) Reduce the resolution limit (RESOLUTION).")})
    u.msg(t);
  core::STOPRUN(c.p);
}

// Rejected profiles replaced by averages of their neighbours (tries 1 and
// 2); the averages are formed from the profiles as they were and put in
// place afterwards. Returns the averaged areas' profiles as they were.
std::vector<BeforeAveraging> average_rejected(Ctx& c, const CentralProfile& central) {
  auto& u = c.u();
  const auto& ps = c.set.profile;
  std::vector<BeforeAveraging> before;
  neighbour_lists(c);
  struct Averaged {
    int k = 0;
    std::vector<int> prof;
    PixList rej;
    Sums6 msums{}, pqsums{};
    Mat9 pqinv{};
    int nref = 0, nover = 0, nweak = 0;
    float rmsbg = 0, scalefac = 1, offset = 0;
    bool accepted = false, simple = false;
  };
  std::vector<Averaged> out;
  int naveraged = 0;
  for (int k = 1; k <= c.lay.NPBOX; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    const auto& A = c.st.area[kk];
    if (!c.valid(k) || !A.rejected) continue;
    c.p.warn.on[8] = true;  // profiles averaged
    if (++naveraged > NPROFMAX) too_many_averaged(c);
    if (naveraged == 1) {
      u.msg(" Statistics on averaged profiles");
      u.msg(kProfileStatisticsHeading);
    }
    const bool dbg = u.debug(DEBUG_PROC);
    if (dbg) {
      for (int i = 0; i < 3; ++i) u.msg("");
      u.msgf(" Forming average profile for box%4d", k);
    }
    if (ps.PROFPRINT && A.NREF > 0) {
      BeforeAveraging b;
      b.k = k;
      b.nref = A.NREF;
      b.rmsbg = A.rmsbg;
      const int npix = c.area_raster(k).npix();
      if (ps.WSUM)
        for (int j = 0; j < npix; ++j) b.prof.push_back(nint(A.wsum[static_cast<std::size_t>(j)]));
      else
        b.prof.assign(A.prof.begin(), A.prof.begin() + npix);
      b.rej = A.rej;
      before.push_back(std::move(b));
    }
    const geometry::Raster r = c.area_raster(k);
    const int n = r.npix();
    Averaged av;
    av.k = k;
    av.prof.assign(A.prof.begin(), A.prof.begin() + n);
    MeanproState ms;
    int t = 1;
    std::vector<int> mask(static_cast<std::size_t>(n));
    BgrejectIO io;
    float scale255 = 0.0f;  // the profile's range scaled to 255
    for (t = 1; t <= 2; ++t) {
      int largest = 0, smallest = 0;
      MEANPRO(c.env, ms, av.prof.data(), c.lay, c.st, k, t, largest, smallest);
      std::array<int, 9> nums{};
      for (int s = 0; s < 9; ++s) nums[static_cast<std::size_t>(s)] = A.neighbours[static_cast<std::size_t>(s + 1)];
      build_mask(mask.data(), r);
      GETREJ(c.env, c.lay, c.st, k, t, nums, mask.data(), av.rej);
      const float s = largest != smallest ? 255.0f / static_cast<float>(largest - smallest) : 0.0f;
      scale255 = s;
      io.rej = &av.rej;
      io.mask = mask.data();
      const BoxSums bs = BOXSUMS(mask.data(), r);
      io.pqsums = {bs.v[1], bs.v[3], 0, 0, 0, bs.v[5]};
      BGREJECT(c.env, av.prof.data(), r, k, -ps.BGSIGPROF, false, io);
      if (std::fabs(io.a[1] + 9999.0f) < 0.1f) {
        too_few_background(c, k);
        if (!c.set.background.RECOVER) core::STOPRUN(c.p);
        MOREBG(c.env, av.prof.data(), r, mask.data(), av.rej, io.pqsums, io.pqinv, k);
        BGREJECT(c.env, av.prof.data(), r, k, -ps.BGSIGPROF, false, io);
        if (std::fabs(io.a[1] + 9999.0f) < 0.1f) core::STOPRUN(c.p);
      }
      av.rmsbg = s * io.a[3];
      av.nref = ms.nref;
      av.nover = ms.nover;
      av.nweak = ms.nweak;
      av.accepted = av.rmsbg <= ps.RMSBG && av.nref >= ps.NREFPROF;
      if (av.accepted) break;
    }
    t = std::min(t, 2);
    av.msums = io.msums;
    av.pqsums = io.pqsums;
    av.pqinv = io.pqinv;
    {
      const float f = c.lay.scale > 0 ? c.lay.scale : 1.0f;
      const auto lim = BOXMM(c.lay.xlim, c.lay.ylim, k);
      if (dbg) {
        u.msg(kProfileStatisticsHeading);
        u.msgf(" Correlation of the averaged profile with the central profile%7.3f", central.corr(av.prof.data(), r));
        u.msgf(" X limits%5d to%5d mm, Y limits%5d to%5d mm", lim[0], lim[1], lim[2], lim[3]);
      }
      u.msg(profile_statistics_line(k, lim, r.NX, r.NY, av.rmsbg,
                                    0.01f * (static_cast<float>(c.a.XSHIFT) + io.a[4]) / f,
                                    0.01f * (static_cast<float>(c.a.YSHIFT) + io.a[5]) / f, av.nref, io.a[9],
                                    io.a[10], io.a[11], scale255 * io.a[12], std::max(0, av.rej.count()), av.nover,
                                    av.nweak, central.corr(av.prof.data(), r)));
    }
    // still rejected without weighted accumulation: a flat profile, and the
    // area's reflections are integrated by summation only
    float pa = io.a[9], pb = io.a[10], pc = io.a[11];
    if (!av.accepted && !ps.WSUM) {
      u.msg(" *** Still rejects this profile ***");
      u.msg(" You may want to change the rejection criteria (keywords RMSBG and NREF)");
      u.msg(" Reflections in this measurement box will be simply integrated and not profile fitted in the "
            "integration pass");
      FLATPROF(av.prof.data(), r, mask.data());
      pa = pb = pc = 0.0f;
      av.simple = true;
    }
    // scaling of the averaged profile
    std::vector<float> summed(av.prof.begin(), av.prof.end());
    std::vector<int> scaled(static_cast<std::size_t>(n));
    PROFFAC(summed.data(), r, mask.data(), pa, pb, pc, scaled.data(), av.scalefac, av.offset);
    av.prof = scaled;
    if (dbg) u.msgf(" Profile scale factor%10.4f and OFFSET%10.2f", av.scalefac, av.offset);
    if (ps.WSUM) {
      // the weighted average of the neighbours' weighted profiles, weights 1/RMSBG^2
      std::array<int, 9> nums{};
      std::array<float, 9> wts{};
      float wsum = 0;
      const int nslots = t >= 2 ? 9 : 5;
      for (int s = 0; s < nslots; ++s) {
        const int b = A.neighbours[static_cast<std::size_t>(s + 1)];
        const float rm = b > 0 ? c.st.area[static_cast<std::size_t>(b)].rmsbg : 0.0f;
        if (b <= 0 || rm <= 0.0f || c.st.area[static_cast<std::size_t>(b)].NREF < 1) continue;
        nums[static_cast<std::size_t>(s)] = b;
        wts[static_cast<std::size_t>(s)] = 1.0f / (rm * rm);
        wsum += wts[static_cast<std::size_t>(s)];
      }
      if (wsum == 0.0f)  // every neighbour noise-free (RMSBG 0): equal weights
        for (int s = 0; s < nslots; ++s) {
          const int b = A.neighbours[static_cast<std::size_t>(s + 1)];
          if (b <= 0 || c.st.area[static_cast<std::size_t>(b)].NREF < 1) continue;
          nums[static_cast<std::size_t>(s)] = b;
          wts[static_cast<std::size_t>(s)] = 1.0f;
          wsum += 1.0f;
        }
      // Where neither the area nor a neighbour holds a reflection, the
      // nearest areas that do (on the grid of areas; those at the same
      // distance averaged as the neighbours are): a spot there fitted with
      // a profile of its own kind does better than by summation alone.
      int nearest = 0;
      if (wsum == 0.0f && av.nref == 0) {
        const int col = c.lay.column(k), row = c.lay.row(k);
        int best = std::numeric_limits<int>::max();
        for (int b = 1; b <= c.lay.NPBOX; ++b) {
          if (b == k || !c.valid(b) || c.st.area[static_cast<std::size_t>(b)].NREF < 1) continue;
          const int dc = c.lay.column(b) - col, dr = c.lay.row(b) - row;
          best = std::min(best, dc * dc + dr * dr);
        }
        float rsum = 0;
        for (int b = 1; b <= c.lay.NPBOX && nearest < 9; ++b) {
          const auto& B = c.st.area[static_cast<std::size_t>(b)];
          if (b == k || !c.valid(b) || B.NREF < 1) continue;
          const int dc = c.lay.column(b) - col, dr = c.lay.row(b) - row;
          if (dc * dc + dr * dr != best) continue;
          nums[static_cast<std::size_t>(nearest)] = b;
          wts[static_cast<std::size_t>(nearest)] = B.rmsbg > 0.0f ? 1.0f / (B.rmsbg * B.rmsbg) : 0.0f;
          rsum += wts[static_cast<std::size_t>(nearest)];
          ++nearest;
        }
        if (rsum == 0.0f)  // every one noise-free: equal weights
          std::fill(wts.begin(), wts.begin() + nearest, 1.0f);
        wsum = rsum > 0.0f ? rsum : static_cast<float>(nearest);
        if (nearest > 0) {
          std::string list;
          for (int s = 0; s < nearest; ++s) list += core::strf("%4d", nums[static_cast<std::size_t>(s)]);
          u.msg(" *** Neither this area nor its neighbours hold a reflection to form its profile from ***");
          u.msg(" Its profile is the average of the nearest areas that do:" + list);
        }
      }
      if (wsum != 0.0f) {
        for (auto& w : wts) w /= wsum;
        SpotProfile sp;
        GETPROF(c.env, c.lay, c.st, 1, k, nums, wts, mask.data(), sp, false);
        av.prof.assign(sp.prof.begin(), sp.prof.begin() + n);
        av.accepted = true;
      } else if (av.nref == 0) {
        u.msg(" *** No area holds a reflection to form its profile from ***");
        u.msg(" Reflections whose profile takes nothing but this one will be simply integrated and not profile"
              " fitted in the integration pass");
      }
    }
    if (c.set.dump.flag(2)) {  // DUMP PROF: the averaged profile
      u.msgf(" Profile %4d NREF=%5d NX=%4d NY=%4d", k, av.nref, r.NX, r.NY);
      PRPROF2(u, av.prof.data(), r.NX, r.NY, mask.data(), &av.rej, 1);
    }
    if (dbg) {
      Moments pk{}, us{};
      int nlow = 0;
      BOXMOM(r, mask.data(), av.rej, av.prof.data(), pk, us, nlow);
      u.msgf(" For profile%4d", k);
      list_profile_sums(u, "PROFSUMS", pk, us);
    }
    out.push_back(std::move(av));
  }
  for (auto& av : out) {
    auto& A = c.st.area[static_cast<std::size_t>(av.k)];
    std::copy(av.prof.begin(), av.prof.end(), A.prof.begin());
    A.rej = av.rej;
    A.msums = av.msums;
    A.pqsums = av.pqsums;
    A.pqinv = av.pqinv;
    A.NREF = av.nref;
    A.noverload = av.nover;
    A.nweak = av.nweak;
    A.rmsbg = av.rmsbg;
    A.scalefac = av.scalefac;
    A.offset = av.offset;
    A.averaged = true;
    A.rejected = !av.accepted;
    A.simple = av.simple;
  }
  return before;
}

// The profile factor of a profile: (sum P)^2 / (NPEAK sum P^2) over its
// peak pixels.
float peak_factor(const int* prof, const geometry::Raster& r, const int* mask) {
  double s = 0, s2 = 0;
  int npk = 0;
  for (int k = 0; k < r.npix(); ++k)
    if (mask[k] == 1) {
      s += prof[k];
      s2 += static_cast<double>(prof[k]) * prof[k];
      ++npk;
    }
  return npk > 0 && s2 > 0 ? static_cast<float>(s * s / (npk * s2)) : 0.0f;
}

// A box's mask sums, the plane's sums and their inverse, one line each.
void list_mask_sums(core::Units& u, const Sums6& msums, const Sums6& pqsums, const Mat9& pqinv) {
  std::string sums = " SUMPQ ", pq = " PQSUMS", inv = " PQSUMINV";
  for (float v : msums) sums += core::strf("%10.1f", v);
  for (float v : pqsums) pq += core::strf("%10.1f", v);
  for (float v : pqinv) inv += core::strf("%11.3e", v);
  u.msg(sums);
  u.msg(pq);
  u.msg(inv);
}

// DEBUG PROCESS: an area's summed box after its background rejection: its
// raster, the plane gradients of its boxes (weighted accumulation), the
// mask sums, the optimised raster and the rejected pixels.
void profile_box_summary(core::Units& u, int k, const geometry::Raster& r, const AreaProfile& A,
                         const BgrejectIO& io, const geometry::Raster& opt) {
  u.msgf(" Summary for profile box%4d Raster%4d%4d%4d%4d%4d", k, r.NX, r.NY, r.NC, r.NRX, r.NRY);
  const double n = std::max(1, A.NREF);
  u.msgf(" Mean and rms gradient in X%9.4f (%9.4f) in Y%9.4f (%9.4f)", A.grad_a / n, std::sqrt(A.grad_a2 / n),
         A.grad_b / n, std::sqrt(A.grad_b2 / n));
  list_mask_sums(u, io.msums, io.pqsums, io.pqinv);
  u.msgf(" Optimised raster parameters NC,NRX,NRY%4d%4d%4d", opt.NC, opt.NRX, opt.NRY);
  u.msgf(" Number of rejected peak pixels%5d", std::max(0, A.rejpk.count()));
  const int nrej = std::max(0, io.rej->count());
  u.msgf(" Number of rejected background pixels%5d Pixel numbers", nrej);
  std::string line;
  for (int j = 1; j <= nrej; ++j) {
    line += core::strf("%5d", (*io.rej)[j]);
    if (j % 16 == 0 || j == nrej) {
      u.msg(line);
      line.clear();
    }
  }
}

// The areas' lists of pixels that neighbouring spots at frequent separations
// cover (MASKIT), with their background sums, in place of the areas' own.
// `lenient` (the summed boxes' masks under CLOSE, which only help the
// profiles' forming): an area whose masks cannot be made goes without them,
// and the log says so, instead of the run stopping.
void take_area_masks(Ctx& c, int mode, bool lenient = false) {
  if (c.a.coords == nullptr) return;
  auto out = std::make_unique<MaskitOut>();
  out->lenient = lenient;
  MASKIT(c.env, mode, *c.a.coords, c.lay, c.st, *out);
  for (int k = 1; k <= c.lay.NPBOX; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    if (out->overflow[kk])
      c.u().msgf(" Profile%4d: its neighbours lie at more separations, or cover more pixels, than can be"
                 " listed; its summed box is not masked",
                 k);
    if (!out->done[kk]) continue;
    auto& A = c.st.area[kk];
    A.rej = out->rejbg[kk];
    A.rejpk = out->rejpk[kk];
    A.pqsums = out->pqsums[kk];
    A.pqinv = out->pqinv[kk];
    c.seps[kk] = out->seps[kk];
  }
}

// The neighbours' peaks against the optimised boxes (MASKIT mode 3), once
// the profiles are formed: where they cover peak pixels of a box the run's
// flag for overlapping peaks is set (the warning after the image and in the
// end-of-run summary). The lists this pass makes are not put in place of the
// masks the profiles were formed with: measured on rendered runs, masks made
// for the optimised boxes lose accuracy where spots lie close (merged CC
// 0.99999 -> 0.9963 on a 162 A axis at 0.5 degrees) and on weak data, and
// gain nothing elsewhere. It is lenient: a box whose neighbours pass the
// lists' limits is passed over rather than the run stopped.
void note_overlapping_peaks(Ctx& c) {
  if (c.a.coords == nullptr) return;
  auto out = std::make_unique<MaskitOut>();
  out->lenient = true;
  MASKIT(c.env, 3, *c.a.coords, c.lay, c.st, *out);
}

// Part D: evaluation and finishing of every area's profile.
// True when the profiles must be formed again (the CLOSE option was just
// switched on by the last check).
bool finish_profiles(Ctx& c) {
  auto& u = c.u();
  const auto& ps = c.set.profile;
  const auto& dump = c.set.dump;
  if (u.debug(DEBUG_PROC)) list_areas(c);
  u.msg(" Statistics on the standard PROFILES (before averaging)");
  // the central reflections' mean offsets from the beam: the extent of
  // the region whose spots take the central profile alone
  if (const int kc = c.st.central; c.valid(kc)) {
    const auto& C = c.st.area[static_cast<std::size_t>(kc)];
    c.st.dxcen = C.sumw > 0 ? static_cast<float>(C.sumcx / C.sumw) : 0.0f;
    c.st.dycen = C.sumw > 0 ? static_cast<float>(C.sumcy / C.sumw) : 0.0f;
  }
  // With CLOSE each spot is integrated with its own overlap masks, but the
  // summed boxes still hold the neighbours at the regular separations: the
  // areas' masks keep them out of the boxes' background and out of the
  // optimised peak regions.
  if (c.set.raster.CLOSE) take_area_masks(c, c.mask_mode, true);
  u.msg(kProfileStatisticsHeading);
  std::array<float, MAXBOX> summed;
  // the central area's summed profile and mask: the reference of CORRLN
  CentralProfile central;
  if (const int kc = c.st.central; c.valid(kc) && c.st.area[static_cast<std::size_t>(kc)].NREF >= 1) {
    central.r = c.area_raster(kc);
    const auto& C = c.st.area[static_cast<std::size_t>(kc)];
    central.prof.assign(C.prof.begin(), C.prof.begin() + central.r.npix());
    central.mask.assign(static_cast<std::size_t>(central.r.npix()), 0);
    build_mask(central.mask.data(), central.r);
  }
  bool first_line = true;  // the heading above was written for the first area
  for (int k = 1; k <= c.lay.NPBOX; ++k) {
    if (!c.valid(k)) continue;
    const auto kk = static_cast<std::size_t>(k);
    auto& A = c.st.area[kk];
    geometry::Raster r = c.area_raster(k);
    const int n = r.npix();
    if (dump.flag(2)) {  // DUMP PROF: the area's summed box
      u.msgf(" Box number%4d NREF=%5d NX=%4d NY=%4d", k, A.NREF, r.NX, r.NY);
      u.msg(" Summed pixel values in array MASK (unscaled) Y down page,        X across");
      int mx = 0;
      BOXDUMP(u, A.prof.data(), r.NX, r.NY, 1, mx);
    }
    A.simple = false;
    A.averaged = false;
    A.rejected = A.NREF < ps.NREFPROF;
    if (A.NREF < 1) {  // nothing summed: the profile comes from the neighbours
      A.rejected = true;
      std::fill(A.prof.begin(), A.prof.begin() + n, 0);
      A.scalefac = 1.0f;
      A.offset = 0.0f;
      A.rej.clear();
      continue;
    }
    A.maxval = *std::max_element(A.prof.begin(), A.prof.begin() + n);
    A.minval = *std::min_element(A.prof.begin(), A.prof.begin() + n);
    // d: the correlation of the area's profile with the central one
    const float corrln = central.corr(A.prof.data(), r);
    // f: background rejection of the summed box
    BgrejectIO io;
    io.rej = &A.rej;
    io.mask = c.mask.data();
    io.seps = &c.seps[kk];
    // the sums over the background the neighbours' peaks left free: with
    // fewer free pixels than a box must keep, BGREJECT gives some back first
    SETMASK2(u, c.mask.data(), r, A.rej.data());
    const BoxSums bs = BOXSUMS(c.mask.data(), r);
    io.pqsums = {bs.v[1], bs.v[3], 0, 0, 0, bs.v[5]};
    // Only a profile that can be accepted (enough reflections) has its box
    // optimised: one below the PROFILE NREF limit is replaced by the average
    // of its neighbours, whose box is optimised there. An outer area beyond
    // the crystal's resolution holds only the few absent reflections that
    // passed the quick I/sigma test by chance: its summed box has no peak,
    // and optimising it would stop the run for want of an intensity.
    const bool optimise = ps.OPTIMISE && !c.st.optimised_in_use && A.NREF >= ps.NREFPROF;
    const float tol = area_tolerance(c.lay, c.st.central, k, ps.TOLMIN, ps.TOLMAX);
    // The box's background sums are those of the mask its outliers were
    // rejected from, not put back to the sums before the rejection (the
    // restore flag): without variable profiles the spots of the area fit
    // their background planes with these sums, over the mask the list
    // rejects, and sums that still count the rejected pixels bend every
    // plane (merged CC 0.9996 -> 0.79 measured on a rendered run).
    for (;;) {
      BGREJECT(c.env, A.prof.data(), r, k, ps.BGSIGPROF, false, io, optimise, tol);
      if (std::fabs(io.a[1] + 9999.0f) >= 0.1f) break;
      // g: too few background pixels
      too_few_background(c, k);
      if (!c.set.background.RECOVER) core::STOPRUN(c.p);
      // recovery: pixels given back once, then the box is measured again;
      // a second failure takes the path without recovery
      MOREBG(c.env, A.prof.data(), r, c.mask.data(), A.rej, io.pqsums, io.pqinv, k);
      BGREJECT(c.env, A.prof.data(), r, k, ps.BGSIGPROF, false, io, optimise, tol);
      if (std::fabs(io.a[1] + 9999.0f) < 0.1f) core::STOPRUN(c.p);
      break;
    }
    A.bgtotal = io.a[2];  // the summed profile's background under its peak
    if (u.debug(DEBUG_PROC)) profile_box_summary(u, k, r, A, io, optimise && !io.nopeak ? io.optr : r);
    if (optimise && !io.nopeak) {
      A.optNC = io.optr.NC;
      A.optNRX = io.optr.NRX;
      A.optNRY = io.optr.NRY;
      r = io.optr;
    }
    A.msums = io.msums;
    A.pqsums = io.pqsums;
    A.pqinv = io.pqinv;
    const float s = A.maxval != A.minval ? 255.0f / static_cast<float>(A.maxval - A.minval) : 0.0f;
    A.rmsbg = s * io.a[3];
    // a box without any peak (chance noise of absent reflections) is replaced
    // by the average of its neighbours
    if (io.nopeak) u.msgf(" Profile%4d has no peak: it is replaced by the average of its neighbours", k);
    A.rejected = A.rmsbg > ps.RMSBG || A.NREF < ps.NREFPROF || io.nopeak;
    if (!A.rejected) {
      const float f = c.lay.scale > 0 ? c.lay.scale : 1.0f;
      const float wx = 0.01f * static_cast<float>(r.NX - 2 * r.NRX) / f;
      const float wy = 0.01f * static_cast<float>(r.NY - 2 * r.NRY) / f;
      c.is.HWX = std::max(c.is.HWX, wx);
      c.is.HWY = std::max(c.is.HWY, wy);
      // the spot sizes the end-of-run overlap warning quotes: the peak
      // region of the central area and the largest one, over the run
      auto& wc = c.p.warn.ctx;
      if (k == c.st.central) {
        wc.spot_centre[0] = std::max(wc.spot_centre[0], wx);
        wc.spot_centre[1] = std::max(wc.spot_centre[1], wy);
      }
      wc.spot_largest[0] = std::max(wc.spot_largest[0], wx);
      wc.spot_largest[1] = std::max(wc.spot_largest[1], wy);
    }
    if (ps.WSUM) {
      BOXRATIO(r, A.wsum.data(), A.wden.data(), c.mask.data());
      if (dump.flag(2)) {  // DUMP PROF: the weighted profile
        std::vector<int> w(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) w[static_cast<std::size_t>(j)] = nint(A.wsum[static_cast<std::size_t>(j)]);
        u.msgf(" Weighted profile for box%4d", k);
        u.msg(" after scaling max to 10000");
        int mx = 0;
        FLAGDUMP(u, w.data(), r.NX, r.NY, 1, c.mask.data(), &A.rej, nullptr, nullptr, mx);
      }
    }
    // h, l: the mean centroid offset and the statistics line
    const float f = c.lay.scale > 0 ? c.lay.scale : 1.0f;
    const float delx = (static_cast<float>(c.a.XSHIFT) + io.a[4]) / f, dely = (static_cast<float>(c.a.YSHIFT) + io.a[5]) / f;
    if (u.debug(DEBUG_PROC) && !first_line) u.msg(kProfileStatisticsHeading);  // before every area
    first_line = false;
    u.msg(profile_statistics_line(k, BOXMM(c.lay.xlim, c.lay.ylim, k), r.NX, r.NY, A.rmsbg, 0.01f * delx,
                                  0.01f * dely, A.NREF, io.a[9], io.a[10], io.a[11], s * io.a[12],
                                  std::max(0, A.rej.count()), A.noverload, A.nweak, corrln));
    // m: scaled profile
    for (int j = 0; j < n; ++j) summed[static_cast<std::size_t>(j)] = static_cast<float>(A.prof[static_cast<std::size_t>(j)]);
    PROFFAC(summed.data(), r, c.mask.data(), io.a[9], io.a[10], io.a[11], A.prof.data(), A.scalefac, A.offset);
    if (u.debug(DEBUG_PROC)) u.msgf(" Profile scale factor%10.4f and OFFSET%10.2f", A.scalefac, A.offset);
    if (dump.flag(2)) {  // DUMP PROF: the scaled summed profile
      u.msgf(" Profile %4d NREF=%5d NX=%4d NY=%4d", k, A.NREF, r.NX, r.NY);
      u.msg(" This is the summed counts, scaled to a maximum of 10000, but before background subtraction");
      u.msg(" This is NOT the weighted profile");
      u.msg(" Profile values, Y down page, X across");
      int mx = 0;
      BOXDUMP(u, A.prof.data(), r.NX, r.NY, 1, mx);
    }
  }
  // PROFILE PRUP: the profiles are formed once more with the optimised
  // boxes before any is averaged, finished or checked; those steps are the
  // second forming's
  if (ps.OPTIMISE && ps.PRUPDATE && !c.st.optimised_in_use) return false;
  // with the boxes optimised: peaks of neighbours that overlap the optimised boxes
  if (ps.OPTIMISE && !c.set.raster.CLOSE) note_overlapping_peaks(c);
  // background covered by neighbours, judged on the last forming of the profiles
  note_overlapped_background(c.lay, c.st, c.set.raster.CLOSE, c.p.warn);
  const std::vector<BeforeAveraging> before = average_rejected(c, central);
  // B: the legend of the printed profiles
  profile_legend(u, c.set.raster.CLOSE);
  u.brief_line(" The standard profiles have been determined");
  // C: finishing
  start_wide_profiles(c.p.warn);
  for (int k = 1; k <= c.lay.NPBOX; ++k) {
    if (!c.valid(k)) continue;
    const auto kk = static_cast<std::size_t>(k);
    auto& A = c.st.area[kk];
    const geometry::Raster r = c.area_raster(k);
    build_mask(c.mask.data(), r);
    const int n = r.npix();
    const auto lim = BOXMM(c.lay.xlim, c.lay.ylim, k);
    // 2: an averaged area's profile as it was before averaging
    for (const BeforeAveraging& b : before) {
      if (b.k != k || static_cast<int>(b.prof.size()) != n) continue;
      print_profile(u, k, " *** Before averaging ***", lim, b.nref, b.rmsbg, peak_factor(b.prof.data(), r, c.mask.data()),
                    b.prof.data(), r.NX, r.NY, c.mask.data(), &b.rej);
    }
    Moments pk{}, us{};
    int nlow = 0;
    // the low peak pixels are counted (for the broad-profile warning) only
    // as an area's own weighted profile with reflections is taken over: an
    // averaged one is its neighbours' (an empty corner area's averaged
    // profile counted every peak pixel low)
    bool count_low = false;
    if (A.simple || (ps.WSUM && A.averaged)) {
      BOXMOM(r, c.mask.data(), A.rej, A.prof.data(), pk, us, nlow);
    } else if (ps.WSUM) {
      for (int j = 0; j < n; ++j)
        A.prof[static_cast<std::size_t>(j)] = static_cast<int>(A.wsum[static_cast<std::size_t>(j)] + 0.5f);
      BOXMOM(r, c.mask.data(), A.rej, A.prof.data(), pk, us, nlow);
      count_low = A.NREF > 0;
    } else {
      PROFMOM(A.prof.data(), r, c.mask.data(), A.rej, A.scalefac, A.offset, pk, us);
    }
    if (u.debug(DEBUG_PROC)) {
      if (!ps.WSUM) {
        u.msgf(" Scaling profile for box%4d", k);
        list_profile_sums(u, "Array PROFSUMS", pk, us);
      } else if (A.NREF > 0) {
        u.msgf(" Moving over weighted profile for box%4d", k);
        list_profile_sums(u, "Array PROFSUMS", pk, us);
        u.msgf(" NLOWPK%6d", nlow);
      }
    }
    A.PROFSUMS = pk;
    A.WPROFSUMS = us;
    if (ps.WSUM) note_wide_profile(c.p.warn, k, pk, us);
    // 5: a finished profile left with fewer background pixels than a box
    // must keep (its neighbours' masks and its outliers took the rest) gets
    // the lowest of its rejected pixels back: the spots of its area, which
    // take its list, then have enough background to fit their planes to
    if (c.set.background.RECOVER &&
        static_cast<float>(c.set.reject.NBGMIN) * c.set.background.RECLEVEL > static_cast<float>(nint(A.pqsums[5])))
      MOREBG(c.env, A.prof.data(), r, c.mask.data(), A.rej, A.pqsums, A.pqinv, k);
    const BoxSums bs = BOXSUMS(c.mask.data(), r);
    A.NPEAK = nint(bs.npeak());
    A.proffac = (A.NPEAK > 0 && pk[3] > 0) ? pk[2] * pk[2] / (static_cast<float>(A.NPEAK) * pk[3]) : 0.0f;
    if (count_low) note_broad_profile(c.p.warn, nlow, A.NPEAK);
    // 9: PROFILE PRINT
    if (ps.PROFPRINT)
      print_profile(u, k, "", lim, A.NREF, A.rmsbg, A.proffac, A.prof.data(), r.NX, r.NY, c.mask.data(), &A.rej);
    // 10: DUMP PROF
    if (c.set.dump.flag(2)) {
      u.msgf(" Array IPROFL for box%4d", k);
      if (ps.WSUM) u.msg(" This is the WEIGHTED profile, not the SUMMED one");
      int mx = 0;
      FLAGDUMP(u, A.prof.data(), r.NX, r.NY, 1, c.mask.data(), &A.rej, nullptr, nullptr, mx);
    }
    // 11: the profile gradient, shown in the reflection dumps
    c.lst.gradient[kk] = PROFGRAD(A.prof.data(), r);
  }
  // D: last check. A profile left with fewer than twice MINB background
  // pixels once its neighbours' peaks are masked cannot have its plane
  // fitted. Where the CLOSE option can still be taken (it is off, and
  // partials are not added), the profiles are formed again with it: each
  // spot masks its own neighbours only, where the area masks have left the
  // profile nothing to fit its plane to. Otherwise the run stops.
  if (!c.set.raster.CLOSE)
    for (int k = 1; k <= c.lay.NPBOX; ++k) {
      const auto& A = c.st.area[static_cast<std::size_t>(k)];
      if (!c.valid(k) || A.simple) continue;
      const int nbg = nint(A.pqsums[5]);
      if (nbg < 2 * c.set.reject.NBGMIN) {
        const bool switch_close = !c.p.run.ADDPART && c.a.coords != nullptr;
        u.msg("");
        u.msg("");
        std::vector<std::string> lines{
            std::string(switch_close ? " ***** WARNING *****" : " ***** FATAL ERROR *****"),
            core::strf(" Profile number%4d has only%5d background pixels after rejecting", k, nbg),
            std::string(" pixels which are overlapped by neighbouring peaks which is less than"),
            core::strf(" the minimum acceptable (%4d which is twice the value set by MINB on", 2 * c.set.reject.NBGMIN),
            std::string(" REJECTION keyword)")};
        if (switch_close) {
          for (const char* t :
               {" The \"CLOSE\" option for integration has been set: each spot's background is now masked",
                " for its own neighbours only, and the standard profiles are formed again.",
                " It is advisable to ensure that all images for this dataset are also",
                " processed using the \"CLOSE\" option by explicitly including keywords:", " SEPARATION CLOSE"})
            lines.emplace_back(t);
        } else {
          for (const char* t :
               {" Either the minimum spot separation (SEPARATION keyword) is too small",
                " or the optimisation of the measurement box parameters has produced", " profiles that are too wide",
                " If the spots really are very close, you may wish to use the TRIM and OVERLAP",
                " subkeywords of the SEPARATION keyword...see help library for details.",
                " Read suggestions below for the best way to proceed"})
            lines.emplace_back(t);
        }
        for (const std::string& t : lines) {
          u.msg(t);
          u.brief_line(t);
          if (switch_close) u.sum_line(t);
        }
        if (!switch_close) core::STOPRUN(c.p);
        ++c.is.warnings;
        c.set.raster.CLOSE = c.set.raster.CLOSEPEAK = true;
        return true;
      }
    }
  c.st.formed = true;
  return false;
}

void store_centres(Ctx& c);
void fit_widths(Ctx& c, const SpotodHeader& hdr);

// Forms the standard profiles from the image (or from the block's images).
void form_profiles(Ctx& c, SpotodHeader& hdr, bool whole_block) {
  const bool optimised_at_entry = c.st.optimised_in_use;
  bool close_switched = false;
  for (int pass = 1; pass <= 2; ++pass) {
    // once the optimised boxes are in use (PROFILE PRUP) the areas' optimised
    // rasters stay, for the second forming and for every later one
    const bool keep_rasters = c.st.optimised_in_use;
    for (int k = 1; k <= NPROFMAX; ++k) {
      auto& A = c.st.area[static_cast<std::size_t>(k)];
      A.clear_sums();
      A.rej.clear();
      A.rejpk.clear();
      c.seps[static_cast<std::size_t>(k)].clear();
      // (an area whose first profile was rejected is formed again with the
      // keyword raster: its optimised one was made on a profile not kept)
      if (!keep_rasters || (pass == 2 && A.rejected)) A.optNC = A.optNRX = A.optNRY = 0;
    }
    // the areas' neighbour masks before the boxes are read, unless every
    // spot gets its own (CLOSE): then they are made after the reading, for
    // the summed boxes alone
    c.mask_mode = keep_rasters ? 2 : 1;
    if (!c.set.raster.CLOSE) take_area_masks(c, c.mask_mode);
    {
      int flag = 0;
      c.st.central = central_area(c, hdr, flag);
    }
    int nimage = 1;
    accumulate_image(c, hdr, true, nimage);
    if (whole_block)
      while (c.is.image_index < c.a.NIMG) {
        next_image(c, hdr);
        accumulate_image(c, hdr, false, ++nimage);
      }
    const bool redo = finish_profiles(c);
    // D7: the profiles formed once more with the optimised boxes (PROFILE PRUP), once per run
    const auto& ps = c.set.profile;
    const bool again = pass == 1 && ps.OPTIMISE && ps.PRUPDATE && !c.st.optimised_in_use;
    c.meas.spotod.seek(c.a.origin);
    c.is.image_index = 0;
    next_image(c, hdr);
    if (redo && !close_switched) {
      // formed again from the start with the CLOSE option (once)
      close_switched = true;
      c.st.optimised_in_use = optimised_at_entry;
      pass = 0;
      continue;
    }
    if (!again) break;
    c.u().msg(" Now repeating formation of standard profiles but using the optimised raster parameters");
    c.st.optimised_in_use = true;
  }
  store_centres(c);
  fit_widths(c, hdr);
  c.mone_first = true;  // the integration's first MASKONE call starts the image afresh
}

struct Fit {
  int intsum = 0, intprf = 0, sdsum = 0, sdprf = 0;
  float bgratio = 0, pkratio = 0;
};

int clip_sd(double v, int cap) {
  if (v <= 0) return 0;
  const double s = std::floor(v + 0.5);
  return s >= 32768.0 ? cap : std::max(1, static_cast<int>(s));
}

// Parts of the bad-spot decision: the code (0 when not a bad spot).
int badspot_code(Ctx& c, float bgratio, float pkratio, int intprf, int sdprf, float A, float B, float C,
                 bool short_bg, bool dumped = false) {
  const auto& rj = c.set.reject;
  const bool grad = C > 0 && (A / C > rj.GRADMAX || B / C > rj.GRADMAX);
  if (bgratio <= rj.BGRATIO && intprf >= -5 * sdprf && pkratio <= rj.PKRATIO && !grad && !short_bg && !dumped)
    return 0;
  int code = 0;
  if (bgratio > rj.BGRATIO) code += 1;
  if (pkratio > rj.PKRATIO) code += 2;
  if (intprf < -5 * sdprf) code = 4;
  if (grad) code = 8;
  if (code == 0) code = 16;
  if (short_bg) code = 17;
  return code;
}

const char* const kBadText[18] = {"",
                                  "Poor fit to background plane         ",
                                  "Poor profile fit                     ",
                                  "Poor background plane and profile fit",
                                  "Intensity too negative               ",
                                  "Poor background plane,I too negative ",
                                  "Poor profile fit and I too negative  ",
                                  "Poor bk plane and prof fit, I too -ve",
                                  "Background plane gradient too steep  ",
                                  "Poor bk plane fit, gradient too steep",
                                  "Poor profile fit, gradient too steep ",
                                  "Bkg plane, profile fit and gradient  ",
                                  "I too -ve and gradient too steep     ",
                                  "I too -ve, bk plane, gradient        ",
                                  "I too -ve,bk and profile fit,gradient",
                                  "Everything !!                        ",
                                  "Spot flagged for dumping             ",
                                  "Less than 10 background pixels left  "};

const char* kBadHeading =
    "    H   K   L   M    XG    YG    XS    YS    INT   SD  BGRATIO PKRATIO PLANE A      B      C";

void badspot_header(Ctx& c, bool second_pass) {
  auto& u = c.u();
  for (const char* t : {" List of BADSPOTS", " INT and SD are the profile fitted intensity and sigma.",
                        " A,B,C are the background plane constants. M/100 is the degree of partiality",
                        " (M=0 for fully recorded). XS, YS are scanner coordinates in pixels wrt origin",
                        " at the first pixel in the image."})
    u.msg(t);
  u.msg(c.set.reject.PKACCEPT
            ? " For reflections failing the PKRATIO test, the profile fitted I and sigma will be set to the summation integration values"
            : " Reflections failing PKRATIO test will be rejected");
  if (second_pass) u.msg(" Note that gradients greater than 45 will be printed as 45");
  u.msg(kBadHeading);
}

std::string badspot_line(const IntegrationState::BadSpot& b) {
  auto clip = [](float v) { return std::max(-45.0f, std::min(45.0f, v)); };
  return core::strf(" %4d%4d%4d%4d%8.1f%8.1f%6d%6d%7d%6d%8.1f%8.1f  %7.1f%7.1f%7.1f %s", b.h, b.k,
                    b.l, b.m, b.xg, b.yg, b.xs, b.ys, b.intprf, b.sdprf, b.bgratio, b.pkratio,
                    clip(b.a), clip(b.b), b.c, kBadText[std::clamp(b.code, 0, 17)]);
}

IntegrationState::BadSpot spot_of(int entry, int krec, int ix, int iy, int nx, int ny, int code, int area) {
  IntegrationState::BadSpot b;
  b.area = area;
  b.entry = entry;
  b.krec = krec;
  b.xs = ix;
  b.ys = iy;
  b.nx = nx;
  b.ny = ny;
  b.code = code;
  return b;
}

// The fit's values of a bad spot.
void fit_of(IntegrationState::BadSpot& b, int intprf, int sdprf, int bgstored, float rmsbg, float bgratio,
            float pkratio, float A, float B, float C) {
  b.intprf = intprf;
  b.sdprf = sdprf;
  b.bgstored = bgstored;
  b.rmsbg = rmsbg;
  b.bgratio = bgratio;
  b.pkratio = pkratio;
  b.a = A;
  b.b = B;
  b.c = C;
}

// The BADSPOT records of a bad spot: its fit, then (given factor) the pixels
// of its box, which are those of the box being integrated.
void write_badspot(Ctx& c, const IntegrationState::BadSpot& b, bool given) {
  auto& f = c.is.badfile;
  if (!f.is_open()) f.open("BADSPOT");
  struct {
    std::int32_t krec, intprf, sdprf, bgstored;
    float rmsbg, bgratio, pkratio;
    std::int32_t n, nx, ny;
    float a, b, c;
    std::int32_t code;
  } r{b.krec, b.intprf, b.sdprf, b.bgstored, b.rmsbg, b.bgratio, b.pkratio, b.nx * b.ny, b.nx, b.ny,
      b.a, b.b, b.c, b.code};
  static_assert(sizeof r == 14 * 4);
  f.write(&r, sizeof r);
  if (given) f.write(c.pix.data(), static_cast<std::size_t>(b.nx * b.ny) * sizeof(int));
}

// Reads back the next bad spot's records; `pix` gets the pixels (given
// factor). The record must be the spot's own, else the file is unsound.
void read_badspot(Ctx& c, const IntegrationState::BadSpot& b, bool given, std::vector<int>& pix) {
  auto& f = c.is.badfile;
  std::array<std::int32_t, 14> r{};
  f.read(r.data(), sizeof r);
  if (r[0] != b.krec || r[8] != b.nx || r[9] != b.ny || r[7] != b.nx * b.ny || b.nx * b.ny > MAXBOX)
    throw core::InputError(
        f.name(), "the bad-spot file " + f.name() + " does not hold the records written to it");
  pix.assign(static_cast<std::size_t>(b.nx * b.ny), 0);
  if (given) f.read(pix.data(), pix.size() * sizeof(int));
}

// Records a bad spot: its flag (unless only flagged for dumping), its record,
// and the listing line when the spots are listed as they are found.
void bad_spot(Ctx& c, IntegrationState::BadSpot b, bool list_now, bool second_pass) {
  auto& R = c.ref;
  const auto e = static_cast<std::size_t>(b.entry);
  b.h = R.H[e];
  b.k = R.K[e];
  b.l = R.L[e];
  b.m = R.IM[e];
  b.xg = R.X[e];
  b.yg = R.Y[e];
  b.prevflag = R.MEASFLG[e];
  ++c.is.nbad;
  if (b.code != 16) R.MEASFLG[e] = static_cast<std::int16_t>(-b.code);
  const bool given = c.set.ERRFACTOR > -900.0f;
  auto& u = c.u();
  if (u.ONLINE) write_badspot(c, b, given);
  if (list_now) {
    if (!c.is.badspot_header) {
      badspot_header(c, second_pass);
      if (given && (c.set.reject.BADPLOT || c.set.reject.REJDUMP)) {
        u.msg(" The pixel values for each badspot will be printed, with scanner X axis across the page ");
        u.msg(" and scanner Y up the page, origin in lower left corner");
        u.msg(kBadHeading);
      }
    }
    c.is.badspot_header = true;
    u.msg(badspot_line(b));
    if (given && c.set.reject.BADPLOT) {  // REJECTION PLOT: the box as measured
      u.msg(" Pixel values for this spot");
      int mx = 0;
      BOXDUMP(u, c.pix.data(), b.nx, b.ny, 1, mx);
      u.msg("");
      u.msg("");
      u.msg(kBadHeading);
    }
  }
  c.is.badspots.push_back(b);
}

// The bad-spot question in the display's text window (the display is
// active): "Y" asks the main program for the display's bad-spot inspection
// (the request of PROCESS). True when the display is to show them.
bool display_badspot_question(Ctx& c) {
  auto& is = c.is;
  c.p.display().VQZCIO(0, 75, 6, 200, 200);
  c.p.display().VQZTXT(core::strf("There are%5d \"bad\" spots, which may be reclassified manually",
                                  static_cast<int>(is.badspots.size())),
                       0);
  c.p.display().VQZTXT("using the \"Bad spots\" menu option", 0);
  std::string line;
  const bool got = c.p.display().read_answer(
      c.p.block<core::Dialogs>(), "Do you want reclassify or inspect bad spots (N):", line);
  const auto first = got ? line.find_first_not_of(" \t,") : std::string::npos;
  const bool yes = first != std::string::npos && std::toupper(static_cast<unsigned char>(line[first])) == 'Y';
  if (yes) {
    c.a.badspot_request = 1;
    c.p.display().VQZPTI(3, 45, "After integration", "");
  }
  c.p.display().VQZCIO(1, 0, 0, 0, 0);
  int status = 0;
  c.p.display().qmvf_flush_events(status);
  return yes;
}

// The end-of-image summary lines and, online, the bad-spot inspection.
void badspot_summary(Ctx& c, bool given) {
  auto& u = c.u();
  auto& is = c.is;
  for (const std::string& t :
       {core::strf(" Number of bad spots =%6d", is.nbad),
        core::strf(" Number of spots with rejected peak pixels due to poor profile fit=%6d",
                   is.npoorfit)}) {
    u.msg(t);
    u.brief_line(t);
  }
  if (is.nshortbg > 0) {
    const std::string t = core::strf(
        "%6d Reflections rejected because fewer than%4d background pixels left after rejection",
        is.nshortbg, c.set.reject.NBGMIN);
    u.msg(t);
    u.brief_line(t);
    if (is.nshortbg >= 6) {
      c.p.warn.on[10] = true;  // background pixel rejection
      c.p.warn.ctx.max_shortbg = std::max(c.p.warn.ctx.max_shortbg, is.nshortbg);
    }
  }
  if (is.nunmeasured > 0) {
    const std::string t = core::strf(
        "%6d Reflections not measured because there was no profile for that measurement box",
        is.nunmeasured);
    u.msg(t);
    u.brief_line(t);
  }
  if (!u.ONLINE || is.badspots.empty()) return;
  // with the display active it asks in its text window and shows the spots
  // itself; the log gets the list either way
  if (c.p.run.DISPACTIVE) {
    if (display_badspot_question(c)) return;
    badspot_header(c, !given);
    for (const auto& b : is.badspots) u.log_line(badspot_line(b));
    return;
  }
  // F: inspection at the terminal
  u.term_line(" Do you want to check BAD SPOTS(Y or N)? If Yes, then ALL badspots must be inspected ");
  u.brief_line(" Do you want to check BAD SPOTS(Y or N)? If Yes, then ALL badspots must be inspected ");
  const bool inspect = core::ASKYN(u);
  if (!inspect) {
    badspot_header(c, !given);
    for (const auto& b : is.badspots) u.log_line(badspot_line(b));
    return;
  }
  badspot_header(c, !given);
  bool plot = false;
  if (given) {
    u.term_line(" Do you want a plot of each SPOT? ");
    plot = core::ASKYN(u);
  } else {
    u.term_line(" Inspection of pixel values of badspots is only possible if ");
    u.term_line(" the detector error has been assigned a value (SCANNER keyword)");
  }
  is.badfile.rewind();
  std::vector<int> pix, mask;
  for (const auto& b : is.badspots) {
    read_badspot(c, b, given, pix);
    const std::string line = badspot_line(b);
    u.log_line(line);
    u.term_line(line.substr(0, 83));
    u.term_line(core::strf(" Background plane constants%8.2f%8.2f%8.1f %s", b.a, b.b, b.c,
                           kBadText[std::clamp(b.code, 0, 17)]));
    if (plot) {  // the box's mask and its pixels
      mask.assign(pix.size(), 0);
      if (c.valid(b.area)) {
        const geometry::Raster r = c.area_raster(b.area);
        if (r.NX == b.nx && r.NY == b.ny) build_mask(mask.data(), r);
      }
      int mx = 0;
      FLAGDUMP(u, pix.data(), b.nx, b.ny, 1, mask.data(), nullptr, nullptr, nullptr, mx);
    }
    u.term_line(" Reject (Y or N)? ");
    u.brief_line(" Reject (Y or N)? ");
    u.log_line(" Reject (Y or N)? ");
    const bool reject = core::ASKYN(u);
    u.log_line(reject ? " Y" : " N");
    // N gives the reflection back the flag it had before the decision
    if (!reject && b.code >= 1 && b.code <= 8)
      c.ref.MEASFLG[static_cast<std::size_t>(b.entry)] = static_cast<std::int16_t>(b.prevflag);
  }
}

// A measured reflection into the image's resolution bins (only when the
// resolution estimate is asked for): I/sigma of the profile-fitted value of
// a clean full, of the summation value otherwise.
void resolution_sample(Ctx& c, int bin, bool clean_full, int intsum, int sdsum, int intprf, int sdprf) {
  if (c.set.RESCUTOFF == 0.0f) return;
  const int sd = clean_full ? sdprf : sdsum;
  if (sd <= 0) return;
  c.is.resbins.add(bin, clean_full, static_cast<double>(clean_full ? intprf : intsum) / sd);
}

// The resolution bin (1..NRBIN) of reflection `entry` on the image's bins.
int resolution_bin(Ctx& c, int entry) {
  int bin = 1;
  float dstar2 = 0;
  geometry::RESBIN(c.p, entry, bin, NRBIN, dstar2);
  return bin;
}

// DEBUG PROCESS: a new column of areas in the integration, with the mask
// and sums of each row's box (up to the first box too tall to integrate) and
// the standard profile's rejected background pixels taken out of it.
void strip_masks_listing(Ctx& c, int col, int ix, int nx, int maxr) {
  auto& u = c.u();
  u.msgf(" STRIP%4d Starts at IX=%6d  NXX=%4d", col, ix, nx);
  u.msgf(" Setting up masks at ISTRIP=%4d MAXR=%6d", col, maxr);
  const int first = first_area_of_column(c, col), last = first + std::max(1, c.lay.NYLINES - 1) - 1;
  std::array<int, MAXBOX> m;
  for (int k = first; k <= std::min(last, c.lay.NPBOX); ++k) {
    if (!c.valid(k)) continue;
    geometry::Raster r = c.area_raster(k);
    r.NX = nx;
    if (r.NY >= 42 || r.npix() > MAXBOX) break;
    build_mask(m.data(), r);
    const BoxSums bs = BOXSUMS(m.data(), r);
    u.msgf(" Y INDEX=%4d NFBOX%4d Raster parameters%4d%4d%4d%4d%4d", c.lay.row(k), k, r.NX, r.NY, r.NC, r.NRX,
           r.NRY);
    std::string sums = " SUMPQ ";
    for (float v : bs.v) sums += core::strf("%10.1f", v);
    u.msg(sums);
    const auto& A = c.st.area[static_cast<std::size_t>(k)];
    if (c.set.profile.CHANGEMASK && A.rej.count() > 0)
      u.msgf("%5d Background points rejected for BOX%4d", A.rej.count(), k);
  }
}

void integrate_image(Ctx& c, const SpotodHeader& hdr) {
  auto& u = c.u();
  std::fill(c.ref.INTFIT.begin(), c.ref.INTFIT.end(), geometry::RefList::kNoFit);
  std::fill(c.ref.VARBG.begin(), c.ref.VARBG.end(), -1.0f);
  std::fill(c.ref.DETSUM.begin(), c.ref.DETSUM.end(), 0.0f);
  std::fill(c.ref.DETPRF.begin(), c.ref.DETPRF.end(), 0.0f);
  auto& is = c.is;
  const auto& ps = c.set.profile;
  const bool given = c.set.ERRFACTOR > -900.0f;
  const float E2 = given ? c.set.ERRFACTOR * c.set.ERRFACTOR : 0.0f;
  // the default factor's term, which the MTZ file's sigmas leave out
  const bool default_factor = given && !c.set.ERRFACTOR_GIVEN;
  ProfileWidths& widths = c.p.block<ProfileWidths>();
  double S1 = 0, S2 = 0;
  int nout = 0;
  double outsum = 0;
  is.pass2.assign(static_cast<std::size_t>(std::max(0, hdr.NREF)), {});
  is.residuals.clear();
  is.residuals.reserve(static_cast<std::size_t>(std::max(0, hdr.NREF)));
  is.nmeasured = is.noverlapped = is.noverloaded = is.nnull = is.ntoolarge = is.nbad = is.nshortbg = 0;
  is.nfull = is.nunmeasured = is.nzerobg = is.nselskipped = 0;
  is.nleft = 0;
  is.nverypoor = 0;
  is.maxint = 0;
  is.minint = 200;
  is.badspots.clear();
  is.kept_sigmas.clear();
  if (is.badfile.is_open()) is.badfile.rewind();  // BADSPOT holds this image's bad spots only
  is.badspot_header = false;
  is.npoorfit = 0;
  is.resbins.clear();
  // the image's resolution bins, for the statistics (once the crystal's
  // cell is known) and the resolution estimate
  if (c.p.block<geometry::Crystal>().RCELL[0] >= 1e-7f || c.set.RESCUTOFF != 0.0f || c.set.BADDUMP) {
    int bin = 0;
    float dstar2 = 0;
    geometry::RESBIN(c.p, 0, bin, NRBIN, dstar2);
  }
  const float gain = c.env.GAIN;
  const float f = c.lay.scale > 0 ? c.lay.scale : 1.0f;
  auto& stats = c.p.block<ImageStatistics>();
  stats.nullpix = c.env.NULLPIX;
  std::vector<char> dumpflag(static_cast<std::size_t>(std::max(0, hdr.NREF)), 0);  // flagged by the BAD keyword
  const auto& rot = c.p.block<geometry::RotPar>();
  const float xtofd = c.p.block<geometry::FilmCon>().XTOFD, pixel = c.p.block<geometry::ScanPar>().PIXEL;
  const auto& detpar = c.p.block<geometry::DetPar>();
  const auto& scanpar = c.p.block<geometry::ScanPar>();
  // DEBUG PROCESS: the column of areas last listed, and each area's centroid
  // sums (DELX^2, DELY^2, their intensity-weighted ones, SOD, count)
  const bool dbg = u.debug(DEBUG_PROC);
  int strip = 0;
  std::vector<std::array<double, 6>> centroid(dbg ? static_cast<std::size_t>(NPROFSLOTS + 1) : 0);
  const bool selective = selective_reading(c.p);
  for (int i = 0; i < hdr.NREF; ++i) {
    BoxHeader h;
    int n = 0;
    const std::int16_t* words = nullptr;
    const bool sound = read_next_box(c, h, n, words);
    const int krec = JOIN16(h[0], h[1]);
    const int nrec = std::abs(krec);
    if (nrec < 1 || nrec > geometry::NREFLS) continue;
    const auto e = static_cast<std::size_t>(nrec);
    auto& R = c.ref;
    auto reject = [&](int flag) {
      R.INTSUM[e] = R.INTPRF[e] = -9999;
      R.SDSUM[e] = R.SDPRF[e] = -9999;
      R.MEASFLG[e] = static_cast<std::int16_t>(flag);
    };
    if (!sound) {  // a box record that fails its checks is never summed
      reject(-64);
      continue;
    }
    if (R.IR[e] == 2) {
      ++is.noverlapped;
      if (c.a.ADDPART) ++stats.noverlap_summed;
      continue;
    }
    // Parts the post-refinement will not pair, when it alone reads this
    // integration. The fully recorded spots stay: they give the image's
    // detector error factor, which the parts' SDs take (and the next
    // image's fits). Each box is integrated on its own, so leaving the other
    // parts out changes none of the values the post-refinement reads.
    // Such a part is written back to the generate file as not measured.
    if (c.a.left_out != nullptr && krec < 0 && e < c.a.left_out->size() && (*c.a.left_out)[e] != 0) {
      ++is.nleft;
      R.MEASFLG[e] = 0;
      continue;
    }
    unpack_box(c, words, n);
    // 3: the BAD keyword's reflections, every debug switch on while handled
    DebugSwitchesOn all_debug(u);
    bool flagged = false;
    if (c.set.BADDUMP) {
      int bin = 0;
      float d2 = 0;
      geometry::RESBIN(c.p, nrec, bin, 8, d2);
      const double d = d2 > 0 ? 1.0 / std::sqrt(static_cast<double>(d2)) : 0.0;
      flagged = selected_for_dump(c.set, R, nrec, i + 1, c.lst.ndumped, h[2], h[3], d);
      if (flagged) {
        dumpflag[static_cast<std::size_t>(i)] = 1;
        all_debug.on(c.set.BADTOTAL);
        u.msg(" " + std::string(78, '*'));
        u.msgf(" Dumping reflection%4d%4d%4d Resolution%8.2f", R.H[e], R.K[e], R.L[e], d);
      }
    }
    if (c.a.mark_measured) R.MEASFLG[e] = 1;
    // a later film of a pack measured selectively (PROFILE BFILM, CFILM):
    // a reflection weaker than MINT on the film before it (its stored
    // summation intensity) is not measured on this one
    if (selective && R.INTSUM[e] < c.set.MINT) {
      if (dbg)
        u.msgf(" REF NUMB%6d IRECG%6d INT%8d  MINT%6d", i + 1, nrec, static_cast<int>(R.INTSUM[e]), c.set.MINT);
      auto& P2 = is.pass2[static_cast<std::size_t>(i)];
      P2.krec = krec;
      P2.code = 100 * krec;
      R.MEASFLG[e] = 0;
      ++is.nselskipped;
      continue;
    }
    const bool full = krec >= 0;
    if (full) ++is.nfull;
    if (h[7] == 1) ++stats.nsummed;
    const int nx = h[4], ny = h[5], k = h[6];
    if (nx >= 42 || ny >= 42) {
      ++is.ntoolarge;
      reject(-64);
      continue;
    }
    if (!c.valid(k)) {
      ++is.warnings;
      ++is.nunmeasured;
      u.msgf(" NO Profile box for reflection%6d with NPBOX=%4d NXX=%4d NYY=%4d  IX,IY %6d%6d", i + 1, k, nx, ny,
             h[2], h[3]);
      reject(R.MEASFLG[e]);
      continue;
    }
    const auto kk = static_cast<std::size_t>(k);
    if (dbg && c.lay.column(k) != strip) {
      strip = c.lay.column(k);
      strip_masks_listing(c, strip, h[2], nx, hdr.MAXR);
    }
    auto& A = c.st.area[kk];
    geometry::Raster r = c.area_raster(k);
    if (r.NX != nx || r.NY != ny) {  // the box is not that of its area: rejected
      reject(-64);
      continue;
    }
    // the spot's own overlap masks (SEPARATION CLOSE), else the area's
    const bool own = c.set.raster.CLOSE && c.a.coords != nullptr;
    int* cached = c.area_masks.data() + static_cast<std::size_t>(k) * MAXBOX;
    const bool variable = ps.VARIABLE && !A.simple;
    // the area's plain mask, where the box's own is made from it (it is
    // copied into c.mask only when a list of rejected pixels is taken out)
    const int* plain = own || variable || !c.area_mask_ok[kk] ? c.plain_mask(k, r) : nullptr;
    const PixList* rejlist = &A.rej;
    Sums6 own_pq{};
    Mat9 own_inv{};
    bool same_rej = false;  // the variable profile's rejected list is one the area's cache holds
    std::size_t var_slot = 0;  // the mask of that list, when one is kept
    std::array<int, 9> nums{};
    std::array<float, 9> wts{};
    double stretch_whole = 1.0;  // the stretched profile's whole over its peak sum, as far as the stretch lost it
    if (variable) {
      // the spot's profile mixed from up to four areas around it
      VARPROF(c.env, c.vs, static_cast<float>(h[2]), static_cast<float>(h[3]), k, nums, wts);
      const WidthAt wat{&widths, static_cast<float>(h[2]), static_cast<float>(h[3]), c.stretch.data()};
      GETPROF(c.env, c.lay, c.st, 0, k, nums, wts, plain, c.spot, false, c.gpc, !ps.WEIGHT, &wat);
      rejlist = &c.spot.rej;
      // Only a spot the width model makes wider than the area's own profile
      // (the spot's variances' product above that at the area's R^2) is
      // judged: its profile, stretched, can have lost peak share. Against
      // the area's own profile turned to the spot's direction, unstretched
      // (its ladder's level 0), as the spot's sources are turned.
      const float dxb = static_cast<float>(h[2]) - widths.xb, dyb = static_cast<float>(h[3]) - widths.yb;
      if (widths.ok && widths.step[kk] > 0.0f && nx <= kStretchMaxSide && ny <= kStretchMaxSide &&
          wider_than(widths, widths.r2[kk], dxb * dxb + dyb * dyb)) {
        const float* own_turned =
            widths.level(k, ProfileWidths::sector_of(dxb, dyb), 0, A.prof.data(), nx, ny, c.stretch.data());
        stretch_whole = stretched_whole(own_turned, c.spot.prof.data(), plain, c.plain_near(k, r), nx, ny);
      }
      if (c.gpc->slot >= 0) {
        var_slot = kk * Ctx::kVarSlots + static_cast<std::size_t>(c.gpc->slot);
        if (!c.gpc->hit) c.var_ok[var_slot] = false;  // the entry was filled anew
        same_rej = c.gpc->hit && c.var_ok[var_slot];
      }
    }
    if (own) {
      const MaskOneWho who{R.H[e], R.K[e], R.L[e], R.MEASFLG[e]};
      MASKONE(c.env, c.mone, *c.a.coords, c.mone_first ? 0 : 1, h[2], h[3], krec, r, f, c.own_bg, c.own_pk, own_pq,
              own_inv, c.pix.data(), &who, flagged);
      rejlist = &c.own_bg;
      c.mone_first = false;
    }
    // With BACKGROUND RECOVER given, a spot of a variable profile left with
    // fewer background pixels than NBGMIN*RECLEVEL (its neighbours' masks, or
    // the profiles' outliers, took the rest) gets the lowest of its rejected
    // pixels back (MOREBG): its plane is then fitted over enough pixels. Its
    // mask below is the plain mask less the pixels still rejected (the
    // pixels given back are background again, in the mask and in the sums
    // alike), and is kept for no other spot.
    bool recovered = false;
    if (variable && c.set.background.RECOVER && c.set.background.RECOVERSPOTS) {
      PixList& list = own ? c.own_bg : c.spot.rej;
      Sums6& pq = own ? own_pq : c.spot.pqsums;
      Mat9& inv = own ? own_inv : c.spot.pqinv;
      if (static_cast<float>(c.set.reject.NBGMIN) * c.set.background.RECLEVEL > static_cast<float>(nint(pq[5]))) {
        if (flagged) {
          const int npk0 = nint(BOXSUMS(plain, r).npeak());
          u.msgf(" Total number of pixels%6d Peak pixels%6d background pixels%6d of which%6d rejected", r.npix(),
                 npk0, r.npix() - npk0, std::max(0, list.count()));
        }
        MOREBG(c.env, c.pix.data(), r, plain, list, pq, inv, k);
        recovered = true;
      }
    }
    // the box's mask: a kept one where it is (never written while the box
    // is integrated), else made in c.mask
    BoxSums ms;
    const int* mask = c.mask.data();
    auto& var_cached = c.var_masks[var_slot];
    if (!own && !variable && c.area_mask_ok[kk]) {
      mask = cached;
      ms = c.area_msums[kk];
    } else if (!own && same_rej && !recovered) {
      mask = var_cached->data();
      ms = c.var_msums[var_slot];
    } else {
      std::copy(plain, plain + r.npix(), c.mask.begin());
      if (ps.CHANGEMASK || own || variable)
        for (int j = 1; j <= rejlist->count(); ++j) c.mask[static_cast<std::size_t>((*rejlist)[j] - 1)] = 0;
      ms = BOXSUMS(c.mask.data(), r);
      if (!own && !variable) {  // the area's mask serves every reflection of the area
        std::copy(c.mask.begin(), c.mask.begin() + r.npix(), cached);
        c.area_msums[kk] = ms;
        c.area_mask_ok[kk] = true;
      } else if (!own && !recovered && c.gpc->slot >= 0) {  // and this one every reflection with the same rejected list
        if (!var_cached) var_cached = std::make_unique_for_overwrite<std::array<int, MAXBOX>>();
        std::copy(c.mask.begin(), c.mask.begin() + r.npix(), var_cached->begin());
        c.var_msums[var_slot] = ms;
        c.var_ok[var_slot] = true;
      }
    }
    int npk = nint(ms.npeak());
    int nbg = nint(ms.nbg());
    // step 12, 13: null and overloaded pixels
    int nnull = 0, nover = 0;
    {
      using namespace lanes;
      const int nullpix = c.env.NULLPIX, cutoff = c.set.overload.CUTOFF;
      V4i vn{}, vo{};
      int j = 0;
      for (; j + 4 <= n; j += 4) {
        const V4i v = load(c.pix.data() + j);
        vn -= v <= nullpix;
        vo -= (load(mask + j) == 1) & (v > cutoff);
      }
      nnull = sum(vn);
      nover = sum(vo);
      for (; j < n; ++j) {
        const int v = c.pix[static_cast<std::size_t>(j)];
        nnull += v <= nullpix;
        nover += mask[j] == 1 && v > cutoff;
      }
    }
    const bool overloaded = (c.a.ADDPART && (h[8] == 1 || h[8] == 3)) || nover > c.set.overload.NOVPIX;
    bool ovflag = false, nullflag = false;
    if (overloaded) {
      ++is.noverloaded;
      overload_dump(c, c.a.ADDPART && (h[8] == 1 || h[8] == 3), krec, h, n);
      if (ps.PROFOVERLOAD) {
        ovflag = true;
      } else {
        R.INTSUM[e] = R.INTPRF[e] = is.overload_marker;
        R.SDSUM[e] = R.SDPRF[e] = -9999;
        R.MEASFLG[e] = -32;
        continue;
      }
    }
    if (nnull > 0) {
      ++is.nnull;
      if (!ps.PROFEDGE || nnull > n / 2) {
        reject(-64);
        continue;
      }
      nullflag = true;
    }
    if (h[7] == 2) {
      ++stats.nsummed_unpaired;
      reject(-64);
      continue;
    }
    if (nullflag) ++stats.npartout;
    int ipart = R.IM[e];
    if (!full && ipart == 0) {
      u.msg(" *** ERROR ***");
      u.msg(" Partial reflection with zero degree of partiality detected");
      u.msg(" To allow program to continue partiality has been set to 0.01");
      u.msgf(" ZERO PARTIAL, indices%4d%4d%4d IRECG=%6d IPART=%4d", R.H[e], R.K[e], R.L[e], nrec, ipart);
      ipart = 1;
    }
    // step 21: the profile fit
    Integ2In in;
    in.box = c.pix.data();
    in.prof = A.prof.data();
    in.raster = r;
    in.mask = mask;
    in.profrej = rejlist;
    std::copy(ms.v.begin(), ms.v.end(), in.msums.begin());
    in.pqsums = own ? own_pq : variable ? c.spot.pqsums : A.pqsums;
    in.pqinv = own ? own_inv : variable ? c.spot.pqinv : A.pqinv;
    in.psums = variable ? c.spot.psums : A.PROFSUMS;
    // A profile with nothing in its peak (its area and every area mixed
    // into it held no reflection to form one from) would fit the spot to
    // zero: the spot keeps its summation intensity, as in a simple area.
    const bool simple = A.simple || !(in.psums[2] > 0.0f);
    in.scalesums = variable ? c.spot.scalesums : A.WPROFSUMS;
    if (variable) in.prof = c.spot.prof.data();
    in.nprofrej = std::max(0, rejlist->count());
    if (own) in.overlap = &c.own_pk;
    else if (A.rejpk.count() > 0) in.overlap = &A.rejpk;
    // peak pixels a neighbour's peak covers: the fit leaves them out, while
    // summation counts the neighbour's photons on them
    const bool peak_shared = in.overlap != nullptr && in.overlap->count() > 0;
    in.bgsig = c.set.background.BGSIG;
    in.fullfit = full;
    in.partpct = ipart;
    in.weight = ps.WEIGHT;
    in.ovflag = ovflag;
    in.ovcut = c.set.overload.CUTOFF;
    in.nullflag = nullflag;
    in.boxcode = h[7];
    in.wdlim1 = ps.WDLIM1;
    in.wdlim2 = ps.WDLIM2;
    in.wdlim3 = ps.WDLIM3;
    // without ERRFACTOR: the last image's estimate, else the keyword's default
    in.moderr2 = given ? E2 : is.E2 > 0.0f ? is.E2 : geometry::DEFAULT_ERRFACTOR * geometry::DEFAULT_ERRFACTOR;
    in.peakonly = ps.PEAKONLY || c.set.raster.CLOSEPEAK;
    in.outl = ps.WDLIMOUT;
    in.outlow = ps.WDLOW;
    in.outhigh = ps.WDHIGH;
    in.deconv = ps.PROFDECO;
    in.ix = h[2];
    in.iy = h[3];
    // A part whose centroid lies away from the predicted position (the
    // tilted blocks that record it) is fitted with the profile moved there.
    // (only the parts that would otherwise keep their summation intensity:
    // those displaced a pixel or more)
    float shift_p = 0, shift_q = 0;
    // (the post-refinement takes a displaced part's summation intensity, as
    // it always did)
    double turn = 0;  // the part's mean turn from the crossing
    if (!full) part_mean_turn(R, e, rot, turn);
    const bool offset_bound = !full && part_offset_px(R, e, turn, xtofd, pixel) >= kPartOffsetLimit;
    bool displaced = offset_bound, shifted = false;
    // a part beyond the moved profile's reach (its spot slides out of the
    // peak region over the image), summed over its track below
    bool slides = false;
    if (displaced && (ps.SHIFTPARTS || ps.TRACKPARTS) && !ovflag && !nullflag && !simple &&
        part_shift(R, e, turn, xtofd, detpar, scanpar, shift_p, shift_q)) {
      const float d2 = shift_p * shift_p + shift_q * shift_q;
      if (ps.SHIFTPARTS) {
        shifted = d2 >= kShiftMin * kShiftMin && d2 <= kShiftMax * kShiftMax;
        if (d2 < kShiftMin * kShiftMin) displaced = false;  // it lies where predicted: fitted as it is
      }
      slides = ps.TRACKPARTS && d2 > kShiftMax * kShiftMax;
    }
    // The moved profile leaves part of itself outside the peak region the
    // standard profile was optimised for: the fit of a part is taken to the
    // whole part by the standard profile's own peak sum (whole, to the box
    // optimisation's tolerance), and the part's summation, which misses the
    // same, by the same factor where the two are blended. A profile
    // stretched wider than the peak region (an outer spot) takes the fit to
    // the whole by the share the stretch moved out of it, where the width
    // lines give no modelled share (below: that replaces it).
    double whole = stretch_whole;
    double shift_whole = 1.0;  // the moved profile's part of it alone
    double moved_whole = 1.0;  // (the same, kept for the dump)
    if (shifted) {
      SHIFTPROF(in.prof, c.shifted.data(), r.NX, r.NY, shift_p, shift_q, c.stretch.data());
      Sums4 peak{};
      moved_peak_sums(c.shifted.data(), mask, r, peak);
      if (peak[2] > 0.0f && in.psums[2] > 0.0f) {
        whole = std::clamp(stretch_whole * in.psums[2] / peak[2], 1.0, kShiftMaxWhole);
        shift_whole = std::clamp(static_cast<double>(in.psums[2]) / peak[2], 1.0, kShiftMaxWhole);
        moved_whole = shift_whole;
      }
      in.prof = c.shifted.data();
      in.psums = peak;
    }
    Integ2Out& out = c.fit;
    Aspot as;
    INTEG2(c.env, in, out, as);
    if (out.poorfit.count() > 0) ++is.npoorfit;
    if (flagged && nint(as[13]) > c.set.BADIMIN && nint(as[13]) < c.set.BADIMAX) {
      u.msgf(" Integrating reflection%4d%4d%4d Profile box%4d Y index%4d   Raster%4d%4d%4d%4d%4d", R.H[e], R.K[e],
             R.L[e], k, c.lay.row(k), r.NX, r.NY, r.NC, r.NRX, r.NRY);
      list_mask_sums(u, in.msums, in.pqsums, in.pqinv);
      u.msgf(" Number of rejected background pixels%5d", std::max(0, rejlist->count()));
    }
    float sod = as[1], bg = as[2], rmsbg = as[3], profI = as[13], peakvar = as[14];
    if (simple) profI = sod;
    // A part that slides beyond the peak region keeps its summation
    // intensity: that over its predicted track across the image (from its
    // spot's position at the start of the image's stretch of its passage to
    // that at the end), where the track's region and the background left
    // around it allow; else the compact region's.
    TrackSum track;
    bool tracked = false;
    std::array<float, 4> slide{};  // the sliding part's track (p0, q0, p1, q1), where it has one
    bool slide_known = false;
    if (slides && std::fabs(sod + 9999.0f) >= 0.1f) {
      double lo = 0, hi = 0;
      float p0 = 0, q0 = 0, p1 = 0, q1 = 0;
      if (part_turn_span(R, e, rot, lo, hi)) {
        part_shift(R, e, lo, xtofd, detpar, scanpar, p0, q0);
        part_shift(R, e, hi, xtofd, detpar, scanpar, p1, q1);
        slide = {p0, q0, p1, q1};
        slide_known = true;
        const float adc = static_cast<float>(c.env.ADCOFFSET) * (h[7] == 1 ? 2.0f : 1.0f);
        tracked = TRACKSUM(c.pix.data(), mask, in.prof, r, p0, q0, p1, q1, &out.rej, gain, adc,
                           c.set.reject.NBGMIN, c.track.data(), track, c.env.READVAR, as[17]);
        // The track's sum where its background errs less than the compact
        // region's taken to the whole spot by the share of the track the
        // compact region holds (judged on the backgrounds alone, so that the
        // choice does not follow the part's own counting noise): the track's
        // larger region adds more background than it gains in signal for a
        // part whose spot stays mostly in the compact region.
        if (tracked) {
          const int nb = nbg - nint(as[15]);
          const double ck = track.compact_kept;
          tracked = nb > 0 && track.varbg * ck * ck < (gain * std::max(0.0f, bg) + c.env.READVAR * npk) *
                                                          (1.0 + static_cast<double>(npk) / nb);
        }
        // Where the track cannot be summed, the compact region moved to the
        // part's mean displacement, when it holds more of the track than
        // the region at the predicted position does (the part's spot lies
        // away from that position, and the unmoved region's sum would hold
        // a share of it that changes with the region's exact shape).
        if (!tracked) {
          tracked = MOVEDSUM(c.pix.data(), mask, in.prof, r, shift_p, shift_q, p0, q0, p1, q1, &out.rej, gain, adc,
                             c.set.reject.NBGMIN, c.track.data(), track, c.env.READVAR, as[17]);
          // Taken where it errs less than the unmoved sum, judged with the
          // part's intensity from the profile fit to the unmoved region
          // (less noisy than either sum, so the choice hardly follows the
          // counts' noise): a weak part's missing share is small beside the
          // noise of the moved region, whose pixels are not those of the
          // unmoved sum's.
          if (tracked) {
            const int nb = nbg - nint(as[15]);
            const double var_unmoved =
                nb > 0 ? gain * (std::fabs(sod) + std::max(0.0f, bg) * (1.0 + static_cast<double>(npk) / nb)) +
                             c.env.READVAR * npk * (1.0 + static_cast<double>(npk) / nb)
                       : -1.0;
            // (the fit taken to the whole spot by the unmoved region's share,
            // at least a twentieth)
            tracked = moved_sum_gains(track, var_unmoved, profI / std::max(track.compact_kept, 0.05), kMovedShareErr);
          }
        }
      }
      if (tracked) {
        sod = static_cast<float>(track.intensity);
        bg = static_cast<float>(track.bg);
        rmsbg = track.rmsbg;
        npk = track.npk;
      }
    }
    // A spot wider than the peak region (the outer areas') leaves a share
    // of itself outside it. The fit (the profile's peak share) and the sum
    // are taken to the whole spot by the share of it the compact region
    // holds, from the width lines' shape at the spot's position, pooled
    // over the run's formings (the area's own profile cannot give it: the
    // region cuts that too). A factor from the model carries no noise, so
    // it leaves a weak spot's sum unbiased at the cost of that factor in
    // its error. A displaced part (its profile moved to it, or its compact
    // sum kept where its track could not be summed) loses the same share to
    // its spot's width, on top of what its displacement moves out of the
    // region (for a moved profile the share of it the move took out, which
    // its fit and sum are taken to the whole by): both factors are taken.
    // A part summed over its track keeps that sum's own share; the
    // overloaded parts, those at an edge and the simple areas keep their
    // own measures.
    const float dxb = static_cast<float>(h[2]) - widths.xb, dyb = static_cast<float>(h[3]) - widths.yb;
    const bool model_ok = widths.pooled_ok && !ovflag && !nullflag && !simple && std::fabs(sod + 9999.0f) >= 0.1f &&
                          nbg > nint(as[15]);
    const bool modelled = model_ok && !displaced && !slides;
    const bool moved_modelled = model_ok && (shifted || (slides && !tracked));
    double sum_whole = 1.0;  // summation's factor
    if (modelled || moved_modelled) {
      // (a sliding part keeps its compact sum: the share of its spot
      // swept along its track that the region holds)
      const double kept =
          slides && slide_known
              ? model_track_kept_share(widths, dxb, dyb, widths.cp[kk], widths.cq[kk], slide[0], slide[1], slide[2],
                                       slide[3], mask, nullptr, nx, ny)
              : model_kept_share(widths, dxb, dyb, widths.cp[kk], widths.cq[kk], mask, nullptr, nx, ny);
      sum_whole = whole_from_kept(kept);
      if (shifted) sum_whole *= shift_whole;
      whole = sum_whole;
      shift_whole = 1.0;  // (the sum is taken to the whole below)
    }
    if (whole != 1.0) {
      profI = static_cast<float>(profI * whole);
      out.varcount *= whole * whole;
      out.varbg *= whole * whole;
    }
    // A stretched spot's summation over its peak region widened to hold the
    // share the stretch moved out of it, the plane fitted on the background
    // outside the widened region (so that the spot's tail does not raise
    // it). Taken where the share missed (judged on the fit taken to the
    // whole, less noisy than either sum) outweighs the noise the added
    // pixels' background brings: a weak spot keeps its compact sum.
    bool widened = false;
    TrackSum wide;
    struct {
      float sod, bg;
      int npk;
    } compact{sod, bg, npk};  // the compact region's sum (the fit's residuals are over it)
    // (the fit lowered by twice its counting error, so that a weak spot's
    // noise is not taken for a share missed; the background's variance over
    // either region from the compact one's counts per pixel, so that the
    // choice does not follow the added pixels' own noise)
    // (judged as it was on the fit taken to the whole by the stretch's share)
    const double I_low =
        (profI - kWholeNoise * std::sqrt(std::max(0.0, out.varcount))) * (stretch_whole / whole);
    const int nb_fit = nbg - nint(as[15]);
    if (stretch_whole > 1.0 && I_low > 0.0 && nb_fit > 0 && npk > 0 && !displaced && !slides && !ovflag &&
        !nullflag && !simple && std::fabs(sod + 9999.0f) >= 0.1f) {
      const double miss = (1.0 - 1.0 / stretch_whole) * I_low;
      const int nadd =
          widened_peak_region(c.spot.prof.data(), mask, c.plain_near(k, r), nx, ny, stretch_whole, c.track.data());
      const double per_px = gain * std::max(0.0f, bg) / npk + c.env.READVAR;
      const int npk_w = npk + nadd, nb_w = nb_fit - nadd;
      const double var_c = per_px * npk * (1.0 + static_cast<double>(npk) / nb_fit);
      const float adc = static_cast<float>(c.env.ADCOFFSET) * (h[7] == 1 ? 2.0f : 1.0f);
      widened = nadd > 0 && nb_w > 0 && per_px * npk_w * (1.0 + static_cast<double>(npk_w) / nb_w) < miss * miss + var_c &&
                REGIONSUM(c.pix.data(), mask, r, &out.rej, gain, adc, c.set.reject.NBGMIN, c.track.data(), wide,
                          c.env.READVAR, as[17]);
      if (widened) {
        sod = static_cast<float>(wide.intensity);
        bg = static_cast<float>(wide.bg);
        rmsbg = wide.rmsbg;
        npk = wide.npk;
        // (the widened region keeps more of the spot: its own share)
        if (modelled) {
          const double kept =
              model_kept_share(widths, dxb, dyb, widths.cp[kk], widths.cq[kk], mask, c.track.data(), nx, ny);
          sum_whole = whole_from_kept(kept);
        }
      }
    }
    // (the dump of a listed reflection: the factors its fit and sum were
    // taken to the whole spot by, and how the part was measured)
    if (flagged && nint(as[13]) > c.set.BADIMIN && nint(as[13]) < c.set.BADIMAX)
      u.msgf(" Taken to the whole spot: stretch%7.3f  moved profile%7.3f  fit%7.3f  summation%7.3f  (displaced %d"
             " moved %d sliding %d track %d widened %d modelled %d)",
             stretch_whole, moved_whole, whole, sum_whole, displaced, shifted, slides, tracked, widened,
             modelled || moved_modelled);
    // A displaced part fitted with the profile moved to it is blended with
    // summation at the larger shape error of such parts (weak ones keep
    // their fit, strong ones go over to summation); one the moved profile
    // cannot serve (moved too far, or not moved) keeps its summation
    // intensity.
    const float shape_err = shifted ? ps.SHAPEERRSHIFT : ps.SHAPEERR;
    if (displaced && !shifted) profI = static_cast<float>(sod * sum_whole);
    // The fit before the blend with summation below (kept for the
    // post-refinement's fractions).
    const float fitI = profI;
    if (bg < 0) {
      u.msg(" ** FATAL ERROR **");
      u.msgf(" Reflection record number%6d indices%4d%4d%4d", i + 1, R.H[e], R.K[e], R.L[e]);
      u.msg(" The total background counts under the peak region has");
      u.msgf(" become negative (value is%10.1f)after subtracting the scanner adc", bg);
      u.msgf(" offset (value currently%5d)", c.env.ADCOFFSET);
      u.msg(" Reset the scanner offset using keyword ADCOFFSET followed by value");
    }
    auto& P2 = is.pass2[static_cast<std::size_t>(i)];
    P2.krec = krec;
    P2.npbox = k;
    P2.skipped = false;
    P2.ix = h[2];
    P2.iy = h[3];
    P2.nx = nx;
    P2.ny = ny;
    P2.partial_like = !full || ovflag || nullflag || simple;
    // step 23: too few background pixels
    if (std::fabs(sod + 9999.0f) < 0.1f) {
      ++is.nshortbg;
      R.INTSUM[e] = R.INTPRF[e] = 0;
      R.SDSUM[e] = static_cast<std::int16_t>(given ? 0 : -8888);
      R.SDPRF[e] = -9999;
      P2.short_bg = true;
      if (given) {
        bad_spot(c, spot_of(nrec, krec, h[2], h[3], nx, ny, 17, k), true, false);
      }
      continue;
    }
    // step 24: centroid
    float delx = 0, dely = 0;
    if (full && !ovflag && !nullflag && sod > 100) {
      delx = (static_cast<float>(c.a.XSHIFT) + as[4]) / f;
      dely = (static_cast<float>(c.a.YSHIFT) + as[5]) / f;
      if (dbg) {
        auto& cs = centroid[kk];
        const double dx2 = static_cast<double>(delx) * delx, dy2 = static_cast<double>(dely) * dely;
        cs[0] += dx2;
        cs[1] += dy2;
        cs[2] += dx2 * sod;
        cs[3] += dy2 * sod;
        cs[4] += sod;
        cs[5] += 1;
      }
    }
    nbg -= nint(as[15]);
    if (tracked) nbg = track.nbg;
    if (widened) nbg = wide.nbg;
    // step 25: variances
    float vbg = static_cast<float>(npk) * rmsbg * rmsbg;
    if (vbg <= 0 || peakvar < 0) {
      if (peakvar < 0) peakvar = 0;
      if (vbg < 0) vbg = 0;
    }
    const float asod = std::fabs(sod);
    // (a detector's read-out noise adds its variance to every peak pixel and,
    // through the plane, to their background)
    const double readv = nbg > 0 ? c.env.READVAR * npk * (1.0 + static_cast<double>(npk) / nbg) : 0.0;
    double V = tracked    ? track.var
               : nbg == 0 ? 1.0
                          : gain * (asod + bg + bg * static_cast<float>(npk) / static_cast<float>(nbg)) + readv;
    // (the sum and its counting error taken to the whole spot)
    if (sum_whole != 1.0) {
      sod = static_cast<float>(sod * sum_whole);
      V *= sum_whole * sum_whole;
    }
    // (the detector error over the compact region's pixels, as its factor
    // is estimated below: a widened region holds the same spot)
    const float T = static_cast<float>(compact.npk) * (sod / is.G) * (sod / is.G);
    // A strong spot's own counts dominate its error: profile fitting gains
    // at most the background's share of the variance, while where the
    // spot's shape differs from the standard profile (a part of a slow
    // crossing, a spot narrower than its neighbours) the fit errs by a
    // fraction of I. The profile-fitted intensity is the fit and summation
    // weighed by those errors (fitblend.hpp): weak spots keep their fit,
    // strong ones go over to summation. Its variance (without the detector
    // error) replaces the fit's residual-scaled one for fully recorded spots.
    double blend_var = -1, blend_lambda = 0;
    bool blended = false;
    // Where a neighbour's peak covers some of the peak pixels, summation may
    // count the neighbour's photons on them, which the fit leaves out. The
    // sum over the free peak pixels, taken to the region by the profile's
    // share of them, tells: where summation exceeds it by more than their
    // difference's error allows (counting, and kFreeShapeErr of the
    // intensity for the profile's shape over the two sets of pixels), the
    // neighbour's photons are there, and the fit is blended with the free
    // pixels' sum instead. With less than kFreeShareMin of the profile free
    // (or a region other than the compact one summed) a contaminated spot's
    // fit stands alone.
    double blend_sum = sod * shift_whole, blend_sum_var = V * shift_whole * shift_whole;
    bool blend_sum_ok = true, contaminated = false;
    if (peak_shared && !tracked && !widened && npk > 0 && nbg > 0 && out.free_share > 0.0 &&
        out.free_npk < npk) {
      const double nf = out.free_npk, ns = npk - nf, bpx = static_cast<double>(bg) / npk;
      const auto var_of = [&](double s, double n) {
        return gain * (std::fabs(s) + bpx * n * (1.0 + n / nbg)) + c.env.READVAR * n * (1.0 + n / nbg);
      };
      const double sum_all = static_cast<double>(sod) / sum_whole;  // the compact region's own sum
      const double free_est = out.free_sum / out.free_share;
      const double lever = (1.0 - out.free_share) / out.free_share;
      const double shape = kFreeShapeErr * std::max({std::fabs(sum_all), std::fabs(free_est)});
      const double var_diff =
          var_of(sum_all - out.free_sum, ns) + lever * lever * var_of(out.free_sum, nf) + shape * shape;
      contaminated = sum_all - free_est > kFreeSds * std::sqrt(std::max(var_diff, 0.0));
      if (contaminated) {
        blend_sum_ok = out.free_share >= kFreeShareMin;
        const double f = sum_whole * shift_whole / out.free_share;
        blend_sum = out.free_sum * f;
        blend_sum_var = var_of(out.free_sum, nf) * f * f;
      }
    }
    if (shape_err > 0.0f && nbg > 0 && out.varcount > 0 && profI != sod && blend_sum_ok) {
      // (V is summation's counting variance here: the detector error is added below)
      const FitSumBlend b = blend_fit_sum(fitI, blend_sum, out.varcount, blend_sum_var, shape_err);
      profI = static_cast<float>(b.intensity);
      blend_var = b.variance;
      blend_lambda = b.lambda;
      blended = b.lambda > 0;
    } else if (contaminated && shape_err > 0.0f && out.varcount > 0) {
      // the fit alone, stating its counting and shape errors
      const double m = shape_err * std::max(static_cast<double>(fitI), 0.0);
      blend_var = out.varcount + m * m;
    }
    if (given) V += E2 * T;
    if (V < 0) {  // a background below the ADC offset by more than the peak holds
      u.msg(" ****** SERIOUS ERROR *****");
      u.msg(" -VE VARIANCE");
      u.msgf(" AX ABSSOD BGND TPEAK%12.1f%12.1f%12.1f%6d", sod, asod, bg, npk);
      u.msgf(" TBGND,XX ERRINST%6d%12.1f%12.5f", nbg, T, E2);
      u.msgf(" NREJ,NBREJ%6d%6d", out.poorfit.count(), nint(as[15]));
      std::string line = " ASPOT ";
      for (int j = 1; j <= 18; ++j) line += core::strf("%10.1f", as[j]);
      u.msg(line);
      int mx = 0;
      BOXDUMP(u, c.pix.data(), nx, ny, 1, mx);
      V = 1.0;
    }
    // step 26
    int sdsum = clip_sd(std::sqrt(V) * is.FSCALE, 32700);
    if (V > 0 && sdsum == 0) sdsum = 1;
    // step 27
    float a16 = as[16];
    bool verypoor = false;
    bool verypoor_shown = false;
    if (ps.WEIGHT && (a16 <= 0 || out.status == 1) && !simple) {
      verypoor = true;
      verypoor_shown = ++is.nverypoor <= VERYPOOR_DUMPS;
      if (verypoor_shown) {
        u.msg(" Very poor profile fit for this spot. The pixel values follow");
        int mx = 0;
        BOXDUMP(u, c.pix.data(), nx, ny, 1, mx);
      }
      a16 = 1e7f;
    }
    // step 28: PKRATIO and the detector-error sums
    // (judged over the compact region the fit's residuals are summed over)
    float pkratio = 0;
    const float v0 = std::fabs(compact.sod) + compact.bg;
    const float T0 = static_cast<float>(compact.npk) * (compact.sod / is.G) * (compact.sod / is.G);
    if (full && !ovflag && !nullflag) {
      pkratio = v0 > 0 ? std::sqrt(peakvar / (gain * v0)) : 0.0f;
      if (pkratio > 6.0f) {
        ++nout;
        outsum += pkratio;
      } else {
        S1 += peakvar - gain * v0;
        S2 += T0;
      }
      if (given) {
        const float W = gain * v0 + E2 * T0;
        pkratio = W > 0 ? std::sqrt(peakvar / W) : 0.0f;
      }
      if (a16 == 1e7f) pkratio = 99.0f;
    }
    // step 30: SDPRF (detprf: whether it carries the detector error's term)
    int sdprf;
    bool detprf = given;
    // A partial's part whose intensity is its fit states the fit's error as
    // a full does (the blend's variance with the detector error summation
    // carries); one that keeps its summation intensity, summation's.
    const bool fitted_part = !full && blend_var > 0 && !verypoor;
    if (ovflag || nullflag || (!full && !fitted_part)) {
      sdprf = sdsum;
    } else if (fitted_part) {
      const double sq = std::sqrt(blend_var + (given ? E2 * T : 0.0)) * is.FSCALE;
      P2.varblend = blend_var;
      sdprf = sq >= 32768.0 ? 32760 : static_cast<int>(sq);
    } else if (!ps.WEIGHT) {
      const double vp = nbg > 0 ? (gain * bg + c.env.READVAR * npk) * npk / nbg + A.proffac * peakvar : -1.0;
      sdprf = nbg > 0 ? clip_sd(vp > 0 ? std::sqrt(vp) * is.FSCALE : 0.0, 32760) : -9999;
      detprf = false;
    } else if (in.peakonly) {
      // The peak's variance scaled by the profile factor is the fit's
      // error for a weak spot only: a strong one's own counts are not
      // reduced by fitting, and the blend (fit and summation weighed by
      // their errors) states its variance, with the detector error, as in
      // the fit over the whole box below.
      double vp = A.proffac * peakvar + vbg;
      detprf = false;
      if (blend_var > 0 && !verypoor) {
        vp = blend_var + (given ? E2 * T : 0.0);
        P2.varblend = blend_var;
        detprf = given;
      }
      sdprf = clip_sd(vp > 0 ? std::sqrt(vp) * is.FSCALE : 0.0, 32760);
    } else {
      double sq = a16 > 0 ? std::sqrt(static_cast<double>(a16)) * is.FSCALE : 0.0;
      detprf = false;
      // the blend's variance with the detector error summation carries
      if (blend_var > 0 && !verypoor) {
        sq = std::sqrt(blend_var + (given ? E2 * T : 0.0)) * is.FSCALE;
        P2.varblend = blend_var;
        detprf = given;
      }
      if (sq >= 32768.0) {
        // a fit this poor is seldom the spot's: most often a saturated,
        // flat-topped peak below the overload cut-off
        const auto& sc = c.p.block<geometry::ScanPar>();
        u.msg("");
        u.msg("");
        u.msg(" **** SERIOUS ERROR ****");
        u.msg("  The fit of the scaled profile to this reflection is");
        u.msg(" very poor. Something may be seriously wrong");
        u.msg(" Does the reflection profile (printed below) look  flat-topped ?");
        u.msgf(" If so, you may need to reduce the value of CUTOFF (currently%8d)", c.set.overload.CUTOFF);
        u.msg(" which defines the saturation point of the detector");
        u.msg(" Use keywords OVERLOAD CUTOFF to do this eg OVERLOAD CUTOFF 110000");
        u.msgf(" Pixel coordinates are IX=%6d IY=%6d Profile box number%4d h,k,l%4d%4d%4d",
               sc.INVERTX ? sc.NREC - h[2] + 1 : h[2], h[3], k, R.H[e], R.K[e], R.L[e]);
        u.msg(" The pixel values for this spot follow");
        int mx = 0;
        BOXDUMP(u, c.pix.data(), nx, ny, 1, mx);
      }
      sdprf = sq >= 32768.0 ? 32760 : static_cast<int>(sq);
    }
    if (sdprf == 0) sdprf = 1;
    if (!given && (ovflag || nullflag)) sdprf = 7777;
    if (simple) {
      sdprf = given ? sdsum : 7777;
      detprf = given;
    }
    if (default_factor) {
      // (not where a sigma was cut at the store's limit: the term is then
      // more than the value stored holds)
      const float det = E2 * T * is.FSCALE * is.FSCALE;
      R.DETSUM[e] = sdsum < 32700 ? det : 0.0f;
      R.DETPRF[e] = detprf && sdprf < 32700 ? det : 0.0f;
    }
    // step 29: the second-pass store
    P2.npk = npk;
    P2.npk_det = compact.npk;
    P2.nbg = nbg;
    P2.trackvar = tracked ? track.var : -1.0;
    P2.rmsbg = rmsbg;
    P2.bg = bg;
    P2.a = as[9];
    P2.b = as[10];
    P2.c = as[11];
    P2.sod = sod;
    P2.sumwhole = sum_whole;
    P2.peakvar = peakvar;
    // step 31: store
    R.INTSUM[e] = static_cast<std::int32_t>(std::floor(is.FSCALE * sod + 0.5f));
    R.INTPRF[e] = static_cast<std::int32_t>(std::floor(is.FSCALE * profI + 0.5f));
    R.INTFIT[e] = offset_bound ? static_cast<std::int32_t>(std::floor(is.FSCALE * sod + 0.5f))
                  : blended    ? static_cast<std::int32_t>(std::floor(is.FSCALE * fitI + 0.5f))
                               : geometry::RefList::kNoFit;
    if (!full && !ovflag && !nullflag && nbg > 0) {
      // the part's variance apart from its own counts: summation's
      // background, or the fit's blended with it (a widened summation
      // measures the whole part itself)
      const double bgsum = tracked ? track.varbg : gain * bg * (1.0 + static_cast<double>(npk) / nbg) + readv;
      const double bgwhole = modelled ? sum_whole * sum_whole : widened ? 1.0 : whole * whole;
      R.VARBG[e] = static_cast<float>(fitted_part ? (1.0 - blend_lambda) * out.varbg + blend_lambda * bgsum * bgwhole
                                                  : bgsum);
    }
    R.SDSUM[e] = static_cast<std::int16_t>(given ? sdsum : clip_sd(std::sqrt(peakvar) * is.FSCALE, 32700));
    R.SDPRF[e] = static_cast<std::int16_t>(sdprf);
    ++is.nmeasured;
    // 33: the reflection dumps
    {
      const auto& dm = c.set.dump;
      const int intsum = R.INTSUM[e];
      bool dump = flagged || verypoor_shown;
      if (dm.flag(1) && (i + 1) % std::max(1, dm.DUMPEVERY) == 0 && intsum > dm.DUMPIMIN && c.lst.ndumped < dm.DUMPMAX)
        dump = true;
      if (full && ps.PROFPLOT >= 1 && intsum > ps.PROFPLOT) dump = true;
      if (dm.flag(4) && c.lst.ndumped < dm.DUMPMAX) {
        const float rowbg = c.plain_bg(k, r);
        if (rowbg > 0 && (rowbg - static_cast<float>(nbg)) / rowbg > dm.DUMPBGR) dump = true;
      }
      if (dm.flag(5) && (ovflag || nullflag) && c.lst.ndumped < dm.DUMPMAX) dump = true;
      if (dm.flag(10) && out.poorfit.count() > dm.DUMPPKRATIO) dump = true;
      if (dm.flag(9) && !full) dump = false;
      if (dump && (verypoor_shown || (R.INTPRF[e] >= c.set.BADIMIN && R.INTPRF[e] <= c.set.BADIMAX))) {
        ++c.lst.ndumped;
        const auto& sc = c.p.block<geometry::ScanPar>();
        ReflectionDump d;
        d.position = i + 1;
        d.h = R.H[e];
        d.k = R.K[e];
        d.l = R.L[e];
        d.ix = sc.INVERTX ? sc.NREC - h[2] + 1 : h[2];
        d.iy = h[3];
        d.npbox = k;
        d.nx = nx;
        d.ny = ny;
        d.rmsbg = rmsbg;
        d.delx = delx;
        d.dely = dely;
        d.outliers = nint(as[15]);
        d.overlapped_bg = std::max(0, rejlist->count());
        d.overlapped_pk = in.overlap != nullptr ? std::max(0, in.overlap->count()) : 0;
        d.poorfit = std::max(0, out.poorfit.count());
        d.nrejtot = d.overlapped_bg + d.outliers;
        d.a = as[9];
        d.b = as[10];
        d.c = as[11];
        d.bgdevmax = as[12];
        d.nbg = nbg;
        d.npk = npk;
        d.boxfactor = A.proffac;
        d.countvar = nbg > 0 ? gain * (asod + bg + bg * static_cast<float>(npk) / static_cast<float>(nbg)) + readv : 0.0f;
        d.errvar = E2 * T;
        d.gradient = in.psums[2] != 0.0f ? profI / in.psums[2] * c.lst.gradient[kk] : 0.0f;
        d.intsum = R.INTSUM[e];
        d.sdsum = R.SDSUM[e];
        d.intprf = R.INTPRF[e];
        d.sdprf = R.SDPRF[e];
        d.vbg = vbg;
        d.vspot = gain * sod;
        d.peakvar = peakvar;
        d.full = full;
        d.ipart = ipart;
        d.scalefac = A.scalefac;
        d.variable = variable;
        for (int j = 0; j < 4; ++j) {
          d.profiles[static_cast<std::size_t>(j)] = nums[static_cast<std::size_t>(j)];
          d.weights[static_cast<std::size_t>(j)] = wts[static_cast<std::size_t>(j)];
        }
        reflection_dump(c.env, d, in, out, as);
      }
    }
    // step 34, 35
    if (bg == 0) {
      ++is.warnings;
      ++is.nzerobg;
      u.msgf(" ZERO Background spot, X,Y %6d%6d", h[2], h[3]);
      bg = 0.01f;
    }
    const float root = (bg > 0 && npk > 0) ? std::sqrt(gain * bg / static_cast<float>(npk) + c.env.READVAR) : 0.0f;
    const float bgratio = root > 0 ? rmsbg / root : 0.0f;
    if (given) {
      const int rbin = resolution_bin(c, nrec);
      resolution_sample(c, rbin, full && !ovflag && !nullflag, R.INTSUM[e], R.SDSUM[e], R.INTPRF[e], R.SDPRF[e]);
      STATACC(c.p, R.INTSUM[e], R.SDSUM[e], R.INTPRF[e], R.SDPRF[e], bgratio, pkratio, k, full ? 0 : ipart, full,
              ovflag, rbin);
    }
    // step 37: the display's residual store
    if (full && !ovflag && !nullflag)
      is.residuals.push_back({h[2], h[3], static_cast<std::int16_t>(nint(delx)), static_cast<std::int16_t>(nint(dely)),
                              static_cast<std::int16_t>(std::min(32767, R.INTSUM[e] / 100))});
    is.maxint = std::max(is.maxint, R.INTPRF[e]);
    is.minint = std::min(is.minint, R.INTPRF[e]);
    // 38: the histogram of rejected background pixels
    stats.add_rejected(std::max(0, rejlist->count()) + nint(as[15]));
    // step 39: bad spots at once when the factor is given
    if (given && full && !ovflag && !nullflag) {
      const int code = badspot_code(c, bgratio, pkratio, R.INTPRF[e], R.SDPRF[e], as[9], as[10], as[11], false, flagged);
      if (code != 0) {
        auto b = spot_of(nrec, krec, h[2], h[3], nx, ny, code, k);
        fit_of(b, R.INTPRF[e], R.SDPRF[e], static_cast<int>(is.FSCALE * bg + 0.5f), rmsbg, bgratio, pkratio, as[9],
               as[10], as[11]);
        bad_spot(c, b, true, false);
        if (c.set.reject.REJDUMP)  // REJECTION DUMP: how the profile fitted this box
          FITDUMP(c.env, in.box, in.prof, r, mask, in.psums, &out.rej, in.overlap, &out.poorfit, as);
      }
    }
  }
  // DEBUG PROCESS: each area's rms centroid offsets (coordinate units),
  // plain and weighted by the summation intensity
  if (dbg)
    for (int k = 1; k <= c.lay.NPBOX; ++k) {
      const auto& cs = centroid[static_cast<std::size_t>(k)];
      const double n = cs[5];
      if (n < 1) continue;
      const double wx = cs[4] > 0 ? std::sqrt(cs[2] / cs[4]) : 0.0, wy = cs[4] > 0 ? std::sqrt(cs[3] / cs[4]) : 0.0;
      u.msgf(" Box number, nrefls, unweighted and weighted (by intensity) rms DELX, DELY%4d%6d%8.2f%8.2f%8.2f%8.2f", k,
             static_cast<int>(n), std::sqrt(cs[0] / n), std::sqrt(cs[1] / n), wx, wy);
    }
  // 9.105 B: the detector error factor
  float e = 10000.0f;
  if (is.nfull > 0 && S2 > 0) {
    const double r = S1 / S2;
    e = static_cast<float>(r < 0 ? -std::sqrt(-r) : std::sqrt(r));
    is.E2 = static_cast<float>(r);
  } else {
    is.E2 = 0;
    u.msg(" **** WARNING ****");
    u.msg(" There are no fully recorded non-rejected reflections so the detector error");
    u.msg(" factor cannot be calculated");
  }
  is.ERRFAC = e;
  if (!given) {
    if (e == 10000.0f) {
      u.msg(" The detector error factor will be set to zero");
      is.E2 = 0;
    } else if (e > 0) {
      u.msgf(" Calculated detector error factor%6.2f", e);
    } else if (e < 0) {
      u.msgf(" detector error factor has been calculated as%6.2f", e);
      u.msg(" Negative values are physically unreasonable, so it has been set to zero");
      is.E2 = 0;
    }
  } else {
    if (e == 10000.0f)
      u.msgf(" The input detector error factor of %6.3f will be used", c.set.ERRFACTOR);
    else
      u.msgf(" Calculated detector error factor is %6.3f but input value of %6.3f will be used", e, c.set.ERRFACTOR);
    is.E2 = E2;
  }
  if (nout > 0) {
    u.msgf("%6d Reflections with a mean PKRATIO (uncorrected for detector error) of %6.2f", nout,
           outsum / nout);
    u.msg(" have been rejected as outliers in the determination of the detector error");
  }
  // 9.105 D: second pass when no factor was given
  if (!given)
    for (const auto& P2 : is.pass2) {
      if (P2.skipped) continue;
      const auto en = static_cast<std::size_t>(std::abs(P2.krec));
      auto& R = c.ref;
      if (R.IR[en] == 2 || R.SDSUM[en] == -9999) continue;
      if (P2.short_bg) {
        auto b = spot_of(static_cast<int>(en), P2.krec, P2.ix, P2.iy, P2.nx, P2.ny, 17, P2.npbox);
        b.sdprf = R.SDPRF[en];
        bad_spot(c, b, !u.ONLINE, true);
        continue;
      }
      if (P2.npk == 0)  // a box without peak pixels: its ratios below are 0
        u.msgf(" ZERO TPEAK, I,IRECG%6d%6d ISDBSI%6d  IGFLAG%4d", static_cast<int>(&P2 - is.pass2.data()) + 1,
               static_cast<int>(en), R.SDSUM[en], R.MEASFLG[en]);
      const float asod = std::fabs(P2.sod);
      const float T = static_cast<float>(P2.npk_det) * (asod / is.G) * (asod / is.G);
      // (a sum taken to the whole: its counts' variance by the factor squared)
      const double sw = P2.sumwhole;
      double V = P2.nbg == 0          ? 1.0
                 : P2.trackvar >= 0.0 ? P2.trackvar + is.E2 * T
                                     : (gain * (asod / sw + P2.bg + P2.bg * static_cast<float>(P2.npk) / static_cast<float>(P2.nbg)) +
                                        c.env.READVAR * P2.npk * (1.0 + static_cast<double>(P2.npk) / P2.nbg)) *
                                               sw * sw +
                                           is.E2 * T;
      if (V <= 0) V = 0;
      const int sdsum = clip_sd(std::sqrt(V) * is.FSCALE, 32700);
      R.SDSUM[en] = static_cast<std::int16_t>(std::max(1, sdsum));
      if (P2.varblend > 0) {
        const double sq = std::sqrt(P2.varblend + static_cast<double>(is.E2) * T) * is.FSCALE;
        R.SDPRF[en] = static_cast<std::int16_t>(sq >= 32768.0 ? 32760 : std::max(1, static_cast<int>(sq)));
      } else if (P2.partial_like) {
        R.SDPRF[en] = R.SDSUM[en];
      }
      const float v0 = asod + P2.bg;
      const float W = gain * v0 + is.E2 * T;
      const float pkratio = (!P2.partial_like && W > 0) ? std::sqrt(P2.peakvar / W) : 0.0f;
      const float root = (P2.bg > 0 && P2.npk > 0) ? std::sqrt(gain * P2.bg / static_cast<float>(P2.npk) + c.env.READVAR) : 0.0f;
      const float bgratio = root > 0 ? P2.rmsbg / root : 0.0f;
      const int rbin = resolution_bin(c, static_cast<int>(en));
      resolution_sample(c, rbin, !P2.partial_like, R.INTSUM[en], R.SDSUM[en], R.INTPRF[en], R.SDPRF[en]);
      STATACC(c.p, R.INTSUM[en], R.SDSUM[en], R.INTPRF[en], R.SDPRF[en], bgratio, pkratio, P2.npbox,
              P2.krec >= 0 ? 0 : R.IM[en], P2.krec >= 0, false, rbin);
      if (P2.partial_like) continue;
      const bool dumped = dumpflag[static_cast<std::size_t>(&P2 - is.pass2.data())] != 0;
      const int code = badspot_code(c, bgratio, pkratio, R.INTPRF[en], R.SDPRF[en], P2.a, P2.b, P2.c, false, dumped);
      if (code != 0) {
        auto b = spot_of(static_cast<int>(en), P2.krec, P2.ix, P2.iy, P2.nx, P2.ny, code, P2.npbox);
        fit_of(b, R.INTPRF[en], R.SDPRF[en], static_cast<int>(is.FSCALE * P2.bg + 0.5f), P2.rmsbg, bgratio, pkratio,
               P2.a, P2.b, P2.c);
        bad_spot(c, b, !u.ONLINE, true);
      }
    }
}

// VARPROF for the image: the areas' centres of gravity (intensity-weighted
// mean positions of their profile reflections) and the central area.
// (The centres come from the forming, or from the profile file read with
// the profiles, together with the central area and its switch.)
void setup_varprof(Ctx& c, const SpotodHeader& hdr) {
  auto& vs = c.vs;
  const float f = c.lay.scale > 0 ? c.lay.scale : 1.0f;
  vs.XB = static_cast<float>(nint(hdr.XCEN * f));
  vs.YB = static_cast<float>(nint(hdr.YCEN * f));
  if (!vs.cg_read) {
    int flag = 0;
    const int central = central_area(c, hdr, flag);
    vs.central = central;
    vs.central_switch = flag == 1 && c.valid(central) && c.st.dxcen > 0 && c.st.dycen > 0;
    vs.XCGCEN = c.st.dxcen;
    vs.YCGCEN = c.st.dycen;
  }
  const auto& pel = c.pel;
  VARPROF_setup(c.env, vs, c.lay, pel.NREC, pel.IYLEN);
}

// The areas' centres of gravity of a forming: the intensity-weighted mean
// positions of their profile reflections (0 for an averaged area or one
// without reflections: VARPROF then takes the area's middle). An averaged
// area has too few reflections of its own for their mean position to mean
// much, and its profile is its neighbours': measured on rendered weak runs,
// placing it at its few reflections' mean loses 0.5-2 x 10^-5 in CC.
void store_centres(Ctx& c) {
  auto& vs = c.vs;
  for (int k = 1; k <= NPROFMAX; ++k) {
    const auto& A = c.st.area[static_cast<std::size_t>(k)];
    const bool have = k <= c.lay.NPBOX && A.sumw > 0 && !A.averaged;
    vs.XCG[static_cast<std::size_t>(k)] = have ? static_cast<float>(A.sumx / A.sumw) : 0.0f;
    vs.YCG[static_cast<std::size_t>(k)] = have ? static_cast<float>(A.sumy / A.sumw) : 0.0f;
  }
  vs.cg_read = false;
}

// The width model of the profiles just formed (profwidth.hpp): each area's
// profile R^2 and its second moments along its radius and arc, the lines
// a + c R^2 through them, and for the averaged areas (whose profiles come
// from their neighbours) the R^2 their tangential width stands for.
void fit_widths(Ctx& c, const SpotodHeader& hdr) {
  auto& w = c.p.block<ProfileWidths>();
  w.ok = false;
  w.r2.fill(0.0f);
  w.vt.fill(0.0f);
  w.vr.fill(0.0f);
  w.step.fill(0.0f);
  std::fill(w.made.begin(), w.made.end(), 0);  // the copies of the last forming are out of date
  const float f = c.lay.scale > 0 ? c.lay.scale : 1.0f;
  w.xb = static_cast<float>(nint(hdr.XCEN * f));
  w.yb = static_cast<float>(nint(hdr.YCEN * f));
  std::array<float, NPROFSLOTS + 1> x{}, vt{}, vr{}, wt{};
  std::array<bool, NPROFSLOTS + 1> have{};
  int n = 0;
  float r2min = 0, r2max = 0;
  for (int k = 1; k <= c.lay.NPBOX; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    const auto& A = c.st.area[kk];
    if (!c.valid(k) || A.simple) continue;
    // the area's direction from the beam: its spots' centre, else its middle
    float cx, cy;
    if (A.sumw > 0) {
      cx = static_cast<float>(A.sumx / A.sumw);
      cy = static_cast<float>(A.sumy / A.sumw);
    } else {
      const int col = c.lay.column(k), row = c.lay.row(k);
      cx = 0.5f * f * (c.lay.XLINES[static_cast<std::size_t>(col)] + c.lay.XLINES[static_cast<std::size_t>(col + 1)]);
      cy = 0.5f * f * (c.lay.YLINES[static_cast<std::size_t>(row)] + c.lay.YLINES[static_cast<std::size_t>(row + 1)]);
    }
    const float dx = cx - w.xb, dy = cy - w.yb, R = std::sqrt(dx * dx + dy * dy);
    if (R < 20.0f) continue;  // around the beam the arc has no direction
    const geometry::Raster r = c.area_raster(k);
    const ProfileMoments m = profile_moments(A.prof.data(), r.NX, r.NY, c.plain_mask(k, r), dx / R, dy / R);
    if (!m.ok) continue;
    w.vt[kk] = m.vt;
    w.vr[kk] = m.vr;
    w.rx[kk] = dx / R;
    w.ry[kk] = dy / R;
    w.cp[kk] = m.cp;
    w.cq[kk] = m.cq;
    have[kk] = true;
    if (A.averaged || A.sumw <= 0 || A.NREF < c.set.profile.NREFPROF) continue;
    w.r2[kk] = static_cast<float>(A.sumr2 / A.sumw);
    x[static_cast<std::size_t>(n)] = w.r2[kk];
    vt[static_cast<std::size_t>(n)] = m.vt;
    vr[static_cast<std::size_t>(n)] = m.vr;
    wt[static_cast<std::size_t>(n)] = static_cast<float>(A.NREF);
    r2min = n == 0 ? w.r2[kk] : std::min(r2min, w.r2[kk]);
    r2max = n == 0 ? w.r2[kk] : std::max(r2max, w.r2[kk]);
    ++n;
  }
  w.add_to_pool(x.data(), vt.data(), vr.data(), wt.data(), n, c.p.block<geometry::FilmCon>().XTOFD);
  float cr_se = 0.0f;
  if (n < 4 || !fit_width_line(x.data(), vt.data(), wt.data(), n, w.at, w.ct) ||
      !fit_width_line(x.data(), vr.data(), wt.data(), n, w.ar, w.cr, &cr_se) || !(w.ct > 0.0f)) {
    w.ok = false;
    return;
  }
  // The radial width grows little with R (the arc takes the mosaic spread):
  // on weak images the radial line's slope is mostly the profiles' noise,
  // and stretching the outer profiles by it moves their fit from forming to
  // forming. A slope within kRadialSlopeSds of its errors leaves the radial
  // width constant (the points' weighted mean).
  const bool radial_flat = !(std::fabs(w.cr) > kRadialSlopeSds * cr_se);
  if (radial_flat) {
    double sw = 0, sv = 0;
    for (int i = 0; i < n; ++i) {
      const auto ii = static_cast<std::size_t>(i);
      sw += wt[ii];
      sv += wt[ii] * vr[ii];
    }
    w.ar = static_cast<float>(sv / sw);
    w.cr = 0.0f;
  }
  // averaged areas: the R^2 of their tangential width
  for (int k = 1; k <= c.lay.NPBOX; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    if (!have[kk] || w.r2[kk] > 0.0f) continue;
    w.r2[kk] = std::clamp((w.vt[kk] - w.at) / w.ct, 0.5f * r2min, 1.5f * r2max);
  }
  // the ladders' steps: 12 % of each profile's tangential variance
  for (int k = 1; k <= c.lay.NPBOX; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    const float vt0 = w.at + w.ct * w.r2[kk];
    if (have[kk] && w.r2[kk] > 0.0f && vt0 > 0.1f) w.step[kk] = 0.12f * vt0 / w.ct;
  }
  w.ok = true;
  c.u().msgf(" Profile widths (pixels^2): tangential%7.3f +%10.3e R^2, radial%7.3f +%10.3e R^2 (R from the beam, pixels)%s",
             w.at, w.ct, w.ar, w.cr, radial_flat ? "; the radial slope is within twice its error: constant" : "");
}

}  // namespace

bool selective_reading(const core::Program& p) {
  const auto& g = p.block<geometry::GenPar>();
  const auto& pf = p.block<geometry::IntegrationSettings>().profile;
  if (!g.PRECMODE) return false;
  return (g.FILM == 2 && pf.BFILM) || (g.FILM == 3 && pf.CFILM);
}

void keep_bad_sigmas(core::Program& p, int entry) {
  if (entry < 1 || entry > geometry::NREFLS) return;
  const auto& R = p.block<geometry::RefList>();
  const auto e = static_cast<std::size_t>(entry);
  if (R.SDSUM[e] == -9999 && R.SDPRF[e] == -9999) return;  // nothing measured to keep
  p.block<IntegrationState>().kept_sigmas.push_back({entry, R.SDSUM[e], R.SDPRF[e]});
}

void PROCESS(core::Program& p, images::PEL& pel, ProcessArgs& a) {
  Ctx c(p, pel, a);
  auto& is = c.is;
  auto& u = c.u();
  // step 2: first image of the block
  if (a.first_image) {
    is.image_index = 0;
    is.HWX = is.HWY = 0;
    const geometry::Raster kr = c.set.raster.box();
    std::array<int, MAXBOX> m{};
    if (kr.npix() > 0 && kr.npix() <= MAXBOX) {
      SETMASK(u, m.data(), kr);
      const BoxSums s = BOXSUMS(m.data(), kr);
      is.FSCALE = is.linear ? (pel.SCANNER == "MAR " && c.env.GAIN != 0 ? 1.0f / c.env.GAIN : 1.0f)
                            : 2.0f / std::max(1.0f, s.npeak());
    }
    is.overload_marker = is.linear ? 999999 : 9999;
    if (is.linear) is.bands = {-750, 0, 1250, 2500, 5000, 10000, 20000, 40000, 80000};
    const float ga = static_cast<float>(kr.NX - 2 * kr.NRX - 2), gb = static_cast<float>(kr.NY - 2 * kr.NRY - 2);
    is.G = ((ga + 1) / (gb + 1)) * ((ga + 1) / (gb + 1)) * (gb * gb * gb + 3 * gb * gb + 5 * gb + 3) / 12.0f;
    if (is.G <= 0) is.G = 1.0f;
  }
  // step 3
  SpotodHeader hdr;
  next_image(c, hdr);
  if (u.ONLINE)
    u.term_line(a.first_image ? " Forming standard profiles and integrating first image"
                              : " Integrating spots by profile fitting");
  // PROFILE PLOT: the plot file is opened (kept as it is when it exists)
  if (c.set.profile.PROFPLOT >= 1) std::ofstream("prplot.dat", std::ios::app);
  // step 4: profiles for this image
  if (a.first_image) is.naccumulated = 1;
  if (a.secondpass && !a.first_image) {
    ++is.naccumulated;
    if (u.debug(DEBUG_PROC)) {
      u.msgf(" Accumulate now in %s on image number%4d", pass_name(c), is.naccumulated);
      header_values(u, hdr);
    }
  }
  if (c.set.profile.PROFREAD && a.first_image && (a.profile_read_request || is.profile_read_pending)) {
    RDPROF(p);
    p.block<ProfileWidths>().ok = false;  // profiles read: no width model of theirs
    a.profile_read_request = false;
    is.profile_read_pending = false;
  }
  bool form = !c.set.profile.PROFREAD;
  if (a.multipass && ((a.secondpass && !a.first_image) || a.thirdpass)) form = false;
  // the later films of a precession pack (the second and third readings of
  // its reflections, weaker behind the first) are measured on the profiles
  // the pack's first film formed
  if (const auto& g = p.block<geometry::GenPar>(); g.PRECMODE && g.FILM >= 2 && c.st.formed) form = false;
  if (form) form_profiles(c, hdr, a.multipass && a.secondpass && a.first_image);
  if (!c.st.formed) {
    u.msg(" ***** FATAL ERROR *****");
    u.msg(" No standard profiles have been formed for the integration");
    core::STOPRUN(p);
  }
  // steps 6-12
  if (u.debug(DEBUG_PROC))
    u.msgf(" Now integrating intensities, XCEN,YCEN,NREF,MAXR%10.1f%10.1f%6d%6d", hdr.XCEN, hdr.YCEN, hdr.NREF,
           hdr.MAXR);
  if (c.set.profile.VARIABLE) setup_varprof(c, hdr);
  // the profiles just formed saved with their centres (PROFILE SAVE)
  if (form && c.set.profile.PROFSAVE) WRPROF(p);
  integrate_image(c, hdr);
  IMGSTATS(p, c.lay.NPBOX, c.set.profile.PROFOVERLOAD);
  badspot_summary(c, c.set.ERRFACTOR > -900.0f);
  // step 13: the resolution at which the mean I/sigma(I) falls below the cut-off
  {
    auto& g = p.block<geometry::GenPar>();
    g.ISIGCUT = c.set.RESCUTOFF;
    g.RESEST = c.set.RESCUTOFF != 0.0f
                   ? resolution_estimate(is.resbins, c.set.RESCUTOFF, p.block<geometry::ResBins>().STEP)
                   : 0.0f;
  }
  u.msgf(" %6d reflections integrated, %d overloaded, %d bad spots, %d with too few background pixels",
         is.nmeasured, is.noverloaded, is.nbad, is.nshortbg);
  if (is.nselskipped > 0)
    u.msgf(" %6d reflections weaker than MINT (%d) on the previous film of the pack were not measured on this film",
           is.nselskipped, c.set.MINT);
  if (is.nleft > 0)
    u.msgf(" %6d partial parts the post-refinement does not pair are integrated in the block's integration pass only",
           is.nleft);
  if (is.nverypoor > VERYPOOR_DUMPS)
    u.msgf(" %6d reflections had a very poor profile fit; the pixels of the first %d are shown above",
           is.nverypoor, VERYPOOR_DUMPS);
  // step 14: write back
  if (u.BRIEFOUT) u.brief_line(" Writing intensities back to generate file");
  if (p.block<geometry::GenFile>().is_open())
    geometry::write_pack_back(p, a.multipass ? 2 : 0, true, a.ADDPART);
  // the peaks-overlap warning once per run
  if (p.warn.on[1] && !is.peaks_overlap_warned) {
    is.peaks_overlap_warned = true;
    u.msg(" **** WARNING **** Peaks of neighbouring reflections overlap, data quality will be impaired");
  }
}

float resolution_estimate(const IntegrationState::ResolutionBins& b, float cutoff, double step) {
  auto mean = [](int n, double s) { return n > 0 ? s / n : 0.0; };
  for (std::size_t i = 2; i <= 8; ++i) {
    // fulls when bin i has enough of them, else partials, else whatever it has
    bool full;
    if (b.nfull[i] >= 21) full = true;
    else if (b.npart[i] >= 21) full = false;
    else if (b.nfull[i] >= 1) full = true;
    else if (b.npart[i] >= 1) full = false;
    else return 0.0f;
    const double v1 = full ? mean(b.nfull[i - 1], b.sfull[i - 1]) : mean(b.npart[i - 1], b.spart[i - 1]);
    const double v = full ? mean(b.nfull[i], b.sfull[i]) : mean(b.npart[i], b.spart[i]);
    if (v >= cutoff) continue;
    const double f = v1 == v ? 1.0 : (v1 - cutoff) / (v1 - v);
    const double lo = 1e-6 + static_cast<double>(i - 1) * step, hi = 1e-6 + static_cast<double>(i) * step;
    return static_cast<float>(lo + f * (hi - lo));
  }
  return 0.0f;
}

}  // namespace rav::integrate
