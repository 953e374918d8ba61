// The example job's scaling chain on simulated runs with known truth: the
// thirty images of examples/example.sim (planted scale and B per image) and
// the same run without them, integrated by ravelt with the true matrix,
// then kyp_merge_setup with examples/scaling.param and its run list, and
// kyp_merge with the control file the set-up writes. The merged intensities
// are judged against the simulator's truth, beside a plain average of the
// same MTZ file (tools/merged_vs_truth.py); fracmatch refines the cell and
// the orientation from the MTZ file and from the generate file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "lib/common/matrix_file.hpp"
#include "test_support.hpp"
#include "tools/simulate.hpp"
#include "truth_matrix.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::write_file;

const fs::path kSource = SUITE_SOURCE_DIR;

struct Frame {
  double K, B, K_true, B_true;
};

// One run through the chain, with the comparison's figures.
struct ScaledRun {
  suite_test::TempDir dir;
  kyp::sim::Truth truth;
  std::string failure;  // empty when every step ran
  std::map<std::string, double> value;
  std::vector<Frame> frames;

  explicit ScaledRun(bool planted) : dir(planted ? "scaling planted" : "scaling plain") {
    kyp::sim::SimulationParams p = kyp::sim::read_params(kSource / "examples/example.sim");
    if (!planted) p.image_scale.clear(), p.image_b.clear();
    truth = kyp::sim::simulate_run(p, dir / "run");
    if (!suite_test::write_truth_matrix((dir / "true.mat").string(), truth)) {
      failure = "cannot write the true matrix";
      return;
    }
    // ravelt's BEAM: the header's values less and plus half a pixel (its
    // origin and its reversed slow axis, as in the example job)
    char beam[96];
    std::snprintf(beam, sizeof beam, "BEAM %.3f %.3f\n", p.beam_y_mm - p.pixel_size / 2,
                  p.beam_x_mm + p.pixel_size / 2);
    const std::string input = std::string("TITLE scaling run\nSCANNER TORV OMEGA 90\nGAIN 1.0\n") +
                              "DIRECTORY run\nIDENT sim\nMATRIX true.mat\nSYMMETRY 96\nMOSAIC 0.3\n" +
                              "DIVERGENCE 0.05 0.05\nWAVELENGTH 1.0\nDISTANCE 150\n" + beam +
                              "RASTER 13 13 3 2 2\nSEPARATION 1.5 1.5\nPOLARISATION PINHOLE\n" +
                              "HKLOUT example.mtz\nGENFILE example.gen\nPROCESS 1 TO 30 ADD 100\nRUN\nEND\n";
    auto step = [&](const std::vector<std::string>& argv, const std::string& in = "") {
      if (!failure.empty()) return;
      const auto r = run_program(argv, in, dir.path());
      if (r.status != 0) failure = argv[0] + ": " + suite_test::tail_of(r.out + r.err, 2000);
    };
    step({bin_path("ravelt")}, input);
    if (!failure.empty()) return;
    fs::copy_file(kSource / "examples/scaling.param", dir / "scaling.param");
    fs::copy_file(kSource / "examples/example.runs", dir / "example.runs");
    step({bin_path("kyp_merge_setup"), "scaling.param", "merge.ctl"});
    step({bin_path("kyp_merge"), "merge.ctl", "merge.log"});
    if (!failure.empty()) return;
    const auto r = run_program({SUITE_PYTHON, (kSource / "tools/merged_vs_truth.py").string(), "example.mtz",
                                "merged.hkl", "run/truth.txt", "merge.log"},
                               "", dir.path());
    if (r.status != 0) {
      failure = "merged_vs_truth.py: " + r.err;
      return;
    }
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string key;
      w >> key;
      if (key == "frame") {
        int n;
        Frame f{};
        w >> n >> f.K >> f.B >> f.K_true >> f.B_true;
        frames.push_back(f);
      } else {
        w >> value[key];
      }
    }
  }
};

ScaledRun& plain() {
  static ScaledRun r(false);
  return r;
}
ScaledRun& planted() {
  static ScaledRun r(true);
  return r;
}

// The chain runs from the shipped parameter file and run list alone;
// kyp_merge's merged intensities correlate with the truth above 0.9999 and
// at least as well as a plain average of the same MTZ file (nothing is
// planted: complete sums of partials, the data's own scatter as the
// sigmas, and scale factors kept only where they describe the data
// better), the post-refined cell lies within 0.05 % of the truth.
TEST(ScalingRun, MergedIntensitiesAgainstTheTruth) {
  ScaledRun& r = plain();
  ASSERT_EQ(r.failure, "");
  EXPECT_GT(r.value["common"], 4000);
  EXPECT_GT(r.value["cc_merged"], 0.9999);
  EXPECT_GE(r.value["cc_merged"], r.value["cc_plain"]);
  for (const char* axis : {"cell_error_a", "cell_error_b", "cell_error_c"}) {
    ASSERT_TRUE(r.value.count(axis)) << axis;
    EXPECT_LT(std::fabs(r.value[axis]), 5e-4) << axis;
  }
  ASSERT_EQ(r.frames.size(), 30u);
  std::printf("plain run: cc %.5f (plain average %.5f), cell off by %.4f %% %.4f %% %.4f %%\n",
              r.value["cc_merged"], r.value["cc_plain"], 100 * r.value["cell_error_a"],
              100 * r.value["cell_error_b"], 100 * r.value["cell_error_c"]);
}

// With planted scale and B the merged intensities are much better than the
// plain average; the planted factors are found again within 1 % and 0.2 A^2
// (against the same run unplanted, which ravelt integrates with the same
// noise: the first frame is the reference of both), the cell as before.
TEST(ScalingRun, PlantedScaleAndBAreFoundAgain) {
  ScaledRun& r = planted();
  ScaledRun& u = plain();
  ASSERT_EQ(r.failure, "");
  ASSERT_EQ(u.failure, "");
  EXPECT_GT(r.value["cc_merged"], 0.9995);
  EXPECT_GT(r.value["cc_merged"], r.value["cc_plain"] + 0.005);
  ASSERT_EQ(r.frames.size(), 30u);
  ASSERT_EQ(u.frames.size(), 30u);
  double dk = 0, db = 0;
  for (std::size_t f = 0; f < 30; ++f) {
    dk = std::max(dk, std::fabs(r.frames[f].K / u.frames[f].K / r.frames[f].K_true - 1));
    db = std::max(db, std::fabs(r.frames[f].B - u.frames[f].B - r.frames[f].B_true));
  }
  EXPECT_LT(dk, 0.01);
  EXPECT_LT(db, 0.2);
  for (const char* axis : {"cell_error_a", "cell_error_c"}) EXPECT_LT(std::fabs(r.value[axis]), 5e-4) << axis;
  std::printf("planted run: cc %.5f (plain average %.5f), K within %.2f %%, B within %.2f A^2 of the planted\n",
              r.value["cc_merged"], r.value["cc_plain"], 100 * dk, db);
}

// Largest angle (degrees) between the reciprocal axes (columns) of two
// orientation matrices.
double axis_angle(const std::array<float, 9>& a, const kyp::sim::Mat3& b) {
  double worst = 0;
  for (int c = 0; c < 3; ++c) {
    double ab = 0, aa = 0, bb = 0;
    for (int r = 0; r < 3; ++r) {
      const double x = a[static_cast<std::size_t>(3 * r + c)], y = b[r][c];
      ab += x * y, aa += x * x, bb += y * y;
    }
    worst = std::max(worst, std::acos(std::min(1.0, ab / std::sqrt(aa * bb))) * 180 / M_PI);
  }
  return worst;
}

// fracmatch on the run's MTZ file and on its generate file (where ravelt
// measured images again it holds their packs again: the last is read)
// refines to the truth's cell within 0.1 % and its orientation within 0.05
// degrees.
TEST(ScalingRun, FracmatchRefinesCellAndOrientationFromBothFiles) {
  ScaledRun& r = plain();
  ASSERT_EQ(r.failure, "");
  const kyp::sim::Mat3 a_true = kyp::sim::integration_amat(r.truth);
  struct Case {
    const char* cards;
    const char* matrix;
  } cases[] = {{"FILE example.mtz\nSERIAL ADD 101 130\nOUTF mtz.mat\nRUN\n", "mtz.mat"},
               {"FILE example.gen\nSERIAL ADD 1 30\nOUTF gen.mat\nRUN\n", "gen.mat"}};
  {
    // the packs of the generate file: ravelt writes an image measured again
    // as a further pack
    const std::string gen = read_file(r.dir / "example.gen");
    int headers = 0;
    for (std::size_t at = 720; at + 180 <= gen.size(); ++headers) {
      std::int32_t nref;
      std::memcpy(&nref, gen.data() + at + 4, 4);
      at += 180 + 36 * static_cast<std::size_t>(nref);
    }
    std::printf("generate file: %d pack headers for 30 images\n", headers);
    EXPECT_GE(headers, 30);
  }
  for (const Case& c : cases) {
    const auto run = run_program({bin_path("fracmatch")}, c.cards, r.dir.path());
    ASSERT_EQ(run.status, 0) << c.matrix << suite_test::tail_of(run.out + run.err, 2000);
    EXPECT_EQ(run.out.find(" 0 Partials stored"), std::string::npos) << c.matrix;
    std::string error;
    const auto m = kyp::read_matrix_file((r.dir / c.matrix).string(), &error);
    ASSERT_TRUE(m) << error;
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(m->cell[static_cast<std::size_t>(i)] / r.truth.params.cell[static_cast<std::size_t>(i)], 1.0,
                  1e-3)
          << c.matrix << " cell " << i;
    const double angle = axis_angle(m->a, a_true);
    EXPECT_LT(angle, 0.05) << c.matrix;
    std::printf("fracmatch %s: cell %.3f %.3f %.3f, orientation off by %.4f degrees\n", c.matrix, m->cell[0],
                m->cell[1], m->cell[2], angle);
  }
}

}  // namespace
