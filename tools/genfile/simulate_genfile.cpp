// simulate_genfile: the generate file of a simulated run, predicted by the
// integration program's generation through the frame mapping of the tests
// (tests/support/ravelt_sim.hpp), with GENERATE's summaries on standard output.

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/genfile.hpp"
#include "tests/support/ravelt_sim.hpp"
#include "tools/simulate.hpp"
#include "lib/common/output_file.hpp"

namespace {

// Predicts a run from simulation parameters and passes it through the integration program's START
// and GENERATE to produce the generate file. One Program object carries the state: set_up_run
// loads it from the truth, START is given the output path, and set_image prepares it ahead of each
// GENERATE call, so this order must be kept. Command-line mistakes return 1 before anything is
// simulated.
constexpr const char* kUsage =
    "Usage: simulate_genfile PARAMETER_FILE GENERATE_FILE\n"
    "       simulate_genfile --example GENERATE_FILE\n"
    "\n"
    "  PARAMETER_FILE  the run simulator's parameter file (see simulate_run --print-example)\n"
    "  --example       the simulator's example run\n"
    "  GENERATE_FILE   the generate file written: run header, then one pack per image\n";

int simulate_genfile_main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Both forms take two arguments, --example standing in the parameter file's place, so args[1] is
  // the output path either way.
  if (args.size() != 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const kyp::sim::SimulationParams params =
      args[0] == "--example" ? kyp::sim::example_params() : kyp::sim::read_params(args[0]);
  const kyp::sim::Truth truth = kyp::sim::predict_run(params);
  rav::core::Program p;
  p.units.log = &std::cout;
  ravelt_sim::set_up_run(p, truth);
  int first = 0, mode = 0;
  rav::geometry::START(p, args[1], "Simulated run", "sim", first, mode, params.n_images);
  for (int n = 0; n < params.n_images; ++n) {
    ravelt_sim::set_image(p, truth, n);
    // set_image counts from 0 but GENERATE is given the image number: with first_image 5, n = 2
    // means image 7.
    const int image = params.first_image + n;
    std::cout << " Image " << image << "\n";
    int nfoundfull = 0;
    rav::geometry::GENERATE(p, 1, image, 1, 0, 0, true, 0, 0, nfoundfull);
  }
  std::cout << "simulate_genfile: " << params.n_images << " packs written to " << args[1] << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kyp::check_output_at_exit("simulate_genfile");
  try {
    return simulate_genfile_main(argc, argv);
  } catch (const rav::core::ProgramStop& s) {
    // A stop raised by the integration program brings its own exit status, passed on without a
    // message here.
    return s.status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "simulate_genfile: %s\n", e.what());
    return 1;
  }
}
