// FIDUS on a synthetic scanned film: 1000 x 1000 pixels of 0.1 mm, a
// Poisson background of 20, three fiducial marks (Gaussian spots) about a
// film centre moved off the middle of the scan and turned by half a degree,
// and the shadow of the direct beam at known camera constants.
#include "ravelt/geometry/fidus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/pel.hpp"

using namespace rav::geometry;

namespace {

constexpr int kSize = 1000;
constexpr double kPixel = 0.1;        // mm
constexpr double kP = 0.01 / kPixel;  // pixels per 10 micrometres
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Positions in 10-micrometre units; stripe r, pixel j centred on r / P, j / P.
struct Film {
  double xc = 5034.0, yc = 4972.0;  // the film centre (the scan's middle is 5000, 5000)
  double omega = 0.5;               // its rotation, degrees
  double ccx = 150.0, ccy = -80.0;  // the direct beam from the film centre
  // nominal fiducial positions from the film centre: X of 1..3, then Y
  std::array<int, 6> fidpos{-3000, -3000, 3000, 3000, -3000, -3000};
  // where fiducial i (1..3) lies on the scan
  std::array<double, 2> fiducial(int i) const {
    const double x = fidpos[static_cast<std::size_t>(i - 1)],
                 y = fidpos[static_cast<std::size_t>(i + 2)];
    const double c = std::cos(omega * kDeg), s = std::sin(omega * kDeg);
    return {xc + c * x - s * y, yc + s * x + c * y};
  }
};

struct FilmScan {
  rav::core::Program p;
  std::ostringstream log;
  std::vector<double> od = std::vector<double>(static_cast<std::size_t>(kSize) * kSize, 20.0);
  Film film;
  FilmScan() {
    p.units.log = &log;
    auto& sc = p.block<ScanPar>();
    sc.NREC = sc.IYLEN = kSize;
    sc.PIXEL = static_cast<float>(kPixel);
    sc.FACT = static_cast<float>(kP);
    auto& d = p.block<rav::core::RunDerived>();
    d.FIDHALF = 500;      // FIDUCIAL SEARCH 10 (mm)
    d.FIDBEAMHALF = 100;  // FIDUCIAL BEAM 2
    d.FIDPOS = film.fidpos;
    auto& f = p.block<FilmCon>();
    f.NFID = 3;
    f.CCX[0] = 140;  // the camera constants known to 0.1 mm
    f.CCY[0] = -70;
  }
  // A spot of peak `height` and width sigma pixels at a position (10 micrometres).
  void spot(const std::array<double, 2>& at, double height, double sigma) {
    const double x0 = at[0] * kP, y0 = at[1] * kP;
    for (int r = static_cast<int>(x0) - 12; r <= static_cast<int>(x0) + 12; ++r)
      for (int j = static_cast<int>(y0) - 12; j <= static_cast<int>(y0) + 12; ++j) {
        if (r < 1 || r > kSize || j < 1 || j > kSize) continue;
        const double d2 = (r - x0) * (r - x0) + (j - y0) * (j - y0);
        od[static_cast<std::size_t>(r - 1) * kSize + static_cast<std::size_t>(j - 1)] +=
            height * std::exp(-d2 / (2 * sigma * sigma));
      }
  }
  void marks_and_beam() {
    for (int i = 1; i <= 3; ++i) spot(film.fiducial(i), 800.0, 2.0);
    spot({film.xc + film.ccx, film.yc + film.ccy}, 600.0, 1.5);
  }
  // The scan into the pixel store with Poisson noise.
  void load() {
    auto& pel = p.block<rav::images::ImageState>().pel;
    pel.NREC = pel.IYLEN = kSize;
    pel.reserve_slots(1);
    std::mt19937 rng(5);
    for (std::size_t k = 0; k < od.size(); ++k)
      pel.IJBA[k] = rav::images::raw_to_word(
          static_cast<std::uint16_t>(std::poisson_distribution<int>(od[k])(rng)));
  }
  int fidus(int threshold = 200) {
    load();
    int nfound = 0, thresh = threshold;
    FIDUS(p, nfound, thresh, true);
    EXPECT_EQ(thresh, threshold);  // a retry's threshold does not outlive it
    return nfound;
  }
  double number_after(const std::string& label) const {
    const std::string s = log.str();
    const auto at = s.find(label);
    return at == std::string::npos ? -1e9 : std::atof(s.c_str() + at + label.size());
  }
};

}  // namespace

TEST(Fidus, FilmCentreRotationAndCameraConstantsFromTheMarksAndTheBeam) {
  FilmScan s;
  s.marks_and_beam();
  EXPECT_EQ(s.fidus(), 3);
  const auto& f = s.p.block<FilmCon>();
  EXPECT_NEAR(f.XCENF, s.film.xc, 2.0);  // 0.02 mm
  EXPECT_NEAR(f.YCENF, s.film.yc, 2.0);
  EXPECT_NEAR(f.OMEGAF / kDeg, s.film.omega, 0.05);
  EXPECT_NEAR(f.CCX[0], s.film.ccx, 2.0);
  EXPECT_NEAR(f.CCY[0], s.film.ccy, 2.0);
  const std::string log = s.log.str();
  EXPECT_NE(log.find("    FIDUS NO.  X       Y       DX      DY   NO. POINTS"), std::string::npos)
      << log;
  EXPECT_NEAR(s.number_after(" Camera constants CCX:"), s.film.ccx * 0.01, 0.02);
  EXPECT_NEAR(s.number_after(" CCY="), s.film.ccy * 0.01, 0.02);
  // the beam in mm from the scanner origin
  const auto at = log.find(" Direct beam position located by search: ");
  ASSERT_NE(at, std::string::npos) << log;
  double bx = 0, by = 0;
  std::istringstream(log.substr(at + 42)) >> bx >> by;
  EXPECT_NEAR(bx, (s.film.xc + s.film.ccx) * 0.01, 0.05);  // printed to 0.1 mm
  EXPECT_NEAR(by, (s.film.yc + s.film.ccy) * 0.01, 0.05);
}

TEST(Fidus, ThresholdRetryScratchesAndMissingMarks) {
  {
    // marks fainter than the threshold: found again at mean + 5 sigma
    FilmScan s;
    for (int i = 1; i <= 3; ++i) s.spot(s.film.fiducial(i), 150.0, 2.0);
    EXPECT_EQ(s.fidus(), 3);
    EXPECT_NE(s.log.str().find(" ** FIDUCIAL 1 NOT FOUND, Repeat search with threshold at "),
              std::string::npos);
    EXPECT_NEAR(s.p.block<FilmCon>().XCENF, s.film.xc, 2.0);
  }
  {
    // fiducial 2 missing and a bright band 9.1 mm wide in its box (runs wider
    // than 7.5 mm are no mark): the box's mean + 5 sigma is above the
    // threshold, so the search gives up at once; the film centre stays where
    // the search started and the beam is not searched
    FilmScan s;
    s.spot(s.film.fiducial(1), 800.0, 2.0);
    s.spot(s.film.fiducial(3), 800.0, 2.0);
    s.spot({s.film.xc + s.film.ccx, s.film.yc + s.film.ccy}, 600.0, 1.5);
    const auto f2 = s.film.fiducial(2);
    const int r0 = static_cast<int>(f2[0] * kP) - 10, j0 = static_cast<int>(f2[1] * kP);
    for (int r = r0; r < r0 + 40; ++r)
      for (int j = j0 - 45; j <= j0 + 45; ++j)
        s.od[static_cast<std::size_t>(r - 1) * kSize + (j - 1)] = 1000.0;
    EXPECT_EQ(s.fidus(), 2);
    EXPECT_NE(s.log.str().find(" ** FIDUCIAL 2 NOT FOUND even though threshold of    200"),
              std::string::npos)
        << s.log.str();
    EXPECT_EQ(s.p.block<FilmCon>().XCENF, 5000.0f);
    EXPECT_EQ(s.p.block<FilmCon>().CCX[0], 140);
    EXPECT_EQ(s.log.str().find(" Direct beam position located"), std::string::npos);
  }
  {
    // NFID 0 searches one fiducial, at the film centre itself
    FilmScan s;
    s.p.block<FilmCon>().NFID = 0;
    s.p.block<rav::core::RunDerived>().FIDPOS = {};
    s.p.block<rav::core::RunDerived>().FIDBEAMHALF = 0;
    s.spot({5020.0, 4990.0}, 800.0, 2.0);
    EXPECT_EQ(s.fidus(), 1);
    EXPECT_EQ(s.p.block<FilmCon>().NFID, 1);
  }
}

TEST(Fidus, SearchBoxesAtTheEdgesOfTheScan) {
  {
    // a beam box reaching past the last stripe is clipped to the scan
    FilmScan s;
    s.film.ccx = 4940.0;  // the beam 0.3 mm inside the last stripe
    s.p.block<FilmCon>().CCX[0] = 4950;
    s.marks_and_beam();
    EXPECT_EQ(s.fidus(), 3);
    EXPECT_NEAR(s.p.block<FilmCon>().CCX[0], s.film.ccx, 2.0);
  }
  {
    // a beam box wholly outside the scan is refused and changes nothing
    FilmScan s;
    s.p.block<FilmCon>().CCX[0] = 6000;
    s.marks_and_beam();
    EXPECT_EQ(s.fidus(), 3);
    EXPECT_EQ(s.p.block<FilmCon>().CCX[0], 6000);
    EXPECT_NE(s.log.str().find(" ** The direct beam search box lies wholly outside the image"),
              std::string::npos);
  }
  {
    // a fiducial box outside the scan stops the run, the image counted
    FilmScan s;
    s.p.block<rav::core::RunDerived>().FIDPOS[0] = -4800;
    s.marks_and_beam();
    EXPECT_THROW(s.fidus(), rav::core::ProgramStop);
    EXPECT_EQ(s.p.units.NREJECT, 1);
    EXPECT_NE(
        s.log.str().find(" Fiducial boxes extend outside scanned film area. PIXEL Coords are"),
        std::string::npos);
  }
}

TEST(Fidus, AMarkIsTheFirstFromTheOuterSideAndNotOnTheFirstStripe) {
  FilmScan s;
  // two marks in one box (stripes 101..201, scanned upwards): the one nearer
  // the outer side (lower stripes) wins; a mark touching the first stripe
  // does not count
  s.spot({1300.0, 1500.0}, 800.0, 2.0);  // stripe 130
  s.spot({1700.0, 1500.0}, 800.0, 2.0);  // stripe 170
  s.load();
  const auto& pel = s.p.block<rav::images::ImageState>().pel;
  MarkSearch m = find_mark(pel, MarkBox{101, 201, 100, 200, true, true}, 200, 4.0);
  ASSERT_TRUE(m.mark);
  EXPECT_NEAR(m.mark->X, 130.0, 0.1);
  EXPECT_NEAR(m.mark->Y, 150.0, 0.1);
  m = find_mark(pel, MarkBox{101, 201, 100, 200, false, true}, 200, 4.0);  // from above
  ASSERT_TRUE(m.mark);
  EXPECT_NEAR(m.mark->X, 170.0, 0.1);
  m = find_mark(pel, MarkBox{130, 160, 100, 200, true, true}, 200,
                4.0);  // begins on the first stripe
  EXPECT_FALSE(m.mark);
  EXPECT_GT(m.SIGMA, 0.0);
}
