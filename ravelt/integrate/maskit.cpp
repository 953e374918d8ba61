/*
 * Works out covered pixels one strip (a column of areas) at a time, relying on the coordinate list
 * being sorted by rising X. Entering a strip sets up its areas' masks and free flags, the pair
 * loop counts separations and clears flags, and leaving the strip turns the flags into pixel lists
 * and background sums in `out`. AreaWork carries an area through these stages. An area's results
 * hold for the call just where `done` is set.
 */
#include "maskit.hpp"

#include <cstdlib>
#include <memory>
#include <vector>

#include "getbox.hpp"
#include "ravelt/core/units.hpp"
#include "prprof.hpp"
#include "setmask.hpp"

namespace rav::integrate {

namespace {

// One area's state while its strip is open. `mask` changes its role: it holds the trimmed raster
// while pairs are collected and the untrimmed one once finish_strip has rebuilt it, so no pair may
// be marked after that.
struct AreaWork {
  SeparationTable seps;
  std::array<int, MAXBOX> mask{};
  std::array<unsigned char, MAXBOX> free{};  // overlap flags: 1 free, 0 covered
  geometry::Raster r;
  bool in_use = false;
};

}  // namespace

void MASKIT(KernelEnv& env, int mode, const CoordList& c, const ProfileLayout& lay,
            const ProfileStore& st, MaskitOut& out) {
  auto& u = env.u;
  const bool debug = u.debug(DEBUG_MASK);
  const auto& rs = env.set.raster;
  // Counts start at 1 and are compared for equality, so a NOVERLAP of 0 has to be raised to 1 or
  // no separation would match it.
  const int trim = rs.TRIM, nover = std::max(1, rs.NOVERLAP);
  auto rims = [&](int k, bool trimmed) {
    geometry::Raster r{lay.NX[static_cast<std::size_t>(k)], lay.NY[static_cast<std::size_t>(k)],
                       rs.NC, rs.NRX, rs.NRY};
    const auto& A = st.area[static_cast<std::size_t>(k)];
    if (mode != 1 && A.optNC > 0) {
      r.NC = A.optNC;
      r.NRX = A.optNRX;
      r.NRY = A.optNRY;
    }
    // A wider rim means a smaller peak. NX and NY stay as they are, so trimmed and untrimmed masks
    // share one pixel numbering.
    if (trimmed) {
      r.NC += trim;
      r.NRX += trim;
      r.NRY += trim;
    }
    return r;
  };
  // 27 entries of about 7500 bytes come to some 200 kB, held on the heap and indexed by area
  // number, which starts at 1.
  auto work = std::make_unique<std::array<AreaWork, NPROFSLOTS + 1>>();
  // pqsums and pqinv are not reset here, so after the call they belong to this image just where
  // `done` is true.
  for (int k = 0; k <= NPROFSLOTS; ++k) {
    out.overflow[static_cast<std::size_t>(k)] = false;
    out.rejbg[static_cast<std::size_t>(k)].clear();
    out.rejpk[static_cast<std::size_t>(k)].clear();
    out.done[static_cast<std::size_t>(k)] = false;
    out.seps[static_cast<std::size_t>(k)].clear();
  }
  const float f = lay.scale;
  const int n = c.size();
  auto px = [&](int i) { return nint(static_cast<float>(c.X[static_cast<std::size_t>(i)]) * f); };
  auto py = [&](int i) { return nint(static_cast<float>(c.Y[static_cast<std::size_t>(i)]) * f); };
  int strip = 0;
  auto finish_strip = [&](int col) {
    for (int row = 1; row < lay.NYLINES; ++row) {
      const int k = lay.boxnum[static_cast<std::size_t>(col)][static_cast<std::size_t>(row)];
      if (k < 1 || k > lay.NPBOX) continue;
      auto& w = (*work)[static_cast<std::size_t>(k)];
      if (!w.in_use || out.overflow[static_cast<std::size_t>(k)]) continue;
      // npix - 1 - i is the pixel at (-p, -q). The pair loop sees a pair from its first spot
      // alone, so a neighbour at (12, 3) also stands for one at (-12, -3), whose pixels the
      // mirroring adds.
      const int npix = w.r.npix();
      // a: point symmetry of the flags
      for (int i = 0; i < npix; ++i)
        if (!w.free[static_cast<std::size_t>(i)] || !w.free[static_cast<std::size_t>(npix - 1 - i)])
          w.free[static_cast<std::size_t>(i)] = w.free[static_cast<std::size_t>(npix - 1 - i)] = 0;
      // b: the mask without the trim
      const geometry::Raster r = rims(k, false);
      build_mask(w.mask.data(), r);
      // c: the lists
      auto& bg = out.rejbg[static_cast<std::size_t>(k)];
      auto& pk = out.rejpk[static_cast<std::size_t>(k)];
      bool full = false;
      for (int i = 0; i < npix && !full; ++i) {
        if (w.free[static_cast<std::size_t>(i)]) continue;
        PixList& l = w.mask[static_cast<std::size_t>(i)] == 1 ? pk : bg;
        if (l.count() >= NREJLIST) {
          if (!out.lenient) too_many_rejected(env);
          full = true;
          break;
        }
        l[l.count() + 1] = i + 1;
        l[0] += 1;
      }
      // A partly filled list would pass for a complete one, so both are emptied and `done` stays
      // false.
      if (full) {
        bg.clear();
        pk.clear();
        out.overflow[static_cast<std::size_t>(k)] = true;
        continue;
      }
      // d
      if (mode == 3 && pk.count() > 0 && env.warn) env.warn->on[1] = true;
      // e: background sums over the free background pixels
      Sums6& pq = out.pqsums[static_cast<std::size_t>(k)];
      pq.fill(0.0f);
      int idx = 0;
      // `idx` follows the mask's storage order, q fastest. The sides must be odd: 21 gives p from
      // -10 to 10, which is 21 columns, while 20 would give 21 as well and run past the box.
      for (int p = -r.NX / 2; p <= r.NX / 2; ++p)
        for (int q = -r.NY / 2; q <= r.NY / 2; ++q, ++idx)
          if (w.mask[static_cast<std::size_t>(idx)] == -1 && w.free[static_cast<std::size_t>(idx)])
            add_pq(pq, static_cast<float>(p), static_cast<float>(q));
      PQINV(pq, out.pqinv[static_cast<std::size_t>(k)]);
      out.done[static_cast<std::size_t>(k)] = true;
      out.seps[static_cast<std::size_t>(k)] = w.seps;
      if (debug) {
        u.msgf(" Box%4d raster%4d%4d%4d%4d%4d rejected background pixels%5d rejected peak pixels%5d", k, r.NX, r.NY,
               r.NC, r.NRX, r.NRY, bg.count(), pk.count());
        list_pqsums(u, pq, out.pqinv[static_cast<std::size_t>(k)]);
      }
    }
  };
  // 7: the separations of each area of a strip
  auto list_separations = [&](int col) {
    for (int row = 1; row < lay.NYLINES; ++row) {
      const int k = lay.boxnum[static_cast<std::size_t>(col)][static_cast<std::size_t>(row)];
      if (k < 1 || k > lay.NPBOX || !(*work)[static_cast<std::size_t>(k)].in_use) continue;
      const auto& seps = (*work)[static_cast<std::size_t>(k)].seps;
      u.msgf(" For Y-index%4d Box number%4d there are%4d different separations as below", row, k,
             static_cast<int>(seps.size()));
      u.msg("  IDX  IDY Number");
      for (const Separation& sp : seps) u.msgf("%5d%5d%7d", sp.idx, sp.idy, sp.count);
    }
  };
  for (int i = 0; i < n; ++i) {
    const int x = px(i), y = py(i);
    int NX = 0, NY = 0, B = 0;
    GETBOX(env, lay, x, y, NX, NY, B);
    const int col = lay.column(B);
    if (col != strip) {
      if (strip != 0) finish_strip(strip);
      // Flags start afresh here but the separation counts do not, so a strip must not come back
      // later in the list; the order by X is what keeps its reflections together.
      strip = col;
      for (int row = 1; row < lay.NYLINES; ++row) {
        const int k = lay.boxnum[static_cast<std::size_t>(col)][static_cast<std::size_t>(row)];
        if (k < 1 || k > lay.NPBOX || !lay.genuine[static_cast<std::size_t>(k)]) continue;
        auto& w = (*work)[static_cast<std::size_t>(k)];
        w.r = rims(k, true);
        build_mask(w.mask.data(), w.r);
        w.free.fill(1);
        w.in_use = true;
      }
    }
    auto& w = (*work)[static_cast<std::size_t>(B)];
    if (!w.in_use) continue;
    const geometry::Raster own = mode == 1 ? rims(B, true) : rims(B, false);
    const int hx = NX / 2, hy = NY / 2;
    // A neighbour's peak extends hx - NRX to either side of its centre, so it touches this box up
    // to a distance of 2 hx - NRX. For NX = 21 and NRX = 3 that is 17, where the peak begins at p
    // = 10, the last column.
    const int reachx = 2 * hx - own.NRX, reachy = 2 * hy - own.NRY;
    for (int j = i + 1; j < n; ++j) {
      const int idx = px(j) - x;
      if (idx > reachx) break;
      const int idy = py(j) - y;
      if (std::abs(idy) > reachy) continue;
      Separation* found = nullptr;
      for (auto& s : w.seps)
        if (s.idx == idx && s.idy == idy) found = &s;
      if (found) {
        ++found->count;
      } else {
        if (static_cast<int>(w.seps.size()) >= MAXSEP && out.lenient) {
          out.overflow[static_cast<std::size_t>(B)] = true;
          break;
        }
        if (static_cast<int>(w.seps.size()) >= MAXSEP) {
          u.msg(" *** FATAL ERROR IN MASKIT ***");
          u.msg(" More than 200 different separations ");
          u.msg(" Try defining more standard profile areas using PROFILE XLINES, YLINES");
          env.fatal();
        }
        w.seps.push_back({idx, idy, 1});
        found = &w.seps.back();
        if (debug)
          u.msgf(" New separation with IDX=%4d IDY=%4d due to%3d reflections with record numbers%7d%7d", idx, idy, 2,
                 c.R[static_cast<std::size_t>(i)], c.R[static_cast<std::size_t>(j)]);
      }
      // step 5: the separation masks once it is frequent enough
      if (found->count != nover) continue;
      // Reached once per separation, when its count equals nover: with 3, the first two pairs are
      // just counted, the third marks the pixels and later ones change nothing.
      const int ny = w.r.NY, whx = w.r.NX / 2, why = w.r.NY / 2;
      for (int p = -whx; p <= whx; ++p)
        for (int q = -why; q <= why; ++q) {
          // (sp, sq) is the same pixel seen from the neighbour's centre: for idx = 12, p = 5 is
          // its column -7. The neighbour is given this area's own mask.
          const int sp = p - idx, sq = q - idy;
          if (std::abs(sp) > whx || std::abs(sq) > why) continue;
          if (w.mask[static_cast<std::size_t>((sp + whx) * ny + (sq + why))] == 1)
            w.free[static_cast<std::size_t>((p + whx) * ny + (q + why))] = 0;
        }
    }
  }
  if (strip != 0) {
    if (debug) list_separations(strip);
    finish_strip(strip);
  }
  // 8: each area's mask with the pixels its neighbours cover
  if (!debug) return;
  std::vector<int> slot(static_cast<std::size_t>(MAXBOX));
  for (int k = 1; k <= lay.NPBOX; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    if (!out.done[kk]) continue;
    const geometry::Raster r = rims(k, false);
    build_mask(slot.data(), r);
    u.msgf(" Raster for box%4d%4d%4d%4d%4d%4d rejected background pixels%5d rejected peak pixels%5d", k, r.NX, r.NY,
           r.NC, r.NRX, r.NRY, out.rejbg[kk].count(), out.rejpk[kk].count());
    PROFPRT(u, slot.data(), r.NX, r.NY, out.rejbg[kk], out.rejpk[kk]);
  }
}

}  // namespace rav::integrate
