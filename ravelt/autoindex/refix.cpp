/*
 * Turns one spot list into a refined cell, orientation and matrix file. REFIX builds a temporary
 * Run whose go() carries the data forward: spots become reciprocal vectors, difference-vector
 * clusters, a lattice basis, a reduced cell, indices and then a P1 refinement. With a space group
 * given, given_cell() refines candidate settings and takes over the best; final_stage() then
 * re-indexes, refines once more and writes the file. The stages must run in this order, since each
 * reads what earlier ones left in the parameter block, the work arrays and Run's own members. A
 * failing stage prints its text, sets IRFXST to 1 and ends the run; a finished but inaccurate
 * solution gives 2.
 */
#include "refix.hpp"

#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "basidx.hpp"
#include "difbas.hpp"
#include "difvec.hpp"
#include "latfit.hpp"
#include "lib/common/matrix_file.hpp"
#include "nearset.hpp"
#include "preref.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/program.hpp"
#include "refine.hpp"
#include "refix_small.hpp"
#include "refix_spots.hpp"
#include "sgcodes.hpp"
#include "spotidx.hpp"

namespace rav::autoindex {

namespace {

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf returns the length the full text would have had, so the result is clamped to the 511
// characters that fit in buf; a negative return gives an empty string.
std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  const int n = std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return std::string(buf, static_cast<size_t>(n < 0 ? 0 : (n < int(sizeof buf) ? n : int(sizeof buf) - 1)));
}

inline double d(float v) { return static_cast<double>(v); }
// Matrices are stored by columns: element (1, 2) is m[1 + 3 * 2] = m[7]. Code that indexes an M3
// directly, such as &A[3] for the second column, depends on this.
inline float& at(M3& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }
inline float at(const M3& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }

// Packs the detector axes as the columns X, Y, normal, the layout REFINE expects for ed. The
// result is a copy, so changes reach the parameter block only through set_frame.
M3 frame_of(const RefixPar& rp) {
  M3 f{};
  for (int c = 0; c < 3; ++c) {
    at(f, c, 0) = rp.DETX[static_cast<size_t>(c)];
    at(f, c, 1) = rp.DETY[static_cast<size_t>(c)];
    at(f, c, 2) = rp.DETN[static_cast<size_t>(c)];
  }
  return f;
}

// Inverse of frame_of; call it after a routine has changed the frame, or the new axes are lost.
void set_frame(RefixPar& rp, const M3& f) {
  for (int c = 0; c < 3; ++c) {
    rp.DETX[static_cast<size_t>(c)] = at(f, c, 0);
    rp.DETY[static_cast<size_t>(c)] = at(f, c, 1);
    rp.DETN[static_cast<size_t>(c)] = at(f, c, 2);
  }
}

// The format must consume exactly three doubles. It arrives here as a variable, so the compiler
// cannot check it against the arguments as it does for literal calls of fmt.
std::string vec3(const char* f, const float* v) { return fmt(f, d(v[0]), d(v[1]), d(v[2])); }
std::string cell6(const char* fl, const char* fa, const C6& c) {
  return fmt(fl, d(c[0]), d(c[1]), d(c[2])) + fmt(fa, d(c[3]), d(c[4]), d(c[5]));
}
std::string row3(const M3& m, int r, const char* f) {
  return fmt(f, d(at(m, r, 0)), d(at(m, r, 1)), d(at(m, r, 2)));
}

// A run of REFIX: the stages share the outputs and the state.
class Run {
 public:
  // Run keeps references to the three blocks and owns none of them, so they must outlive it. A
  // null display is allowed and turns pump() into a no-op.
  Run(RefixPar& rp, RefixWork& w, RefixArrays& arr, int debug, rav::core::DisplayHooks* display)
      : rp_(rp), w_(w), arr_(arr), debug_(debug != 0), display_(display) {}
  void go();

 private:
  // ---- outputs ----
  void term(const std::string& s) {
    // Terminal text needs both the ONLINE switch and a stream; the log below needs only its
    // stream.
    if (rp_.out.ONLINE && rp_.out.term) *rp_.out.term << s << '\n';
  }
  void log(const std::string& s) {
    if (rp_.out.log) *rp_.out.log << s << '\n';
  }
  void both(const std::string& s) {
    term(s);
    log(s);
  }
  // The debug blocks go to the terminal stream online or not.
  void term_unit(const std::string& s) {
    if (rp_.out.term) *rp_.out.term << s << '\n';
    log(s);
  }
  void debug(const std::string& s) {
    if (debug_) log(s);
  }
  // Only records the failure; the caller still has to leave. Being void, it can be used as "return
  // fail(...)" in the void stages, while given_cell calls it and then returns false.
  void fail(const std::string& s) {
    both(s);
    rp_.IRFXST = 1;
  }
  void pump() {
    // Called before the long steps so that a display can handle its pending events; the status it
    // returns is ignored.
    if (display_ != nullptr) {
      int st = 0;
      display_->qmvf_flush_events(st);
    }
  }
  void block_p(const V3& rsig, const M3& dmat, const C6& rcell, const C6& cell);
  void block_r(int ier, float rmspos, float rmsphi, float orgx, float orgy, float dist, const M3& fr,
               const V3& beam, const M3& dmat, const C6& rcell, const C6& cell, const C6& sd, int nsg,
               void (Run::*out)(const std::string&));
  void store_fit(const LatticeFit& fit);
  void lattice_table(const LatticeFit& fit, bool repeat, void (Run::*out)(const std::string&));
  bool given_cell();
  void final_stage();
  // D = (U B)^-1 from a reciprocal cell and U; false when singular.
  bool direct_axes(const C6& rcell, const M3& u, M3& dmat, C6& cell);

  RefixPar& rp_;
  RefixWork& w_;
  RefixArrays& arr_;
  bool debug_;
  rav::core::DisplayHooks* display_;
  // nbest_ stays 1 when no space group is given, which skips the uniqueness comparison at the end
  // of final_stage.
  int nspot_ = 0, cen_ = 0, nbest_ = 1;
  SpotFileFrame sf_;
  M3 red_{};        // refined P1 direct axes (rows), then the current ones
  M3 u_{};          // current orientation
  C6 rcell_{};      // current reciprocal cell
  C6 cellsd_{};
  float rmspos_ = 0, rmsphi_ = 0, qual_ = 0;
  int ier_ = 0;
  // Becomes 0 instead of a system code when FIXSW is set.
  int ics_ = 1;     // crystal-system code of the refinement
  // Set once order_ has been filled; final_stage checks it before comparing the first two
  // solutions.
  bool sol_listed_ = false;
  std::array<int, MAXSOL> order_{};  // solutions in ranked order (0-based)
};

// Terminal only: these are starting values, and block_r later reports the refined ones. The space
// group is printed as 1 because no symmetry has been applied yet.
void Run::block_p(const V3& rsig, const M3& dm, const C6& rcell, const C6& cell) {
  term("");
  term(" Diffraction parameters after initial refinement");
  term(vec3(" standard deviation from integral reflection indices %6.2f%6.2f%6.2f", rsig.data()));
  term(fmt(" Detector Origin (not refined) at %10.2f%10.2f Pixels", d(rp_.ORGX), d(rp_.ORGY)));
  term(fmt(" Crystal to Detector Distance (not refined)%10.2f (mm)", d(rp_.DIST)));
  term(vec3(" Lab coordinates of Detector X-axis (not refined)%10.6f%10.6f%10.6f", rp_.DETX.data()));
  term(vec3(" Lab coordinates of Detector Y-axis (not refined)%10.6f%10.6f%10.6f", rp_.DETY.data()));
  term(vec3(" Direct Beam coordinates (rec. Angstroem) %10.6f%10.6f%10.6f", rp_.BEAM.data()));
  term(row3(dm, 0, " Coordinates of Unit Cell A-axis%10.3f%10.3f%10.3f"));
  term(row3(dm, 1, " Coordinates of Unit Cell B-axis%10.3f%10.3f%10.3f"));
  term(row3(dm, 2, " Coordinates of Unit Cell C-axis%10.3f%10.3f%10.3f"));
  term(cell6(" Rec. Cell parameters %10.6f%10.6f%10.6f", "%8.3f%8.3f%8.3f", rcell));
  term(cell6(" Unit Cell parameters %10.3f%10.3f%10.3f", "%8.3f%8.3f%8.3f", cell));
  term(fmt(" Space Group Number   %4d", 1));
  term("");
}

void Run::block_r(int ier, float rmspos, float rmsphi, float orgx, float orgy, float dist,
                  const M3& fr, const V3& beam, const M3& dm, const C6& rcell, const C6& cell,
                  const C6& sd, int nsg, void (Run::*out)(const std::string&)) {
  // Each line goes through the member pointer, so the same block can go to the terminal alone
  // (candidate listing) or to terminal and log (P1 result).
  auto o = [&](const std::string& s) { (this->*out)(s); };
  o("");
  o(fmt(" Refined values of diffraction parameters derived from%7d Indexed spots", ier));
  o(fmt(" Standard Deviation of Spot    Position (Pixels) %8.2f", d(rmspos)));
  o(fmt(" Standard Deviation of Spindle Position (Degrees)%8.2f", d(rmsphi)));
  o(fmt(" Detector Origin (Pixels) at%10.2f%10.2f", d(orgx), d(orgy)));
  o(fmt(" Crystal to Detector Distance (mm)%10.2f", d(dist)));
  // The frame is stored by columns, so elements 0 to 2 are the X axis and 3 to 5 the Y axis.
  o(fmt(" Lab coordinates of Detector X-axis%10.6f%10.6f%10.6f", d(fr[0]), d(fr[1]), d(fr[2])));
  o(fmt(" Lab coordinates of Detector Y-axis%10.6f%10.6f%10.6f", d(fr[3]), d(fr[4]), d(fr[5])));
  o(vec3(" Direct Beam coordinates (rec. Angstroem) %10.6f%10.6f%10.6f", beam.data()));
  o(row3(dm, 0, " Coordinates of Unit Cell A-axis%10.3f%10.3f%10.3f"));
  o(row3(dm, 1, " Coordinates of Unit Cell B-axis%10.3f%10.3f%10.3f"));
  o(row3(dm, 2, " Coordinates of Unit Cell C-axis%10.3f%10.3f%10.3f"));
  o(cell6(" Rec. Cell parameters %10.6f%10.6f%10.6f", "%8.3f%8.3f%8.3f", rcell));
  o(cell6(" Unit Cell parameters %10.3f%10.3f%10.3f", "%8.3f%8.3f%8.3f", cell));
  o(cell6(" Standard Deviations  %10.3f%10.3f%10.3f", "%8.3f%8.3f%8.3f", sd));
  o(fmt(" Space Group Number   %4d", nsg));
  o("");
}

// Publishes the table in the parameter block. go() calls it for the reduced cell and, in P1, again
// for the final axes, which replaces the first table.
void Run::store_fit(const LatticeFit& fit) {
  for (int i = 0; i < NLATCHAR; ++i) {
    const auto k = static_cast<size_t>(i);
    rp_.QUAL[k] = fit.QUAL[k];
    // Exactly two characters are copied, so the letters need no terminating zero.
    rp_.CODES[k] = std::string(fit.LETTERS[k].data(), 2);
    rp_.CELLS[k] = fit.CELL[k];
    rp_.ICHAR[k] = fit.ICHAR[k];
  }
}

void Run::lattice_table(const LatticeFit& fit, bool repeat, void (Run::*out)(const std::string&)) {
  std::ostringstream head;
  write_lattice_heading(head, repeat);
  std::string text = head.str();
  // The output functions add their own newline. Without this step a heading "A\nB\n" would come
  // out as A, B and an extra blank line.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  size_t b = 0;
  for (;;) {
    const size_t e = text.find('\n', b);
    (this->*out)(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  for (int i = 0; i < NLATCHAR; ++i) {
    const auto k = static_cast<size_t>(i);
    LatticeRow r;
    r.ichar = fit.ICHAR[k];
    r.letters = std::string(fit.LETTERS[k].data(), 2);
    r.qual = fit.QUAL[k];
    r.cell = fit.CELL[k];
    r.card = fit.TRANS[k];
    (this->*out)(lattice_row(r));
  }
}

// Builds B from the reciprocal cell, then inverts U B; the rows of the inverse are the direct
// axes. On false, dm and cell must not be used, which is why the candidate listing resets dm to
// zero.
bool Run::direct_axes(const C6& rcell, const M3& u, M3& dm, C6& cell) {
  M3 b{}, ub{};
  CELLAXES(rcell, b);
  MATPROD(u, b, ub);
  float det = 0;
  INVDET3(ub, dm, det);
  // Written as a negated comparison so that a NaN determinant is refused along with zero and
  // negative (left-handed) ones. The same form is used for the volume and length tests in go().
  if (!(det > 0)) return false;
  float vol = 0;
  RECIPCEL(rcell, cell, vol);
  return vol > 0;
}

void Run::go() {
  rp_.IRFXST = 0;
  // 1. start
  char date[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%d/%m/%y", std::localtime(&now));
  const double deg = 4.0 * std::atan(1.0) / 180.0;
  // A non-zero TWOTH replaces the given X axis: 30 degrees gives (-0.5, 0.866, 0). This has to
  // come before the normal is computed from DETX and DETY below.
  if (rp_.TWOTH != 0) {
    rp_.DETX = {static_cast<float>(-std::sin(rp_.TWOTH * deg)),
                static_cast<float>(std::cos(rp_.TWOTH * deg)), 0.0f};
  }
  // 2. the matrix file must be writable (it is written only at the end)
  {
    // Checked first so that a long run does not fail at its last step. An existing file must be
    // writable; for a new one its directory must allow writing and searching.
    const std::string& m = rp_.MATFILE;
    std::string dir = ".";
    const auto slash = m.find_last_of('/');
    // For "/x.mat" the slash is at position 0 and the part before it would be empty, so the root
    // is named explicitly. A name without a slash is checked against the current directory.
    if (slash != std::string::npos) dir = slash == 0 ? "/" : m.substr(0, slash);
    const bool ok = !m.empty() && m.back() != '/' &&
                    (access(m.c_str(), F_OK) == 0 ? access(m.c_str(), W_OK) == 0
                                                  : access(dir.c_str(), W_OK | X_OK) == 0);
    if (!ok) return fail(" !!! ERROR !!! CANNOT OPEN MATRIX");
  }
  w_.PARUNIT = 16;
  // 3. space group and heading
  if (rp_.NSG >= 1) {
    // SGSYST also returns the system code, but here only its validity counts; given_cell asks
    // again for the value.
    if (SGSYST(rp_.NSG, rp_.CELL) < 1) return fail(" !!! ERROR !!! ILLEGAL SPACE GROUP OR UNIT CELL.");
    C6 rc{};
    float vol = 0;
    RECIPCEL(rp_.CELL, rc, vol);
    if (!(vol > 0)) return fail(" !!! ERROR !!! ILLEGAL CELL PARAMETERS.");
    both(std::string(" ***** REFIX *****        ") + date);
    both(fmt(" Space Group Number %d", rp_.NSG));
    both(cell6(" Initial unit Cell %10.3f%10.3f%10.3f", "%8.3f%8.3f%8.3f", rp_.CELL));
    both(cell6(" Reciprocal   Cell %10.7f%10.7f%10.7f", "%8.3f%8.3f%8.3f", rc));
    both("");
  } else {
    both(std::string(" ***** REFIX *****        ") + date);
    both(" Space Group and Cell parameters are unknown");
  }
  // 4. geometry checks
  if (!(rp_.DPHI > 0)) return fail(" !!! ERROR !!! DATA COLLECTION RANGE IS EMPTY");
  // A negative distance is accepted; only zero is refused, as the distance is a divisor in later
  // steps.
  if (!(rp_.PIXEL > 0) || rp_.DIST == 0)
    return fail(" !!! ERROR !!! ILLEGAL DETECTOR POSITION OR PIXEL SIZE.");
  // DXY is handed to REFINE as the expected position error, which would replace a non-positive
  // value by 1 pixel, and it also sets the accuracy limit in final_stage.
  if (!(rp_.DXY > 0)) return fail(" !!! ERROR !!! INPUT VALUE \"DXY\" MUST BE POSITIVE");
  // given_cell reuses the cluster arrays CLVEC and CLFREQ to sort up to MAXSOL solutions, so
  // MAXSOL may not exceed the MAXCL clusters they are used for.
  if (MAXSOL < 1 || MAXSOL > MAXCL) return fail(" !!! ERROR !!! PROGRAMMING ERROR IN USING REFIX");
  {
    const auto& x = rp_.DETX;
    const auto& y = rp_.DETY;
    // Normal = X axis cross Y axis, so (1,0,0) and (0,1,0) give (0,0,1). Swapping the two axes
    // would reverse the normal.
    rp_.DETN = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
    M3 f = frame_of(rp_);
    int ier = 0;
    ORTHFRM(f, ier);
    if (ier != 0) return fail(" !!! ERROR !!! ILLEGAL DETECTOR POSITION OR PIXEL SIZE.");
    // From here on the block holds the frame as ORTHFRM left it, not the axes as they were
    // entered.
    set_frame(rp_, f);
  }
  const float blen = std::sqrt(rp_.BEAM[0] * rp_.BEAM[0] + rp_.BEAM[1] * rp_.BEAM[1] +
                               rp_.BEAM[2] * rp_.BEAM[2]);
  // Dividing by length times wavelength leaves a beam of length 1/WAVE: for (0, 0, 2) and WAVE
  // 1.5, L is 3 and the beam becomes (0, 0, 0.667). A zero or negative wavelength is refused by
  // the same test as a zero vector.
  const float L = blen * rp_.WAVE;
  if (!(L > 0)) return fail(" !!! ERROR !!! ILLEGAL INCIDENT BEAM VECTOR OR ROTATION AXIS.");
  for (float& v : rp_.BEAM) v /= L;
  // Kept so that the normalised beam can be put back after spot input, which is handed the whole
  // parameter block.
  const V3 beam0 = rp_.BEAM;
  const float alen = std::sqrt(rp_.ROTAX[0] * rp_.ROTAX[0] + rp_.ROTAX[1] * rp_.ROTAX[1] +
                               rp_.ROTAX[2] * rp_.ROTAX[2]);
  if (!(alen > 0)) return fail(" !!! ERROR !!! ILLEGAL INCIDENT BEAM VECTOR OR ROTATION AXIS.");
  // Only the direction of the spindle matters, so it is made a unit vector.
  for (float& v : rp_.ROTAX) v /= alen;

  // 5. spot input
  SpotRecords sp{w_.X10.data(), w_.Y10.data(), w_.PHI100.data(), w_.IH.data(), w_.IK.data(),
                 w_.IL.data(), MAXSPOT};
  {
    std::ifstream in(rp_.SPOTFILE);
    int outside = 0;
    SpotReadResult res = SpotReadResult::ok;
    if (in) res = read_refix_spots(in, rp_, sp, sf_, outside, debug_ ? rp_.out.log : nullptr);
    if (res == SpotReadResult::read_error) return fail(" !!! ERROR !!! Cannot open SPOTS ");
    if (res == SpotReadResult::bad_pixel)
      return fail(" !!! ERROR !!! ILLEGAL DETECTOR POSITION OR PIXEL SIZE.");
    // Positions are kept as 16-bit integers in tenths of a pixel, so 32767, that is 3276.7 pixels,
    // is the largest offset a record can hold.
    if (outside > 0)
      both(fmt(" %d spots beyond 3276.7 pixels from the detector origin were skipped", outside));
  }
  nspot_ = sp.NSPOT;
  // At least 25 spots are needed: 24 fail, 25 pass. The same limit is applied to the indexed spots
  // in step 12.
  if (nspot_ <= 24) return fail(" !!! ERROR !!! INSUFFICIENT NUMBER OF ACCEPTED SPOTS.");
  both(fmt(" Autoindexing is based on %7d Observed Spot positions with I/sig(i) greater than %.0f",
           nspot_, d(rp_.SIGTHR)));

  // 6. spot vectors
  for (int i = 0; i < nspot_; ++i) w_.IH[static_cast<size_t>(i)] = w_.IK[static_cast<size_t>(i)] = w_.IL[static_cast<size_t>(i)] = 0;
  rp_.BEAM = beam0;
  {
    // Component of the beam along the detector normal. At zero the beam runs parallel to the
    // detector plane and never meets it, and the division in the debug listing would fail too.
    const float dn = rp_.DETN[0] * rp_.BEAM[0] + rp_.DETN[1] * rp_.BEAM[1] + rp_.DETN[2] * rp_.BEAM[2];
    if (dn == 0) return fail(" !!! ERROR !!! ILLEGAL INCIDENT BEAM VECTOR OR ROTATION AXIS.");
    if (debug_) {
      const float dx = rp_.DETX[0] * rp_.BEAM[0] + rp_.DETX[1] * rp_.BEAM[1] + rp_.DETX[2] * rp_.BEAM[2];
      const float dy = rp_.DETY[0] * rp_.BEAM[0] + rp_.DETY[1] * rp_.BEAM[1] + rp_.DETY[2] * rp_.BEAM[2];
      log(fmt(" IPASS,IX,IY,ORGX,ORGY 1 1 1 %g %g", d(rp_.ORGX), d(rp_.ORGY)));
      log(vec3(" IPASS,SO 1 %g %g %g", rp_.BEAM.data()));
      log(vec3(" IPASS,ED 1 %g %g %g", rp_.DETX.data()) + vec3(" %g %g %g", rp_.DETY.data()) +
          vec3(" %g %g %g", rp_.DETN.data()));
      log(fmt(" IPASS,F 1 %g", d(rp_.DIST)));
      // Pixel where the direct beam meets the detector: with dx/dn = 0.01, a distance of 100 and a
      // pixel of 0.1, it lies 10 pixels from ORGX.
      log(fmt(" rad100,orgx,orgy 5729.578 %g %g", d(dx * rp_.DIST / (dn * rp_.PIXEL) + rp_.ORGX),
              d(dy * rp_.DIST / (dn * rp_.PIXEL) + rp_.ORGY)));
      for (int i = 0; i < std::min(nspot_, 3); ++i) {
        const auto k = static_cast<size_t>(i);
        log(fmt(" coords spot %d %d %d %d", i + 1, int(w_.X10[k]), int(w_.Y10[k]), int(w_.PHI100[k])));
      }
      M3 aa{};
      DETMAT(rp_.PIXEL, rp_.DIST, frame_of(rp_), aa);
      std::string line = " AA";
      for (float v : aa) line += fmt(" %g", d(v));
      log(line);
      log(vec3(" ACHSE %g %g %g", rp_.ROTAX.data()));
    }
  }
  // Three floats per spot. The clustering, the grid indexing and PREREF all work on this one
  // array, so its order must stay that of the spot records.
  float* xyz = arr_.XYZ.data();
  refix_spot_vectors(rp_, sp, xyz);

  // 7. difference-vector clusters
  pump();
  // Size of one pixel in reciprocal space near the beam: 0.1 / (100 * 1.0) = 0.001 per Angstrom.
  // The absolute value is needed because the distance may be negative.
  const float step = std::fabs(rp_.PIXEL / (rp_.DIST * rp_.WAVE));
  // Half the volume of a cube six steps wide; a step of 0.001 gives 0.5 * 0.006^3 = 1.08e-7.
  // DIFBAS receives it as the smallest cell volume to accept.
  const float vmin = 0.5f * (6 * step) * (6 * step) * (6 * step);
  int ncl = 0;
  DIFVEC(nspot_, xyz, step, 6.0f, MAXCL, 3, NGRIDXY, NGRIDZ, arr_.GRID.data(), w_.CLVEC.data(),
         w_.CLFREQ.data(), ncl);
  term(" ***** Determination of the Reduced Cell *****");
  term(fmt(" Number of Difference Vector Clusters used       %12d", ncl));
  term(fmt(" Minimum allowed value of Reciprocal Cell Volume %12.4E", d(vmin)));
  if (ncl <= 2) debug(" Failed after DIFVEC");
  // Fewer than three vectors cannot span three dimensions, so no basis can come from them.
  if (ncl <= 2) return fail(" !!! ERROR !!! DIMENSION OF DIFFERENCE VECTOR SET LESS THAN 3.");

  // 8. lattice basis
  pump();
  M3 basis{};
  int ndim = 0;
  DIFBAS(vmin, 0.1f, 5, ncl, w_.CLVEC.data(), w_.CLFREQ.data(), basis, ndim);
  if (debug_) {
    term_unit(" *** Basis vectors ***");
    for (int c = 0; c < 3; ++c)
      term_unit(fmt("%12.6f%12.6f%12.6f", d(at(basis, 0, c)), d(at(basis, 1, c)), d(at(basis, 2, c))));
  }
  term(fmt(" Dimension of space spanned by difference vector clusters%4d", ndim));
  term("");

  // 9. reduced cell
  M3 redp{};  // RED' (rows)
  C6 pcell{};  // cell of the triclinic choice
  // Counted from 1, unlike the arrays it indexes, hence the pch - 1 below.
  int pch = 31;
  if (ndim == 3) {
    pump();
    M3 red{};
    int ier = 0;
    REDZEL(0, basis, red, ier);
    if (debug_) {
      term_unit(" *** Reduced cell ***");
      for (int r = 0; r < 3; ++r) term_unit(row3(basis, r, "%12.6f%12.6f%12.6f"));
    }
    // The special code is tested first; the general test after it would hide its message.
    if (ier == -2) return fail(" !!! ERROR !!! PROGRAMMING ERROR IN \"REDZEL\"");
    if (ier != 0) return fail(" !!! ERROR !!! ILLEGAL REDUCED CELL");
    LatticeFit fit;
    LATFIT(red, fit, ier);
    if (ier != 0) return fail(" !!! ERROR !!! ILLEGAL REDUCED CELL");
    // Character 44 is taken only when its quality value is strictly smaller than that of 31, so a
    // tie keeps 31.
    pch = fit.QUAL[43] < fit.QUAL[30] ? 44 : 31;
    const Card& card = fit.TRANS[static_cast<size_t>(pch - 1)];
    // Applies the 3 x 3 part of the card to the reduced axes. A card has four numbers per row, so
    // row 1 uses entries 4, 5 and 6; the fourth number of each row is not used here.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        float s = 0;
        for (int q = 0; q < 3; ++q) s += float(card[static_cast<size_t>(4 * r + q)]) * at(red, q, c);
        at(redp, r, c) = s;
      }
    float det = 0;
    // Overwrites the basis with the reciprocal axes of redp, so that GRIDIDX later produces
    // indices for the chosen setting and not for the basis DIFBAS found. A determinant that is not
    // positive would mean a degenerate or left-handed set.
    INVDET3(redp, basis, det);
    if (!(det > 0)) return fail(" !!! ERROR !!! ILLEGAL REDUCED CELL");
    const C6& pc = fit.CELL[static_cast<size_t>(pch - 1)];
    term(" Parameters of the Reduced Cell (Angstroem & Degrees)");
    term(fmt("%.2f %.2f %.2f %.2f %.2f %.2f", d(pc[0]), d(pc[1]), d(pc[2]), d(pc[3]), d(pc[4]), d(pc[5])));
    // Kept for step 16, where it becomes the cell if no space group was given.
    pcell = pc;
  }
  // 10. cluster indices
  {
    // With debugging on, the listing goes to the log as well.
    auto o = debug_ ? &Run::both : &Run::term;
    (this->*o)(" Indices of difference vector clusters With respect to reduced cell ");
    (this->*o)("   #      Difference Vector Cluster   Frequency     Reduced Cell Indices");
    for (int k = 0; k < ncl; ++k) {
      const float* v = w_.CLVEC.data() + 3 * k;
      // An index is the dot product of a direct axis with the cluster vector, so a cluster that
      // fits the cell shows near-integers. Below rank 3 there is no cell, and the zeros are listed
      // before the run fails.
      float h[3] = {0, 0, 0};
      if (ndim == 3)
        for (int r = 0; r < 3; ++r) h[r] = at(redp, r, 0) * v[0] + at(redp, r, 1) * v[1] + at(redp, r, 2) * v[2];
      (this->*o)(fmt("%5d%11.7f%11.7f%11.7f%10.0f%9.2f%9.2f%9.2f", k + 1, d(v[0]), d(v[1]), d(v[2]),
                     d(w_.CLFREQ[static_cast<size_t>(k)]), d(h[0]), d(h[1]), d(h[2])));
    }
  }
  if (ndim <= 2) debug(" Failed rank.lt.3");
  if (ndim <= 2) return fail(" !!! ERROR !!! DIMENSION OF DIFFERENCE VECTOR SET LESS THAN 3.");

  // 11. lattice-character table
  pump();
  {
    LatticeFit fit;
    int ier = 0;
    // The fit is repeated on redp so that the cards and cells in the published table start from
    // the axes used for indexing.
    LATFIT(redp, fit, ier);
    if (ier != 0) return fail(" !!! ERROR !!! ILLEGAL REDUCED CELL");
    store_fit(fit);
    lattice_table(fit, false, &Run::both);
    // The advice on choosing a lattice is printed only when the space group is still unknown.
    if (rp_.NSG < 1) {
      std::ostringstream adv;
      write_lattice_advice(adv);
      std::string t = adv.str();
      if (!t.empty() && t.back() == '\n') t.pop_back();
      size_t b = 0;
      for (;;) {
        const size_t e = t.find('\n', b);
        both(t.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) break;
        b = e + 1;
      }
    }
  }

  // 12. indexing against the reduced cell
  pump();
  int nacc = 0;
  // Gives each spot its first indices, written to IH, IK and IL, using the reciprocal axes now in
  // basis.
  GRIDIDX(nspot_, xyz, basis, 0.1f, 5, w_.W1.data(), w_.W2.data(), w_.W3.data(), w_.IH.data(),
          w_.IK.data(), w_.IL.data(), nacc);
  term(" ***** Indexing of observed spots with respect to the Reduced cell *****");
  term(fmt("%8d out of%8d Spots indexed. Error code (0=No Error)%5d", nacc, nspot_, 0));
  if (nacc < 0) debug(" Failed after grididx");
  if (nacc <= 24) debug(fmt(" Failed nacc.lt.25, nacc= %d", nacc));
  // A negative count is caught here as well; the debug lines above only tell the cases apart in
  // the log.
  if (nacc <= 24) return fail(" !!! ERROR !!! INSUFFICIENT NUMBER OF ACCEPTED SPOTS.");

  // 13. initial refinement
  pump();
  // Views of the first nspot_ entries of the work arrays, not copies: what a routine writes
  // through the index spans is seen by the later stages.
  const std::span<const std::int16_t> X(w_.X10.data(), static_cast<size_t>(nspot_)),
      Y(w_.Y10.data(), static_cast<size_t>(nspot_)), PHI(w_.PHI100.data(), static_cast<size_t>(nspot_));
  const std::span<std::int16_t> IH(w_.IH.data(), static_cast<size_t>(nspot_)),
      IK(w_.IK.data(), static_cast<size_t>(nspot_)), IL(w_.IL.data(), static_cast<size_t>(nspot_));
  {
    V3 rmean{}, rsig{};
    M3 a{};
    M3 fr = frame_of(rp_);
    // Gives a first A matrix (reciprocal axes as columns) and an adjusted beam, while distance,
    // origin and detector axes are passed in unrefined. nacc is reused as the result code: 0 and
    // negative values are failures.
    PREREF(rp_.PIXEL, rp_.ORGX, rp_.ORGY, rp_.DIST, fr, rp_.WAVE, rp_.ROTAX, nspot_, X, Y, PHI, IH,
           IK, IL, std::span<float>(xyz, 3 * static_cast<size_t>(nspot_)), rmean, rsig, rp_.BEAM, a,
           nacc);
    term(fmt("%8d out of%8d spots accepted for initial refinement", nacc, nspot_));
    if (nacc == 0) return fail(" !!! ERROR !!! INSUFFICIENT NUMBER OF ACCEPTED SPOTS.");
    if (nacc == -1) return fail(" !!! ERROR !!! IILEGAL CALLING PARAMETERS IN \"PREREF\"");
    if (nacc < -1) return fail(" !!! ERROR !!! INCOMPLETE SYSTEM OF EQUATIONS IN \"PREREF\"");
    // 14. cell of the initial solution
    M3 dm{};
    float det = 0;
    // The rows of A^-1 are the direct axes; the cell and then the reciprocal cell are derived from
    // them.
    INVDET3(a, dm, det);
    C6 cell{}, rc{};
    int ier = 0;
    if (!(det > 0)) return fail(" !!! ERROR !!! ILLEGAL REDUCED CELL");
    AXESCELL(dm, cell, ier);
    if (ier != 0) return fail(" !!! ERROR !!! ILLEGAL REDUCED CELL");
    float vol = 0;
    RECIPCEL(cell, rc, vol);
    if (!(vol > 0)) return fail(" !!! ERROR !!! ILLEGAL REDUCED CELL");
    block_p(rsig, dm, rc, cell);

    // 15. refinement in P1
    pump();
    M3 b{}, bd{};
    CELLAXES(rc, b);
    // Since A = U B and dm = A^-1, the product B dm is U^-1, and inverting it gives the starting
    // orientation. With the factors swapped the result would no longer be a rotation.
    MATPROD(b, dm, bd);
    INVDET3(bd, u_, det);
    if (!(det > 0)) return fail(" !!! ERROR !!! ILLEGAL REDUCED CELL");
    // REFDST below 1 selects mode 4, in which the distance is refined too; otherwise mode 5
    // refines orientation and cell only. REFINE takes the mode by reference, so each call gets a
    // fresh variable.
    int mode = rp_.REFDST < 1 ? 4 : 5;
    const int sys = rp_.FIXSW != 0 ? 0 : 1;
    rcell_ = rc;
    // These two go into REFINE as expected errors and come out as r.m.s. residuals, so they must
    // be set again before each call.
    rmsphi_ = rp_.DPHI;
    rmspos_ = rp_.DXY;
    M3 f = frame_of(rp_);
    REFINE(6, kIdentityCard, nspot_, IH, IK, IL, X, Y, PHI, rp_.ROTAX, mode, sys, rp_.PIXEL, rp_.ORGX,
           rp_.ORGY, rp_.DIST, rp_.BEAM, f, u_, rcell_, qual_, cellsd_, rmsphi_, rmspos_, ier_);
    // The frame was refined in the copy f; without this the block would pair the new beam and
    // distance with the old axes.
    set_frame(rp_, f);
    both(" ***** Refined solution in Space Group P1 (#1) based on the Reduced Cell *****");
    if (ier_ < 1) return fail(fmt(" !!! ERROR IN REFINE !!! RETURN CODE IS IER=%d", ier_));
    C6 c1{};
    // red_ now holds the refined P1 axes, from which BASIDX searches for the given cell.
    if (!direct_axes(rcell_, u_, red_, c1)) return fail(" !!! ERROR !!! ILLEGAL REDUCED CELL");
    block_r(ier_, rmspos_, rmsphi_, rp_.ORGX, rp_.ORGY, rp_.DIST, frame_of(rp_), rp_.BEAM, red_,
            rcell_, c1, cellsd_, 1, &Run::both);
  }

  // 16. branch
  if (rp_.NSG < 1) {
    // An unknown group is treated as P1 from here on, so the repeat table in step 18 is made for
    // this case as well as for a given group 1.
    rp_.NSG = 1;
    rp_.CELL = pcell;
    cen_ = 0;
    nbest_ = 1;
    ics_ = rp_.FIXSW != 0 ? 0 : 1;
  } else if (!given_cell()) {
    return;
  }
  // 17. final refinement, result, matrix file
  final_stage();
  // Only a real failure stops here; an inaccurate solution (2) still gets the repeat table.
  if (rp_.IRFXST == 1) return;
  // 18. repeat table
  if (rp_.NSG <= 1) {
    LatticeFit fit;
    int ier = 0;
    // final_stage has replaced red_ by the final direct axes. If the fit fails now, the first
    // table is kept and the run still counts as done.
    LATFIT(red_, fit, ier);
    if (ier == 0) {
      store_fit(fit);
      lattice_table(fit, true, &Run::term);
    }
  }
}

// Tries the candidate settings that map the P1 lattice onto the given cell and copies the best one
// into the current state. On false, IRFXST has already been set.
bool Run::given_cell() {
  term(" ***** Refined solutions based on given Cell constants and Space group *****");
  cen_ = SGCENT(rp_.NSG, rp_.CELL);
  ics_ = SGSYST(rp_.NSG, rp_.CELL);
  if (ics_ < 1) {
    fail(" !!! ERROR !!! ILLEGAL SPACE GROUP OR UNIT CELL.");
    return false;
  }
  // Must follow the validity test, which would otherwise reject the 0 put in here.
  if (rp_.FIXSW != 0) ics_ = 0;
  int nrot = 0;
  LaueOps ops{};
  LAUEOPS(rp_.CELL, rp_.NSG, nrot, ops);
  // A rotation group of a lattice has between 1 and 24 elements, 24 being the cubic case. The
  // count also sets the length of the span given to BASIDX, nine integers per rotation.
  if (nrot < 1 || nrot > 24) {
    fail(" !!! ERROR !!! ILLEGAL SPACE GROUP OR UNIT CELL.");
    return false;
  }
  C6 r0{};
  float vol = 0;
  RECIPCEL(rp_.CELL, r0, vol);
  if (!(vol > 0)) {
    fail(" !!! ERROR !!! ILLEGAL CELL PARAMETERS.");
    return false;
  }
  // B matrix of the cell as given, the reference from which each refined candidate's deviation is
  // measured.
  M3 b0{};
  CELLAXES(r0, b0);
  pump();
  int nbest = 0;
  std::array<Card, MAXSOL> cards{};
  // Yields up to MAXSOL candidates, each with a re-indexing card and a starting orientation in SU.
  // Zero found means the given cell does not match; a negative count is an error.
  BASIDX(cen_, nrot, std::span<const std::int32_t>(ops.data(), 9 * static_cast<size_t>(nrot)), r0,
         red_, 0.1f, MAXSOL, nbest, std::span<float>(w_.SVALUE.data(), MAXSOL),
         std::span<Card>(cards.data(), MAXSOL), std::span<M3>(w_.SU.data(), MAXSOL));
  if (nbest <= 0) debug(fmt(" Failed after basidx, NBEST= %d", nbest));
  if (nbest == 0) {
    both("");
    fail(" !!! ERROR !!! Given cell constants too inaccurate.");
    return false;
  }
  if (nbest < 0) {
    fail(" !!! ERROR !!! DIMENSION OF DIFFERENCE VECTOR SET LESS THAN 3.");
    return false;
  }
  nbest_ = nbest;
  const std::span<const std::int16_t> X(w_.X10.data(), static_cast<size_t>(nspot_)),
      Y(w_.Y10.data(), static_cast<size_t>(nspot_)), PHI(w_.PHI100.data(), static_cast<size_t>(nspot_));
  const std::span<const std::int16_t> IH(w_.IH.data(), static_cast<size_t>(nspot_)),
      IK(w_.IK.data(), static_cast<size_t>(nspot_)), IL(w_.IL.data(), static_cast<size_t>(nspot_));
  for (int j = 0; j < nbest; ++j) {
    pump();
    const auto J = static_cast<size_t>(j);
    // Each trial starts from the given cell and from copies of the P1 geometry, so that no
    // candidate's result affects the next one.
    C6 rc = r0, sd{};
    V3 beam = rp_.BEAM;
    M3 fr = frame_of(rp_);
    // Read before the refined orientation overwrites the same slot below.
    M3 u = w_.SU[J];
    float orgx = rp_.ORGX, orgy = rp_.ORGY, dist = rp_.DIST, qual = 0;
    float rmsphi = rp_.DPHI, rmspos = rp_.DXY;
    int mode = rp_.REFDST < 1 ? 4 : 5, ier = 0;
    // The stored spot indices stay on the P1 cell; the card re-indexes them for this candidate
    // only.
    REFINE(6, cards[J], nspot_, IH, IK, IL, X, Y, PHI, rp_.ROTAX, mode, ics_, rp_.PIXEL, orgx, orgy,
           dist, beam, fr, u, rc, qual, sd, rmsphi, rmspos, ier);
    // The result is stored in 16 bits, so a count of 40000 is kept as 32767 and does not wrap to a
    // negative error code.
    w_.SIER[J] = static_cast<std::int16_t>(ier < -32768 ? -32768 : (ier > 32767 ? 32767 : ier));
    w_.SQUAL[J] = qual;
    w_.SRMSPOS[J] = rmspos;
    w_.SRMSPHI[J] = rmsphi;
    w_.SORGX[J] = orgx;
    w_.SORGY[J] = orgy;
    w_.SDIST[J] = dist;
    w_.SBEAM[J] = beam;
    w_.SFRAME[J] = fr;
    w_.SU[J] = u;
    w_.SRCELL[J] = rc;
    w_.SCELLSD[J] = sd;
    M3 bj{};
    CELLAXES(rc, bj);
    double s = 0;
    // Root of the summed squared differences between the refined and given B matrices: two
    // elements off by 0.003 and 0.004 give 0.005.
    for (int e = 0; e < 9; ++e) s += double(bj[static_cast<size_t>(e)] - b0[static_cast<size_t>(e)]) * (bj[static_cast<size_t>(e)] - b0[static_cast<size_t>(e)]);
    w_.SDEV[J] = static_cast<float>(std::sqrt(s));
  }
  // reference values over the refined solutions, then the scores
  int nmax = -1;
  float pmin = 1e6f, fmin = 1e6f, dmin = std::max(w_.SDEV[0], 1.0f);
  for (int j = 0; j < nbest; ++j) {
    const auto J = static_cast<size_t>(j);
    // Failed candidates must not set the reference values; if all failed, nmax stays at -1.
    if (w_.SIER[J] < 1) continue;
    nmax = std::max(nmax, int(w_.SIER[J]));
    if (w_.SRMSPOS[J] >= 0 && w_.SRMSPOS[J] < pmin) pmin = w_.SRMSPOS[J];
    if (w_.SRMSPHI[J] >= 0 && w_.SRMSPHI[J] < fmin) fmin = w_.SRMSPHI[J];
    if (w_.SDEV[J] < dmin) dmin = w_.SDEV[J];
  }
  // Five percent of the shortest reciprocal axis, 0.0005 for an axis of 0.01. It keeps the divisor
  // of t4 above zero when the best cell matches the given one exactly.
  const float rlim = 0.05f * std::min({r0[0], r0[1], r0[2]});
  for (int j = 0; j < nbest; ++j) {
    const auto J = static_cast<size_t>(j);
    // Each term measures how far a candidate falls behind the best value, so 0 is ideal. With nmax
    // 198, 98 spots used give t1 = -100/200 and add 0.25; with pmin 0.49, a residual of 0.99 gives
    // t2 = 1 and adds 1. The constants keep the divisors positive even for nmax = -1.
    const double t1 = double(w_.SIER[J] - nmax) / (nmax + 2), t2 = (w_.SRMSPOS[J] - pmin) / (pmin + 0.01),
                 t3 = (w_.SRMSPHI[J] - fmin) / (fmin + 0.01), t4 = (w_.SDEV[J] - dmin) / (dmin + rlim);
    const double score = t1 * t1 + t2 * t2 + t3 * t3 + 0.1 * t4 * t4;
    // The cluster arrays serve as sort space: the solution number travels in the first component
    // and the negated score is the key, so the smallest score has the largest key. The clusters
    // themselves are lost here, but were last needed for the listing in step 10.
    w_.CLVEC[3 * J] = static_cast<float>(j);
    w_.CLVEC[3 * J + 1] = w_.CLVEC[3 * J + 2] = 0;
    w_.CLFREQ[J] = static_cast<float>(-score);
  }
  qsort2(nbest, w_.CLVEC.data(), w_.CLFREQ.data());
  // Recovers the solution numbers in sorted order; order_[0] is the one taken over.
  for (int k = 0; k < nbest; ++k) order_[static_cast<size_t>(k)] = static_cast<int>(w_.CLVEC[3 * static_cast<size_t>(k)]);
  // listing
  for (int k = 0; k < nbest; ++k) {
    const auto J = static_cast<size_t>(order_[static_cast<size_t>(k)]);
    term(fmt(" Solution #%3d Quality %8.5f", k + 1, d(w_.SDEV[J])));
    M3 dm{};
    C6 cell{};
    // A candidate that failed may have no valid cell; it is still listed, with zero axes.
    if (!direct_axes(w_.SRCELL[J], w_.SU[J], dm, cell)) dm = M3{};
    block_r(w_.SIER[J], w_.SRMSPOS[J], w_.SRMSPHI[J], w_.SORGX[J], w_.SORGY[J], w_.SDIST[J],
            w_.SFRAME[J], w_.SBEAM[J], dm, w_.SRCELL[J], cell, w_.SCELLSD[J], rp_.NSG, &Run::term);
  }
  sol_listed_ = true;
  if (nmax < 1) {
    // No candidate could be refined: the inaccurate-solution text, but a
    // failure, and nothing is taken over.
    both("");
    both(" !!! ERROR !!! Solution is Inaccurate.");
    both(" If the best solution is really nonsense you should  try");
    both(" increasing the THRESHOLD or check the direct beam coords");
    both(" Since the autoindexing algorithm is sensitive to origin errors.");
    rp_.SDXY = rp_.SDPHI = 1e6f;
    rp_.NUSED = -1;
    rp_.IRFXST = 1;
    return false;
  }
  const auto J = static_cast<size_t>(order_[0]);
  // The whole set is taken from one solution. Origin, distance, beam, frame, cell and orientation
  // were refined together and do not fit when mixed.
  rp_.ORGX = w_.SORGX[J];
  rp_.ORGY = w_.SORGY[J];
  rp_.DIST = w_.SDIST[J];
  rmspos_ = w_.SRMSPOS[J];
  rmsphi_ = w_.SRMSPHI[J];
  qual_ = w_.SQUAL[J];
  rcell_ = w_.SRCELL[J];
  cellsd_ = w_.SCELLSD[J];
  rp_.BEAM = w_.SBEAM[J];
  set_frame(rp_, w_.SFRAME[J]);
  u_ = w_.SU[J];
  return true;
}

void Run::final_stage() {
  pump();
  const std::span<const std::int16_t> X(w_.X10.data(), static_cast<size_t>(nspot_)),
      Y(w_.Y10.data(), static_cast<size_t>(nspot_)), PHI(w_.PHI100.data(), static_cast<size_t>(nspot_));
  const std::span<std::int16_t> IH(w_.IH.data(), static_cast<size_t>(nspot_)),
      IK(w_.IK.data(), static_cast<size_t>(nspot_)), IL(w_.IL.data(), static_cast<size_t>(nspot_));
  // 1. re-index all spots
  int nacc = 0, nambig = 0, nnone = 0;
  {
    M3 fr = frame_of(rp_);
    // Indexes all spots afresh with the current cell and orientation, replacing the P1 indices.
    // That is why the refinement below uses the identity card, and nacc later feeds the accuracy
    // test.
    SPOTIDX(cen_, rp_.PIXEL, rp_.ORGX, rp_.ORGY, rp_.DIST, fr, rp_.ROTAX, rp_.BEAM, rcell_, u_,
            MAXSPOT, 0, nspot_, X, Y, PHI, IH, IK, IL, nacc, nambig, nnone, rmsphi_, rmspos_);
  }
  // 2. refinement with all spots
  pump();
  // Reset only now, because SPOTIDX above is given the residuals of the previous refinement.
  rmsphi_ = rp_.DPHI;
  rmspos_ = rp_.DXY;
  {
    M3 fr = frame_of(rp_);
    int mode = rp_.REFDST < 1 ? 4 : 5;
    REFINE(6, kIdentityCard, nspot_, IH, IK, IL, X, Y, PHI, rp_.ROTAX, mode, ics_, rp_.PIXEL, rp_.ORGX,
           rp_.ORGY, rp_.DIST, rp_.BEAM, fr, u_, rcell_, qual_, cellsd_, rmsphi_, rmspos_, ier_);
    set_frame(rp_, fr);
  }
  // Stored before the check so that the caller finds the return code and residuals after a failure
  // too.
  rp_.NUSED = ier_;
  rp_.SDXY = rmspos_;
  rp_.SDPHI = rmsphi_;
  if (ier_ < 1) return fail(fmt(" !!! ERROR IN REFINE !!! RETURN CODE IS IER=%d", ier_));
  // 3. cell and direct axes
  float vstar = 0;
  // Replaces the given or reduced cell with the refined one; vstar is the reciprocal cell volume,
  // the inverse of the direct one.
  RECIPCEL(rcell_, rp_.CELL, vstar);
  M3 b{}, ub{};
  CELLAXES(rcell_, b);
  MATPROD(u_, b, ub);
  float det = 0;
  INVDET3(ub, red_, det);
  if (!(det > 0) || !(vstar > 0)) return fail(" !!! ERROR !!! ILLEGAL REDUCED CELL");
  // 4. the A matrix: columns WAVE a*, WAVE b*, WAVE c*
  M3 A{};
  // Each reciprocal axis is the cross product of the other two direct axes times vstar. For an
  // orthogonal cell of 50, 60, 70, a* is 4200 / 210000 = 0.02, and WAVE 1.5 makes it 0.03.
  CROSSROW(red_, &A[0], &A[3], &A[6], vstar, rp_.WAVE);
  if (rp_.UGIVEN != 0) NEARSET(rp_, A);
  // Stored after NEARSET, so the block, the listing and the file share the same matrix.
  rp_.AREFIX = A;
  // 5. direct beam on the scanner
  const double deg = 4.0 * std::atan(1.0) / 180.0;
  // Turns the refined origin by the spot file's rotation and scales it to mm: ROT 90, origin (100,
  // 200) and pixel 0.1 give (-20, 10).
  const double cr = std::cos(sf_.ROT * deg), sr = std::sin(sf_.ROT * deg);
  double xb = rp_.PIXEL * (cr * rp_.ORGX - sr * rp_.ORGY), yb = rp_.PIXEL * (sr * rp_.ORGX + cr * rp_.ORGY);
  // 6.-8. result listing
  both("");
  both("");
  both("** Final refinement using ALL reflections **");
  both("");
  both(fmt(" Refined parameters based on%5d indexed spots", ier_));
  both(fmt(" Standard deviation of spot positions is %6.2f pixels", d(rmspos_)));
  both(std::string(38, ' ') + fmt("or %6.2f mm", d(rmspos_ * rp_.PIXEL)));
  both(fmt(" Standard deviation of spindle position%8.2f degrees", d(rmsphi_)));
  both(fmt(" Refined direct beam coordinates%8.2f%8.2f mm", xb, yb));
  both("  These direct beam coordinates should be used in ");
  both("  conjunction with the input camera constants of ");
  both(fmt("          (CCX %5.2f CCY %5.2f mm)", d(rp_.CCX), d(rp_.CCY)));
  both(fmt("  Alternatively the true beam coordinates of%8.2f%8.2fmm", xb, yb));
  both("  can be used with camera constants of zero");
  both(fmt(" Crystal to detector distance         %10.2f mm", d(rp_.DIST)));
  both("");
  both(cell6(" Unit cell parameters       %9.2f%9.2f%9.2f", "%7.2f%7.2f%7.2f", rp_.CELL));
  both(cell6(" Reciprocal cell parameters %9.6f%9.6f%9.6f", "%7.2f%7.2f%7.2f", rcell_));
  both(cell6(" Standard deviations        %9.6f%9.6f%9.6f", "%7.2f%7.2f%7.2f", cellsd_));
  both("");
  both(" \"A\" Matrix (equivalent to UB) for VESPIN");
  for (int r = 0; r < 3; ++r)
    both(fmt("     %12.7f     %12.7f     %12.7f", d(at(A, r, 0)), d(at(A, r, 1)), d(at(A, r, 2))));
  both("");
  both(" The missetting angles for this A matrix are all zero");
  // 9.-11. the matrix file
  kyp::MatrixFile mf;
  // The file structure is stored by rows and A by columns: A(0, 1) is A[3] but goes to mf.a[1]. A
  // plain copy would transpose the matrix.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) mf.a[static_cast<size_t>(3 * r + c)] = at(A, r, c);
  M3 uold = rp_.UOLD;
  // Without a given setting the identity is written as the orientation.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      mf.u[static_cast<size_t>(3 * r + c)] = rp_.UGIVEN != 0 ? at(uold, r, c) : (r == c ? 1.0f : 0.0f);
  for (int i = 0; i < 6; ++i) mf.cell[static_cast<size_t>(i)] = rp_.CELL[static_cast<size_t>(i)];
  {
    // orientation angles: Q = A T / WAVE, T = Bbl^-1 (UOLD^-1 after it when given)
    const double r = 57.29578;
    const C6& R = rcell_;
    const C6& C = rp_.CELL;
    // Upper triangular B with a* along the first axis and b* in the plane of the first two. The
    // last column mixes spaces: it uses the direct angle C[3] and the direct length C[2] along
    // with reciprocal values.
    M3 bbl{};
    at(bbl, 0, 0) = R[0];
    at(bbl, 0, 1) = static_cast<float>(R[1] * std::cos(R[5] / r));
    at(bbl, 1, 1) = static_cast<float>(R[1] * std::sin(R[5] / r));
    at(bbl, 0, 2) = static_cast<float>(R[2] * std::cos(R[4] / r));
    at(bbl, 1, 2) = static_cast<float>(-R[2] * std::sin(R[4] / r) * std::cos(C[3] / r));
    at(bbl, 2, 2) = 1.0f / C[2];
    M3 t{}, q{};
    float dt = 0;
    INVDET3(bbl, t, dt);
    // With a given setting, its inverse is applied too, so the angles describe the turn relative
    // to UOLD and not the full orientation.
    if (rp_.UGIVEN != 0) {
      M3 ui{}, t2{};
      INVDET3(uold, ui, dt);
      MATPROD(t, ui, t2);
      t = t2;
    }
    MATPROD(A, t, q);
    // A carries the factor WAVE, which has to be removed before q can be a rotation.
    for (float& v : q) v /= rp_.WAVE;
    int ier = 0;
    ORTHFRM(q, ier);
    const double pi = 3.14159;
    // Reads the angles of a rotation about x, then y, then z: element (2, 0) is -sin(py). The
    // clamps keep a value such as 1.0000001, left by rounding, from giving NaN in asin.
    const double py = std::asin(std::clamp(-double(at(q, 2, 0)), -1.0, 1.0));
    double px = std::asin(std::clamp(double(at(q, 2, 1)) / std::cos(py), -1.0, 1.0));
    // asin covers only -90 to 90 degrees, so the sign of the cosine element picks the other half:
    // for 150 degrees it returns 30, and the negative element turns that into 180 - 30 = 150.
    if (at(q, 2, 2) < 0) px = pi - px;
    double pz = std::asin(std::clamp(double(at(q, 1, 0)) / std::cos(py), -1.0, 1.0));
    if (at(q, 0, 0) < 0) pz = pi - pz;
    mf.extra = {static_cast<float>(px * r), static_cast<float>(py * r), static_cast<float>(pz * r)};
  }
  // Written before the accuracy test, so a solution reported as inaccurate still leaves a matrix
  // file.
  if (!kyp::write_matrix_file(rp_.MATFILE, mf)) return fail(" !!! ERROR !!! CANNOT OPEN MATRIX");
  // 12.-14. accuracy and uniqueness
  if (2 * rp_.DXY < rmspos_ || 2 * rp_.DPHI < rmsphi_ || 0.75 * nspot_ > nacc) {
    both("");
    both(" !!! ERROR !!! Solution is Inaccurate.");
    both(" If the best solution is really nonsense you should  try");
    both(" increasing the THRESHOLD or check the direct beam coords");
    both(" Since the autoindexing algorithm is sensitive to origin errors.");
    rp_.IRFXST = 2;
    return;
  }
  if (nbest_ >= 2 && sol_listed_) {
    const auto j1 = static_cast<size_t>(order_[0]), j2 = static_cast<size_t>(order_[1]);
    // The runner-up counts as clearly worse if its position residual is more than twice the best
    // one, or its spindle residual at least twice. Position residuals 0.5 and 0.9 with spindle
    // residuals 0.1 and 0.15 meet neither test and give the warning; 0.5 against 1.2 would not.
    if (!(2 * w_.SRMSPOS[j1] < w_.SRMSPOS[j2]) && 2 * w_.SRMSPHI[j1] > w_.SRMSPHI[j2]) {
      both(" !!! WARNING !!! SOLUTION MAY NOT BE UNIQUE.");
      return;
    }
  }
  both(" Solution is unique.");
}

}  // namespace

void REFIX(RefixPar& rp, RefixWork& w, RefixArrays& arr, int debug,
           rav::core::DisplayHooks* display) {
  // The Run lives only for this call; results stay behind in rp, w and arr, and success or failure
  // is read from rp.IRFXST.
  Run(rp, w, arr, debug, display).go();
}

void REFIXRUN(rav::core::Program& p, int debug) {
  // Takes the three blocks from the program's storage. The display is passed only while DISPACTIVE
  // is set, so a run without one never touches it.
  REFIX(p.block<RefixPar>(), p.block<RefixWork>(), p.block<RefixArrays>(), debug,
        p.run.DISPACTIVE ? &p.display() : nullptr);
}

}  // namespace rav::autoindex
