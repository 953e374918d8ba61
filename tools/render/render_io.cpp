// Files of a rendered run: the truth file, the images and the whole-run driver.

#include <cstdio>
#include <string>
#include <system_error>

#include "render.hpp"
#include "sim_text.hpp"

namespace kyp::render {

// Builds the truth file as one string and drives a whole run from parameters to files. render_run
// uses a single RunRenderer for all images, because each expected_image() call leaves in it the
// reflections' photons on that image. The truth is therefore taken once the loop has ended, and
// the template, which the renderer is never given, is added to it before writing.
void write_render_truth(const RenderTruth& truth, const std::filesystem::path& path) {
  using sim::fmt;
  std::string s;
  s.reserve(truth.reflections.size() * 130 + 4096);
  s += "# Rendered rotation run: parameters, crystal and every recorded reflection\n";
  s += "KYP_RENDER_TRUTH 1\n";
  s += format_render_params(truth.params);
  if (!truth.name_template.empty()) s += "TEMPLATE " + truth.name_template + "\n";
  s += sim::matrix_line("UB", truth.ub);
  s += sim::matrix_line("U", truth.u);
  s += "MOSAIC_TRUE " + fmt(truth.mosaic_true_deg) + "  # FWHM of the drawn block orientations, degrees\n";
  s += "MOSAIC_TRUE_AXES " + fmt(truth.mosaic_true_axes[0]) + " " + fmt(truth.mosaic_true_axes[1]) + " " +
       fmt(truth.mosaic_true_axes[2]) + "  # the same about the crystal's x (a*), y and z (c) axes\n";
  s += "CRYSTAL_SIZE " + fmt(truth.crystal_size[0]) + " " + fmt(truth.crystal_size[1]) + " " +
       fmt(truth.crystal_size[2]) + "  # block edges along a, b, c, Angstrom\n";
  s += "REFLECTIONS " + std::to_string(truth.reflections.size()) + "\n";
  s += "# h k l d i_true lp intensity phi sigma_phi x_px y_px first last fractions...\n";
  s += "# i_true: F^2; lp: mean P L of the blocks; intensity: photons of the whole reflection\n";
  s += "# (i_true lp); fractions: its photons on each image before the image's planted factor\n";
  s += "# K exp(-B / (2 d^2)) of IMAGE_SCALE and IMAGE_B, which multiplies them\n";
  sim::append_reflection_lines(s, truth.reflections);
  s += "END\n";
  sim::write_text(path, s);
}

RenderTruth render_run(const RenderParams& p, const std::filesystem::path& out_dir,
                       const std::string& name_template) {
  // The template is checked before any work is done.
  (void)sim::image_name(name_template, p.first_image + p.n_images - 1);
  // Bad parameters throw here, before the output folder is created.
  RunRenderer renderer(p);
  std::error_code ec;
  // A folder that already exists sets no error; ec is set only when the call fails.
  std::filesystem::create_directories(out_dir, ec);
  if (ec) throw sim::SimulationError(out_dir.string() + ": cannot create folder: " + ec.message());
  for (int i = 0; i < p.n_images; ++i) {
    const std::vector<float> expected = renderer.expected_image(i);
    // The renderer counts images from 0 but file numbers start at first_image: with first_image 5,
    // i = 2 gives file number 7.
    sim::write_keyword_image(out_dir / sim::image_name(name_template, p.first_image + i),
                             sim::keyword_geometry(p, i),
                             renderer.detector_image(i, expected));
  }
  RenderTruth truth = renderer.truth();
  truth.name_template = name_template;
  // Written after the last image, so a run stopped by an exception leaves its finished images
  // without a new truth file.
  write_render_truth(truth, out_dir / "truth.txt");
  sim::write_om_file(truth.ub, out_dir / "truth.om");
  return truth;
}

}  // namespace kyp::render
