// The MTZ file names of the blocks of a run under HKLOUT MULTIPLE; the
// precession set-up's raster edit checked by the integration's raster check.
#include "ravelt/control/image_loop.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "ravelt/core/program.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/precession.hpp"

namespace {

TEST(ImageLoop, BlockFileNames) {
  struct Case {
    const char* name;
    int block;
    const char* want;
  } cases[] = {
      {"example_001.mtz", 2, "example_002.mtz"},  // the first block's name, as the set-up makes it
      {"example_002.mtz", 3, "example_003.mtz"},
      {"out_001", 2, "out_002"},                  // a name without "."
      {"data/run.v2/x_009.mtz", 10, "data/run.v2/x_010.mtz"},
      {"data/run.v2/x_001", 2, "data/run.v2/x_002"},  // a "." only in the directory
      {"x_999.mtz", 1000, "x_1000.mtz"},          // no block overwrites another
      {"plain.mtz", 2, "plain_002.mtz"},
  };
  for (const auto& c : cases) EXPECT_EQ(rav::control::block_file_name(c.name, c.block), c.want) << c.name;
}

TEST(ImageLoop, ThePrecessionRasterEditIsCheckedAsTheRunsRaster) {
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  rav::control::connect_run_outputs(p);
  const auto check = p.block<rav::geometry::PrecessionHooks>().raster_check;
  ASSERT_NE(check, nullptr);
  auto& box = p.block<rav::geometry::IntegrationSettings>().raster;
  box.NXS = box.NYS = 9;
  box.NC = box.NRX = box.NRY = 2;
  check(p);
  // the 9 x 9 box with rims of 2: a peak of 5 x 5, the rest background
  EXPECT_NE(log.str().find(" For this BOX there are   25 Points in the PEAK"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("   56 Points in the BACKGROUND"), std::string::npos);
}

}  // namespace
