// fracmatch's reflection input (hand-built generate files of both layouts,
// an MTZ file written with the CCP4 library holding the same partials) and
// whole runs of the program: golden indexing file, summary and matrix file,
// the summary line read with the GUI's pattern, exit statuses.
#include <ccp4/cmtzlib.h>
#include <ccp4/csymlib.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <sstream>

#include "fracmatch.hpp"
#include "fracmatch_fixture.hpp"
#include "test_support.hpp"
#include "tests/scaling/setup/mtz_fixture.hpp"

namespace {

using namespace kyp::fracmatch;
using fm_fixture::GenPack;
using fm_fixture::GenRefl;
using fm_fixture::Truth;
using suite_test::read_file;
using suite_test::TempDir;

// Two packs around phi 10 whose shared partials carry the model's
// fractions, plus reflections that must not be stored: a full one, a
// flagged one, one beyond RMAX, one at the far boundary, one without a
// partner.
std::vector<GenPack> two_packs(const Truth& t) {
  GenPack a{1, 9.0f, 10.0f, {}}, b{2, 10.0f, 11.0f, {}};
  for (const fm_fixture::Obs& o : fm_fixture::observe(t, 10.0)) {
    if (o.p < 0.08 || o.p > 0.92) continue;
    const int i1 = static_cast<int>(std::lround(o.p * 20000));
    const int code =
        std::max(1, static_cast<int>(std::lround(std::acos(1 - 2 * o.p) * 100 / M_PI)));
    GenRefl r{o.h, o.k, o.l, code};
    r.x = 1000;
    r.y = 2000;
    r.i1 = i1;
    r.s1 = 30;
    r.iprf = i1 + 7;
    r.sprf = 25;
    a.refl.push_back(r);
    r.P = -code;
    r.i1 = 20000 - i1;
    r.iprf = 20000 - i1 - 7;
    b.refl.push_back(r);
  }
  // indices beyond the model's resolution, so that none is a model partial
  GenRefl full{40, 40, 1, 0, 0, 0, 5000, 30}, flagged{40, 40, 2, 40, 0, 0, 5000, 30},
      far{40, 40, 3, 40, 9000, 9000, 5000, 30}, other{40, 40, 4, -40, 0, 0, 5000, 30},
      alone{40, 40, 5, 40, 0, 0, 5000, 30};
  flagged.flag = 3;
  for (const GenRefl& r : {full, flagged, far, other, alone}) a.refl.push_back(r);
  for (GenRefl r : {full, flagged, far, other}) {
    r.P = -r.P;
    b.refl.push_back(r);
  }
  return a.refl.empty() ? std::vector<GenPack>{} : std::vector<GenPack>{a, b};
}

std::array<double, 3> start_angles(const Truth& t) {
  // 0.1 degree off in PSIY and PSIZ about phi 10 (one group: refrt1)
  auto c = [](double a) { return static_cast<float>(std::cos(a * fm_fixture::kD2r)); };
  auto s = [](double a) { return static_cast<float>(std::sin(a * fm_fixture::kD2r)); };
  const auto psi = phtops(c(t.angles[0]), s(t.angles[0]), c(t.angles[1]), s(t.angles[1]),
                          c(t.angles[2]), s(t.angles[2]), c(10), s(10));
  const auto off = pstoph(psi[0], psi[1] + 0.1f, psi[2] - 0.1f, 10.0f);
  return {std::round(off[0] * 1e4) / 1e4, std::round(off[1] * 1e4) / 1e4,
          std::round(off[2] * 1e4) / 1e4};
}

// With `mpart` the file also has ravelt's MPART column: 100 x images + part,
// the partials whose indices are in `spread` over three images (first two
// parts here), the others over two; 0 for the fulls.
void write_mtz(const std::string& path, const Truth& t, const std::vector<GenPack>& packs, int spg,
               bool mpart = false, const std::set<std::array<int, 3>>& spread = {}) {
  if (!std::getenv("SYMINFO") && !std::getenv("CLIBD"))
    setenv("SYMINFO", (std::string(SUITE_CCP4_DATA_DIR) + "/syminfo.lib").c_str(), 0);
  CSym::CCP4SPG* sp = CSym::ccp4spg_load_by_ccp4_num(spg);
  ASSERT_NE(sp, nullptr);
  CMtz::MTZ* mtz = CMtz::MtzMalloc(0, nullptr);
  CMtz::ccp4_lwtitl(mtz, "fracmatch fixture", 0);
  mtz_fixture::put_symmetry(mtz, sp);
  float cell[6];
  for (int i = 0; i < 6; ++i) cell[i] = static_cast<float>(t.cell[static_cast<size_t>(i)]);
  CMtz::MTZSET* bset =
      CMtz::MtzAddDataset(mtz, CMtz::MtzAddXtal(mtz, "HKL_base", "HKL_base", cell), "HKL_base", 0);
  CMtz::MTZSET* set =
      CMtz::MtzAddDataset(mtz, CMtz::MtzAddXtal(mtz, "xtal", "proj", cell), "data", 1.0f);
  const char* labels[14] = {"H",    "K",    "L",   "M_ISYM", "BATCH",
                            "I",    "SIGI", "IPR", "SIGIPR", "FRACTIONCALC",
                            "XDET", "YDET", "ROT", "MPART"};
  const char* types[14] = {"H", "H", "H", "Y", "B", "J", "Q", "J", "Q", "R", "R", "R", "R", "I"};
  const int ncols = mpart ? 14 : 13;
  CMtz::MTZCOL* cols[14];
  for (int i = 0; i < ncols; ++i)
    cols[i] = CMtz::MtzAddColumn(mtz, i < 3 ? bset : set, labels[i], types[i]);
  for (const GenPack& p : packs) {
    float buf[185] = {};
    int ints[29] = {185, 29, 156};
    for (int i = 0; i < 6; ++i) ints[4 + i] = t.flags[static_cast<size_t>(i)];
    std::memcpy(buf, ints, sizeof ints);
    for (int i = 0; i < 6; ++i) buf[29 + i] = cell[i];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) buf[35 + r + 3 * c] = static_cast<float>(t.U[r][c]);
    buf[65] = p.phis;
    buf[66] = p.phie;
    buf[115] = static_cast<float>(t.lambda);
    buf[140] = 100.0f;
    char title[95];
    std::memset(title, ' ', sizeof title);
    title[94] = 0;
    CMtz::ccp4_lwbat(mtz, nullptr, p.number, buf, title);
  }
  int iref = 0;
  for (const GenPack& p : packs)
    for (const GenRefl& r : p.refl) {
      if (r.flag != 0 || r.x > 5000) continue;  // the integration writes neither
      int ha, ka, la;
      const int isym = CSym::ccp4spg_put_in_asu(sp, r.h, r.k, r.l, &ha, &ka, &la);
      const float rot = r.P > 0   ? p.phie - 0.1f
                        : r.P < 0 ? p.phis + 0.1f
                                  : 0.5f * (p.phis + p.phie);
      const int part = r.P > 0 ? 1 : 2;  // pack 1 holds the first part
      const int images = spread.count({r.h, r.k, r.l}) ? 3 : 2;
      float v[14] = {float(ha),
                     float(ka),
                     float(la),
                     float(isym + (r.P != 0 ? 256 : 0)),
                     float(p.number),
                     float(r.i1),
                     float(r.s1),
                     float(r.iprf),
                     float(r.sprf),
                     std::abs(r.P) / 100.0f,
                     0,
                     0,
                     rot,
                     r.P != 0 ? float(100 * images + part) : 0.0f};
      CMtz::ccp4_lwrefl(mtz, v, cols, ncols, ++iref);
    }
  ASSERT_EQ(CMtz::MtzPut(mtz, path.c_str()), 1);
  CMtz::MtzFree(mtz);
  CSym::ccp4spg_free(&sp);
}

struct Sink {
  std::ostringstream term;
  Out out;
  Sink() { out.term = &term; }
};

TEST(FracmatchInput, FindpackOnBothLayoutsAndDamagedCounts) {
  TempDir d("fmgen");
  const Truth t;
  const std::vector<GenPack> packs = two_packs(t);
  for (bool l32 : {false, true}) {
    suite_test::write_bytes(d / "g.gen", fm_fixture::genfile(t, {0, 0, 0}, packs, l32));
    Sink s;
    Keys k;
    k.file1 = (d / "g.gen").string();
    Gen g;
    auto in = rdgen(k, g, s.out);
    EXPECT_EQ(in->layout32(), l32);
    EXPECT_EQ(g.npack1, 2);
    EXPECT_EQ(g.ident[0], "XTAL0001");
    const PackPos p2 = in->findpack(2, 0);
    EXPECT_EQ(p2.nref, static_cast<int>(packs[1].refl.size()));
    EXPECT_EQ(p2.position, 21 + 5 + static_cast<long>(packs[0].refl.size()) + 5);
    EXPECT_FLOAT_EQ(p2.phi[0], 10.0f);
    EXPECT_EQ(in->findpack(7, 0).nref, -100);  // after the file's two headers, no read beyond
    const auto s1 = in->rfill(in->findpack(1, 0), 1, 1, 1, 9000.0f * 9000.0f, false);
    // every model partial, plus the one without a partner; not the full,
    // flagged, far or far-boundary ones
    EXPECT_EQ(s1.size(), packs[0].refl.size() - 5 + 1);
    for (const Partial& p : s1) {
      EXPECT_GT(p.P, 0);
      EXPECT_TRUE(p.h != 40 || p.l == 5) << p.l;
    }
    EXPECT_EQ(s1[0].I[1], -9999);  // film B absent in both layouts
  }
  // a pack count larger than the file can hold, a reflection count beyond
  // its end: refused naming the file
  for (int which : {0, 1}) {
    std::vector<unsigned char> bytes =
        fm_fixture::genfile(t, {0, 0, 0}, packs, true, which == 0 ? 100000 : -1);
    if (which == 1) fm_fixture::put32(bytes, 720 + 4, 1000000);
    suite_test::write_bytes(d / "bad.gen", bytes);
    Sink s;
    Keys k;
    k.file1 = (d / "bad.gen").string();
    Gen g;
    try {
      auto in = rdgen(k, g, s.out);
      in->findpack(2, 0);
      ADD_FAILURE() << which;
    } catch (const FracStop& e) {
      EXPECT_EQ(e.status, 1);
      EXPECT_NE(s.term.str().find("bad.gen"), std::string::npos) << s.term.str();
    }
  }
}

// An image measured again is written as a further pack of the same number
// after the earlier one (the file then holds more headers than its pack
// count): findpack takes the last, the image's final measurement.
TEST(FracmatchInput, ARepeatedPackIsReadFromItsLastMeasurement) {
  TempDir d("fmrep");
  const Truth t;
  std::vector<GenPack> packs = two_packs(t);
  GenPack earlier = packs[1];
  for (GenRefl& r : earlier.refl) r.i1 = r.iprf = 1;  // the measurement that was repeated
  packs.insert(packs.begin() + 1, earlier);
  suite_test::write_bytes(d / "g.gen", fm_fixture::genfile(t, {0, 0, 0}, packs, true, 2));
  Sink s;
  Keys k;
  k.file1 = (d / "g.gen").string();
  Gen g;
  auto in = rdgen(k, g, s.out);
  const PackPos p2 = in->findpack(2, 0);
  EXPECT_EQ(p2.position, 21 + 5 + static_cast<long>(packs[0].refl.size()) + 5 +
                             static_cast<long>(packs[1].refl.size()) + 5);
  const auto s2 = in->rfill(p2, 2, 2, 1, 9000.0f * 9000.0f, false);
  ASSERT_FALSE(s2.empty());
  for (const Partial& p : s2) EXPECT_GT(p.I[0], 1);
  EXPECT_EQ(in->findpack(3, 0).nref, -100);
}

// The boundary partials stored from packs 1 and 2 of a generate file (or,
// with `mtz`, an MTZ file), with the parameters read and the text printed.
struct PairStores {
  std::array<std::vector<Partial>, 2> packs;
  Gen gen;
  std::string text;
};
PairStores read_pair(const std::string& path, bool mtz, bool prof) {
  PairStores r;
  Sink s;
  Keys k;
  k.file1 = path;
  k.P1 = 1;
  k.P2 = 2;
  auto in = mtz ? rdmtz(k, r.gen, s.out) : rdgen(k, r.gen, s.out);
  for (int p = 1; p <= 2; ++p)
    r.packs[static_cast<size_t>(p - 1)] =
        in->rfill(in->findpack(p, 0), p, p, 1, 9000.0f * 9000.0f, prof);
  r.text = s.term.str();
  return r;
}

TEST(FracmatchInput, GenerateFileAndMtzStoreTheSamePartials) {
  TempDir d("fmmtz");
  const Truth t;
  const std::vector<GenPack> packs = two_packs(t);
  suite_test::write_bytes(d / "g.gen", fm_fixture::genfile(t, {0, 0, 0}, packs, true));
  write_mtz((d / "g.mtz").string(), t, packs, 16);  // P222: indices reduced in the file
  for (bool prof : {false, true}) {
    const PairStores gen = read_pair((d / "g.gen").string(), false, prof);
    const PairStores mtz = read_pair((d / "g.mtz").string(), true, prof);
    // the batch header gives the generate file's matrix
    const auto A = fm_fixture::amatrix(t);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(mtz.gen.amat[static_cast<size_t>(r + 3 * c)], A[r][c], 1e-6);
    ASSERT_GT(gen.packs[0].size(), 20u);
    EXPECT_EQ(gen.packs[0], mtz.packs[0]);
    EXPECT_EQ(gen.packs[1], mtz.packs[1]);
  }
}

// ravelt's MTZ files number the parts of a partial (MPART): the parts of
// one spread over three or more images are left out, since the two on a
// pack pair are not the whole reflection; those over two images are read
// as from a file without the column.
TEST(FracmatchInput, MtzPartialsOverThreeImagesFormNoPair) {
  TempDir d("fmmpart");
  const Truth t;
  const std::vector<GenPack> packs = two_packs(t);
  ASSERT_FALSE(packs.empty());
  std::set<std::array<int, 3>> spread;
  for (std::size_t i = 0; i < packs[0].refl.size(); i += 3)
    spread.insert({packs[0].refl[i].h, packs[0].refl[i].k, packs[0].refl[i].l});
  write_mtz((d / "plain.mtz").string(), t, packs, 16);
  write_mtz((d / "mpart.mtz").string(), t, packs, 16, true, spread);
  const PairStores plain = read_pair((d / "plain.mtz").string(), true, false);
  const PairStores numbered = read_pair((d / "mpart.mtz").string(), true, false);
  for (int p = 0; p < 2; ++p) {
    std::vector<Partial> want;
    int left_out = 0;
    for (const Partial& q : plain.packs[static_cast<size_t>(p)]) {
      // the stored indices are the observed ones; the fixture's are those
      if (spread.count({q.h, q.k, q.l}))
        ++left_out;
      else
        want.push_back(q);
    }
    ASSERT_GT(left_out, 0);
    EXPECT_EQ(numbered.packs[static_cast<size_t>(p)], want) << "pack " << p + 1;
    EXPECT_NE(
        numbered.text.find(std::to_string(left_out) + " partials of batch     " +
                           std::to_string(p + 1) + " left out: spread over three or more images"),
        std::string::npos)
        << numbered.text;
  }
}

// One run of the program in `dir`.
suite_test::RunResult fracmatch(const TempDir& dir, const std::string& cards,
                                const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{suite_test::bin_path("fracmatch")};
  argv.insert(argv.end(), args.begin(), args.end());
  return suite_test::run_program(argv, cards, dir.path());
}

std::string golden(const std::string& name) {
  return read_file(std::string(SUITE_SOURCE_DIR) + "/tests/postcheck/fracmatch/data/" + name);
}

TEST(FracmatchProgram, OnePairRefinedGoldenFiles) {
  TempDir d("fmrun");
  const Truth t;
  suite_test::write_bytes(d / "run.gen",
                          fm_fixture::genfile(t, start_angles(t), two_packs(t), true));
  const auto r =
      fracmatch(d, "FILE run.gen\nPACK 1 2\nOUTF refined.mat\nRUN\n", {"SUMMARY", "sum.txt"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "STOP 9980 statement executed\n");
  EXPECT_EQ(read_file(d / "postidx.dat"), golden("postidx.dat"));
  EXPECT_EQ(read_file(d / "sum.txt"), golden("SUMMARY"));
  EXPECT_EQ(read_file(d / "refined.mat"), golden("refined.mat"));
  EXPECT_NE(r.out.find("Refined AMAT and misorientation angles written to file: refined.mat"),
            std::string::npos);
  // the refined angles are the truth's
  Refinement ref;
  Sink s;
  rpost(read_file(d / "postidx.dat"), ref, s.out);
  std::istringstream m(read_file(d / "refined.mat"));
  std::string line;
  for (int i = 0; i < 4; ++i) std::getline(m, line);
  double px, py, pz;
  std::istringstream(line) >> px >> py >> pz;
  EXPECT_NEAR(px, t.angles[0], 0.005);
  EXPECT_NEAR(py, t.angles[1], 0.005);
  EXPECT_NEAR(pz, t.angles[2], 0.005);
}

TEST(FracmatchProgram, SummaryLineWithTwoPhiValuesReadsWithTheGuiPattern) {
  // an ADD series over packs 1..3 refined together: first and last phi
  // differ (NLIM 2); BEAM 1 adds one beam column; a, b, c refined
  TempDir d("fmgui");
  Truth t;
  std::vector<GenPack> packs = two_packs(t);
  GenPack c{3, 11.0f, 12.0f, {}};
  for (const fm_fixture::Obs& o : fm_fixture::observe(t, 11.0)) {
    if (o.p < 0.08 || o.p > 0.92) continue;
    const int i1 = static_cast<int>(std::lround(o.p * 20000));
    const int code =
        std::max(1, static_cast<int>(std::lround(std::acos(1 - 2 * o.p) * 100 / M_PI)));
    GenRefl r{o.h, o.k, o.l, -code, 100, 100, 20000 - i1, 30};
    // pack 2 holds the pack-1 side of the 11-degree boundary
    GenRefl q = r;
    q.P = code;
    q.i1 = i1;
    packs[1].refl.push_back(q);
    c.refl.push_back(r);
  }
  packs.push_back(c);
  suite_test::write_bytes(
      d / "run.gen", fm_fixture::genfile(t, {t.angles[0], t.angles[1], t.angles[2]}, packs, true));
  const auto r = fracmatch(d, "FILE run.gen\nBEAM 1\nSERIAL ADD 1 3\nRUN\nEND\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string sum = read_file(d / "SUMMARY");
  std::istringstream in(sum);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  // the GUI's "fracmatch_results" pattern
  int a = 0, b = 0, i3 = 0;
  float x1 = 0, x2 = 0, v[11] = {};
  const int n =
      std::sscanf(last.c_str(), "%d-%d%f%f%d%f%f%f%f%f%f%f%f%f%f%f", &a, &b, &x1, &x2, &i3, &v[0],
                  &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]);
  // packs, two phis, count, three angles, one beam value, three cell
  // values, rmsr and the first bins: at least the GUI's 8 + beam + cell
  EXPECT_GE(n, 8 + 1 + 3) << last;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 3);
  EXPECT_FLOAT_EQ(x1, 10.0f);
  EXPECT_FLOAT_EQ(x2, 11.0f);
  EXPECT_GT(i3, 40);
  EXPECT_NEAR(v[0], t.angles[0], 0.005);
  EXPECT_NEAR(v[1], t.angles[1], 0.005);
  EXPECT_NEAR(v[2], t.angles[2], 0.005);
  EXPECT_NEAR(v[4], t.cell[0], 0.05);
  EXPECT_NEAR(v[5], t.cell[1], 0.05);
  EXPECT_NEAR(v[6], t.cell[2], 0.05);
  EXPECT_NE(sum.find("   PHIS    PHIE "), std::string::npos);
  // two groups: a -99 line between them, -999 at the end
  const std::string idx = read_file(d / "postidx.dat");
  EXPECT_NE(idx.find("\n  -99"), std::string::npos);
  EXPECT_NE(idx.find("\n -999"), std::string::npos);
}

TEST(FracmatchProgram, StatusesAndMessages) {
  TempDir d("fmstat");
  const Truth t;
  suite_test::write_bytes(d / "run.gen", fm_fixture::genfile(t, {0, 0, 0}, two_packs(t), false));
  struct Case {
    const char* cards;
    int status;
    const char* err;  // standard error
    const char* out;  // a text of standard output
  } cases[] = {
      {"FILE run.gen\nPACK 1 2\nNOID\nRUN\nEXIT\n", 0, "STOP ok statement executed\n",
       "Common partial reflexions"},
      {"FILE run.gen\nPACK 1 3\nRUN\n", 1, "STOP 99120 statement executed\n",
       "Second pack not found"},
      {"FILE run.gen\nPACK 5 2\nRUN\n", 1, "STOP 99110 statement executed\n",
       "First pack not found"},
      // a pack with itself: its own start is the common phi, no pair is
      // at both ends, too few for a refinement
      {"FILE run.gen\nPACK 1 1\nRUN\n", 1, "STOP 9980 statement executed\n",
       "Common phi value =    9.00"},
      // INNE and OUTE together let no pair pass: too few for a refinement
      {"FILE run.gen\nPACK 1 2\nINNE\nOUTE\nRUN\n", 1, "STOP 9980 statement executed\n",
       "Too few reflexions for IDXREF"},
      {"FILE missing.gen\nPACK 1 2\nRUN\n", 1, "", "missing.gen"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(d / "postidx.dat");
    const auto r = fracmatch(d, c.cards);
    EXPECT_EQ(r.status, c.status) << c.cards << r.out << r.err;
    EXPECT_EQ(r.err, c.err) << c.cards;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.cards << r.out;
  }
  // NOID: no indexing file, no summary line
  fracmatch(d, "FILE run.gen\nPACK 1 2\nNOID\nRUN\n");
  EXPECT_FALSE(std::filesystem::exists(d / "postidx.dat"));
}

TEST(FracmatchProgram, SummaryHeadersFollowTheColumns) {
  // two runs with the same settings share one header; FIX C changes the
  // columns and brings a new one; a run that wrote nothing (INNE and OUTE)
  // still gets its line, with zeros
  TempDir d("fmsum");
  const Truth t;
  suite_test::write_bytes(
      d / "run.gen",
      fm_fixture::genfile(t, {t.angles[0], t.angles[1], t.angles[2]}, two_packs(t), true));
  const auto r = fracmatch(d,
                           "FILE run.gen\nPACK 1 2\nRUN\nRUN\nFIX C\nPACK 1 2\nRUN\n"
                           "INNE\nOUTE\nPACK 1 2\nRUN\n");
  EXPECT_EQ(r.status, 1) << r.err;  // the last run was too short to refine
  const std::string sum = read_file(d / "SUMMARY");
  std::vector<std::string> lines;
  std::istringstream in(sum);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::vector<std::size_t> headers;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("DISTRIBUTION OF") != std::string::npos) headers.push_back(i);
  ASSERT_EQ(headers.size(), 2u) << sum;
  EXPECT_NE(lines[headers[0] + 2].find("      A      B      C   rmsr"), std::string::npos);
  EXPECT_NE(lines[headers[1] + 2].find("      A      B   rmsr"), std::string::npos);
  // two lines under the first header, two under the second
  EXPECT_EQ(headers[1], headers[0] + 5);
  ASSERT_EQ(lines.size(), headers[1] + 5);
  EXPECT_EQ(lines.back(),
            "   1-  2  10.00      0   0.000    0.000    0.000   0.00   0.00   0.00    0    0    0  "
            "  0    0 ");
}

TEST(FracmatchProgram, NoCommonPhiStops) {
  TempDir d("fmphi");
  const Truth t;
  std::vector<GenPack> packs = two_packs(t);
  packs[1].phis = 12;
  packs[1].phie = 13;
  suite_test::write_bytes(d / "run.gen", fm_fixture::genfile(t, {0, 0, 0}, packs, false));
  const auto r = fracmatch(d, "FILE run.gen\nPACK 1 2\nRUN\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "STOP 99130 statement executed\n");
  EXPECT_NE(r.out.find("  No common phi value for packs"), std::string::npos);
}

TEST(FracmatchProgram, ReversedPacksTurnTheFractions) {
  // packs given as 2 1: the common phi is pack 1's start; the fraction of
  // the first pack given is turned into 1 - fraction, so the same
  // reflections with the same fractions are written
  TempDir d("fmrev");
  const Truth t;
  suite_test::write_bytes(d / "run.gen", fm_fixture::genfile(t, {0, 0, 0}, two_packs(t), true));
  ASSERT_EQ(fracmatch(d, "FILE run.gen\nPACK 1 2\nNOID\nRUN\n").status, 0);
  ASSERT_EQ(fracmatch(d, "FILE run.gen\nPACK 1 2\nRUN\n").status, 0);
  const std::string fwd = read_file(d / "postidx.dat");
  ASSERT_EQ(fracmatch(d, "FILE run.gen\nPACK 2 1\nRUN\n").status, 0);
  const std::string rev = read_file(d / "postidx.dat");
  Refinement a, b;
  Sink s;
  rpost(fwd, a, s.out);
  rpost(rev, b, s.out);
  ASSERT_EQ(a.refl.size(), b.refl.size());
  ASSERT_GT(a.refl.size(), 20u);
  for (std::size_t i = 0; i < a.refl.size(); ++i) {
    EXPECT_EQ(a.refl[i].h, b.refl[i].h);
    EXPECT_NEAR(a.refl[i].p, b.refl[i].p, 0.0101);
  }
}

}  // namespace

// The two fixed capacities: a pack's store keeps its first 2000 boundary
// partials and the pass cautions; the refinement pass reads 5000 reflection
// lines and says it dropped the rest.
TEST(FracmatchProgram, StoresAndReflectionListStopAtTheirCapacity) {
  TempDir d("fmcap");
  const Truth t;
  GenPack a{1, 9.0f, 10.0f, {}}, b{2, 10.0f, 11.0f, {}};
  for (int i = 0; i < 2100; ++i) {
    GenRefl r{40 + i % 50, 40 + i / 50, 1, 40};
    r.i1 = 5000;
    r.s1 = 30;
    a.refl.push_back(r);
    r.P = -40;
    b.refl.push_back(r);
  }
  b.refl.resize(10);
  suite_test::write_bytes(d / "cap.gen", fm_fixture::genfile(t, {0, 0, 0}, {a, b}, false));
  const auto r = fracmatch(d, "FILE cap.gen\nPACK 1 2\nNOID\nRUN\n");
  EXPECT_NE(r.out.find(" 2000 Partials stored from pack  1\n** CAUTION.. MAX Possible number of"
                       " Partials  stored before end of generate file reached ***"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("   10 Partials stored from pack  2\n"), std::string::npos);
  EXPECT_EQ(r.out.find("CAUTION", r.out.find("from pack  2")), std::string::npos);

  // 5001 reflection lines in one group
  std::string text = fm_fixture::postidx(t, start_angles(t), {10.0});
  std::size_t body = 0;
  for (int i = 0; i < 6; ++i) body = text.find('\n', body) + 1;  // the six header lines
  const std::string head = text.substr(0, body),
                    line = text.substr(body, text.find('\n', body) + 1 - body);
  std::string many = head;
  for (int i = 0; i < 5001; ++i) many += line;
  many += kyp::fortran_fmt("(3I5,3F7.2)", -999, 0, 0, 0.0, 0.0, 0.0);
  Refinement ref;
  Sink s;
  rpost(many, ref, s.out);
  EXPECT_EQ(ref.refl.size(), 5000u);
  EXPECT_NE(s.term.str().find("\n\n MORE THAN 5000 REFLEXIONS ON INPUT LIST-EXTRAS IGNORED\n"),
            std::string::npos);
  EXPECT_NE(s.term.str().find("  TOTAL NUMBER OF REFLECTIONS = 5000"), std::string::npos);
}
