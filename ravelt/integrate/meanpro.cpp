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
    std::fill(ms.IFLAG.begin(), ms.IFLAG.begin() + n, A.NREF);
    scale = A.scalefac;
    odmin = A.offset;
  }
  // step 3: back to (background-subtracted) sums
  if (ms.nref != 0)
    for (int k = 0; k < n; ++k) {
      const float mult = (ntry == 2 && ms.mean != 0.0f) ? static_cast<float>(ms.IFLAG[static_cast<std::size_t>(k)]) / ms.mean : 1.0f;
      work[k] = nint((static_cast<float>(work[k]) / (scale != 0.0f ? scale : 1.0f) + odmin) * mult);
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
    const int bnx = lay.NX[bb], bny = lay.NY[bb];
    const int hx = std::min(nx, bnx) / 2, hy = std::min(ny, bny) / 2;
    const float bs = B.scalefac != 0.0f ? B.scalefac : 1.0f;
    if (env.u.debug(DEBUG_MEAN))
      env.u.msgf(" Using%5d Reflections in BOX%3d to average BOX%3d in averaging pass%2d", B.NREF, b, K, ntry);
    for (int p = -hx; p <= hx; ++p)
      for (int q = -hy; q <= hy; ++q) {
        const int t = (p + nx / 2) * ny + (q + ny / 2);
        const int s = (p + bnx / 2) * bny + (q + bny / 2);
        work[t] = nint(static_cast<float>(B.prof[static_cast<std::size_t>(s)]) / bs + B.offset + static_cast<float>(work[t]));
        ms.IFLAG[static_cast<std::size_t>(t)] += B.NREF;
      }
  }
  // step 5, 6
  double sum = 0;
  for (int k = 0; k < n; ++k) sum += ms.IFLAG[static_cast<std::size_t>(k)];
  ms.mean = n > 0 ? static_cast<float>(sum / n) : 0.0f;
  for (int k = 0; k < n; ++k) {
    const int f = ms.IFLAG[static_cast<std::size_t>(k)];
    if (f != 0) work[k] = nint(static_cast<float>(work[k]) * ms.mean / static_cast<float>(f));
    largest = std::max(largest, work[k]);
    smallest = std::min(smallest, work[k]);
  }
  if (env.u.debug(DEBUG_MEAN))
    env.u.msgf(" Average number of contributing reflections%6d", nint(ms.mean));
}

}  // namespace rav::integrate
