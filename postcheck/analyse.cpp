// Refinement of the rotation that fits the crystal-system model R B to an
// observed orientation matrix (Gauss-Newton on the three rotation angles).
#include "analyse.hpp"

#include <cmath>
#include <cstdio>

#include "cryst_math.hpp"
#include "fortran_format.hpp"
#include "mat_inversion.hpp"

namespace kyp::postcheck {

namespace {

using kyp::fortran_fmt;

// The refinement log goes to standard output.
void put(const std::string& text) { std::fputs(text.c_str(), stdout); }

// Rotation about one laboratory axis (the maths library's GETROT, which
// fills its matrix column after column).
Mat3 getrot(double angle, int axis) {
  double rot[9];
  GETROT(angle, rot, axis);
  Mat3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[r][c] = rot[r + 3 * c];
  return m;
}

void log_matrix(const char* title, const Mat3& a) {
  // A null title prints the rows alone; the refinement cycles pass one because their heading,
  // which carries the cycle number, is already out.
  if (title) std::printf("%s\n", title);
  for (const auto& row : a.m) put(fortran_fmt("(1X,3F10.6)", row[0], row[1], row[2]));
}

void log_derivatives(const Mat3& da1, const Mat3& da2, const Mat3& da3) {
  log_matrix(" da1:", da1);
  log_matrix(" da2:", da2);
  log_matrix(" da3:", da3);
}

// Inverse of a 3x3 matrix through the maths library's general inverter.
Mat3 invert(const Mat3& a) {
  double col[9], inv[9];
  // Packed and unpacked with the same index r + 3 * c, column after column; changing it on one
  // side only would transpose the result.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) col[r + 3 * c] = a.m[r][c];
  linrg(3, col, 3, inv, 3);
  Mat3 out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.m[r][c] = inv[r + 3 * c];
  return out;
}

}  // namespace

// Takes the dot products of the columns a*, b*, c*, turns them into reciprocal lengths and angles,
// and converts those to the direct cell. The columns must be non-zero and not coplanar, because
// the direct lengths are divided by the reciprocal volume v. ANALYSE calls it before and after
// refining a film, so state.cell and state.triclin describe whichever matrix was passed last.
void UNITCLL(ClampState& state, int film) {
  const auto& a = state.films[static_cast<size_t>(film)].aobs.m;
  auto dotc = [&](int i, int j) {
    return a[0][i] * a[0][j] + a[1][i] * a[1][j] + a[2][i] * a[2][j];
  };
  const double g1 = dotc(0, 0), g2 = dotc(1, 1), g3 = dotc(2, 2);
  // Doubled dot products in the order a*b*, b*c*, c*a*: h2 therefore gives cos alpha*, h3 cos
  // beta* and h1 cos gamma*.
  const double h1 = 2 * dotc(0, 1), h2 = 2 * dotc(1, 2), h3 = 2 * dotc(2, 0);
  const double ca = h2 / (2 * std::sqrt(g2 * g3)), cb = h3 / (2 * std::sqrt(g3 * g1)),
               cg = h1 / (2 * std::sqrt(g1 * g2));
  const double sa = std::sin(std::acos(ca)), sb = std::sin(std::acos(cb)),
               sg = std::sin(std::acos(cg));
  const double v = std::sqrt(g1 * g2 * g3 * (1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg));
  const double dtor = state.dtor;
  // For perpendicular axes of 0.01, 0.02 and 0.025, v is 5e-06 and a = 0.02 * 0.025 / 5e-06 = 100.
  state.cell[0] = std::sqrt(g2 * g3) * sa / v;
  state.cell[1] = std::sqrt(g1 * g3) * sb / v;
  state.cell[2] = std::sqrt(g1 * g2) * sg / v;
  state.cell[3] = std::acos((cb * cg - ca) / (sb * sg)) / dtor;
  state.cell[4] = std::acos((ca * cg - cb) / (sa * sg)) / dtor;
  state.cell[5] = std::acos((ca * cb - cg) / (sa * sb)) / dtor;
  state.triclin[0] = std::sqrt(g1);
  state.triclin[1] = std::sqrt(g2);
  state.triclin[2] = std::sqrt(g3);
  state.triclin[3] = std::acos(ca) / dtor;
  state.triclin[4] = std::acos(cb) / dtor;
  state.triclin[5] = std::acos(cg) / dtor;
}

void QROT(ClampState& state, const Mat3& aobs, Mat3& acalc, double* p1, double* p2, double* p3,
          double qm, double qq) {
  // step 1: undo the spindle turn to the middle of the range
  const Mat3 r0 = getrot(-qm * state.dtor, 2);
  // step 2: the model's inverse
  acalc = invert(acalc);
  // step 3: the rotation that takes the model onto the observation
  Mat3 t, m;
  // t and m take turns as the result, so no product is written over one of its own factors.
  MATMPY(t, aobs, acalc);
  MATMPY(m, t, r0);
  MATMPY(t, getrot(-qq * state.dtor, 2), m);
  MATMPY(m, getrot(qm * state.dtor, 2), t);
  // step 4: peel off the three axis rotations
  const double x = std::atan2(m.m[1][2], m.m[2][2]);
  // Each turn is applied before the next angle is read, so the order x, y, z is fixed. Together
  // the three turns undo the rotation, which makes it the product of turns by -x, -y and -z; hence
  // the minus signs below.
  MATMPY(t, getrot(x, 1), m);
  const double y = std::atan2(t.m[0][2], t.m[2][2]);
  MATMPY(m, getrot(y, 2), t);
  const double z = std::atan2(m.m[1][0], m.m[0][0]);
  // step 5: in degrees
  *p1 = -x / state.dtor;
  *p2 = -y / state.dtor;
  *p3 = -z / state.dtor;
}

bool ANALYSE(ClampState& state, int flag) {
  const int mode = flag == 1 ? 0 : flag;
  const int nofilm = static_cast<int>(state.films.size());
  put(fortran_fmt("(' nofilm (on entry): ',I5)", nofilm));
  put(fortran_fmt("(' jsyst (on entry): ',I5,' ksyst (on entry): ',I5)", state.jsyst, state.ksyst));
  put(fortran_fmt("(' ncyc (on entry): ',I5)", state.ncyc));
  for (int film = 0; film < nofilm; ++film) {
    Film& f = state.films[static_cast<size_t>(film)];
    double* p = f.p;
    // step 2: parameters by crystal system and setting
    UNITCLL(state, film);
    p[0] = p[1] = p[2] = 0.0;
    // The direct cell is the default for p[3] to p[8]. The switch then overwrites the slots in
    // which a system needs something else, so it has to follow this copy.
    for (int i = 0; i < 6; ++i) p[3 + i] = state.cell[i];
    auto reciprocal = [&] {
      for (int i = 0; i < 6; ++i) p[3 + i] = state.triclin[i];
    };
    switch (state.jsyst) {
      case 2:
        // p[6] already holds alpha from the copy, and setting 3 keeps it; setting 2 puts gamma
        // there and the remaining settings beta.
        if (state.ksyst == 2)
          p[6] = state.cell[5];
        else if (state.ksyst != 3)
          p[6] = state.cell[4];
        break;
      case 3:
        // Setting 3 works from the reciprocal values; otherwise a stays in p[3] and c moves up
        // next to it into p[4].
        if (state.ksyst == 3)
          reciprocal();
        else
          p[4] = state.cell[2];
        break;
      case 4:
      case 6:
        p[4] = state.ksyst == 2 ? state.cell[3] : state.cell[2];
        break;
      case 5:
      case 7:
        break;
      default:
        // Reached for triclinic, and for lattice code -1, which ANALYSE_SUB turns into jsyst 0:
        // all six values are the reciprocal ones.
        reciprocal();
        break;
    }
    // step 3
    put(fortran_fmt("(' cell(refinable part/orthorhombic): ',3F9.3)", p[3], p[4], p[5]));
    const Mat3 aobs = f.aobs;
    // step 4: the model with zero angles is B
    Mat3 acalc, da1, da2, da3;
    MATALG(state, film, acalc, da1, da2, da3, mode);
    log_matrix(" after call to matalg, acalc:", acalc);
    log_derivatives(da1, da2, da3);
    // step 5: starting angles
    const double qm = 0.5 * (f.start + f.end), qq = 0.0;
    QROT(state, aobs, acalc, &p[0], &p[1], &p[2], qm, qq);
    log_matrix(" After qrot, acalc:", acalc);
    log_matrix(" After qrot, aobs:", aobs);
    put(fortran_fmt("(' After qrot, qm: ',F10.6,' and qq: ',F10.6)", qm, qq));
    const double initial[3] = {p[0], p[1], p[2]};
    // step 6: refinement of the three angles
    bool converged = false;
    int cycle = 1;
    for (;; ++cycle) {
      // The model is rebuilt from the current angles; in the first cycle this also replaces the
      // inverse that QROT left in acalc.
      MATALG(state, film, acalc, da1, da2, da3, mode);
      put(fortran_fmt("(' Cycle:,',I5,' after call to matalg, acalc:')", cycle));
      log_matrix(nullptr, acalc);
      log_derivatives(da1, da2, da3);
      // Normal equations over the nine matrix elements: normal sums products of derivatives, rhs
      // sums derivative times difference. Both start from zero in each cycle, since normal holds
      // the inverse once MATINV has succeeded.
      double normal[9] = {}, rhs[3] = {}, sdif = 0.0;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          const double d = aobs.m[r][c] - acalc.m[r][c];
          const double der[3] = {da1.m[r][c], da2.m[r][c], da3.m[r][c]};
          sdif += d * d;
          for (int i = 0; i < 3; ++i) {
            rhs[i] += d * der[i];
            for (int j = 0; j < 3; ++j) normal[i + 3 * j] += der[i] * der[j];
          }
        }
      put(fortran_fmt("(' sdif: ',F16.10)", sdif));
      // MATINV gets a copy of rhs, so the product below uses the untouched sums. If the matrix
      // cannot be inverted, the shifts stay zero and this cycle leaves the angles as they were.
      double shift[3] = {0.0, 0.0, 0.0}, scratch[3] = {rhs[0], rhs[1], rhs[2]};
      if (MATINV(normal, 3, scratch, 3, state.nsing))
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) shift[i] += normal[i + 3 * j] * rhs[j];
      put(fortran_fmt("(' der array: ',9F10.6)", shift[0], shift[1], shift[2], 0.0, 0.0, 0.0, 0.0,
                      0.0, 0.0));
      for (int i = 0; i < 3; ++i) {
        // The derivatives are per radian, the angles in degrees. A step is limited to 20 degrees:
        // a shift of 0.5 rad is 28.6 degrees and is applied as 20.
        double s = shift[i] / state.dtor;
        if (s > 20.0) s = 20.0;
        if (s < -20.0) s = -20.0;
        p[i] += s;
        while (p[i] > 360.0) p[i] -= 360.0;
        while (p[i] < -360.0) p[i] += 360.0;
      }
      put(fortran_fmt("('param array: ',9F10.5)", p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                      p[8]));
      // sdif belongs to the angles before this cycle's shift, which has been added all the same.
      // Over nine elements 9.0e-08 is an rms difference of 1e-4; from cycle 16 on 3.6e-07, an rms
      // of 2e-4, is accepted too.
      if (sdif < 9.0e-08 || (sdif < 3.6e-07 && cycle >= 16)) {
        converged = true;
        break;
      }
      // Tested after convergence, so cycle 99 can still succeed.
      if (cycle >= 99) break;
    }
    // The first film that fails ends the whole run: earlier films already hold constrained
    // matrices, later ones are untouched, and state.cell is still the cell of this film's observed
    // matrix.
    if (!converged) {
      put(fortran_fmt("(' Ran out of cycles for ',I4,'-th film, initial PHIs =',3F10.2)", film + 1,
                      initial[0], initial[1], initial[2]));
      std::printf("\n\n\n Return without doing any more work\n");
      return false;
    }
    // step 7: the constrained matrix and its cell
    MATALG(state, film, acalc, da1, da2, da3, mode);
    // Stored before UNITCLL runs, which reads the film's matrix and so returns the constrained
    // cell.
    f.aobs = acalc;
    UNITCLL(state, film);
    // the sign is printed as an integer before a literal point
    put(fortran_fmt("(1X,I6,I3,'.',I4,12F8.2)", 0, static_cast<int>(state.dsign), cycle, p[0], p[1],
                    p[2], state.cell[0], state.cell[1], state.cell[2], state.cell[3], state.cell[4],
                    state.cell[5], initial[0], initial[1], initial[2]));
  }
  // step 8: the crystal setting matrices
  put(fortran_fmt("(/,/,'  film [A]s (crystal setting matrices)',/,' nofilm: ',I5)", nofilm));
  // Reached only when no film has failed; the matrices are built again from the parameters kept in
  // each film.
  for (int film = 0; film < nofilm; ++film) {
    Mat3 acalc, da1, da2, da3;
    MATALG(state, film, acalc, da1, da2, da3, mode);
    state.films[static_cast<size_t>(film)].aobs = acalc;
    for (const auto& row : acalc.m) put(fortran_fmt("(8X,3F12.8)", row[0], row[1], row[2]));
  }
  return true;
}

// The bounds follow from the division by 10 in ANALYSE_SUB: 9 would give system 0 and 80 system 8,
// both of which land in the default branch of ANALYSE.
bool known_lattice_code(int code) { return code == -1 || (code >= 10 && code <= 79); }

// The state is local, so calls do not influence each other. A ClampStop from MATALG passes through
// to the caller, with out and cell not yet written.
bool ANALYSE_SUB(const float* in, float* out, float* cell, int code) {
  ClampState state;
  state.ncyc = 1;
  state.code = code;
  // Code 62 gives system 6 and setting 3; code -1 gives system 0 and setting 0, because C++
  // division truncates toward zero.
  state.jsyst = code / 10;
  state.ksyst = code % 10 + 1;
  Film film;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) film.aobs.m[r][c] = static_cast<double>(in[3 * r + c]);
  film.start = -0.5;
  film.end = 0.5;
  film.partner = 0;
  state.films.assign(1, film);
  const bool converged = ANALYSE(state, 1);
  const Mat3& result = state.films[0].aobs;
  // Written whether or not the fit converged; after a failure the matrix and the cell are those of
  // the input.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * r + c] = static_cast<float>(result.m[r][c]);
  for (int i = 0; i < 6; ++i) cell[i] = static_cast<float>(state.cell[i]);
  return converged;
}

}  // namespace kyp::postcheck
