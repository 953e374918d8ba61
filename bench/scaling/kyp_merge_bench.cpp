// kyp_merge: one scaling cycle (scale and B, 5 iterations) on about
// 500,000 observations over 100 frames; design per observation; dsvd at
// n = 200 and 800 beside Eigen's SVD.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <filesystem>
#include <random>

#include "kyp_merge.hpp"
#include "refine.hpp"
#include "scaling_fixture.hpp"

namespace {

using namespace scaling_fixture;
namespace fs = std::filesystem;

// Simulates the observations and writes the sorted reflections, the other inputs and the control
// file to a directory of its own. The truth t stays available because BM_Design takes the
// wavelength and frame width from it. The destructor removes the directory.
struct BigJob {
  fs::path dir;
  Truth t;
  std::size_t n_obs = 0;
  BigJob() {
    dir = fs::temp_directory_path() / ("kyp_merge_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    t.frames = 100;
    t.cell[0] = 80;
    t.cell[1] = 95;
    t.cell[2] = 110;
    t.dmin = 1.75f;
    t.noise = 0.03;
    const Generated g = generate(t);
    n_obs = g.obs.size();
    write_sorted(dir / "SORTED_REF", g.obs);
    write_inputs(dir, t, start_values(t, false));
    const std::string ctl = control_text(dir, t, {"1    Y    Y    N 5 2 1 0.0 1 0.0 0.05 0.0 10000.0"},
                                         {}, "", false);
    std::FILE* f = std::fopen((dir / "job.ctl").c_str(), "w");
    std::fputs(ctl.c_str(), f);
    std::fclose(f);
  }
  ~BigJob() { fs::remove_all(dir); }
};

BigJob& big() {
  // Built on the first call and shared by both benchmarks, so the simulation runs once; the files
  // are deleted at program exit.
  static BigJob job;
  return job;
}

void BM_ScalingCycle(benchmark::State& state) {
  BigJob& job = big();
  const std::string ctl = (job.dir / "job.ctl").string(), log = (job.dir / "job.log").string();
  for (auto _ : state) {
    std::vector<char*> argv = {const_cast<char*>("kyp_merge"), const_cast<char*>(ctl.c_str()),
                               const_cast<char*>(log.c_str())};
    // Runs the whole program in process, so the time includes reading the inputs and writing the
    // results. A nonzero return marks the benchmark as failed.
    if (kyp::scaling::kyp_merge_main(3, argv.data()) != 0) state.SkipWithError("kyp_merge failed");
  }
  state.counters["observations"] = double(job.n_obs);
}
BENCHMARK(BM_ScalingCycle)->Unit(benchmark::kSecond)->Iterations(1);

void BM_Design(benchmark::State& state) {
  BigJob& job = big();
  // A job as kyp_merge sets it up, then design alone.
  using namespace kyp::scaling;
  ScaleJob sj;
  // A temporary file takes the log and disappears when it is closed at the end of the benchmark.
  sj.log = std::tmpfile();
  sj.env.log = sj.log;
  read_scale_inp((job.dir / "job.ctl").string(), sj);
  complete_point_group(sj.pg, sj.log);
  // The number of frames is known once the control file has been read; the arrays below need one
  // entry per frame.
  const int F = sj.nframes();
  sj.aff.addp.assign(F, 0);
  sj.aff.mos.assign(F, 0);
  sj.aff.cell.assign(F, 0);
  sj.aff.rot.assign(F, -1);
  sj.aux.assign(F, auxiliary_matrices{});
  sj.lambdas.assign(F, job.t.lambda);
  for (int f = 0; f < F; ++f) {
    // Frames join without gaps: frame f runs from f to f + 1 widths.
    sj.phi_1s.push_back(f * job.t.width);
    sj.phi_2s.push_back((f + 1) * job.t.width);
    // The mosaic value is divided by the wavelength and converted from degrees to radians: 0.5 at
    // wavelength 1 gives about 0.0087.
    sj.deltas.push_back(float(double(sj.ref_res.value[f].mos) / job.t.lambda * DEG2RAD));
  }
  const sw c = sj.refine[0];
  NparLS np;
  Offsets off;
  // Must precede the loop, as np.tot sets the size of the normal equations.
  count_parameters(sj, c, np, off);
  NormalEquations ne;
  long obs = 0;
  for (auto _ : state) {
    // Clears the sums of the previous pass, which design would otherwise add to; the clearing is
    // part of the time.
    ne.reset(np.tot);
    obs += design(sj, c, 0, np, off, ne).n_obs;
  }
  state.counters["ns_per_observation"] =
      benchmark::Counter(double(obs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::fclose(sj.log);
}
BENCHMARK(BM_Design)->Unit(benchmark::kMillisecond)->Iterations(2);

// Forms J^T J from a random matrix with twice as many rows as columns, so the result is symmetric
// with no negative eigenvalues, like real normal equations. The fixed seed gives both SVD
// benchmarks the same matrix for a given n.
kyp::scaling::NormalEquations normal_matrix(int n) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  Eigen::MatrixXd J(2 * n, n);
  for (int i = 0; i < J.rows(); ++i)
    for (int j = 0; j < n; ++j) J(i, j) = u(rng);
  const Eigen::MatrixXd M = J.transpose() * J;
  kyp::scaling::NormalEquations ne;
  ne.reset(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) ne.at(i, j) = M(i, j);
  return ne;
}

void BM_Dsvd(benchmark::State& state) {
  const int n = int(state.range(0));
  const auto ne = normal_matrix(n);
  for (auto _ : state) {
    // Each pass decomposes a new copy, so ne.M stays as it was; the copying is timed.
    std::vector<double> a = ne.M, w, v;
    kyp::scaling::dsvd(a, n, n, w, v, nullptr);
    benchmark::DoNotOptimize(w.data());
  }
}
BENCHMARK(BM_Dsvd)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

void BM_EigenSvd(benchmark::State& state) {
  const int n = int(state.range(0));
  const auto ne = normal_matrix(n);
  // A view without a copy, so ne must outlive it.
  Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> M(
      ne.M.data(), n, n);
  for (auto _ : state) {
    Eigen::BDCSVD<Eigen::MatrixXd> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
    benchmark::DoNotOptimize(svd.singularValues().data());
  }
}
BENCHMARK(BM_EigenSvd)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

}  // namespace
