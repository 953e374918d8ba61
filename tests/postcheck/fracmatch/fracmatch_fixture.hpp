// Known answers for fracmatch's tests: a crystal whose reflections at a
// spindle angle are turned into the partial fractions that put each one
// exactly where the angular model expects it (the model inverted), written
// as an indexing file; and hand-built generate files.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fortran_format.hpp"
#include "mat3d.hpp"

namespace fm_fixture {

using kyp::M3d;
using kyp::V3d;

constexpr double kD2r = M_PI / 180.0;

struct Truth {
  std::array<double, 6> cell{52.0, 61.0, 73.0, 90.0, 90.0, 90.0};
  std::array<double, 3> angles{0.3, -0.2, 0.4};  // PHIX, PHIY, PHIZ (degrees)
  double lambda = 1.0;
  double eta = 0.1, gamh = 0.1, gamv = 0.1, disp = 0.001;  // degrees; dispersion
  M3d U = kyp::mul(kyp::mul(kyp::rot(0, 0.3), kyp::rot(1, -0.2)), kyp::rot(2, 0.5));
  double dmin = 2.2;  // resolution (Angstrom)
  std::array<int, 6> flags{-1, -1, -1, 0, 0, 0};
};

// B of Busing & Levy, dimensionless (reciprocal lengths times lambda).
inline M3d bmatrix(const Truth& t) {
  const double a = t.cell[0], b = t.cell[1], c = t.cell[2];
  const double al = t.cell[3] * kD2r, be = t.cell[4] * kD2r, ga = t.cell[5] * kD2r;
  const double V =
      a * b * c *
      std::sqrt(1 - std::cos(al) * std::cos(al) - std::cos(be) * std::cos(be) -
                std::cos(ga) * std::cos(ga) + 2 * std::cos(al) * std::cos(be) * std::cos(ga));
  const double as = b * c * std::sin(al) / V, bs = a * c * std::sin(be) / V,
               cs = a * b * std::sin(ga) / V;
  const double cgs = (std::cos(al) * std::cos(be) - std::cos(ga)) / (std::sin(al) * std::sin(be));
  const double cbs = (std::cos(al) * std::cos(ga) - std::cos(be)) / (std::sin(al) * std::sin(ga));
  const double sgs = std::sqrt(1 - cgs * cgs), sbs = std::sqrt(1 - cbs * cbs);
  M3d B{};
  B[0] = {as, bs * cgs, cs * cbs};
  B[1] = {0, bs * sgs, -cs * sbs * std::cos(al)};
  B[2] = {0, 0, 1 / c};
  for (auto& r : B)
    for (double& v : r) v *= t.lambda;
  return B;
}

inline M3d amatrix(const Truth& t) { return kyp::mul(t.U, bmatrix(t)); }

struct Obs {
  int h, k, l;
  double p;   // partial fraction
  double fm;  // the model's 1 - 2 am
  double yy;
};

// The reflections at spindle angle phi whose distance from the sphere the
// model explains with |fm| < fmmax, and their partial fractions.
inline std::vector<Obs> observe(const Truth& t, double phi, double fmmax = 0.9) {
  std::vector<Obs> out;
  const M3d A = amatrix(t);
  const M3d M =
      kyp::mul(kyp::mul(kyp::rot(2, (phi + t.angles[2]) * kD2r), kyp::rot(1, t.angles[1] * kD2r)),
               kyp::rot(0, t.angles[0] * kD2r));
  const double dmax = t.lambda / t.dmin;
  const int hm = static_cast<int>(t.cell[0] / t.dmin) + 1,
            km = static_cast<int>(t.cell[1] / t.dmin) + 1,
            lm = static_cast<int>(t.cell[2] / t.dmin) + 1;
  const double eta = t.eta * kD2r, gh = t.gamh * kD2r, gv = t.gamv * kD2r;
  for (int h = -hm; h <= hm; ++h)
    for (int k = -km; k <= km; ++k)
      for (int l = -lm; l <= lm; ++l) {
        const V3d x = kyp::mul(M, kyp::mul(A, V3d{double(h), double(k), double(l)}));
        const double d2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
        if (d2 == 0 || d2 > dmax * dmax) continue;
        const double dst = std::sqrt(d2), costh = std::sqrt(1 - d2 / 4);
        const double yz = x[1] * x[1] + x[2] * x[2];
        if (yz < 1e-6) continue;
        const double eh = gh * x[2], ev = gv * x[1];
        const double diverg = std::sqrt((ev * ev + eh * eh) / yz);
        const double twoeps = dst * ((diverg + eta) * costh + t.disp * dst / 2);
        const double rc0 = std::sqrt(2 * x[0] + 1 + d2);
        const double s = (rc0 - 1) * M_PI / twoeps;  // asin(fm)
        if (std::fabs(s) >= std::asin(fmmax)) continue;
        const double fm = std::sin(s), am = (1 - fm) / 2;
        const double p = x[1] < 0 ? 1 - am : am;
        out.push_back({h, k, l, p, fm, x[1]});
      }
  return out;
}

// An indexing file: the header with the start angles, then one group per
// spindle angle (its reflections with 0.05 < p < 0.95).
inline std::string postidx(const Truth& t, const std::array<double, 3>& start,
                           const std::vector<double>& phis, int nbeam = 0, int synch = 0) {
  using kyp::fortran_fmt;
  std::string s =
      fortran_fmt("(6F10.5,3I5)", t.lambda, t.eta, t.gamh, t.gamv, t.disp, 0.0, synch, nbeam, 0);
  s += fortran_fmt("(3F12.5)", start[0], start[1], start[2]);
  const M3d A = amatrix(t);
  for (int c = 0; c < 3; ++c) s += fortran_fmt("(3F12.7)", A[0][c], A[1][c], A[2][c]);
  s += fortran_fmt("(6I5)", t.flags[0], t.flags[1], t.flags[2], t.flags[3], t.flags[4], t.flags[5]);
  for (std::size_t g = 0; g < phis.size(); ++g) {
    for (const Obs& o : observe(t, phis[g]))
      if (o.p > 0.05 && o.p < 0.95)
        s += fortran_fmt("(3I5,3F7.2)", o.h, o.k, o.l, o.p, phis[g], 1.0);
    s += fortran_fmt("(3I5,3F7.2)", g + 1 == phis.size() ? -999 : -99, 0, 0, 0.0, 0.0, 0.0);
  }
  return s;
}

// ---- generate files ----

struct GenRefl {
  int h, k, l, P;                                      // P: signed partiality percent
  int x = 0, y = 0;                                    // hundredths of a millimetre from the beam
  int i1 = 0, s1 = 0;                                  // film A or the summation pair
  int i2 = -9999, s2 = -9999, i3 = -9999, s3 = -9999;  // films B, C
  int iprf = 0, sprf = 0;                              // profile-fitted pair (32-bit layout)
  int flag = 0;                                        // low byte of word 3
};
struct GenPack {
  int number;
  float phis, phie;
  std::vector<GenRefl> refl;
};

// Words of the run header and of a record, in native order.
inline void put32(std::vector<unsigned char>& b, std::size_t off, std::int32_t v) {
  std::memcpy(&b[off], &v, 4);
}
inline void putf(std::vector<unsigned char>& b, std::size_t off, float v) {
  std::memcpy(&b[off], &v, 4);
}
inline void put16(std::vector<unsigned char>& b, std::size_t off, std::int16_t v) {
  std::memcpy(&b[off], &v, 2);
}

// A generate file with the given packs; layout32 sets word 73. `npack`
// overrides the pack count of word 40 (-1: the real count).
inline std::vector<unsigned char> genfile(const Truth& t, const std::array<double, 3>& misset,
                                          const std::vector<GenPack>& packs, bool layout32,
                                          int npack = -1) {
  std::vector<unsigned char> b(720, 0);
  const std::string title = "hand-built generate file";
  std::memset(b.data(), ' ', 80);
  std::memcpy(b.data(), title.data(), title.size());
  std::memcpy(b.data() + 80, "XTAL0001", 8);
  const M3d A = amatrix(t);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) putf(b, 4 * (22 + 3 * c + r), static_cast<float>(A[r][c]));
  for (int i = 0; i < 3; ++i) putf(b, 4 * (31 + i), static_cast<float>(misset[i]));
  put32(b, 4 * 40, npack < 0 ? static_cast<int>(packs.size()) : npack);
  putf(b, 4 * 50, static_cast<float>(t.gamh));
  putf(b, 4 * 51, static_cast<float>(t.gamv));
  putf(b, 4 * 52, static_cast<float>(t.disp));
  putf(b, 4 * 62, static_cast<float>(t.lambda));
  put32(b, 4 * 63, 0);
  putf(b, 4 * 64, static_cast<float>(t.eta));
  putf(b, 4 * 65, 0.0f);
  for (int i = 0; i < 6; ++i) put32(b, 4 * (66 + i), t.flags[static_cast<std::size_t>(i)]);
  put32(b, 4 * 73, layout32 ? 1 : 0);
  for (const GenPack& p : packs) {
    std::vector<unsigned char> h(180, 0);
    put32(h, 0, p.number);
    put32(h, 4, static_cast<int>(p.refl.size()));
    putf(h, 12, p.phis);
    putf(h, 16, p.phie);
    b.insert(b.end(), h.begin(), h.end());
    for (const GenRefl& r : p.refl) {
      std::vector<unsigned char> w(36, 0);
      put16(w, 0, static_cast<std::int16_t>(r.h));
      put16(w, 2, static_cast<std::int16_t>(r.k));
      put16(w, 4, static_cast<std::int16_t>(r.l));
      put16(w, 6, static_cast<std::int16_t>((r.P & 0xff) << 8 | (r.flag & 0xff)));
      put16(w, 8, static_cast<std::int16_t>(r.x));
      put16(w, 10, static_cast<std::int16_t>(r.y));
      if (layout32) {
        put32(w, 12, r.i1);
        put16(w, 16, static_cast<std::int16_t>(r.s1));
        put32(w, 24, r.iprf);
        put16(w, 28, static_cast<std::int16_t>(r.sprf));
      } else {
        const int v[6] = {r.i1, r.s1, r.i2, r.s2, r.i3, r.s3};
        for (int i = 0; i < 6; ++i)
          put16(w, 12 + 2 * static_cast<std::size_t>(i), static_cast<std::int16_t>(v[i]));
      }
      b.insert(b.end(), w.begin(), w.end());
    }
  }
  return b;
}

}  // namespace fm_fixture
