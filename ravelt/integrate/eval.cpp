#include "eval.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <immintrin.h>

#include "lanes.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/matrix.hpp"

namespace rav::integrate {

void KernelEnv::fatal() {
  u.flush();
  if (prog) core::STOPRUN(*prog);
  throw core::ProgramStop{core::EXIT_FAILURE_STOP};
}

namespace {

// Solves the normal equations of the six background sums for the plane.
void solve_plane(const Sums6& s, float sp, float sq, float sv, float& A, float& B, float& C,
                 bool& ok) {
  Mat9 inv{};
  const geometry::Mat3 m{s[0], s[2], s[3], s[2], s[1], s[4], s[3], s[4], s[5]};
  float det = 0.0f;
  geometry::MINV3(inv, m, det);
  ok = det != 0.0f;
  if (!ok) return;
  A = inv[0] * sp + inv[3] * sq + inv[6] * sv;
  B = inv[1] * sp + inv[4] * sq + inv[7] * sv;
  C = inv[2] * sp + inv[5] * sq + inv[8] * sv;
}

// The (want+1)-th smallest of the n counted values (between vmin and vmax)
// of a padded box: a count over the range when it is narrow (background
// values), else a selection.
RAV_LANES_CLONES int select_value(const int* V, const int* M, bool usemask, int low, int n4, int n, int want, int vmin,
                 int vmax) {
  constexpr int kRange = 2048;
  if (static_cast<long>(vmax) - vmin < kRange) {
    // four counts, one per lane: repeated values (most of a background)
    // then do not wait on each other's increment; pixels not counted go to
    // the spare slot past the range
    std::array<std::array<std::uint16_t, kRange + 1>, 4> count;
    const int range = vmax - vmin + 1;
    for (auto& c : count) std::fill(c.begin(), c.begin() + range + 1, 0);
    const lanes::V4i all = usemask ? lanes::V4i{} : lanes::V4i{-1, -1, -1, -1};
    for (int k = 0; k < n4; k += 4) {
      const lanes::V4i v = lanes::load(V + k);
      const lanes::V4i c = (v > low) & ((lanes::load(M + k) < 0) | all);
      const lanes::V4i bin = c ? v - vmin : lanes::V4i{} + range;
      ++count[0][static_cast<std::size_t>(bin[0])];
      ++count[1][static_cast<std::size_t>(bin[1])];
      ++count[2][static_cast<std::size_t>(bin[2])];
      ++count[3][static_cast<std::size_t>(bin[3])];
    }
    int seen = 0;
    for (int b = 0; b < range; ++b) {
      const auto ub = static_cast<std::size_t>(b);
      seen += (count[0][ub] + count[1][ub]) + (count[2][ub] + count[3][ub]);
      if (seen > want) return vmin + b;
    }
    return vmax;
  }
  std::array<int, MAXBOX> vals;
  int nc = 0;
  for (int k = 0; k < n4; ++k)
    if (V[k] > low && (!usemask || M[k] < 0)) vals[static_cast<std::size_t>(nc++)] = V[k];
  std::nth_element(vals.begin(), vals.begin() + want, vals.begin() + n);
  return vals[static_cast<std::size_t>(want)];
}

}  // namespace

void PQINV(const Sums6& s, Mat9& inv) {
  const geometry::Mat3 m{s[0], s[2], s[3], s[2], s[1], s[4], s[3], s[4], s[5]};
  float det = 0.0f;
  geometry::MINV3(inv, m, det);
}

namespace {

// The mean of the counting noise kept by the rejection window [lo, hi]
// (ADU, about a true background of mean `mean`) less that mean. Counts on
// a low background are skewed (Poisson, skewness gain / sd): more of them
// lie far above the mean than below it, so a window symmetric about the
// mean (or about a plane below it, as the truncated first plane is) cuts
// off more of the high tail than of the low one, and the pixels it keeps
// lie low on average. The density is the normal one with its skewness term
// (phi(z) (1 + g/6 He3(z))), whose moments over the window are closed:
//   mass = Phi(b) - Phi(a) + g/6 (He2(a) phi(a) - He2(b) phi(b)),
//   first moment = phi(a) - phi(b) + g/6 (a^3 phi(a) - b^3 phi(b)).
// Below kExactCounts counts a pixel, without read-out noise, the kept
// counts' own mean is summed from their Poisson probabilities instead. 0
// where the window holds too little of them.
constexpr double kExactCounts = 4.0;
double kept_noise_offset(double mean, double lo, double hi, double gain, double adc, double readvar) {
  const double counts = (mean - adc) / gain;  // counts per pixel
  if (!(gain > 0.0) || !(counts > 0.0) || !(hi > lo)) return 0.0;
  // Few counts and no read-out noise to speak of: the expansion fails, and
  // the counts themselves are few enough to sum over (the window holds at
  // most a few dozen values of them).
  if (counts < kExactCounts && readvar <= 0.25 * gain * gain) {
    // (beyond 200 counts above the window's start nothing is left to add)
    const double k0 = std::max(0.0, std::ceil((lo - adc) / gain));
    const double k1 = std::min(std::floor((hi - adc) / gain), k0 + 200.0);
    if (k1 < k0 || k0 > 200.0) return 0.0;
    double p = std::exp(-counts), mass = 0.0, first = 0.0;
    for (int k = 1; k <= static_cast<int>(k0); ++k) p *= counts / k;  // the probability of k0 counts
    for (double k = k0; k <= k1; k += 1.0) {
      mass += p;
      first += k * p;
      p *= counts / (k + 1.0);
    }
    if (!(mass > 0.5)) return 0.0;
    return gain * (first / mass - counts);
  }
  // (a detector's read-out noise, normal, widens the counts' spread and
  // dilutes their skewness: the third moment is the counts' alone)
  const double var = gain * gain * counts + std::max(0.0, readvar), sd = std::sqrt(var);
  const double skew = gain * gain * gain * counts / (var * sd);
  const double a = (lo - mean) / sd, b = (hi - mean) / sd;
  constexpr double kInvRoot2Pi = 0.3989422804014327;
  auto phi = [](double z) { return z * z < 1400.0 ? kInvRoot2Pi * std::exp(-0.5 * z * z) : 0.0; };
  const double pa = phi(a), pb = phi(b);
  // the normal distribution function from the density already at hand
  // (a rational approximation good to 7.5e-8, as good as erfc for the offset,
  // without erfc's cost on every box)
  auto cdf = [](double z, double pz) {
    const double t = 1.0 / (1.0 + 0.2316419 * std::abs(z));
    const double tail =
        pz * t * (0.319381530 + t * (-0.356563782 + t * (1.781477937 + t * (-1.821255978 + t * 1.330274429))));
    return z >= 0.0 ? 1.0 - tail : tail;
  };
  const double mass = cdf(b, pb) - cdf(a, pa) +
                      skew / 6.0 * ((a * a - 1.0) * pa - (b * b - 1.0) * pb);
  if (!(mass > 0.5)) return 0.0;
  const double first = pa - pb + skew / 6.0 * (a * a * a * pa - b * b * b * pb);
  return sd * first / mass;
}

// BGSOLVE on a padded box (its padding has mask 0, so is never background).
[[gnu::always_inline]] inline void bgsolve_padded(const lanes::PaddedBox& pb,
                                                  const geometry::Raster& r, const PixList& rej,
                                                  const Sums6& pqsums, Aspot& a) {
  using namespace lanes;
  // step 1: the plane
  float A = a[9], B = a[10], C = a[11];
  bool ok = false;
  solve_plane(pqsums, a[6], a[7], a[8], A, B, C, ok);
  a[9] = A;
  a[10] = B;
  a[11] = C;
  // step 2: residuals of the background pixels not rejected (the rejected
  // ones taken out of a copy of the mask; double sums in four fixed lanes)
  std::array<int, MAXBOX + 8> m;
  std::memcpy(m.data(), pb.m.data(), sizeof(int) * static_cast<std::size_t>(pb.n4));
  for (int i = 1; i <= std::max(0, rej.count()); ++i) {
    const int k = rej[i];
    if (k >= 1 && k <= r.npix()) m[static_cast<std::size_t>(k - 1)] = 0;
  }
  const Grid& g = grid(r.NX, r.NY);
  // eight pixels a step in floats, the double sums in the same four lanes
  // and order (the step's first four pixels first)
  V4d s2{};
  V8f dm{};
  for (int k = 0; k < pb.n4; k += 8) {
    const V8i bg = load8(m.data() + k) < 0;
    const V8f res = __builtin_convertvector(load8(pb.v.data() + k), V8f) -
                    (A * load8(g.fp.data() + k) + B * load8(g.fq.data() + k) + C);
    const V4d d0 = to_d(lo4(res)), d1 = to_d(hi4(res));
    dm = max(dm, bg ? abs(res) : V8f{});
    s2 += wide(lo4(bg)) ? d0 * d0 : V4d{};
    s2 += wide(hi4(bg)) ? d1 * d1 : V4d{};
  }
  const double sum2 = sum(s2);
  // step 3
  a[12] = std::max(hmax(lo4(dm)), hmax(hi4(dm)));
  a[3] = pqsums[5] > 0 ? static_cast<float>(std::sqrt(sum2 / pqsums[5])) : 0.0f;
}

// BGTEST on a padded box.
[[gnu::always_inline]] inline void bgtest_padded(const lanes::PaddedBox& pb,
                                                 const geometry::Raster& r, PixList& rej,
                                                 Sums6& pqsums, float cut, Aspot& a) {
  using namespace lanes;
  const float A = a[9], B = a[10], C = a[11];
  // the pixels beyond the cut found in lanes, then taken out in pixel order
  const Grid& g = grid(r.NX, r.NY);
  // one flag bit per pixel of each group of four
  std::array<unsigned char, (MAXBOX + 8) / 4> flags;
  unsigned any = 0;
  for (int k = 0; k < pb.n4; k += 4) {
    const V4f res = to_f(load(pb.v.data() + k)) - (A * load(g.fp.data() + k) + B * load(g.fq.data() + k) + C);
    const V4i o = (load(pb.m.data() + k) < 0) & ~(abs(res) <= cut);
    const unsigned f = static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<__m128>(o)));  // the lanes' signs
    flags[static_cast<std::size_t>(k / 4)] = static_cast<unsigned char>(f);
    any |= f;
  }
  int n = 0;
  const int npix = r.npix();
  if (any != 0)
    for (int k0 = 0; k0 < npix; k0 += 4) {
      // most groups of four hold none: passed over whole
      unsigned f = flags[static_cast<std::size_t>(k0 / 4)];
      while (f != 0) {
        const int k = k0 + __builtin_ctz(f);
        f &= f - 1;
        if (k >= npix) break;
        ++n;
        if (n > NREJMAX) {
          rej[0] = LIST_OVERFLOW;
          return;
        }
        rej[n] = k + 1;
        const float fp = g.fp[static_cast<std::size_t>(k)], fq = g.fq[static_cast<std::size_t>(k)];
        const float v = static_cast<float>(pb.v[static_cast<std::size_t>(k)]);
        add_pq(pqsums, fp, fq, -1.0f);
        a[6] -= v * fp;
        a[7] -= v * fq;
        a[8] -= v;
      }
    }
  rej[0] = n;
}

}  // namespace

RAV_LANES_CLONES void BGSOLVE(const int* box, const int* mask, const geometry::Raster& r,
                              const PixList& rej, const Sums6& pqsums, Aspot& a) {
  lanes::PaddedBox pb;
  pb.fill(box, mask, r.npix(), 0);
  bgsolve_padded(pb, r, rej, pqsums, a);
}

RAV_LANES_CLONES void BGTEST(const int* box, const int* mask, const geometry::Raster& r,
                             PixList& rej, Sums6& pqsums, float cut, Aspot& a) {
  lanes::PaddedBox pb;
  pb.fill(box, mask, r.npix(), 0);
  bgtest_padded(pb, r, rej, pqsums, cut, a);
}

void EVAL(KernelEnv& env, const int* box, const int* mask, const geometry::Raster& r, Sums6& pqsums,
          float& bgsig, int& nrmax, int graddiv, PixList& rej, bool print, bool usemask, Aspot& a,
          SpotXY at) {
  lanes::PaddedBox eb;
  eb.fill(box, mask, r.npix(), 0);
  EVAL(env, eb, r, pqsums, bgsig, nrmax, graddiv, rej, print, usemask, a, at);
}

namespace {
// The rejected pixels of EVAL's listing, 20 to a line.
void eval_rejected_values(core::Units& u, const PixList& rej) {
  std::string line = " MASKREJ values";
  for (int i = 1; i <= rej.count(); ++i) {
    line += core::strf("%5d", rej[i]);
    if (i % 20 == 0) {
      u.msg(line);
      line.clear();
    }
  }
  if (!line.empty()) u.msg(line);
}
}  // namespace

RAV_LANES_CLONES void EVAL(KernelEnv& env, lanes::PaddedBox& eb, const geometry::Raster& r,
                           Sums6& pqsums, float& bgsig, int& nrmax, int graddiv, PixList& rej,
                           bool print, bool usemask, Aspot& a, SpotXY at) {
  using namespace lanes;
  const int hx = r.NX / 2, hy = r.NY / 2;
  const float bgfrac = env.set.background.BGFRAC;
  // step 1
  const int nbg = nint(pqsums[5]);
  const int ncut = static_cast<int>(static_cast<float>(nbg) * bgfrac);
  const bool negsig = bgsig < 0.0f;
  const int low = negsig ? -999999 : env.NULLPIX;
  // the tail is never counted: mask 0, value at the lowest bound
  for (int k = r.npix(); k < eb.n4; ++k) eb.v[static_cast<std::size_t>(k)] = low;
  const Grid& g = grid(r.NX, r.NY);
  const int n4 = eb.n4;
  const int* V = eb.v.data();
  const int* M = eb.m.data();
  const int* P = g.p.data();
  const int* Q = g.q.data();
  const V4i all = usemask ? V4i{0, 0, 0, 0} : V4i{-1, -1, -1, -1};
  // step 2: the NCUT-th lowest counted pixel (the lowest when NCUT is 0, the
  // highest when fewer are counted)
  int nc = 0, vmin = std::numeric_limits<int>::max(), vmax = std::numeric_limits<int>::min();
  {
    const V8i all8 = usemask ? V8i{} : V8i{} - 1;
    V8i cnt{}, mn = V8i{} + vmin, mx = V8i{} + vmax;
    for (int k = 0; k < n4; k += 8) {
      const V8i v = load8(V + k);
      const V8i c = (v > low) & ((load8(M + k) < 0) | all8);
      cnt -= c;
      mn = min(mn, c ? v : mn);
      mx = max(mx, c ? v : mx);
    }
    nc = static_cast<int>(sum(cnt));
    vmin = hmin(mn);
    vmax = hmax(mx);
  }
  int ibgcut = low;
  if (nc > 0) {
    const int want = std::clamp(ncut, 1, nc) - 1;
    ibgcut = select_value(V, M, usemask, low, n4, nc, want, vmin, vmax);
  }
  // step 3: the truncated plane. Every term is an integer, so the sums are
  // exact in any order: in 32-bit integers when no sum can reach 2^31 (the
  // counted values lie between vmin and IBGCUT), else in doubles (below 2^53).
  Sums6 ts{};
  double tsp = 0, tsq = 0, tsv = 0;
  int pmin = hx + 1, pmax = -hx - 1, qmin = hy + 1, qmax = -hy - 1;
  {
    V8i pmn = V8i{} + pmin, pmx = V8i{} + pmax, qmn = V8i{} + qmin, qmx = V8i{} + qmax;
    const long long vbig = std::max(std::llabs(static_cast<long long>(vmin)), std::llabs(static_cast<long long>(ibgcut)));
    const long long pqbig = std::max({1, hx, hy});
    if (nc == 0 || vbig * pqbig * n4 < (1LL << 31)) {
      const V8i all8 = usemask ? V8i{} : V8i{} - 1;
      V8i t0{}, t1{}, t2{}, t3{}, t4{}, t5{}, sv{}, svp{}, svq{};
      for (int k = 0; k < n4; k += 8) {
        const V8i v = load8(V + k), p = load8(P + k), q = load8(Q + k);
        const V8i in = (v > low) & (v <= ibgcut) & ((load8(M + k) < 0) | all8);
        pmn = min(pmn, in ? p : pmn);
        pmx = max(pmx, in ? p : pmx);
        qmn = min(qmn, in ? q : qmn);
        qmx = max(qmx, in ? q : qmx);
        const V8i op = in & p, oq = in & q, ov = in & v;
        t0 += op * p;
        t1 += oq * q;
        t2 += op * q;
        t3 += op;
        t4 += oq;
        t5 -= in;
        sv += ov;
        svp += ov * p;
        svq += ov * q;
      }
      ts = {static_cast<float>(sum(t0)), static_cast<float>(sum(t1)), static_cast<float>(sum(t2)),
            static_cast<float>(sum(t3)), static_cast<float>(sum(t4)), static_cast<float>(sum(t5))};
      tsp = static_cast<double>(sum(svp));
      tsq = static_cast<double>(sum(svq));
      tsv = static_cast<double>(sum(sv));
    } else {
      V4d t0{}, t1{}, t2{}, t3{}, t4{}, t5{}, sv{}, svp{}, svq{};
      V4i pmn4 = V4i{} + pmin, pmx4 = V4i{} + pmax, qmn4 = V4i{} + qmin, qmx4 = V4i{} + qmax;
      for (int k = 0; k < n4; k += 4) {
        const V4i v = load(V + k), p = load(P + k), q = load(Q + k);
        const V4i in = (v > low) & (v <= ibgcut) & ((load(M + k) < 0) | all);
        pmn4 = min(pmn4, in ? p : pmn4);
        pmx4 = max(pmx4, in ? p : pmx4);
        qmn4 = min(qmn4, in ? q : qmn4);
        qmx4 = max(qmx4, in ? q : qmx4);
        const V4l w = wide(in);
        const V4d one = w ? V4d{} + 1.0 : V4d{};
        const V4d dp = to_d(p), dq = to_d(q), dv = w ? to_d(v) : V4d{};
        const V4d op = one * dp, oq = one * dq;
        t0 += op * dp;
        t1 += oq * dq;
        t2 += op * dq;
        t3 += op;
        t4 += oq;
        t5 += one;
        sv += dv;
        svp += dv * dp;
        svq += dv * dq;
      }
      ts = {static_cast<float>(sum(t0)), static_cast<float>(sum(t1)), static_cast<float>(sum(t2)),
            static_cast<float>(sum(t3)), static_cast<float>(sum(t4)), static_cast<float>(sum(t5))};
      tsp = sum(svp);
      tsq = sum(svq);
      tsv = sum(sv);
      pmn[0] = hmin(pmn4);
      pmx[0] = hmax(pmx4);
      qmn[0] = hmin(qmn4);
      qmx[0] = hmax(qmx4);
    }
    pmin = hmin(pmn);
    pmax = hmax(pmx);
    qmin = hmin(qmn);
    qmax = hmax(qmx);
  }
  float AH = a[9], BH = a[10], CH = a[11];
  bool ok = false;
  if (pmax - pmin >= 2 && qmax - qmin >= 2)
    solve_plane(ts, static_cast<float>(tsp), static_cast<float>(tsq), static_cast<float>(tsv), AH,
                BH, CH, ok);
  if (!ok) {
    AH = a[9];
    BH = a[10];
    CH = a[11];
  }
  // step 4: correction for the truncation
  float chdel = 0.0f, fac = 0.0f;
  if (bgsig > 0.0f) {
    fac = bgfrac > 0.999f ? 0.0f
          : bgfrac > 0.9f ? 0.05f
          : bgfrac > 0.7f ? 0.2f
          : bgfrac > 0.5f ? 0.4f
          : bgfrac > 0.3f ? 0.6f
                          : 0.8f;
    chdel = fac * env.counting_sd(CH);
  }
  CH += chdel;
  // step 5: the residuals from both planes (double sums in four fixed lanes)
  const float A = a[9], B = a[10], C = a[11];
  double tsum2 = 0.0, osum2 = 0.0;
  int tcount = 0;
  float omax = 0.0f, dmaxnew = 0.0f;
  {
    // eight pixels a step in floats; the double sums in four fixed lanes,
    // the step's first four pixels added before its last four (each lane
    // adds its pixels in the order of four-pixel steps)
    V4d ts2{}, os2{};
    V8i tc{};
    V8f om{}, dm{};
    for (int k = 0; k < n4; k += 8) {
      const V8i v = load8(V + k);
      const V8f fv = __builtin_convertvector(v, V8f), fp = load8(g.fp.data() + k), fq = load8(g.fq.data() + k);
      const V8f dh = fv - (AH * fp + BH * fq + CH);
      if (negsig) {  // only the rms cut-off needs it
        const V8i t = (v > low) & (v <= ibgcut);
        const V4d d0 = to_d(lo4(dh)), d1 = to_d(hi4(dh));
        ts2 += wide(lo4(t)) ? d0 * d0 : V4d{};
        ts2 += wide(hi4(t)) ? d1 * d1 : V4d{};
        tc -= t;
      }
      const V8i bgm = load8(M + k) < 0;
      const V8f ro = fv - (A * fp + B * fq + C);
      const V4d r0 = to_d(lo4(ro)), r1 = to_d(hi4(ro));
      om = max(om, bgm ? abs(ro) : V8f{});
      os2 += wide(lo4(bgm)) ? r0 * r0 : V4d{};
      os2 += wide(hi4(bgm)) ? r1 * r1 : V4d{};
      dm = max(dm, bgm ? abs(dh) : V8f{});
    }
    tsum2 = sum(ts2);
    osum2 = sum(os2);
    tcount = static_cast<int>(sum(tc));
    omax = std::max(hmax(lo4(om)), hmax(hi4(om)));
    dmaxnew = std::max(hmax(lo4(dm)), hmax(hi4(dm)));
  }
  // step 6
  a[9] = AH;
  a[10] = BH;
  a[11] = CH;
  // step 7: the cut-off
  float sigma = 0.0f;
  bool can_reject = true;
  if (!negsig) {
    sigma = env.counting_sd(CH);
  } else {
    bgsig = -bgsig;
    if (tcount > 0)
      sigma = static_cast<float>(std::sqrt(tsum2 / tcount));
    else
      can_reject = false;  // nothing to measure the spread by: no rejection
  }
  const float cut = sigma * bgsig;
  // step 8
  rej.clear();
  a[15] = 0.0f;
  // the listing's blocks, for the first boxes the EVAL switch allows
  const bool listing =
      print && env.u.debug(DEBUG_EVAL) && env.eval_prints < env.u.DEBUGLEVEL[DEBUG_EVAL];
  // one block of the listing: the caller's plane, the plane now in a[9..11]
  // and what the rejection has done so far
  auto list_state = [&](const char* after, float diffmax) {
    env.u.msgf(" After %s OLD A,B,C%10.3f%10.3f%10.2f NEW A,B,C%10.3f%10.3f%10.2f", after, A, B, C,
               a[9], a[10], a[11]);
    env.u.msgf(" BGMAX, RMSBG, DIFFMAX%10.2f%10.2f%10.2f NREJ%5d NRMAX%5d", cut, a[3], diffmax,
               rej.count(), nrmax);
    eval_rejected_values(env.u, rej);
  };
  const bool tested = can_reject && dmaxnew > cut;
  if (tested) bgtest_padded(eb, r, rej, pqsums, cut, a);
  if (listing) {
    ++env.eval_prints;
    env.u.msgf(" In EVAL, IRAS%5d%5d%5d%5d%5d", r.NX, r.NY, r.NC, r.NRX, r.NRY);
    env.u.msgf(" Actual CHDEL=%10.2f CH=%10.2f FAC=%6.2f IBGCUT=%8d PRANGE,QRANGE%4d%4d", chdel,
               CH, fac, ibgcut, pmax - pmin, qmax - qmin);
    list_state("BGTEST", dmaxnew);
    if (env.set.dump.DUMPPIXELS && env.eval_prints == 1) {
      int mx = 0;
      BOXDUMP(env.u, eb.v.data(), r.NX, r.NY, 1, mx);
    }
  }
  if (tested) {
    if (rej.count() == LIST_OVERFLOW) {
      // step 9
      ++env.warnings;
      a[15] = 0.0f;
      nrmax = -999;
      return;
    }
    a[15] = static_cast<float>(rej.count());
    if (rej.count() > nrmax) {
      nrmax = -999;
      return;
    }
  }
  // step 10
  if (rej.count() == 0) {
    a[9] = A;
    a[10] = B;
    a[11] = C;
    a[3] = pqsums[5] > 0 ? static_cast<float>(std::sqrt(osum2 / pqsums[5])) : 0.0f;
    a[12] = omax;
  } else {
    bgsolve_padded(eb, r, rej, pqsums, a);
    if (listing) list_state("BGSOLVE", a[12]);
  }
  // step 11: the pixels kept lie within the cut of the first plane, and on
  // a low background that keeps the low side of the counting noise more
  // than the high side: the plane would lie below the background by the
  // kept noise's mean offset, and every spot's summation would gain the
  // peak's pixels times that. The plane's constant is raised by the offset
  // expected at the box centre (from the background's own level, found by
  // a few steps of mean = plane - offset(mean)); a[17] holds what was
  // added, for a fit that takes the kept background pixels again.
  a[17] = 0.0f;
  if (can_reject && cut > 0.0f) {
    const double lo = static_cast<double>(CH) - cut, hi = static_cast<double>(CH) + cut;
    const double plane = a[11];
    double mean = plane;
    for (int it = 0; it < 3; ++it)
      mean = plane - kept_noise_offset(mean, lo, hi, env.GAIN, env.ADCOFFSET, env.READVAR);
    a[17] = static_cast<float>(mean - plane);
    a[11] += a[17];
  }
  // the warnings of the listing, whatever its count
  if (print && env.u.debug(DEBUG_EVAL)) {
    if (rej.count() > 100) {
      env.u.msg(" MORE THAN 100 BACKGROUND PIXELS REJECTED");
      env.u.msgf(" PIXEL COORDS%6d%6d", at.ix, at.iy);
      env.u.msgf(" OLD  A,B,C, NEW A,B,C%10.3f%10.3f%10.2f%10.3f%10.3f%10.2f", A, B, C, a[9], a[10], a[11]);
      env.u.msgf(" IBGCUT,N%8d%6d", ibgcut, r.npix());
      env.u.msgf(" NREJ=,NRMAX=,MASKREJ%5d%5d", rej.count(), nrmax);
      int mx = 0;
      BOXDUMP(env.u, eb.v.data(), r.NX, r.NY, 1, mx);
    }
    if (graddiv != 0 &&
        (std::fabs(a[9]) / static_cast<float>(graddiv) > 10.0f ||
         std::fabs(a[10]) / static_cast<float>(graddiv) > 10.0f)) {
      env.u.msg(" GRADIENT GREATER THAN 10");
      env.u.msgf(" PIXEL COORDS%6d%6d", at.ix, at.iy);
      env.u.msgf(" after bgsolve OLD  A,B,C, NEW A,B,C%10.3f%10.3f%10.2f%10.3f%10.3f%10.2f", A, B, C, a[9], a[10],
                 a[11]);
      env.u.msgf(" NREJ%5d", rej.count());
      int mx = 0;
      FLAGDUMP(env.u, eb.v.data(), r.NX, r.NY, 1, eb.m.data(), &rej, nullptr, nullptr, mx);
    }
  }
}

void MOREBG(KernelEnv& env, const int* box, const geometry::Raster& r, const int* mask,
            PixList& rej, Sums6& pqsums, Mat9& pqinv, int boxnum) {
  auto& bg = env.set.background;
  const int nbgmin = env.set.reject.NBGMIN;
  // step 1
  const int nrej0 = std::max(0, rej.count());
  const int nbg = nint(pqsums[5]);
  if (nrej0 + nbg <= 0) return;  // nothing could ever be recovered: leave all as it is
  int nneed = nint(static_cast<float>(nbgmin) * bg.RECLEVEL);
  // step 2: lower RECLEVEL when even all listed pixels would not suffice
  if (nrej0 + nbg <= nneed) {
    const float old = bg.RECLEVEL;
    while (nrej0 + nbg <= nneed) {
      bg.RECLEVEL *= 0.8f;
      nneed = nint(static_cast<float>(nbgmin) * bg.RECLEVEL);
    }
    if (env.warn) {
      env.warn->on[WARN_RECLEVEL] = true;
      env.warn->value[WARN_RECLEVEL] = bg.RECLEVEL;
    }
    if (env.morebg_messages < 10) {
      ++env.morebg_messages;
      auto& u = env.u;
      u.msg("");
      u.msg("");
      u.msg(" ***** ERROR *****");
      u.msgf(" With the current values for RECLEVEL (%4.1f) and NBGMIN (%4d)", old, nbgmin);
      u.msg(" it is not possible to recover enough background pixels for this spot");
      u.msg(" or standard profile.");
      u.msgf(" To allow the program to proceed, RECLEVEL has been reduced to%5.1f", bg.RECLEVEL);
      u.msg(" However, you should examine the measurement box and try to allow more");
      u.msg(" background. REMEMBER that if a RASTER keyword is supplied the overall");
      u.msg(" dimensions of the box are NOT increased unless the keywords:");
      u.msg(" PROFILE NOFIXBOX are included.");
      u.msg("");
      u.msg("");
    }
  }
  // step 3
  int maxpk = 0;
  bool any_peak = false;
  for (int k = 0; k < r.npix(); ++k)
    if (mask[k] == 1) {
      maxpk = any_peak ? std::max(maxpk, box[k]) : box[k];
      any_peak = true;
    }
  // step 4: raise the cut until enough pixels have come back
  const float need = static_cast<float>(nbgmin) * bg.RECLEVEL;
  int nstill = 0;
  int icut = 0;
  if (maxpk <= 0) {
    icut = std::numeric_limits<int>::max();  // the cut cannot grow: every listed pixel returns
  } else {
    for (int step = 0;; ++step) {
      const float frac = 0.0025f * static_cast<float>(step);
      icut = nint(static_cast<float>(maxpk) * frac);
      nstill = 0;
      for (int i = 1; i <= nrej0; ++i)
        if (std::abs(box[rej[i] - 1]) > icut) ++nstill;
      if (static_cast<float>(nrej0 - nstill) + pqsums[5] >= need || nstill == 0) break;
      if (env.u.debug(DEBUG_GETM))
        env.u.msgf(" FRAC now%8.4f ICUT%8d rejected%5d", frac, icut, nstill);
    }
  }
  // step 5: the list of pixels still rejected, and the sums without them
  int n = 0;
  for (int i = 1; i <= nrej0; ++i)
    if (std::abs(box[rej[i] - 1]) > icut) rej[++n] = rej[i];
  rej[0] = n;
  pqsums.fill(0.0f);
  const int hx = r.NX / 2, hy = r.NY / 2;
  int k = 0, ir = 1;
  for (int p = -hx; p <= hx; ++p)
    for (int q = -hy; q <= hy; ++q, ++k) {
      if (mask[k] == 1) continue;
      while (ir <= n && rej[ir] < k + 1) ++ir;
      if (ir <= n && rej[ir] == k + 1) continue;
      const float fp = static_cast<float>(p), fq = static_cast<float>(q);
      add_pq(pqsums, fp, fq);
    }
  PQINV(pqsums, pqinv);
  if (env.u.debug(DEBUG_GETM)) {
    env.u.msgf(" Getting more background pixels for profile (or reflection)%5d Initially%5d "
               "background pixels rejected",
               boxnum, nrej0);
    env.u.msgf(" Box%5d%5d%5d%5d%5d Number rejected background pixels%5d", r.NX, r.NY, r.NC,
               r.NRX, r.NRY, n);
  }
}

namespace {

struct DumpLayout {
  int per_line, width;
};

// Values per line and field width of a dump; the flagged dump uses one
// column less per value (its flag character follows each value).
DumpLayout dump_layout(int maxval, bool flagged) {
  static constexpr int limits[] = {100, 1000, 10000, 100000, 1000000, 10000000};
  static constexpr DumpLayout plain[] = {{30, 3}, {30, 4}, {26, 5}, {21, 6}, {18, 7}, {16, 8}, {13, 10}};
  static constexpr DumpLayout flags[] = {{30, 3}, {30, 3}, {26, 4}, {21, 5}, {18, 6}, {16, 7}, {13, 9}};
  int i = 0;
  while (i < 6 && maxval >= limits[i]) ++i;
  return flagged ? flags[i] : plain[i];
}

int largest(const int* box, int n) {
  int m = 0;
  for (int k = 0; k < n; ++k) m = std::max(m, std::abs(box[k]));
  return m;
}

// Pixel index (0-based) of printed line `line` (0 = top), column `col`.
int dump_index(int nx, int ny, int mode, int line, int col) {
  const int qi = ny - 1 - line;  // q from the top
  return mode == 1 ? col * ny + qi : qi * nx + col;
}

// Sets flag `c` on the pixels of list `l` (1-based numbers) of a box of n.
void flag_list(const PixList* l, int n, char c, char* flags) {
  if (!l) return;
  for (int i = 1; i <= l->count(); ++i)
    if ((*l)[i] >= 1 && (*l)[i] <= n) flags[(*l)[i] - 1] = c;
}

// Appends v as "%*d" prints it: right-justified in `width` columns, wider
// when it needs more (the dumps print thousands of values).
void append_int(std::string& s, int width, int v) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const int len = static_cast<int>(r.ptr - buf);
  if (len < width) s.append(static_cast<std::size_t>(width - len), ' ');
  s.append(buf, static_cast<std::size_t>(len));
}

}  // namespace

void BOXDUMP(rav::core::Units& u, const int* box, int nx, int ny, int mode, int& maxval) {
  if (maxval == 0) maxval = largest(box, nx * ny);
  const DumpLayout lay = dump_layout(maxval, false);
  for (int line = 0; line < ny; ++line) {
    std::string text = " ";
    for (int col = 0; col < nx; ++col) {
      if (col > 0 && col % lay.per_line == 0) {
        u.msg(text);
        text = " ";
      }
      append_int(text, lay.width, box[dump_index(nx, ny, mode, line, col)]);
    }
    u.msg(text);
  }
}

void FLAGDUMP(rav::core::Units& u, const int* box, int nx, int ny, int mode, const int* mask,
              const PixList* outliers, const PixList* overlap, const PixList* poorfit,
              int& maxval) {
  u.msg(" Dump of pixel values, X across page, Y up page origin at lower left");
  u.msg(" Flagged pixels are indicated by a symbol immediately following the pixel value. The "
        "flags are:");
  u.msg(" Background pixels \"-\", rejected background due to spot overlap \"*\", rejected as "
        "outliers \"$\"");
  u.msg(" Rejected peak pixels due to peak overlap \"+\", Rejected peak pixels due to poor profile "
        "fit \"&\"");
  if (maxval == 0) maxval = largest(box, nx * ny);
  const DumpLayout lay = dump_layout(maxval, true);
  // each pixel's flag: its mask's, then (later lists winning) the lists'
  const int n = nx * ny;
  std::vector<char> flags(static_cast<std::size_t>(std::max(0, n)));
  for (int k = 0; k < n; ++k) flags[static_cast<std::size_t>(k)] = mask[k] > 0 ? ' ' : mask[k] < 0 ? '-' : '*';
  flag_list(outliers, n, '$', flags.data());
  flag_list(overlap, n, '+', flags.data());
  flag_list(poorfit, n, '&', flags.data());
  for (int line = 0; line < ny; ++line) {
    std::string text = " ";
    for (int col = 0; col < nx; ++col) {
      if (col > 0 && col % lay.per_line == 0) {
        u.msg(text);
        text = " ";
      }
      const int k = dump_index(nx, ny, mode, line, col);
      append_int(text, lay.width, box[k]);
      text += flags[static_cast<std::size_t>(k)];
    }
    u.msg(text);
  }
}

}  // namespace rav::integrate
