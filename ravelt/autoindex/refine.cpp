#include "refine.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <ostream>

#include "refix_small.hpp"
#include "spotidx.hpp"

namespace rav::autoindex {

namespace {

constexpr double kDeg = 57.29578;
constexpr int MAXPAR = 14;  // slots of the refinement
constexpr int NRHS = 11;    // the real residuals and ten perturbed sets

// Free cell parameter (1-based, 0 held) of a*, b*, c*, alpha*, beta*, gamma*
// per system code 1 .. 8 (row 0: none).
constexpr int kCellMap[9][6] = {
    {0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 0, 0, 4}, {1, 2, 3, 0, 4, 0},
    {1, 2, 3, 0, 0, 0}, {1, 1, 2, 0, 0, 0}, {1, 1, 1, 2, 2, 2}, {1, 1, 2, 0, 0, 0},
    {1, 1, 1, 0, 0, 0},
};
constexpr int kFree[9] = {0, 6, 4, 4, 3, 2, 2, 2, 1};
// Slots 1 .. 8 refined (1) or held (0) per mode 1 .. 7; later slots are free.
constexpr int kModeSlots[8][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 1, 0, 1, 1, 1, 1},
    {0, 0, 1, 0, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 1, 1, 1}, {0, 0, 0, 0, 0, 1, 1, 1},
    {1, 1, 1, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
};

using D3 = std::array<double, 3>;
using D33 = std::array<double, 9>;  // column by column
inline double& e(D33& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }
inline double e(const D33& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }

D33 to_d(const M3& m) {
  D33 d{};
  for (size_t k = 0; k < 9; ++k) d[k] = m[k];
  return d;
}
M3 to_f(const D33& m) {
  M3 f{};
  for (size_t k = 0; k < 9; ++k) f[k] = static_cast<float>(m[k]);
  return f;
}
D33 mul(const D33& a, const D33& b) {
  D33 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) e(c, i, j) += e(a, i, k) * e(b, k, j);
  return c;
}
D33 tmul(const D33& a, const D33& b) {  // a^T b
  D33 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) e(c, i, j) += e(a, k, i) * e(b, k, j);
  return c;
}
// m + sum_k w_k [e_k]x m (a first-order turn about the frame axes).
D33 turn(const D33& m, double w1, double w2, double w3) {
  D33 r = m;
  for (int j = 0; j < 3; ++j) {
    const double v0 = e(m, 0, j), v1 = e(m, 1, j), v2 = e(m, 2, j);
    // w x v
    e(r, 0, j) += w2 * v2 - w3 * v1;
    e(r, 1, j) += w3 * v0 - w1 * v2;
    e(r, 2, j) += w1 * v1 - w2 * v0;
  }
  return r;
}
bool orthonormalise(D33& m) {
  M3 f = to_f(m);
  int ier = 0;
  ORTHFRM(f, ier);
  if (ier != 0) return false;
  m = to_d(f);
  return true;
}

// B (reciprocal axes as columns) of a reciprocal cell and its derivatives
// with respect to the six constants (angles in radians).
void cell_axes_derivs(const C6& c, D33& B, std::array<D33, 6>& dB) {
  const double a = c[0], b = c[1], cc = c[2];
  const double al = c[3] / kDeg, be = c[4] / kDeg, ga = c[5] / kDeg;
  const double ca = std::cos(al), sa = std::sin(al), cb = std::cos(be), sb = std::sin(be),
               cg = std::cos(ga), sg = std::sin(ga);
  const double X = b * (cg - ca * cb) / sb;
  const double y2 = b * b * sa * sa - X * X;
  const double Y = std::sqrt(y2 > 0 ? y2 : 0.0);
  B = {a * sb, 0, a * cb, X, Y, b * ca, 0, 0, cc};
  for (auto& d : dB) d.fill(0);
  dB[0] = {sb, 0, cb, 0, 0, 0, 0, 0, 0};
  dB[1] = {0, 0, 0, X / b, Y / b, ca, 0, 0, 0};
  dB[2] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  const double iy = Y > 0 ? 1 / Y : 0;
  {
    const double dX = b * sa * cb / sb;
    dB[3] = {0, 0, 0, dX, (b * b * sa * ca - X * dX) * iy, -b * sa, 0, 0, 0};
  }
  {
    const double dX = b * (ca * sb * sb - (cg - ca * cb) * cb) / (sb * sb);
    dB[4] = {a * cb, 0, -a * sb, dX, -X * dX * iy, 0, 0, 0, 0};
  }
  {
    const double dX = -b * sg / sb;
    dB[5] = {0, 0, 0, dX, -X * dX * iy, 0, 0, 0, 0};
  }
}

// The pseudo-random sequence of the perturbed right-hand sides.
struct Lcg {
  int state = 1009;
  constexpr double next() {
    state = (151 * state + 1) % 20011;
    return state / 20011.0 - 0.5;
  }
};

// The draws of one cycle, in order, as a table: the sequence from 1009
// comes back to its start after kLcgPeriod draws, and each spot takes
// kDrawsPerSpot of them (the tail repeats the head so that a spot's draws
// never wrap).
constexpr int kDrawsPerSpot = 3 * (NRHS - 1);
constexpr int lcg_period() {
  Lcg g;
  int k = 0;
  do {
    g.next();
    ++k;
  } while (g.state != 1009);
  return k;
}
constexpr int kLcgPeriod = lcg_period();
static_assert(kLcgPeriod > kDrawsPerSpot, "the draws of one spot must fit into one period");
const double* lcg_draws() {
  static const std::array<double, kLcgPeriod + kDrawsPerSpot> table = [] {
    std::array<double, kLcgPeriod + kDrawsPerSpot> t{};
    Lcg g;
    for (double& v : t) v = g.next();
    return t;
  }();
  return table.data();
}

// The per-spot work runs over the slots in vectors of four doubles. Every
// lane does exactly the scalar sequence of operations of its slot (no fused
// multiply-add), so the sums are those of a slot-by-slot loop. The work is
// built twice, for the base instruction set and for AVX2, and chosen at run
// time; both give the same numbers.
typedef double v4d __attribute__((vector_size(32)));
constexpr int NSLOT = 16;  // MAXPAR rounded up to whole vectors
constexpr int NV = NSLOT / 4;
inline void set_lane(v4d* v, int k, double x) { v[k / 4][k % 4] = x; }
inline double lane(const v4d* v, int k) { return v[k / 4][k % 4]; }

// What moves a slot: a change of the reciprocal vector (dx), of the beam
// (ds2, ds3), of the detector axes' products with S (det) and of the
// distance (ddist). Zero where a slot has none.
struct Slots {
  v4d dx0[NV], dx1[NV], dx2[NV], ds2[NV], ds3[NV], det0[NV], det1[NV], det2[NV], ddist[NV];
};
// One spot's prediction: reciprocal vector X, beam (0, s2, s3), its
// rotated vector (x1p, ., x3p), rho^2, cos/sin psi, D^T S and the distance;
// the weights of its angular and positional residuals.
struct Spot {
  double X1, X2, X3, s2, s3, x1p, x3p, rho2, cp, sp, dist;
  double d[3];
  double wa, wpos;
};
// The residuals of the real set (0) and the perturbed sets.
struct Residuals {
  double c[NRHS], s[NRHS], x[NRHS], y[NRHS];
};
// A cycle's sums: the normal matrix by rows q (row q holds p = 0 .. q,
// padded to whole vectors), the right-hand sides by set and the sums of the
// position derivatives.
constexpr std::array<int, MAXPAR> row_starts() {
  std::array<int, MAXPAR> r{};
  int o = 0;
  for (int q = 0; q < MAXPAR; ++q) {
    r[static_cast<size_t>(q)] = o;
    o += q / 4 + 1;
  }
  return r;
}
constexpr std::array<int, MAXPAR> kRowStart = row_starts();  // in vectors
constexpr int kMatVectors = kRowStart[MAXPAR - 1] + (MAXPAR - 1) / 4 + 1;
struct Sums {
  v4d mat[kMatVectors];
  v4d rhs[NV * NRHS];
  v4d dX[NV], dY[NV];
};

// One spot's derivatives of cos psi, sin psi and the detector position for
// the slots of `nchunk` vectors (the forward tangents of the prediction),
// and its share of the normal matrix, the right-hand sides and the
// position-derivative sums.
[[gnu::always_inline]] inline void spot_body(const Slots& sl, const Spot& g, const D33& D, int npar,
                                             int nchunk, const Residuals& res, Sums& sm) {
  v4d C[NV], Sn[NV], DX[NV], DY[NV];
  const double X1 = g.X1, X2 = g.X2, X3 = g.X3, x1p = g.x1p, x3p = g.x3p, rho2 = g.rho2;
  const double d0 = g.d[0], d1 = g.d[1], d2 = g.d[2];
  for (int c = 0; c < nchunk; ++c) {
    const v4d a0 = sl.dx0[c], a1 = sl.dx1[c], a2 = sl.dx2[c], e2 = sl.ds2[c], e3 = sl.ds3[c];
    const v4d dn = 2.0 * (X1 * a0 + X2 * a1 + X3 * a2);
    const v4d drho = 2.0 * (X1 * a0 + X3 * a2);
    const v4d dx3p = (-(a1 * g.s2 + X2 * e2 + dn / 2.0) - x3p * e3) / g.s3;
    const v4d dx1p = (drho - 2.0 * x3p * dx3p) / (2.0 * x1p);
    C[c] = (dx3p * X3 + x3p * a2 + dx1p * X1 + x1p * a0) / rho2 - g.cp * drho / rho2;
    Sn[c] = (dx1p * X3 + x1p * a2 - dx3p * X1 - x3p * a0) / rho2 - g.sp * drho / rho2;
    const v4d dS0 = dx1p, dS1 = e2 + a1, dS2 = e3 + dx3p;
    const v4d dd0 = e(D, 0, 0) * dS0 + e(D, 1, 0) * dS1 + e(D, 2, 0) * dS2 + sl.det0[c];
    const v4d dd1 = e(D, 0, 1) * dS0 + e(D, 1, 1) * dS1 + e(D, 2, 1) * dS2 + sl.det1[c];
    const v4d dd2 = e(D, 0, 2) * dS0 + e(D, 1, 2) * dS1 + e(D, 2, 2) * dS2 + sl.det2[c];
    DX[c] = g.dist * (dd0 * d2 - d0 * dd2) / (d2 * d2) + sl.ddist[c] * d0 / d2;
    DY[c] = g.dist * (dd1 * d2 - d1 * dd2) / (d2 * d2) + sl.ddist[c] * d1 / d2;
  }
  const double wa = g.wa, wpos = g.wpos;
  for (int q = 0; q < npar; ++q) {
    const double sq = lane(Sn, q), cq = lane(C, q), xq = lane(DX, q), yq = lane(DY, q);
    v4d* row = sm.mat + kRowStart[static_cast<size_t>(q)];
    for (int c = 0; c <= q / 4; ++c)
      row[c] += wa * (Sn[c] * sq + C[c] * cq) + wpos * (DX[c] * xq + DY[c] * yq);
  }
  for (int j = 0; j < NRHS; ++j) {
    v4d* r = sm.rhs + NV * j;
    const double rs = res.s[j], rc = res.c[j], rx = res.x[j], ry = res.y[j];
    for (int c = 0; c < nchunk; ++c) r[c] -= wa * (Sn[c] * rs + C[c] * rc) + wpos * (DX[c] * rx + DY[c] * ry);
  }
  for (int c = 0; c < nchunk; ++c) {
    sm.dX[c] += DX[c];
    sm.dY[c] += DY[c];
  }
}
using SpotWork = void (*)(const Slots&, const Spot&, const D33&, int, int, const Residuals&, Sums&);
void spot_base(const Slots& sl, const Spot& g, const D33& D, int npar, int nchunk, const Residuals& res,
               Sums& sm) {
  spot_body(sl, g, D, npar, nchunk, res, sm);
}
[[gnu::target("avx2")]] void spot_avx2(const Slots& sl, const Spot& g, const D33& D, int npar, int nchunk,
                                       const Residuals& res, Sums& sm) {
  spot_body(sl, g, D, npar, nchunk, res, sm);
}
SpotWork spot_work() {
  static const SpotWork w = __builtin_cpu_supports("avx2") ? spot_avx2 : spot_base;
  return w;
}

struct Rules {
  bool celref;  // CELREF's error codes, rejection and scaling
  float sigcut = 0;
  int* nbad = nullptr;
  std::int16_t* wih = nullptr;  // where rejected spots are flagged
  std::int16_t* wik = nullptr;
  std::int16_t* wil = nullptr;
  std::ostream* debug = nullptr;
};

struct State {
  const V3* axis;
  int* mode;
  int ics;
  float qx;
  float *orgx, *orgy, *dist;
  V3* s0;
  M3 *ed, *u;
  C6* cell;
  float* qual;
  C6* cellsd;
  float *rmsphi, *rmspos;
};

void print_block(std::ostream& o, int ncyc, const Card& card, int nref, const State& st, int ierr) {
  CELREF_BLOCK(o, ncyc, card, nref, *st.axis, *st.mode, st.ics, st.qx, *st.orgx, *st.orgy, *st.dist,
               *st.s0, *st.ed, *st.u, *st.cell, *st.qual, *st.cellsd, *st.rmsphi, *st.rmspos, ierr);
}

// The shared least-squares refinement; returns the status (spots used, or
// a failure code).
template <class Pos>
int refine_core(const Rules& rl, int ncyc, const Card& card, int nspot, const std::int16_t* ih,
                const std::int16_t* ik, const std::int16_t* il, const Pos* xs, const Pos* ys,
                const Pos* phis, State st) {
  // step 1
  *st.qual = 0;
  for (int k = 0; k < 6; ++k) {
    const float v = (*st.cell)[static_cast<size_t>(k)];
    if (!(v > 0) || (k >= 3 && !(v <= 179.0f))) return -3;
  }
  st.cellsd->fill(0);
  const int ics = st.ics >= 1 && st.ics <= 8 ? st.ics : 0;
  const int nfree = kFree[ics];
  const int npar = 8 + nfree;
  if (npar >= nspot) return 0;
  // step 2
  int& mode = *st.mode;
  mode = mode < 1 ? 1 : (mode > 7 ? 7 : mode);
  const bool full = ics == 1 && mode < 6;
  // step 3
  if (!(st.qx > 0)) return -1;
  if (*st.dist == 0) return -2;
  if (!(*st.rmsphi > 0)) *st.rmsphi = 0.1f;
  const double sig_phi_deg = *st.rmsphi;
  const double sphi = sig_phi_deg / kDeg, wphi = 1 / (sphi * sphi);
  if (!(*st.rmspos > 0)) *st.rmspos = 1.0f;
  const double spos = double(*st.rmspos) * st.qx, wpos = 1 / (spos * spos);
  // step 4
  if (ncyc < 1 || ncyc > 10) return -6;
  {
    const auto C = [&](int r, int c) { return double(card[static_cast<size_t>(4 * r + c)]); };
    const double det = C(0, 0) * (C(1, 1) * C(2, 2) - C(2, 1) * C(1, 2)) -
                       C(0, 1) * (C(1, 0) * C(2, 2) - C(2, 0) * C(1, 2)) +
                       C(0, 2) * (C(1, 0) * C(2, 1) - C(2, 0) * C(1, 1));
    if (det == 0) return -7;
  }
  M3 Ff{};
  V3 bf{};
  int ier = 0;
  AXFRAME(*st.axis, *st.s0, bf, Ff, ier);
  if (ier != 0) return -4;
  D33 F = to_d(Ff);
  auto ortho_lab = [&](M3& m) {
    int e2 = 0;
    ORTHFRM(m, e2);
    return e2 == 0;
  };
  if (rl.celref) {
    if (!ortho_lab(*st.ed)) return -5;
    if (!ortho_lab(*st.u)) return -2;
  } else {
    if (!ortho_lab(*st.u)) return -5;
    if (!ortho_lab(*st.ed)) return -2;
  }
  D33 M = tmul(F, to_d(*st.u));
  D33 D = tmul(F, to_d(*st.ed));
  const D33 D0 = D;
  double s2 = bf[1], s3 = bf[2];
  // the card
  int Cm[3][4];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) Cm[r][c] = card[static_cast<size_t>(4 * r + c)];
  bool held[MAXPAR] = {};
  for (int p = 0; p < 8; ++p) held[p] = kModeSlots[mode][p] == 0;

  // cos and sin of each spot's spindle angle, the same in every cycle
  thread_local std::vector<double> trig;
  if (trig.size() < 2 * static_cast<size_t>(nspot)) trig.resize(2 * static_cast<size_t>(nspot));
  {
    double lastphi = 1e30, c = 1, s = 0;
    for (int k = 0; k < nspot; ++k) {
      const double phv = double(phis[k]);
      if (phv != lastphi) {
        lastphi = phv;
        const double ph = phv / 5729.578125;
        c = std::cos(ph);
        s = std::sin(ph);
      }
      trig[2 * static_cast<size_t>(k)] = c;
      trig[2 * static_cast<size_t>(k) + 1] = s;
    }
  }
  const int nchunk = (npar + 3) / 4;
  int n = 0;
  double mat[MAXPAR * (MAXPAR + 1) / 2];
  double rhs[MAXPAR * NRHS];
  double aux[MAXPAR];
  double sumdX[MAXPAR], sumdY[MAXPAR], sx[NRHS], sy[NRHS];
  for (int cyc = 1; cyc <= ncyc; ++cyc) {
    if (rl.debug) {
      *rl.debug << "CELREF CYCLE NUMBER " << cyc << "\n";
      print_block(*rl.debug, ncyc, card, nspot, st, n);
    }
    // a
    std::fill(std::begin(mat), std::end(mat), 0.0);
    std::fill(std::begin(rhs), std::end(rhs), 0.0);
    std::fill(std::begin(sumdX), std::end(sumdX), 0.0);
    std::fill(std::begin(sumdY), std::end(sumdY), 0.0);
    std::fill(std::begin(sx), std::end(sx), 0.0);
    std::fill(std::begin(sy), std::end(sy), 0.0);
    double sum_ang = 0, sum_pos = 0;
    D33 B{};
    std::array<D33, 6> dBc{};
    cell_axes_derivs(*st.cell, B, dBc);
    // derivative of A per free cell parameter: M dB
    std::array<D33, 6> dA{};
    for (auto& d : dA) d.fill(0);
    for (int k = 0; k < 6; ++k) {
      const int fp = kCellMap[ics][k];
      if (fp == 0) continue;
      const D33 mdb = mul(M, dBc[static_cast<size_t>(k)]);
      for (size_t q = 0; q < 9; ++q) dA[static_cast<size_t>(fp - 1)][q] += mdb[q];
    }
    const D33 A = mul(M, B);
    n = 0;
    if (rl.celref && *rl.nbad >= nspot) return 0;
    const M3 ident{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const V3 s0f{0.0f, static_cast<float>(s2), static_cast<float>(s3)};
    const double dist = *st.dist;
    // the slots' inputs that stay the same for every spot of the cycle
    Slots sl{};
    set_lane(sl.ddist, 0, 1);
    set_lane(sl.ds2, 4, -s3);
    set_lane(sl.ds3, 4, s2);
    Sums sums{};
    const SpotWork work = spot_work();
    const double* draws = lcg_draws();
    int next_draw = 0;
    int listed = 0;  // spots of this cycle in the debug listing
    for (int s = 0; s < nspot; ++s) {
      const int h0 = ih[s], k0 = ik[s], l0 = il[s];
      if (h0 == 0 && k0 == 0 && l0 == 0) continue;
      double hp[3];
      for (int r = 0; r < 3; ++r) hp[r] = Cm[r][0] * h0 + Cm[r][1] * k0 + Cm[r][2] * l0 + Cm[r][3];
      const double xo = (double(xs[s]) / 10.0 - *st.orgx) * st.qx;
      const double yo = (double(ys[s]) / 10.0 - *st.orgy) * st.qx;
      const double cphi = trig[2 * static_cast<size_t>(s)], sphi_ = trig[2 * static_cast<size_t>(s) + 1];
      D3 x{};
      for (int i = 0; i < 3; ++i) x[static_cast<size_t>(i)] = e(A, i, 0) * hp[0] + e(A, i, 1) * hp[1] + e(A, i, 2) * hp[2];
      const V3 xf{static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])};
      V3 rf{}, rlab{}, rrot{}, S{};
      float cp = 0, sp = 0, r2f = 0, rho2f = 0;
      PREDPOS(ident, static_cast<float>(cphi), static_cast<float>(sphi_), s0f, s0f, xf, rf, rlab, rrot, S, cp, sp, r2f, rho2f, ier);
      if (ier != 0) continue;
      Spot g{};
      g.wpos = wpos;
      g.x1p = rrot[0];
      g.x3p = rrot[2];
      g.rho2 = rho2f;
      const double r2 = r2f, rho2 = rho2f;
      for (int i = 0; i < 3; ++i) g.d[i] = e(D, 0, i) * S[0] + e(D, 1, i) * S[1] + e(D, 2, i) * S[2];
      if (g.d[2] == 0) continue;
      const double xc = dist * g.d[0] / g.d[2], yc = dist * g.d[1] / g.d[2];
      ++n;
      if (rl.debug && listed < 10) {
        if (listed == 0)
          *rl.debug << "+++++ KYP ++++++\n   H   K   L   IP(X)  IP(Y)     X(OBS)      Y(OBS)"
                       "      X(CALC)     Y(CALC)\n";
        char b[128];
        std::snprintf(b, sizeof b, "%4d%4d%4d%7d%7d%12.5f%12.5f%12.5f%12.5f\n", h0, k0, l0,
                      int(xs[s]), int(ys[s]), xo, yo, xc, yc);
        *rl.debug << b;
        ++listed;
      }
      const double dc = cp - cphi, ds = sp - sphi_, dx = xc - xo, dy = yc - yo;
      const double gg = rho2 / r2;
      // rejection (CELREF, from cycle 3, with the previous cycle's sdxy)
      if (rl.celref && cyc >= 3 && rl.wih != nullptr &&
          std::sqrt(dx * dx + dy * dy) > double(rl.sigcut) * *st.rmspos * st.qx) {
        rl.wih[s] = rl.wik[s] = rl.wil[s] = 0;
        ++*rl.nbad;
      }
      // derivatives: the tangent of every slot. Detector turns: d_i gains
      // (e_k x D_i) . S.
      const double X1 = x[0], X2 = x[1], X3 = x[2];
      g.X1 = X1;
      g.X2 = X2;
      g.X3 = X3;
      g.s2 = s2;
      g.s3 = s3;
      g.cp = cp;
      g.sp = sp;
      g.dist = dist;
      for (int k = 0; k < 3; ++k) {
        v4d* ddet[3] = {sl.det0, sl.det1, sl.det2};
        for (int i = 0; i < 3; ++i) {
          double w[3] = {0, 0, 0};
          w[k] = 1;
          const double v0 = e(D, 0, i), v1 = e(D, 1, i), v2 = e(D, 2, i);
          const double c0 = w[1] * v2 - w[2] * v1, c1 = w[2] * v0 - w[0] * v2, c2 = w[0] * v1 - w[1] * v0;
          set_lane(ddet[i], 1 + k, c0 * S[0] + c1 * S[1] + c2 * S[2]);
        }
      }
      if (!full) {
        // e_k x x, then the free cell parameters
        set_lane(sl.dx1, 5, -X3);
        set_lane(sl.dx2, 5, X2);
        set_lane(sl.dx0, 6, X3);
        set_lane(sl.dx2, 6, -X1);
        set_lane(sl.dx0, 7, -X2);
        set_lane(sl.dx1, 7, X1);
        for (int f = 0; f < nfree; ++f) {
          const D33& da = dA[static_cast<size_t>(f)];
          v4d* v[3] = {sl.dx0, sl.dx1, sl.dx2};
          for (int i = 0; i < 3; ++i) set_lane(v[i], 8 + f, e(da, i, 0) * hp[0] + e(da, i, 1) * hp[1] + e(da, i, 2) * hp[2]);
        }
      } else {
        v4d* v[3] = {sl.dx0, sl.dx1, sl.dx2};
        for (int q = 0; q < 9; ++q) set_lane(v[q % 3], 5 + q, hp[q / 3]);
      }
      // residual sets
      Residuals res;
      double *rc = res.c, *rs = res.s, *rx = res.x, *ry = res.y;
      rc[0] = dc;
      rs[0] = ds;
      rx[0] = dx;
      ry[0] = dy;
      const double tfac = sphi * std::sqrt(r2 / rho2);
      const double* rt = draws + next_draw;
      next_draw += kDrawsPerSpot;
      if (next_draw >= kLcgPeriod) next_draw -= kLcgPeriod;
      for (int j = 1; j < NRHS; ++j) {
        const double r = rt[3 * j - 3] * tfac;
        rc[j] = dc + r * sphi_;
        rs[j] = ds - r * cphi;
        rx[j] = dx - rt[3 * j - 2] * spos;
        ry[j] = dy - rt[3 * j - 1] * spos;
      }
      sum_ang += gg * (dc * dc + ds * ds);
      sum_pos += dx * dx + dy * dy;
      g.wa = wphi * gg;
      work(sl, g, D, npar, nchunk, res, sums);
      for (int j = 0; j < NRHS; ++j) {
        sx[j] += rx[j];
        sy[j] += ry[j];
      }
    }
    for (int q = 0; q < npar; ++q) {
      for (int p = 0; p <= q; ++p) mat[p + q * (q + 1) / 2] = lane(sums.mat + kRowStart[static_cast<size_t>(q)], p);
      for (int j = 0; j < NRHS; ++j) rhs[q + MAXPAR * j] = lane(sums.rhs + NV * j, q);
      sumdX[q] = lane(sums.dX, q);
      sumdY[q] = lane(sums.dY, q);
    }
    // d
    if (n <= npar) return 0;
    *st.rmsphi = static_cast<float>(std::sqrt(sum_ang / (n - npar)) * kDeg);
    *st.rmspos = static_cast<float>(std::sqrt(sum_pos / (n - npar)) / st.qx);
    // e: the detector origin
    *st.orgx = static_cast<float>(*st.orgx - sx[0] / n / st.qx);
    *st.orgy = static_cast<float>(*st.orgy - sy[0] / n / st.qx);
    // f: converged
    if (*st.rmsphi < 0.01f && *st.rmspos <= 0.05f) break;
    // g: remove the origin's share
    for (int q = 0; q < npar; ++q) {
      const double mxq = sumdX[q] / n, myq = sumdY[q] / n;
      for (int j = 0; j < NRHS; ++j) rhs[q + MAXPAR * j] += n * wpos * (mxq * sx[j] / n + myq * sy[j] / n);
      for (int p = 0; p <= q; ++p)
        mat[p + q * (q + 1) / 2] -= n * wpos * (sumdX[p] / n * mxq + sumdY[p] / n * myq);
    }
    // h: scale, hold, unit diagonal
    double sc[MAXPAR];
    for (int p = 0; p < npar; ++p) {
      const double dg = mat[p + p * (p + 1) / 2];
      sc[p] = dg > 0 ? 1 / std::sqrt(dg) : (rl.celref ? dg : 0.0);
    }
    for (int q = 0; q < npar; ++q) {
      for (int p = 0; p <= q; ++p) {
        double& v = mat[p + q * (q + 1) / 2];
        v *= sc[p] * sc[q];
        if (p != q && (held[p] || held[q])) v = 0;
      }
      for (int j = 0; j < NRHS; ++j) {
        double& v = rhs[q + MAXPAR * j];
        v = held[q] ? 0 : v * sc[q];
      }
    }
    for (int p = 0; p < npar; ++p) mat[p + p * (p + 1) / 2] = 1;
    // i: solve once for the eleven right-hand sides (columns of length npar)
    double sol[MAXPAR * NRHS];
    for (int j = 0; j < NRHS; ++j)
      for (int p = 0; p < npar; ++p) sol[p + npar * j] = rhs[p + MAXPAR * j];
    int used = 0;
    SYMSOLVD(std::span<double>(sol, static_cast<size_t>(npar * NRHS)),
             std::span<double>(mat, static_cast<size_t>(npar * (npar + 1) / 2)), npar, NRHS, 1e-5,
             used, std::span<double>(aux, MAXPAR));
    if (used == 0) return -8;
    double shift[NRHS][MAXPAR];
    for (int j = 0; j < NRHS; ++j)
      for (int p = 0; p < npar; ++p) {
        shift[j][p] = sol[p + npar * j] * sc[p];
        if (!std::isfinite(shift[j][p])) return -8;
      }
    double sd[MAXPAR];
    for (int p = 0; p < npar; ++p) {
      double v = 0;
      for (int j = 1; j < NRHS; ++j) v += (shift[j][p] - shift[0][p]) * (shift[j][p] - shift[0][p]);
      sd[p] = std::sqrt(v / 10);
    }
    const double ratio = *st.rmsphi / std::sqrt(double(*st.rmsphi) * *st.rmsphi + sig_phi_deg * sig_phi_deg);
    // j: detector and beam
    *st.dist = static_cast<float>(*st.dist + shift[0][0]);
    D = turn(D, shift[0][1], shift[0][2], shift[0][3]);
    if (!orthonormalise(D)) return -2;
    {
      const double c = std::cos(shift[0][4]), s = std::sin(shift[0][4]);
      const double n2 = s2 * c - s3 * s, n3 = s2 * s + s3 * c;
      s2 = n2;
      s3 = n3;
    }
    // k: crystal and cell
    C6 csd{};
    if (!full) {
      M = turn(M, shift[0][5], shift[0][6], shift[0][7]);
      if (!orthonormalise(M)) return -5;
      *st.qual = static_cast<float>(std::sqrt(sd[5] * sd[5] + sd[6] * sd[6] + sd[7] * sd[7]) * kDeg);
      if (nfree > 0) {
        C6 ref{};
        const C6 start = *st.cell;
        for (int j = 0; j < NRHS; ++j) {
          C6 trial = start;
          for (int k = 0; k < 6; ++k) {
            const int fp = kCellMap[ics][k];
            if (fp == 0) continue;
            trial[static_cast<size_t>(k)] = static_cast<float>(trial[static_cast<size_t>(k)] + shift[j][7 + fp] * (k >= 3 ? kDeg : 1.0));
          }
          C6 direct{};
          float vol = 0;
          RECIPCEL(trial, direct, vol);
          if (j == 0) {
            *st.cell = trial;
            ref = direct;
          } else {
            for (size_t k = 0; k < 6; ++k) csd[k] += (direct[k] - ref[k]) * (direct[k] - ref[k]);
          }
        }
      }
    } else {
      C6 ref{};
      D33 A1{};
      for (int j = 0; j < NRHS; ++j) {
        D33 Aj = A;
        for (int q = 0; q < 9; ++q) Aj[static_cast<size_t>(q)] += shift[j][5 + q];
        M3 Ajf = to_f(Aj), Ai{};
        float det = 0;
        INVDET3(Ajf, Ai, det);
        C6 direct{}, recip{};
        int e2 = 0;
        AXESCELL(Ai, direct, e2);
        float vol = 0;
        RECIPCEL(direct, recip, vol);
        if (j == 0) {
          A1 = Aj;
          *st.cell = recip;
          ref = direct;
        } else {
          for (size_t k = 0; k < 6; ++k) csd[k] += (direct[k] - ref[k]) * (direct[k] - ref[k]);
        }
      }
      D33 B1{};
      std::array<D33, 6> unused{};
      cell_axes_derivs(*st.cell, B1, unused);
      M3 B1f = to_f(B1), B1i{};
      float det = 0;
      INVDET3(B1f, B1i, det);
      M = mul(A1, to_d(B1i));
    }
    // l
    for (size_t k = 0; k < 6; ++k) (*st.cellsd)[k] = static_cast<float>(std::sqrt(ratio * csd[k] / 10));
  }
  // step 6: turn the frame about the spindle by the detector's turn
  if (mode != 5) {
    double c = 0, s = 0;
    for (int i = 0; i < 3; ++i) {
      c += e(D0, 0, i) * e(D, 0, i) + e(D0, 2, i) * e(D, 2, i);
      s += e(D0, 0, i) * e(D, 2, i) - e(D0, 2, i) * e(D, 0, i);
    }
    const double r = std::sqrt(c * c + s * s);
    if (r > 0 && s != 0) {
      // F' = F Rot(-theta) about e2, theta the detector's turn from D0 to D,
      // so that F' D = F D0: the detector keeps its laboratory azimuth.
      const double ct = c / r, st_ = -s / r;
      D33 Fn = F;
      for (int i = 0; i < 3; ++i) {
        e(Fn, i, 0) = ct * e(F, i, 0) + st_ * e(F, i, 2);
        e(Fn, i, 2) = ct * e(F, i, 2) - st_ * e(F, i, 0);
      }
      F = Fn;
    }
  }
  // step 7
  *st.ed = to_f(mul(F, D));
  *st.u = to_f(mul(F, M));
  for (int i = 0; i < 3; ++i) (*st.s0)[static_cast<size_t>(i)] = static_cast<float>(s2 * e(F, i, 1) + s3 * e(F, i, 2));
  return n;
}

}  // namespace

void CELREF_BLOCK(std::ostream& o, int ncycle, const Card& reidx0, int nref, const V3& achse, int ic,
                  int ics, float rast, float orgx, float orgy, float xtd, const V3& s0l, const M3& ed,
                  const M3& ug, const C6& rcell, float sdu, const C6& sdcell, float sdphi, float sdxy,
                  int ierr) {
  char line[160];
  o << std::string(72, '-') << "\n";
  o << "NCYCLE = " << ncycle << "\nREIDX0 = ";
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      std::snprintf(line, sizeof line, "%2d", reidx0[static_cast<size_t>(4 * r + c)]);
      o << line;
    }
    o << (r < 2 ? "\n         " : "\n");
  }
  o << "NREF = " << nref << "\n";
  std::snprintf(line, sizeof line, "ACHSE = %10.5f%10.5f%10.5f\n", achse[0], achse[1], achse[2]);
  o << line;
  std::snprintf(line, sizeof line, "IC = %d   ICS = %d   RAST = %8.5f\n", ic, ics, rast);
  o << line;
  std::snprintf(line, sizeof line, "ORGX = %10.3f  ORGY = %10.3f    XTD = %10.3f\n", orgx, orgy, xtd);
  o << line;
  std::snprintf(line, sizeof line, "S0L = %12.7f%12.7f%12.7f\n", s0l[0], s0l[1], s0l[2]);
  o << line;
  for (int pass = 0; pass < 2; ++pass) {
    const M3& m = pass == 0 ? ed : ug;
    for (int r = 0; r < 3; ++r) {
      std::snprintf(line, sizeof line, "%s%10.5f%10.5f%10.5f\n",
                    r == 0 ? (pass == 0 ? "ED = " : "UG =   ") : (pass == 0 ? "     " : "       "),
                    m[static_cast<size_t>(r)], m[static_cast<size_t>(r + 3)],
                    m[static_cast<size_t>(r + 6)]);
      o << line;
    }
  }
  C6 dc{};
  float vol = 0;
  RECIPCEL(rcell, dc, vol);
  auto six = [&](const char* name, const C6& v) {
    o << name;
    for (float e : v) {
      std::snprintf(line, sizeof line, "%11.5f", e);
      o << line;
    }
    o << "\n";
  };
  six("RCELL = ", rcell);
  six("CELL =  ", dc);
  std::snprintf(line, sizeof line, "SDU = %8.4f\n", sdu);
  o << line;
  six("SDCELL = ", sdcell);
  std::snprintf(line, sizeof line, "SDPHI = %8.4f    SDXY = %8.4f  IERR = %d\n", sdphi, sdxy, ierr);
  o << line << std::string(72, '=') << "\n";
}

void REFINE(int ncyc, const Card& card, int nspot, std::span<const std::int16_t> ih,
            std::span<const std::int16_t> ik, std::span<const std::int16_t> il,
            std::span<const std::int16_t> x, std::span<const std::int16_t> y,
            std::span<const std::int16_t> phi, const V3& axis, int& mode, int ics, float qx,
            float& orgx, float& orgy, float& dist, V3& s0, M3& ed, M3& u, C6& cell, float& qual,
            C6& cellsd, float& rmsphi, float& rmspos, int& ier) {
  Rules rl{false};
  State st{&axis, &mode, ics, qx, &orgx, &orgy, &dist, &s0, &ed, &u, &cell, &qual, &cellsd, &rmsphi, &rmspos};
  ier = refine_core(rl, ncyc, card, nspot, ih.data(), ik.data(), il.data(), x.data(), y.data(), phi.data(), st);
}

void CELREF(int ncycle, const Card& reidx0, int nref, std::span<std::int16_t> ih,
            std::span<std::int16_t> ik, std::span<std::int16_t> il, std::span<const std::int32_t> ix,
            std::span<const std::int32_t> iy, std::span<const std::int32_t> iphi, const V3& achse,
            int& ic, int ics, float rast, float& orgx, float& orgy, float& xtd, V3& s0l, M3& ed,
            M3& ug, C6& rcell, float& sdu, C6& sdcell, float& sdphi, float& sdxy, float sigcut,
            int& nbad, int& ierr, std::ostream* debug) {
  Rules rl{true, sigcut, &nbad, ih.data(), ik.data(), il.data(), debug};
  State st{&achse, &ic, ics, rast, &orgx, &orgy, &xtd, &s0l, &ed, &ug, &rcell, &sdu, &sdcell, &sdphi, &sdxy};
  ierr = refine_core(rl, ncycle, reidx0, nref, ih.data(), ik.data(), il.data(), ix.data(), iy.data(), iphi.data(), st);
}

}  // namespace rav::autoindex
