#include "integ.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "lanes.hpp"
#include "prprof.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"

namespace rav::integrate {

namespace {

struct BoxPass {
  double sp = 0, sq = 0, spq = 0;  // background sums of p, q, pq
  double vp = 0, vq = 0, v = 0;    // background sums of value p, value q, value (SPQOD)
  double tod = 0, pmp = 0, pmq = 0;  // peak sum and peak moments
  int nbg = 0;
};

// Integer terms only: the sums are exact in any order, in 32-bit lanes when
// none can reach 2^31, else in doubles (below 2^53).
template <typename Acc>
__attribute__((always_inline)) inline BoxPass box_sums(const lanes::PaddedBox& b, const lanes::Grid& g) {
  using namespace lanes;
  constexpr bool ints = std::is_same_v<Acc, V8i>;
  constexpr int W = ints ? 8 : 4;
  Acc sp{}, sq{}, spq{}, vp{}, vq{}, v{}, tod{}, pmp{}, pmq{}, nbg{};
  for (int k = 0; k < b.n4; k += W) {
    Acc dv, dp, dq, bp, bq, bv, pv, one;
    if constexpr (ints) {
      const V8i m = load8(b.m.data() + k), bg = m < 0, pk = m > 0;
      dv = load8(b.v.data() + k);
      dp = load8(g.p.data() + k);
      dq = load8(g.q.data() + k);
      bp = bg & dp;
      bq = bg & dq;
      bv = bg & dv;
      pv = pk & dv;
      one = -bg;
    } else {
      const V4i m = load(b.m.data() + k);
      dv = to_d(load(b.v.data() + k));
      dp = load(g.dp.data() + k);
      dq = load(g.dq.data() + k);
      const V4l wbg = wide(m < 0), wpk = wide(m > 0);
      bp = wbg ? dp : V4d{};
      bq = wbg ? dq : V4d{};
      bv = wbg ? dv : V4d{};
      pv = wpk ? dv : V4d{};
      one = wbg ? V4d{} + 1.0 : V4d{};
    }
    sp += bp;
    sq += bq;
    spq += bp * dq;
    vp += bv * dp;
    vq += bv * dq;
    v += bv;
    tod += pv;
    pmp += pv * dp;
    pmq += pv * dq;
    nbg += one;
  }
  BoxPass s;
  s.sp = static_cast<double>(sum(sp));
  s.sq = static_cast<double>(sum(sq));
  s.spq = static_cast<double>(sum(spq));
  s.vp = static_cast<double>(sum(vp));
  s.vq = static_cast<double>(sum(vq));
  s.v = static_cast<double>(sum(v));
  s.tod = static_cast<double>(sum(tod));
  s.pmp = static_cast<double>(sum(pmp));
  s.pmq = static_cast<double>(sum(pmq));
  s.nbg = static_cast<int>(sum(nbg));
  return s;
}

RAV_LANES_CLONES BoxPass box_pass(const lanes::PaddedBox& b, const lanes::Grid& g) {
  const long long pq = std::max({1, g.nx / 2, g.ny / 2});
  if (b.maxabs() * pq * b.n4 < (1LL << 31)) return box_sums<lanes::V8i>(b, g);
  return box_sums<lanes::V4d>(b, g);
}

float safe_div(double a, double b) { return b != 0.0 ? static_cast<float>(a / b) : 0.0f; }

void orthogonal_plane(const BoxPass& s, const Sums6& msums, Aspot& a) {
  a[9] = safe_div(s.vp, msums[1]);
  a[10] = safe_div(s.vq, msums[3]);
  a[11] = safe_div(s.v, msums[5]);
}

void set_spqod(const BoxPass& s, Aspot& a) {
  a[6] = static_cast<float>(s.vp);
  a[7] = static_cast<float>(s.vq);
  a[8] = static_cast<float>(s.v);
}

// Peak sum less the background under the peak (the plane's mean over a
// symmetric peak is C); the ADC offset over the peak counted `adc` times.
void summation(const KernelEnv& env, const BoxPass& s, const Sums6& msums, float adc, Aspot& a) {
  a[2] = msums[4] * a[11];
  a[1] = static_cast<float>(s.tod) - a[2];
  a[2] -= static_cast<float>(env.ADCOFFSET) * msums[4] * adc;
}

void centroid(const BoxPass& s, const Sums6& msums, int psign, Aspot& a) {
  if (a[1] == 0.0f) {
    a[4] = a[5] = 0.0f;
    return;
  }
  a[4] = static_cast<float>((s.pmp - msums[0] * a[9]) / a[1]) * static_cast<float>(psign);
  a[5] = static_cast<float>((s.pmq - msums[2] * a[10]) / a[1]);
}

}  // namespace

void INTEG(KernelEnv& env, const int* box, const geometry::Raster& r, const int* mask,
           const Sums6& msums, int psign, bool want_centroid, float& bgsig, PixList& rej,
           Sums6& pqsums, int graddiv, Aspot& a) {
  const bool dbg = env.u.debug_call(DEBUG_INTE);  // the first calls the level names
  // step 1 (the box padded once for its sums and EVAL)
  lanes::PaddedBox pb;
  pb.fill(box, mask, r.npix(), 0);
  const BoxPass s = box_pass(pb, lanes::grid(r.NX, r.NY));
  set_spqod(s, a);
  // step 2
  orthogonal_plane(s, msums, a);
  // step 3
  pqsums = {msums[1], msums[3], static_cast<float>(s.spq), static_cast<float>(s.sp),
            static_cast<float>(s.sq), msums[5]};
  // step 4
  int nrmax = nint(msums[5]) - env.set.reject.NBGMIN;
  rej.clear();
  if (nrmax < 0) {
    a[1] = -9999.0f;
    return;
  }
  // The truncated first plane is taken over the lowest background pixels
  // (use-mask on): NCUT counts background pixels, and taking it over the
  // whole box would put the cut near the median and bias weak intensities.
  EVAL(env, pb, r, pqsums, bgsig, nrmax, graddiv, rej, dbg, true, a);
  if (nrmax == -999) {
    a[1] = -9999.0f;
    return;
  }
  // step 5
  summation(env, s, msums, 1.0f, a);
  // step 6
  if (want_centroid) centroid(s, msums, psign, a);
  if (dbg)
    env.u.msgf(" From INTEG, ASPOT(1-4)%12.2f%12.2f%10.3f%10.3f TOD%12.1f", a[1], a[2], a[3],
               a[4], s.tod);
}

void INTEG3(KernelEnv& env, const int* box, const geometry::Raster& r, const int* mask,
            const Sums6& msums, const Sums6& pqsums, const Mat9& pqinv, bool rejflag, PixList& rej,
            float& bgsig, bool print, Aspot& a) {
  const bool dbg = print && env.u.debug_call(DEBUG_INTEG3);  // the first calls the level names
  // step 1 (the box padded once for its sums and EVAL)
  a.clear();
  lanes::PaddedBox pb;
  pb.fill(box, mask, r.npix(), 0);
  const BoxPass s = box_pass(pb, lanes::grid(r.NX, r.NY));
  set_spqod(s, a);
  // step 2
  if (!rejflag) {
    orthogonal_plane(s, msums, a);
  } else {
    a[9] = pqinv[0] * a[6] + pqinv[3] * a[7] + pqinv[6] * a[8];
    a[10] = pqinv[1] * a[6] + pqinv[4] * a[7] + pqinv[7] * a[8];
    a[11] = pqinv[2] * a[6] + pqinv[5] * a[7] + pqinv[8] * a[8];
  }
  // step 3
  rej.clear();
  int nrmax = nint(pqsums[5]) - env.set.reject.NBGMIN;
  if (nrmax < 0) {
    a[1] = -9999.0f;
    return;
  }
  Sums6 work = pqsums;
  EVAL(env, pb, r, work, bgsig, nrmax, 1, rej, dbg, true, a);
  if (nrmax == -999) {
    a[1] = -9999.0f;
    return;
  }
  // step 4
  summation(env, s, msums, 1.0f, a);
  centroid(s, msums, 1, a);
  a[15] = static_cast<float>(std::max(0, rej.count()));
  if (dbg) {
    env.u.msgf(" INTEG3: NBREJ,NBKG,PQVAL%5d%5d%10.1f%10.1f%10.1f", rej.count(), s.nbg,
               pqsums[0], pqsums[1], pqsums[5]);
    env.u.msgf(" In INTEG3, Contents of PQSUMINV:%12.4g%12.4g%12.4g%12.4g%12.4g%12.4g%12.4g%12.4g%12.4g", pqinv[0],
               pqinv[1], pqinv[2], pqinv[3], pqinv[4], pqinv[5], pqinv[6], pqinv[7], pqinv[8]);
    env.u.msgf(" In INTEG3, additional pixels rejected as outliers%5d NRMAX%5d", std::max(0, rej.count()), nrmax);
    if (env.set.dump.DUMPPIXELS) REFDUMP(env, box, r, mask, rej, a);
  }
}

bool MINV4(const std::array<double, 16>& m, std::array<double, 16>& inv) {
  auto at = [&](int i, int j) { return m[static_cast<std::size_t>(i + 4 * j)]; };
  // the rows (columns) of each 3x3 minor: all but the one left out
  static constexpr int rest[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
  std::array<double, 16> cof{};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const int* ri = rest[i];
      const int* cj = rest[j];
      const double d = at(ri[0], cj[0]) * (at(ri[1], cj[1]) * at(ri[2], cj[2]) -
                                           at(ri[1], cj[2]) * at(ri[2], cj[1])) -
                       at(ri[0], cj[1]) * (at(ri[1], cj[0]) * at(ri[2], cj[2]) -
                                           at(ri[1], cj[2]) * at(ri[2], cj[0])) +
                       at(ri[0], cj[2]) * (at(ri[1], cj[0]) * at(ri[2], cj[1]) -
                                           at(ri[1], cj[1]) * at(ri[2], cj[0]));
      cof[static_cast<std::size_t>(i + 4 * j)] = ((i + j) % 2 ? -d : d);
    }
  double det = 0;
  for (int i = 0; i < 4; ++i) det += at(i, 0) * cof[static_cast<std::size_t>(i)];
  if (std::fabs(det) < 1e-7) return false;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)  // transposed cofactors
      inv[static_cast<std::size_t>(i + 4 * j)] = cof[static_cast<std::size_t>(j + 4 * i)] / det;
  return true;
}

void MATVEC4(std::array<double, 4>& out, const std::array<double, 16>& m,
             const std::array<double, 4>& v) {
  for (int i = 0; i < 4; ++i) {
    double s = 0;
    for (int j = 0; j < 4; ++j) s += m[static_cast<std::size_t>(i + 4 * j)] * v[static_cast<std::size_t>(j)];
    out[static_cast<std::size_t>(i)] = s;
  }
}

RAV_LANES_CLONES void PIXOVERLAP(int mode, int* lmask, int nx, int ny) {
  // The box edge is no reason for a mark (the grid's border holds 99), so a
  // pixel is marked only for an excluded (0) or overlapped (2) neighbour.
  const int n = nx * ny;
  {  // most boxes have none: looked for in lanes first
    using namespace lanes;
    V4i any{};
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      const V4i v = load(lmask + k);
      any |= (v == 0) | (v == 2);
    }
    bool found = (any[0] | any[1] | any[2] | any[3]) != 0;
    for (; k < n; ++k) found |= lmask[k] == 0 || lmask[k] == 2;
    if (!found) return;
  }
  // Each pixel is marked when a pixel of its 3 x 3 neighbourhood is a
  // source (a source itself is never marked, nor an excluded pixel). The
  // box is laid into a grid with a border of one pixel holding -1 (neither
  // a source nor ever marked), and the flags are spread along the lines and
  // across them in sweeps of eight cells over the whole grid.
  using namespace lanes;
  const int w = ny + 2, first = w, end = (nx + 1) * w;  // the box's rows
  const int total = (nx + 2) * w, span = padded(total) + 8;
  // (nx + 3)(ny + 2), the cells swept with a row to spare, is below
  // 4 n + 10 for any box of n pixels
  std::array<int, 4 * MAXBOX + 64> L, A, B;
  std::fill(L.begin(), L.begin() + span + w, -1);
  for (int i = 0; i < nx; ++i)
    std::memcpy(L.data() + (i + 1) * w + 1, lmask + i * ny, sizeof(int) * static_cast<std::size_t>(ny));
  // the flags of the box's rows spread along them into `to`, the rows
  // above and below the box left clear
  // (the helpers always inlined: built for the caller's instruction set,
  // a vector they returned would otherwise cross an ABI boundary)
  auto along = [&](const int* from, int* to) __attribute__((always_inline)) {
    std::fill(to, to + first, 0);
    for (int c = first; c < end; c += 8) store8(to + c, load8(from + c - 1) | load8(from + c) | load8(from + c + 1));
    std::fill(to + end, to + span + w, 0);
  };
  // ... and across them: the 3 x 3 neighbourhood of each cell
  auto across = [&](const int* from, int c) __attribute__((always_inline)) { return load8(from + c - w) | load8(from + c) | load8(from + c + w); };
  for (int c = 0; c < span; c += 8) {
    const V8i v = load8(L.data() + c);
    store8(A.data() + c, ((v == 0) | (v == 2)) & 1);
  }
  along(A.data(), B.data());
  // A: the pixels marked now
  for (int c = first; c < end; c += 8) {
    const V8i v = load8(L.data() + c);
    const V8i m = (across(B.data(), c) != 0) & (v != 0) & (v != 2) & (v != -1);
    store8(L.data() + c, m ? V8i{} - 1 : v);
    store8(A.data() + c, m & 1);
  }
  if (mode == 2) {
    // the peak pixels next to a marked one
    std::fill(A.data(), A.data() + first, 0);
    std::fill(A.data() + end, A.data() + span + w, 0);
    along(A.data(), B.data());
    for (int c = first; c < end; c += 8) {
      const V8i v = load8(L.data() + c);
      store8(L.data() + c, (v == 1) & (across(B.data(), c) != 0) ? V8i{} - 2 : v);
    }
  }
  for (int i = 0; i < nx; ++i)
    std::memcpy(lmask + i * ny, L.data() + (i + 1) * w + 1, sizeof(int) * static_cast<std::size_t>(ny));
}

namespace {

// PIXOVERLAP on a box's fit mask, the marks of the last masks kept: the
// spots of an area share their profile's excluded and overlapped pixels, so
// most boxes meet a mask seen before. `key` (of the pixels laid in) picks the
// candidates; a kept mask is taken only when it is the same, pixel by pixel.
void overlap_marks(int mode, int* lmask, int nx, int ny, int n4, unsigned long long key) {
  struct Kept {
    int nx = -1, ny = -1, mode = 0, n4 = 0;
    unsigned long long key = 0;
    std::array<int, MAXBOX + 8> before, after;
  };
  constexpr int kKept = 32;
  static thread_local std::unique_ptr<std::array<Kept, kKept>> kept_store;
  static thread_local int next = 0;
  if (!kept_store) kept_store = std::make_unique<std::array<Kept, kKept>>();
  auto& kept = *kept_store;
  const std::size_t bytes = sizeof(int) * static_cast<std::size_t>(n4);
  for (const Kept& e : kept)
    if (e.key == key && e.nx == nx && e.ny == ny && e.mode == mode && e.n4 == n4 &&
        std::memcmp(e.before.data(), lmask, bytes) == 0) {
      std::memcpy(lmask, e.after.data(), bytes);
      return;
    }
  Kept& e = kept[static_cast<std::size_t>(next)];
  next = (next + 1) % kKept;
  std::memcpy(e.before.data(), lmask, bytes);
  PIXOVERLAP(mode, lmask, nx, ny);
  std::memcpy(e.after.data(), lmask, bytes);
  e.nx = nx;
  e.ny = ny;
  e.mode = mode;
  e.n4 = n4;
  e.key = key;
}

void final_listing(KernelEnv& env, const Aspot& a) {
  env.u.msgf(" Final values in ASPOT on returning from INTEG2 %12.1f%12.1f%10.2f%12.1f%12.1f", a[1], a[2], a[3],
             a[13], a[16]);
}

}  // namespace

RAV_LANES_CLONES void INTEG2(KernelEnv& env, const Integ2In& in, Integ2Out& out, Aspot& a) {
  const geometry::Raster& r = in.raster;
  const int npix = r.npix();
  const int* box = in.box;
  const int* prof = in.prof;
  const int* mask = in.mask;
  // the listing: for the first calls the INTEG2 switch names (its level), and
  // for every box whose dump is asked
  const bool dbg = in.dump || env.u.debug_call(DEBUG_INTEG2);
  auto& u = env.u;
  out.status = 0;
  out.varcount = 0;
  out.varbg = 0;
  out.free_sum = 0;
  out.free_npk = 0;
  out.free_share = 0;
  out.poorfit.clear();
  // step 1
  a.clear();
  if (in.dump) {  // the dumped box as characters, scaled on its largest value
    int mx = 0;
    for (int k = 0; k < npix; ++k) mx = std::max(mx, box[k]);
    PRPROF(u, box, r.NX, r.NY, mask, nullptr, 1, mx > 0 ? 255.0f / static_cast<float>(mx) : 1.0f);
  }
  // step 2
  using namespace lanes;
  std::array<int, MAXBOX + 8> lmask;
  PaddedBox pb;  // the tail is never in the fit (mask and lmask 0)
  pb.fill(box, mask, npix, 0);
  const Grid& g = grid(r.NX, r.NY);
  const int n4 = pb.n4;
  const BoxPass s = box_pass(pb, g);
  for (int k = 0; k < n4; k += 8) store8(lmask.data() + k, V8i{} + 1);
  std::fill(lmask.begin() + npix, lmask.begin() + n4, 0);
  // a key of the excluded and overlapped pixels laid into lmask (the
  // neighbour marks below depend on them and the box size alone)
  unsigned long long lkey = 1469598103934665603ULL;
  set_spqod(s, a);
  // step 3
  if (in.nprofrej == 0 || !in.profrej || in.profrej->count() <= 0) {
    orthogonal_plane(s, in.msums, a);
  } else {
    for (int i = 1; i <= in.profrej->count(); ++i) {
      const int k = (*in.profrej)[i];
      if (k >= 1 && k <= npix) lmask[static_cast<std::size_t>(k - 1)] = 0;
      lkey = (lkey ^ static_cast<unsigned>(k)) * 1099511628211ULL;
    }
    const Mat9& m = in.pqinv;
    a[9] = m[0] * a[6] + m[3] * a[7] + m[6] * a[8];
    a[10] = m[1] * a[6] + m[4] * a[7] + m[7] * a[8];
    a[11] = m[2] * a[6] + m[5] * a[7] + m[8] * a[8];
  }
  if (dbg) {
    const int nrejp = in.profrej ? std::max(0, in.profrej->count()) : 0;
    const Mat9& m = in.pqinv;
    u.msg(" ***DEBUG OUTPUT FROM INTEG2 ***");
    u.msgf(" NBREJ%5d NREJP%5d", in.nprofrej, nrejp);
    u.msgf(" PQSUMINV%12.4g%12.4g%12.4g%12.4g%12.4g%12.4g%12.4g%12.4g%12.4g", m[0], m[1], m[2], m[3], m[4], m[5],
           m[6], m[7], m[8]);
    u.msgf(" PQVAL%12.1f%12.1f%12.1f%12.1f%12.1f%12.1f", in.pqsums[0], in.pqsums[1], in.pqsums[2], in.pqsums[3],
           in.pqsums[4], in.pqsums[5]);
    u.msgf(" Contents of ASPOT after solving forbackground%12.1f%12.1f%12.1f%10.4f%10.4f%10.3f", a[6], a[7], a[8],
           a[9], a[10], a[11]);
  }
  // step 4
  int nrmax = nint(in.pqsums[5]) - env.set.reject.NBGMIN;
  out.rej.clear();
  if (nrmax < 0) {
    a[1] = -9999.0f;
    if (dbg) u.msg(" Final values in ASPOT on returning from INTEG2: too few background pixels (-9999)");
    return;
  }
  Sums6 work = in.pqsums;
  float bgsig = in.bgsig;
  if (dbg) u.msgf(" In INTEG2, NBREJ, NRLMAX%5d%5d", in.nprofrej, nrmax);
  EVAL(env, pb, r, work, bgsig, nrmax, 1, out.rej, dbg, true, a, SpotXY{in.ix, in.iy});
  if (nrmax == -999) {
    a[1] = -9999.0f;
    if (dbg) u.msg(" Final values in ASPOT on returning from INTEG2: the background evaluation failed (-9999)");
    return;
  }
  if (dbg)
    u.msgf(" Contents of ASPOT after calling EVAL%12.1f%10.2f%10.4f%10.4f%10.3f%8.0f", a[8], a[3], a[9], a[10],
           a[11], static_cast<float>(std::max(0, out.rej.count())));
  // step 5
  summation(env, s, in.msums, in.boxcode == 1 ? 2.0f : 1.0f, a);
  a[15] = static_cast<float>(std::max(0, out.rej.count()));
  // step 6
  float pscale = in.psums[2] != 0.0f ? std::max(0.0f, a[1] / in.psums[2]) : 0.0f;
  if (!in.fullfit) pscale /= static_cast<float>(std::max(1, std::abs(in.partpct))) * 0.01f;
  // step 7
  bool ovl = in.overlap && in.overlap->count() > 0;
  lkey = (lkey ^ 0x5bd1e995u) * 1099511628211ULL;
  if (ovl)
    for (int i = 1; i <= in.overlap->count(); ++i) {
      const int k = (*in.overlap)[i];
      if (k >= 1 && k <= npix) lmask[static_cast<std::size_t>(k - 1)] = 2;
      lkey = (lkey ^ static_cast<unsigned>(k)) * 1099511628211ULL;
    }
  if (ovl) {
    // the peak pixels no neighbour's peak covers (lmask 2 marks those it
    // does): their sum above the summation's plane, and the profile's share
    const int hx = r.NX / 2, hy = r.NY / 2;
    double fsum = 0, fprof = 0, aprof = 0;
    int nfree = 0;
    for (int k = 0; k < npix; ++k) {
      if (mask[k] != 1) continue;
      const double pv = std::max(0, prof[k]);
      aprof += pv;
      if (lmask[static_cast<std::size_t>(k)] == 2) continue;
      const int p = k / r.NY - hx, q = k % r.NY - hy;
      fsum += box[k] - (a[9] * p + a[10] * q + a[11]);
      fprof += pv;
      ++nfree;
    }
    out.free_sum = fsum;
    out.free_npk = nfree;
    out.free_share = aprof > 0 ? fprof / aprof : 0.0;
  }
  overlap_marks(in.deconv ? 2 : 1, lmask.data(), r.NX, r.NY, n4, lkey);
  for (int i = 1; i <= out.rej.count(); ++i) lmask[static_cast<std::size_t>(out.rej[i] - 1)] = 0;
  if (in.dump) {
    u.msg(" Array LMASK after calling PIXOVERLAP");
    u.msg(" Overlapped or background outlier pixels: 0, pixels adjacent to overlapped pixels: -1");
    u.msg(" Overlapped peak pixels: 2, OK pixels: 1, Adjacent to adjacent to overlapped pixels -2");
    int mx = 0;
    BOXDUMP(u, lmask.data(), r.NX, r.NY, 1, mx);
  }

  const float A = a[9], B = a[10], C = a[11];  // background plane of the weights
  const float gain = env.GAIN;
  const float readvar = env.READVAR;  // a pixel's read-out noise (counts squared)
  // the counts above the ADC offset carry the counting noise
  const float adc = static_cast<float>(env.ADCOFFSET);
  const bool excl_any = in.ovflag || in.nullflag;
  const int nullpix = env.NULLPIX;

  // the box and profile in doubles (and the profile in floats) for the
  // loops of the passes: converted once (the profile's tail past the box
  // as zeros). The background pixels the fit takes are those EVAL kept,
  // whose noise lies low by what it raised the plane by (a[17]): they are
  // taken that much higher, so that the fit's own plane (and the profile's
  // tails over them) sees the background's level as EVAL's plane does.
  std::array<double, MAXBOX + 8> dbx, dpf;
  std::array<float, MAXBOX + 8> fpf;
  const V4d kept_offset = V4d{} + static_cast<double>(a[17]);
  for (int k = 0; k < n4; k += 4) {
    V4i pv{};
    if (k + 4 <= npix)
      pv = load(prof + k);
    else
      for (int j = 0; k + j < npix; ++j) pv[j] = prof[k + j];
    const V4d bgv = wide(load(pb.m.data() + k) < 0) ? kept_offset : V4d{};
    store(dbx.data() + k, to_d(load(pb.v.data() + k)) + bgv);
    store(dpf.data() + k, to_d(pv));
    store(fpf.data() + k, to_f(pv));
  }

  double K = 0, Ap = A, Bp = B, Cp = C;
  std::array<double, 16> minv{};
  bool singular = true;
  double swipp = 0, swip = 0;  // sum w IPROF^2 and sum w IPROF of the last fit
  double swdelsq = 0, peakres = 0;
  int nfit = 0;
  int ipass = 0;
  bool candidates0 = false, extra_done = false;
  Sums4 wps = in.psums;
  double pmp = 0, pmq = 0;
  // Per pass: state of each pixel (0 out of the fit, 1 in it, 2 an excluded
  // pixel of the fit's region), whether it is a peak pixel of the fit (-1)
  // and its weight (0 outside the fit, so that the weighted sums run over
  // every pixel without a branch: a zero term leaves each sum as it was).
  std::array<long long, MAXBOX + 8> use, pkon;
  std::array<double, MAXBOX + 8> wt;
  std::array<double, MAXBOX + 8> dev;  // box less model of the last fit
  const int poor_limit = nint(0.33f * in.msums[4]);
  auto sq_limit = [](float l) { return l >= 0 ? static_cast<double>(l) * l : -1.0; };
  const double lim1 = sq_limit(in.wdlim1), lim2 = sq_limit(in.wdlim2);
  const double outl2 = static_cast<double>(in.outl) * in.outl;
  const double* B4 = dbx.data();
  const double* P4 = dpf.data();
  const int* M = pb.m.data();
  const float* FP = g.fp.data();
  const float* FQ = g.fq.data();
  const double* DP = g.dp.data();
  const double* DQ = g.dq.data();

  // the weights of the fit's pixels: 1 / the variance of the model (plane +
  // scaled profile), in floats; the same in every pass. The variance is
  // taken as at least one photon's (gain^2 counts^2): where the background
  // is near zero (a photon-counting detector, a dark-subtracted image) the
  // model's value at a pixel of the plane's tail can be a minute fraction
  // of a count, and its weight then rests the whole fit on that pixel
  // (fitted intensities of -68,000 for summed ones of 1,200 on a rendered
  // run without background).
  std::array<double, MAXBOX + 8> wmodel;
  if (in.weight) {
    const float floor = std::max(gain * gain, readvar);
    for (int k = 0; k < n4; k += 4) {
      const V4f fip = load(fpf.data() + k);
      const V4f t = fip >= 0.0f ? fip * pscale : V4f{};
      V4f fv = A * load(FP + k) + B * load(FQ + k) + (C - adc) + t;
      fv = fv * gain + readvar;
      fv = fv > 0.0f ? (fv < floor ? V4f{} + floor : fv) : V4f{};
      store(wmodel.data() + k, to_d(fv > 0.0f ? 1.0f / fv : V4f{}));
    }
  }
  // The poor-fit test of a peak pixel measures its deviation against the
  // counting noise and the profile's own error at the pixel (a fraction of
  // the scaled profile there): a strong spot's shape differs from the
  // standard profile by more than its counting noise (a narrow spot's
  // share in its central pixel depends on where in the pixel it fell), and
  // rejecting its peak pixels for that leaves the scale to the rest of the
  // spot, whose shape errs the other way. The squared deviation over the
  // counting variance 1 / w is scaled down by 1 + w e^2 t^2 (t the scaled
  // profile): never up, so only pixels past a limit on the counting noise
  // alone are looked at again.
  const double moderr2 = std::max(0.0f, in.moderr2);
  auto test_r2 = [&](std::size_t k, double d) {
    const double w = wt[k];
    const float t = fpf[k] >= 0.0f ? fpf[k] * pscale : 0.0f;
    const double wd2 = w * d * d / (1.0 + w * moderr2 * static_cast<double>(t) * t);
    return wd2 > 0 ? wd2 : 0.0;
  };

  for (;;) {
    // step 8: the sums of this fit
    wps = in.psums;
    const V4l T{-1, -1, -1, -1}, Z{};
    const V4l peakonly = in.peakonly ? T : Z, ovflag = in.ovflag ? T : Z, nullflag = in.nullflag ? T : Z,
              ovlv = ovl ? T : Z, deconv = in.deconv ? T : Z;
    const double ovcut = in.ovcut, dnull = nullpix;
    const bool any_excl = excl_any || ovl;  // else no pixel of the fit is excluded
    // integer terms: their double sums are exact in any order
    const double mom = in.fullfit && !excl_any && !ovl ? 1.0 : 0.0;
    V4l vfit{}, vexcl{};
    V4d vsvi{}, vsv2{}, vpmp{}, vpmq{};
    // one pass over the box: each pixel's state, its peak sums and (weighted
    // fit) its weight
    auto pixel_pass = [&](auto weighted) __attribute__((always_inline)) {
      for (int k = 0; k < n4; k += 4) {
        // (the mask values compared as integers, widened to the lanes of doubles)
        const V4i lm = load(lmask.data() + k), m = load(M + k);
        const V4d v = load(B4 + k);
        const V4l take = wide(lm != 0) & (~peakonly | wide(m == 1));
        V4l excl = Z;
        if (any_excl) excl = (ovflag & (v > ovcut)) | (nullflag & (v <= dnull)) | (ovlv & wide(lm == 2));
        const V4l in1 = take & ~excl, in2 = take & excl;
        store(use.data() + k, (in1 & 1) | (in2 & 2));
        vfit -= in1;
        vexcl -= in2;
        const V4l pk = in1 & wide(m > 0);
        store(pkon.data() + k, pk);
        const V4d dv = pk ? v : V4d{};
        const V4d ip = load(P4 + k);
        vsvi += dv * ip;
        vsv2 += dv * dv;
        const V4d p = load(DP + k), q = load(DQ + k);
        vpmp += mom * dv * p;
        vpmq += mom * dv * q;
        if constexpr (decltype(weighted)::value) {
          // the weight (0 outside the fit)
          const V4d w0 = load(wmodel.data() + k);
          const V4l on = in1 & ~(deconv & wide(lm < 0));
          const V4d w = on ? w0 : V4d{};
          store(wt.data() + k, w);
        }
      }
    };
    if (in.weight)
      pixel_pass(std::true_type{});
    else
      pixel_pass(std::false_type{});
    nfit = static_cast<int>(sum(vfit));
    const long long nexcl = sum(vexcl);
    const double svi = sum(vsvi), sv2 = sum(vsv2);
    pmp = sum(vpmp);
    pmq = sum(vpmq);
    if (nexcl > 0)  // the peak's profile sums without the excluded pixels
      for (int k = 0; k < npix; ++k) {
        if (use[static_cast<std::size_t>(k)] != 2 || mask[k] <= 0) continue;
        const double ip = prof[k], p = FP[k], q = FQ[k];
        wps[0] -= static_cast<float>(ip * p);
        wps[1] -= static_cast<float>(ip * q);
        wps[2] -= static_cast<float>(ip);
        wps[3] -= static_cast<float>(ip * ip);
      }
    double sII = 0, sIp = 0, sIq = 0, sI = 0, spp = 0, spq = 0, sp = 0, sqq = 0, sq = 0, sw = 0;
    std::array<double, 4> rhs{};
    if (in.weight) {
      // the normal sums in four fixed lanes
      V4d aII{}, aIp{}, aIq{}, aI{}, app{}, apq{}, ap{}, aqq{}, aq{}, aw{}, r0{}, r1{}, r2{}, r3{};
      for (int k = 0; k < n4; k += 4) {
        const V4d w = load(wt.data() + k), ip = load(P4 + k), p = load(DP + k), q = load(DQ + k), v = load(B4 + k);
        const V4d wi = w * ip, wp = w * p, wq = w * q;
        aII += wi * ip;
        aIp += wi * p;
        aIq += wi * q;
        aI += wi;
        app += wp * p;
        apq += wp * q;
        ap += wp;
        aqq += wq * q;
        aq += wq;
        aw += w;
        r0 += wi * v;
        r1 += wp * v;
        r2 += wq * v;
        r3 += w * v;
      }
      sII = sum(aII);
      sIp = sum(aIp);
      sIq = sum(aIq);
      sI = sum(aI);
      spp = sum(app);
      spq = sum(apq);
      sp = sum(ap);
      sqq = sum(aqq);
      sq = sum(aq);
      sw = sum(aw);
      rhs = {sum(r0), sum(r1), sum(r2), sum(r3)};
    }

    if (!in.weight) {
      // step 9: unweighted scale, no pixel rejection
      const Sums4& ps = in.psums;
      K = ps[3] != 0 ? (svi - A * ps[0] - B * ps[1] - C * ps[2]) / ps[3] : 0.0;
      a[13] = static_cast<float>(K * ps[2]);
      a[14] = static_cast<float>(C * C * in.msums[4] + B * B * in.msums[2] + A * A * in.msums[0] +
                                 K * K * ps[3] + sv2 +
                                 2 * K * (C * ps[2] + B * ps[1] + A * ps[0] - svi) -
                                 2 * A * s.pmp - 2 * B * s.pmq - 2 * C * s.tod);
      if (excl_any || ovl) {
        a[13] = wps[3] != 0
                    ? static_cast<float>((svi - A * wps[0] - B * wps[1] - C * wps[2]) * ps[2] / wps[3])
                    : 0.0f;
        a[14] = 0.0f;
        a[1] = a[13];
      }
      if (in.fullfit && !excl_any && a[1] != 0.0f) {
        a[4] = static_cast<float>((pmp - in.msums[0] * a[9]) / a[1]) * static_cast<float>(in.psign);
        a[5] = static_cast<float>((pmq - in.msums[2] * a[10]) / a[1]);
      }
      if (dbg) final_listing(env, a);
      return;
    }

    // step 10: the weighted fit (normal matrix of K, A, B, C, column by column)
    const std::array<double, 16> M{sII, sIp, sIq, sI, sIp, spp, spq, sp, sIq, spq, sqq, sq, sI, sp, sq, sw};
    swipp = M[0];
    swip = M[3];
    singular = !MINV4(M, minv);
    Ap = A;
    Bp = B;
    Cp = C;
    if (!singular) {
      std::array<double, 4> sol;
      MATVEC4(sol, minv, rhs);
      K = sol[0];
      Ap = sol[1];
      Bp = sol[2];
      Cp = sol[3];
    }
    if (!in.fullfit || in.peakonly || singular) {
      Ap = A;
      Bp = B;
      Cp = C;
      K = M[0] != 0 ? (rhs[0] - A * M[4] - B * M[8] - C * M[12]) / M[0] : 0.0;
    }
    // The intensity is the scaled profile's sum over the peak, the region
    // summation integrates: the profile's values in the background region
    // (tails of neighbours left in the box, noise) are not signal of the spot.
    a[13] = static_cast<float>(K * in.psums[2]);

    // step 11: residuals and poor-fit flags
    swdelsq = 0;
    peakres = 0;
    int nnew = 0;
    const int nbefore = out.poorfit.count();
    // (a peak pixel can be flagged only when one of the squared limits is
    // exceeded: the loop over the flags runs only when one is)
    bool any_candidate = false;
    {
      V4d sd{}, sr{};
      V4l cand{};
      const double olim = in.outl != 0.0f ? outl2 : std::numeric_limits<double>::infinity();
      const double cand_lim = std::min({lim1, lim2, olim});  // above one limit: above the least
      for (int k = 0; k < n4; k += 4) {
        const V4d model = Ap * load(DP + k) + Bp * load(DQ + k) + Cp + K * load(P4 + k);
        const V4d d = load(B4 + k) - model;
        const V4d w = load(wt.data() + k);
        store(dev.data() + k, d);
        const V4d wd2 = w * d * d;
        sd += wd2;
        const V4l pk = load(pkon.data() + k);
        sr += pk ? d * d : V4d{};
        const V4d R2 = wd2 > 0 ? wd2 : V4d{};
        cand |= pk & (R2 > cand_lim);
      }
      swdelsq = sum(sd);
      peakres = sum(sr);
      any_candidate = (cand[0] | cand[1] | cand[2] | cand[3]) != 0;
    }
    for (int k = 0; any_candidate && k < npix; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      if (pkon[uk] == 0) continue;
      const double d = dev[uk];
      // deviations compared squared: R > L is R^2 > L^2 for L >= 0
      const double R2 = test_r2(uk, d);
      const bool outl = in.outl != 0.0f && ((d < 0) == (in.outl < 0)) && d != 0 && R2 > outl2 &&
                        box[k] >= in.outlow && box[k] <= in.outhigh;
      const bool first = R2 > lim1 || R2 > lim2 || outl;
      const int lm = lmask[uk];
      bool second;
      if (ipass == 0) {
        second = (lm < 0 && R2 > lim2) || outl;
        if (first) candidates0 = true;
      } else {
        second = (lm < 0 && R2 > lim2) || (in.fullfit && R2 > lim1) || outl;
      }
      if (first && second && nbefore + nnew < MAXBOX) {
        ++nnew;
        out.poorfit[nbefore + nnew] = k + 1;
      }
    }
    out.poorfit[0] = nbefore + nnew;
    if (dbg) {
      int npeak = 0;
      for (int k = 0; k < npix; ++k) npeak += pkon[static_cast<std::size_t>(k)] != 0;
      u.msgf(" Old plane constants%10.4f%10.4f%10.3f", A, B, C);
      u.msgf(" New plane constants and profile intensity%10.4f%10.4f%10.3f%12.1f", Ap, Bp, Cp, a[13]);
      u.msgf(" IPASS=%2d PSCALE%12.4g WSCAL%12.4g", ipass, pscale, K);
      u.msgf(" Number of flagged peak pixels%5d number of peak pixels%5d", nnew, npeak);
    }

    // step 12
    if (nnew > 0 && out.poorfit.count() >= poor_limit) {
      out.poorfit[0] = nbefore;  // too many: keep the fit as it is
      if (dbg)
        env.u.msgf(" Profile fit too poor to allow further pixel rejection, number rejected is%5d",
                   nbefore + nnew);
      break;
    }
    if (nnew > 0) {
      for (int i = 1; i <= out.poorfit.count(); ++i)
        lmask[static_cast<std::size_t>(out.poorfit[i] - 1)] = 2;
      ovl = true;
      ++ipass;
      if (ipass <= 2) continue;
    }
    if (candidates0 && !extra_done) {
      extra_done = true;
      ++ipass;
      continue;
    }
    break;
  }

  // step 13: variance of the fitted intensity
  double kk = singular ? (swipp > 0 ? 1.0 / swipp : 0.0) : minv[0];
  double var;
  if (nfit >= 5) {
    var = swdelsq * kk / (nfit - 4);
  } else {
    var = nfit > 0 ? swdelsq * kk / nfit : 0.0;
    out.status = 1;
  }
  const double tot = in.peakonly ? in.psums[2] : in.scalesums[2];
  a[16] = static_cast<float>(var * tot * tot);
  // A partial's weights took the profile scaled to the whole reflection
  // (step 6), so minv[0] is not the counting variance of its scale K,
  // fitted on the plane of its background: that is sum w^2 v P^2 /
  // (sum w P^2)^2, v the fitted model's counting variance. The weights are
  // 1 / v at the scale pscale, so v = 1 / w + gain (K - pscale) P and the
  // numerator is sum w P^2 + gain (K - pscale) sum w^2 P^3 (P >= 0, as the
  // weights take it). The plane's own error (that of its constant, the
  // background per pixel over the background pixels) adds through
  // sum w P / sum w P^2.
  double kvar = kk;
  if (!in.fullfit && swipp > 0) {
    V4d acc{};
    for (int k = 0; k < n4; k += 4) {
      const V4d ip = load(P4 + k), wp = load(wt.data() + k) * ip;
      acc += ip > 0.0 ? wp * wp * ip : V4d{};
    }
    const double nbg = std::max(1.0f, in.msums[5]);
    const double bgpix = std::max(0.0, Cp - adc);  // the plane at the box centre
    const double lever = swip / swipp;
    const double num = swipp + static_cast<double>(gain) * (K - pscale) * sum(acc);
    kvar = std::max(num, 0.0) / (swipp * swipp) + (gain * bgpix + readvar) / nbg * lever * lever;
    // without the spot's own counts (those at the fitted scale K)
    const double bgonly = std::max(swipp - static_cast<double>(gain) * pscale * sum(acc), 0.0) / (swipp * swipp) +
                          (gain * bgpix + readvar) / nbg * lever * lever;
    out.varbg = bgonly * static_cast<double>(in.psums[2]) * in.psums[2];
  }
  out.varcount = kvar * static_cast<double>(in.psums[2]) * in.psums[2];
  if (dbg && in.fullfit)
    u.msgf(" SWDELSQ,INT%12.3f%12.1f", nfit > 4 ? swdelsq / (nfit - 4) : swdelsq, a[13]);
  a[14] = static_cast<float>(peakres);
  a[9] = static_cast<float>(Ap);
  a[10] = static_cast<float>(Bp);
  a[11] = static_cast<float>(Cp);
  if (excl_any) {
    a[14] = 0.0f;
    a[1] = a[13];
  }
  // step 14
  if (in.fullfit && !excl_any) {
    if (a[1] == 0.0f) {
      a[4] = a[5] = 0.0f;
    } else {
      a[4] = static_cast<float>((pmp - in.msums[0] * a[9]) / a[1]) * static_cast<float>(in.psign);
      a[5] = static_cast<float>((pmq - in.msums[2] * a[10]) / a[1]);
    }
  }
  if (dbg) final_listing(env, a);
}

namespace {
// The box and the box less its background plane, flagged by the mask and lists.
void dump_box_and_background(core::Units& u, const int* box, const int* sub, const geometry::Raster& r,
                             const int* mask, const PixList* outliers, const PixList* overlap,
                             const PixList* poorfit, int& mx) {
  u.msg(" Original pixel values");
  FLAGDUMP(u, box, r.NX, r.NY, 1, mask, outliers, overlap, poorfit, mx);
  u.msg(" Background substracted values");
  FLAGDUMP(u, sub, r.NX, r.NY, 1, mask, outliers, overlap, poorfit, mx);
}
}  // namespace

void REFDUMP(KernelEnv& env, const int* box, const geometry::Raster& r, const int* mask,
             const PixList& maskrej, const Aspot& a) {
  const int n = r.npix(), hx = r.NX / 2, hy = r.NY / 2;
  std::vector<int> sub(static_cast<std::size_t>(n));
  int k = 0;
  for (int p = -hx; p <= hx; ++p)
    for (int q = -hy; q <= hy; ++q, ++k)
      sub[static_cast<std::size_t>(k)] = nint(static_cast<float>(box[k]) - (a[9] * p + a[10] * q + a[11]));
  int mx = 0;
  dump_box_and_background(env.u, box, sub.data(), r, mask, &maskrej, nullptr, nullptr, mx);
}

void FITDUMP(KernelEnv& env, const int* box, const int* prof, const geometry::Raster& r,
             const int* mask, const Sums4& psums, const PixList* outliers,
             const PixList* overlap, const PixList* poorfit, const Aspot& a) {
  auto& u = env.u;
  const int n = r.npix(), hx = r.NX / 2, hy = r.NY / 2;
  const float total = psums[2];
  const float scale = total != 0.0f ? a[13] / total : 0.0f;
  std::vector<int> sub(static_cast<std::size_t>(n)), sp(static_cast<std::size_t>(n)), diff(static_cast<std::size_t>(n)),
      dev(static_cast<std::size_t>(n));
  int k = 0;
  for (int p = -hx; p <= hx; ++p)
    for (int q = -hy; q <= hy; ++q, ++k) {
      const float plane = a[9] * p + a[10] * q + a[11];
      const auto uk = static_cast<std::size_t>(k);
      sub[uk] = nint(static_cast<float>(box[k]) - plane);
      sp[uk] = nint(static_cast<float>(prof[k]) * scale);
      diff[uk] = sub[uk] - sp[uk];
      const float model =
          env.GAIN * (plane - static_cast<float>(env.ADCOFFSET) + static_cast<float>(sp[uk])) + env.READVAR;
      const float w = model > 0.0f ? 1.0f / model : 0.0f;
      dev[uk] = nint(std::sqrt(w) * static_cast<float>(diff[uk]));
    }
  int mx = 0;
  auto dump = [&](const std::string& title, const int* v) {
    u.msg(title);
    FLAGDUMP(u, v, r.NX, r.NY, 1, mask, outliers, overlap, poorfit, mx);
  };
  dump_box_and_background(u, box, sub.data(), r, mask, outliers, overlap, poorfit, mx);
  dump(core::strf(" Scaled PROFILE ,Scale Factor = %10.5f", scale), sp.data());
  dump(" Difference, (Pixel value - Scale*Prof)", diff.data());
  dump(" SQRT(W*DELSQ)", dev.data());
}

}  // namespace rav::integrate
