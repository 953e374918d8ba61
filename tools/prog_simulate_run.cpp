// simulate_run: writes a synthetic rotation run (keyword-header images, the
// truth file "truth.txt" and the matrix file "truth.om") into a folder.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <exception>
#include <string>
#include <vector>

#include "simulate.hpp"
#include "lib/common/output_file.hpp"

namespace {

// Turns the command line into simulation parameters, has the simulator write the run into the
// output folder, and can add a peaks file for each image. The Truth returned by simulate_run is
// what the peaks files and the closing message draw on, so the run has to come first. Help and
// --print-example return during parsing, before any run is simulated.
constexpr const char* kUsage =
    "Usage: simulate_run [--template NAME_###.img] [--peaks MIN_COUNTS] PARAMETER_FILE "
    "OUTPUT_FOLDER\n"
    "       simulate_run [--template NAME_###.img] [--peaks MIN_COUNTS] --example OUTPUT_FOLDER\n"
    "       simulate_run --print-example\n"
    "\n"
    "  PARAMETER_FILE   keyword lines (CELL, SPACEGROUP, ROTATION or UMATRIX, WAVELENGTH,\n"
    "                   DETECTOR, DISTANCE, BEAM, PHI, MOSAIC, ... see --print-example)\n"
    "  --example        the fixed example run (tetragonal 78 x 78 x 37 A, ten 1-degree images)\n"
    "  --template       image file names, '#'s replaced by the image number (sim_###.img)\n"
    "  --peaks          also writes IMAGE.peaks beside each image: the true centres of the\n"
    "                   spots with at least MIN_COUNTS expected counts on that image\n"
    "  --print-example  prints the example run's parameter file\n";

int simulate_run_main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string name_template = "sim_###.img";
  bool example = false;
  double peaks_min = -1.0;  // negative: no peaks files
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--template") {
      if (i + 1 >= args.size()) {
        std::fputs(kUsage, stderr);
        return 1;
      }
      name_template = args[++i];
    } else if (args[i] == "--peaks") {
      // strtod leaves end at the first character it cannot use: "50" ends at the terminator and is
      // accepted, "50x" stops at the x and is refused. With no argument left, end stays null, and
      // the size test comes first in the condition below so that it is not dereferenced. Negative
      // counts are refused, as a negative peaks_min means that --peaks was not given.
      char* end = nullptr;
      if (i + 1 < args.size()) peaks_min = std::strtod(args[i + 1].c_str(), &end);
      if (i + 1 >= args.size() || end == args[i + 1].c_str() || *end != '\0' || peaks_min < 0) {
        std::fprintf(stderr, "simulate_run: --peaks needs a count of 0 or more\n");
        return 1;
      }
      // Steps over the count, which would otherwise be collected as a positional argument.
      ++i;
    } else if (args[i] == "--example") {
      example = true;
    } else if (args[i] == "--print-example") {
      std::fputs(kyp::sim::format_params(kyp::sim::example_params()).c_str(), stdout);
      return 0;
    } else if (args[i] == "-h" || args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      std::fprintf(stderr, "simulate_run: unknown option %s\n", args[i].c_str());
      std::fputs(kUsage, stderr);
      return 1;
    } else {
      // A lone "-" also lands here, since the option test asks for more than one character.
      rest.push_back(args[i]);
    }
  }
  // With --example only the folder is left, otherwise parameter file and folder; the folder is
  // last in both cases, hence rest.back() below.
  if (rest.size() != (example ? 1u : 2u)) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const kyp::sim::SimulationParams params =
      example ? kyp::sim::example_params() : kyp::sim::read_params(rest[0]);
  const std::string out_dir = rest.back();
  const kyp::sim::Truth truth = kyp::sim::simulate_run(params, out_dir, name_template);
  if (peaks_min >= 0.0) {
    // n is the image number itself, not an index: first_image 5 with 3 images gives 5, 6 and 7.
    for (int n = params.first_image; n < params.first_image + params.n_images; ++n) {
      const std::string image = kyp::sim::image_name(name_template, n);
      kyp::sim::write_peaks_file(kyp::sim::true_peaks(truth, n, peaks_min),
                                 std::filesystem::path(out_dir) / (image + ".peaks"));
    }
  }
  std::printf("simulate_run: %d images and %zu reflections written to %s\n", params.n_images,
              truth.reflections.size(), out_dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kyp::check_output_at_exit("simulate_run");
  try {
    return simulate_run_main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "simulate_run: %s\n", e.what());
    return 1;
  }
}
