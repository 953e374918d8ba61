#include "integ.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ravelt/control/errors.hpp"
#include "ravelt/control/units.hpp"

namespace rav::integrate {

namespace {

struct BoxPass {
  double sp = 0, sq = 0, spq = 0;  // background sums of p, q, pq
  double vp = 0, vq = 0, v = 0;    // background sums of value p, value q, value (SPQOD)
  double tod = 0, pmp = 0, pmq = 0;  // peak sum and peak moments
  int nbg = 0;
};

BoxPass box_pass(const int* box, const int* mask, const Raster& r) {
  BoxPass s;
  const int hx = r.NX / 2, hy = r.NY / 2;
  int k = 0;
  for (int p = -hx; p <= hx; ++p)
    for (int q = -hy; q <= hy; ++q, ++k) {
      const double v = box[k];
      if (mask[k] < 0) {
        s.sp += p;
        s.sq += q;
        s.spq += p * q;
        s.vp += v * p;
        s.vq += v * q;
        s.v += v;
        ++s.nbg;
      } else if (mask[k] > 0) {
        s.tod += v;
        s.pmp += v * p;
        s.pmq += v * q;
      }
    }
  return s;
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

void INTEG(KernelEnv& env, const int* box, const Raster& r, const int* mask, const Sums6& msums,
           int psign, bool want_centroid, float& bgsig, PixList& rej, Sums6& pqsums, int graddiv,
           Aspot& a) {
  // step 1
  const BoxPass s = box_pass(box, mask, r);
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
  EVAL(env, box, mask, r, pqsums, bgsig, nrmax, graddiv, rej, env.u.debug(DEBUG_INTE), true, a);
  if (nrmax == -999) {
    a[1] = -9999.0f;
    return;
  }
  // step 5
  summation(env, s, msums, 1.0f, a);
  // step 6
  if (want_centroid) centroid(s, msums, psign, a);
  if (env.u.debug(DEBUG_INTE))
    env.u.msgf(" From INTEG, ASPOT(1-4)%12.2f%12.2f%10.3f%10.3f TOD%12.1f", a[1], a[2], a[3],
               a[4], s.tod);
}

void INTEG3(KernelEnv& env, const int* box, const Raster& r, const int* mask, const Sums6& msums,
            const Sums6& pqsums, const Mat9& pqinv, bool rejflag, PixList& rej, float& bgsig,
            bool print, Aspot& a) {
  // step 1
  a.clear();
  const BoxPass s = box_pass(box, mask, r);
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
  EVAL(env, box, mask, r, work, bgsig, nrmax, 1, rej, print && env.u.debug(DEBUG_INTEG3), true,
       a);
  if (nrmax == -999) {
    a[1] = -9999.0f;
    return;
  }
  // step 4
  summation(env, s, msums, 1.0f, a);
  centroid(s, msums, 1, a);
  a[15] = static_cast<float>(std::max(0, rej.count()));
  if (env.u.debug(DEBUG_INTEG3) && print)
    env.u.msgf(" INTEG3: NBREJ,NBKG,PQVAL%5d%5d%10.1f%10.1f%10.1f", rej.count(), s.nbg,
               pqsums[0], pqsums[1], pqsums[5]);
}

bool MINV4(const std::array<double, 16>& m, std::array<double, 16>& inv) {
  auto at = [&](int i, int j) { return m[static_cast<std::size_t>(i + 4 * j)]; };
  std::array<double, 16> cof{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      int ri[3], cj[3];
      for (int a = 0, n = 0; a < 4; ++a)
        if (a != i) ri[n++] = a;
      for (int b = 0, n = 0; b < 4; ++b)
        if (b != j) cj[n++] = b;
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

void PIXOVERLAP(int mode, int* lmask, int nx, int ny) {
  // The box edge is no reason for a mark (the grid's border holds 99), so a
  // pixel is marked only for an excluded (0) or overlapped (2) neighbour:
  // the marks are spread from those pixels, which are few.
  const int n = nx * ny;
  std::array<int, MAXBOX> src;
  int ns = 0;
  for (int k = 0; k < n; ++k)
    if (lmask[k] == 0 || lmask[k] == 2) src[static_cast<std::size_t>(ns++)] = k;
  if (ns == 0) return;
  std::array<int, MAXBOX> marked;
  int nm = 0;
  for (int s = 0; s < ns; ++s) {
    const int i = src[static_cast<std::size_t>(s)] / ny, j = src[static_cast<std::size_t>(s)] % ny;
    for (int di = -1; di <= 1; ++di)
      for (int dj = -1; dj <= 1; ++dj) {
        const int ii = i + di, jj = j + dj;
        if ((di == 0 && dj == 0) || ii < 0 || ii >= nx || jj < 0 || jj >= ny) continue;
        int& v = lmask[ii * ny + jj];
        if (v != 0 && v != 2 && v != -1) {
          v = -1;
          marked[static_cast<std::size_t>(nm++)] = ii * ny + jj;
        }
      }
  }
  if (mode != 2) return;
  for (int s = 0; s < nm; ++s) {
    const int i = marked[static_cast<std::size_t>(s)] / ny, j = marked[static_cast<std::size_t>(s)] % ny;
    for (int di = -1; di <= 1; ++di)
      for (int dj = -1; dj <= 1; ++dj) {
        const int ii = i + di, jj = j + dj;
        if (ii < 0 || ii >= nx || jj < 0 || jj >= ny) continue;
        int& v = lmask[ii * ny + jj];
        if (v == 1) v = -2;
      }
  }
}

void INTEG2(KernelEnv& env, const Integ2In& in, Integ2Out& out, Aspot& a) {
  const Raster& r = in.raster;
  const int hx = r.NX / 2, hy = r.NY / 2;
  const int npix = r.npix();
  const int* box = in.box;
  const int* prof = in.prof;
  const int* mask = in.mask;
  const bool dbg = env.u.debug(DEBUG_INTEG2) || in.dump;
  out.status = 0;
  out.poorfit.clear();
  // step 1
  a.clear();
  // step 2
  std::array<int, MAXBOX> lmask;
  const BoxPass s = box_pass(box, mask, r);
  for (int k = 0; k < npix; ++k) lmask[static_cast<std::size_t>(k)] = 1;
  set_spqod(s, a);
  // step 3
  if (in.nprofrej == 0 || !in.profrej || in.profrej->count() <= 0) {
    orthogonal_plane(s, in.msums, a);
  } else {
    for (int i = 1; i <= in.profrej->count(); ++i) {
      const int k = (*in.profrej)[i];
      if (k >= 1 && k <= npix) lmask[static_cast<std::size_t>(k - 1)] = 0;
    }
    const Mat9& m = in.pqinv;
    a[9] = m[0] * a[6] + m[3] * a[7] + m[6] * a[8];
    a[10] = m[1] * a[6] + m[4] * a[7] + m[7] * a[8];
    a[11] = m[2] * a[6] + m[5] * a[7] + m[8] * a[8];
  }
  // step 4
  int nrmax = nint(in.pqsums[5]) - env.set.reject.NBGMIN;
  out.rej.clear();
  if (nrmax < 0) {
    a[1] = -9999.0f;
    return;
  }
  Sums6 work = in.pqsums;
  float bgsig = in.bgsig;
  EVAL(env, box, mask, r, work, bgsig, nrmax, 1, out.rej, env.u.debug(DEBUG_INTEG2), true, a);
  if (nrmax == -999) {
    a[1] = -9999.0f;
    return;
  }
  // step 5
  summation(env, s, in.msums, in.boxcode == 1 ? 2.0f : 1.0f, a);
  a[15] = static_cast<float>(std::max(0, out.rej.count()));
  // step 6
  float pscale = in.psums[2] != 0.0f ? std::max(0.0f, a[1] / in.psums[2]) : 0.0f;
  if (!in.fullfit) pscale /= static_cast<float>(std::max(1, std::abs(in.partpct))) * 0.01f;
  // step 7
  bool ovl = in.overlap && in.overlap->count() > 0;
  if (ovl)
    for (int i = 1; i <= in.overlap->count(); ++i) {
      const int k = (*in.overlap)[i];
      if (k >= 1 && k <= npix) lmask[static_cast<std::size_t>(k - 1)] = 2;
    }
  PIXOVERLAP(in.deconv ? 2 : 1, lmask.data(), r.NX, r.NY);
  for (int i = 1; i <= out.rej.count(); ++i) lmask[static_cast<std::size_t>(out.rej[i] - 1)] = 0;

  const float A = a[9], B = a[10], C = a[11];  // background plane of the weights
  const float gain = env.GAIN;
  const bool excl_any = in.ovflag || in.nullflag;
  const int nullpix = env.NULLPIX;

  // p and q of each pixel (p slow, q fast), for loops without index arithmetic
  std::array<float, MAXBOX> fp, fq;
  {
    int k = 0;
    for (int p = -hx; p <= hx; ++p)
      for (int q = -hy; q <= hy; ++q, ++k) {
        fp[static_cast<std::size_t>(k)] = static_cast<float>(p);
        fq[static_cast<std::size_t>(k)] = static_cast<float>(q);
      }
  }

  double K = 0, Ap = A, Bp = B, Cp = C;
  std::array<double, 16> minv{};
  bool singular = true;
  double swipp = 0;  // sum w IPROF^2 of the last fit
  double swdelsq = 0, peakres = 0;
  int nfit = 0;
  int ipass = 0;
  bool candidates0 = false, extra_done = false;
  Sums4 wps = in.psums;
  double pmp = 0, pmq = 0;
  // Per pass: state of each pixel (0 out of the fit, 1 in it, 2 an excluded
  // pixel of the fit's region) and its weight (0 outside the fit, so that
  // the weighted sums run over every pixel without a branch: a zero term
  // leaves each sum as it was).
  std::array<unsigned char, MAXBOX> use;
  std::array<float, MAXBOX> wt;
  const int poor_limit = nint(0.33f * in.msums[4]);
  auto sq_limit = [](float l) { return l >= 0 ? static_cast<double>(l) * l : -1.0; };
  const double lim1 = sq_limit(in.wdlim1), lim2 = sq_limit(in.wdlim2);
  const double outl2 = static_cast<double>(in.outl) * in.outl;

  for (;;) {
    // step 8: the sums of this fit
    wps = in.psums;
    int nexcl = 0;
    nfit = 0;
    const bool peakonly = in.peakonly, ovflag = in.ovflag, nullflag = in.nullflag;
    const int ovcut = in.ovcut;
    for (int k = 0; k < npix; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      const int lm = lmask[uk], v = box[k];
      const bool take = (lm != 0) & (!peakonly | (mask[k] == 1));
      const bool excl = (ovflag & (v > ovcut)) | (nullflag & (v <= nullpix)) | (ovl & (lm == 2));
      use[uk] = static_cast<unsigned char>(take ? (excl ? 2 : 1) : 0);
      nexcl += take & excl;
      nfit += take & !excl;
    }
    if (nexcl > 0)  // the peak's profile sums without the excluded pixels
      for (int k = 0; k < npix; ++k) {
        if (use[static_cast<std::size_t>(k)] != 2 || mask[k] <= 0) continue;
        const double ip = prof[k], p = fp[static_cast<std::size_t>(k)], q = fq[static_cast<std::size_t>(k)];
        wps[0] -= static_cast<float>(ip * p);
        wps[1] -= static_cast<float>(ip * q);
        wps[2] -= static_cast<float>(ip);
        wps[3] -= static_cast<float>(ip * ip);
      }
    // integer terms: their double sums are exact in any order
    const double mom = in.fullfit && !excl_any && !ovl ? 1.0 : 0.0;
    double svi = 0, sv2 = 0;
    pmp = pmq = 0;
    std::array<double, MAXBOX> pkv;  // values of the peak pixels of the fit, 0 elsewhere
    for (int k = 0; k < npix; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      pkv[uk] = use[uk] == 1 && mask[k] > 0 ? static_cast<double>(box[k]) : 0.0;
    }
#pragma omp simd reduction(+ : svi, sv2, pmp, pmq)
    for (int k = 0; k < npix; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      const double v = pkv[uk];
      svi += v * prof[k];
      sv2 += v * v;
      pmp += mom * v * fp[uk];
      pmq += mom * v * fq[uk];
    }
    double sII = 0, sIp = 0, sIq = 0, sI = 0, spp = 0, spq = 0, sp = 0, sqq = 0, sq = 0, sw = 0;
    std::array<double, 4> rhs{};
    if (in.weight) {
      // the weights: the variance of the model (plane + scaled profile);
      // selects, no branches, so that the loop is vectorised
      std::array<float, MAXBOX> on;  // 1 where the pixel takes a weight
      for (int k = 0; k < npix; ++k) {
        const auto uk = static_cast<std::size_t>(k);
        on[uk] = use[uk] == 1 && !(in.deconv && lmask[uk] < 0) ? 1.0f : 0.0f;
      }
#pragma omp simd
      for (int k = 0; k < npix; ++k) {
        const auto uk = static_cast<std::size_t>(k);
        const float fip = static_cast<float>(prof[k]);
        const float t = fip >= 0.0f ? fip * pscale : 0.0f;
        float v = A * fp[uk] + B * fq[uk] + C + t;
        v *= gain;
        const float w = v > 0.0f ? 1.0f / v : 0.0f;
        wt[uk] = on[uk] > 0.0f ? w : 0.0f;
      }
      // the normal sums, vectorised (summed in a different order: equal to
      // double rounding)
      double r0 = 0, r1 = 0, r2 = 0, r3 = 0;
#pragma omp simd reduction(+ : sII, sIp, sIq, sI, spp, spq, sp, sqq, sq, sw, r0, r1, r2, r3)
      for (int k = 0; k < npix; ++k) {
        const auto uk = static_cast<std::size_t>(k);
        const double w = wt[uk], ip = prof[k], p = fp[uk], q = fq[uk], v = box[k];
        const double wi = w * ip, wp = w * p, wq = w * q;
        sII += wi * ip;
        sIp += wi * p;
        sIq += wi * q;
        sI += wi;
        spp += wp * p;
        spq += wp * q;
        sp += wp;
        sqq += wq * q;
        sq += wq;
        sw += w;
        r0 += wi * v;
        r1 += wp * v;
        r2 += wq * v;
        r3 += w * v;
      }
      rhs = {r0, r1, r2, r3};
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
      return;
    }

    // step 10: the weighted fit (normal matrix of K, A, B, C, column by column)
    const std::array<double, 16> M{sII, sIp, sIq, sI, sIp, spp, spq, sp, sIq, spq, sqq, sq, sI, sp, sq, sw};
    swipp = M[0];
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
    a[13] = static_cast<float>(K * (in.peakonly ? in.psums[2] : in.scalesums[2]));

    // step 11: residuals and poor-fit flags
    swdelsq = 0;
    peakres = 0;
    int nnew = 0;
    const int nbefore = out.poorfit.count();
    std::array<double, MAXBOX> pkon;  // 1 for the peak pixels of the fit
    for (int k = 0; k < npix; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      pkon[uk] = use[uk] == 1 && mask[k] > 0 ? 1.0 : 0.0;
    }
#pragma omp simd reduction(+ : swdelsq, peakres)
    for (int k = 0; k < npix; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      const double model = Ap * fp[uk] + Bp * fq[uk] + Cp + K * prof[k];
      const double d = box[k] - model;
      const double w = wt[uk];
      swdelsq += w * d * d;
      peakres += pkon[uk] * (d * d);
    }
    for (int k = 0; k < npix; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      if (use[uk] != 1 || mask[k] <= 0) continue;
      const double model = Ap * fp[uk] + Bp * fq[uk] + Cp + K * prof[k];
      const double d = box[k] - model;
      const double wd2 = wt[uk] * d * d;
      // deviations compared squared: R > L is R^2 > L^2 for L >= 0
      const double R2 = wd2 > 0 ? wd2 : 0.0;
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
  if (dbg)
    env.u.msgf(" Final values in ASPOT on returning from INTEG2 %12.1f%12.1f%10.2f%12.1f%12.1f",
               a[1], a[2], a[3], a[13], a[16]);
}

void FITDUMP(KernelEnv& env, const int* box, const int* prof, const Raster& r, const int* mask, const Sums4& psums,
             const Sums4& scalesums, const PixList* outliers, const PixList* overlap, const PixList* poorfit,
             bool nonrej, bool peakonly, const Aspot& a) {
  auto& u = env.u;
  const int n = r.npix(), hx = r.NX / 2, hy = r.NY / 2;
  const float total = nonrej && !peakonly ? scalesums[2] : psums[2];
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
      const float model = env.GAIN * (plane + static_cast<float>(sp[uk]));
      const float w = model > 0.0f ? 1.0f / model : 0.0f;
      dev[uk] = nint(std::sqrt(w) * static_cast<float>(diff[uk]));
    }
  int mx = 0;
  auto dump = [&](const std::string& title, const int* v) {
    u.msg(title);
    FLAGDUMP(u, v, r.NX, r.NY, 1, mask, outliers, overlap, poorfit, mx);
  };
  dump(" Original pixel values", box);
  dump(" Background substracted values", sub.data());
  dump(control::strf(" Scaled PROFILE ,Scale Factor = %10.5f", scale), sp.data());
  dump(" Difference, (Pixel value - Scale*Prof)", diff.data());
  dump(" SQRT(W*DELSQ)", dev.data());
}

}  // namespace rav::integrate
