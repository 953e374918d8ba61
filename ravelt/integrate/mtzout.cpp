// MTZ output through the CCP4 library, streamed row by row.
#include "mtzout.hpp"

#include <ccp4/ccp4_errno.h>
#include <ccp4/ccp4_general.h>
#include <ccp4/cmtzlib.h>
#include <ccp4/library_file.h>
#include <ccp4/ccp4_parser.h>
#include <ccp4/csymlib.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>

#include "mtz_helpers.hpp"
#include "partsets.hpp"
#include "output_files.hpp"
#include "limits.hpp"
#include "process.hpp"
#include "incl/mtz_precheck.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/temporaries.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/crystal_input.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/mmtoscan.hpp"
#include "ravelt/geometry/precession.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/symmetry.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"

namespace rav::integrate {

namespace {

constexpr int kNcol = 16;
constexpr const char* kLabels[kNcol] = {"H",      "K",            "L",    "M_ISYM", "BATCH", "I",
                                        "SIGI",   "IPR",          "SIGIPR", "FRACTIONCALC",
                                        "XDET",   "YDET",         "ROT",  "WIDTH",  "LP",    "MPART"};

// The open file's library state, kept beside the program-wide MtzOutput.
struct MtzFile {
  CMtz::MTZ* mtz = nullptr;
  std::array<CMtz::MTZCOL*, kNcol> cols{};
  CSym::CCP4SPG* spg = nullptr;
  CMtz::MTZXTAL* xtal = nullptr;
  CMtz::MTZSET* set = nullptr;
  long nref = 0;
  int ncol = 0;
  std::string path;        // the name given (HKLOUT)
  core::OutputName out;    // the temporary written until the close renames it
  bool broken = false;     // a write to it was refused: it cannot be completed
};

MtzFile& file_of(MtzOutput& o) {
  static MtzFile f;  // one MTZ output at a time (the library's file index 1)
  (void)o;
  return f;
}

[[noreturn]] void mtz_failure(core::Program& p, const std::string& what, const std::string& name) {
  core::fatal_error(
      p, {" Cannot " + what + " the MTZ file " + name + ": " + CCP4::ccp4_strerror(ccp4_errno)});
}

// A write to the open file refused (a full device, the file-size limit):
// the file cannot be completed, so the close removes it.
[[noreturn]] void write_failure(core::Program& p, MtzFile& f, const std::string& what) {
  f.broken = true;
  mtz_failure(p, what, f.path);
}

// The fatal stop's part of the MTZ output: an open file is completed and
// closed, keeping the batches already written.
void close_open_output(core::Program& p) {
  auto& out = p.block<MtzOutput>();
  if (out.open && close_mtz_output(p.units, out) == MtzClose::failed && !out.error.empty())
    p.units.msg(" ***** ERROR ***** " + out.error);
}

// Frees the library state of the file, closing its streams.
void free_file(MtzFile& f) {
  if (f.mtz != nullptr) {
    if (f.mtz->filein != nullptr) CCP4::ccp4_file_close(f.mtz->filein);
    f.mtz->filein = nullptr;
    CMtz::MtzFree(f.mtz);
  }
  f.mtz = nullptr;
  f.spg = nullptr;  // the shared group: not the file's to free
}

std::string fixed(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// The file of an output name: a logical name assigned in the environment,
// else the name itself.
std::string logical_path(const std::string& n) {
  if (const char* v = std::getenv(n.c_str()); v != nullptr && *v != '\0') return v;
  return n;
}

// Opens `path` as the program's MTZ output: a temporary name beside it until
// the close renames it, the title, the symmetry `sym`, the HKL_base dataset
// and the run's project and dataset (with the run's wavelength), and the
// columns `labels`/`types`; the first `nbase` columns go to HKL_base.
void open_mtz_file(core::Program& p, MtzFile& f, const std::string& path, const std::string& title,
                   const geometry::Symmetry& sym, const char* const* labels, const char* types,
                   int ncol, int nbase) {
  const auto& out = p.block<OutputFiles>();
  const auto& xtal = p.block<geometry::Crystal>();
  CCP4::ccp4_liberr_verbosity(0);
  if (f.mtz != nullptr) {
    // a file another program state of this process left open: dropped
    if (f.mtz->fileout != nullptr) CCP4::ccp4_file_close(f.mtz->fileout);
    f.mtz->fileout = nullptr;
    free_file(f);
    core::discard_output(f.out);
  }
  f.path = path;
  f.out = core::output_name(path);
  f.nref = 0;
  f.ncol = ncol;
  f.broken = false;
  f.spg = static_cast<CSym::CCP4SPG*>(geometry::load_ccp4_spacegroup(xtal.NSPGRP));
  if (f.spg == nullptr)
    core::fatal_error(p, {" Space group " + std::to_string(xtal.NSPGRP) +
                             " is not known to the CCP4 library: the MTZ file " + f.path +
                             " cannot be written"});
  f.mtz = CMtz::MtzMalloc(0, nullptr);
  if (f.mtz == nullptr) mtz_failure(p, "allocate", f.path);
  f.mtz->refs_in_memory = 0;
  f.mtz->fileout = CMtz::MtzOpenForWrite(f.out.writing.c_str());
  if (f.mtz->fileout == nullptr) {
    CMtz::MtzFree(f.mtz);
    f.mtz = nullptr;
    const std::string writing = f.out.writing;
    core::discard_output(f.out);
    mtz_failure(p, "open", writing);
  }
  const std::string t = fixed(title, 70);
  CMtz::ccp4_lwtitl(f.mtz, t.c_str(), 0);
  // The header's operators are the library's space group's, in its order:
  // each row's ISYM (from ccp4spg_put_in_asu below) numbers one of them, and
  // a reader takes a row's original indices from the operator its ISYM
  // names in this list. (The symmetry library file lists the operators of
  // some groups in another order, which would give a reader an equivalent
  // index in place of the one measured.)
  static float rsym[geometry::MAXSYMOPS][4][4];
  int nsym = 0, nsymp = 0;
  if (f.spg->nsymop > 0 && f.spg->nsymop <= geometry::MAXSYMOPS) {
    nsym = f.spg->nsymop;
    nsymp = f.spg->nsymop_prim;
    for (int k = 0; k < nsym; ++k) CCP4::rotandtrn_to_mat4(rsym[k], f.spg->symop[k]);
  } else {
    nsym = std::min({sym.NSYM, geometry::MAXSYMOPS, static_cast<int>(sym.RSYM.size())});
    nsymp = sym.NSYMP;
    for (int k = 0; k < nsym; ++k)
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) rsym[k][i][j] = sym.RSYM[static_cast<std::size_t>(k)][static_cast<std::size_t>(4 * i + j)];
  }
  std::string spgname = sym.SPGNAME.empty() ? std::string(f.spg->symbol_xHM) : sym.SPGNAME;
  std::string pgname = sym.PGNAME.empty() ? std::string(f.spg->point_group) : sym.PGNAME;
  char ltype[2] = {spgname.empty() ? 'P' : spgname[0], '\0'};
  if (nsym > 0 &&
      CMtz::ccp4_lwsymm(f.mtz, nsym, nsymp, rsym, ltype, xtal.NSPGRP, spgname.data(),
                        pgname.data()) != 1)
    mtz_failure(p, "write the symmetry of", f.path);
  float cell[6];
  for (int i = 0; i < 6; ++i) cell[i] = xtal.CELL[static_cast<std::size_t>(i)];
  const std::string pname = out.PNAME.empty() ? std::string("unknown") : fixed(out.PNAME, 20);
  const std::string dname = out.DNAME.empty() ? std::string("unknown") : fixed(out.DNAME, 20);
  CMtz::MTZXTAL* base = CMtz::MtzAddXtal(f.mtz, "HKL_base", "HKL_base", cell);
  CMtz::MTZSET* bset = base != nullptr ? CMtz::MtzAddDataset(f.mtz, base, "HKL_base", 0.0f) : nullptr;
  f.xtal = CMtz::MtzAddXtal(f.mtz, pname.c_str(), pname.c_str(), cell);
  f.set = f.xtal != nullptr
              ? CMtz::MtzAddDataset(f.mtz, f.xtal, dname.c_str(), p.block<geometry::RotPar>().WAVELENGTH)
              : nullptr;
  if (bset == nullptr || f.set == nullptr) mtz_failure(p, "set up the datasets of", f.path);
  for (int c = 0; c < ncol; ++c) {
    const char type[2] = {types[c], '\0'};
    f.cols[static_cast<std::size_t>(c)] = CMtz::MtzAddColumn(f.mtz, c < nbase ? bset : f.set, labels[c], type);
    if (f.cols[static_cast<std::size_t>(c)] == nullptr) mtz_failure(p, "add the columns of", f.path);
  }
  // history: the program and today's date
  char hist[1][MTZRECORDLENGTH];
  std::time_t now = std::time(nullptr);
  char date[16];
  std::strftime(date, sizeof date, "%d/%m/%y", std::localtime(&now));
  std::snprintf(hist[0], MTZRECORDLENGTH, " From RAVELT run on %s", date);
  CMtz::MtzAddHistory(f.mtz, hist, 1);
  auto& out_state = p.block<MtzOutput>();
  out_state.open = true;
  out_state.index = 1;
  // a fatal stop from here on completes and closes the file
  p.stop.close_outputs = close_open_output;
}

// The images a reflection's prediction puts its rocking curve on before and
// after this one: from its status code (W x images + the image it starts
// on, counted back from this one), else from its crossing angle and width
// as the prediction counts them.
void part_span(const geometry::RefList& R, std::size_t e, int nw, const geometry::RotPar& rot, int maxwidth,
               int& before, int& after) {
  const int ir = R.IR[e];
  before = after = 0;
  if (R.IM[e] == 0) return;
  if (ir > nw && ir % nw != 0) {
    const int n = ir / nw, i = ir % nw;
    before = i - 1;
    after = std::max(0, n - i);
    return;
  }
  const double osc = std::fabs(rot.PHIEND - rot.PHIBEG);
  const double phis = R.PHI[e] - 0.5 * R.WIDTH[e], phie = phis + R.WIDTH[e];
  for (int j = 1; j <= maxwidth + 1; ++j)
    if (rot.PHIBEG - (j - 1) * osc <= phis) {
      before = j - 1;
      break;
    }
  for (int j = 1; j <= maxwidth + 1; ++j)
    if (phie <= rot.PHIEND + (j - 1) * osc) {
      after = j - 1;
      break;
    }
  // cut by the start of the image (IM < 0), or by its end
  if (R.IM[e] < 0) before = std::max(before, 1);
  if (R.IM[e] > 0 && before == 0) after = std::max(after, 1);
}

// Why a reflection the image predicted has no row: its status code, else
// its measured flag.
const char* unmeasured_reason(int ir, int measflg) {
  switch (ir) {
    case 1: return "outside the detector's active area";
    case 2: return "overlapped by a neighbouring spot";
    case 3: return "wider in phi than the images a partial may span (MAXWIDTH)";
    case 5: return "outside the selected sector";
    default: break;
  }
  if (measflg == -32) return "overloaded";
  if (measflg == -64) return "at the edge of the image, on null pixels or with a box that cannot be measured";
  if (measflg == -2) return "its LP correction could not be calculated";
  if (measflg < 0) return "rejected as a bad spot";
  return "too near the edge of the image to be measured";
}

}  // namespace

void MTZHEAD(core::Program& p) {
  core::Units& u = p.units;
  auto& out = p.block<MtzOutput>();
  MtzFile& f = file_of(out);
  if (out.open) complete_mtz_output(p);
  open_mtz_file(p, f, logical_path(p.run.HKLOUT), p.block<OutputFiles>().TITLE, p.block<geometry::CrystalInput>().sym,
                kLabels, kMtzTypes, kNcol, 3);
  u.log_line(" MTZ file " + f.path + " opened for the integrated intensities");
}

void open_prediction_mtz(core::Program& p, const std::string& title, const std::string& filename,
                         const geometry::Symmetry& sym) {
  static constexpr const char* labels[kNpredCol] = {"H", "K", "L", "BATCH", "PHI", "IC"};
  auto& out = p.block<MtzOutput>();
  MtzFile& f = file_of(out);
  if (out.open) complete_mtz_output(p);
  open_mtz_file(p, f, logical_path(filename), title, sym, labels, kPredTypes, kNpredCol, 0);
  p.units.log_line(" MTZ file " + f.path + " opened for the predicted reflections");
}

void put_prediction_row(core::Program& p, const std::array<float, kNpredCol>& row) {
  auto& out = p.block<MtzOutput>();
  MtzFile& f = file_of(out);
  if (!out.open || f.mtz == nullptr || f.ncol != kNpredCol) return;
  std::array<float, kNpredCol> v = row;
  if (CMtz::ccp4_lwrefl(f.mtz, v.data(), f.cols.data(), kNpredCol, ++f.nref) != 1)
    write_failure(p, f, "write a reflection to");
}

int WRMTZ(core::Program& p, int batch, bool addpart, bool third, bool writeall, bool nolp) {
  core::Units& u = p.units;
  auto& out = p.block<MtzOutput>();
  MtzFile& f = file_of(out);
  if (!out.open || f.mtz == nullptr) return 0;
  auto& R = p.block<geometry::RefList>();
  const auto& o = p.block<geometry::Orient>();
  const auto& r = p.block<geometry::RotPar>();
  const auto& g = p.block<geometry::GenPar>();
  const auto& d = p.block<geometry::DetPar>();
  const auto& s = p.block<geometry::ScanPar>();
  const auto& is = p.block<IntegrationState>();
  const double polar = p.block<images::ImageState>().keys.POLARISATION;
  // resolution limit
  double limit = 10000.0, dlim = 0.0;
  if (g.RESEST > 0.0f) {
    dlim = std::sqrt(1.0 / g.RESEST);
    u.msgf(" No data will be written beyond %6.2fA as the mean I/sigma(I) falls below %5.1f", dlim,
           g.ISIGCUT);
    limit = std::pow(r.WAVELENGTH / dlim, 2.0);
  }
  const bool debug = u.debug(DEBUG_WRMT);
  int ndebug = 0;  // reflection lines of the debug output, up to its level
  if (debug) u.msgf(" Enter WRMTZ ISEROP=%6d ADDPART %c NSPOTS=%6d", batch, addpart ? 'T' : 'F', R.NREF);
  // rotating-frame matrix RMC x AMAT (the rotation about the spindle changes
  // neither |x| nor its component along the spindle)
  const auto& A = p.block<geometry::Crystal>().AMAT;
  const auto& M = o.RMC;
  std::array<double, 9> RA{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += double(M[static_cast<std::size_t>(i + 3 * k)]) * A[static_cast<std::size_t>(k + 3 * j)];
      RA[static_cast<std::size_t>(i + 3 * j)] = v;
    }
  // batch header
  BatchHeader bh;
  BATCHHDR(p, bh);
  const std::string title = fixed(p.block<OutputFiles>().TITLE, 70);
  std::copy(title.begin(), title.end(), bh.text.begin());
  // the library refuses a batch number the file holds already (and leaves
  // no reason behind): said here in the run's own terms
  for (const CMtz::MTZBAT* b = f.mtz->batch; b != nullptr; b = b->next)
    if (b->num == batch)
      core::fatal_error(p, {" Cannot write batch " + std::to_string(batch) + " to the MTZ file " + f.path +
                                ": the file holds a batch of that number already",
                            " (batch numbers are image numbers plus the ADD of their PROCESS keyword)"});
  if (CMtz::ccp4_lwbat(f.mtz, nullptr, batch, reinterpret_cast<const float*>(bh.w.data()),
                       bh.text.data()) != 1)
    mtz_failure(p, "write batch " + std::to_string(batch) + " to", f.path);
  for (CMtz::MTZBAT* b = f.mtz->batch; b != nullptr; b = b->next)
    if (b->num == batch) CMtz::ccp4_lwbsetid(f.mtz, b, f.xtal->xname, f.set->dname);
  const geometry::ScanCentre sc(s);
  // a precession photograph: positions through its film model; its
  // intensities are written without the rotation camera's Lorentz factor
  const geometry::FilmCon* film = g.PRECMODE ? &p.block<geometry::FilmCon>() : nullptr;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const int nw = g.NWMAX;  // the width-code base of the status codes
  // complete sets written as their parts' shares of the whole (partjoint.hpp)
  const auto& prof = p.block<geometry::IntegrationSettings>().profile;
  out.sets.set_joint(prof.JOINTPARTS, prof.FRACERR);
  const double gain = p.block<images::ScannerSettings>().GAIN;
  int written = 0, nolpcount = 0, beyond = 0;
  auto& counts = p.block<MtzImageCounts>();
  counts = MtzImageCounts{};
  const double outer = 7.0 / 8.0 * double(o.DSTMAX) * o.DSTMAX;  // the last of 8 equal bins in 1/d^2
  std::array<float, kNcol> v{};
  // the rows go through the partial sets, which number the parts of each
  // reflection over its images and write every batch once its sets have
  // ended (see partsets.hpp)
  PartialSets& sets = out.sets;
  // a failed write stops the program once the sets are back in order (the
  // file is then broken: the fatal stop's close removes it, an earlier file
  // of that name staying as it was)
  bool write_failed = false;
  const PartialSets::Sink sink = [&](const MtzRow& row) {
    if (write_failed) return;
    ++f.nref;
    MtzRow w = row;
    write_failed = CMtz::ccp4_lwrefl(f.mtz, w.data(), f.cols.data(), kNcol, static_cast<int>(f.nref)) != 1;
  };
  const PartialSets::Log log = [&](const std::string& line) { u.log_line(line); };
  sets.begin_batch(batch, sink, log);
  if (write_failed) write_failure(p, f, "write a reflection to");
  const int p1 = 2 * nw + 1, p2 = 2 * nw + 2;
  for (int n = 1; n <= R.NREF; ++n) {
    const auto e = static_cast<std::size_t>(n);
    R.MISYM[e] = 0;
    bool out = true;
    const int ir = R.IR[e];
    const bool candidate = writeall ? (ir != 1 && ir != 4 && ir != 10) : R.MEASFLG[e] > 0;
    // what the image holds of the reflection, for its set: every prediction
    // but those beyond the resolution limits or too near the spindle to be
    // measured, and the partials added over two images (written as fully
    // recorded)
    SetEntry entry;
    const bool tracked = ir != 4 && ir != 10 && !(addpart && (ir == p1 || ir == p2));
    if (tracked) {
      entry.h = R.H[e];
      entry.k = R.K[e];
      entry.l = R.L[e];
      entry.full = R.IM[e] == 0;
      entry.frac = R.FRAC[e];
      part_span(R, e, nw, r, g.MAXWIDTH, entry.before, entry.after);
    }
    if (!candidate) {
      if (tracked) {
        entry.reason = unmeasured_reason(ir, R.MEASFLG[e]);
        sets.add(entry);
      }
      continue;
    }
    const double h = R.H[e], k = R.K[e], l = R.L[e];
    std::array<double, 3> x{};
    for (int i = 0; i < 3; ++i)
      x[static_cast<std::size_t>(i)] = RA[static_cast<std::size_t>(i)] * h + RA[static_cast<std::size_t>(i + 3)] * k +
                                       RA[static_cast<std::size_t>(i + 6)] * l;
    const double s2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    if (s2 > limit) {
      ++beyond;
      out = false;
    }
    double lp = 1.0;
    bool near_axis = false;
    if (film == nullptr && !LPCORR(x, 1.0 - s2 / 2.0, polar, lp, near_axis)) {
      if (near_axis) u.term_line(" WARNING - Reflexion too near AXIS ");
      ++nolpcount;
      R.MEASFLG[e] = -2;
      if (tracked) {
        entry.reason = "its LP correction could not be calculated";
        sets.add(entry);
      }
      continue;
    }
    int hr = 0, kr = 0, lr = 0;
    const int isym = CSym::ccp4spg_put_in_asu(f.spg, R.H[e], R.K[e], R.L[e], &hr, &kr, &lr);
    int mpart = ir;
    float frac = R.FRAC[e];
    if (addpart && ir != 0 && (ir == 2 * nw + 1 || (third && ir == 2 * nw + 2))) {
      mpart = 10;
      frac = 1.0f;
      R.FRAC[e] = 1.0f;
    }
    const int m = mpart > 10 ? 1 : 0;
    const double scale = nolp ? 1.0 : lp;
    // marks (no measurement, overload) are written as missing values; the
    // sigmas without the default detector error factor's term (kept in the
    // list's own, which the run's refinements weigh by)
    auto pair = [&](std::int32_t i, std::int16_t sd, float det, float& vi, float& vs) {
      if (sd == -9999 || sd == -8888 || i == is.overload_marker) {
        vi = vs = nan;
        return;
      }
      vi = static_cast<float>(i * scale);
      const double s1 = std::max<int>(sd, 1), v = s1 * s1 - double(det);
      vs = static_cast<float>((v > 0 ? std::sqrt(std::max(v, 1.0)) : s1) * scale);
    };
    v[0] = static_cast<float>(hr);
    v[1] = static_cast<float>(kr);
    v[2] = static_cast<float>(lr);
    v[3] = static_cast<float>(256 * m + isym);
    v[4] = static_cast<float>(batch);
    pair(R.INTSUM[e], R.SDSUM[e], R.DETSUM[e], v[5], v[6]);
    pair(R.INTPRF[e], R.SDPRF[e], R.DETPRF[e], v[7], v[8]);
    // the list's own sigmas, stored back below
    const double sd_sum = std::max<int>(R.SDSUM[e], 1) * scale, sd_prf = std::max<int>(R.SDPRF[e], 1) * scale;
    v[9] = frac;
    float xs = 0, ys = 0;
    geometry::scan_position(d, sc, film, xs, ys, R.X[e], R.Y[e]);
    float xdet = xs * 0.01f / s.PIXEL, ydet = ys * 0.01f / s.PIXEL;
    if (s.INVERTX) xdet = static_cast<float>(s.NREC) - xdet + 1.0f;
    v[10] = std::max(xdet, 1.0f);
    v[11] = std::max(ydet, 1.0f);
    v[12] = R.PHI[e];
    v[13] = R.WIDTH[e];
    v[14] = static_cast<float>(lp);
    v[15] = static_cast<float>(mpart);
    if (debug && (ndebug < u.DEBUGLEVEL[DEBUG_WRMT] || mpart == 2)) {
      ++ndebug;
      std::string line = core::strf(" Reflection%6d FLAGOUT %c", n, out ? 'T' : 'F');
      for (float x : v) line += core::strf("%10.2f", double(x));
      u.msg(line + core::strf(" IR%5d IM%5d", ir, R.IM[e]));
    }
    if (tracked) {
      entry.row = out ? &v : nullptr;
      entry.reason = "beyond the image's resolution limit";
      if (R.VARBG[e] >= 0) {
        // a part's counting noise in the row's units (FSCALE x the LP scale
        // times the measured values)
        const double k = is.FSCALE * scale;
        entry.varbg = R.VARBG[e] * k * k;
        entry.varcount = gain * k;
      }
      sets.add(entry);
    } else if (out) {
      sets.add_row(v);
    }
    if (out) {
      ++written;
      if (mpart == 0 || mpart == 10) {
        ++counts.full;
      } else {
        ++counts.partial;
      }
      if (!std::isnan(v[5]) && v[6] > 0) {
        if (v[5] < 0) ++counts.negative;
        const double q = v[5] / v[6];
        counts.isig += q;
        ++counts.n;
        if (s2 >= outer) {
          counts.isig_outer += q;
          ++counts.n_outer;
        }
      }
    }
    // store back: reduced indices, M/ISYM, MPART, the corrected intensities
    R.H[e] = static_cast<std::int16_t>(hr);
    R.K[e] = static_cast<std::int16_t>(kr);
    R.L[e] = static_cast<std::int16_t>(lr);
    R.MISYM[e] = static_cast<std::int16_t>(256 * m + isym);
    R.MPART[e] = static_cast<std::int16_t>(mpart);
    if (!std::isnan(v[5])) {
      auto sat16 = [](double a) { return static_cast<std::int16_t>(std::clamp(std::lround(a), 1L, 32767L)); };
      R.INTSUM[e] = static_cast<std::int32_t>(std::lround(v[5]));
      R.SDSUM[e] = sat16(sd_sum);
    }
    if (!std::isnan(v[7])) {
      auto sat16 = [](double a) { return static_cast<std::int16_t>(std::clamp(std::lround(a), 1L, 32767L)); };
      R.INTPRF[e] = static_cast<std::int32_t>(std::lround(v[7]));
      R.SDPRF[e] = sat16(sd_prf);
    }
  }
  sets.end_batch(sink, log);
  if (write_failed) write_failure(p, f, "write a reflection to");
  out.run_rows += written;
  if (counts.n > 0) counts.isig /= counts.n;
  if (counts.n_outer > 0) counts.isig_outer /= counts.n_outer;
  u.msgf("%6d Reflections written to MTZ file with batch number%6d", written, batch);
  if (nolpcount > 0) u.msgf("%6d Reflections rejected because LP correction could not be calculated", nolpcount);
  if (beyond > 0)
    u.msgf("%6d Reflections rejected because they were beyond limiting resolution of%6.2fA", beyond, dlim);
  return written;
}

namespace {

// The header was opened with the cell the run started from, before the
// images refined it; the file's crystals take the cell of its last batch,
// which carries the run's final refined cell. A scaling program reads the
// batches' own cells; a user or a program reading the file's cell gets the
// refined one.
void header_cell_from_last_batch(CMtz::MTZ* mtz) {
  const CMtz::MTZBAT* last = nullptr;
  for (const CMtz::MTZBAT* b = mtz->batch; b != nullptr; b = b->next) last = b;
  if (last == nullptr) return;
  for (int i = 0; i < 6; ++i)
    if (!(last->cell[i] > 0.0f)) return;  // a batch without a cell: keep the header's
  for (int x = 0; x < mtz->nxtal; ++x)
    for (int i = 0; i < 6; ++i) mtz->xtal[x]->cell[i] = last->cell[i];
}

}  // namespace

MtzClose close_mtz_output(core::Units& u, MtzOutput& mtz) {
  MtzFile& f = file_of(mtz);
  if (!mtz.open || f.mtz == nullptr) {
    mtz.open = false;
    return MtzClose::none;
  }
  mtz.open = false;
  mtz.completed.clear();
  mtz.error.clear();
  if (f.ncol == kNcol && !f.broken) {
    // the rows still waiting for their sets to end, with the parts the
    // sets' last predictions put after the file's last image
    bool failed = false;
    const PartialSets::Counts c = mtz.sets.close(
        [&](const MtzRow& row) {
          MtzRow w = row;
          if (!failed && CMtz::ccp4_lwrefl(f.mtz, w.data(), f.cols.data(), kNcol, static_cast<int>(f.nref + 1)) == 1)
            ++f.nref;
          else
            failed = true;
        },
        [&](const std::string& line) { u.log_line(line); });
    if (failed) {
      mtz.error = "Cannot write a reflection to the MTZ file " + f.path + ": " + CCP4::ccp4_strerror(ccp4_errno);
      f.broken = true;
    }
    if (c.sets > 0)
      u.log_line(core::strf(" %ld partial sets of two or more parts written; %ld of them with a part not measured"
                            " (listed above as \"Partial set incomplete\")",
                            c.sets, c.incomplete));
  }
  if (f.broken) {
    // the write that failed has been reported: what the file holds cannot
    // be completed, and an earlier file of that name stays as it was
    if (f.mtz->fileout != nullptr) CCP4::ccp4_file_close(f.mtz->fileout);
    f.mtz->fileout = nullptr;
    free_file(f);
    mtz.sets.clear();
    core::discard_output(f.out);
    u.msg(" The MTZ file " + f.path + " is not written (an earlier file of that name is left as it was)");
    return mtz.error.empty() ? MtzClose::empty : MtzClose::failed;
  }
  header_cell_from_last_batch(f.mtz);
  const int ok = CMtz::MtzPut(f.mtz, "");
  free_file(f);
  const std::string writing = f.out.writing;
  if (f.nref == 0) {
    // an earlier file of that name is worth more than one without a reflection
    core::discard_output(f.out);
    u.msg(" No reflection has been written: the MTZ file " + f.path +
          " is not written (an earlier file of that name is left as it was)");
    return MtzClose::empty;
  }
  std::string why = ok != 1 ? std::string("the library could not write its header")
                            : f.out.direct() ? std::string() : kyp::mtz_precheck(writing);
  if (!why.empty()) {
    // not a whole file (a full device met by the header or the buffered
    // rows): removed, an earlier file of that name staying as it was
    core::discard_output(f.out);
    u.msg(" ***** ERROR ***** The MTZ file " + f.path + " could not be completed: " + writing + " " +
          why + " (an earlier file of that name is left as it was)");
    return MtzClose::failed;
  }
  if (!core::commit_output(f.out, why)) {
    // a whole file that cannot take its name is kept under the temporary's
    core::keep_on_signal(writing);
    f.out = core::OutputName{};
    u.msg(" ***** ERROR ***** The MTZ file " + f.path + " could not be completed: " + why +
          " (the file is kept as " + writing + ")");
    return MtzClose::failed;
  }
  if (f.ncol == kNcol) mtz.completed = f.path;
  u.msg(" Closing mtz file: " + f.path + core::strf(" (%ld reflections)", f.nref));
  return MtzClose::written;
}

void complete_mtz_output(core::Program& p) {
  auto& out = p.block<MtzOutput>();
  const std::string name = file_of(out).path;
  if (close_mtz_output(p.units, out) == MtzClose::failed)
    core::fatal_error(p, {out.error.empty() ? " The MTZ file " + name + " could not be completed" : " " + out.error});
}

void discard_mtz_output(core::Units& u, MtzOutput& mtz) {
  MtzFile& f = file_of(mtz);
  mtz.sets.clear();
  if (!mtz.open || f.mtz == nullptr) {
    mtz.open = false;
    return;
  }
  mtz.open = false;
  if (f.mtz->fileout != nullptr) CCP4::ccp4_file_close(f.mtz->fileout);
  f.mtz->fileout = nullptr;
  free_file(f);
  core::discard_output(f.out);
  u.log_line(" The MTZ output " + f.path + " is begun again");
}

bool names_completed_file(const MtzOutput& mtz, const std::string& hklout) {
  if (mtz.completed.empty()) return false;
  const std::string path = logical_path(hklout);
  if (path == mtz.completed) return true;
  std::error_code ec;
  return std::filesystem::equivalent(path, mtz.completed, ec) && !ec;
}

void continue_mtz_output(core::Program& p) {
  auto& out = p.block<MtzOutput>();
  MtzFile& f = file_of(out);
  if (out.open || out.completed.empty()) return;
  const std::string path = out.completed;
  out.completed.clear();
  auto refuse = [&](const std::string& why) {
    core::fatal_error(p, {" The MTZ file " + path + " cannot be continued: " + why});
  };
  if (const std::string why = kyp::mtz_precheck(path); !why.empty()) refuse(path + " " + why);
  CCP4::ccp4_liberr_verbosity(0);
  CMtz::MTZ* in = CMtz::MtzGet(path.c_str(), 0);
  if (in == nullptr) refuse(CCP4::ccp4_strerror(ccp4_errno));
  free_file(f);
  f.mtz = in;
  f.path = path;
  f.ncol = kNcol;
  f.broken = false;
  f.nref = CMtz::MtzNref(in);
  // the columns in file order for the copy, and by label for the writer
  std::array<CMtz::MTZCOL*, kNcol> file_cols{};
  int n = 0;
  for (int x = 0; x < CMtz::MtzNxtal(in); ++x) {
    CMtz::MTZXTAL* xt = CMtz::MtzIxtal(in, x);
    for (int k = 0; k < CMtz::MtzNsetsInXtal(xt); ++k) {
      CMtz::MTZSET* set = CMtz::MtzIsetInXtal(xt, k);
      for (int c = 0; c < CMtz::MtzNcolsInSet(set) && n < kNcol; ++c)
        file_cols[static_cast<std::size_t>(n++)] = CMtz::MtzIcolInSet(set, c);
      f.xtal = xt;
      f.set = set;
    }
  }
  for (int c = 0; c < kNcol; ++c) {
    f.cols[static_cast<std::size_t>(c)] = CMtz::MtzColLookup(in, kLabels[c]);
    if (f.cols[static_cast<std::size_t>(c)] == nullptr || n != kNcol)
      refuse(std::string("it lacks the column ") + kLabels[c] + " of the integrated intensities");
  }
  f.spg = static_cast<CSym::CCP4SPG*>(
      geometry::load_ccp4_spacegroup(p.block<geometry::Crystal>().NSPGRP));
  if (f.spg == nullptr) refuse("the space group is not known to the CCP4 library");
  // every batch read is written again with the new ones; the batch list the
  // library kept as a header record it does not know is written by it anew
  in->n_orig_bat = 0;
  int kept = 0;
  for (int k = 0; k < in->n_unknown_headers; ++k) {
    char* rec = in->unknown_headers + MTZRECORDLENGTH * k;
    if (std::strncmp(rec, "BATCH ", 6) == 0) continue;
    if (kept != k) std::memmove(in->unknown_headers + MTZRECORDLENGTH * kept, rec, MTZRECORDLENGTH);
    ++kept;
  }
  in->n_unknown_headers = kept;
  f.out = core::output_name(path);
  in->fileout = CMtz::MtzOpenForWrite(f.out.writing.c_str());
  if (in->fileout == nullptr) {
    const std::string writing = f.out.writing;
    core::discard_output(f.out);
    free_file(f);
    mtz_failure(p, "open", writing);
  }
  out.open = true;
  out.index = 1;
  p.stop.close_outputs = close_open_output;
  std::array<float, kNcol> v{};
  std::array<int, kNcol> missing{};
  float resol = 0;
  for (long r = 1; r <= f.nref; ++r) {
    CMtz::ccp4_lrrefl(in, &resol, v.data(), missing.data(), static_cast<int>(r));
    if (CMtz::ccp4_lwrefl(in, v.data(), file_cols.data(), kNcol, static_cast<int>(r)) != 1)
      write_failure(p, f, "write a reflection to");
  }
  CCP4::ccp4_file_close(in->filein);
  in->filein = nullptr;
  p.units.log_line(" MTZ file " + f.path + core::strf(" continued after its %ld reflections", f.nref));
}

}  // namespace rav::integrate
