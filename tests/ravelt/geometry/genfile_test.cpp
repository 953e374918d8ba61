// The generate file written by START, GENERATE, WRGEN and OVERLAP2 and read
// back by FINDPACK, checked with an independent reader (Python's struct
// module over the raw bytes) where the layout matters.
#include "ravelt/geometry/genfile.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "predict_fixture.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/limits.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/precession.hpp"
#include "test_support.hpp"

using namespace rav::geometry;

namespace {

const std::string kPython = SUITE_PYTHON;

// A program predicting for a tetragonal crystal, with its generate file in `dir`.
struct GenRun {
  rav::core::Program p;
  std::ostringstream log;
  std::filesystem::path file;
  explicit GenRun(const std::filesystem::path& dir, predict_test::PredSetup s = {}) {
    predict_test::configure(p, log, s);
    file = dir / "run.gen";
    auto& o = p.block<Orient>();
    o.DSTMAXS = o.DSTMAX;
    p.block<rav::geometry::IntegrationSettings>().raster.set_box({10, 11, 0, 2, 3});
    auto& sc = p.block<ScanPar>();
    sc.MINDTX = sc.MINDTY = 60;
    sc.XMIN = 10;
    sc.RMIN = 300;
    sc.RMAX = 10000;
    p.block<rav::geometry::Crystal>().LATT = 'P';
  }
  void start(int npack = 3) {
    int first = 0, mode = 0;
    START(p, file.string(), "A simulated run", "lyso", first, mode, npack);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(mode, 2);
  }
  // One image: phi range n-1 .. n degrees.
  void generate(int image, int nooverlap = 0) {
    auto& r = p.block<RotPar>();
    r.PHIBEG = static_cast<float>(image - 1);
    r.PHIEND = static_cast<float>(image);
    int nff = 0;
    GENERATE(p, 1, image, 1, 0, 2000, true, 0, nooverlap, nff);
  }
};

std::string run_python(const std::string& script, const std::filesystem::path& file) {
  suite_test::TempDir d("py");
  suite_test::write_file(d / "r.py", script);
  const auto r = suite_test::run_program({kPython, (d / "r.py").string(), file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The independent reader: run header words and every pack.
const char* kReader = R"(
import struct, sys
b = open(sys.argv[1], 'rb').read()
print('SIZE', len(b))
w = lambda o, f: struct.unpack_from('<' + f, b, o)[0]
print('TITLE', b[0:80].decode().rstrip())
print('IDENT', b[80:88].decode())
print('MISS', *['%.3f' % w(4 * k, 'f') for k in (31, 32, 33)])
print('INTS', *[w(4 * k, 'i') for k in list(range(40, 49)) + list(range(53, 58)) + list(range(59, 62)) + list(range(66, 74))])
print('REALS', *['%.5f' % w(4 * k, 'f') for k in (34, 35, 36, 37, 38, 39, 49, 50, 51, 52, 58, 62, 64, 65)])
rec = 21
while (rec - 1) * 36 + 180 <= len(b):
    o = (rec - 1) * 36
    n = w(o + 4, 'i')
    print('PACK', rec, w(o, 'i'), n, w(o + 8, 'i'), '%.2f' % w(o + 12, 'f'), '%.2f' % w(o + 16, 'f'), w(o + 20, 'i'))
    for k in range(n):
        r = o + 180 + 36 * k
        h, kk, l, im, ir, z = struct.unpack_from('<6h', b, r)
        x, y, phi, wd, fr = struct.unpack_from('<5f', b, r + 12)
        e1, e2 = struct.unpack_from('<2h', b, r + 32)
        print('R', h, kk, l, im, ir, z, '%.2f %.2f %.4f %.4f %.4f' % (x, y, phi, wd, fr), e1, e2)
    rec += 5 + n
)";

TEST(StartGenfile, RunHeaderWordsEdgesAndTruncation) {
  suite_test::TempDir dir("gen_start");
  GenRun g(dir.path());
  // an existing longer file is truncated, so no stale pack can be found
  suite_test::write_file(g.file, std::string(5000, 'x'));
  auto& o = g.p.block<Orient>();
  o.PHIX = 190.0f;
  o.PHIY = -200.0f;
  o.PHIZ = 12.5f;
  g.p.block<FilmCon>().ICASS = 0;
  g.start(7);
  EXPECT_EQ(std::filesystem::file_size(g.file), 720u);
  const auto& gp = g.p.block<GenPar>();
  EXPECT_EQ(gp.IPACKHEAD, 21);
  EXPECT_EQ(gp.IPACKREC, 21);
  // the program's own values: angles wrapped, raster at least 1 and NXS, NYS odd
  EXPECT_FLOAT_EQ(o.PHIX, -170.0f);
  EXPECT_FLOAT_EQ(o.PHIY, 160.0f);
  const auto b = g.p.block<rav::geometry::IntegrationSettings>().raster.box();
  EXPECT_EQ((std::array<int, 5>{b.NX, b.NY, b.NC, b.NRX, b.NRY}), (std::array<int, 5>{11, 11, 1, 2, 3}));
  EXPECT_NE(g.log.str().find(" Title for MTZ and GENERATE Files (TITLE):\n A simulated run\n"
                             " Crystal identifier (IDENT): lyso"),
            std::string::npos)
      << g.log.str();
  if (kPython.empty()) GTEST_SKIP() << "no python3: independent reader skipped";
  const std::string out = run_python(kReader, g.file);
  EXPECT_NE(out.find("SIZE 720\n"), std::string::npos) << out;
  EXPECT_NE(out.find("TITLE A simulated run\n"), std::string::npos) << out;
  EXPECT_NE(out.find("IDENT lyso    \n"), std::string::npos) << out;
  EXPECT_NE(out.find("MISS -170.000 160.000 12.500\n"), std::string::npos) << out;
  // 40 NPACK, 41 MINT, 42 ICASS, 43-44 MINDTX/Y, 45 centring, 46-48 vector,
  // 53-57 raster as given (10 stays 10; 0 becomes 1), 59-61 axis order, 66-71 LCON, 72 1, 73 0
  EXPECT_NE(out.find("INTS 7 300 0 60 60 0 1 1 1 10 11 1 2 3 "), std::string::npos) << out;
  EXPECT_NE(out.find(" -1 -1 -1 -1 -1 -1 1 0\n"), std::string::npos) << out;
  // 34 XTOFD, 35 XMIN, 36 XMAX, 37 YMAX, 38 RMIN, 39 RMAX, 49 DSTMAX, 50, 51 divergence (degrees,
  // full), 52 dispersion, 58 100 x pixel, 62 wavelength, 64 mosaic, 65 DELCOR
  EXPECT_NE(
      out.find("REALS 10000.00000 10.00000 1000000000.00000 1000000000.00000 300.00000 "
               "10000.00000 0.76923 0.05000 0.05000 0.00000 10.00000 1.00000 0.30000 0.00000"),
      std::string::npos)
      << out;
}

TEST(StartGenfile, FailedOpenAndWriteStopNamingTheFile) {
  suite_test::TempDir dir("gen_fail");
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"/nonexistent-dir/run.gen", " Cannot open the generate file /nonexistent-dir/run.gen"},
           {"/dev/full", " the generate file /dev/full"}}) {  // cannot position or write
    GenRun g(dir.path());
    g.file = name;
    int first = 0, mode = 0;
    EXPECT_THROW(START(g.p, name, "t", "i", first, mode, 1), rav::core::ProgramStop) << name;
    EXPECT_NE(g.log.str().find(text), std::string::npos) << g.log.str();
  }
}

// A finished run's file opened for reading only: its bytes read back, a
// write through it fails and leaves the file as it was.
TEST(StartGenfile, ReadOnlyOpenReadsAndRefusesWrites) {
  suite_test::TempDir dir("gen_ro");
  const std::string name = (dir / "run.gen").string();
  const std::string bytes(72, 'g');
  suite_test::write_file(dir / "run.gen", bytes);
  GenFile f;
  ASSERT_TRUE(f.open_read(name));
  EXPECT_EQ(f.length(), 72);
  char buf[36];
  ASSERT_TRUE(f.seek_record(2));
  EXPECT_EQ(f.read(buf, sizeof buf), 36);
  EXPECT_EQ(std::string(buf, 36), bytes.substr(36));
  ASSERT_TRUE(f.seek_record(1));
  EXPECT_FALSE(f.write("xxxx", 4));
  f.close();
  EXPECT_EQ(suite_test::read_file(dir / "run.gen"), bytes);
  EXPECT_FALSE(f.open_read((dir / "missing.gen").string()));
}

TEST(StartGenfile, CentringCodesFromTheSpaceGroupLetter) {
  suite_test::TempDir dir("gen_centring");
  struct Row {
    char latt;
    int isys, code, v1, v2, v3;
  };
  for (const Row& r : {Row{'P', 4, 0, 1, 1, 1}, Row{'A', 3, 2, 0, 1, 1}, Row{'B', 3, 2, 1, 0, 1},
                       Row{'C', 2, 2, 1, 1, 0}, Row{'I', 4, 2, 1, 1, 1}, Row{'F', 7, 4, 1, 1, 1},
                       Row{'R', 5, 3, -1, 1, 1}, Row{'R', 8, 0, 1, 1, 1}}) {
    GenRun g(dir.path());
    g.p.block<rav::geometry::Crystal>().LATT = r.latt;
    g.p.block<rav::geometry::Crystal>().ISYS = r.isys;
    g.start();
    RunHeader h;
    std::ifstream in(g.file, std::ios::binary);
    in.read(reinterpret_cast<char*>(h.bytes.data()), 720);
    EXPECT_EQ(h.i(45), r.code) << r.latt << r.isys;
    EXPECT_EQ((std::array<int, 3>{h.i(46), h.i(47), h.i(48)}),
              (std::array<int, 3>{r.v1, r.v2, r.v3}))
        << r.latt;
  }
}

// The reflection list as kept after each GENERATE, to compare with the file.
struct Kept {
  int h, k, l, im, ir;
  float x, y;
};

TEST(Generate, ThreePacksSummaryAndWidthTable) {
  suite_test::TempDir dir("gen_three");
  GenRun g(dir.path());
  g.start();
  std::vector<std::vector<Kept>> packs;
  std::vector<int> fulls;
  for (int image = 1; image <= 3; ++image) {
    const size_t log0 = g.log.str().size();
    g.p.units.DEBUGSW[rav::core::DEBUG_MAIN] = image == 2;  // DEBUG MAIN on the second image
    g.generate(image);
    EXPECT_EQ(g.log.str().find(" Generating reflection list for this image\n", log0) !=
                  std::string::npos,
              image == 2);
    const auto& L = g.p.block<RefList>();
    std::vector<Kept> v;
    int nfull = 0, n201 = 0;
    for (int n = 1; n <= L.NREF; ++n) {
      v.push_back({L.H[n], L.K[n], L.L[n], L.IM[n], L.IR[n], L.X[n], L.Y[n]});
      nfull += L.IM[n] == 0;
      n201 += L.IR[n] / 100 == 2;
      EXPECT_TRUE(L.IR[n] != 1 && L.IR[n] != 4 && L.IR[n] != 10);
    }
    packs.push_back(v);
    fulls.push_back(nfull);
    const std::string text = g.log.str().substr(log0);
    EXPECT_NE(text.find(rav::core::strf(" %6d Reflections generated:\n %6d Fully recorded\n %6d "
                                        "Partials\n",
                                        L.NREF, nfull, L.NREF - nfull)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" Number of partials extending over  2 to"), std::string::npos) << text;
    const auto& gp = g.p.block<GenPar>();
    EXPECT_EQ(gp.IPACKREC, gp.IPACKHEAD + 5 + L.NREF);
    EXPECT_EQ(gp.IRECLAST, gp.IPACKREC);
    EXPECT_GT(n201, 0);
  }
  if (kPython.empty()) GTEST_SKIP() << "no python3: independent reader skipped";
  const std::string out = run_python(kReader, g.file);
  std::istringstream in(out);
  std::string tag, line;
  int pack = -1;
  size_t rec = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    ls >> tag;
    if (tag == "PACK") {
      int r, id, n, nfull, nf;
      float pb, pe;
      ls >> r >> id >> n >> nfull >> pb >> pe >> nf;
      ++pack;
      rec = 0;
      ASSERT_LT(pack, 3);
      EXPECT_EQ(id, pack + 1);
      EXPECT_EQ(n, static_cast<int>(packs[pack].size()));
      EXPECT_EQ(nfull, fulls[pack]);
      EXPECT_FLOAT_EQ(pb, static_cast<float>(pack));
      EXPECT_FLOAT_EQ(pe, static_cast<float>(pack + 1));
    } else if (tag == "R") {
      int h, k, l, im, ir, z, e1, e2;
      float x, y;
      ls >> h >> k >> l >> im >> ir >> z >> x >> y;
      std::string rest;
      float a, b, c;
      ls >> a >> b >> c >> e1 >> e2;
      const Kept& want = packs[pack][rec++];
      EXPECT_EQ(std::tie(h, k, l, im, ir), std::tie(want.h, want.k, want.l, want.im, want.ir));
      EXPECT_NEAR(x, want.x, 0.01);
      EXPECT_NEAR(y, want.y, 0.01);
      EXPECT_EQ(z, 0);
      EXPECT_EQ(e1, -9999);
      EXPECT_EQ(e2, -9999);
    }
  }
  EXPECT_EQ(pack, 2);
}

// Whether a partial is too wide (status 3) is decided on the image it
// begins on: the next image keeps that decision for it whatever MAXWIDTH
// (here standing for a width refined between the images) says there, and
// decides afresh for the partials that begin on it.
TEST(Generate, TheTooWideDecisionOfAPartialIsKeptByTheNextImage) {
  predict_test::PredSetup s;
  s.eta_deg = 3.0f;  // partials over several images
  // statuses by reflection on image 2, after image 1 was predicted with
  // MAXWIDTH `first` (and, with `carry` off, image 2 alone)
  auto image2 = [&](int first, int second, bool carry) {
    suite_test::TempDir dir("gen_wide");
    GenRun g(dir.path(), s);
    g.start();
    auto& gp = g.p.block<GenPar>();
    gp.MAXWIDTH = first;
    g.generate(1);
    if (!carry) g.p.block<WidthCarry>().clear();
    gp.MAXWIDTH = second;
    g.generate(2);
    std::map<std::array<int, 3>, int> ir;
    const auto& L = g.p.block<RefList>();
    for (int n = 1; n <= L.NREF; ++n) ir[{L.H[n], L.K[n], L.L[n]}] = L.IR[n];
    return ir;
  };
  // image 1 measures partials of up to 10 images; image 2 alone would call
  // those over more than 3 images too wide
  const auto kept = image2(10, 3, true), alone = image2(10, 3, false);
  int went_on = 0, begun = 0;
  for (const auto& [hkl, code] : alone) {
    if (code != 3) continue;
    const int with_carry = kept.at(hkl);
    if (with_carry != 3) {
      ++went_on;  // begun on image 1: still measured, as part 2 or later of over 3 images
      EXPECT_GT(with_carry / 100, 3);
      EXPECT_GE(with_carry % 100, 2);
    } else {
      ++begun;
    }
  }
  EXPECT_GT(went_on, 10);
  EXPECT_GT(begun, 0);  // the partials that begin on image 2 are judged by its own limit
  // the other way: too wide on image 1, too wide on image 2 as well
  const auto wide = image2(3, 10, true), fresh = image2(3, 10, false);
  int stayed = 0;
  for (const auto& [hkl, code] : fresh)
    if (code / 100 > 3 && code % 100 >= 2 && code != 3) {
      EXPECT_EQ(wide.at(hkl), 3) << hkl[0] << " " << hkl[1] << " " << hkl[2];
      ++stayed;
    }
  EXPECT_GT(stayed, 10);
}

TEST(Generate, RefinementSpotsAreMatchedAndClosedUp) {
  suite_test::TempDir dir("gen_match");
  GenRun g(dir.path());
  g.start(1);
  // predict once without writing to learn a full and a partial in the centre
  auto& r = g.p.block<RotPar>();
  r.PHIBEG = 0, r.PHIEND = 1;
  int nff = 0;
  GENERATE(g.p, 2, 1, 1, 0, 2000, false, 0, 1, nff);
  const auto& L = g.p.block<RefList>();
  int full = 0, part = 0;
  for (int n = 1; n <= L.NREF && (full == 0 || part == 0); ++n) {
    if (std::fabs(L.X[n]) >= 2000 || std::fabs(L.Y[n]) >= 2000) continue;
    if (L.IM[n] == 0 && full == 0) full = n;
    if (L.IM[n] != 0 && part == 0) part = n;
  }
  ASSERT_GT(full, 0);
  ASSERT_GT(part, 0);
  auto& rs = g.p.block<RefineSpots>();
  rs.NRS = 3;
  // spot 1 the partial, spot 2 absent (1000 0 0), spot 3 the full
  rs.IH = {0, L.H[part], 999, L.H[full]};
  rs.IK = {0, L.K[part], 0, L.K[full]};
  rs.IL = {0, L.L[part], 0, L.L[full]};
  rs.XOBS = {0, 1.0f, 2.0f, 3.0f};
  const int hf = L.H[full], kf = L.K[full], lf = L.L[full];
  const size_t log0 = g.log.str().size();
  GENERATE(g.p, 1, 1, 1, 0, 2000, false, 0, 1, nff);
  EXPECT_EQ(nff, 1);
  const std::string text = g.log.str().substr(log0);
  EXPECT_NE(
      text.find(
          " Only  2 of the  3 reflections used in CENTRS refinement located in new\n generate "
          "file\n   1 of these are fully recorded\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("    1 Partials found in refinement list, they will be eliminated"),
            std::string::npos);
  // the full one is left, and its indices moved with it
  ASSERT_EQ(rs.NRS, 1);
  EXPECT_EQ(std::tie(rs.IH[1], rs.IK[1], rs.IL[1]), std::tie(hf, kf, lf));
  EXPECT_FLOAT_EQ(rs.XOBS[1], 3.0f);
  EXPECT_GT(rs.LINK[1], 0);
  EXPECT_EQ(L.H[rs.LINK[1]], hf);
  // mode 3: no matching, no report
  const size_t log1 = g.log.str().size();
  g.p.block<GenPar>().IPACKREC = 21;
  GENERATE(g.p, 3, 1, 1, 0, 2000, false, 0, 1, nff);
  EXPECT_EQ(g.log.str().find("CENTRS", log1), std::string::npos);
  // plenty of fully recorded reflections: FEWFULLS stays off
  EXPECT_FALSE(g.p.block<GenPar>().FEWFULLS);
}

TEST(Generate, WarningSwitchesForFewFullsAndFewTwoImagePartials) {
  suite_test::TempDir dir("gen_warn");
  GenRun g(dir.path());
  g.start(8);
  auto& gp = g.p.block<GenPar>();
  auto& w = g.p.warn;
  auto& r = g.p.block<RotPar>();
  r.PHIBEG = 0.0f;
  r.PHIEND = 1.0f;
  int nff = 0;
  GENERATE(g.p, 1, 1, 1, 0, 2000, true, 0, 0, nff);
  const auto& L = g.p.block<RefList>();
  int two = 0;
  for (int n = 1; n <= L.NREF; ++n) two += L.IR[n] / 100 == 2;
  ASSERT_GT(two, 0);
  EXPECT_FALSE(w.on[15]);
  // switch 26: fewer two-image partials than the post-refinement needs, only
  // with post-refinement; once raised it stays
  struct Case {
    int nrefpost;
    bool postref, raised;
  };
  for (const Case c : {Case{two, true, false}, Case{two + 1, false, false}, Case{two + 1, true, true},
                       Case{0, true, true}}) {
    gp.NREFPOST = c.nrefpost;
    GENERATE(g.p, 1, 1, 1, 0, 2000, c.postref, 0, 0, nff);
    EXPECT_EQ(w.on[26], c.raised) << c.nrefpost << " " << c.postref;
  }
  // switch 15 follows each generation: a mosaic spread of 3 degrees leaves
  // hardly any reflection fully recorded on a 1-degree image
  auto& o = g.p.block<Orient>();
  const float eta = o.ETA;
  for (const auto& [e, raised] : {std::pair{3.0f, true}, std::pair{0.3f, false}}) {
    o.ETA = e * 0.017453292f / 2.0f;
    GENERATE(g.p, 1, 1, 1, 0, 2000, true, 0, 0, nff);
    EXPECT_EQ(w.on[15], raised) << "mosaic " << e;
    EXPECT_EQ(gp.FEWFULLS, raised);
  }
  o.ETA = eta;
}

TEST(Findpack, FindsPacksWrapsAndReportsAMissingImage) {
  suite_test::TempDir dir("gen_find");
  GenRun g(dir.path());
  g.start();
  std::vector<int> counts;
  for (int image = 1; image <= 3; ++image) {
    g.generate(image);
    counts.push_back(g.p.block<RefList>().NREF);
  }
  auto& gp = g.p.block<GenPar>();
  auto& L = g.p.block<RefList>();
  // after the last pack, jpack = npack: the search starts at record 21
  int image = 2, nfilm = -1, jpack = 3;
  FINDPACK(g.p, image, 0, nfilm, jpack, 0, 0, 0, 3);
  EXPECT_EQ(image, 2);
  EXPECT_EQ(nfilm, 0);
  EXPECT_EQ(L.NREF, counts[1]);
  EXPECT_EQ(gp.IPACKHEAD, 21 + 5 + counts[0]);
  EXPECT_EQ(gp.IPACKREC, gp.IPACKHEAD + 5 + counts[1]);
  EXPECT_EQ(jpack, 2);
  EXPECT_FLOAT_EQ(g.p.block<RotPar>().PHIBEG, 1.0f);
  // the last pack of the list is found before the wrap
  image = 3;
  FINDPACK(g.p, image, 0, nfilm, jpack, 0, 0, 0, 3);
  EXPECT_EQ(image, 3);
  EXPECT_EQ(jpack, 3);
  // image 1 from here: a wrap to record 21
  image = 1;
  FINDPACK(g.p, image, 0, nfilm, jpack, 0, 0, 0, 3);
  EXPECT_EQ(image, 1);
  EXPECT_EQ(L.NREF, counts[0]);
  // a missing image: every pack read once after the wrap, then -1 at record 21;
  // the run state keeps the last target's values (headers are read into locals)
  image = 9;
  const size_t log0 = g.log.str().size();
  FINDPACK(g.p, image, 0, nfilm, jpack, 0, 0, 0, 3);
  EXPECT_EQ(image, -1);
  EXPECT_EQ(gp.IPACKHEAD, 21);
  EXPECT_EQ(gp.IPACKREC, 21);
  EXPECT_EQ(jpack, 0);
  EXPECT_EQ(gp.IDG, 1);
  EXPECT_FLOAT_EQ(g.p.block<RotPar>().PHIBEG, 0.0f);
  const std::string text = g.log.str().substr(log0);
  EXPECT_NE(
      text.find(" ***** ERROR ***** \n Cannot find image    9 In this GENERATE FILE\n This most "
                "commonly occurs when there are two processing jobs using\n"),
      std::string::npos)
      << text;
}

// Rewrites 16-bit word `off` of record `rec` (from 1) of the file.
void poke16(const std::filesystem::path& f, long rec, int off, std::int16_t v) {
  std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
  io.seekp((rec - 1) * 36 + off);
  io.write(reinterpret_cast<const char*>(&v), 2);
}
void poke32(const std::filesystem::path& f, long byte, std::int32_t v) {
  std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
  io.seekp(byte);
  io.write(reinterpret_cast<const char*>(&v), 4);
}

TEST(Findpack, DamagedPacksStopNamingTheFile) {
  suite_test::TempDir dir("gen_damage");
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    const char* text;
  };
  const Case cases[] = {
      {"index 1001", [](const auto& f) { poke16(f, 26, 0, 1001); },
       "Cannot store indices greater than 1000"},
      {"count beyond the list", [](const auto& f) { poke32(f, 20 * 36 + 4, 40000); },
       "claims 40000 reflections"},
      {"count beyond the file", [](const auto& f) { poke32(f, 20 * 36 + 4, 29000); },
       "run.gen claims 29000"},
  };
  for (const Case& c : cases) {
    GenRun g(dir.path());
    g.start(1);
    g.generate(1);
    g.p.block<GenFile>().close();  // reopen below so that the pokes are seen
    c.damage(g.file);
    ASSERT_TRUE(g.p.block<GenFile>().open(g.file.string(), false));
    int image = 1, nfilm = 0, jpack = 1;
    EXPECT_THROW(FINDPACK(g.p, image, 0, nfilm, jpack, 0, 0, 0, 1), rav::core::ProgramStop)
        << c.name;
    EXPECT_NE(g.log.str().find(c.text), std::string::npos) << c.name << "\n" << g.log.str();
  }
}

TEST(Wrgen, ModesZeroAndOne) {
  suite_test::TempDir dir("gen_wrgen");
  GenRun g(dir.path());
  g.start(1);
  g.generate(1, /*nooverlap=*/1);
  auto& L = g.p.block<RefList>();
  auto& gp = g.p.block<GenPar>();
  const int n = L.NREF;
  ASSERT_GT(n, 10);
  // entry 1 measured full, 2 unmeasured, 3 a three-image partial (not measured here)
  L.IR[1] = 0, L.MEASFLG[1] = 1, L.INTSUM[1] = 123456, L.SDSUM[1] = 321, L.INTPRF[1] = 654321,
  L.SDPRF[1] = 77;
  L.MEASFLG[2] = 0;
  L.IR[3] = 301, L.IM[3] = 5, L.MEASFLG[3] = 1, L.INTSUM[3] = 999;
  L.IR[4] = 202, L.MEASFLG[4] = 1, L.INTSUM[4] = -5, L.SDSUM[4] = 2;
  const std::vector<std::uint8_t> before = suite_test::read_bytes(g.file);
  // mode 1: header only, positioned after the pack, records unchanged
  WRGEN(g.p, 1, true, false);
  EXPECT_EQ(gp.IPACKREC, 21 + 5 + n);
  std::vector<std::uint8_t> after = suite_test::read_bytes(g.file);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin() + 900, before.end(), after.begin() + 900));
  RunHeader rh;
  std::memcpy(rh.bytes.data(), after.data(), 720);
  EXPECT_EQ(rh.i(73), 1);
  // mode 0 with profile-fitted values, and the integration's resolution estimate
  gp.RESEST = 0.25f;
  gp.ISIGCUT = 2.0f;
  WRGEN(g.p, 0, true, false);
  EXPECT_NE(g.log.str().find(
                " No data will be written beyond   2.00A as the mean I/sigma(I) falls below  2.00"),
            std::string::npos);
  after = suite_test::read_bytes(g.file);
  auto rec = [&](int k) {
    GenRecord r;
    std::memcpy(r.b.data(), after.data() + (21 + 5 + k - 2) * 36, 36);
    return r;
  };
  const GenRecord r1 = rec(1), r2 = rec(2), r3 = rec(3), r4 = rec(4);
  EXPECT_EQ(r1.i32(12), 123456);
  EXPECT_EQ(r1.w16(16), 321);
  EXPECT_EQ(r1.i32(24), 654321);
  EXPECT_EQ(r1.w16(28), 77);
  EXPECT_EQ(r1.w16(6), 0);
  for (const GenRecord& r : {r2, r3}) {
    EXPECT_EQ(r.i32(12), -9999);
    EXPECT_EQ(r.w16(16), -9999);
    EXPECT_EQ(r.i32(24), -9999);
    EXPECT_EQ(r.w16(28), -9999);
  }
  std::int16_t im3;
  std::memcpy(&im3, before.data() + (21 + 5 + 3 - 2) * 36 + 6, 2);
  EXPECT_EQ(r3.w16(6), im3);     // an unmeasured record keeps its IM
  EXPECT_EQ(r4.i32(12), -5);     // a two-image partial ending here is measured
  EXPECT_EQ(r1.w16(0), L.H[1]);  // indices stay
  EXPECT_EQ(gp.IPACKREC, 21 + 5 + n);
  // the same pack again without profile fitting: the summation pair is
  // written, the profile-fitted words of a measured record stay missing
  WRGEN(g.p, 0, false, false);
  after = suite_test::read_bytes(g.file);
  const GenRecord s1 = rec(1);
  EXPECT_EQ(s1.i32(12), 123456);
  EXPECT_EQ(s1.w16(16), 321);
  EXPECT_EQ(s1.i32(24), -9999);
  EXPECT_EQ(s1.w16(28), -9999);
  EXPECT_EQ(gp.IPACKREC, 21 + 5 + n);
}

TEST(Overlap2, MarksThePreviousPackOnceForADoubledEntry) {
  suite_test::TempDir dir("gen_ovl2");
  GenRun g(dir.path());
  g.start(2);
  g.generate(1, 1);
  const auto& L = g.p.block<RefList>();
  // a partial cut by the end of image 1
  int pick = 0;
  for (int n = 1; n <= L.NREF && pick == 0; ++n)
    if (L.IM[n] > 0 && L.IR[n] == 201) pick = n;
  ASSERT_GT(pick, 0);
  const int h = L.H[pick], k = L.K[pick], l = L.L[pick], im = L.IM[pick];
  const int prevhead = g.p.block<GenPar>().IPACKHEAD;
  g.generate(2, 1);
  auto& ov = g.p.block<OverlapList>();
  ov.HKLPOVL = {pack_hkl(h, k, l), pack_hkl(h, k, l), pack_hkl(999, 0, 0)};
  ov.NPOVL = 3;
  g.p.units.DEBUGSW[DEBUG_GENERATE] = 1;
  OVERLAP2(g.p, prevhead);
  EXPECT_NE(g.log.str().find(" Of the     3 overlaps,     1 have been found"), std::string::npos)
      << g.log.str();
  EXPECT_EQ(g.p.block<GenPar>().IPACKREC, g.p.block<GenPar>().IRECLAST);
  // FINDPACK reads the mark as IR 2 with IM the low byte
  int image = 1, nfilm = 0, jpack = 2;
  FINDPACK(g.p, image, 0, nfilm, jpack, 0, 0, 0, 2);
  ASSERT_EQ(image, 1);
  EXPECT_EQ(L.IR[pick], 2);
  EXPECT_EQ(L.IM[pick], im);
  int marked = 0;
  for (int n = 1; n <= L.NREF; ++n) marked += L.IR[n] == 2;
  EXPECT_EQ(marked, 1);
}

// A precession file as the outside film program makes it: run header with
// word 72 = 1, one pack in the film layout.
TEST(Precession, StartFindAndRewriteASynthesizedFile) {
  suite_test::TempDir dir("gen_prec");
  const auto file = dir / "prec.gen";
  {
    RunHeader h;
    h.set_text(0, "precession test", 80);
    h.set_text(20, "PREC0001", 8);
    h.set_r(34, 7500.0f);
    h.set_i(40, 1);
    h.set_i(41, 300);
    for (int k = 0; k < 5; ++k) h.set_i(53 + k, std::array<int, 5>{8, 9, 2, 1, 1}[k]);
    h.set_i(58, 50);
    h.set_r(62, 1.5418f);
    h.set_i(72, 1);
    PackHeader ph;
    ph.set_i(0, 1);
    ph.set_i(1, 3);
    ph.set_i(2, 3);
    ph.set_i(5, 2);
    ph.set_i(6, 111);
    ph.set_i(7, 222);
    std::vector<GenRecord> recs(3);
    for (int k = 0; k < 3; ++k) {
      GenRecord& r = recs[static_cast<size_t>(k)];
      for (int w = 0; w < 18; ++w) r.set16(2 * w, -9999);
      r.set16(0, static_cast<std::int16_t>(k + 1));
      r.set16(2, 2);
      r.set16(4, 3);
      r.set16(6, 256 * 0 + 128 + 0);
      r.set16(8, static_cast<std::int16_t>(100 * k));
      r.set16(10, static_cast<std::int16_t>(50 * k));
    }
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(h.bytes.data()), 720);
    out.write(reinterpret_cast<const char*>(ph.bytes.data()), 180);
    out.write(reinterpret_cast<const char*>(recs.data()), 3 * 36);
  }
  suite_test::write_file(dir / "PRAVELTDAT",
                         "film constants for the test\n 1.0 0.2 3.5 0.01 7.0\n 2000 1500\n");
  suite_test::ScopedEnv env("PRAVELTDAT", (dir / "PRAVELTDAT").string());
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  std::string title, ident;
  PSTART(p, file.string(), title, ident);
  EXPECT_EQ(title.substr(0, 15), "precession test");
  EXPECT_EQ(ident.size(), 40u);
  const auto b = p.block<rav::geometry::IntegrationSettings>().raster.box();
  EXPECT_EQ((std::array<int, 5>{b.NX, b.NY, b.NC, b.NRX, b.NRY}), (std::array<int, 5>{9, 9, 2, 1, 1}));
  EXPECT_EQ(p.block<ScanPar>().NREC, 2000);
  EXPECT_NE(log.str().find(" Title from RAVELT Constants file \n film constants for the test\n"),
            std::string::npos)
      << log.str();
  int wanted = 1, nfgen = 0, counter = 0;
  p.units.DEBUGSW[rav::geometry::DEBUG_PSTART] = 1;  // DEBUG PSTART: each record listed
  PFINDPACK(p, wanted, 0, nfgen, counter, 0, 0);
  p.units.DEBUGSW[rav::geometry::DEBUG_PSTART] = 0;
  EXPECT_EQ(wanted, 1);
  EXPECT_EQ(nfgen, 2);
  EXPECT_NE(log.str().find(" Reflection     3    3    2    3    200    100 -9999"), std::string::npos) << log.str();
  // the pack's film model: no constants in the header, so unit scales at right angles
  float xs = 0, ys = 0;
  PRECTOSCAN(p.block<FilmCon>(), p.block<DetPar>(), xs, ys, 200.0f, 100.0f);
  EXPECT_NEAR(xs - p.block<DetPar>().XCEN, 200.0f, 1e-3f);
  EXPECT_NEAR(ys - p.block<DetPar>().YCEN, 100.0f, 1e-3f);
  auto& L = p.block<RefList>();
  ASSERT_EQ(L.NREF, 3);
  EXPECT_FLOAT_EQ(L.X[3], 200.0f);
  // film A measured: a sum beyond 16 bits is clamped, not wrapped
  L.MEASFLG[1] = 1, L.INTSUM[1] = 40000, L.SDSUM[1] = 200;
  L.MEASFLG[2] = 1, L.INTSUM[2] = -50000, L.SDSUM[2] = 10;
  PWRGEN(p, 0, false);
  const auto bytes = suite_test::read_bytes(file);
  auto w16 = [&](int rec, int word) {
    std::int16_t v;
    std::memcpy(&v, bytes.data() + 900 + 36 * (rec - 1) + 2 * (word - 1), 2);
    return v;
  };
  EXPECT_EQ(w16(1, 7), 32767);
  EXPECT_EQ(w16(1, 8), 200);
  EXPECT_EQ(w16(2, 7), -32767);
  EXPECT_EQ(w16(3, 7), -9999);
  EXPECT_EQ(w16(1, 9), -9999);  // later films preset
  EXPECT_EQ(w16(1, 1), 1);      // indices and positions unchanged
  EXPECT_EQ(w16(3, 5), 200);
  // a pack that is not the one wanted
  p.block<GenPar>().IPACKREC = 21;
  wanted = 5;
  PFINDPACK(p, wanted, 0, nfgen, counter, 0, 0);
  EXPECT_EQ(wanted, -1);
  EXPECT_EQ(counter, 0);
  EXPECT_NE(log.str().find(" Cannot find PACK    5 In this generate file"), std::string::npos);
}

}  // namespace
