// The spot file: WRSPOTS -> RDSPOTS round trips in both forms (X reversed,
// detector rotations 0, 90, 180, 270), the formatted columns, separators
// and end records, the reader's errors and limit, and the name dialog.
#include "ravelt/geometry/spotfile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ravelt/autoindex/wrspots.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/rdspots.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "test_support.hpp"

using namespace rav::geometry;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A list of one image with spots on a 0.01 mm grid.
void fill(rav::core::Program& p, float omega_deg, bool xrev, int nspots = 7) {
  auto& sc = p.block<ScanPar>();
  sc.NREC = 1200;
  sc.IYLEN = 1100;
  sc.PIXEL = 0.1f;
  sc.INVERTX = xrev;
  auto& d = p.block<DetPar>();
  d.XCEN = 6012.0f;
  d.YCEN = 5488.0f;
  d.YSCALE = 1.0f;
  p.block<FilmCon>().OMEGAF = static_cast<float>(omega_deg * kPi / 180.0);
  auto& sl = p.block<SpotCom>();
  sl.clear();
  for (int k = 1; k <= nspots; ++k) {
    sl.X[static_cast<size_t>(k)] = 10.25f + 7.5f * k;
    sl.Y[static_cast<size_t>(k)] = 90.5f - 6.25f * k;
    sl.I[static_cast<size_t>(k)] = 100 * k + 3;
    sl.SIGI[static_cast<size_t>(k)] = 10 + k;
  }
  sl.NSPT = nspots;
  sl.NIMG = 1;
  sl.FIRST[1] = 1;
  sl.LAST[1] = nspots;
  sl.PHI[1] = 12.5f;
  sl.NUMBER[1] = 3;
  sl.WRITE[1] = 1;
  spot_file_header(p, sl);
}

TEST(SpotFile, RoundTripsBothFormsAllRotations) {
  for (bool formatted : {true, false})
    for (bool xrev : {false, true})
      for (float w : {0.0f, 90.0f, 180.0f, 270.0f}) {
        SCOPED_TRACE(testing::Message() << formatted << " " << xrev << " " << w);
        rav::core::Program p;
        std::ostringstream log;
        p.units.log = &log;
        fill(p, w, xrev);
        const SpotCom before = p.block<SpotCom>();
        std::stringstream file;
        ASSERT_TRUE(write_spot_file(file, p.block<SpotCom>(), formatted, false, p.units));
        SpotCom after;
        ASSERT_EQ(read_spot_file(file, after, formatted, w, 1.0f, p.units), 0) << file.str();
        const int off = formatted ? 1 : 0;  // the beam is spot 1 of a formatted file
        ASSERT_EQ(after.NSPT, before.NSPT + off);
        EXPECT_EQ(after.FIRST[1], 1 + off);
        for (int k = 1; k <= before.NSPT; ++k) {
          const auto a = static_cast<size_t>(k + off), b = static_cast<size_t>(k);
          EXPECT_NEAR(after.X[a], before.X[b], 2e-4);
          EXPECT_NEAR(after.Y[a], before.Y[b], 2e-4);
          EXPECT_EQ(after.I[a], before.I[b]);
        }
        EXPECT_FLOAT_EQ(after.PHIIMG, 12.5f);
        if (formatted) {
          // the beam as spot 1, in the list's frame like the spots
          EXPECT_NEAR(after.X[1], xrev ? 120.0f - 60.12f : 60.12f, 1e-4);
        }
      }
}

TEST(SpotFile, FormattedColumnsSeparatorsAndTrailer) {
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  fill(p, 0.0f, false, 1);
  auto& sl = p.block<SpotCom>();
  sl.I[1] = 123;
  sl.SIGI[1] = 12;
  sl.NIMG = 2;  // a second image without spots
  sl.FIRST[2] = 2;
  sl.LAST[2] = 0;
  sl.NUMBER[2] = 4;
  std::stringstream file;
  ASSERT_TRUE(write_spot_file(file, sl, true, false, p.units));
  std::vector<std::string> lines;
  for (std::string l; std::getline(file, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "        1200        1100 0.10000000    1.000000    0.000000 ");
  EXPECT_EQ(lines[1], "           0           1");
  EXPECT_EQ(lines[2], "   60.12000   54.88000");
  EXPECT_EQ(lines[3], "      17.75     84.25    0.500   12.500       123.0      12.0");
  EXPECT_EQ(lines[4], "     -99.00    -99.00  -99.000  -99.000       -99.0     -99.0");
  EXPECT_EQ(lines[8], "    -999.00   -999.00 -999.000 -999.000      -999.0    -999.0");
  EXPECT_EQ(lines[9], "   1200  1100    0.1000    0");
  EXPECT_NE(log.str().find("    0 spots written for image    4"), std::string::npos);
  EXPECT_NE(log.str().find(" A total of     1 spots were written to file"), std::string::npos);
  EXPECT_EQ(sl.COUNT[2], 0);
  // only the flagged image, without a separator before it
  sl.WRITE[1] = 0;
  sl.WRITE[2] = 1;
  std::stringstream f2;
  ASSERT_TRUE(write_spot_file(f2, sl, false, true, p.units));
  EXPECT_EQ(f2.str().find("-99 "), std::string::npos);
}

TEST(SpotFile, ReadErrorsAndTheLimit) {
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  SpotCom sl;
  // truncated, and a non-number where a value belongs
  for (const char* text : {"0 0\n1 2\n0 2\n1 2\n 5 6 0.5 1.0", "0 0\n1 2\n0 x\n1 2\n"}) {
    std::istringstream in(text);
    EXPECT_EQ(read_spot_file(in, sl, false, 0.0f, 1.0f, p.units), 1);
  }
  // a formatted header whose X-reversal word does not fit an integer (found
  // by fuzzing: the conversion was undefined)
  std::istringstream huge("2048 2048 0.1 1 0\n1e21 0\n1 2\n");
  EXPECT_EQ(read_spot_file(huge, sl, true, 0.0f, 1.0f, p.units), 1);
  EXPECT_NE(log.str().find("End of file reading spots list"), std::string::npos);
  // values of one record may run over two lines; 5001 spots keep the first 5000
  std::string big = "0 0\n1 2\n0 2\n1 2\n1.5 2.5\n 0.5 3.0 40\n";
  for (int k = 0; k < 5000; ++k) big += " 1 2 0.5 3 7\n";
  std::istringstream in(big);
  EXPECT_EQ(read_spot_file(in, sl, false, 0.0f, 1.0f, p.units), 0);
  EXPECT_EQ(sl.NSPT, NSPOTS);
  EXPECT_FLOAT_EQ(sl.X[1], 1.5f);
  EXPECT_EQ(sl.I[1], 40);
  EXPECT_NE(log.str().find("Too many spots in spots file, maximum is  5000"), std::string::npos);
}

TEST(SpotFile, DialogsOfRdspotsAndWrspots) {
  suite_test::TempDir dir("spotfile");
  const std::string good = (dir / "a.spt").string();
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  fill(p, 0.0f, true);
  p.block<SpotSearchSettings>().SPTNEW = true;
  auto& dlg = p.block<rav::core::Dialogs>();
  int istat = 0;
  dlg.names = {good};
  rav::autoindex::WRSPOTS(p, istat);
  ASSERT_EQ(istat, 0);
  // a missing name, "Try again", then the file
  dlg.names = {(dir / "missing.spt").string(), good};
  dlg.buttons = {2};
  RDSPOTS(p, istat);
  EXPECT_EQ(istat, 0);
  EXPECT_EQ(p.block<SpotCom>().NSPT, 8);
  // a missing name and "Abort"
  dlg.names = {(dir / "missing.spt").string()};
  dlg.buttons = {1};
  RDSPOTS(p, istat);
  EXPECT_EQ(istat, 1);
  // the caller's open file (AUTOINDEX): header from the geometry
  std::ostringstream out;
  istat = 1;
  rav::autoindex::WRSPOTS(p, istat, &out);
  EXPECT_EQ(istat, 1);
  // the beam in the frame of the written spots (mirrored back like them)
  EXPECT_NE(out.str().find("   60.12000   54.88000"), std::string::npos);
}

}  // namespace
