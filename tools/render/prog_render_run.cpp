// render_run: renders a rotation run from first principles (keyword-header
// images, the truth file "truth.txt" and the matrix file "truth.om").

#include <cmath>
#include <cstdio>
#include <numbers>
#include <exception>
#include <string>
#include <vector>

#include "render.hpp"
#include "lib/common/output_file.hpp"

namespace {

// Reads a render parameter file, renders the run into the output folder and reports on the result,
// including how finely the spots were sampled. The report compares the parameters as read with
// those in the returned RenderTruth, because the renderer may choose the number of sampling points
// itself. Exceptions from either step end in main as one message and status 1.
constexpr const char* kUsage =
    "Usage: render_run [--template NAME_###.img] PARAMETER_FILE OUTPUT_FOLDER\n"
    "       render_run --print-defaults\n"
    "\n"
    "  PARAMETER_FILE   keyword lines: CELL, SPACEGROUP, ROTATION or UMATRIX, WAVELENGTH,\n"
    "                   DETECTOR nx ny pixel_mm, DISTANCE, BEAM x_mm y_mm, PHI start width count,\n"
    "                   FIRST_IMAGE, SUBSTEPS, SUBPIXELS, CRYSTAL_CELLS na nb nc, MOSAIC fwhm,\n"
    "                   DOMAINS, MOSAIC_MODEL GAUSSIAN|UNIFORM|CAUCHY|MIXTURE fraction ratio|CONTINUOUS,\n"
    "                   MOSAIC_AXES fx fy fz,\n"
    "                   POLARISATION fraction ex ey ez, BACKGROUND, WATER_RING d fwhm peak,\n"
    "                   GAIN, PEDESTAL, READ_NOISE, OVERLOAD, SEED, RESOLUTION dmin [dmax],\n"
    "                   MEAN_INTENSITY, WILSON_B, MAX_ROCKING (see --print-defaults),\n"
    "                   IMAGE_SCALE k_1 ... k_n and IMAGE_B b_1 ... b_n (planted per image)\n"
    "  --template       image file names, '#'s replaced by the image number (img_###.img)\n"
    "  --print-defaults prints the parameter file of the defaults\n";

int render_run_main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string name_template = "img_###.img";
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // As the last argument --template has no value, fails this test and falls through to the
    // unknown-option message.
    if (args[i] == "--template" && i + 1 < args.size()) {
      name_template = args[++i];
    } else if (args[i] == "--print-defaults") {
      std::fputs(kyp::render::format_render_params(kyp::render::RenderParams{}).c_str(), stdout);
      return 0;
    } else if (args[i] == "-h" || args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      std::fprintf(stderr, "render_run: unknown option %s\n", args[i].c_str());
      std::fputs(kUsage, stderr);
      return 1;
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() != 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const kyp::render::RenderParams p = kyp::render::read_render_params(rest[0]);
  const kyp::render::RenderTruth t = kyp::render::render_run(p, rest[1], name_template);
  // The mosaic printed is the spread of the blocks actually drawn, so it can differ from the
  // MOSAIC value; for the continuous model it follows from that value and the axis factors without
  // a draw.
  std::printf("render_run: %d images and %zu reflections written to %s (true mosaic %.4f deg)\n",
              p.n_images, t.reflections.size(), rest[1].c_str(), t.mosaic_true_deg);
  // A spot sampled too coarsely records more or fewer photons than its
  // intensity by where it falls on the grid of sampling points.
  const double steps = t.spot_sd_px * t.params.subpixels;
  // p.subpixels is the count asked for (0: left to the renderer), t.params.subpixels the one used.
  // The renderer keeps 2 points when they put the SD at 0.45 steps or more, and neither message
  // appears; an SD of 0.2 pixel gives only 0.4, so it takes ceil(0.62 / 0.2) = 4 and the first
  // message is printed. The warning is thus for a given SUBPIXELS: 1 point at the same SD gives
  // 0.2 steps and 2 exp(-2 pi^2 0.04) = 0.91, printed as 91 %, with 100 % the ceiling.
  if (p.subpixels == 0 && t.params.subpixels > 2)
    std::printf("render_run: block spots as narrow as %.3f pixel (SD): each pixel sampled at %d x %d points\n",
                t.spot_sd_px, t.params.subpixels, t.params.subpixels);
  else if (steps < 0.45)
    std::printf("render_run: warning: block spots as narrow as %.3f pixel (SD) on %d x %d points a pixel: their "
                "photons can be %.0f %% off their intensity\n",
                t.spot_sd_px, t.params.subpixels, t.params.subpixels,
                100.0 * std::min(1.0, 2.0 * std::exp(-2.0 * std::numbers::pi * std::numbers::pi * steps * steps)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kyp::check_output_at_exit("render_run");
  try {
    return render_run_main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "render_run: %s\n", e.what());
    return 1;
  }
}
