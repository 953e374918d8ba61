// Run naming, output files, orientation, cell and symmetry keywords.
#include "keywords_crystal.hpp"

#include <cmath>
#include <fstream>
#include <sstream>

#include "keyword_tools.hpp"
#include "lib/common/matrix_file.hpp"
#include "lib/common/output_file.hpp"
#include "matrix_file.hpp"
#include "ravelt/autoindex/loadamat.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/cell.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/crystal_input.hpp"
#include "ravelt/geometry/matrix.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/rotmat.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "run_setup.hpp"

namespace rav::control {

namespace {

// The handlers below each take one keyword line, check its tokens and store the result in blocks
// owned by the program. This block carries the flags that let one line know what earlier lines
// gave: MISSETSET and MATFROMFILE arbitrate between typed and file angles, SYMMSET makes CRYSTAL
// come before SYMMETRY, and SIXVALUES tells take_symmetry whether the cell angles were typed. The
// result therefore depends on the order of the lines, and crystal_defaults clears most of these
// flags.
geometry::CrystalInput& input(KeywordCall& c) { return c.prog.block<geometry::CrystalInput>(); }
integrate::OutputFiles& outputs(KeywordCall& c) { return c.prog.block<integrate::OutputFiles>(); }

// Limits a name or title to n characters; a shorter string comes back unpadded and unchanged.
std::string cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// The second token when it is quoted, else the rest of the line.
std::string quoted_or_rest(const core::Tokens& t) {
  return t.ITYP[2] == core::TOK_QUOTED ? std::string(t.text(2)) : rest_of_line(t, 2);
}

// The missetting angles PHIX, PHIY, PHIZ of the orientation block.
std::array<float, 3> missets(const geometry::Orient& o) { return {o.PHIX, o.PHIY, o.PHIZ}; }
void set_missets(geometry::Orient& o, const std::array<float, 3>& a) {
  o.PHIX = a[0];
  o.PHIY = a[1];
  o.PHIZ = a[2];
}

// Takes off one turn at most, so input from 0 to 360 ends above -180 and at or below 180: 350
// becomes -10, while 180 and negative angles stay as they are.
float reduce_angle(float a) { return a > 180.0f ? a - 360.0f : a; }

// Reads a whole matrix file; nullopt when it cannot be opened or read, or
// holds more than MAX_MATRIX_FILE_BYTES (a device that never ends): `why`
// then names the file and the cause.
std::optional<std::string> slurp(const std::string& name, std::string& why) {
  std::string text;
  if (!kyp::read_input_file(resolve_file_name(name), kyp::MAX_MATRIX_FILE_BYTES, text, why,
                            "matrix file", "MAX_MATRIX_FILE_BYTES"))
    return std::nullopt;
  return text;
}

void end_of_file_message(core::Units& u, const std::string& name) {
  u.msg("");
  u.msg("");
  u.msg(" ******* End of file when reading matrix and missetting angles from " + name +
        "  *******");
}

// The matrix file named by the rest of the line: "Cannot open <what> file."
// when it cannot be opened, the end-of-file message when it is short or
// unreadable; `given` is cleared on either failure (it names the switch of
// the keyword). nullopt after a failure.
std::optional<MatrixFile> matrix_from_line(KeywordCall& c, const char* what, bool& given) {
  core::Units& u = c.units();
  const std::string name = cut(rest_of_line(c.tok(), 2), 130);
  std::string why;
  const auto text = slurp(name, why);
  if (!text) {
    u.msg(" **** ERROR ****");
    u.msg(std::string(" Cannot open ") + what + " file.");
    u.msg(" " + why);
    // The caller raises its switch before the call and passes it by reference, so clearing it here
    // keeps later keywords from believing that a matrix is present.
    given = false;
    return std::nullopt;
  }
  auto m = parse_matrix_file(*text);
  if (!m) {
    end_of_file_message(u, name);
    given = false;
  }
  // An empty result from the parser is passed on as it is, so callers have one test for both kinds
  // of failure, with the message already printed.
  return m;
}

void beware_cell(core::Units& u) {
  u.msg(" ** BEWARE ** Cell parameters read from CELL card will overwrite those read");
  u.msg(" from file");
}
void beware_misset(core::Units& u) {
  u.msg(" ** BEWARE ** missetting angles read from MISSET card will overwrite those read");
  u.msg(" from the file");
}

void print_rows(core::Units& u, const geometry::Mat3& m) {
  for (int i = 1; i <= 3; ++i)
    u.msg(core::strf(" %10.6f%10.6f%10.6f", geometry::el(m, i, 1), geometry::el(m, i, 2),
                     geometry::el(m, i, 3)));
}

// The orientation set-up for an orientation matrix just given (cell, U and B
// derived from A), as MATRIX needs it in display mode and for later segments.
void orientation_from_matrix(core::Program& p) { geometry::ORISET(p, 1, 0, 0, 0); }

// A token past the end of the line also gives false, so "not a word" means a number or nothing at
// all. Callers that need an argument test NTOK first.
bool is_word(const core::Tokens& t, int i) { return i <= t.NTOK && t.ITYP[i] != core::TOK_NUMBER; }

// Nine numbers from token 2 on, row by row, into m.
bool nine_numbers(KeywordCall& c, geometry::Mat3& m) {
  const core::Tokens& t = c.tok();
  if (!core::KEYNUM(c.units(), 9, 2, t)) return false;
  // VALUE is indexed by token number, with the keyword itself as token 1. For i = 5 the value of
  // token 7 goes to row 2, column 3.
  for (int i = 0; i < 9; ++i) geometry::el(m, i / 3 + 1, i % 3 + 1) = t.VALUE[2 + i];
  return true;
}

}  // namespace

KeyResult KEY_TITLE(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  if (t.NTOK < 2) return KeyResult::next_line;
  outputs(c).TITLE = cut(quoted_or_rest(t), 80);
  return KeyResult::next_line;
}

// The keyword is accepted so that input containing it still runs, but it changes no state.
KeyResult KEY_UCWD(KeywordCall&) { return KeyResult::next_line; }

KeyResult KEY_PNAM(KeywordCall& c) {
  // Without an argument the line is accepted and the name set earlier stays in force.
  if (c.tok().NTOK >= 2) outputs(c).PNAME = cut(std::string(c.tok().text(2)), 20);
  return KeyResult::next_line;
}

KeyResult KEY_DNAM(KeywordCall& c) {
  if (c.tok().NTOK >= 2) outputs(c).DNAME = cut(std::string(c.tok().text(2)), 20);
  return KeyResult::next_line;
}

KeyResult KEY_NEWMAT(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  if (t.NTOK < 2) return missing_argument(c);
  // The check for surplus words comes before any assignment, so a refused line leaves the earlier
  // name and mode in place.
  if (name_has_more_words(c, 2)) return KeyResult::input_error;
  if (t.ITYP[2] == core::TOK_ALPHA) {
    c.run().NEWMAT = cut(std::string(t.text(2)), 80);
    outputs(c).NEWMATMODE = 2;
  }
  return KeyResult::next_line;
}

KeyResult KEY_MATRIX(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& in = input(c);
  geometry::Crystal& x = c.prog.block<geometry::Crystal>();
  // step 1
  if (t.NTOK < 2) return missing_argument(c);
  // Raised before the file is tried because matrix_from_line gets this flag by reference and
  // lowers it again when the file cannot be used.
  x.AMATSET = true;
  // step 2: nine numbers
  if (!is_word(t, 2)) {
    // Typed numbers replace only AMAT. The missetting angles, CELLREAD and MATFROMFILE stay as
    // they were, since only a file supplies them.
    if (!nine_numbers(c, x.AMAT)) return KeyResult::input_error;
    return KeyResult::next_line;
  }
  // steps 3 and 6: the file
  const auto m = matrix_from_line(c, "MATRIX", x.AMATSET);
  if (!m) return KeyResult::input_error;
  // step 4: a later segment keeps the orientation in use and re-expresses
  // the missetting angles relative to it
  if (!c.args.FIRSTTIME && c.run().NSEG >= 1) {
    // The new matrix has to pass through the same Crystal block that ORISET works on, so the
    // matrices in use are copied here and put back once the new U has been used. Without the
    // copies the first segment's orientation would be lost.
    const geometry::Mat3 old_a = x.AMAT, old_u = x.UMAT, old_b = x.BMAT;
    auto& orient = c.prog.block<geometry::Orient>();
    const std::array<float, 3> old_angles = missets(orient);
    x.AMAT = m->A;
    x.CELLREAD = m->line8_first3;
    x.AMATSET = true;
    // Unlike AMAT, UMAT and BMAT, the flags and CELLREAD set here are not put back afterwards;
    // they keep their new values for the rest of the run of keywords.
    x.UMATSET = false;
    x.CELLSET = 1;
    orientation_from_matrix(c.prog);
    geometry::Mat3 mf{}, uinv{}, t1{}, rot{};
    // The aim is a rotation which, applied to the old U, gives the orientation that the file
    // describes: rot * Uold = Mfile * Unew, hence rot = Mfile * Unew * inverse(Uold). If both
    // matrices have the same U, rot is just Mfile and the file's own angles come back.
    geometry::ROTMAT3(m->missets[0], m->missets[1], m->missets[2], mf);
    float det = 0;
    geometry::MINV3(uinv, old_u, det);
    geometry::MATMUL3(t1, mf, x.UMAT);
    geometry::MATMUL3(rot, t1, uinv);
    std::array<float, 3> angles{};
    geometry::MATANG(rot, angles[0], angles[1], angles[2]);
    // Must follow the products above, which read the new U from x.UMAT.
    x.AMAT = old_a;
    x.UMAT = old_u;
    x.BMAT = old_b;
    u.msg(core::strf(" Missets wrt original AMAT%8.2f%8.2f%8.2f", angles[0], angles[1], angles[2]));
    // Takes the largest change on a single axis, not a sum. Going from (1.0, 0.5, 0.0) to (1.5,
    // 0.5, 22.0) gives 22 and fails the 20 degree limit, while a change of 15 on all three axes
    // passes.
    float worst = 0;
    for (int i = 0; i < 3; ++i)
      worst = std::max(
          worst, std::fabs(angles[static_cast<size_t>(i)] - old_angles[static_cast<size_t>(i)]));
    set_missets(orient, angles);
    if (worst > 20.0f) {
      u.msg("");
      u.msg("");
      u.msg(" **** ERROR ****");
      u.msg(" The difference between the misseting angles for the current segment");
      u.msg(" after converting them to apply to the orientation of the first segment");
      u.msg(" is greater than 20 degrees. Under these conditions the post-refinement");
      u.msg(" will no longer work");
      u.msg(core::strf(" Original missets             %12.3f%12.3f%12.3f", old_angles[0],
                       old_angles[1], old_angles[2]));
      u.msg(core::strf(" New missets (afterconversion)%12.3f%12.3f%12.3f", angles[0], angles[1],
                       angles[2]));
      u.msg(" If you have used REFIX to get the orientation matrices, it is possible that");
      u.msg(" it has selected an alternative setting for the current segment");
      u.msg(" Use the UMAT keyword in REFIX to force selection of an equivalent setting");
      u.msg(" (See REFIX documentation)");
      u.msg(" Also make sure that the different segments are relative to the SAME ");
      u.msg(" origin in phi (spindle setting)");
      plain_stop(u);
    }
    return KeyResult::next_line;
  }
  // step 5: the ordinary case
  x.AMAT = m->A;
  // Kept apart from CELL, so reading a matrix file does not by itself replace a cell given with
  // the CELL keyword.
  x.CELLREAD = m->line8_first3;
  if (!in.MISSETSET)
    set_missets(
        c.prog.block<geometry::Orient>(),
        {reduce_angle(m->missets[0]), reduce_angle(m->missets[1]), reduce_angle(m->missets[2])});
  // This only warns; no value changes here. RPTFIRST silences it.
  if (x.CELLSET == 1 && !c.args.RPTFIRST) beware_cell(u);
  if (in.MISSETSET) beware_misset(u);
  // Remembered so that a MISSET line coming later can warn that it replaces the file's angles.
  // Typed angles thus win in either order: an earlier MISSET blocks the copy above, a later one
  // overwrites it.
  in.MATFROMFILE = true;
  if (c.args.CALLMODE == 3) orientation_from_matrix(c.prog);
  return KeyResult::next_line;
}

KeyResult KEY_TARGET(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  geometry::Crystal& x = c.prog.block<geometry::Crystal>();
  if (t.NTOK < 2) return missing_argument(c);
  // LOADAMAT below works on x.AMAT, so a matrix must already have been stored by MATRIX.
  if (!x.AMATSET) {
    u.msg("");
    u.msg("");
    u.msg(" ***** FATAL ERROR *****");
    u.msg(" the MATRIX keyword MUST be given BEFORE the TARGET keyword.");
    plain_stop(u);
  }
  if (!is_word(t, 2)) {
    u.msg("");
    u.msg("");
    u.msg(" ***** FATAL ERROR *****");
    u.msg(" The name of the file for the TARGET matrix must be given.");
    plain_stop(u);
  }
  const std::string name = cut(rest_of_line(t, 2), 130);
  std::string why;
  const auto text = slurp(name, why);
  if (!text) {
    u.msg(" **** ERROR ****");
    u.msg(" Cannot open TARGET matrix file.");
    u.msg(" " + why);
    x.AMATSET = false;
    return KeyResult::input_error;
  }
  const auto m = parse_matrix_file(*text);
  if (!m) {
    end_of_file_message(u, name);
    return KeyResult::next_line;
  }
  // The test is for exact zero, so even 0.01 on one axis is refused. LOADAMAT is handed only the
  // target's A and cell, and has no argument through which missetting angles could be taken into
  // account.
  if (m->missets[0] != 0.0f || m->missets[1] != 0.0f || m->missets[2] != 0.0f) {
    u.msg("");
    u.msg("");
    u.msg(" ***** FATAL ERROR *****");
    u.msg(" The missets in the target matrix must be zero");
    plain_stop(u);
  }
  // AMAT is changed in place from the target's A and cell, which is why it is printed again below
  // as the transformed matrix. A false return refuses the line.
  if (!rav::autoindex::LOADAMAT(c.prog, x.AMAT, m->A, m->cell)) return KeyResult::input_error;
  u.msg(" Input target matrix");
  print_rows(u, m->A);
  u.msg("");
  u.msg(" AMAT after transformation");
  print_rows(u, x.AMAT);
  return KeyResult::next_line;
}

KeyResult KEY_UMATRIX(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& in = input(c);
  geometry::Crystal& x = c.prog.block<geometry::Crystal>();
  if (t.NTOK < 2) return missing_argument(c);
  if (c.run().NSEG > 1) {
    u.msg(" **** ERROR ****");
    u.msg(" Must give a MATRIX keyword rather than UMAT for multiple serial keyword runs");
    core::STOPRUN(c.prog);
  }
  // Raised first for the same reason as AMATSET in KEY_MATRIX: a failed file read lowers it
  // through the reference.
  x.UMATSET = true;
  if (!is_word(t, 2)) {
    if (!nine_numbers(c, x.UMAT)) return KeyResult::input_error;
    return KeyResult::next_line;
  }
  const auto m = matrix_from_line(c, "UMATRIX", x.UMATSET);
  if (!m) return KeyResult::input_error;
  x.UMAT = m->U;
  // The file's cell is taken only when no cell has been given yet, so an earlier CELL line keeps
  // its values.
  for (int i = 0; i < 6; ++i)
    if (x.CELLSET == 0) x.CELL[static_cast<size_t>(i)] = m->cell[static_cast<size_t>(i)];
  auto& orient = c.prog.block<geometry::Orient>();
  // Angles from an earlier MISSET line take precedence over the file's. They go through
  // reduce_angle a second time, which changes nothing for a value already at or below 180.
  std::array<float, 3> angles = in.MISSETSET ? missets(orient) : m->line9;
  for (float& a : angles) a = reduce_angle(a);
  set_missets(orient, angles);
  if (x.CELLSET == 1 && !c.args.RPTFIRST) beware_cell(u);
  // Has to come after both the copy of the cell and the warning. Set any earlier, it would block
  // the copy and make the warning appear even when no CELL line had been given.
  x.CELLSET = 1;
  if (in.MISSETSET) beware_misset(u);
  in.MATFROMFILE = true;
  return KeyResult::next_line;
}

KeyResult KEY_MISSET(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& in = input(c);
  // Three numbers are required in tokens 2 to 4; the angles and flags are untouched if the check
  // fails.
  if (!core::KEYNUM(u, 3, 2, t)) return KeyResult::input_error;
  if (in.MATFROMFILE) {
    u.msg(" ** BEWARE ** These missetting angles will overwrite those read from the UMAT");
    u.msg(" or MATRIX file");
  }
  in.MISSETSET = true;
  set_missets(c.prog.block<geometry::Orient>(),
              {reduce_angle(t.VALUE[2]), reduce_angle(t.VALUE[3]), reduce_angle(t.VALUE[4])});
  // RESET counts only as the fifth and last token, straight after the three angles. The flag is
  // never lowered here; crystal_defaults does that.
  if (t.NTOK == 5 && t.text(5) == "RESET") in.MISSETRESET = true;
  return KeyResult::next_line;
}

KeyResult KEY_CRYSTAL(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& in = input(c);
  // take_symmetry keeps the rhombohedral system only if it finds it already set. Were SYMMETRY
  // handled first, group 146 would have been stored as trigonal, with the constraints and centring
  // that go with it.
  if (in.SYMMSET) {
    u.msg("");
    u.msg(" ***** FATAL ERROR *****");
    u.msg(" The CRYST keyword MUST be given BEFORE the SYMMETRY keyword.");
    core::STOPRUN(c.prog);
  }
  if (t.NTOK < 2) return KeyResult::next_line;
  // Only the first letter is compared, so R and RHOMBOHEDRAL do the same. Any other class is
  // reported and the line passed over without a change.
  if (t.upper(2).substr(0, 1) != "R") {
    u.msg("");
    u.msg(" **** ERROR *****");
    u.msg(" Only allowed CRYSTAL class is RHOMBOHEDRAL which specifies use");
    u.msg(" of r hombohedral rather than hexagonal cell for rhombohedral spacegroups");
    u.msg(" Use SYMMETRY keyword to specify the crystal symmetry.");
    return KeyResult::next_line;
  }
  geometry::Crystal& x = c.prog.block<geometry::Crystal>();
  // ISYS and LCON are set together because LCON is the row of the constraint table for that
  // system.
  x.ISYS = geometry::RHOMBOHEDRAL;
  x.LCON = geometry::kLatticeConstraints[geometry::RHOMBOHEDRAL];
  u.msg("");
  u.msg(" ***** IMPORTANT *****");
  u.msg(" A new entry must be given in \"symop.lib\" for a rhombohedral cell");
  u.msg(" if not using the hexagonal setting.");
  u.msg(" eg 1146 for R3 using the rhombohedral cell.");
  u.msg(" Then give the symmetry as: SYMMETRY 1146.");
  u.msg(" If autoindexing without supplying the cell and spacegroup, select the triclinic");
  u.msg(" solution that is closest to the rhombohedral cell, but give the spacegroup as 1146.");
  return KeyResult::next_line;
}

KeyResult KEY_CELL(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& in = input(c);
  geometry::Crystal& x = c.prog.block<geometry::Crystal>();
  // steps 1 and 2
  in.CELLKEEP = false;
  bool six = true;
  int from = 2;
  if (is_word(t, 2)) {
    if (t.key(2, 4) != "KEEP") {
      subkeyword_not_recognised(c, t.key(2, 4));
      return KeyResult::input_error;
    }
    in.CELLKEEP = true;
    from = 3;
  }
  // step 3
  float v[6] = {0, 0, 0, 90.0f, 90.0f, 90.0f};
  // The count includes the keyword and any KEEP. "CELL 78 78 37" has 4 tokens and "CELL 78 78 37
  // KEEP" has 5, so both are read as three lengths with default angles; six values make at least 7
  // tokens.
  if (t.NTOK <= 6) {
    six = false;
    if (!core::KEYNUM(u, 3, from, t)) return KeyResult::input_error;  // step 4
    for (int i = 0; i < 3; ++i) v[i] = t.VALUE[from + i];
    // Groups 143 to 194 are the trigonal and hexagonal ones, where gamma is 120. This works only
    // if SYMMETRY came first; for the other order take_symmetry sets the angle itself, guided by
    // SIXVALUES.
    if (in.sym.NSPG >= 143 && in.sym.NSPG <= 194) v[5] = 120.0f;
  } else {
    if (!core::KEYNUM(u, 6, from, t)) return KeyResult::input_error;
    for (int i = 0; i < 6; ++i) v[i] = t.VALUE[from + i];
  }
  in.SIXVALUES = six;
  // step 5
  if ((x.UMATSET || x.AMATSET) && !c.args.RPTFIRST) {
    u.msg(" ** BEWARE ** Cell parameters given on CELL card will overwrite those read from");
    u.msg(" file given as UMAT or MATRIX");
  }
  // step 6
  geometry::Cell& dst = v[0] > 1.0f ? x.CELL : x.RCELL;
  x.CELLSET = v[0] > 1.0f ? 1 : -1;
  for (int i = 0; i < 6; ++i) dst[static_cast<size_t>(i)] = v[i];
  // step 7
  if (t.NTOK >= 2 && is_word(t, t.NTOK) && !(t.NTOK == 2 && from == 3)) {
    if (t.key(t.NTOK, 4) != "KEEP") {
      subkeyword_not_recognised(c, t.key(t.NTOK, 4));
      return KeyResult::input_error;
    }
    in.CELLKEEP = true;
  }
  return KeyResult::next_line;
}

KeyResult KEY_SYMMETRY(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& in = input(c);
  // step 1
  if (t.NTOK == 2 && t.is_number(2) && nint(t.VALUE[2]) == 0) {
    in.sym = geometry::Symmetry{};
    in.SYMMSET = false;
    return KeyResult::next_line;
  }
  // steps 2 and 3
  const geometry::Symmetry before = in.sym;
  const bool given_before = in.SYMMSET;
  in.SYMMSET = true;
  int err = 0;
  try {
    geometry::GETSYMM(u, 2, t, in.sym, err);
  } catch (const core::InputError& e) {
    // operators the library cannot read (a name written with blanks, such
    // as P 21 21 21, is taken for operators): the line is refused and the
    // symmetry stays as it was; at a terminal it is asked for again
    in.sym = before;
    in.SYMMSET = given_before;
    u.msg("");
    u.msg(" ***** ERROR *****");
    u.msg(" " + e.where() + ": " + e.what());
    if (t.NTOK > 2)
      u.msg(" Give the space-group name without blanks (P212121), its number, or operators"
            " such as X,Y,Z * -X,-Y,Z");
    return KeyResult::input_error;
  }
  if (err != 0) {
    u.msg(geometry::symmetry_not_found_message(in.sym.NSPG, in.sym.SPGNAME));
    return KeyResult::input_error;
  }
  take_symmetry(c.prog, in.sym);
  return KeyResult::next_line;
}

void take_symmetry(core::Program& p, const geometry::Symmetry& sym) {
  core::Units& u = p.units;
  auto& in = p.block<geometry::CrystalInput>();
  geometry::Crystal& x = p.block<geometry::Crystal>();
  in.SYMMSET = true;
  // KEY_SYMMETRY passes in.sym itself, in which case there is nothing to copy; a symmetry from
  // elsewhere is stored in the block first, as the code below reads in.sym.
  if (&in.sym != &sym) in.sym = sym;
  const int n = in.sym.NSPG;
  // step 4
  if (n == 146 || n == 148 || n == 155 || n == 160 || n == 161 || n == 166 || n == 167) {
    u.msg(" **** Warning ****");
    u.msg(" For rhombohedral spacegroups a hexagonal cell is used by default.");
    u.msg(" You must create a special entry in \"symop.lib\" if you wish to use");
    u.msg(" the rhombohedral cell");
  }
  // step 5
  int& isys = x.ISYS;
  // The bounds follow the standard numbering, so 96 is tetragonal and 152 trigonal. A rhombohedral
  // system set by CRYSTAL survives in the triclinic and trigonal ranges. Numbers above 230, such
  // as the special entry 1146, match no branch and leave the system as it was.
  if (n <= 2) {
    if (isys != geometry::RHOMBOHEDRAL) isys = geometry::TRICLINIC;
  } else if (n <= 15) {
    isys = geometry::MONOCLINIC;
  } else if (n <= 74) {
    isys = geometry::ORTHORHOMBIC;
  } else if (n <= 142) {
    isys = geometry::TETRAGONAL;
  } else if (n <= 167) {
    if (isys != geometry::RHOMBOHEDRAL) isys = geometry::TRIGONAL;
  } else if (n <= 194) {
    isys = geometry::HEXAGONAL;
  } else if (n <= 230) {
    isys = geometry::CUBIC;
  }
  // The range test guards the table lookup, since a number above 230 can leave isys at whatever it
  // held before.
  if (isys >= 1 && isys <= 8) x.LCON = geometry::kLatticeConstraints[static_cast<size_t>(isys)];
  // step 6: the centring condition (CENTDESC: modulus and three
  // coefficients), set afresh from the name's first letter
  x.NSPGRP = n;
  const char letter =
      in.sym.SPGNAME.empty() ? ' ' : core::upper_case(in.sym.SPGNAME.substr(0, 1))[0];
  // With no group name the lattice is recorded as primitive, though the switch below still sees
  // the blank.
  x.LATT = letter == ' ' ? 'P' : letter;
  std::array<int, 4>& cent = x.CENTDESC;
  // Modulus 0 stands for no condition. Starting from it removes the condition of an earlier group,
  // and P and unknown letters simply keep it.
  cent = {0, 1, 1, 1};
  switch (letter) {
    case 'P':
      break;
    case 'A':
      cent = {2, 0, 1, 1};
      break;
    case 'B':
      cent = {2, 1, 0, 1};
      break;
    case 'C':
      cent = {2, 1, 1, 0};
      break;
    case 'I':
      cent = {2, 1, 1, 1};
      break;
    case 'F':
      cent = {4, 1, 1, 1};
      break;
    case 'R':
    case 'H':  // H: the hexagonal setting of a rhombohedral group
      // In the hexagonal setting -h + k + l must be a multiple of 3: 1 0 1 gives 0 and is allowed,
      // 1 0 0 gives -1 and is not. On rhombohedral axes the cell is primitive, so the starting
      // value stays.
      if (isys != geometry::RHOMBOHEDRAL) cent = {3, -1, 1, 1};
      break;
    default:
      // No warning when there is neither a number nor a name, as then no group was given at all.
      if (n != 0 || !in.sym.SPGNAME.empty()) {
        u.msg(" **** Warning ****");
        u.msg(std::string(" Lattice centring letter \"") + letter +
              "\" not known: no centring condition is applied");
      }
  }
  // step 7
  if (!in.SIXVALUES && (isys == geometry::TRIGONAL || isys == geometry::HEXAGONAL))
    x.CELL[5] = 120.0f;
}

KeyResult KEY_GENFILE(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  if (t.NTOK < 2) return missing_argument(c);
  auto& o = outputs(c);
  o.GENFILE = cut(quoted_or_rest(t), 200);
  // "lyso" becomes "lyso.gen", while a name that already has an extension is kept. The suffix is
  // added after the cut, so it is not itself cut off.
  if (extension_dot(o.GENFILE) == std::string::npos) o.GENFILE += ".gen";
  o.GENFILESET = true;
  c.args.NEWGENFILE = true;
  return KeyResult::next_line;
}

KeyResult KEY_HKLOUT(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  if (t.NTOK < 2) return missing_argument(c);
  // the name, or MULTIPLE / NOMULTIPLE and the name, or the name and
  // MULTIPLE / NOMULTIPLE: a line with words left over is refused unchanged
  const std::string up = core::upper_case(std::string(t.text(2)));
  const bool switch_first = up.substr(0, 8) == "MULTIPLE" || up.substr(0, 10) == "NOMULTIPLE";
  const std::string third = t.NTOK >= 3 ? t.key(3, 4) : std::string();
  const bool switch_third = !switch_first && (third == "MULT" || third == "NOMU");
  // A third token is allowed only if one of the two is a switch. The test stands before the first
  // assignment, which is what leaves a refused line without effect.
  if (name_has_more_words(c, switch_first || switch_third ? 3 : 2)) return KeyResult::input_error;
  auto& o = outputs(c);
  std::string& name = c.run().HKLOUT;
  o.HKLOUTSET = o.HKLOUTNEW = true;
  name = cut(std::string(t.text(2)), 80);
  if (switch_first) {
    // Only the two switch words reach this point, so the first letter is enough to tell them
    // apart.
    o.MULTIPLE = up[0] == 'M';
    if (t.NTOK == 2) {
      // A switch without a name undoes the flags raised above and returns to the default name
      // HKLOUT, which gets no extension because the function returns here.
      o.HKLOUTSET = o.HKLOUTNEW = false;
      name = "HKLOUT";
      return KeyResult::next_line;
    }
    name = cut(std::string(t.text(3)), 80);
  }
  if (extension_dot(name) == std::string::npos) name += ".mtz";
  // Without a switch on the line, MULTIPLE keeps the value from an earlier HKLOUT line.
  if (switch_third) o.MULTIPLE = third == "MULT";
  return KeyResult::next_line;
}

void crystal_defaults(core::Program& p, bool /*rptfirst*/) {
  auto& in = p.block<geometry::CrystalInput>();
  geometry::Crystal& x = p.block<geometry::Crystal>();
  // CELLSET has three states: 0 for no cell yet, 1 for a real cell and -1 for a reciprocal one.
  // Here and below mostly the flags are reset, not the matrices or cell values they describe, so
  // code must test the flag before using a value. SYMMSET, the symmetry and SIXVALUES are not
  // touched and carry over.
  x.CELLSET = 0;
  in.CELLKEEP = false;
  x.AMATSET = false;
  x.UMATSET = false;
  in.MISSETSET = false;
  in.MATFROMFILE = false;
  in.MISSETRESET = false;
  auto& o = p.block<integrate::OutputFiles>();
  o.GENFILE.clear();  // the set-up derives a name unless GENFILE gives one
  o.GENFILESET = false;
  o.HKLOUTSET = o.HKLOUTNEW = false;
}

}  // namespace rav::control
