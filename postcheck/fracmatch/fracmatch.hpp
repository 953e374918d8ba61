// fracmatch: the post-check of partial fractions. Pairs of adjacent packs
// (images) of one run are read from a generate file or an MTZ file; the
// reflections partial across the shared phi boundary are compared with
// their calculated fraction, written to the indexing file "postidx.dat",
// and the orientation, cell and beam are refined from the observed
// fractions (idxref), with one line per refinement run in SUMMARY.
//
// Every state block is a struct of its own, owned by the `Fracmatch` job
// and passed by reference. Stops are thrown as FracStop and turned into the
// exit status by the program's main.
#pragma once

#include <array>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/common/output_file.hpp"
#include "ravelt/geometry/crystal.hpp"

namespace kyp::fracmatch {

// A stop of the program: "STOP <text> statement executed" on standard
// error when the text is not empty. "ok" and "9980" end a normal run.
struct FracStop : std::runtime_error {
  FracStop(const std::string& text, int status) : std::runtime_error(text), status(status) {}
  int status;
};
// The status a stop text gives: 0 for "ok" and "9980", else 1.
int stop_status(const std::string& text);

// The output units: the print unit (the log "fracmatch.lp" when standard
// output is a terminal, else standard output), the terminal (standard
// output) and the brief file MINIOUT.
struct Out {
  std::ostream* term = nullptr;   // unit 6
  std::ostream* log = nullptr;    // unit 28, only when online
  std::ostream* brief = nullptr;  // unit 20, only with BRIE
  bool online = false;
  std::ostream& print() const { return online ? *log : *term; }
  void p(const std::string& s) const;    // print unit
  void pt(const std::string& s) const;   // print unit, and the terminal when online
  void ptb(const std::string& s) const;  // ... and MINIOUT when brief
  void t(const std::string& s) const;    // terminal only
  void b(const std::string& s) const;    // MINIOUT only
};

// Keyword settings (block yek), initial values as given.
struct Keys {
  float RMAX = 90.0f;
  bool twofiles = false;
  bool run = false;
  int P1 = 0, P2 = 0;
  bool write_idx = true;  // cleared by NOID
  bool INNE = false, OUTE = false;
  std::array<int, 6> FIX{};  // 1 = fixed by FIX
  bool WEIG = false;
  float SCAL = 1.0f;
  int ser_first = 0, ser_last = 0;
  bool ser_active = false, ser_start = false, ser_given = false, pair_mode = false;
  bool pair_ended = false;
  bool PROF = false;
  int BEAM = 0, PRIN = 0;
  bool brief = false;
  std::string file1, file2;  // reflection files (cfiles 2 and 3)
  std::string outfile;       // OUTF; empty = none
};

struct Anal {
  float SDFA = 5.0f;
  int rejected = 0;
  std::array<int, 5> bins{};
};

struct Sumdat {
  int written = 0;
  std::array<int, 5> bins{};
  float phi_first = 0, phi_last = 0;
  int pack_first = 0, pack_last = 0;
};

// Parameters from the reflection file (block gen).
struct Gen {
  std::array<float, 9> amat{};  // orientation matrix, storage (column) order
  std::array<float, 3> misset{};
  std::array<int, 6> flags{};  // -1 refine, 0 fixed, n > 0 tied to parameter n
  float wavelength = 1, mosaic = 0, divh = 0, divv = 0, disp = 0, corrdisp = 0;
  int synch = 0;
  int npack1 = 0, npack2 = 0;
  float distance = 0;  // MTZ batch header
  std::array<std::string, 2> title, ident;
};

// A boundary partial: h, k, l, the signed partiality code P (percent) and
// three intensities and sigmas (films A, B, C; -9999 when absent).
struct Partial {
  int h = 0, k = 0, l = 0, P = 0;
  std::array<int, 3> I{-9999, -9999, -9999};
  std::array<int, 3> S{-9999, -9999, -9999};
  bool operator==(const Partial&) const = default;
};

// Where a pack's reflections are: file 0 or 1 (of two generate files),
// the position (record of the first reflection, or MTZ row from 1), the
// count (-100: the pack is not in the file) and phi start and end.
struct PackPos {
  int file = 0;
  long position = 0;
  int nref = -100;
  std::array<float, 2> phi{};
};

// The reflection input of one pass: a generate file (one or two) or an
// integration MTZ file.
class ReflInput {
 public:
  virtual ~ReflInput() = default;
  // findpack: the pack in file `file` (0 or 1); nref -100 when absent.
  virtual PackPos findpack(int pack, int file) = 0;
  // rfill: the boundary partials of the pack at `pos`; which = 1 or 2.
  virtual std::vector<Partial> rfill(const PackPos& pos, int pack, int which, int orient,
                                     float rlim2, bool prof) = 0;
  virtual bool layout32() const = 0;
};

// rdgen: opens the generate file(s) and fills `gen`; prints the titles.
std::unique_ptr<ReflInput> rdgen(const Keys& k, Gen& gen, const Out& out);
// rdmtz: opens the MTZ file, fills `gen` from the batch header of PACK P1
// (or of the SERIAL first pack when P1 is 0); sets k.PRIN to 0.
std::unique_ptr<ReflInput> rdmtz(Keys& k, Gen& gen, const Out& out);
// The name test of step 4: the name ends in "MTZ" or "mtz" (trailing
// blanks aside; a quoted name may hold blanks before it).
bool is_mtz_name(const std::string& name);

// analyse: the observed fraction of one pair (99 when rejected) and its
// weight; counts the pair in `a`.
float analyse(const Partial& r1, const Partial& r2, float& weight, float scal, Anal& a);

// The refinement block, the cell and the beam (blocks all, cll, beam).
struct Refl {
  int h, k, l;
  float phi, p, w;
};
// Capacity of each pack's store of boundary partials; a pack with more keeps
// the first MAXPARTIALS and the pass says so.
constexpr std::size_t MAXPARTIALS = 2000;
// Capacity of the refinement pass's reflection list; lines past it are
// dropped with a message.
constexpr std::size_t MAXREFLECTIONS = 5000;

struct Refinement {
  std::array<float, 3> phi{};  // PHIX, PHIY, PHIZ (degrees)
  std::vector<float> cellpar;  // refined reciprocal-cell parameters (angles in degrees)
  std::vector<int> cellidx;    // their places (0..5) in the reciprocal cell
  int nangpar = 0;
  std::vector<Refl> refl;
  int ngroups = 1;
  rav::geometry::Crystal x;  // reciprocal cell, U0, B and UB
  float wavelength = 1.5418f;
  float eta = 0, gamh = 0.3f, gamv = 0.3f, disp = 0.0025f, corrdisp = 0;  // radians after rpost
  int nbeam = 0;
  bool synch = false;
  int prin = 0;
  float rejlim = 0;  // degrees
  float rms = 0;     // degrees
  std::vector<float> sig;
};

// rpost: reads "postidx.dat" (text) into `r`, printing the start values.
void rpost(const std::string& text, Refinement& r, const Out& out);
// idxref: rpost, two refinement passes (refrt1 for one group, else
// refort), and the output matrix file when `outfile` is not empty.
void idxref(const std::string& postidx_text, Refinement& r, const std::string& outfile,
            const Out& out, bool brief);
void refort(Refinement& r, int blnk, const Out& out);
void refrt1(Refinement& r, int blnk, const Out& out);
// Angle conversions about the reference spindle angle (degrees).
std::array<float, 3> phtops(float cpx, float spx, float cpy, float spy, float cpz, float spz,
                            float cavp, float savp);
std::array<float, 3> pstoph(float psix, float psiy, float psiz, float avphi);

// setmat for an orientation matrix: reciprocal and real cell, B and U.
// Stops (no text) on a zero reciprocal-cell volume.
void setmat(rav::geometry::Crystal& x, float wavelength, const Out& out);
// The real cell of an orientation matrix (getcel).
rav::geometry::Cell getcel(const std::array<float, 9>& amat, float wavelength, const Out& out);
// The output matrix file text (OUTF).
std::string outf_text(const Refinement& r);

// Degree trigonometry in single precision with pi = 3.1415927.
float cosd(float x);
float sind(float x);
float acosd(float x);
float atan2d(float y, float x);

// The whole job: cards, passes, indexing file, refinements, summary.
struct Fracmatch {
  Keys k;
  Anal anal;
  Sumdat sum;
  Gen gen;
  Out out;
  Refinement ref;  // the last refinement run
  int orient = 1;
  float rlim2 = 0;
  float common_phi = 0;
  // saved program state
  bool backstep = false, serrun = true, suminit = true, firstpass = true;
  int nmin = 6;
  int final_status = 0;
  std::vector<std::string> last_card;
  std::ofstream postidx;
  std::string postidx_name = "postidx.dat";
  // SUMMARY and MINIOUT are written under their temporaries (summary_name,
  // minout_name) and put in place at the end (finish_outputs)
  std::ofstream summary;
  std::ofstream minout;
  OutputName summary_name, minout_name;
  // summary column-header state
  int nstr = -1, nlimst = 0;
  std::array<int, 6> stfcell{};
  // logical names from the command line
  std::vector<std::pair<std::string, std::string>> logical;
  std::string file_name(const std::string& logical_name) const;
};

// keyinput: reads cards from `in` until one ends the input.
void keyinput(Fracmatch& f, std::istream& in);
// wrhead: opens "postidx.dat" and writes its header.
void wrhead(Fracmatch& f);
// summ: the summary header (initial) or the line of a refinement run.
void summ(Fracmatch& f, bool initial);
// Closes the outputs, checking every write made to them, and puts SUMMARY
// and MINIOUT in place; a failure is reported naming the file and makes the
// status 1 (an output that failed keeps the earlier file of its name).
int finish_outputs(Fracmatch& f, std::ofstream& log, int status);
// The main loop over cards and passes; throws FracStop at the end.
void run_fracmatch(Fracmatch& f, std::istream& in);
// The program: exit status.
int fracmatch_main(int argc, char** argv);

}  // namespace kyp::fracmatch
