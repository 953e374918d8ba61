// Cell, symmetry, output-file and orientation-matrix keywords through CONTROL.
#include "ravelt/control/keywords_crystal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "keyword_session.hpp"
#include "lib/indexing/lattice_adopt.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/cell.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/crystal_input.hpp"
#include "ravelt/geometry/matrix.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/rotmat.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "test_support.hpp"

using keyword_test::Session;
namespace g = rav::geometry;

TEST(CellKeyword, AnglesFromTheSpaceGroupWhicheverComesFirst) {
  struct Case {
    const char* input;
    float gamma;
  } cases[] = {
      {"SYMMETRY 96\nCELL 78.1 78.1 37.2\n", 90.0f},
      {"SYMMETRY 154\nCELL 78.1 78.1 37.2\n", 120.0f},
      {"CELL 78.1 78.1 37.2\nSYMMETRY 154\n", 120.0f},
      {"CELL 78.1 78.1 37.2 90 90 90\nSYMMETRY 154\n", 90.0f},  // six values are kept
  };
  for (const Case& k : cases) {
    Session s(k.input);
    EXPECT_EQ(s.status, 0) << k.input;
    const auto& cell = s.p.block<rav::geometry::Crystal>().CELL;
    EXPECT_FLOAT_EQ(cell[0], 78.1f);
    EXPECT_FLOAT_EQ(cell[2], 37.2f);
    EXPECT_FLOAT_EQ(cell[3], 90.0f);
    EXPECT_FLOAT_EQ(cell[5], k.gamma) << k.input;
    EXPECT_EQ(s.p.block<rav::geometry::Crystal>().CELLSET, 1);
  }
}

TEST(CellKeyword, ReciprocalCellAndKeep) {
  Session r("CELL 0.0128 0.0128 0.0269 90 90 90\n");
  EXPECT_EQ(r.p.block<rav::geometry::Crystal>().CELLSET, -1);
  EXPECT_FLOAT_EQ(r.p.block<rav::geometry::Crystal>().RCELL[2], 0.0269f);
  for (const char* line : {"CELL KEEP 74.2 74.2 35.1 90 90 90\n",
                           "CELL 74.2 74.2 35.1 90 90 90 KEEP\n", "CELL 74.2 74.2 35.1 KEEP\n"}) {
    Session s(line);
    EXPECT_TRUE(s.block<g::CrystalInput>().CELLKEEP) << line;
    EXPECT_FLOAT_EQ(s.p.block<rav::geometry::Crystal>().CELL[1], 74.2f) << line;
  }
  Session bad("CELL 74.2 74.2 35.1 90 90 90 KEPT\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.logged("Sub-keyword NOT Recognised: KEPT"));
}

TEST(CellKeyword, TooFewNumbersStopsTheBatchRun) {
  Session s("CELL 78 78\nRUN\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(s.logged(" *** Too few numbers -   2 Found when   3 Expected"));
}

TEST(SymmetryKeyword, CrystalSystemAndCentring) {
  struct Case {
    const char* group;
    int isys;
    std::array<int, 4> cent;
  } cases[] = {
      {"P212121", g::ORTHORHOMBIC, {0, 1, 1, 1}}, {"C2", g::MONOCLINIC, {2, 1, 1, 0}},
      {"I4", g::TETRAGONAL, {2, 1, 1, 1}},        {"F432", g::CUBIC, {4, 1, 1, 1}},
      {"146", g::TRIGONAL, {3, -1, 1, 1}},        {"96", g::TETRAGONAL, {0, 1, 1, 1}},
  };
  for (const Case& k : cases) {
    Session s(std::string("SYMMETRY ") + k.group + "\n");
    ASSERT_EQ(s.status, 0) << k.group << s.log.str();
    EXPECT_EQ(s.p.block<rav::geometry::Crystal>().ISYS, k.isys) << k.group;
    EXPECT_EQ(s.p.block<rav::geometry::Crystal>().CENTDESC, k.cent) << k.group;
    EXPECT_EQ(s.p.block<rav::geometry::Crystal>().LCON,
              g::kLatticeConstraints[static_cast<size_t>(k.isys)]);
  }
  // a later SYMMETRY sets the centring afresh
  Session twice("SYMMETRY C2\nSYMMETRY P2\n");
  EXPECT_EQ(twice.p.block<rav::geometry::Crystal>().CENTDESC, (std::array<int, 4>{0, 1, 1, 1}));
  // CRYSTAL RHOMBOHEDRAL before R3: rhombohedral axes, no centring condition
  Session rh("CRYSTAL RHOMBOHEDRAL\nSYMMETRY 146\n");
  EXPECT_EQ(rh.p.block<rav::geometry::Crystal>().ISYS, g::RHOMBOHEDRAL);
  EXPECT_EQ(rh.p.block<rav::geometry::Crystal>().CENTDESC[0], 0);
  Session late("SYMMETRY P1\nCRYSTAL RHOMBOHEDRAL\n");
  EXPECT_EQ(late.status, 1);
  EXPECT_TRUE(late.logged("The CRYST keyword MUST be given BEFORE the SYMMETRY keyword."));
  Session unknown("SYMMETRY 999\n");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(unknown.logged("not found in SYMOP library"));
  // a name written with blanks reads as operators the library cannot
  // interpret: refused with a hint; at a terminal the next line is read and
  // the symmetry is as before
  const char* hint = " Give the space-group name without blanks (P212121), its number, or operators";
  Session blanks("SYMMETRY P 21 21 21\n");
  EXPECT_EQ(blanks.status, 1);
  EXPECT_TRUE(blanks.logged(" SYMMETRY: cannot interpret the symmetry operators \"P 21 21 21\"")) << blanks.log.str();
  EXPECT_TRUE(blanks.logged(hint));
  Session again("SYMMETRY 19\nSYMMETRY P 21 21 21\nCELL 40 50 60\n", true);
  EXPECT_EQ(again.status, 0) << again.log.str();
  EXPECT_TRUE(again.logged(hint));
  EXPECT_EQ(again.block<g::CrystalInput>().sym.NSPG, 19);
  EXPECT_EQ(again.block<g::CrystalInput>().sym.NSYM, 4);
  EXPECT_FLOAT_EQ(again.p.block<g::Crystal>().CELL[2], 60.0f);  // the line after it was read
}

TEST(OutputFileKeywords, NamesAndExtensions) {
  Session s("GENFILE run1\nHKLOUT out\nTITLE 'a b' more words\nPNAM proj\n");
  const auto& o = s.block<rav::integrate::OutputFiles>();
  EXPECT_EQ(o.GENFILE, "run1.gen");
  EXPECT_TRUE(s.a.NEWGENFILE);
  EXPECT_EQ(s.p.run.HKLOUT, "out.mtz");
  EXPECT_EQ(o.TITLE, "a b");
  EXPECT_EQ(o.PNAME, "proj");
  Session m("GENFILE run1.dat\nHKLOUT MULTIPLE\nTITLE a  b c\n");
  const auto& om = m.block<rav::integrate::OutputFiles>();
  EXPECT_EQ(om.GENFILE, "run1.dat");
  EXPECT_TRUE(om.MULTIPLE);
  EXPECT_FALSE(om.HKLOUTSET);
  EXPECT_EQ(m.p.run.HKLOUT, "HKLOUT");
  EXPECT_EQ(om.TITLE, "a  b c");
  Session n("HKLOUT x.mtz NOMULTIPLE\n");
  EXPECT_FALSE(n.block<rav::integrate::OutputFiles>().MULTIPLE);
  EXPECT_EQ(n.p.run.HKLOUT, "x.mtz");
}

// The default extension goes on a name whose own last component has no "."; a
// "." in a directory's name is not the file's extension.
TEST(OutputFileKeywords, DefaultExtensionLooksAtTheFileNameOnly) {
  struct Case {
    const char* name;
    const char* hklout;
    const char* genfile;
  };
  const Case cases[] = {
      {"out", "out.mtz", "out.gen"},
      {"run.v2/data", "run.v2/data.mtz", "run.v2/data.gen"},
      {"run.v2/data.x", "run.v2/data.x", "run.v2/data.x"},
      {"a.b/c.d/e", "a.b/c.d/e.mtz", "a.b/c.d/e.gen"},
      {"./out", "./out.mtz", "./out.gen"},
      {"dir/.hidden", "dir/.hidden", "dir/.hidden"},
  };
  for (const Case& k : cases) {
    Session s(std::string("HKLOUT ") + k.name + "\nGENFILE " + k.name + "\n");
    EXPECT_EQ(s.p.run.HKLOUT, k.hklout) << k.name;
    EXPECT_EQ(s.block<rav::integrate::OutputFiles>().GENFILE, k.genfile) << k.name;
  }
}

// A file name with words left over (an unquoted name with blanks) is refused
// with a message naming the keyword, instead of the first word being used as
// the file; a quoted name, and HKLOUT's MULTIPLE / NOMULTIPLE, are one name.
TEST(OutputFileKeywords, NamesWithWordsLeftOverAreRefused) {
  struct Case {
    const char* line;
    const char* keyword;
  };
  const Case refused[] = {
      {"HKLOUT out dir/x.mtz", "HKLOUT"},          {"HKLOUT x.mtz MULTIPLE more", "HKLOUT"},
      {"HKLOUT MULTIPLE my run.mtz", "HKLOUT"},     {"HKLOUT 'a b.mtz' c", "HKLOUT"},
      {"NEWMAT new matrix.mat", "NEWMAT"},          {"TEMPLATE run 1/img_###.img", "TEMPLATE"},
      {"SAVE my session.sav", "SAVE"},
  };
  for (const Case& k : refused) {
    Session s(std::string(k.line) + "\n");
    EXPECT_EQ(s.status, 1) << k.line;
    EXPECT_TRUE(s.logged(std::string(" ") + k.keyword + " name \"")) << k.line << s.log.str();
    EXPECT_TRUE(s.logged("has more than one word: quote a name with blanks")) << k.line;
    EXPECT_EQ(s.p.run.HKLOUT, "HKLOUT") << k.line;
    EXPECT_EQ(s.p.run.NEWMAT, "NEWMAT") << k.line;
  }
  Session quoted("HKLOUT 'my dir/x.mtz'\n");
  EXPECT_EQ(quoted.status, 0) << quoted.log.str();
  EXPECT_EQ(quoted.p.run.HKLOUT, "my dir/x.mtz");
  Session multiple("HKLOUT x.mtz MULTIPLE\n");
  EXPECT_EQ(multiple.status, 0);
  EXPECT_TRUE(multiple.block<rav::integrate::OutputFiles>().MULTIPLE);
  Session first("HKLOUT NOMULTIPLE y.mtz\n");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.p.run.HKLOUT, "y.mtz");
}

namespace {

kyp::lattice_adopt::Converted example_matrix() {
  kyp::lattice_adopt::Converted c;
  c.a = {0.01f, 0.002f, -0.003f, 0.001f, 0.0125f, 0.0004f, 0.002f, -0.001f, 0.026f};
  c.u = {0.8f, 0.6f, 0.0f, -0.6f, 0.8f, 0.0f, 0.0f, 0.0f, 1.0f};
  c.cell = {78.1f, 78.1f, 37.2f, 90.0f, 90.0f, 90.0f};
  return c;
}

// The matrix file text with line 4 (or 9) replaced.
std::string with_line(std::string text, int line, const std::string& repl) {
  size_t b = 0;
  for (int i = 1; i < line; ++i) b = text.find('\n', b) + 1;
  const size_t e = text.find('\n', b);
  return text.replace(b, e - b, repl);
}

}  // namespace

TEST(MatrixKeyword, FileWrittenByLatticeAdoptReadsBack) {
  suite_test::TempDir dir("matrix");
  // Names relative to the folder: keyword lines hold at most 80 characters,
  // and the checkout's path may hold blanks and quotes.
  const suite_test::ScopedCwd cwd(dir.path());
  const auto c = example_matrix();
  const std::string text = kyp::lattice_adopt::matrix_file_text(c);
  suite_test::write_file(dir / "a.mat", text);
  suite_test::write_file(dir / "b.mat", with_line(text, 4, "       1.000     190.000      -5.500"));
  Session s("MATRIX a.mat\n");
  ASSERT_EQ(s.status, 0) << s.log.str();
  // the file holds A row by row; the matrix is stored column by column
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      EXPECT_NEAR(g::el(s.p.block<rav::geometry::Crystal>().AMAT, i, j),
                  c.a[static_cast<size_t>(3 * (i - 1) + j - 1)], 1e-7);
  EXPECT_TRUE(s.p.block<rav::geometry::Crystal>().AMATSET);
  EXPECT_FLOAT_EQ(s.p.block<rav::geometry::Crystal>().CELLREAD[0], 78.1f);
  Session b("MATRIX b.mat\n");
  const auto& o = b.block<g::Orient>();
  EXPECT_FLOAT_EQ(o.PHIX, 1.0f);
  EXPECT_FLOAT_EQ(o.PHIY, -170.0f);
  EXPECT_FLOAT_EQ(o.PHIZ, -5.5f);
  // MISSET first keeps its angles, with the warning
  Session m("MISSET 1 2 3\nMATRIX b.mat\n");
  EXPECT_FLOAT_EQ(m.block<g::Orient>().PHIY, 2.0f);
  EXPECT_TRUE(
      m.logged(" ** BEWARE ** missetting angles read from MISSET card will overwrite those read"));
  EXPECT_TRUE(m.logged(" from the file"));
  // MISSET after MATRIX overwrites, with the other warning
  Session after("MATRIX b.mat\nMISSET 10 200 30 RESET\n");
  EXPECT_FLOAT_EQ(after.block<g::Orient>().PHIY, -160.0f);
  EXPECT_TRUE(after.block<g::CrystalInput>().MISSETRESET);
  EXPECT_TRUE(after.logged("These missetting angles will overwrite those read from the UMAT"));
}

TEST(MatrixKeyword, ShortMissingAndNumericForms) {
  suite_test::TempDir dir("matrix");
  // Names relative to the folder: keyword lines hold at most 80 characters,
  // and the checkout's path may hold blanks and quotes.
  const suite_test::ScopedCwd cwd(dir.path());
  std::string text = kyp::lattice_adopt::matrix_file_text(example_matrix());
  text = text.substr(0, text.rfind('\n', text.size() - 2) + 1);  // eight lines
  suite_test::write_file(dir / "short.mat", text);
  const std::string name = "short.mat";
  Session s("MATRIX " + name + "\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(s.logged(" ******* End of file when reading matrix and missetting angles from " +
                       name + "  *******"));
  EXPECT_FALSE(s.p.block<rav::geometry::Crystal>().AMATSET);
  Session missing("MATRIX none.mat\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.logged(" Cannot open MATRIX file."));
  Session nine("MATRIX 1 0 0 0 1 0 0 0 1\n");
  EXPECT_EQ(nine.p.block<rav::geometry::Crystal>().AMAT, g::kIdentity3);
  EXPECT_FLOAT_EQ(nine.block<g::Orient>().PHIX, 0.0f);
  Session um("UMATRIX none.mat\n");
  EXPECT_EQ(um.status, 1);
  EXPECT_TRUE(um.logged(" Cannot open UMATRIX file."));
}

TEST(UmatrixKeyword, UFromLinesFiveToSevenAndMissetsFromLineNine) {
  suite_test::TempDir dir("umat");
  // Names relative to the folder: keyword lines hold at most 80 characters,
  // and the checkout's path may hold blanks and quotes.
  const suite_test::ScopedCwd cwd(dir.path());
  const auto c = example_matrix();
  std::string text = kyp::lattice_adopt::matrix_file_text(c);
  text = with_line(text, 4, "       9.000       9.000       9.000");
  text = with_line(text, 9, "       4.000     200.000       6.000");
  suite_test::write_file(dir / "u.mat", text);
  Session s("UMATRIX u.mat\n");
  ASSERT_EQ(s.status, 0) << s.log.str();
  EXPECT_NEAR(g::el(s.p.block<rav::geometry::Crystal>().UMAT, 1, 2), 0.6f, 1e-6);
  EXPECT_NEAR(g::el(s.p.block<rav::geometry::Crystal>().UMAT, 2, 1), -0.6f, 1e-6);
  EXPECT_TRUE(s.p.block<rav::geometry::Crystal>().UMATSET);
  EXPECT_EQ(s.p.block<rav::geometry::Crystal>().CELLSET, 1);
  EXPECT_FLOAT_EQ(s.p.block<rav::geometry::Crystal>().CELL[2], 37.2f);
  const auto& o = s.block<g::Orient>();
  EXPECT_FLOAT_EQ(o.PHIX, 4.0f);
  EXPECT_FLOAT_EQ(o.PHIY, -160.0f);
  EXPECT_FLOAT_EQ(o.PHIZ, 6.0f);
  // a CELL given first is kept
  Session kept("CELL 50 60 70\nUMATRIX u.mat\n");
  EXPECT_FLOAT_EQ(kept.p.block<rav::geometry::Crystal>().CELL[0], 50.0f);
  EXPECT_TRUE(kept.logged("Cell parameters read from CELL card will overwrite those read"));
}

namespace {

// A matrix file of A = U B for an orthogonal cell at wavelength 1, U a
// rotation by `deg` about Z, with zero missetting angles.
std::string rotated_matrix_file(float deg) {
  kyp::lattice_adopt::Converted c;
  const float a = deg * 0.017453292f;
  c.u = {std::cos(a), -std::sin(a), 0.0f, std::sin(a), std::cos(a), 0.0f, 0.0f, 0.0f, 1.0f};
  const float inv[3] = {1.0f / 78.1f, 1.0f / 78.1f, 1.0f / 37.2f};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      c.a[static_cast<size_t>(3 * r + k)] = c.u[static_cast<size_t>(3 * r + k)] * inv[k];
  c.cell = {78.1f, 78.1f, 37.2f, 90.0f, 90.0f, 90.0f};
  return kyp::lattice_adopt::matrix_file_text(c);
}

// The segment input after the first: the orientation in use is U (rotation
// `in_use` about Z); MATRIX reads a file whose U is rotated by `file`.
Session later_segment(const suite_test::TempDir& dir, float in_use, float file) {
  suite_test::write_file(dir / "seg.mat", rotated_matrix_file(file));
  Session s("", false, false);
  s.block<g::RotPar>().WAVELENGTH = 1.0f;
  const float a = in_use * 0.017453292f;
  auto& x = s.p.block<rav::geometry::Crystal>();
  x.UMAT = g::kIdentity3;
  g::el(x.UMAT, 1, 1) = std::cos(a);
  g::el(x.UMAT, 1, 2) = -std::sin(a);
  g::el(x.UMAT, 2, 1) = std::sin(a);
  g::el(x.UMAT, 2, 2) = std::cos(a);
  x.ISYS = g::TETRAGONAL;
  s.p.run.NSEG = 2;  // (the segment's lines are typed here, not replayed)
  s.a.FIRSTTIME = false;
  s.in.clear();
  s.in.str("MATRIX seg.mat\nEND\n");
  s.run();
  return s;
}

}  // namespace

TEST(MatrixKeyword, LaterSegmentReExpressesTheMissets) {
  suite_test::TempDir dir("segmat");
  // Names relative to the folder: keyword lines hold at most 80 characters,
  // and the checkout's path may hold blanks and quotes.
  const suite_test::ScopedCwd cwd(dir.path());
  Session same = later_segment(dir, 10.0f, 10.0f);
  EXPECT_EQ(same.status, 0) << same.log.str();
  EXPECT_TRUE(same.logged(" Missets wrt original AMAT")) << same.log.str();
  EXPECT_NEAR(same.block<g::Orient>().PHIZ, 0.0f, 1e-3);
  EXPECT_NEAR(g::el(same.p.block<rav::geometry::Crystal>().UMAT, 2, 1), std::sin(0.17453292f),
              1e-6);  // the U in use kept
  Session turned = later_segment(dir, 0.0f, 15.0f);
  EXPECT_EQ(turned.status, 0) << turned.log.str();
  EXPECT_NEAR(turned.block<g::Orient>().PHIZ, 15.0f, 1e-3);
  Session far = later_segment(dir, 0.0f, 30.0f);
  EXPECT_EQ(far.status, 1);
  EXPECT_TRUE(far.logged("is greater than 20 degrees. Under these conditions the post-refinement"));
}

namespace {

// The matrix file of A (column by column), with zero missets.
std::string matrix_text(const g::Mat3& a, const g::Cell& cell) {
  kyp::lattice_adopt::Converted c;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) c.a[static_cast<size_t>(3 * (i - 1) + j - 1)] = g::el(a, i, j);
  c.u = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  c.cell = cell;
  return kyp::lattice_adopt::matrix_file_text(c);
}

}  // namespace

// TARGET brings the matrix of MATRIX into the setting of the target matrix:
// a matrix in a setting turned by the four-fold about c comes back to the
// target itself. Its refusals each stop or end the keyword as they should.
TEST(TargetKeyword, MatrixBroughtToTheTargetSetting) {
  suite_test::TempDir dir("target");
  const suite_test::ScopedCwd cwd(dir.path());
  const g::Cell cell{78, 78, 37, 90, 90, 90};
  g::Cell rc{};
  g::RECCELL(rc, cell, 1.0f);
  g::Mat3 b{}, u{}, target{}, turned{};
  g::BMATCELL(b, rc, cell, 1.0f);
  g::ROTMAT3(12.0f, -31.0f, 47.0f, u);
  g::MATMUL3(target, u, b);
  const g::Mat3 fourfold{0, 1, 0, -1, 0, 0, 0, 0, 1};
  g::MATMUL3(turned, target, fourfold);
  suite_test::write_file(dir / "a.mat", matrix_text(turned, cell));
  suite_test::write_file(dir / "t.mat", matrix_text(target, cell));
  suite_test::write_file(dir / "tm.mat", with_line(matrix_text(target, cell), 4,
                                                    "       1.000       0.000       0.000"));
  suite_test::write_file(dir / "short.mat", "0 0 0\n");
  const std::string head = "WAVELENGTH 1.0\nSYMMETRY 89\nMATRIX a.mat\n";

  Session s(head + "TARGET t.mat\n");
  ASSERT_EQ(s.status, 0) << s.log.str();
  const g::Mat3& a = s.p.block<g::Crystal>().AMAT;
  for (size_t e = 0; e < 9; ++e) EXPECT_NEAR(a[e], target[e], 1e-5) << e;
  EXPECT_TRUE(s.logged(" Input target matrix\n"));
  EXPECT_TRUE(s.logged("\n AMAT after transformation\n"));

  struct Refusal {
    std::string input;
    const char* text;
    int status;
  };
  const Refusal refusals[] = {
      {"TARGET t.mat\n", " the MATRIX keyword MUST be given BEFORE the TARGET keyword.", 1},
      {head + "TARGET 5\n", " The name of the file for the TARGET matrix must be given.", 1},
      {head + "TARGET tm.mat\n", " The missets in the target matrix must be zero", 1},
      {head + "TARGET none.mat\n", " Cannot open TARGET matrix file.", 1},
      // a short file ends only the keyword: the matrix stays as given
      {head + "TARGET short.mat\n",
       " ******* End of file when reading matrix and missetting angles from short.mat  *******", 0},
  };
  for (const Refusal& r : refusals) {
    Session t(r.input);
    EXPECT_EQ(t.status, r.status) << r.input;
    EXPECT_TRUE(t.logged(r.text)) << r.input << t.log.str();
    if (r.status != 0) continue;
    for (size_t e = 0; e < 9; ++e) EXPECT_NEAR(t.p.block<g::Crystal>().AMAT[e], turned[e], 1e-6);
  }
}
