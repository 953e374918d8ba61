// The display session end to end on a simulated run with known truth,
// under a private Xvfb: on the image IMAGE left, "Find spots" and
// "Autoindex" (the listing abandoned once, then the tetragonal solution
// accepted), each chosen by its menu id through the session's own dispatch
// with the typed answers scripted. The matrix file written is the truth
// (cell within 0.1 %, orientation within 0.05 degrees up to the lattice's
// own symmetry): a mirrored frame of the spot file would fit the spots
// equally well but fail here.
// Eigen before the X headers of the fixture (their macros clash)
#include <Eigen/Dense>

#include "display_fixture.hpp"

#include <algorithm>
#include <cmath>

#include "lib/common/matrix_file.hpp"
#include "ravelt/autoindex/indexnew.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/control/process_list.hpp"
#include "ravelt/display/display.hpp"
#include "ravelt/display/session.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"

namespace {

using namespace display_test;
using namespace rav::display;
using rav::core::Program;

using M3 = Eigen::Matrix3d;

// The smallest rotation angle (degrees) between orientation matrices `a`
// and `truth` over the integer re-indexings of `truth` that `a` is close to.
double misorientation_deg(const M3& a, const M3& truth) {
  M3 m = truth.inverse() * a;
  for (int i = 0; i < 9; ++i) m.data()[i] = std::round(m.data()[i]);
  if (std::fabs(std::fabs(m.determinant()) - 1.0) > 1e-9) return 180.0;
  // the rotation that carries the re-indexed truth onto `a`, made orthogonal
  const M3 r = a * (truth * m).inverse();
  Eigen::JacobiSVD<M3> svd(r, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const M3 q = svd.matrixU() * svd.matrixV().transpose();
  return std::acos(std::clamp((q.trace() - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / 3.14159265358979;
}

class SessionFlowX : public DisplayX {
 protected:
  int mode_ = 0, request_ = 0, first_pack_ = 0;
  bool first_image_ = true, first_of_pass_ = true;
  SessionCall call_{mode_, first_image_, request_, first_pack_, first_of_pass_};
};

TEST_P(SessionFlowX, FindSpotsAndAutoindexRecoverTheTruth) {
  suite_test::TempDir dir("session flow");
  suite_test::ScopedCwd cwd(dir.path());  // the spot file is written where the session runs
  const kyp::sim::Truth t = kyp::sim::predict_run(small_run());
  Program p;
  p.set_display(std::make_unique<rav::display::Display>());
  // image run_001.img of the run as IMAGE leaves it, with the run's
  // geometry; the orientation and the space group not known yet
  load_run(p, t, 0, "run_001.img");
  ravelt_sim::set_up_spot_search(p, t);
  p.block<rav::geometry::FilmCon>().OMEGAF = static_cast<float>(90.0 * ravelt_sim::kDeg);
  auto& x = p.block<rav::geometry::Crystal>();
  x.AMATSET = false;
  x.AMAT.fill(0.0f);
  x.UMATSET = false;
  x.CELLSET = 0;
  x.NSPGRP = 0;
  p.run.IMAGEDISPLAY = true;
  p.run.NEWMAT = (dir.path() / "run_001.mat").string();
  p.block<rav::control::ProcessList>().BEAMSOURCE = 2;
  // the keyword values the run set-up of Predict starts from
  auto& keys = p.block<rav::images::ImageState>().keys;
  keys.WAVELENGTH = t.params.wavelength;
  keys.WAVESET = 2;
  keys.DIST = t.params.distance_mm * 100.0;
  keys.DISTSET = true;
  keys.PIXEL = t.params.pixel_size;
  keys.PIXSET = true;
  auto& set = p.block<rav::images::ImageState>().set;
  set.DIRNAMES = {dir.path().string() + "/"};
  set.IDENT = "run";
  set.IDENTSET = true;
  set.EXTENSION = "img";
  p.block<rav::geometry::SpotCom>().NUMBER[1] = 1;
  p.block<rav::control::KeywordInput>().NUMBERTEXT = "001";
  auto& d = p.block<rav::core::Dialogs>();
  session_entry(p, call_);
  ASSERT_TRUE(p.block<DispCom>().WINDOWOPEN);
  // Find spots: automatic search, no spots added by hand
  d.lines = {"", "", ""};
  EXPECT_FALSE(session_item(p, call_, ID_FIND_SPOTS).has_value());
  EXPECT_TRUE(d.lines.empty());
  ASSERT_GT(p.block<rav::geometry::SpotCom>().NSPT, 300);
  // Autoindex: the new method, longest edge 100 A, the distance fixed, the
  // default matrix file; the listing abandoned first (0) ...
  const std::vector<std::string> set_up{"", "100", "", "", ""};
  d.lines.assign(set_up.begin(), set_up.end());
  d.lines.push_back("0");
  EXPECT_FALSE(session_item(p, call_, ID_AUTOINDEX).has_value());
  EXPECT_TRUE(d.lines.empty());
  EXPECT_FALSE(x.AMATSET);
  // ... so that the place of the tetragonal primitive character of least
  // penalty in the ranking is known, which the user then types
  const auto& ix = p.block<rav::autoindex::IdxPar>();
  int best = 0;
  for (int k = 1; k <= rav::autoindex::NCHAR; ++k)
    if (ix.CODES[static_cast<size_t>(k)] == "tP" &&
        (best == 0 || ix.PEN[static_cast<size_t>(k)] < ix.PEN[static_cast<size_t>(best)]))
      best = k;
  ASSERT_GT(best, 0);
  EXPECT_LE(ix.PEN[static_cast<size_t>(best)], 20);
  int pick = 0;
  for (int k = 1; k <= rav::autoindex::NCHAR; ++k)
    if (ix.ORDER[static_cast<size_t>(k)] == best) pick = k;
  ASSERT_GT(pick, 0);
  d.lines.assign(set_up.begin(), set_up.end());
  // the solution with space group P422; the refinement's cutoff, cell and
  // beam taken; the solution accepted
  for (const char* a : {"", "Y", "Y", ""}) d.lines.push_back(a);
  d.lines.insert(d.lines.begin() + static_cast<long>(set_up.size()), std::to_string(pick) + " P422");
  EXPECT_FALSE(session_item(p, call_, ID_AUTOINDEX).has_value());
  EXPECT_TRUE(d.lines.empty());
  ASSERT_TRUE(x.AMATSET);
  EXPECT_EQ(x.NSPGRP, 89);
  EXPECT_EQ(p.block<rav::control::KeywordInput>().MATSOURCE, "autoindexing");
  // the matrix file: the true cell and orientation, up to the lattice's symmetry
  std::string why;
  const auto m = kyp::read_matrix_file(p.run.NEWMAT, &why);
  ASSERT_TRUE(m.has_value()) << why;
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(m->cell[static_cast<size_t>(k)], t.params.cell[static_cast<size_t>(k)],
                0.001 * t.params.cell[static_cast<size_t>(k)])
        << k;
  M3 found, truth;
  const kyp::sim::Mat3 a = kyp::sim::integration_amat(t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      found(i, j) = m->a[static_cast<size_t>(3 * i + j)];
      truth(i, j) = a[i][j];
    }
  const double angle = misorientation_deg(found, truth);
  EXPECT_LE(angle, 0.05) << "found\n" << found << "\ntruth\n" << truth;
  std::printf("tP at place %d, penalty %d; cell %.3f %.3f %.3f; misorientation %.4f deg\n", pick,
              ix.PEN[static_cast<size_t>(best)], double(m->cell[0]), double(m->cell[1]), double(m->cell[2]), angle);
  pump();
  suite_test::screenshot_png(*x_, suite_test::find_window(h_, "RAVELT Image Display"),
                             "display_session_flow_indexed");
}

INSTANTIATE_TEST_SUITE_P(Screens, SessionFlowX, ::testing::Values(2), screen_name);

}  // namespace
