// The completeness analysis on a small merged list whose every count is
// known, the "STRATEGY => " command loop on scripted lines, and the
// oscillation-angle test on a predicted crystal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "predict_fixture.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/geometry/complete.hpp"
#include "ravelt/geometry/strategy_request.hpp"
#include "ravelt/geometry/testgen.hpp"

using namespace rav::geometry;

namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A cubic crystal of 8 A (a* = 0.125 exactly) at 1 A, measured to 2 A: the
// reflection (4, 0, 0) lies exactly on the limit, (5, 0, 0) beyond it.
struct Merged {
  rav::core::Program p;
  std::ostringstream log;
  std::istringstream in;
  std::vector<std::int16_t> store;
  std::vector<std::int32_t> ips;

  explicit Merged(const std::string& commands = "") : in(commands) {
    p.units.log = &log;
    p.units.in = &in;
    Crystal& x = p.block<Crystal>();
    x.CELL = {8, 8, 8, 90, 90, 90};
    x.RCELL = {0.125f, 0.125f, 0.125f, 90, 90, 90};
    p.block<RotPar>().WAVELENGTH = 1.0f;
    Orient& o = p.block<Orient>();
    o.DSTMAX = 0.5f;
    o.DSTMIN = 0.0f;
    StrategySegment g;
    g.start = 0.0f;
    g.end = 15.0f;
    p.block<StrategyRequest>().seg = {g};
    p.run.NSTRUN = 1;
    // the merged order: each unique record, then its generated records
    auto unique = [&](int h, int k, int l, bool acentric) {
      add(h, k, l, -999, acentric ? 1 : 0, 0);
    };
    auto gen = [&](int h, int k, int l, int phi, int sign) { add(h, k, l, 9999, phi, sign); };
    unique(1, 0, 0, true);  // a pair: phi 5 (on a pack's end: the next pack) and 12
    gen(1, 0, 0, 5, 1);
    gen(1, 0, 0, 12, 2);
    gen(1, 0, 0, 50, 1);     // outside the segments analysed
    gen(2, 2, 0, 6, 1);      // no unique record of these indices: an extra
    unique(1, 1, 0, false);  // centric: never a pair
    gen(1, 1, 0, 0, 1);
    gen(1, 1, 0, 7, 2);
    unique(1, 1, 1, true);  // one Friedel sign only: no pair
    gen(1, 1, 1, 3, 1);
    gen(1, 1, 1, 4, 1);
    unique(4, 0, 0, true);  // on the resolution limit, never predicted
    unique(5, 0, 0, true);  // beyond it: counted nowhere, nor its records
    gen(5, 0, 0, 2, 1);
    unique(0, 0, 2, true);  // observed 101 times: MULTMAX of them count
    for (int i = 0; i < 101; ++i) gen(0, 0, 2, 1, 1);
  }
  void add(int a, int b, int c, int d, int e, int f) {
    store.insert(store.end(), {static_cast<std::int16_t>(a), static_cast<std::int16_t>(b),
                               static_cast<std::int16_t>(c), static_cast<std::int16_t>(d),
                               static_cast<std::int16_t>(e), static_cast<std::int16_t>(f)});
    ips.push_back(static_cast<std::int32_t>(ips.size() + 1));
  }
  MergedList list() const { return {store, static_cast<long>(ips.size()), ips}; }
  bool logged(const std::string& s) const { return has(log.str(), s); }
};

}  // namespace

// With the COMP debug switch the first reflections of the walk are listed
// (as many as its print level): their packs and the cumulative pack ranges
// whose multiplicity counts they enter.
TEST(CompleteAnalysis, DebugListingOfTheFirstReflections) {
  Merged m;
  m.p.units.DEBUGSW[DEBUG_COMPLETE] = 1;
  m.p.units.DEBUGLEVEL[DEBUG_COMPLETE] = 2;
  StrategyCounts c;
  analyse_segments(m.p, m.list(), {{0, 15, 5, 1, 0}}, false, c);
  const std::string l = m.log.str();
  EXPECT_TRUE(has(l, " The following predicted reflections will be included in the analysis"));
  EXPECT_TRUE(has(l, "     3 Packs generated in TOTAL"));
  // (1, 0, 0) at phi 5 and 12: packs 2 and 3, entering the ranges 1-2 and 1-3
  EXPECT_TRUE(has(l, " Refl    1    0    0 Mult,Ipack   2    2 Ndiffpack,Nmult   2   2\n"
                     " Jpack    2    3\n"))
      << l;
  EXPECT_TRUE(has(l, " Next record read:      1     0     0  9999    12     2\n"
                     " Next record read:      1     0     0  9999    50     1\n"
                     " Next record read:      2     2     0  9999     6     1\n"
                     " EXTRA REFLECTION      2     2     0\n"
                     " Next record read:      1     1     0  -999     0     0\n"
                     " Set up NTIMES for pack    2\n Set up NTIMES for pack    3\n Refl    1    0    0"))
      << l;
  // (1, 1, 0) at phi 0 and 7: packs 1 and 2, the ranges 1, 1-2 and 1-3
  EXPECT_TRUE(has(l, " Set up NTIMES for pack    1\n Set up NTIMES for pack    2\n"
                     " Set up NTIMES for pack    3\n Refl    1    1    0"));
  // the print level lists two reflections
  EXPECT_FALSE(has(l, " Refl    1    1    1"));
  EXPECT_EQ(occurrences(l, "Set up NTIMES"), 5);
}

TEST(CompleteAnalysis, CountsOfAKnownList) {
  Merged m;
  StrategyCounts c;
  analyse_segments(m.p, m.list(), {{0, 15, 5, 1, 0}}, false, c);
  EXPECT_EQ(c.packs.size(), 3u);
  EXPECT_EQ(c.nuniq, 5);  // (5, 0, 0) is rejected
  EXPECT_EQ(c.nacen, 4);
  EXPECT_EQ(c.npred, 4);  // (4, 0, 0) is not predicted
  EXPECT_EQ(c.nobs, 2 + 2 + 2 + MULTMAX);
  EXPECT_EQ(c.nanom, 1);
  EXPECT_EQ(c.nextra, 1);
  EXPECT_EQ(c.obs_pack, (std::vector<long>{1 + 2 + MULTMAX, 2, 1}));
  EXPECT_EQ(c.newpred_pack, (std::vector<long>{3, 1, 0}));
  // reflections seen once, twice ... within packs 1, 1-2 and 1-3
  auto mult = [&](size_t pack, int m_) { return c.ntimes[pack][static_cast<size_t>(m_)]; };
  EXPECT_EQ(std::make_tuple(mult(0, 1), mult(0, 2), mult(0, MULTMAX)), std::make_tuple(1, 1, 1));
  EXPECT_EQ(std::make_tuple(mult(1, 1), mult(1, 2), mult(1, MULTMAX)), std::make_tuple(1, 2, 1));
  EXPECT_EQ(std::make_tuple(mult(2, 1), mult(2, 2), mult(2, MULTMAX)), std::make_tuple(0, 3, 1));
  EXPECT_EQ(c.maxmult, MULTMAX);
  EXPECT_DOUBLE_EQ(c.completeness(), 80.0);
  EXPECT_DOUBLE_EQ(c.anomalous(), 25.0);
  // the limit's bin is the last one
  EXPECT_EQ(c.uniq_bin[NBINS - 1], 1);
  EXPECT_TRUE(m.logged(" Rejected sinthl limits   -999     5     0     0"));
  EXPECT_TRUE(m.logged(" EXTRA REFLECTION      2     2     0"));
  // past MULTMAX: the message once, the counting goes on, and it is said
  EXPECT_EQ(occurrences(m.log.str(), "There are more than 100 observations of a reflection."), 1);
  EXPECT_TRUE(m.logged(" *** The analysis goes on with what was counted within these limits"));
  EXPECT_TRUE(c.capped);
  print_full_statistics(m.p, c);
  const std::string l = m.log.str();
  EXPECT_TRUE(has(l,
                  " These segments contain    106 predicted reflections and      4 unique "
                  "reflections\n This is  80.0 percent of the unique data for this spacegroup."))
      << l;
  EXPECT_TRUE(has(l,
                  " Angle                 0. to    5.     5. to   10.    10. to   15.\n"
                  " Number                        103               2               1\n"
                  " Number unique                   3               4               4\n"
                  " %age unique                  60.0            80.0            80.0\n"))
      << l;
  EXPECT_TRUE(has(l, "  2.00              1                       0                 0.0\n")) << l;
  EXPECT_FALSE(c.held);  // the full statistics clear the counts
}

TEST(CompleteAnalysis, PackLimitStopsTheCountingAndSaysSo) {
  Merged m;
  StrategyCounts c;
  analyse_segments(m.p, m.list(), {{0, 1001, 1, 1, 0}}, false, c);
  EXPECT_EQ(c.packs.size(), static_cast<size_t>(MAXPAX));
  EXPECT_TRUE(m.logged("** ERROR, Number of Packs Exceeds Parameter MAXPAX (1000)"));
  EXPECT_TRUE(m.logged(" The analysis goes on with the first 1000 packs"));
  EXPECT_EQ(c.npred, 4);
}

TEST(CompleteLoop, CommandsAndTheirMessages) {
  std::string lines =
      "STATS\n"
      "START 0 END 20\n"  // past the generated segment
      "START 0 END 15\n"
      "GO\n"
      "STATS\n"
      "STATS\n"  // the first cleared the counts
      "START 0 END 15 WIDTH 3\n"
      "DEBUG\n"
      "FROB\n"
      "TESTGEN START 0 END 60 OVERLAP 3 FOO 2\n"  // refused whole: the settings stay
      "TESTGEN START 0.5 END 90\n"
      "AUTO SIZE";
  for (int i = 0; i < 101; ++i) lines += i % 30 == 29 ? " 1 &\n" : " 1";  // continued records
  lines += "\nAUTO SEGMENTS 2 SIZE 5\nAUTO ROTATION 10 SEGMENTS 1\n";
  Merged m(lines);
  COMPLETE(m.p, m.store, static_cast<long>(m.ips.size()), m.ips);
  const std::string l = m.log.str();
  EXPECT_TRUE(has(l, " ===> STATS\n No reflections have been predicted !!\n")) << l;
  EXPECT_TRUE(has(l,
                  " ===> START 0 END 20\n ***** ERROR *****\n Cannot match this rotation range "
                  "with any of the generated segments"));
  EXPECT_TRUE(has(l,
                  " These segments contain  80.0% of the unique data.\n Type \"STATS\" for full "
                  "statistics"));
  EXPECT_EQ(occurrences(l, "This is  80.0 percent of the unique data"), 1);
  EXPECT_EQ(occurrences(l, "No reflections have been predicted !!"), 2);
  EXPECT_TRUE(has(l,
                  " ********** Sub-keyword NOT Recognised: WIDTH\n *** Because there was an input "
                  "error, the whole line has been ignored ***"));
  EXPECT_EQ(m.p.units.DEBUGSW[DEBUG_COMPLETE], 1);
  EXPECT_TRUE(has(l, " ********** Keyword NOT Recognised: FROB"));
  EXPECT_TRUE(has(l, "At most 100 segment sizes can be given (MAXSIZES)"));
  EXPECT_TRUE(has(l, " Phi values and step must be integers, nearest integer    1 taken"));
  EXPECT_TRUE(has(l, " Testing phi values from    0.5 to   90.0 in steps of   5.0 degrees."));
  EXPECT_TRUE(has(l, "less than  0.0% overlapped"));  // OVERLAP 3 of the refused line not kept
  EXPECT_TRUE(has(l, " If SIZEs of segments are given, they must be given for all  2 segments"));
  // the end of the input: only the overlap warning; ROTATION and NSEGAUTO kept
  const auto& st = m.p.block<StrategyRequest>();
  EXPECT_EQ(st.ROTATION, 10);
  EXPECT_EQ(st.NSEGAUTO, 1);
  EXPECT_TRUE(has(l, "and no reflections are lost due to unmatched partials.\n"));
  EXPECT_FALSE(m.p.run.STRATEGY);
}

TEST(CompleteLoop, SegmentsNeedARunOfTwoAndStopAtTheLimit) {
  Merged two("START 10 END 20\nSTART 5 END 10 RUN 1\nGO\nEXIT\n");
  two.p.run.NSTRUN = 2;
  two.p.block<StrategyRequest>().ROTATION = 30;
  COMPLETE(two.p, two.store, static_cast<long>(two.ips.size()), two.ips);
  EXPECT_TRUE(two.logged(" Must specify the RUN number for this phi range"));
  EXPECT_TRUE(two.logged(" From phi=    5.0 to   10.0 tabulating statistics"));
  EXPECT_EQ(two.p.block<StrategyRequest>().ROTATION, 0);  // EXIT resets the automatic search
  std::string lines;
  for (int i = 0; i < 101; ++i) lines += "START 0 END 15\n";
  lines += "RUN 1\nGO\nEXIT\n";
  Merged many(lines);
  COMPLETE(many.p, many.store, static_cast<long>(many.ips.size()), many.ips);
  EXPECT_EQ(occurrences(many.log.str(), " Only  100 segments allowed in STRATEGY option"), 2);
  EXPECT_EQ(occurrences(many.log.str(), " From phi=    0.0 to   15.0"), MAXSTRAT);
}

TEST(CompleteLoop, AutomaticSearchKeepsTheFirstBestPlacement) {
  // 5-degree segments inside 0..15: 0-5 holds 3 of the 5, 5-10 two and 10-15 one
  Merged m("AUTO ROTATION 5 SEGMENTS 1\nGO\nEXIT\n");
  COMPLETE(m.p, m.store, static_cast<long>(m.ips.size()), m.ips);
  EXPECT_TRUE(m.logged(" Checking completeness of data"));
  EXPECT_TRUE(
      m.logged(" Optimum rotation gives  60.0% of unique data\n This corresponds to the "
               "following rotation range(s):\n From    0.0 to    5.0 degrees"))
      << m.log.str();
  // equal placements: 5-10 and 10-15 tie; a two-segment search of 5 + 5
  // finds 0-5 with 5-10 (the first of the best)
  Merged two("AUTO ROTATION 10 SEGMENTS 2\nGO\nEXIT\n");
  COMPLETE(two.p, two.store, static_cast<long>(two.ips.size()), two.ips);
  EXPECT_TRUE(
      two.logged(" Testing to find the best combination of phi values for the  2 segments"));
  EXPECT_TRUE(two.logged(" From    0.0 to    5.0 degrees\n From    5.0 to   10.0 degrees"))
      << two.log.str();
}

// ---- TESTGEN ----

namespace {

// The prediction fixture's crystal (78 x 78 x 37 A to 1.3 A at 100 mm) with
// a 0.3-degree mosaic spread and 0.6 mm spot separation.
struct Testgen {
  rav::core::Program p;
  std::ostringstream log;
  explicit Testgen(float start, float end, float step) {
    predict_test::PredSetup s;
    s.eta_deg = 0.3f;
    predict_test::configure(p, log, s);
    auto& sc = p.block<ScanPar>();
    sc.MINDTX = sc.MINDTY = 60;
    auto& t = p.block<TestgenRequest>();
    t.start = start;
    t.end = end;
    t.step = step;
  }
  TestgenRequest& req() { return p.block<TestgenRequest>(); }
  std::string run() {
    log.str("");
    TESTGEN(p);
    return log.str();
  }
};

// The overlap percentage of a fixed-angle line.
double overlaps_of(const std::string& l) {
  std::smatch m;
  const std::regex re("overlaps \\( *([0-9.]+)%\\)");
  return std::regex_search(l, m, re) ? std::stod(m[1]) : -1.0;
}

}  // namespace

TEST(Testgen, OverlapsGrowWithTheOscillationAngle) {
  Testgen t(0, 0, 5);
  double last = -1.0;
  for (float a : {0.3f, 0.6f, 1.2f, 2.4f}) {
    t.req().angle = a;
    const std::string l = t.run();
    const double pct = overlaps_of(l);
    ASSERT_GE(pct, 0.0) << l;
    EXPECT_GE(pct, last) << "angle " << a;
    last = pct;
    EXPECT_TRUE(has(l, "The overlap depends critically on the estimates of mosaic spread"));
  }
  EXPECT_GT(last, 0.0);
  EXPECT_EQ(t.p.block<RefList>().NREF, 0);  // the list is left empty
}

TEST(Testgen, PlanJoinsEqualAnglesAndTheSearchLimits) {
  // every test records 1 degree: one line of 15 images
  Testgen fixed(0, 15, 5);
  fixed.req().MINOSC = fixed.req().MAXOSC = 1.0f;
  const std::string l = fixed.run();
  EXPECT_TRUE(has(l,
                  "Phi start  Phi end   no of images  oscillation angle  %age overlaps %age fulls\n"
                  "    0.0      15.0            15           1.00"))
      << l;
  EXPECT_EQ(occurrences(l, "           1.00"), 1);
  // overlaps never above the limit: the angle widens up to MAXOSC
  Testgen wide(0, 10, 5);
  wide.req().overlap = 100.0f;
  wide.req().MAXOSC = 2.0f;
  EXPECT_TRUE(has(wide.run(), "           2.00"));
  // a limit of no overlap that cannot be met: MINOSC with its message
  Testgen tight(0, 5, 5);
  tight.p.block<ScanPar>().MINDTX = tight.p.block<ScanPar>().MINDTY = 400;
  tight.req().MINOSC = 0.5f;
  EXPECT_TRUE(has(tight.run(), "Either change the minimum allowed oscillation angle ( MINOSC)"));
}

TEST(Testgen, TestCountAndTheRefusals) {
  // 301 test angles; a range beyond the integers (found by fuzzing) is as many
  for (float end : {1500.0f, 1e13f}) {
    Testgen many(0, end, 5);
    EXPECT_TRUE(has(many.run(), " Too many tests (Max 300). Either decrease the phi range")) << end;
  }
  Testgen none(0, 60, 5);
  none.p.block<ScanPar>().MINDTY = 0;
  const std::string l = none.run();
  EXPECT_TRUE(has(l, " Current values for minimum spot separation are not reasonable"));
  EXPECT_FALSE(has(l, "Suggested data collection"));
  struct Row {
    float osc;
    bool narrowing;
    float step;
  } rows[] = {{1.3f, true, 0.1f},  {2.6f, false, 0.2f}, {0.4f, true, 0.05f},
              {0.5f, true, 0.05f}, {0.5f, false, 0.1f}, {0.8f, false, 0.1f}};
  for (const Row& r : rows) EXPECT_FLOAT_EQ(osc_step(r.osc, r.narrowing), r.step) << r.osc;
}

namespace {

// The Ewald crossings of a cubic lattice of edge a between phi `from` and
// `upto`, computed apart from the prediction. At phi 0 the cubic axes lie
// along the laboratory axes, turned by `tilt` about the axis across the beam
// and the spindle; r = lambda (h, k, l) / a turned about the spindle meets
// the sphere where r_beam = -|r|^2 / 2, and a flat detector at distance D
// records it at D (r_across, r_spindle) / (1 + r_beam). The lattice is then
// symmetric about the plane of beam and spindle, so the sense of rotation
// does not matter.
struct Crossing {
  double phi, y, z;
};

std::vector<Crossing> cubic_crossings(double a, double tilt, double dmin, double D, double from,
                                      double upto) {
  std::vector<Crossing> out;
  const int m = static_cast<int>(a / dmin) + 1;
  const double lim = 1.0 / (dmin * dmin);  // lambda 1
  const double ct = std::cos(tilt * M_PI / 180.0), st = std::sin(tilt * M_PI / 180.0);
  for (int h = -m; h <= m; ++h)
    for (int k = -m; k <= m; ++k)
      for (int l = -m; l <= m; ++l) {
        const double x = (ct * h + st * l) / a, y = k / a, z = (ct * l - st * h) / a;
        const double d2 = x * x + y * y + z * z;
        if (d2 == 0.0 || d2 > lim) continue;
        const double rho = std::hypot(x, y), c = -d2 / (2.0 * rho);
        if (std::fabs(c) >= 1.0) continue;
        const double A = std::acos(c), alpha = std::atan2(y, x);
        for (double s : {1.0, -1.0}) {
          const double phi = std::remainder(s * A - alpha, 2.0 * M_PI) * 180.0 / M_PI;
          if (phi < from || phi > upto) continue;
          const double across = s * rho * std::sin(A), beam = rho * c;
          out.push_back({phi, D * across / (1.0 + beam), D * z / (1.0 + beam)});
        }
      }
  std::sort(out.begin(), out.end(),
            [](const Crossing& p, const Crossing& q) { return p.phi < q.phi; });
  return out;
}

// The angle (from the first crossing) at which a spot first lies closer than
// `sep` to one recorded before it.
double first_overlap(const std::vector<Crossing>& c, double sep) {
  for (size_t i = 0; i < c.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (std::hypot(c[i].y - c[j].y, c[i].z - c[j].z) < sep) return c[i].phi;
  return 1e9;
}

// The crossings and how many of them lie closer than `sep` to another.
std::pair<int, int> recorded_and_overlapped(const std::vector<Crossing>& c, double sep) {
  int over = 0;
  for (const Crossing& p : c)
    for (const Crossing& q : c)
      if (&p != &q && std::hypot(p.y - q.y, p.z - q.z) < sep) {
        ++over;
        break;
      }
  return {static_cast<int>(c.size()), over};
}

}  // namespace

// The largest oscillation angle without overlaps, from the cell: cubic cells
// measured to 2.5 A at 100 mm with 0.6 mm spot separation and a perfect
// crystal. The lattice alone gives the angle at which two spots first come
// closer than the separation (near d min / a, the lunes of neighbouring
// planes meeting); the search starts at d min / a to a tenth of a degree and
// steps by 0.1, so it must record the last step below that angle: reached by
// narrowing (two tilted cells) and by widening and stepping back (the cell
// on the laboratory axes). A reflection within its rocking width of the
// image's start counts on the image, so the lattice's answer is taken with
// crossings from -0.02 and from +0.02 degrees and must agree. The fixed-angle
// report one step wider gives counts inside the same bracket.
TEST(Testgen, LargestAngleWithoutOverlapsFromTheCell) {
  const double dmin = 2.5, D = 10000.0, sep = 60.0, slack = 0.02;  // 10-micrometre units
  struct Row {
    double a, tilt;
  } rows[] = {{109.5, 7.3}, {112.4, 7.3}, {95.0, 0.0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "a " << r.a << " tilt " << r.tilt);
    const double init = std::round(10.0 * dmin / r.a * 180.0 / M_PI) / 10.0;
    auto answer = [&](double from) {
      const double first = first_overlap(cubic_crossings(r.a, r.tilt, dmin, D, from, 2.0), sep);
      double best = 0.5;  // MINOSC
      for (int k = -7; k <= 7; ++k)
        if (const double osc = init + 0.1 * k; osc < first - 0.01 && osc <= 1.9)
          best = std::max(best, osc);
      EXPECT_GT(std::fabs(first - best - 0.1), 0.01) << "a step too close to the first overlap";
      return best;
    };
    const double expect = answer(-slack);
    ASSERT_EQ(expect, answer(slack));
    predict_test::PredSetup s;
    const auto fa = static_cast<float>(r.a);
    s.cell = {fa, fa, fa, 90, 90, 90};
    s.isys = 7;
    s.dmin = 2.5f;
    s.eta_deg = 0.001f;
    s.div_deg = 0.0f;
    s.miss = {0.0f, static_cast<float>(r.tilt), 0.0f};
    rav::core::Program p;
    std::ostringstream log;
    predict_test::configure(p, log, s);
    p.block<ScanPar>().MINDTX = p.block<ScanPar>().MINDTY = 60;
    auto& t = p.block<TestgenRequest>();
    t.start = 0.0f;
    t.end = 5.0f;
    t.step = 5.0f;
    t.MINOSC = 0.5f;
    t.MAXOSC = 1.9f;
    log.str("");
    TESTGEN(p);
    const std::string l = log.str();
    const auto head = l.find("%age overlaps %age fulls\n");
    ASSERT_NE(head, std::string::npos) << l;
    float start = -1, end = -1, osc = -1, pctovl = -1, pctfull = -1;
    int images = -1;
    ASSERT_EQ(std::sscanf(l.c_str() + head + 25, "%f%f%d%f%f%f", &start, &end, &images, &osc,
                          &pctovl, &pctfull),
              6)
        << l;
    EXPECT_NEAR(osc, expect, 1e-3) << l;
    EXPECT_EQ(pctovl, 0.0f);
    EXPECT_GT(pctfull, 95.0f);
    // the plan's one line: the images to cover START to END, one more where
    // the nearest whole number of them would stop short of END
    int nimg = static_cast<int>(std::lround(5.0 / expect));
    if (nimg * expect < 5.0) ++nimg;
    EXPECT_EQ(images, nimg);
    EXPECT_NEAR(end, images * expect, 1e-3);
    // one step wider, at the fixed angle
    const double wider = expect + 0.1;
    t.angle = static_cast<float>(wider);
    log.str("");
    TESTGEN(p);
    const auto [n_in, over_in] =
        recorded_and_overlapped(cubic_crossings(r.a, r.tilt, dmin, D, slack, wider - slack), sep);
    const auto [n_out, over_out] =
        recorded_and_overlapped(cubic_crossings(r.a, r.tilt, dmin, D, -slack, wider + slack), sep);
    int total = -1, fulls = -1, overlaps = -1;
    const auto at = log.str().find(" Total");
    ASSERT_NE(at, std::string::npos) << log.str();
    ASSERT_EQ(
        std::sscanf(log.str().c_str() + at, " Total%d :%d fulls%d", &total, &fulls, &overlaps), 3);
    EXPECT_GT(over_in, 0);
    EXPECT_GE(total, n_in);
    EXPECT_LE(total, n_out);
    EXPECT_GE(overlaps, over_in);
    EXPECT_LE(overlaps, over_out);
  }
}

// START 0, END 60, STEP 5 tests 13 angles, 0 to 60; a step that is not
// whole is taken to its nearest integer for the angles and their count
// alike (2.5: every 3 degrees to 60; 0.3: one test); an image whose
// reflections would overfill the reflection list ends the tests with the
// advice to lower MAXOSC, and leaves the list empty.
TEST(Testgen, TestAnglesFromStartToEndAndAFullReflectionList) {
  struct Row {
    float step;
    int tests;
    const char* last;
  } rows[] = {{5.0f, 13, " Phi start   60.0 end   60.5 Total"},
              {2.5f, 21, " Phi start   60.0 end   60.5 Total"},
              {0.3f, 1, " Phi start    0.0 end    0.5 Total"}};
  for (const Row& r : rows) {
    Testgen t(0, 60, r.step);
    t.req().angle = 0.5f;
    const std::string l = t.run();
    EXPECT_EQ(occurrences(l, " Phi start"), r.tests) << l;
    EXPECT_TRUE(has(l, " Phi start    0.0 end    0.5 Total")) << r.step;
    EXPECT_TRUE(has(l, r.last)) << r.step;
  }
  Testgen big(0, 10, 5);
  big.p.block<Crystal>().CELL = {150, 150, 150, 90, 90, 90};
  ORISET(big.p, 0, 1, 1, 1);
  big.req().angle = 5.0f;
  const std::string e = big.run();
  EXPECT_TRUE(has(e,
                  " *** ERROR ***\n In testing an oscillation angle of  5.00 more than 30000\n"
                  " reflections would need to be generated.\n"
                  " If you really need to test this many reflections change the\n"
                  " parameter NREFLS with a global edit and recompile the program.\n"
                  " Otherwise, limit the maximum angle to be tested with keyword MAXOSC\n"
                  " eg TESTGEN START 0 END 60 OVERLAP 5 MAXOSC 4\n"))
      << e;
  EXPECT_EQ(occurrences(e, " Phi start"), 0);
  EXPECT_EQ(big.p.block<RefList>().NREF, 0);
}

// The plan joins equal angles although the steps that led to them leave
// them a few bits apart, and starts a new line where the angle changes.
TEST(Testgen, PlanLinesFromTheRecordedAngles) {
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  auto& t = p.block<TestgenRequest>();
  t.start = 0.0f;
  t.end = 15.0f;
  const float drifted = 0.8f + 5 * 0.1f - 5 * 0.1f;  // 0.79999995 in single precision
  print_testgen_plan(p, {{0.8f, 0, 90}, {drifted, 0, 90}, {0.8f, 0, 90}, {0.8f, 0, 90}}, 0, 5);
  EXPECT_TRUE(has(log.str(), "%age fulls\n    0.0      15.2            19           0.80"))
      << log.str();
  EXPECT_EQ(occurrences(log.str(), "0.80"), 1);
  log.str("");
  print_testgen_plan(p, {{1.0f, 2, 80}, {1.0f, 2, 80}, {0.5f, 1, 90}, {0.5f, 1, 90}}, 0, 5);
  EXPECT_TRUE(has(log.str(),
                  "    0.0      10.0            10           1.00             2.0          80.0\n"
                  "   10.0      15.0            10           0.50             1.0          90.0\n"))
      << log.str();
}
