// Measurement-box masks and their sums.
//
// A box of NX by NY pixels is stored X-major: for each X offset p = -NX/2 ..
// NX/2 the NY pixels of Y offsets q = -NY/2 .. NY/2 follow (q fastest), so
// pixel number k (1-based) = (p + NX/2) NY + (q + NY/2) + 1. A mask holds per
// pixel 1 (peak), -1 (background) or 0 (excluded). An exclusion list holds its
// count n first, then n pixel numbers.
//
// How to use:
//   std::array<int, MAXBOX> mask;
//   SETMASK(units, mask.data(), raster);       // peak / background
//   BoxSums s = BOXSUMS(mask.data(), raster);   // s.npeak() peak pixels
#pragma once

#include <array>

#include "ravelt/geometry/integration_settings.hpp"

namespace rav::core {
struct Units;
}

namespace rav::integrate {

// Six box sums: sum p^2 over the peak, over the background, sum q^2 over the
// peak, over the background, number of peak pixels, number of background
// pixels (MSUMS).
struct BoxSums {
  std::array<float, 6> v{};
  float npeak() const { return v[4]; }
  float nbg() const { return v[5]; }
};

// Background-plane normal matrix packed as (sum p^2, sum q^2, sum pq, sum p,
// sum q, n) over the background pixels (PQSUMS), and its 3x3 inverse
// (PQSUMINV, column by column; left zero when singular).
struct PlaneSums {
  std::array<float, 6> pq{};
  std::array<float, 9> inv{};
  bool singular = true;
};

// Fills r.npix() mask values (NX*NY for an odd box; an even size is laid out
// as the odd size one above) by the mask rule of the raster. A corner cut of 0
// writes its warning (log; terminal when online) and builds the mask anyway.
void SETMASK(rav::core::Units& u, int* mask, const geometry::Raster& r);
// As SETMASK, then every pixel of the exclusion list set to 0 (excluded).
void SETMASK2(rav::core::Units& u, int* mask, const geometry::Raster& r, const int* excl);
// The mask rule alone, without the NC = 0 message (callers that already
// checked the raster).
void build_mask(int* mask, const geometry::Raster& r);

// The six box sums over the non-zero mask values of an NX by NY box.
BoxSums BOXSUMS(const int* mask, const geometry::Raster& r);

// BOXSUMS plus the background-plane normal matrix and its inverse.
void BOXNORM(const int* mask, const geometry::Raster& r, BoxSums& sums, PlaneSums& plane);

// Expands six packed values (a11, a22, a12, a13, a23, a33) into the symmetric
// 3x3 matrix and inverts it (MINV3 rule: singular when |det| <= 1e-30; then
// `inv` is left as it was and false returned).
bool PACKINV3(const std::array<float, 6>& packed, std::array<float, 9>& inv);

}  // namespace rav::integrate
