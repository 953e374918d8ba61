// The spot search on simulated images: recall of the strong spots and purity
// of the stored list, through the frame mapping of tests/support/ravelt_sim.hpp;
// OVERLAPSP's pair rules and SPOTSCAN's edge and capacity rules on small fixtures.
#include "ravelt/geometry/spotsrch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt_sim.hpp"

using namespace rav::geometry;

namespace {

// Pixel coordinates become millimetres before the beam centre is subtracted, so the radius and the
// fall-off scale share a unit. The radial term is whole at the beam and halved where r equals
// background_radial_scale_mm (q = 1).
double background_at(const kyp::sim::SimulationParams& sp, double x_px, double y_px) {
  const double r =
      std::hypot(x_px * sp.pixel_size - sp.beam_x_mm, y_px * sp.pixel_size - sp.beam_y_mm);
  const double q = r / sp.background_radial_scale_mm;
  return sp.background_flat + sp.background_radial / (1.0 + q * q);
}

// Two independent ratios come from these counts: found is a subset of strong and gives the recall,
// unmatched is a subset of stored and gives the impurity.
struct Recall {
  int strong = 0, found = 0, stored = 0, unmatched = 0;
};

// The run of `t` with image `image_index` in memory, its log to `log`.
void set_up(rav::core::Program& p, std::ostringstream& log, const kyp::sim::Truth& t, int image_index) {
  // Only the address is kept, so the caller's stream must outlive every later call that logs.
  p.units.log = &log;
  ravelt_sim::set_up_run(p, t);
  ravelt_sim::set_up_spot_search(p, t);
  ravelt_sim::set_image(p, t, image_index);
  ravelt_sim::load_image(p, t, image_index);
}

Recall search_and_match(const kyp::sim::SimulationParams& sp, int image_index) {
  const kyp::sim::Truth t = kyp::sim::predict_run(sp);
  rav::core::Program p;
  std::ostringstream log;
  set_up(p, log, t, image_index);
  int print = 1, window = 0, ierr = 0;
  SPOTSRCH(p, 10, sp.first_image + image_index, print, window, ierr);
  EXPECT_EQ(ierr, 0) << log.str();
  const auto& sl = p.block<SpotCom>();
  const auto& s = p.block<SpotSearchSettings>();
  const double pix = sp.pixel_size;
  // stored spots back in the simulator's pixel coordinates
  std::vector<std::array<double, 2>> got;
  // FIRST and LAST are both inclusive. The axes swap between the two frames and the half-pixel
  // shifts have opposite signs: with 0.1 mm pixels, Y = 15.05 and X = 14.95 give the simulator
  // position (150, 150).
  for (int i = sl.FIRST[1]; i <= sl.LAST[1]; ++i)
    got.push_back(
        {sl.Y[static_cast<size_t>(i)] / pix - 0.5, sl.X[static_cast<size_t>(i)] / pix + 0.5});
  const int number = sp.first_image + image_index;
  const auto all = kyp::sim::true_peaks(t, number, 5.0);
  Recall out;
  out.stored = static_cast<int>(got.size());
  for (const auto& g : got) {
    bool hit = false;
    // Purity is judged loosely: a peak that fails the strong-spot tests below still accounts for a
    // stored spot within 2 pixels, and one peak may account for several.
    for (const auto& pk : all) hit = hit || std::hypot(pk.x_px - g[0], pk.y_px - g[1]) < 2.0;
    if (!hit) ++out.unmatched;
  }
  for (const auto& ref : t.reflections) {
    const double frac = ref.fraction_on(number);
    // A reflection with less than 80% of its intensity on this image is not demanded of the
    // search.
    if (frac < 0.8) continue;
    const double counts = ref.intensity * frac;
    const double bg = background_at(sp, ref.x_px, ref.y_px);
    // Signal over noise, with the background weighted by 25. At a background of 10, 500 counts
    // give 18.3 and are skipped, while 600 give 20.6 and qualify.
    if (counts / std::sqrt(counts + 25.0 * bg) <= 20.0) continue;
    if (ref.x_px < 10 || ref.y_px < 10 || ref.x_px > sp.nx - 10 || ref.y_px > sp.ny - 10) continue;
    const double rmm = std::hypot(ref.x_px * pix - sp.beam_x_mm, ref.y_px * pix - sp.beam_y_mm);
    // The limits are read after the search has run, and the 1 mm margin keeps reflections at the
    // very edge of the searched ring out of the recall.
    if (rmm < s.RMIN + 1.0 || rmm > s.RMAX - 1.0) continue;
    bool crowded = false;
    // The list can hold the reflection itself, so a peak at practically zero distance is not a
    // neighbour; another one within 8 pixels excludes the reflection.
    for (const auto& pk : all)
      crowded = crowded || (std::hypot(pk.x_px - ref.x_px, pk.y_px - ref.y_px) < 8.0 &&
                            std::hypot(pk.x_px - ref.x_px, pk.y_px - ref.y_px) > 1e-6);
    if (crowded) continue;
    ++out.strong;
    // The match here is tighter, 1 pixel, and stops at the first hit, so found can never exceed
    // strong.
    for (const auto& g : got)
      if (std::hypot(ref.x_px - g[0], ref.y_px - g[1]) <= 1.0) {
        ++out.found;
        break;
      }
  }
  return out;
}

TEST(SpotSearch, FindsTheStrongSpotsOfSimulatedImages) {
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.n_images = 2;
  sp.rotation_deg = {12.0, -31.0, 47.0};
  for (int n = 0; n < 2; ++n) {
    const Recall r = search_and_match(sp, n);
    SCOPED_TRACE(n);
    // Without this floor an image with no strong reflections would pass, since 0 >= 0.95 * 0.
    ASSERT_GT(r.strong, 30);
    EXPECT_GE(r.found, 0.95 * r.strong) << r.found << " of " << r.strong;
    EXPECT_LE(r.unmatched, 0.02 * r.stored) << r.unmatched << " of " << r.stored;
  }
}

TEST(SpotSearch, BriefSummaryAndTheNullPixelWarningOfTheBackground) {
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.n_images = 1;
  const kyp::sim::Truth t = kyp::sim::predict_run(sp);
  // Each pass builds a fresh program, so the raised NULLPIX of the masked pass cannot leak into
  // the other.
  for (const bool masked : {false, true}) {
    rav::core::Program p;
    std::ostringstream log, brief;
    set_up(p, log, t, 0);
    p.units.BRIEFOUT = true;
    p.units.brief = &brief;
    // every pixel at or below NULLPIX: no strip has 17 usable pixels
    if (masked) p.block<rav::images::ImageState>().keys.NULLPIX = 32000;
    float sigavg = 0;
    RADBGY(p, 0, 1, sigavg);
    // One comparison covers both passes: the warning must be present when masked and absent when
    // not.
    EXPECT_EQ(log.str().find("Less than 17 pixels with values greater than 32000 (keyword NULLPIX) at a radius of") !=
                  std::string::npos,
              masked)
        << log.str().substr(0, 2000);
    if (masked) continue;
    int print = 1, window = 0, ierr = 0;
    SPOTSRCH(p, 0, sp.first_image, print, window, ierr);
    ASSERT_EQ(ierr, 0);
    const std::string b = brief.str();
    const auto med = b.find("Median spot size is"), total = b.find("  Total number of spots found:");
    ASSERT_NE(med, std::string::npos) << b;
    EXPECT_LT(med, total);
    EXPECT_NE(b.find("  Number stored as OK:"), std::string::npos);
  }
}

// The display's text windows as written.
struct TextDisplay : rav::core::DisplayHooks {
  // Both pointers are borrowed and must be set before a hook is called, as the hooks dereference
  // them unchecked.
  std::vector<std::string>* lines = nullptr;
  int* opened = nullptr;
  void VQZTXT(std::string_view text, int) override { lines->emplace_back(text); }
  void VQZCIO(int window, int, int, int, int) override {
    if (window == 0) ++*opened;
  }
};

TEST(SpotSearch, WithTheDisplayItsWindowGetsTheCountsAndTheStripShift) {
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.n_images = 1;
  const kyp::sim::Truth t = kyp::sim::predict_run(sp);
  rav::core::Program p;
  std::ostringstream log;
  set_up(p, log, t, 0);
  std::vector<std::string> lines;
  int opened = 0;
  auto disp = std::make_unique<TextDisplay>();
  disp->lines = &lines;
  disp->opened = &opened;
  // Ownership passes to the program here, so the test reads the results through its own lines and
  // opened.
  p.set_display(std::move(disp));
  p.run.DISPACTIVE = true;
  // a tile gap under the background strip (along X, at the beam): the strip
  // moves by 2w + 53 pixels and the display redraws it
  auto& s = p.block<SpotSearchSettings>();
  const auto& d = p.block<DetPar>();
  const float pix = p.block<ScanPar>().PIXEL;
  auto& gaps = p.block<rav::images::ScannerSettings>().MODTABLE[0];
  gaps.modules = 2;
  // XCEN is in hundredths of a millimetre: 15000 with 0.1 mm pixels puts the gap at pixel 1500,
  // the fraction being cut off.
  gaps.start[0] = static_cast<int>(d.XCEN / 100.0f / pix);
  gaps.width[0] = 4;
  const float off0 = s.XOFFSET;
  float sigavg = 0;
  RADBGY(p, 0, 0, sigavg);
  // For the gap width of 4 this is 61 pixels, compared in millimetres because XOFFSET is.
  EXPECT_NEAR(s.XOFFSET - off0, (2 * 4 + 53) * pix, 1e-4);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Background strip offset to avoid gap between tiles.");
  EXPECT_EQ(p.block<rav::core::Dialogs>().strip_plots, 1);
  // the search's counts in the spot-search window, opened once
  lines.clear();
  int print = 1, window = 0, ierr = 0;
  SPOTSRCH(p, 0, sp.first_image, print, window, ierr);
  ASSERT_EQ(ierr, 0) << log.str();
  // The search sets window through the reference, from 0 to 1.
  EXPECT_EQ(window, 1);
  EXPECT_EQ(opened, 1);
  // Guards the fixed indices up to 7 that follow.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("Threshold for spot finding set to", 0), 0u) << lines[0];
  EXPECT_EQ(lines[6].rfind("Number too close (SEPARATION keyword, now", 0), 0u) << lines[6];
  const auto& sl = p.block<SpotCom>();
  EXPECT_EQ(lines[7], rav::core::strf("Number stored as OK:%6d", sl.LAST[1] - sl.FIRST[1] + 1));
}

}  // namespace
