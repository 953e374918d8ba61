// A synthetic scaling job with known truth: frames of 1 degree, an
// orthorhombic crystal (P222, 50 x 60 x 70 A), per-frame scale
// K_f = 1 + 0.2 sin(f/5) and B_f = -1 + 2f/F (or none), observations I = K e^(-B s) p I_true
// at the partialities of the partiality unit. Writes "SORTED_REF",
// "INFO.lst", the start file and the control file into a directory.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "basic_math.hpp"
#include "exchange_files.hpp"
#include "partiality.hpp"
#include "symmetry.hpp"

namespace scaling_fixture {

using namespace kyp::scaling;

struct Truth {
  int frames = 30;
  float width = 1.0f;        // degrees per frame
  float half_width = 0.15f;  // half mosaic width, degrees
  float lambda = 1.0f;
  float cell[3] = {50, 60, 70};
  float angles[3] = {0.17f, 0.31f, -0.22f};  // setting angles, radians
  float dmin = 4.0f;
  double noise = 0;  // relative Gaussian noise of the intensities
  unsigned seed = 7;
  bool planted = true;  // false: every frame on one scale (K 1, B 0)
  // a jitter from frame to frame on top: K +- jitter, B +- 5 jitter
  float jitter = 0;
  // the integration program's fractions (FRACTIONCALC) and part numbers
  // (MPART) written with the observations
  bool file_parts = false;
  // reflections whose passage runs past the run's first or last frame are
  // kept, their parts within the run numbered as a whole set
  bool past_ends = false;
  // a relative Gaussian error of the written fractions (FRACTIONCALC)
  float fraction_noise = 0;
  float alternate(int f) const { return f % 2 ? 1.0f : -1.0f; }
  float K(int f) const {
    return planted ? 1 + 0.2f * std::sin(f / 5.0f) + jitter * alternate(f) : 1.0f;
  }
  float B(int f) const {
    return planted ? -1 + 2.0f * f / frames + 5 * jitter * alternate(f) : 0.0f;
  }
};

// Rx(t1) Ry(t2) Rz(t3) B, row-major.
inline matrix_3x3 rotate(const float* angles, const float* B) {
  const float ax[3] = {1, 0, 0}, ay[3] = {0, 1, 0}, az[3] = {0, 0, 1};
  float Rx[9], Ry[9], Rz[9];
  kyp::get_rot_mat(ax, angles[0], Rx);
  kyp::get_rot_mat(ay, angles[1], Ry);
  kyp::get_rot_mat(az, angles[2], Rz);
  matrix_3x3 a{};
  kyp::mat33xmat33xmat33xmat33(Rx, Ry, Rz, B, flat(a));
  return a;
}

// Rx Ry Rz B of a direct cell (A and degrees), B the standard matrix.
inline matrix_3x3 matrix_of_cell(const float* c, const float* angles) {
  const double d2r = 3.14159265358979 / 180;
  const double ca = std::cos(c[3] * d2r), cb = std::cos(c[4] * d2r), cg = std::cos(c[5] * d2r);
  const double sa = std::sin(c[3] * d2r), sb = std::sin(c[4] * d2r), sg = std::sin(c[5] * d2r);
  const double V = c[0] * c[1] * c[2] * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  const double as = c[1] * c[2] * sa / V, bs = c[0] * c[2] * sb / V, cs = c[0] * c[1] * sg / V;
  const double cbs = (ca * cg - cb) / (sa * sg), cgs = (ca * cb - cg) / (sa * sb);
  const double sbs = std::sqrt(1 - cbs * cbs), sgs = std::sqrt(1 - cgs * cgs);
  const float B[9] = {float(as), float(bs * cgs), float(cs * cbs), 0, float(bs * sgs),
                      float(-cs * sbs * ca), 0, 0, float(1.0 / c[2])};
  return rotate(angles, B);
}

inline matrix_3x3 orientation(const float* angles, const float* cell) {
  const float B[9] = {1 / cell[0], 0, 0, 0, 1 / cell[1], 0, 0, 0, 1 / cell[2]};
  return rotate(angles, B);
}

inline PointGroup p222() {
  PointGroup pg;
  for (const char* op : {" h, k, l", " -h, -k, l", " -h, k, -l", " h, -k, -l"}) {
    pg.ops.push_back(parseHKL(op));
    pg.names.push_back(op);
  }
  pg.n = 4;
  add_friedels_to_symmetry(pg);
  complete_point_group(pg, nullptr);
  return pg;
}

inline float true_intensity(int hr, int kr, int lr) {
  unsigned x = unsigned(hr * 73856093) ^ unsigned(kr * 19349663) ^ unsigned(lr * 83492791);
  x = (x ^ (x >> 13)) * 1274126177u;
  return 500.0f + 9500.0f * float((x >> 8) & 0xffff) / 65535.0f;
}

struct Generated {
  std::vector<reflection> obs;
  std::vector<std::array<int, 3>> unique;
};

// Observations of every reflection whose passage lies inside the run.
inline Generated generate(const Truth& t) {
  Generated g;
  const PointGroup pg = p222();
  PartialityEnv env;
  env.npar_cell = NPAR_CELL_SETUP;
  const matrix_3x3 a = orientation(t.angles, t.cell);
  const auxiliary_matrices aux{};
  const sw plain{};
  const float delta = t.half_width * DEG2RAD / t.lambda;
  std::mt19937 rng(t.seed);
  std::normal_distribution<double> gauss(0, 1);
  const int hmax = int(t.cell[0] / t.dmin), kmax = int(t.cell[1] / t.dmin),
            lmax = int(t.cell[2] / t.dmin);
  for (int h = -hmax; h <= hmax; ++h)
    for (int k = -kmax; k <= kmax; ++k)
      for (int l = -lmax; l <= lmax; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        const double d2 = 1.0 / (h * h / (t.cell[0] * t.cell[0]) + k * k / (t.cell[1] * t.cell[1]) +
                                 l * l / (t.cell[2] * t.cell[2]));
        if (d2 < t.dmin * t.dmin) continue;
        std::vector<float> p(t.frames, 0.0f);
        std::vector<int> cls(t.frames, 0);
        float s = 0;
        double sum = 0;
        int first = -1, last = -1;
        // Only the frames within a few degrees of the two crossings of the
        // sphere: A sin(phi) + C cos(phi) = T (rotation sense -1).
        std::vector<char> near(t.frames, 0);
        {
          const float hv[3] = {float(h), float(k), float(l)};
          float pv[3];
          kyp::mat33xvec3(flat(a), hv, pv);
          const double A = -pv[0], C = pv[2];
          const double T = -t.lambda * (double(pv[0]) * pv[0] + double(pv[1]) * pv[1] +
                                        double(pv[2]) * pv[2] + double(delta) * delta) / 2;
          const double R0 = std::sqrt(A * A + C * C);
          if (R0 > 0 && std::fabs(T / R0) <= 1) {
            const double phi0 = std::atan2(A, C), dphi = std::acos(T / R0);
            for (double phi : {phi0 + dphi, phi0 - dphi}) {
              double deg = phi / DEG2RAD;
              deg -= 360 * std::floor(deg / 360);
              for (double shift : {0.0, 360.0, -360.0}) {
                const int lo = int(std::floor((deg + shift - 4) / t.width));
                const int hi = int(std::ceil((deg + shift + 4) / t.width));
                for (int f = std::max(lo, 0); f <= std::min(hi, t.frames - 1); ++f) near[f] = 1;
              }
            }
          }
        }
        for (int f = 0; f < t.frames; ++f) {
          if (!near[f]) continue;
          p_derivatives der;
          cls[f] = partiality_check(env, a, aux, t.lambda, delta, -1, f * t.width, (f + 1) * t.width,
                                    h, k, l, p[f], s, der, plain, 0, 2);
          if (cls[f] != 0 && p[f] > 0) {
            sum += p[f];
            if (first < 0) first = f;
            last = f;
          }
        }
        // the whole passage inside the run (or, with past_ends, cut by its ends)
        if (first < 0) continue;
        if (std::fabs(sum - 1) > 1e-4 && !(t.past_ends && (first == 0 || last == t.frames - 1)))
          continue;
        int parts = 0;
        for (int f = first; f <= last; ++f) parts += cls[f] != 0 && p[f] > 0;
        int part = 0;
        const Reduced r = reduce_observation(pg, h, k, l);
        const float I0 = true_intensity(r.hr, r.kr, r.lr);
        for (int f = first; f <= last; ++f) {
          if (cls[f] == 0 || p[f] <= 0) continue;
          reflection o;
          o.hr = r.hr;
          o.kr = r.kr;
          o.lr = r.lr;
          o.centr = r.sign;
          o.h = h;
          o.k = k;
          o.l = l;
          double I = t.K(f) * std::exp(-t.B(f) * s) * p[f] * I0;
          const double sig = 0.02 * I + 1.0;
          if (t.noise > 0) I += t.noise * I * gauss(rng);
          o.rint = float(I);
          o.sig = float(sig);
          o.flag1 = cls[f];
          o.flag2 = 0;
          o.frame = f;
          ++part;
          if (t.file_parts) {
            o.fcalc = p[f];
            if (t.fraction_noise > 0)
              o.fcalc = std::max(0.001f, float(p[f] * (1 + t.fraction_noise * gauss(rng))));
            o.mpart = parts == 1 ? 0 : 100 * parts + part;
          }
          g.obs.push_back(o);
        }
      }
  sort_reflections(g.obs);
  return g;
}

inline void write_sorted(const std::filesystem::path& p, const std::vector<reflection>& obs) {
  std::FILE* f = std::fopen(p.c_str(), "w");
  for (const reflection& r : obs) write_sorted_ref_line(f, r);
  std::fclose(f);
}

struct StartValues {
  std::vector<float> K, B;
  float mos_full = 0.3f;
  std::vector<matrix_3x3> a;
};

inline StartValues start_values(const Truth& t, bool true_scales) {
  StartValues sv;
  for (int f = 0; f < t.frames; ++f) {
    const bool truth = true_scales || f == 0;
    sv.K.push_back(truth ? t.K(f) : 1.0f);
    sv.B.push_back(truth ? t.B(f) : 0.0f);
    sv.a.push_back(orientation(t.angles, t.cell));
  }
  sv.mos_full = 2 * t.half_width;
  return sv;
}

inline void write_inputs(const std::filesystem::path& dir, const Truth& t, const StartValues& sv) {
  std::FILE* info = std::fopen((dir / "INFO.lst").c_str(), "w");
  std::FILE* start = std::fopen((dir / "job.kyp_merge_inp").c_str(), "w");
  for (int f = 0; f < t.frames; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "dummy_file_%3.3d.mx", f);
    write_info_block(info, name, t.lambda, f * t.width, (f + 1) * t.width, sv.a[f], false);
    write_start_block(start, f, sv.K[f], sv.B[f], sv.mos_full, sv.a[f]);
  }
  std::fclose(info);
  std::fclose(start);
}

// The control file; `cycles` and `post_cycles` are the cycle blocks (one
// line each), `extra` further key lines.
inline std::string control_text(const std::filesystem::path& dir, const Truth& t,
                                const std::vector<std::string>& cycles,
                                const std::vector<std::string>& post_cycles,
                                const std::string& extra = "", bool averaging = true) {
  std::string s;
  s += "KYP_Scale_Run_Sort_Combine = N\n";
  s += std::string("KYP_Scale_Run_Scaling = ") + (cycles.empty() ? "N" : "Y") + "\n";
  s += std::string("KYP_Scale_Run_Post_Refine = ") + (post_cycles.empty() ? "N" : "Y") + "\n";
  s += std::string("KYP_Scale_Run_Averaging = ") + (averaging ? "Y" : "N") + "\n";
  s += "KYP_Scale_Run_Collect_Statistics = Y\n";
  s += "KYP_Scale_Output_Directory = " + dir.string() + "\n";
  s += "KYP_Scale_Read_Start_File = job.kyp_merge_inp\n";
  s += "KYP_Scale_N_IIFrames = " + std::to_string(t.frames) + "\n";
  for (int f = 0; f < t.frames; ++f) {
    char line[64];
    std::snprintf(line, sizeof line, "dummy_file_%3.3d.mx %c\n", f, f == 0 ? 'Y' : 'N');
    s += line;
  }
  s += "KYP_Scale_Read_Rej = N\n  none\n";
  s += "KYP_Scale_Exc_Friedel_Pairs = N\n";
  s += "KYP_Scale_Point_Group = 222 Orthorhombic\n";
  s += "KYP_Scale_Point_Grp_N_Symops = 4\n h, k, l\n -h, -k, l\n -h, k, -l\n h, -k, -l\n";
  s += "KYP_Scale_Space_Group = P222\n";
  s += "KYP_Scale_Space_Grp_N_Symops = 5\n ( 0, 0, 0 )+\n X, Y, Z\n -X, -Y, Z\n -X, Y, -Z\n X, -Y, -Z\n";
  s += "KYP_Scale_Write_Cycle_File = job.cycle\n";
  s += "KYP_Scale_N_Scaling_Cycle = " + std::to_string(cycles.size()) + "\n";
  for (const std::string& c : cycles) s += c + "\n";
  s += "KYP_Scale_N_Post_Refine_Cycle = " + std::to_string(post_cycles.size()) + "\n";
  for (const std::string& c : post_cycles) s += c + "\n";
  s += "KYP_Scale_N_Add_Partials_Group = 1\n0 " + std::to_string(t.frames - 1) + "\n";
  s += "KYP_Scale_N_Constrain_Mosaicity_Group = 1\n0 " + std::to_string(t.frames - 1) + "\n";
  s += "KYP_Scale_N_Constrain_SetAngle_Group = 0\n";
  s += "KYP_Scale_N_Fix_SetAngle_Frame = 0\n";
  s += "KYP_Scale_N_Constrain_Cell_Dim_Group = 1\n0 " + std::to_string(t.frames - 1) + "\n";
  s += "KYP_Scale_End_Iteration = 0.0001\n";
  s += "KYP_Scale_Average_Method = 2\n";
  s += "KYP_Scale_Average_Sigma_Cutoff = 0\n";
  s += "KYP_Scale_Average_Weight = 1\n";
  s += "KYP_Scale_Average_Rej = 0\n";
  s += "KYP_Scale_Average_Par_Lim = 0.05\n";
  s += "KYP_Scale_OStat_Intensity = 1\nKYP_Scale_OStat_Int_Bin = 6\n";
  s += "KYP_Scale_OStat_Resolution = 1\nKYP_Scale_OStat_Resol_Bin = 5\n";
  s += "KYP_Scale_OStat_Frame = 1\n";
  s += "KYP_Scale_OStat_Int_Sigma = Y\n";
  s += "KYP_Scale_Out_HKL_File = merged.hkl\n";
  s += extra;
  return s;
}

// One line of the averaged-intensities file.
struct MergedLine {
  int h, k, l;
  char letter;
  float I, sig, rmsd;
  int flag, n;
};
inline std::vector<MergedLine> read_merged(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<MergedLine> out;
  MergedLine m;
  while (in >> m.h >> m.k >> m.l >> m.letter >> m.I >> m.sig >> m.rmsd >> m.flag >> m.n) out.push_back(m);
  return out;
}

// The fulls of "non_merged.hkl" grouped by reduced indices, each as
// {I, sig, merged Y, merged sigma}; false names a line that does not parse.
using UnmergedGroups = std::map<std::array<int, 3>, std::vector<std::array<double, 4>>>;
inline bool read_unmerged(const std::filesystem::path& p, UnmergedGroups& groups, std::string& bad) {
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    int hr, kr, lr, h, k, l;
    char c;
    double I, sig, Y, sY, d;
    if (!(is >> hr >> kr >> lr >> c >> h >> k >> l >> I >> sig >> Y >> sY >> d)) {
      bad = line;
      return false;
    }
    groups[{hr, kr, lr}].push_back({I, sig, Y, sY});
  }
  return true;
}

}  // namespace scaling_fixture
