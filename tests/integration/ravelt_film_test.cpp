// The film road of ravelt's per-image loop on the simulated example run made
// into films: three fiducial marks 70 mm along X and Y from a film centre
// 0.3 mm and -0.2 mm off the middle of the scan (beyond the diffraction), and the shadow of the
// direct beam, on every image. With FIDUCIAL POSITION, BEAM and THRESHOLD the marks give the film
// centre and the shadow the camera constants, from which each image's beam follows (the BEAM
// keyword's 0.5 mm error does not matter); an image whose second mark is missing is abandoned with
// its status line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "example_run.hpp"
#include "simulate.hpp"
#include "test_support.hpp"
#include "truth_matrix.hpp"

namespace {

using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;

// A bright spot (peak 30000, sigma 1.5 pixels) at the simulator's continuous
// pixel position (fast x, slow y).
void spot(std::vector<std::uint16_t>& px, int nx, int ny, double x, double y) {
  for (int i = static_cast<int>(y) - 8; i <= static_cast<int>(y) + 8; ++i)
    for (int j = static_cast<int>(x) - 8; j <= static_cast<int>(x) + 8; ++j) {
      if (i < 0 || i >= ny || j < 0 || j >= nx) continue;
      const double d2 = (j + 0.5 - x) * (j + 0.5 - x) + (i + 0.5 - y) * (i + 0.5 - y);
      auto& v = px[static_cast<std::size_t>(i) * nx + j];
      v = static_cast<std::uint16_t>(
          std::min(65535.0, v + 30000.0 * std::exp(-d2 / (2 * 1.5 * 1.5))));
    }
}

TEST(RaveltFilm, FiducialMarksAndTheBeamShadowSetEachImagesBeam) {
  TempDir dir("ravelt_film");
  const kyp::sim::SimulationParams sp = kyp::sim::example_params();
  const kyp::sim::Truth t = kyp::sim::predict_run(sp);
  ASSERT_TRUE(suite_test::write_truth_matrix((dir / "truth.mat").string(), t));
  std::filesystem::create_directories(dir / "run");
  kyp::sim::write_truth(t, dir / "run" / "truth.txt");
  // scanner coordinates (mm): X along the reversed slow axis, Y along the
  // fast axis, from half a pixel outside the first pixel; the simulator's
  // pixel position of a scanner position
  const double pix = sp.pixel_size;
  auto to_x = [&](double ys) { return ys / pix - 0.5; };
  auto to_y = [&](double xs) { return sp.ny + 0.5 - xs / pix; };
  const double xcen = 0.5 * sp.ny * pix + 0.3, ycen = 0.5 * sp.nx * pix - 0.2;  // the film centre
  const double nominal[3][2] = {{-70, 70}, {-70, -70}, {70, -70}};
  const double beam_xs = (sp.ny + 0.5 - sp.beam_y_mm / pix) * pix,
               beam_ys = (sp.beam_x_mm / pix + 0.5) * pix;
  for (int image = 0; image < sp.n_images; ++image) {
    std::vector<std::uint16_t> px = kyp::sim::render_image(t, image);
    for (int m = 0; m < 3; ++m) {
      if (m == 1 && image == 4) continue;  // image 5 lacks its second mark
      spot(px, sp.nx, sp.ny, to_x(ycen + nominal[m][1]), to_y(xcen + nominal[m][0]));
    }
    spot(px, sp.nx, sp.ny, to_x(beam_ys), to_y(beam_xs));
    kyp::sim::write_image(dir / "run" / kyp::sim::image_name("sim_###.img", sp.first_image + image),
                          t, image, px);
  }
  // BEAM 0.5 mm off; the fiducials 10 mm boxes, the beam a 2 mm box
  std::string input = example_run::ravelt_input(0.5, 0.5);
  input.replace(input.find("MATRIX adopted.mat"), 18, "MATRIX truth.mat");
  input.insert(input.find("PROCESS"),
               "FIDUCIAL POSITION -70 70 -70 -70 70 -70 SEARCH 10 BEAM 2 THRESHOLD 20000\n");
  const auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  // the camera constants of every image: the beam from the film centre
  int found = 0;
  for (std::size_t at = 0; (at = r.out.find(" Camera constants CCX:", at)) != std::string::npos;
       ++at) {
    double ccx = 0, ccy = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, " Camera constants CCX:%lf CCY=%lf", &ccx, &ccy), 2);
    EXPECT_NEAR(ccx, beam_xs - xcen, 0.02);
    EXPECT_NEAR(ccy, beam_ys - ycen, 0.02);
    ++found;
  }
  EXPECT_GE(found, 9);  // and once more for an image measured again
  EXPECT_NE(r.out.find(" Direct beam position located by search: "), std::string::npos);
  const std::string sum = read_file(dir / "SUMMARY");
  EXPECT_NE(sum.find("*** Only  2 Fiducials found ***"), std::string::npos) << sum;
  const auto v = example_run::compare(dir);
  EXPECT_GE(std::atof(v.at("cc_i").c_str()), 0.999);
  EXPECT_EQ(v.at("batches"), "101 102 103 104 106 107 108 109 110");
}

}  // namespace
