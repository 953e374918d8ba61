// The renderer's parameter file: reading, checking and writing it back.

#include <cmath>
#include <sstream>
#include <string>

#include "render.hpp"
#include "sim_internal.hpp"
#include "sim_text.hpp"

namespace kyp::render {

namespace {

using sim::fmt;
using sim::LineReader;
using sim::SimulationError;

// Turns the lines of a parameter file into RenderParams and writes RenderParams back as lines of
// the same kind. Reading starts from the defaults and gives each line to apply(), which tries the
// table of plain real values, then the keywords handled by sim::apply_run_keyword, then the
// renderer's own. format_render_params also supplies the parameter lines of the truth file, so a
// keyword added on the reading side needs its line there too.
struct RealKeyword {
  const char* key;
  double RenderParams::*field;
};
// A keyword listed here takes exactly one real value and is matched before sim::apply_run_keyword
// sees the line.
constexpr RealKeyword kReals[] = {
    {"MOSAIC", &RenderParams::mosaic_deg},       {"BACKGROUND", &RenderParams::background},
    {"GAIN", &RenderParams::gain},               {"PEDESTAL", &RenderParams::pedestal},
    {"READ_NOISE", &RenderParams::read_noise},   {"OVERLOAD", &RenderParams::overload},
    {"MEAN_INTENSITY", &RenderParams::mean_intensity},
    {"WILSON_B", &RenderParams::wilson_b},       {"MAX_ROCKING", &RenderParams::max_rocking_deg},
};

void apply(const LineReader& r, RenderParams& p) {
  const std::string& k = r.key();
  for (const RealKeyword& rk : kReals) {
    if (k == rk.key) {
      r.expect(1, 1);
      // The member pointer selects the field: for GAIN this sets p.gain.
      p.*rk.field = r.real(0);
      return;
    }
  }
  if (sim::apply_run_keyword(r, p)) return;
  if (k == "SUBSTEPS") {
    r.expect(1, 1);
    p.substeps = r.small_int(0);
  } else if (k == "SUBPIXELS") {
    r.expect(1, 1);
    p.subpixels = r.small_int(0);
  } else if (k == "CRYSTAL_CELLS") {
    r.expect(3, 3);
    for (int i = 0; i < 3; ++i) p.crystal_cells[i] = r.small_int(i);
  } else if (k == "DOMAINS") {
    r.expect(1, 1);
    p.domains = r.small_int(0);
  } else if (k == "MOSAIC_MODEL") {
    // How many words are allowed depends on the model, so this first test is loose and the exact
    // one follows the name: "MIXTURE 0.3 3" and "UNIFORM" pass, "UNIFORM 2" fails.
    r.expect(1, 3);
    const std::string name = sim::upper(r.word(0));
    bool known = false;
    // Names are compared through mosaic_model_name, so reading and writing share one spelling; a
    // new model must join this list as well as that switch.
    for (MosaicModel m : {MosaicModel::gaussian, MosaicModel::uniform, MosaicModel::cauchy,
                          MosaicModel::mixture, MosaicModel::continuous}) {
      if (name == mosaic_model_name(m)) {
        p.mosaic_model = m;
        known = true;
      }
    }
    if (!known) r.fail("'" + r.word(0) + "' is none of GAUSSIAN, UNIFORM, CAUCHY, MIXTURE, CONTINUOUS");
    if (p.mosaic_model == MosaicModel::mixture) {
      r.expect(3, 3);
      p.mixture_fraction = r.real(1);
      p.mixture_ratio = r.real(2);
    } else if (r.count() != 1) {
      r.fail(name + " takes no values");
    }
  } else if (k == "MOSAIC_AXES") {
    r.expect(3, 3);
    for (int i = 0; i < 3; ++i) p.mosaic_axes[i] = r.real(i);
  } else if (k == "POLARISATION") {
    r.expect(4, 4);
    p.polarisation_fraction = r.real(0);
    for (int i = 0; i < 3; ++i) p.polarisation_axis[i] = r.real(i + 1);
  } else if (k == "PSF") {
    r.expect(1, 3);
    if (r.count() == 2) r.fail("takes a sigma, or a sigma, a tail fraction and the tail's sigma");
    p.psf_sigma = r.real(0);
    // The short form clears the tail, so "PSF 0.8" after an earlier "PSF 0.8 0.1 3" leaves no tail
    // behind.
    p.psf_tail_fraction = r.count() == 3 ? r.real(1) : 0.0;
    p.psf_tail_sigma = r.count() == 3 ? r.real(2) : 0.0;
  } else if (k == "WATER_RING") {
    r.expect(3, 3);
    p.ring_d = r.real(0);
    p.ring_fwhm = r.real(1);
    p.ring_peak = r.real(2);
  } else {
    r.fail("unknown keyword");
  }
}

std::string vec_text(const Vec3& v) { return fmt(v[0]) + " " + fmt(v[1]) + " " + fmt(v[2]); }

}  // namespace

const char* mosaic_model_name(MosaicModel m) {
  switch (m) {
    case MosaicModel::uniform: return "UNIFORM";
    case MosaicModel::cauchy: return "CAUCHY";
    case MosaicModel::mixture: return "MIXTURE";
    case MosaicModel::continuous: return "CONTINUOUS";
    // Leaves the switch for the final return, so the function returns a name whatever value it is
    // given.
    case MosaicModel::gaussian: break;
  }
  return "GAUSSIAN";
}

RenderParams parse_render_params(const std::string& text, const std::string& source_name) {
  RenderParams p;
  sim::for_each_line(text, source_name, [&](const LineReader& r, std::istream&, int) {
    apply(r, p);
    return true;
  });
  return p;
}

RenderParams read_render_params(const std::filesystem::path& path) {
  return parse_render_params(sim::read_text(path), path.string());
}

std::string format_render_params(const RenderParams& p) {
  std::ostringstream o;
  // SUBPIXELS 0 is written as 0 with a remark after '#', not as the number finally used, so
  // reading the text back keeps the automatic choice.
  o << sim::format_crystal_detector(p)
    << "PHI " << fmt(p.phi_start_deg) << " " << fmt(p.osc_width_deg) << " " << p.n_images << "\n"
    << "FIRST_IMAGE " << p.first_image << "\n"
    << "SUBSTEPS " << p.substeps << "\n"
    << "SUBPIXELS " << p.subpixels << (p.subpixels == 0 ? "  # 2, or as many as narrower spots need" : "")
    << "\n"
    << "CRYSTAL_CELLS " << p.crystal_cells[0] << " " << p.crystal_cells[1] << " "
    << p.crystal_cells[2] << "\n"
    << "MOSAIC " << fmt(p.mosaic_deg) << "\n"
    << "DOMAINS " << p.domains << "\n"
    << "MOSAIC_MODEL " << mosaic_model_name(p.mosaic_model);
  // apply() refuses values after any other model's name, so they are written for MIXTURE alone.
  if (p.mosaic_model == MosaicModel::mixture)
    o << " " << fmt(p.mixture_fraction) << " " << fmt(p.mixture_ratio);
  o << "\n"
    << "MOSAIC_AXES " << vec_text(p.mosaic_axes) << "\n"
    << "POLARISATION " << fmt(p.polarisation_fraction) << " " << vec_text(p.polarisation_axis)
    << "\n"
    << "BACKGROUND " << fmt(p.background) << "\n"
    << "WATER_RING " << fmt(p.ring_d) << " " << fmt(p.ring_fwhm) << " " << fmt(p.ring_peak)
    << "\n"
    << "GAIN " << fmt(p.gain) << "\n"
    << "PEDESTAL " << fmt(p.pedestal) << "\n"
    << "READ_NOISE " << fmt(p.read_noise) << "\n";
  if (p.psf_sigma > 0.0) {
    o << "PSF " << fmt(p.psf_sigma);
    // Fraction and tail sigma go out together, since apply() rejects a PSF line with two values.
    if (p.psf_tail_fraction > 0.0) o << " " << fmt(p.psf_tail_fraction) << " " << fmt(p.psf_tail_sigma);
    o << "\n";
  }
  o << "OVERLOAD " << fmt(p.overload) << "\n"
    << "SEED " << p.seed << "\n"
    << "RESOLUTION " << fmt(p.d_min);
  // The line is still open here: d_min 2 and d_max 20 give "RESOLUTION 2 20", while d_max 0,
  // meaning no limit, leaves the second value out.
  if (p.d_max > 0.0) o << " " << fmt(p.d_max);
  o << "\nMEAN_INTENSITY " << fmt(p.mean_intensity) << "\n"
    << "WILSON_B " << fmt(p.wilson_b) << "\n"
    << "MAX_ROCKING " << fmt(p.max_rocking_deg) << "\n"
    << sim::format_image_factors(p);
  return o.str();
}

}  // namespace kyp::render
