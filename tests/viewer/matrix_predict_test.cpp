// Predictions over an image from the parameter file the GUI writes and the
// integration program's matrix of the run, against the positions the
// simulator recorded for the same crystal (its physics is its own).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "spots/param_predict.hpp"
#include "spots/spot_list.hpp"
#include "test_support.hpp"
#include "tools/simulate.hpp"
#include "truth_matrix.hpp"

namespace {

using namespace viewer;

struct Setting {
  const char* name;
  std::array<double, 3> rotation;
  double phi_start;
  bool numbered;  // a run number in the file names
};

TEST(ViewerMatrixPredict, GuiParameterFileLandsOnTheSimulatedSpots) {
  for (const Setting& s : {Setting{"phi 0, run 1", {12, -25, 40}, 0, true},
                           Setting{"phi 10, no run number", {-30, 50, 5}, 10, false},
                           Setting{"phi 187.5", {70, 10, -20}, 187.5, true}}) {
    SCOPED_TRACE(s.name);
    kyp::sim::SimulationParams sp;
    sp.cell = {52.3, 61.7, 88.4, 90, 90, 90};
    sp.space_group = 19;
    sp.rotation_deg = {s.rotation[0], s.rotation[1], s.rotation[2]};
    sp.wavelength = 0.98;
    sp.nx = sp.ny = 1024;
    sp.pixel_size = 0.1;
    sp.distance_mm = 120;
    sp.beam_x_mm = 52.1;  // along the columns
    sp.beam_y_mm = 49.7;  // along the rows
    sp.phi_start_deg = s.phi_start;
    sp.osc_width_deg = 1.0;
    sp.n_images = 3;
    sp.d_min = 2.0;
    const kyp::sim::Truth truth = kyp::sim::predict_run(sp);
    suite_test::TempDir dir("viewer_matrix_predict");
    const std::string mat = (dir / (s.numbered ? "lys_1.mat" : "lys.mat")).string();
    ASSERT_TRUE(suite_test::write_truth_matrix(mat, truth));
    // the keys as the GUI saves them: its beam in the integration program's
    // millimetres (Beam_X along the rows), its own missetting fields
    suite_test::write_file(dir / "myrun.param",
                           "Working_Dir " + dir.path().string() +
                               "\nImage_Prefix lys\nRun_Number " + (s.numbered ? "1" : "") +
                               "\nStart_Image_Number 1\nLast_Image_Number 3\n"
                               "Cell_A 52.3\nCell_B 61.7\nCell_C 88.4\nCell_Alpha 90\n"
                               "Cell_Beta 90\nCell_Gamma 90\nPhi_X 0\nPhi_Y 0\nPhi_Z 0\n"
                               "Space_Group_Name P212121\nSpace_group_number 19\n"
                               "Resolution 2.0\nBeam_X 49.7\nBeam_Y 52.1\n"
                               "Pixel_Size_Slow 0.1\nPixel_Size_Fast 0.1\n");
    DenzoParams p;
    ASSERT_TRUE(denzo_load_param((dir / "myrun.param").string(), p));
    EXPECT_EQ(p.matrix_path(), mat);
    for (int image = 0; image < 3; ++image) {
      SCOPED_TRACE("image " + std::to_string(image + 1));
      ImageFacts im;
      im.distance = 120;
      im.wavelength = 0.98;
      im.osc_start = s.phi_start + image;
      im.osc_width = 1.0;
      im.pixelsize = 0.1;
      im.image_width = 1024;
      SpotList list;
      std::vector<predict::PredRefl> work;
      const int n = dz_pred(p, im, false, false, list, work, nullptr);
      ASSERT_GT(n, 50);
      // every reflection the simulator records crossing in this image's range
      int recorded = 0, matched = 0;
      for (const kyp::sim::SimReflection& r : truth.reflections) {
        if (r.phi_deg < im.osc_start || r.phi_deg >= im.osc_start + 1) continue;
        ++recorded;
        for (const SpotEntry& e : list.entries)
          if (e.h == r.h && e.k == r.k && e.l == r.l &&
              std::hypot(e.x - (r.x_px - 0.5), e.y - (r.y_px - 0.5)) <= 1.0) {
            ++matched;
            break;
          }
      }
      ASSERT_GT(recorded, 50);
      EXPECT_EQ(matched, recorded);
      // and nothing predicted on the detector that the simulator does not record
      int on_detector = 0;
      for (const SpotEntry& e : list.entries)
        if (e.x >= 0 && e.y >= 0 && e.x < 1023 && e.y < 1023) ++on_detector;
      EXPECT_NEAR(on_detector, recorded, 0.02 * recorded + 2);
    }
  }
}

TEST(ViewerMatrixPredict, MissingMatrixOrKeysSayWhich) {
  suite_test::TempDir dir("viewer_matrix_missing");
  suite_test::write_file(dir / "run.param", "Image_Prefix lys\nRun_Number\nBeam_X 10\nBeam_Y 10\n"
                                            "Pixel_Size_Slow 0.1\n");
  DenzoParams p;
  ASSERT_TRUE(denzo_load_param((dir / "run.param").string(), p));
  EXPECT_TRUE(p.run_number_blank);
  EXPECT_EQ(p.matrix_path(), dir.path().string() + "/lys.mat");
  ImageFacts im{100, 1, 0, 1, 0.1, 512};
  SpotList list;
  // no matrix file: the prediction reports the first missing key
  EXPECT_EQ(matrix_pred(p, im, list), -1);
  kyp::MatrixFile m;
  m.a = {0.01f, 0, 0, 0, 0.01f, 0, 0, 0, 0.01f};
  m.cell = {100, 100, 100, 90, 90, 90};
  ASSERT_TRUE(kyp::write_matrix_file(p.matrix_path(), m));
  EXPECT_EQ(matrix_pred(p, im, list), -1) << "no Resolution";
  p.resol = 3;
  EXPECT_GT(matrix_pred(p, im, list), 0);
  // a singular matrix, or one of a crystal far too large, predicts nothing
  for (const float scale : {0.0f, 1e-6f}) {
    kyp::MatrixFile bad = m;
    for (float& v : bad.a) v *= scale;
    ASSERT_TRUE(kyp::write_matrix_file(p.matrix_path(), bad));
    EXPECT_EQ(matrix_pred(p, im, list), -1) << scale;
    EXPECT_TRUE(list.entries.empty());
  }
}

}  // namespace
