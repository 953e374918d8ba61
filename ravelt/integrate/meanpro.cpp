/*
 * Averages the profile of area K with those of neighbouring areas, weighting pixels by the number
 * of reflections behind them. Two tries share `work` and MeanproState: the first starts from the
 * area's own stored values and adds the neighbours in slots 2 to 5; the second needs both as the
 * first left them, undoes its levelling and adds slots 6 to 9. Each try ends by levelling the sums
 * to a common mean count. The profile store is read, not changed, and the result stays in `work`.
 */
#include "meanpro.hpp"

#include <algorithm>
#include <cstdlib>

#include "ravelt/core/units.hpp"

namespace rav::integrate {

void MEANPRO(KernelEnv& env, MeanproState& ms, int* work, const ProfileLayout& lay,
             const ProfileStore& st, int K, int ntry, int& largest, int& smallest) {
  const auto kk = static_cast<std::size_t>(K);
  const auto& A = st.area[kk];
  const int nx = lay.NX[kk], ny = lay.NY[kk], n = nx * ny;
  // step 1, 2
  largest = 0;
  smallest = 99999;
  float scale = 1.0f, odmin = 0.0f;
  if (ntry == 1) {
    ms.nref = A.NREF;
    ms.nover = A.noverload;
    ms.nweak = A.nweak;
    ms.bgtotal = A.bgtotal;
    std::fill(ms.IFLAG.begin(), ms.IFLAG.begin() + n, A.NREF);
    scale = A.scalefac;
    odmin = A.offset;
  }
  // step 3: back to (background-subtracted) sums
  const bool dbg = env.u.debug(DEBUG_MEAN);
  if (ms.nref != 0) {
    if (dbg) env.u.msgf(" IPASS=%2d SCALE=%10.4f ODMIN=%10.2f XMULT=%s", ntry, scale, odmin, ntry == 2 ? " per pixel" : " 1.0");
    for (int k = 0; k < n; ++k) {
      // The second try reverses step 6 of the first: a pixel levelled by mean / IFLAG is
      // multiplied by IFLAG / mean. In the first try the factor is 1 and the area's own scale and
      // offset are taken out instead.
      const float mult = (ntry == 2 && ms.mean != 0.0f) ? static_cast<float>(ms.IFLAG[static_cast<std::size_t>(k)]) / ms.mean : 1.0f;
      work[k] = nint((static_cast<float>(work[k]) / (scale != 0.0f ? scale : 1.0f) + odmin) * mult);
      if (dbg && k < 19) env.u.msgf(" K,XMULT,OD(K)%5d%10.4f%8d", k + 1, mult, work[k]);
    }
    if (dbg) {
      env.u.msg(" Original ods, but background subtracted");
      int mx = 0;
      BOXDUMP(env.u, work, nx, ny, 1, mx);
    }
  }
  // step 4: the neighbours of this try
  const int first = ntry == 1 ? 2 : 6;
  for (int slot = first; slot < first + 4; ++slot) {
    const int b = A.neighbours[static_cast<std::size_t>(slot)];
    if (b <= 0) continue;
    const auto bb = static_cast<std::size_t>(b);
    const auto& B = st.area[bb];
    ms.nref += B.NREF;
    ms.nover += B.noverload;
    ms.nweak += B.nweak;
    ms.bgtotal += B.bgtotal;
    const int bnx = lay.NX[bb], bny = lay.NY[bb];
    // The boxes are matched centre to centre over their common part: nx = 21 and bnx = 17 give hx
    // = 8, and p = -8 is column 2 of K but column 0 of the neighbour.
    const int hx = std::min(nx, bnx) / 2, hy = std::min(ny, bny) / 2;
    const float bs = B.scalefac != 0.0f ? B.scalefac : 1.0f;
    if (dbg) {
      env.u.msgf(" Using%5d Reflections in BOX%3d to average BOX%3d in averaging pass%2d", B.NREF, b, K, ntry);
      env.u.msgf(" SCALE=%10.4f ODMIN=%10.2f", B.scalefac, B.offset);
      env.u.msgf(" NX,NY=%4d%4d  KNX,KNY=%4d%4d  NCOMMX,NCOMMY=%4d%4d  NDIFFX,Y=%4d%4d START N,NP%6d%6d", nx, ny, bnx,
                 bny, 2 * hx + 1, 2 * hy + 1, std::abs(nx - bnx) / 2, std::abs(ny - bny) / 2,
                 (nx / 2 - hx) * ny + (ny / 2 - hy) + 1, (bnx / 2 - hx) * bny + (bny / 2 - hy) + 1);
    }
    int npairs = 0;
    for (int p = -hx; p <= hx; ++p)
      for (int q = -hy; q <= hy; ++q) {
        const int t = (p + nx / 2) * ny + (q + ny / 2);
        const int s = (p + bnx / 2) * bny + (q + bny / 2);
        if (dbg && npairs++ < 29) env.u.msgf(" Equivalenced pair%6d%6d", t + 1, s + 1);
        work[t] = nint(static_cast<float>(B.prof[static_cast<std::size_t>(s)]) / bs + B.offset + static_cast<float>(work[t]));
        // Pixels outside the common part get no addition, so the counts can differ within one box;
        // step 6 evens that out.
        ms.IFLAG[static_cast<std::size_t>(t)] += B.NREF;
      }
  }
  // step 5, 6
  double sum = 0;
  for (int k = 0; k < n; ++k) sum += ms.IFLAG[static_cast<std::size_t>(k)];
  ms.mean = n > 0 ? static_cast<float>(sum / n) : 0.0f;
  for (int k = 0; k < n; ++k) {
    const int f = ms.IFLAG[static_cast<std::size_t>(k)];
    // With a mean of 50, a pixel of 600 from 60 reflections and one of 400 from 40 both become
    // 500. A pixel without reflections keeps its value, which avoids dividing by zero.
    if (f != 0) work[k] = nint(static_cast<float>(work[k]) * ms.mean / static_cast<float>(f));
    largest = std::max(largest, work[k]);
    smallest = std::min(smallest, work[k]);
  }
  if (dbg) {
    env.u.msgf(" Total background counts after averaging%12.0f", static_cast<double>(ms.bgtotal));
    env.u.msgf(" Average number of contributing reflections%6d", nint(ms.mean));
    env.u.msg(" Averaged ods");
    int mx = 0;
    BOXDUMP(env.u, work, nx, ny, 1, mx);
    env.u.msg(" Array IFLAG, Number of reflections contributing to each pixel");
    mx = 0;
    BOXDUMP(env.u, ms.IFLAG.data(), nx, ny, 1, mx);
  }
}

}  // namespace rav::integrate
