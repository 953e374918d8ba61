// fracmatch's refinement pass: the indexing file read back (rpost), the
// cell routines, and the output matrix file.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include "fortran_format.hpp"
#include "fracmatch.hpp"
#include "ravelt/geometry/matrix.hpp"

namespace kyp::fracmatch {

using rav::geometry::Cell;
using rav::geometry::Crystal;
using rav::geometry::Mat3;

namespace {

constexpr float kPi = 3.1415927f;

// Element (i, j) from 0 of a column-major matrix.
float& at(Mat3& m, int i, int j) { return m[static_cast<std::size_t>(i + 3 * j)]; }
float at(const Mat3& m, int i, int j) { return m[static_cast<std::size_t>(i + 3 * j)]; }

// clcalc: six cell values from a symmetric metric tensor.
Cell clcalc(const Mat3& g, const Out& out) {
  Cell c{};
  for (int i = 0; i < 3; ++i) {
    const float d = at(g, i, i);
    if (d < 0) out.t(fortran_fmt("(' CELL(I) FROM CLCALC = ',F20.10)", d));
    c[static_cast<std::size_t>(i)] = std::sqrt(d);
  }
  // The lengths have to be in place first, since an off-diagonal element is the product of two
  // lengths and the cosine between them. With lengths 2 and 3 and an element of 3 the cosine is 3
  // / 6 = 0.5, the angle 60 degrees.
  c[3] = acosd(at(g, 1, 2) / (c[1] * c[2]));
  c[4] = acosd(at(g, 0, 2) / (c[0] * c[2]));
  c[5] = acosd(at(g, 0, 1) / (c[0] * c[1]));
  return c;
}

// bmatrx: B from the reciprocal and the real cell.
Mat3 bmatrx(const Cell& rc, const Cell& cell, float lambda) {
  // B is upper triangular, so the elements below the diagonal stay at this zero. rc carries the
  // wavelength factor and cell does not, which is why the last element is lambda / c.
  Mat3 b{};
  at(b, 0, 0) = rc[0];
  at(b, 0, 1) = rc[1] * cosd(rc[5]);
  at(b, 0, 2) = rc[2] * cosd(rc[4]);
  at(b, 1, 1) = rc[1] * sind(rc[5]);
  at(b, 1, 2) = -rc[2] * sind(rc[4]) * cosd(cell[3]);
  at(b, 2, 2) = lambda / cell[2];
  return b;
}

std::string trim(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// Fixed-column fields of a line (Fortran list of widths), blanks as zero.
bool fields(const std::string& line, std::initializer_list<int> widths, std::vector<double>& v) {
  v.clear();
  std::size_t p = 0;
  for (int w : widths) {
    // A line may be shorter than its widths: a field past the end is empty and counts as zero.
    // With widths 5, 5, 5 the line "    1    2" gives 1, 2, 0.
    std::string f = p < line.size() ? line.substr(p, static_cast<std::size_t>(w)) : std::string();
    p += static_cast<std::size_t>(w);
    const std::size_t b = f.find_first_not_of(' ');
    if (b == std::string::npos) {
      v.push_back(0);
      continue;
    }
    f = f.substr(b, f.find_last_not_of(' ') - b + 1);
    char* end = nullptr;
    const double x = std::strtod(f.c_str(), &end);
    // The trimmed field has to be one finite number, so "1 2" or "12a" within a field fails the
    // whole line.
    if (end == f.c_str() || *end != '\0' || !std::isfinite(x)) return false;
    v.push_back(x);
  }
  return true;
}

}  // namespace

float cosd(float x) { return std::cos(x * kPi / 180.0f); }
float sind(float x) { return std::sin(x * kPi / 180.0f); }
float acosd(float x) { return std::acos(x) * 180.0f / kPi; }
float atan2d(float y, float x) { return std::atan2(y, x) * 180.0f / kPi; }

// Derives the crystal from AMAT: the metric A'A gives the reciprocal cell, its inverse the real
// cell, the two cells give B, and U is A times the inverse of B. AMAT carries the wavelength
// factor. For a diagonal of 0.01 and a wavelength of 1.5 the metric is 0.0001, its inverse 10000,
// the root 100 and the cell length 150.
void setmat(Crystal& x, float lambda, const Out& out) {
  Mat3 at_{};
  rav::geometry::TRANS3(at_, x.AMAT);
  Mat3 g{};
  rav::geometry::MATMUL3(g, at_, x.AMAT);
  x.GMAT = g;
  x.RCELL = clcalc(g, out);
  Mat3 s{};
  float det = 0;
  rav::geometry::MINV3(s, g, det);
  if (det == 0) {
    out.t("\n\n !!!! Zero reciprocal cell volume from orientation matrix !!!!\n\n\n");
    throw FracStop("", 1);
  }
  x.CELL = clcalc(s, out);
  // Takes the wavelength factor out of the lengths; the angles have none. It must precede bmatrx,
  // which divides lambda by the real length.
  for (int i = 0; i < 3; ++i) x.CELL[static_cast<std::size_t>(i)] *= lambda;
  x.BMAT = bmatrx(x.RCELL, x.CELL, lambda);
  Mat3 binv{};
  rav::geometry::MINV3(binv, x.BMAT, det);
  if (det == 0) {
    out.t("\n\n !!!! Zero reciprocal cell volume from orientation matrix !!!!\n\n\n");
    throw FracStop("", 1);
  }
  rav::geometry::MATMUL3(x.UMAT, x.AMAT, binv);
}

Cell getcel(const std::array<float, 9>& amat, float wavelength, const Out& out) {
  Crystal x;
  x.AMAT = amat;
  setmat(x, wavelength, out);
  return x.CELL;
}

// Reads the header records in the order in which wrhead writes them, then the reflections. The
// cell flags are resolved against RCELL, so setmat has to run between the matrix and the flag
// line.
void rpost(const std::string& text, Refinement& r, const Out& out) {
  std::istringstream in(text);
  auto pt = [&](const std::string& s) { out.pt(s); };
  pt("\n" + std::string(20, ' ') + "**** IDXREF ****\n" + std::string(20, ' ') +
     "================\n\n");
  pt("\n REFINE ORIENTATION & CELL ONLY, USING INPUT INDICES\n");
  std::string line;
  std::vector<double> v;
  auto bad = [&](const char* what) {
    out.pt(std::string(" *** The indexing file has a damaged ") + what + "\n");
    throw FracStop("", 1);
  };
  // line 1: wavelength, beam values, flags
  if (!std::getline(in, line) || !fields(line, {10, 10, 10, 10, 10, 10, 5, 5, 5}, v))
    bad("header line 1");
  r.wavelength = static_cast<float>(v[0]);
  r.eta = static_cast<float>(v[1]);
  r.gamh = static_cast<float>(v[2]);
  r.gamv = static_cast<float>(v[3]);
  r.disp = static_cast<float>(v[4]);
  r.corrdisp = static_cast<float>(v[5]);
  r.synch = std::lround(v[6]) == 1;
  // refine sizes its equations by this count and handles one or two beam parameters, so other
  // values are forced into 0 to 2.
  r.nbeam = std::clamp(static_cast<int>(std::lround(v[7])), 0, 2);
  r.prin = static_cast<int>(std::clamp(std::lround(v[8]), -1000L, 1000L));
  // Set while the divergences are still in degrees, because refine compares it with an angle in
  // degrees. Divergences of 0.1 and 0.2 give 0.6.
  r.rejlim = 3.0f * std::max(r.gamh, r.gamv);
  if (!std::getline(in, line) || !fields(line, {12, 12, 12}, v)) bad("header line 2");
  for (int i = 0; i < 3; ++i)
    r.phi[static_cast<std::size_t>(i)] = static_cast<float>(v[static_cast<std::size_t>(i)]);
  for (int c = 0; c < 3; ++c) {
    if (!std::getline(in, line) || !fields(line, {12, 12, 12}, v)) bad("orientation matrix");
    for (int i = 0; i < 3; ++i)
      r.x.AMAT[static_cast<std::size_t>(3 * c + i)] =
          static_cast<float>(v[static_cast<std::size_t>(i)]);
  }
  setmat(r.x, r.wavelength, out);
  if (!std::getline(in, line) || !fields(line, {5, 5, 5, 5, 5, 5}, v)) bad("flag line");
  r.cellpar.clear();
  r.cellidx.clear();
  r.nangpar = 0;
  for (int i = 0; i < 6; ++i) {
    const int flag =
        static_cast<int>(std::clamp(std::lround(v[static_cast<std::size_t>(i)]), -1L, 6L));
    r.x.LCON[static_cast<std::size_t>(i)] = flag;
    // A flag of -1 frees the parameter. cellpar holds its start value and cellidx its place in the
    // cell, entry for entry; places 3 to 5 are angles. Flags -1 0 -1 0 -1 0 give cellidx 0, 2, 4
    // and nangpar 1.
    if (flag == -1) {
      r.cellpar.push_back(r.x.RCELL[static_cast<std::size_t>(i)]);
      r.cellidx.push_back(i);
      if (i >= 3) ++r.nangpar;
    }
  }
  // the reflection lines, groups ended by h = -99, the list by h = -999
  r.refl.clear();
  r.ngroups = 1;
  bool first_of_group = true;
  while (std::getline(in, line)) {
    if (!fields(line, {5, 5, 5, 7, 7, 7}, v)) bad("reflection line");
    const double h = v[0];
    // The end mark must be tested first, as -999 would also pass the test for a group mark. End of
    // input closes the list too.
    if (h < -900) break;
    if (h < -98) {
      ++r.ngroups;
      first_of_group = true;
      continue;
    }
    // Checked before the casts below, since converting a double beyond the range of int is
    // undefined.
    if (std::fabs(v[1]) > 1e6 || std::fabs(v[2]) > 1e6 || std::fabs(h) > 1e6)
      bad("reflection line");
    Refl e{static_cast<int>(h),      static_cast<int>(v[1]),   static_cast<int>(v[2]),
           static_cast<float>(v[4]), static_cast<float>(v[3]), static_cast<float>(v[5])};
    // A zero spindle angle on a later line of a group repeats the angle of the line before: 12.5,
    // 0, 0 becomes 12.5 three times. On the first line of a group a zero is kept.
    if (!first_of_group && std::fabs(e.phi) <= 0.0001f && !r.refl.empty())
      e.phi = r.refl.back().phi;
    first_of_group = false;
    if (r.refl.size() >= MAXREFLECTIONS) {
      pt("\n\n MORE THAN 5000 REFLEXIONS ON INPUT LIST-EXTRAS IGNORED\n");
      break;
    }
    r.refl.push_back(e);
  }
  const int nang = static_cast<int>(r.cellpar.size());
  pt(fortran_fmt("('  NO. OF CELL PARAMETERS   ',I3)", nang));
  pt(fortran_fmt("('  NO. OF CELL ANGLES       ',I3)", r.nangpar));
  if (r.synch) {
    pt("  SYNCHROTRON SOURCE GEOMETRY \n");
    pt(fortran_fmt("('  MOSAIC SPREAD (deg)              ',F8.6)", r.eta));
    pt(fortran_fmt("('  HORIZONTAL BEAM DIVERG (deg)     ',F8.6)", r.gamh));
    pt(fortran_fmt("('  VERTICAL BEAM DIVERG  (deg)      ',F8.6)", r.gamv));
    pt(fortran_fmt("('  CONVENTIONAL SPECTRAL DISPERSION ',F8.6)", r.disp));
    pt(fortran_fmt("('  CORRELATED SPECTRAL DISPERSION   ',F8.6)", r.corrdisp));
  } else {
    pt("  CONVENTIONAL SOURCE GEOMETRY\n");
    pt(fortran_fmt("('  EFFECTIVE MOSAIC SPREAD(deg)     ',F8.6)", r.eta));
    pt(fortran_fmt("('  HORIZONTAL BEAM DIVERG (deg)     ',F8.6)", r.gamh));
    pt(fortran_fmt("('  VERTICAL BEAM DIVERG  (deg)      ',F8.6)", r.gamv));
    pt(fortran_fmt("('  SPECTRAL DISPERSION              ',F8.6)", r.disp));
  }
  pt(fortran_fmt("('  ORIENTATION ANGLES(deg) ',/,1X,3F12.6)", r.phi[0], r.phi[1], r.phi[2]));
  const Cell& rc = r.x.RCELL;
  pt(fortran_fmt("('  RECIPROCAL CELL DIMENSIONS',/,1X,6F12.6)", rc[0], rc[1], rc[2], rc[3], rc[4],
                 rc[5]));
  pt(fortran_fmt("('  TOTAL NUMBER OF REFLECTIONS =',I5)", static_cast<int>(r.refl.size())));
  const float dtor = std::atan(1.0f) * 4.0f / 180.0f;
  // Converted last, after the printing in degrees; refine takes these three in radians. disp and
  // corrdisp stay as read.
  r.eta *= dtor;
  r.gamh *= dtor;
  r.gamv *= dtor;
}

// The matrices go out by rows, unlike the indexing file, which lists AMAT by columns. The
// missetting angles appear twice, after AMAT and after the cell.
std::string outf_text(const Refinement& r) {
  std::string s;
  const Mat3& a = r.x.AMAT;
  const Mat3& u = r.x.UMAT;
  for (int i = 0; i < 3; ++i) s += fortran_fmt("(3F12.6)", at(a, i, 0), at(a, i, 1), at(a, i, 2));
  s += fortran_fmt("(3F12.6)", r.phi[0], r.phi[1], r.phi[2]);
  for (int i = 0; i < 3; ++i) s += fortran_fmt("(3F12.6)", at(u, i, 0), at(u, i, 1), at(u, i, 2));
  const Cell& c = r.x.CELL;
  s += fortran_fmt("(6F12.6)", c[0], c[1], c[2], c[3], c[4], c[5]);
  s += fortran_fmt("(3F12.6)", r.phi[0], r.phi[1], r.phi[2]);
  return s;
}

void idxref(const std::string& postidx_text, Refinement& r, const std::string& outfile,
            const Out& out, bool brief) {
  rpost(postidx_text, r, out);
  // Pass 1 refines the orientation angles; pass 2 starts from its result and adds the free cell
  // and beam parameters.
  for (int blnk = 1; blnk <= 2; ++blnk) {
    if (r.ngroups == 1)
      refrt1(r, blnk, out);
    else
      refort(r, blnk, out);
  }
  // A name that begins with two blanks counts as no name. Both passes have returned by now, so a
  // FracStop during refinement leaves the file unwritten.
  if (!outfile.empty() && outfile.compare(0, 2, "  ") != 0) {
    if (std::string why; !kyp::write_output_file(outfile, outf_text(r), why)) {
      out.pt(" *** Cannot write the output matrix file " + outfile + " (" + why + ")\n");
      throw FracStop("", 1);
    }
    if (!brief) out.p(" Output matrix file " + outfile + " opened\n");
    out.t("\n\n Refined AMAT and misorientation angles written to file: " + trim(outfile) + "\n");
  }
}

}  // namespace kyp::fracmatch
