// Orientation matrices of post-refinement: A = Rx(t1) Ry(t2) Rz(t3) B with
// B the standard matrix of the cell, reduced to the parameters of the
// crystal system; derivative matrices; equal values within frame groups.
#include <cmath>

#include "basic_math.hpp"
#include "cryst_math.hpp"
#include "cryst_matrix.hpp"
#include "mat_inversion.hpp"
#include "refine.hpp"
#include "reports.hpp"

namespace kyp::scaling {

namespace {

constexpr float RIGHT = 1.5707964f;  // ninety degrees
const float AX[3] = {1, 0, 0}, AY[3] = {0, 1, 0}, AZ[3] = {0, 0, 1};

[[noreturn]] void unknown_system(std::FILE* log, const char* fn) {
  stop_job(log, strprintf("ERROR: crystal system is not recognized in function %s\n", fn));
}

// Forces the angles of the system, writes the refinable parameters and B.
void get_standard_om(float* rec, float* dir, parameter& par, int cs, std::FILE* log) {
  for (float& c : par.cell) c = 0;
  switch (cs) {
    case 0: break;
    case 1: rec[3] = rec[5] = dir[3] = RIGHT; break;
    case 2: rec[3] = rec[4] = rec[5] = dir[3] = RIGHT; break;
    case 3:
      rec[1] = rec[0];
      rec[3] = rec[4] = rec[5] = dir[3] = dir[4] = dir[5] = RIGHT;
      break;
    case 4:
      rec[1] = rec[0];
      rec[3] = rec[4] = dir[3] = RIGHT;
      rec[5] = 1.0471976f;
      break;
    case 5:
      rec[1] = rec[2] = rec[0];
      rec[3] = rec[4] = rec[5] = dir[3] = dir[4] = dir[5] = RIGHT;
      break;
    default: unknown_system(log, "get_standard_om");
  }
  const double as = rec[0], bs = rec[1], cstar = rec[2];
  const double cal = std::cos(double(dir[3]));
  float* p = par.cell;
  switch (cs) {
    case 0:
      p[0] = float(as);
      p[1] = float(bs * std::cos(double(rec[5])));
      p[2] = float(cstar * std::cos(double(rec[4])));
      p[3] = float(bs * std::sin(double(rec[5])));
      p[4] = float(-cstar * std::sin(double(rec[4])) * cal);
      p[5] = 1.0f / dir[2];
      break;
    case 1:
      p[0] = float(as);
      p[1] = float(cstar * std::cos(double(rec[4])));
      p[2] = float(bs);
      p[3] = 1.0f / dir[2];
      break;
    case 2:
      p[0] = float(as);
      p[1] = float(bs);
      p[2] = float(cstar);
      break;
    case 3:
      p[0] = float(as);
      p[1] = float(cstar);
      break;
    case 4:
      p[0] = float(as);
      p[1] = 1.0f / dir[2];
      break;
    case 5: p[0] = float(as); break;
  }
}

void b_from_parameters(const parameter& par, int cs, float* B, std::FILE* log) {
  const float* p = par.cell;
  for (int i = 0; i < 9; ++i) B[i] = 0;
  switch (cs) {
    case 0:
      B[0] = p[0], B[1] = p[1], B[2] = p[2], B[4] = p[3], B[5] = p[4], B[8] = p[5];
      break;
    case 1: B[0] = p[0], B[2] = p[1], B[4] = p[2], B[8] = p[3]; break;
    case 2: B[0] = p[0], B[4] = p[1], B[8] = p[2]; break;
    case 3: B[0] = B[4] = p[0], B[8] = p[1]; break;
    case 4:
      B[0] = p[0], B[1] = 0.5f * p[0], B[4] = float(std::sqrt(3.0) * p[0] * 0.5), B[8] = p[1];
      break;
    case 5: B[0] = B[4] = B[8] = p[0]; break;
    default: unknown_system(log, "synthesize_a_matrix");
  }
}

// der_rot and der_cell from the angles and B.
void derivative_matrices(const parameter& par, const float* B, int cs, int ncell,
                         auxiliary_matrices& aux) {
  float Rx[9], Ry[9], Rz[9], dRx[9], dRy[9], dRz[9], R[9], tmp[9];
  get_rot_mat(AX, par.rot[0], Rx);
  get_rot_mat(AY, par.rot[1], Ry);
  get_rot_mat(AZ, par.rot[2], Rz);
  get_rot_mat_der(AX, par.rot[0], dRx);
  get_rot_mat_der(AY, par.rot[1], dRy);
  get_rot_mat_der(AZ, par.rot[2], dRz);
  mat33xmat33xmat33xmat33(dRx, Ry, Rz, B, flat(aux.der_rot[0]));
  mat33xmat33xmat33xmat33(Rx, dRy, Rz, B, flat(aux.der_rot[1]));
  mat33xmat33xmat33xmat33(Rx, Ry, dRz, B, flat(aux.der_rot[2]));
  mat33xmat33xmat33(Rx, Ry, Rz, R);
  float zero[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, dB[6][9];
  get_b_der(zero, dB[0], dB[1], dB[2], dB[3], dB[4], dB[5], cs);
  for (int c = 0; c < ncell; ++c) {
    mat33xmat33(R, dB[c], tmp);
    cop_mat33(tmp, flat(aux.der_cell[c]));
  }
}

void rotation_angles(const float* a_mat, const float* B, float* t) {
  float Binv[9], R[9];
  if (invert(B, Binv) != 0) {
    t[0] = t[1] = t[2] = 0;
    return;
  }
  mat33xmat33(a_mat, Binv, R);
  setangles_from_rot_mat(R, AX, AY, AZ, &t[0], &t[1], &t[2]);
}

}  // namespace

void analyze_a_matrix(ScaleJob& job, int f) {
  frame& fr = job.frames[f];
  parameter& par = job.ref_res.value[f];
  const int cs = job.sb.crystal_system;
  float rec[6], dir[6], B[9];
  cell_from_om(flat(fr.a_mat), rec, dir);
  for (int i = 0; i < 3; ++i) {
    fr.cell[i] = dir[i];
    fr.cell[i + 3] = dir[i + 3] / DEG2RAD;
  }
  get_standard_om(rec, dir, par, cs, job.log);
  b_from_parameters(par, cs, B, job.log);
  rotation_angles(flat(fr.a_mat), B, par.rot);
  for (int i = 0; i < 3; ++i) fr.rot.vec[i] = par.rot[i] / DEG2RAD;
  derivative_matrices(par, B, cs, job.env.npar_cell[cs], job.aux[f]);
}

void synthesize_a_matrix(ScaleJob& job, int f) {
  frame& fr = job.frames[f];
  const parameter& par = job.ref_res.value[f];
  const int cs = job.sb.crystal_system;
  float Rx[9], Ry[9], Rz[9], B[9];
  get_rot_mat(AX, par.rot[0], Rx);
  get_rot_mat(AY, par.rot[1], Ry);
  get_rot_mat(AZ, par.rot[2], Rz);
  b_from_parameters(par, cs, B, job.log);
  mat33xmat33xmat33xmat33(Rx, Ry, Rz, B, flat(fr.a_mat));
  float rec[6], dir[6];
  cell_from_om(flat(fr.a_mat), rec, dir);
  for (int i = 0; i < 3; ++i) {
    fr.cell_shift[i] = dir[i] - fr.cell[i];
    fr.cell[i] = dir[i];
    const float angle = float(double(dir[i + 3]) / DEG2RAD);
    fr.cell_shift[i + 3] = angle - fr.cell[i + 3];
    fr.cell[i + 3] = angle;
  }
  derivative_matrices(par, B, cs, job.env.npar_cell[cs], job.aux[f]);
}

void equate_group_of_frames(ScaleJob& job, int key, const groups& g) {
  if (key < 0 || key > 4) {
    stop_job(job.log, "Unknown key-value in equate_group_of_frames\n");
  }
  std::vector<parameter>& v = job.ref_res.value;
  const int cs = job.sb.crystal_system;
  for (int gi = 0; gi < static_cast<int>(g.limits_of_groups.size()); ++gi) {
    int first = g.limits_of_groups[gi].first, last = g.limits_of_groups[gi].last;
    if (first == last) continue;
    const int nf = last - first + 1;
    if (key == 0) {
      double m = 0;
      for (int f = first; f <= last; ++f) m += v[f].mos;
      for (int f = first; f <= last; ++f) {
        v[f].mos = float(m / nf);
        job.deltas[f] = float(double(v[f].mos) / job.lambdas[f] * DEG2RAD);
      }
    } else if (key <= 3) {
      const int k = key - 1;
      // The group's angles are those of its last frame (see the cell
      // below: the integration program's matrix of the last frame is its
      // orientation and cell refined over the most images, and the two
      // belong together).
      const int rep = last;
      for (int f = first; f <= last; ++f) {
        v[f].rot[k] = v[rep].rot[k];
        job.aux[f].der_rot[k] = job.aux[rep].der_rot[k];
      }
    } else {
      // The group's cell is that of its last frame. The integration program
      // refines its cell from the images so far as it goes, so its
      // matrices converge along the run and the last holds the cell (and
      // the orientation, with which it was refined) of the most images.
      // The fractions of the partials alone hardly tell a small change of
      // cell from one of orientation over a narrow wedge (chi-squared is
      // flat along that combination), so the post-refinement ends near
      // where it starts: the mean of the frames' cells would hold it at the
      // cells of the first images, measured before the integration's own
      // refinement had converged.
      float common[6];
      for (int i = 0; i < 6; ++i) common[i] = job.frames[last].cell[i];
      print_old_param(job, gi, first, last);
      for (int f = first; f <= last; ++f) {
        frame& fr = job.frames[f];
        for (int i = 0; i < 6; ++i) fr.cell[i] = common[i];
        // new_set_ang: the angles that bring the common cell to this
        // frame's orientation.
        float dir[6], rec[6], B[9];
        for (int i = 0; i < 3; ++i) {
          dir[i] = fr.cell[i];
          dir[i + 3] = fr.cell[i + 3] * DEG2RAD;
        }
        // The same transformation serves both directions.
        const cell6 dc{dir[0], dir[1], dir[2], dir[3], dir[4], dir[5]};
        cell6 rc{};
        dircell_from_reccell(dc, &rc);
        const double rv[6] = {rc.a, rc.b, rc.c, rc.alpha, rc.beta, rc.gamma};
        for (int i = 0; i < 6; ++i) rec[i] = float(rv[i]);
        get_standard_om(rec, dir, v[f], cs, job.log);
        b_from_parameters(v[f], cs, B, job.log);
        rotation_angles(flat(fr.a_mat), B, v[f].rot);
        for (int i = 0; i < 3; ++i) fr.rot.vec[i] = v[f].rot[i] / DEG2RAD;
        // Every frame of the group is synthesised, so that its matrix and
        // all its derivative matrices follow the common cell at once.
        synthesize_a_matrix(job, f);
      }
      print_new_param(job, gi, first, last);
    }
  }
}

}  // namespace kyp::scaling
