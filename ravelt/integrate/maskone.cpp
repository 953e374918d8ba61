/*
 * Decides for one reflection at a time which pixels of its box lie under neighbouring peaks, and
 * sums the background that is left. MASKONE finds the reflection and its neighbours in the sorted
 * list, OVLMARK writes the owners, and FREESUMS and PQINV turn the free pixels into sums and their
 * inverse; these stand if enough pixels are free. Otherwise the neighbours' peaks are trimmed in
 * steps, the weakest ones furthest. MaskOneState carries the search positions from call to call,
 * so calls must follow the list's order in X and begin with mode 0 for a new image.
 */
#include "maskone.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ravelt/core/units.hpp"
#include "prprof.hpp"
#include "setmask.hpp"

namespace rav::integrate {

// A count outside 0 to MAXREFL gives an empty list after passing over the next record; MASKONE
// then stops because it cannot find its reflection.
void read_coords(ScratchFile& f, CoordList& c) {
  std::int32_t n = 0;
  f.read(&n, sizeof n);
  if (n < 0 || n > MAXREFL) {
    f.skip();
    n = 0;
  }
  std::vector<std::int32_t> t(static_cast<std::size_t>(3 * n));
  if (n > 0) f.read(t.data(), t.size() * sizeof(std::int32_t));
  c.X.resize(static_cast<std::size_t>(n));
  c.Y.resize(static_cast<std::size_t>(n));
  c.R.resize(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    c.X[i] = t[3 * i];
    c.Y[i] = t[3 * i + 1];
    c.R[i] = t[3 * i + 2];
  }
}

void write_coords(ScratchFile& f, const CoordList& c) {
  const std::int32_t n = c.size();
  f.write(&n, sizeof n);
  std::vector<std::int32_t> t;
  t.reserve(static_cast<std::size_t>(3 * n));
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    t.push_back(c.X[i]);
    t.push_back(c.Y[i]);
    t.push_back(c.R[i]);
  }
  f.write(t.data(), t.size() * sizeof(std::int32_t));
}

// Clipping p and q to the box keeps the owner index in range. With hx = 10, idx = 12 and ex = 7, p
// runs from 5 to 10, the neighbour's own columns -7 to -2. A negative ex or ey marks nothing.
void OVLMARK(const int* mask, int hx, int hy, int idx, int idy, int ex, int ey, int mark,
             int* owner) {
  const int ny = 2 * hy + 1;
  for (int p = std::max(-hx, idx - ex); p <= std::min(hx, idx + ex); ++p)
    for (int q = std::max(-hy, idy - ey); q <= std::min(hy, idy + ey); ++q) {
      const int sp = p - idx, sq = q - idy;  // the neighbour's own pixel
      if (std::abs(sp) > hx || std::abs(sq) > hy) continue;
      if (mask[(sp + hx) * ny + (sq + hy)] != 1) continue;
      int& o = owner[(p + hx) * ny + (q + hy)];
      // Replacing the first mark takes a shared pixel away from the first neighbour's own ones, so
      // step 10 of MASKONE leaves it out of that neighbour's mean.
      o = (o == 0) ? mark : 100;
    }
}

// Without a box the values count as 0, but `pq` is still formed, since it depends on positions
// alone.
void FREESUMS(const int* mask, const int* owner, const int* box, int hx, int hy, Sums6& pq,
              std::array<float, 3>& spqod) {
  pq.fill(0.0f);
  spqod.fill(0.0f);
  int k = 0;
  for (int p = -hx; p <= hx; ++p)
    for (int q = -hy; q <= hy; ++q, ++k) {
      if (mask[k] != -1 || owner[k] != 0) continue;
      const float fp = static_cast<float>(p), fq = static_cast<float>(q), v = static_cast<float>(box ? box[k] : 0);
      add_pq(pq, fp, fq);
      spqod[0] += v * fp;
      spqod[1] += v * fq;
      spqod[2] += v;
    }
}

void too_many_rejected(KernelEnv& env) {
  auto& u = env.u;
  u.msg(" ****** FATAL ERROR ******");
  u.msgf(" More than %4d Background pixels rejected due to overlap of neighbouring", NREJLIST + 2);
  u.msg(" spots. Check that the minimum  allowed spot separation (SEPARATION keyword)");
  u.msg(" is appropriate for this image...problems will arise if these values are");
  u.msg(" too small. Otherwise reduce the overall size of the measurement box");
  u.msg(" (PROFILE RATIO) or stop its optimisation (PROFILE FIXBOX), or change the");
  u.msg(" parameter NREJMAX and recompile.");
  env.fatal();
}

void list_pqsums(rav::core::Units& u, const Sums6& pq, const Mat9& inv) {
  u.msgf(" PQSUMS  %10.1f%10.1f%10.1f%10.1f%10.1f%10.1f", pq[0], pq[1], pq[2], pq[3], pq[4], pq[5]);
  u.msgf(" PQSUMINV%10.5f%10.5f%10.5f%10.5f%10.5f%10.5f%10.5f%10.5f%10.5f", inv[0], inv[1], inv[2], inv[3],
         inv[4], inv[5], inv[6], inv[7], inv[8]);
}

namespace {

// Appends pixel k (0-based) to the covered pixels' list of its kind.
void list_covered(KernelEnv& env, const int* mask, int k, PixList& rejbg, PixList& rejpk) {
  PixList& l = mask[k] == 1 ? rejpk : rejbg;
  if (l.count() >= NREJLIST) too_many_rejected(env);
  l[l.count() + 1] = k + 1;
  l[0] += 1;
}

}  // namespace

// Returns after step 8, from step 9 when trimming cannot free enough pixels, or at the end with
// trimmed marks. In each case st.owner, the two lists and the sums describe the same set of marks.
void MASKONE(KernelEnv& env, MaskOneState& st, const CoordList& c, int mode, int X, int Y, int R,
             const geometry::Raster& r, float scale, PixList& rejbg, PixList& rejpk, Sums6& pqsums,
             Mat9& pqinv, const int* box, const MaskOneWho* who, bool dbg) {
  auto& u = env.u;
  const int n = c.size();
  const int trim = env.set.raster.TRIM;
  auto px = [&](int i) { return nint(static_cast<float>(c.X[static_cast<std::size_t>(i - 1)]) * scale); };
  auto py = [&](int i) { return nint(static_cast<float>(c.Y[static_cast<std::size_t>(i - 1)]) * scale); };
  // step 1; DEBUG MASK lists the image's first n reflections (n its count)
  const bool debug = u.debug(DEBUG_MASK);
  const int nlist = u.DEBUGLEVEL[static_cast<std::size_t>(DEBUG_MASK)];
  if (mode == 0) {
    st.ISTART = st.JSTART = 1;
    st.ncalls = 0;
    if (debug) {
      u.msgf(" MASKONE mode%3d", mode);
      u.msgf(" Number of reflections from file COORD%7d", n);
      u.msgf(" ITRIM=%3d NOVERLAP=%3d", trim, env.set.raster.NOVERLAP);
      u.msg(" LIST OF FIRST RECORDS");
      for (int i = 1; i <= std::min(n, nlist); ++i)
        u.msgf("%6d%8d%8d%8d", i, c.X[static_cast<std::size_t>(i - 1)], c.Y[static_cast<std::size_t>(i - 1)],
               c.R[static_cast<std::size_t>(i - 1)]);
    }
  }
  ++st.ncalls;
  const bool list = debug && st.ncalls <= nlist;
  if (debug && st.ncalls <= nlist + 1) {
    const MaskOneWho w = who ? *who : MaskOneWho{};
    u.msgf(" Testing reflection%4d%4d%4d record %7d Pixel coords%6d%6d Flag%4d", w.h, w.k, w.l, R, X, Y, w.flag);
    u.msgf(" ISTART%6d JSTART%6d raster%4d%4d%4d%4d%4d", st.ISTART, st.JSTART, r.NX, r.NY, r.NC, r.NRX, r.NRY);
  }
  // step 2: the trimmed raster of the neighbours' peaks
  const int hx = r.NX / 2, hy = r.NY / 2;
  const int nrx = r.NRX + trim, nry = r.NRY + trim;
  // With NX = 21, NRX = 3 and TRIM = 1 a peak extends ex = 6 from its centre and matters up to
  // reachx = 16, where it just covers p = 10.
  const int reachx = 2 * hx - nrx, reachy = 2 * hy - nry;
  const int ex = hx - nrx, ey = hy - nry;
  // step 3: the reflection in the list (the second copy of a summed partial
  // carries its number positive, the list the partial's negative one)
  int me = 0;
  for (int i = std::max(1, st.ISTART); i <= n; ++i)
    if (std::abs(c.R[static_cast<std::size_t>(i - 1)]) == std::abs(R)) {
      me = i;
      break;
    }
  if (me == 0) {
    u.msg(" ***** FATAL ERROR *****");
    u.msgf(" Cannot find record%7d in COORD file, ISTART=%6d NTOT=%6d", R, st.ISTART, n);
    u.msg(" The most common reason for this error is running two jobs simultaneously in the same directory.");
    u.msg(" If you want to do this, and are using the \"SEPARATION CLOSE\" option, you MUST assign the");
    u.msg(" logical filename COORDS to a unique file for each job in the ipravelt command line.");
    u.msg(" eg: ipravelt COORDS job1.coords SUMMARY job1.sum   SPOTOD job1.spotod << eof-rav");
    env.fatal();
  }
  // The next search has to start early enough for a reflection one pixel lower in X. With list
  // pixels 97, 98, 99, 100, 100 and the fifth entry found, the loop steps back to the 99 and the
  // line after it to the 98.
  st.ISTART = me;
  while (st.ISTART > 1 && px(st.ISTART - 1) >= X - 1) --st.ISTART;
  if (st.ISTART > 1) --st.ISTART;
  // step 4
  if (std::abs(px(me) - X) > 1 || std::abs(py(me) - Y) > 1) {
    u.msg(" *****ERROR *****");
    u.msgf(" Pixel coords do not match for record%7d", R);
    u.msgf(" Input coords%6d%6d coords from file COORD%6d%6d ISTART%6d NTOT%6d", X, Y, px(me), py(me), st.ISTART, n);
    env.fatal();
  }
  // step 5
  std::array<int, MAXBOX> mask;
  // One untrimmed mask serves twice: it sorts this box's pixels into peak and background, and,
  // shifted, it gives the neighbours' peaks, which OVLMARK narrows to ex and ey.
  build_mask(mask.data(), r);
  const int npix = r.npix();
  std::fill(st.owner.begin(), st.owner.begin() + npix, 0);
  // step 6: the neighbours
  st.seps.clear();
  int first_behind = 0;
  for (int j = std::max(1, st.JSTART); j <= n; ++j) {
    if (j == me) continue;
    const int idx = px(j) - X, idy = py(j) - Y;
    if (idx < -reachx) {
      first_behind = j;
      continue;
    }
    if (idx > reachx) break;
    if (std::abs(idy) > reachy) continue;
    if (static_cast<int>(st.seps.size()) >= MAXSEP) {
      u.msg(" *** FATAL ERROR IN MASKONE ***");
      u.msg(" More than 200 different separations ");
      u.msg(" Try defining more standard profile areas using PROFILE XLINES, YLINES");
      env.fatal();
    }
    st.seps.push_back({idx, idy, j});
    // The size is taken after the push, so marks start at 1 and 0 keeps meaning free; mark m
    // stands for st.seps[m - 1].
    OVLMARK(mask.data(), hx, hy, idx, idy, ex, ey, static_cast<int>(st.seps.size()), st.owner.data());
    if (list)
      u.msgf(" New separation with IDX=%4d IDY=%4d due to record number%7d", idx, idy,
             c.R[static_cast<std::size_t>(j - 1)]);
  }
  if (first_behind > 0) {
    // `first_behind` ends as the last entry out of reach on the low side. Walking back over
    // entries within a pixel of it leaves room for a next X that is one pixel lower.
    st.JSTART = first_behind;
    while (st.JSTART > 1 && px(st.JSTART - 1) >= px(first_behind) - 1) --st.JSTART;
  }
  // step 7
  const int nsep = static_cast<int>(st.seps.size());
  if (list) {
    u.msgf(" There are%4d different separations as below", nsep);
    u.msg("  IDX  IDY Record");
    for (const auto& sp : st.seps)
      u.msgf("%5d%5d%7d", sp[0], sp[1], c.R[static_cast<std::size_t>(sp[2] - 1)]);
  }
  // step 8: the lists and sums
  rejbg.clear();
  rejpk.clear();
  for (int k = 0; k < npix; ++k)
    if (st.owner[static_cast<std::size_t>(k)] != 0) list_covered(env, mask.data(), k, rejbg, rejpk);
  if (mode == 3 && rejpk.count() > 0 && env.warn) env.warn->on[1] = true;
  std::array<float, 3> spqod;
  FREESUMS(mask.data(), st.owner.data(), box, hx, hy, pqsums, spqod);
  PQINV(pqsums, pqinv);
  if (list) {
    u.msgf(" Raster parameters%4d%4d%4d%4d%4d", r.NX, r.NY, r.NC, r.NRX, r.NRY);
    u.msgf(" Number rejected background pixels%5d Number rejected peak pixels%5d", rejbg.count(), rejpk.count());
    list_pqsums(u, pqsums, pqinv);
    PROFPRT(u, mask.data(), r.NX, r.NY, rejbg, rejpk);
  }
  // step 9: too few free background pixels: the neighbours' peaks trimmed
  const float need = static_cast<float>(env.set.reject.NBGMIN) * env.set.background.RECLEVEL;
  if (pqsums[5] > need || st.seps.empty()) return;
  std::array<int, MAXBOX> jmask, tmask;
  Sums6 tpq{};
  int t = 0;
  // Widens the rims by one pixel per pass until enough background is free. For NX = 21 and NRX =
  // 3, t can reach 6, a peak of 3 columns; at 7 only 1 would be left and the attempt ends. The
  // trial marks and sums are local, so that return leaves the results of step 8 untouched.
  for (t = 1;; ++t) {
    const geometry::Raster tr{r.NX, r.NY, r.NC + t, r.NRX + t, r.NRY + t};
    if (r.NX - 2 * tr.NRX < 3 || r.NY - 2 * tr.NRY < 3) return;  // the step-8 lists stand
    std::fill(jmask.begin(), jmask.begin() + npix, 0);
    for (int i = 0; i < nsep; ++i) {
      const auto& sp = st.seps[static_cast<std::size_t>(i)];
      OVLMARK(mask.data(), hx, hy, sp[0], sp[1], hx - tr.NRX, hy - tr.NRY, i + 1, jmask.data());
      if (dbg)
        u.msgf(" I=%4d IDX%4d IDY%4d ISEPX%4d ISEPY%4d KRAS%4d", i + 1, sp[0], sp[1], hx - tr.NRX, hy - tr.NRY, t);
    }
    // The spot's own peak is trimmed alike for this trial count; step 13 goes back to the
    // untrimmed mask.
    build_mask(tmask.data(), tr);
    FREESUMS(tmask.data(), jmask.data(), box, hx, hy, tpq, spqod);
    if (list) {
      // (the words "number" and "of" run together as the listing has always had them)
      u.msgf(" Spot has%4d overlapping spots, original numberof background pixels%6.0f after trimming %6.0f"
             " trim now%3d",
             nsep, pqsums[5], tpq[5], t);
      int mx = 0;
      u.msg(" Array LMASK follows");
      BOXDUMP(u, st.owner.data(), r.NX, r.NY, 1, mx);
      mx = 0;
      u.msg(" Array JMASK");
      BOXDUMP(u, jmask.data(), r.NX, r.NY, 1, mx);
    }
    if (tpq[5] >= need) break;
  }
  // step 10: the overlapping spots ranked by their mean signal on their own pixels
  Mat9 tinv{};
  PQINV(tpq, tinv);
  // Least-squares plane A p + B q + C through the free pixels of the last trial. C is the
  // background level at the box centre and is used again in step 11.
  const float A = tinv[0] * spqod[0] + tinv[3] * spqod[1] + tinv[6] * spqod[2];
  const float B = tinv[1] * spqod[0] + tinv[4] * spqod[1] + tinv[7] * spqod[2];
  const float C = tinv[2] * spqod[0] + tinv[5] * spqod[1] + tinv[8] * spqod[2];
  std::vector<int> ns(static_cast<std::size_t>(nsep), 0), msig(static_cast<std::size_t>(nsep), 0);
  for (int i = 0; i < nsep; ++i) {
    // Takes the pixels that the trim wins back from this neighbour: marked as its own in step 6,
    // free now, and background under the trimmed mask.
    int sum = 0, cnt = 0, k = 0;
    for (int p = -hx; p <= hx; ++p)
      for (int q = -hy; q <= hy; ++q, ++k)
        if (tmask[static_cast<std::size_t>(k)] == -1 && st.owner[static_cast<std::size_t>(k)] == i + 1 &&
            jmask[static_cast<std::size_t>(k)] == 0) {
          ++cnt;
          // an integer sum: the running total is truncated toward zero after each pixel
          sum = static_cast<int>(static_cast<float>(sum) + static_cast<float>(box ? box[k] : 0) -
                                 (A * static_cast<float>(p) + B * static_cast<float>(q) + C));
        }
    ns[static_cast<std::size_t>(i)] = cnt;
    // The division truncates: a sum of 47 over 10 pixels gives 4. A neighbour with no such pixel
    // gets 100000, which sorts it towards the strong end.
    msig[static_cast<std::size_t>(i)] = cnt > 0 ? sum / cnt : 100000;
  }
  std::vector<int> order(static_cast<std::size_t>(nsep));
  for (int i = 0; i < nsep; ++i) order[static_cast<std::size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    return msig[static_cast<std::size_t>(x)] < msig[static_cast<std::size_t>(y)];
  });
  auto m_at = [&](int i) { return msig[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])]; };
  // step 11: how many of the weakest are trimmed
  int kt = nsep, total = 0;
  for (int i = 0; i < nsep; ++i) {
    total += ns[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])];
    // With 30, 20 and 25 pixels in rank order and a need of 45, the total passes it at the second
    // neighbour, so kt starts at 2.
    if (total > nint(need)) {
      kt = i + 1;
      while (kt < nsep) {
        // The next neighbour joins if its mean lies less than three standard deviations of the
        // counts above the one before: GAIN 1, mk 0 and C 100 allow a rise below 30. The floor of
        // 0.001 keeps the square root real when the level is negative.
        const float mk = static_cast<float>(m_at(kt - 1)), mn = static_cast<float>(m_at(kt));
        const float base = mk + C < 0 ? 0.001f : mk + C;
        if (list) u.msgf(" NREJS=%5d test spot%4d against%4d", total, kt + 1, kt);
        if (mn - mk < 3.0f * std::sqrt(env.GAIN * base)) ++kt;
        else break;
      }
      break;
    }
  }
  if (list) {
    u.msgf(" Background plane constants%10.3f%10.3f%10.3f", A, B, C);
    u.msgf(" Number of spots to be trimmed%4d", kt);
    u.msg(" Number of pixels and mean signal for each overlapping spot");
    for (int i = 0; i < nsep; ++i)
      u.msgf("%5d%6d%8d", i + 1, ns[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])], m_at(i));
  }
  // step 12: the weakest with the last trim, the others with one less
  std::fill(jmask.begin(), jmask.begin() + npix, 0);
  for (int i = 0; i < nsep; ++i) {
    const int j = order[static_cast<std::size_t>(i)];
    const auto& sp = st.seps[static_cast<std::size_t>(j)];
    // For t = 1 the stronger neighbours get tt = 0, the untrimmed peak. The marks written here are
    // ranks, so from now on they no longer point into st.seps as those of step 6 do.
    const int tt = i < kt ? t : t - 1;
    OVLMARK(mask.data(), hx, hy, sp[0], sp[1], hx - (r.NRX + tt), hy - (r.NRY + tt), i + 1,
            jmask.data());
    if (list) u.msgf(" I=%4d J=%4d IDX%4d IDY%4d trim%3d", i + 1, j + 1, sp[0], sp[1], tt);
  }
  // step 13: sums and lists from the final marks
  FREESUMS(mask.data(), jmask.data(), box, hx, hy, pqsums, spqod);
  PQINV(pqsums, pqinv);
  rejbg.clear();
  rejpk.clear();
  for (int k = 0; k < npix; ++k) {
    st.owner[static_cast<std::size_t>(k)] = jmask[static_cast<std::size_t>(k)];
    if (jmask[static_cast<std::size_t>(k)] != 0) list_covered(env, mask.data(), k, rejbg, rejpk);
  }
  if (list) {
    u.msgf(" Final number of background pixels%6.0f", pqsums[5]);
    list_pqsums(u, pqsums, pqinv);
    u.msgf(" Number rejected background pixels%5d", rejbg.count());
    u.msgf(" Number rejected peak pixels%5d", rejpk.count());
    u.msg(" modified mask");
    int mx = 0;
    BOXDUMP(u, jmask.data(), r.NX, r.NY, 1, mx);
  }
}

}  // namespace rav::integrate
