// End-to-end jobs of kyp_merge on synthetic data with known truth.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "kyp_merge.hpp"
#include "scaling_fixture.hpp"
#include "test_support.hpp"

namespace {

using namespace scaling_fixture;
namespace fs = std::filesystem;

int run_kyp_merge(const fs::path& dir, const std::string& control) {
  suite_test::write_file(dir / "job.ctl", control);
  const std::string ctl = (dir / "job.ctl").string(), log = (dir / "job.log").string();
  std::vector<char*> argv = {const_cast<char*>("kyp_merge"), const_cast<char*>(ctl.c_str()),
                             const_cast<char*>(log.c_str())};
  return kyp::scaling::kyp_merge_main(3, argv.data());
}

// The final block of the cycle file: per frame scale, B, full mosaicity.
struct CycleFrame {
  float K, B, mos;
  float a[9];
};
std::vector<CycleFrame> last_cycle_block(const fs::path& p, int frames) {
  std::ifstream in(p);
  std::string line;
  std::vector<CycleFrame> block;
  while (std::getline(in, line)) {
    if (line.rfind("R-factor", 0) == 0) {
      block.clear();
      for (int f = 0; f < frames; ++f) {
        CycleFrame c{};
        int n;
        std::getline(in, line);
        std::istringstream(line) >> n >> c.K >> c.B >> c.mos;
        std::getline(in, line);
        std::istringstream is(line);
        for (float& x : c.a) is >> x;
        block.push_back(c);
      }
    }
  }
  return block;
}

TEST(ScalingJob, NoiseFreeScaleAndBAreRecovered) {
  suite_test::TempDir dir("scale");
  Truth t;
  write_sorted(dir / "SORTED_REF", generate(t).obs);
  write_inputs(dir.path(), t, start_values(t, false));
  const std::string cycle = "1    Y    Y    N 8 2 1 0.0 1 0.0 0.05 0.0 10000.0";
  ASSERT_EQ(run_kyp_merge(dir.path(), control_text(dir.path(), t, {cycle}, {})), 0)
      << suite_test::read_file(dir / "job.log");
  const auto block = last_cycle_block(dir / "job.cycle", t.frames);
  ASSERT_EQ(block.size(), size_t(t.frames));
  for (int f = 0; f < t.frames; ++f) {
    EXPECT_NEAR(block[f].K / t.K(f), 1.0, 1e-4) << "frame " << f;
    EXPECT_NEAR(block[f].B, t.B(f), 0.01) << "frame " << f;
  }
}

}  // namespace
