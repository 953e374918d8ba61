/*
 * Interpolates standard profiles between neighbouring areas, so that a reflection gets up to four
 * profile numbers with their weights. VARPROF_setup must run first: it lays the areas on a 7 by 7
 * grid, fills the empty cells with virtual boxes of negative number, and stores in VarprofState
 * the corners and area of the four quadrants round a real box. VARPROF picks one quadrant from
 * that state and hands its corners to PROFWT, which turns the position into weights. Virtual
 * corners help to choose the quadrant but end with weight 0.
 */
#include "varprof.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "boxutil.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"

namespace rav::integrate {

namespace {
// Steps in cells from a box to the diagonal neighbour that spans its quadrant 0 to 3. The set-up
// and VARPROF number the quadrants alike, so both rest on this order.
constexpr int kDX[4] = {1, -1, -1, 1};
constexpr int kDY[4] = {1, 1, -1, -1};
}  // namespace

void VARPROF_setup(KernelEnv& env, VarprofState& vs, const ProfileLayout& lay, int nxpix, int nypix) {
  const float f = lay.scale;
  const bool debug = env.u.debug(DEBUG_VARP);
  vs.NDEBUGREF = 0;
  // step 1
  vs.XC.fill(0);
  vs.YC.fill(0);
  for (auto& b : vs.NB)
    for (auto& q : b) q.fill(0);
  for (auto& a : vs.AREA) a.fill(0);
  // step 2
  for (int k = 1; k <= lay.NPBOX; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    // A centre already present is kept, also one filled by an earlier set-up of the same state,
    // since XCG and YCG are not cleared here. Otherwise the midpoint of the bounding lines is
    // taken: lines at 200 and 600 with a scale of 0.5 give 200.
    if (!lay.genuine[kk] || vs.XCG[kk] != 0.0f || vs.YCG[kk] != 0.0f) continue;
    const int c = lay.column(k), r = lay.row(k);
    vs.XCG[kk] = (lay.XLINES[static_cast<std::size_t>(c)] + lay.XLINES[static_cast<std::size_t>(c + 1)]) / 2 * f;
    vs.YCG[kk] = (lay.YLINES[static_cast<std::size_t>(r)] + lay.YLINES[static_cast<std::size_t>(r + 1)]) / 2 * f;
    if (debug)
      env.u.msgf(" VARPROF C of G set up for box%3d in strip%3d Y index%3d as%9.1f%9.1f", k, c, r, vs.XCG[kk],
                 vs.YCG[kk]);
  }
  // step 3: virtual boxes in the empty cells
  auto genuine_at = [&](int i, int j) {
    if (i < 0 || i > 6 || j < 0 || j > 6) return 0;
    const int b = lay.boxnum[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    return (b >= 1 && b <= lay.NPBOX && lay.genuine[static_cast<std::size_t>(b)]) ? b : 0;
  };
  int nv = 0;
  const int midrow = lay.NYLINES / 2, midcol = lay.NXLINES / 2;
  for (int i = 0; i <= 6; ++i) {
    const int bm = genuine_at(i, midrow);
    // A virtual box takes x from the genuine box of its column in the middle row and y from that
    // of its row in the middle column, to stay in line with them. Where there is none the image
    // edge serves, 0 below the middle and the full size otherwise.
    const float colx = bm ? vs.XCG[static_cast<std::size_t>(bm)] : (i < midcol ? 0.0f : static_cast<float>(nxpix));
    for (int j = 0; j <= 6; ++j) {
      const int b = genuine_at(i, j);
      if (b) {
        vs.table[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = b;
        vs.XC[static_cast<std::size_t>(b + VarprofState::NVIRT)] = vs.XCG[static_cast<std::size_t>(b)];
        vs.YC[static_cast<std::size_t>(b + VarprofState::NVIRT)] = vs.YCG[static_cast<std::size_t>(b)];
        continue;
      }
      if (nv >= VarprofState::NVIRT) continue;
      // Virtual box -1 lands at index 49 of XC and YC and real box 1 at 51. The grid's 49 cells
      // cannot use up the 50 virtual numbers, so no cell of the table is left at 0.
      const int v = -(++nv);
      vs.table[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v;
      const int bc = genuine_at(midcol, j);
      vs.XC[static_cast<std::size_t>(v + VarprofState::NVIRT)] = colx;
      vs.YC[static_cast<std::size_t>(v + VarprofState::NVIRT)] =
          bc ? vs.YCG[static_cast<std::size_t>(bc)] : (j < midrow ? 0.0f : static_cast<float>(nypix));
    }
  }
  if (debug) {
    env.u.msg(" IBOX and C. of G. coordinates");
    for (int j = 6; j >= 0; --j) {
      std::string line;
      for (int i = 0; i <= 6; ++i) {
        const int b = vs.table[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
        line += core::strf("%4d%8.1f%8.1f", b, vs.xc(b), vs.yc(b));
      }
      env.u.msg(line);
    }
  }
  // step 4: the quadrants of every real box
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j) {
      // Only cells 1 to 5 have neighbours on both sides. A real box in the outer ring gets no
      // quadrants and its NB stays 0, which VARPROF tests for.
      const int b = vs.table[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
      if (b <= 0) continue;
      for (int q = 0; q < 4; ++q) {
        const int i2 = i + kDX[q], j2 = j + kDY[q];
        const int lo_i = std::min(i, i2), hi_i = std::max(i, i2), lo_j = std::min(j, j2), hi_j = std::max(j, j2);
        // Corners run low x low y, low x high y, high x high y, high x low y; PROFWT's edge pairs
        // and triangle table depend on this order. For the box at cell (2, 3), quadrant 2 has the
        // cells (1, 2), (1, 3), (2, 3), (2, 2), so the box itself is the third corner.
        const int cells[4][2] = {{lo_i, lo_j}, {lo_i, hi_j}, {hi_i, hi_j}, {hi_i, lo_j}};
        std::array<float, 4> cx, cy;
        for (int c = 0; c < 4; ++c) {
          const int nb = vs.table[static_cast<std::size_t>(cells[c][0])][static_cast<std::size_t>(cells[c][1])];
          vs.NB[static_cast<std::size_t>(b)][static_cast<std::size_t>(q)][static_cast<std::size_t>(c)] = nb;
          cx[static_cast<std::size_t>(c)] = vs.xc(nb);
          cy[static_cast<std::size_t>(c)] = vs.yc(nb);
        }
        vs.AREA[static_cast<std::size_t>(b)][static_cast<std::size_t>(q)] = QUADAREA(cx, cy);
        if (debug) {
          if (q == 0) env.u.msgf(" BOX%4d", b);
          const auto& nb = vs.NB[static_cast<std::size_t>(b)][static_cast<std::size_t>(q)];
          env.u.msgf(" QUAD%2d  BOX NUMBERS%4d%4d%4d%4d AREA%12.1f", q + 1, nb[0], nb[1], nb[2], nb[3],
                     vs.AREA[static_cast<std::size_t>(b)][static_cast<std::size_t>(q)]);
        }
      }
    }
}

// For m from 1 to 4 the weights add up to 1, but they are not clamped: a point beyond the real
// centres is extrapolated and can get weights below 0 or above 1.
void PROFWT(KernelEnv& env, int m, const std::array<int, 4>& flags, float X, float Y,
            const std::array<float, 4>& xq, const std::array<float, 4>& yq, std::array<float, 4>& w) {
  w.fill(0.0f);
  if (m == 1) {
    for (int c = 0; c < 4; ++c) w[static_cast<std::size_t>(c)] = flags[static_cast<std::size_t>(c)] > 0 ? 1.0f : 0.0f;
    return;
  }
  if (m == 2) {
    // The product of the 1-based corner numbers tells which edge the two real profiles share: 2
    // for corners 1 and 2, 6 for 2 and 3, 12 for 3 and 4, and 4 for the starting pair.
    int prod = 1;
    for (int c = 0; c < 4; ++c)
      if (flags[static_cast<std::size_t>(c)] > 0) prod *= c + 1;
    int a = 3, b = 0;  // (4, 1)
    if (prod == 2) a = 0, b = 1;
    else if (prod == 6) a = 1, b = 2;
    else if (prod == 12) a = 2, b = 3;
    const bool along_y = (a == 0 && b == 1) || (a == 2 && b == 3);
    const float d = along_y ? yq[static_cast<std::size_t>(b)] - yq[static_cast<std::size_t>(a)]
                            : xq[static_cast<std::size_t>(b)] - xq[static_cast<std::size_t>(a)];
    // Only the coordinate along the edge counts: centres at y 100 and 300 with Y 150 give t = 0.25
    // and weights 0.75 and 0.25.
    const float t = d != 0.0f ? (along_y ? (Y - yq[static_cast<std::size_t>(a)]) : (X - xq[static_cast<std::size_t>(a)])) / d : 0.5f;
    w[static_cast<std::size_t>(a)] = 1.0f - t;
    w[static_cast<std::size_t>(b)] = t;
    return;
  }
  if (m == 3) {
    int missing = -1;
    for (int c = 0; c < 4; ++c)
      if (flags[static_cast<std::size_t>(c)] < 0) missing = c;
    if (missing < 0) {
      env.u.term_line(" ERROR, CANT FIND MISSING BOX");
      env.fatal();
    }
    static constexpr int tri[4][3] = {{2, 1, 3}, {3, 0, 2}, {0, 3, 1}, {1, 2, 0}};  // right angle, X, Y neighbour
    const int a = tri[missing][0], b = tri[missing][1], c = tri[missing][2];
    const float dx = xq[static_cast<std::size_t>(b)] - xq[static_cast<std::size_t>(a)];
    const float dy = yq[static_cast<std::size_t>(c)] - yq[static_cast<std::size_t>(a)];
    const float uu = dx != 0.0f ? (X - xq[static_cast<std::size_t>(a)]) / dx : 0.0f;
    const float vv = dy != 0.0f ? (Y - yq[static_cast<std::size_t>(a)]) / dy : 0.0f;
    // The right angle lies opposite the missing corner, and the weights are those of the plane
    // through the three centres. Past the diagonal the first one turns negative: uu = vv = 0.75
    // gives -0.5, 0.75 and 0.75.
    w[static_cast<std::size_t>(a)] = 1.0f - uu - vv;
    w[static_cast<std::size_t>(b)] = uu;
    w[static_cast<std::size_t>(c)] = vv;
    return;
  }
  // four real profiles (or any other count)
  auto pair = [](float x0, float x1, float x, float& t0, float& t1) {
    if (std::fabs(x1 - x0) > 0.01f) {
      t0 = (x1 - x) / (x1 - x0);
      t1 = (x - x0) / (x1 - x0);
    } else {
      t0 = t1 = 0.5f;
    }
  };
  float t1, t4, s2, s3, ga, gb;
  // X is interpolated along the low and the high edge first, then Y between the heights of the two
  // edges at that X. On a square of side 200 from the origin, X = 50 and Y = 100 give 0.375 for
  // corners 1 and 2 and 0.125 for corners 3 and 4.
  pair(xq[0], xq[3], X, t1, t4);
  pair(xq[1], xq[2], X, s2, s3);
  const float ya = t4 * yq[3] + t1 * yq[0], yb = s3 * yq[2] + s2 * yq[1];
  pair(ya, yb, Y, ga, gb);
  w[0] = t1 * ga;
  w[1] = s2 * gb;
  w[2] = s3 * gb;
  w[3] = t4 * ga;
}

void VARPROF(KernelEnv& env, const VarprofState& vs, float X, float Y, int box, std::array<int, 9>& nbox,
             std::array<float, 9>& w) {
  nbox.fill(0);
  w.fill(0.0f);
  // steps 1, 2: the central region
  const float dx = std::fabs(X - vs.XB), dy = std::fabs(Y - vs.YB);
  if (vs.central_switch && dx < vs.XCGCEN && dy < vs.YCGCEN) {
    nbox[0] = vs.central;
    w[0] = 1.0f;
    return;
  }
  // step 3: the quadrant that holds the reflection (or comes nearest)
  const auto bb = static_cast<std::size_t>(box);
  int best = -1;
  float bestd = 0.0f;
  for (int q = 0; q < 4; ++q) {
    std::array<float, 4> cx, cy;
    for (int c = 0; c < 4; ++c) {
      const int nb = vs.NB[bb][static_cast<std::size_t>(q)][static_cast<std::size_t>(c)];
      cx[static_cast<std::size_t>(c)] = vs.xc(nb);
      cy[static_cast<std::size_t>(c)] = vs.yc(nb);
    }
    // The quadrant whose fan area from the point differs least from its stored area wins, and the
    // first one on a tie. Both areas use the same unshifted centres, or they could not be
    // compared.
    const float d = std::fabs(FANAREA(X, Y, cx, cy) - vs.AREA[bb][static_cast<std::size_t>(q)]);
    if (best < 0 || d < bestd) {
      best = q;
      bestd = d;
    }
  }
  if (best < 0 || vs.NB[bb][0][0] == 0) {
    env.u.term_line(" ERROR, NO BEST BOX");
    nbox[0] = box;  // the reflection's own area alone
    w[0] = 1.0f;
    return;
  }
  // step 4
  std::array<int, 4> flags;
  std::array<float, 4> xq, yq;
  int m = 0;
  for (int c = 0; c < 4; ++c) {
    const int nb = vs.NB[bb][static_cast<std::size_t>(best)][static_cast<std::size_t>(c)];
    flags[static_cast<std::size_t>(c)] = nb;
    nbox[static_cast<std::size_t>(c)] = nb;
    if (nb > 0) ++m;
    float x = vs.xc(nb), y = vs.yc(nb);
    if (vs.central_switch && nb == vs.central) {
      const bool ox = std::fabs(X - x) > vs.XCGCEN, oy = std::fabs(Y - y) > vs.YCGCEN;
      const float sx = static_cast<float>(kDX[best]), sy = static_cast<float>(kDY[best]);
      if (ox && oy) {
        x += sx * vs.XCGCEN;
        y += sy * vs.YCGCEN;
      } else if (ox) {
        x += sx * vs.XCGCEN;
        y = Y;
      } else if (oy) {
        x = X;
        y += sy * vs.YCGCEN;
      }
    }
    xq[static_cast<std::size_t>(c)] = x;
    yq[static_cast<std::size_t>(c)] = y;
  }
  // step 5
  std::array<float, 4> w4;
  PROFWT(env, m, flags, X, Y, xq, yq, w4);
  // Virtual corners keep their negative numbers in nbox with weight 0. The box itself is a corner
  // of each of its quadrants, so at least one corner is real.
  for (int c = 0; c < 4; ++c) w[static_cast<std::size_t>(c)] = flags[static_cast<std::size_t>(c)] > 0 ? w4[static_cast<std::size_t>(c)] : 0.0f;
  // step 6
  if (env.u.debug(DEBUG_VARP)) {
    auto& u = env.u;
    if (std::any_of(w.begin(), w.begin() + 4, [](float v) { return std::fabs(v) > 1.5f; })) {
      u.msg(" *** LARGE WEIGHT ***");
      u.msgf(" NSBOX,NVBOX%4d%4d", box, m);
      u.msgf(" IPRNUM%4d%4d%4d%4d", nbox[0], nbox[1], nbox[2], nbox[3]);
      u.msgf(" WEIGHTS%8.3f%8.3f%8.3f%8.3f", w[0], w[1], w[2], w[3]);
      u.msgf(" XYR%9.1f%9.1f", X, Y);
      u.msgf(" XCV%9.1f%9.1f%9.1f%9.1f", xq[0], xq[1], xq[2], xq[3]);
      u.msgf(" YCV%9.1f%9.1f%9.1f%9.1f", yq[0], yq[1], yq[2], yq[3]);
      u.msgf(" XCGCEN,YCGCEN%9.1f%9.1f", vs.XCGCEN, vs.YCGCEN);
    }
    if (vs.NDEBUGREF++ < 30) {
      u.msg(" Debgu output from VARPROF");
      u.msgf(" Number of real profiles%3d", m);
      std::string b = " Box numbers", t = "    Weights";
      for (int c = 0; c < 9; ++c) {
        b += core::strf("%4d", nbox[static_cast<std::size_t>(c)]);
        t += core::strf("%6.2f", w[static_cast<std::size_t>(c)]);
      }
      u.msg(b);
      u.msg(t);
    }
  }
}

}  // namespace rav::integrate
