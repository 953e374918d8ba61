// The predicted pattern and the found spots over a simulated image, on an
// 8-bit PseudoColor and a 24-bit TrueColor screen: every drawn prediction
// lies within one display pixel of the simulator's true position, each
// class is drawn in its colour (read back from the screen), spots are drawn
// as red crosses at their true pixels, and the reflection nearest a click is
// picked within a squared distance of 16, not 17.
#include "display_fixture.hpp"

#include <map>

#include "ravelt/display/circles.hpp"
#include "ravelt/display/layer.hpp"
#include "ravelt/display/pattern.hpp"
#include "ravelt/display/spots.hpp"
#include "ravelt/display/startup.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/spotcom.hpp"

namespace {

using namespace display_test;
using rav::display::DisplayArrays;

class PatternX : public DisplayX {
 protected:
  // Image 0 of `t` in the pixel store and on the display; DSPIMG's result.
  int show(rav::core::Program& p, const kyp::sim::Truth& t) {
    load_run(p, t, 0);
    const auto& pel = p.block<rav::images::ImageState>().pel;
    rav::display::DSPINI(p, 1, pel.NREC, pel.IYLEN);
    return rav::display::DSPIMG(p);
  }
};

// The class of a drawn prediction from its status and partiality codes.
Colour expected_colour(const rav::geometry::RefList& L, int k) {
  const int ir = L.IR[static_cast<size_t>(k)], im = L.IM[static_cast<size_t>(k)];
  if (ir == 0 && im == 0) return Colour::blue;
  if (ir >= 201 && im != 0) return Colour::yellow;
  if (ir == 2) return Colour::red;
  return Colour::green;
}

TEST_P(PatternX, PredictionsLieOnTheTruthInTheirClassColours) {
  const kyp::sim::Truth t = kyp::sim::predict_run(small_run());
  rav::core::Program p;
  ASSERT_EQ(show(p, t), 0);  // the range set and the image drawn
  ASSERT_EQ(ravelt_sim::predict_image(p), 1);
  auto& L = p.block<rav::geometry::RefList>();
  ASSERT_GT(L.NREF, 100);
  // the truth of each reflection of the image, by its indices
  const double phi0 = t.params.phi_start_deg, phi1 = phi0 + t.params.osc_width_deg;
  std::map<std::array<int, 3>, const kyp::sim::SimReflection*> truth;
  for (const auto& r : t.reflections)
    if (r.phi_deg > phi0 - 1.0 && r.phi_deg < phi1 + 1.0) truth[{r.h, r.k, r.l}] = &r;
  // overlaps and too-wide reflections do not come out of one image's
  // prediction: two isolated ones are given those codes
  const int n = rav::display::DSPPRD(p, 0);
  const auto& da = p.block<DisplayArrays>();
  ASSERT_EQ(n, da.npred());
  auto isolated = [&](int j) {
    for (int i = 0; i < da.npred(); ++i)
      if (i != j && std::abs(da.PX[static_cast<size_t>(i)] - da.PX[static_cast<size_t>(j)]) < 14 &&
          std::abs(da.PY[static_cast<size_t>(i)] - da.PY[static_cast<size_t>(j)]) < 14)
        return false;
    return true;
  };
  std::vector<int> lone;
  for (int j = 0; j < da.npred() && lone.size() < 2; ++j)
    if (L.IR[static_cast<size_t>(da.PK[static_cast<size_t>(j)])] == 0 && isolated(j))
      lone.push_back(da.PK[static_cast<size_t>(j)]);
  ASSERT_EQ(lone.size(), 2u);
  L.IR[static_cast<size_t>(lone[0])] = 2;
  L.IR[static_cast<size_t>(lone[1])] = 3;
  rav::display::VQZDVC(p, rav::display::B_PREDICTION);
  ASSERT_EQ(rav::display::DSPPRD(p, 0), n);
  settle(image()->image_window);

  // positions against the truth: X the record, Y the pixel in the record
  const int binning = image()->binning;
  int compared = 0;
  for (int j = 0; j < da.npred(); ++j) {
    const int k = da.PK[static_cast<size_t>(j)];
    const auto it = truth.find({L.H[static_cast<size_t>(k)], L.K[static_cast<size_t>(k)],
                                L.L[static_cast<size_t>(k)]});
    if (it == truth.end()) continue;
    const double X = ravelt_sim::record_of(t, it->second->y_px);
    const double Y = ravelt_sim::pixel_of(it->second->x_px);
    EXPECT_LE(std::fabs(da.PX[static_cast<size_t>(j)] - X), binning) << "reflection " << k;
    EXPECT_LE(std::fabs(da.PY[static_cast<size_t>(j)] - Y), binning) << "reflection " << k;
    ++compared;
  }
  EXPECT_GT(compared, da.npred() * 9 / 10);

  // colours read back round isolated reflections of every class (those
  // predicted just outside the image, whose boxes cannot be seen, skipped)
  const auto shown = suite_test::read_window(h_, image()->image_window);
  std::map<Colour, int> checked;
  for (int j = 0; j < da.npred(); ++j) {
    int sx = 0, sy = 0;
    if (!isolated(j) || !screen_of(da.PX[static_cast<size_t>(j)], da.PY[static_cast<size_t>(j)], sx, sy))
      continue;
    const int k = da.PK[static_cast<size_t>(j)];
    const Colour want = expected_colour(L, k);
    if (checked[want] >= 5) continue;
    const auto seen = colours_near(shown, da.PX[static_cast<size_t>(j)], da.PY[static_cast<size_t>(j)], 2);
    ASSERT_FALSE(seen.empty()) << "no box drawn round reflection " << k;
    for (Colour c : seen) EXPECT_EQ(c, want) << "reflection " << k;
    ++checked[want];
  }
  for (Colour c : {Colour::blue, Colour::yellow, Colour::red, Colour::green})
    EXPECT_GE(checked[c], 1) << "no isolated reflection of colour " << static_cast<int>(c);
  // the direct beam's cross, red
  const double px = t.params.pixel_size;
  const int bx = static_cast<int>(std::lround(ravelt_sim::record_of(t, t.params.beam_y_mm / px)));
  const int by = static_cast<int>(std::lround(ravelt_sim::pixel_of(t.params.beam_x_mm / px)));
  const auto beam = colours_near(shown, bx, by, 1);
  EXPECT_NE(std::find(beam.begin(), beam.end(), Colour::red), beam.end());
  EXPECT_TRUE(p.block<rav::display::DispCom>().BOX2SHOWN);  // the colour legend
  suite_test::screenshot_png(*x_, image()->top_window, "display_prediction_" + screen_name({GetParam(), 0}));
}

TEST_P(PatternX, ResolutionCirclesAtTheirBraggRadii) {
  const kyp::sim::Truth t = kyp::sim::predict_run(small_run());
  rav::core::Program p;
  show(p, t);
  const auto& pel = p.block<rav::images::ImageState>().pel;
  const float D = static_cast<float>(t.params.distance_mm);
  const auto d = rav::display::VQZCIR(p, 4, 2.0f, D, 0.0f, 1.0f);
  ASSERT_EQ(d.size(), 4u);
  settle(image()->image_window);
  const auto shown = suite_test::read_window(h_, image()->image_window);
  // the beam's pixel from the simulator, each circle's radius from its Bragg angle
  const double px = t.params.pixel_size;
  const double bx = ravelt_sim::record_of(t, t.params.beam_y_mm / px);
  const double by = ravelt_sim::pixel_of(t.params.beam_x_mm / px);
  for (float di : d) {
    const double r = D * std::tan(2 * std::asin(1.0 / (2 * di))) / px;
    int inside = 0, found = 0;
    for (int k = 0; k < 72; ++k) {
      const double a = k * 5.0 * 3.14159265358979 / 180;
      const int X = static_cast<int>(std::lround(bx + r * std::cos(a)));
      const int Y = static_cast<int>(std::lround(by + r * std::sin(a)));
      if (X < 3 || Y < 3 || X > pel.NREC - 3 || Y > pel.IYLEN - 3) continue;
      ++inside;
      const auto seen = colours_near(shown, X, Y, 1);
      found += std::find(seen.begin(), seen.end(), Colour::magenta) != seen.end();
    }
    EXPECT_GT(inside, 10) << di;
    EXPECT_GE(found, inside * 9 / 10) << "circle of " << di << " A";
  }
  suite_test::screenshot_png(*x_, image()->top_window, "display_circles_" + screen_name({GetParam(), 0}));
}

TEST_P(PatternX, SpotsAreRedCrossesAtTheirTruePixels) {
  const kyp::sim::Truth t = kyp::sim::predict_run(small_run());
  rav::core::Program p;
  show(p, t);
  // the strong true peaks as a spot list, in mm of the record and pixel as
  // the spot search stores them (X mirrored when the scanner reverses X)
  auto& sl = p.block<rav::geometry::SpotCom>();
  sl.clear();
  const double pix = t.params.pixel_size;
  std::vector<std::array<int, 2>> expected;
  for (const auto& pk : kyp::sim::true_peaks(t, t.params.first_image, 2000.0)) {
    if (sl.NSPT >= 300) break;
    const double X = ravelt_sim::record_of(t, pk.y_px), Y = ravelt_sim::pixel_of(pk.x_px);
    const int k = ++sl.NSPT;
    sl.X[static_cast<size_t>(k)] =
        rav::display::list_x(p.block<rav::geometry::ScanPar>(), static_cast<float>(X * pix));
    sl.Y[static_cast<size_t>(k)] = static_cast<float>(Y * pix);
    sl.I[static_cast<size_t>(k)] = 5000;
    sl.SIGI[static_cast<size_t>(k)] = 50;
    expected.push_back({static_cast<int>(std::lround(X)), static_cast<int>(std::lround(Y))});
  }
  ASSERT_GT(sl.NSPT, 20);
  sl.ISLOT = 1;
  sl.COUNT[1] = sl.NSPT;
  sl.FIRST[1] = 1;
  sl.LAST[1] = sl.NSPT;
  // one spot rejected by the user: drawn once more as an x, listed once
  sl.I[1] = -5000;
  rav::display::DSPSPOT(p, 0);
  const auto& da = p.block<DisplayArrays>();
  EXPECT_EQ(da.nspot(), sl.NSPT);
  settle(image()->image_window);
  const auto shown = suite_test::read_window(h_, image()->image_window);
  for (const auto& e : expected) {
    const auto seen = colours_near(shown, e[0], e[1], 1);
    EXPECT_NE(std::find(seen.begin(), seen.end(), Colour::red), seen.end())
        << "no cross at " << e[0] << "," << e[1];
  }
  // a click 3 pixels off the second spot rejects it, a second click takes it back
  rav::display::DSPTOG(p, expected[1][0] + 3, expected[1][1] - 2);
  EXPECT_EQ(sl.I[2], -5000);
  rav::display::DSPTOG(p, expected[1][0] + 3, expected[1][1] - 2);
  EXPECT_EQ(sl.I[2], 5000);
  suite_test::screenshot_png(*x_, image()->top_window, "display_spots_" + screen_name({GetParam(), 0}));
}

INSTANTIATE_TEST_SUITE_P(Screens, PatternX, screens(), screen_name);

// The nearest drawn prediction: within 4 pixels both ways and a squared
// distance below 17; the first of equal distances.
TEST(Picking, NearestPredictionWithinSquaredDistanceSixteen) {
  rav::core::Program p;
  auto& L = p.block<rav::geometry::RefList>();
  L.NREF = 3;
  for (int k = 1; k <= 3; ++k) {
    L.H[static_cast<size_t>(k)] = static_cast<std::int16_t>(k);
    L.IR[static_cast<size_t>(k)] = static_cast<std::int16_t>(10 * k);
  }
  auto& da = p.block<DisplayArrays>();
  da.PX = {100, 200, 204};
  da.PY = {100, 200, 200};
  da.PK = {1, 2, 3};
  struct Case {
    int x, y, reflection;
  } cases[] = {{104, 100, 1}, {104, 101, -1}, {103, 102, 1}, {100, 96, 1}, {202, 200, 2}, {300, 300, -1}};
  for (const Case& c : cases) {
    std::array<int, 5> rec{};
    int k = 0;
    rav::display::DSPNEA(p, c.x, c.y, rec, k);
    EXPECT_EQ(k, c.reflection) << c.x << "," << c.y;
    if (k > 0) {
      EXPECT_EQ(rec[0], k);
      EXPECT_EQ(rec[4], 10 * k);
    } else {
      EXPECT_EQ(rec, (std::array<int, 5>{0, 0, 0, 0, 1000}));
    }
  }
  int X = 0, Y = 0;
  EXPECT_TRUE(rav::display::DSPHKL(p, {3, 0, 0}, X, Y));
  EXPECT_EQ(X, 204);
  EXPECT_FALSE(rav::display::DSPHKL(p, {4, 0, 0}, X, Y));
}

}  // namespace
