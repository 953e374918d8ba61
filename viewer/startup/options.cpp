/*
 * Reads the command line into the viewer's state. init_argc_argv takes options up to the first
 * argument without a leading "-", then up to two file names, the image and the predictions, and
 * finally checks the path length and the raw image size. Values are stored as they are met, so a
 * later option overrides an earlier one and an error leaves the earlier ones applied. A returned
 * status tells the caller to end; no value means go on.
 */
#include "startup/options.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace viewer {

void usage(const ViewerContext& ctx) {
  const std::string& p = ctx.opt.progname;
  std::fprintf(stderr, "Usage: %s [-help] [-ncolors #] [-nopixmap] [-norotate] [-autoload]\n",
               p.c_str());
  // Lines the brackets up under those of the first line. For "lorp" the indent is 7 + 4 = 11, and
  // the field width of 12 also covers the space after the name.
  const int indent = static_cast<int>(std::strlen("Usage: ") + p.size());
  std::fprintf(stderr, "%*s%s", indent + 1, " ",
               "[-scan_origin ul/ur/ll/lr] [-fast_scan h/v] [-spindle_orient h/v]\n");
  std::fprintf(stderr, "%*s%s", indent + 1, " ",
               "[-spindle_rot clock/anti] [-beam_center x y] [-itext] [image] [preds]\n");
  std::fflush(stderr);
}

std::optional<int> init_argc_argv(ViewerContext& ctx, int argc, char** argv) {
  ImageState& im = ctx.img;
  Options& o = ctx.opt;
  DisplayState& d = ctx.disp;
  if (argc > 0 && argv[0]) o.progname = std::string(argv[0]).substr(0, 128);
  auto flag = [&](const char* a, std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (std::strcmp(a, n) == 0) return true;
    return false;
  };
  // Options that take values, with their count.
  struct Valued {
    const char* name;
    int count;
  };
  // An option that reads v1 below must be listed here with its count. Otherwise v1 is null, and
  // its values would be taken for options or file names.
  static constexpr Valued kValued[] = {{"-p", 1},
                                       {"-ncolors", 1},
                                       {"-skip", 1},
                                       {"-beam_center", 2},
                                       {"-rfont", 1},
                                       {"-distance", 1},
                                       {"-wavelength", 1},
                                       {"-pixelsize", 1},
                                       {"-nx", 1},
                                       {"-ny", 1},
                                       {"-scan_origin", 1},
                                       {"-fast_scan", 1},
                                       {"-spindle_orient", 1},
                                       {"-spindle_rot", 1}};
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    // An empty argument also ends the options, since its first character is not "-".
    if (a[0] != '-') break;
    int needs = 0;
    for (const Valued& v : kValued)
      if (std::strcmp(a, v.name) == 0) needs = v.count;
    // The last value sits at i + needs and must be below argc. For "lorp -beam_center 10", i is 1,
    // needs is 2 and argc is 3, so 3 >= 3 reports the missing value.
    if (needs > 0 && i + needs >= argc) {
      std::fprintf(stderr, "%s: option %s needs %d value%s\n", o.progname.c_str(), a, needs,
                   needs == 1 ? "" : "s");
      usage(ctx);
      return 1;
    }
    const char* v1 = needs ? argv[i + 1] : nullptr;
    // Each name must match in full. "-nofp" is accepted here without effect because font_path_step
    // has already acted on it. The border options use separate bits: "-noborder" clears bit 1 and
    // "-border" sets bit 2, so they can be combined.
    if (flag(a, {"-debug"}))
      o.debug = 1;
    else if (flag(a, {"-colormap"}))
      o.use_colormap = 1;
    else if (flag(a, {"-nopixmap"}))
      o.nopixmap = 1;
    else if (flag(a, {"-newpixmap"}))
      o.new_pixmap = 1;
    else if (flag(a, {"-nosmooth"}))
      d.smooth_image = 0;
    else if (flag(a, {"-noborder"}))
      d.show_border &= ~1;
    else if (flag(a, {"-border"}))
      d.show_border |= 2;
    else if (flag(a, {"-norotate"}))
      im.rotate_image = 0;
    else if (flag(a, {"-auto_sigma"}))
      o.auto_sigma = 1;
    else if (flag(a, {"-swap", "-swab", "-swapbytes"}))
      im.swap_bytes = 1;
    else if (flag(a, {"-itext"}))
      o.global_use_i_pixmap = 0;
    else if (flag(a, {"-fuji10bit", "-fuji"})) {
      // Sets the size as well as the type, so order counts: "-fuji -nx 1000" gives width 1000,
      // while "-nx 1000 -fuji" gives 2048.
      im.fuji10bit = 1;
      im.ushort_data = 1;
      im.image_width = 2048;
      im.image_height = 2560;
      im.pixelsize = 0.1f;
    } else if (flag(a, {"-level2"}))
      o.ps_level = 2;
    else if (flag(a, {"-use_gl"}))
      o.use_gl = 1;
    else if (flag(a, {"-gl_lines"}))
      o.gl_lines = 1;
    else if (flag(a, {"-small_cursor"}))
      o.small_cursor = 1;
    else if (flag(a, {"-autoload"}))
      o.autoload = 1;
    else if (flag(a, {"-thin_cursor", "-nofp"})) {
    } else if (flag(a, {"-raw", "-int"}))
      im.int_data = 1;
    else if (flag(a, {"-ushort"}))
      im.ushort_data = 1;
    else if (flag(a, {"-ps"}))
      o.open_predictions = 1;
    else if (flag(a, {"-p"}))
      im.param_filename = v1;
    else if (flag(a, {"-ncolors"}))
      ctx.col.ncolors = std::atoi(v1);
    else if (flag(a, {"-skip"}))
      im.nskip = std::atoi(v1);
    else if (flag(a, {"-beam_center"})) {
      im.argv_beam_x = im.comline_x = static_cast<float>(std::atof(v1));
      im.argv_beam_y = im.comline_y = static_cast<float>(std::atof(argv[i + 2]));
      im.beam_center_set = 1;
    } else if (flag(a, {"-rfont"}))
      o.rfont_string = v1;
    else if (flag(a, {"-distance"})) {
      // The value goes into the command line's own copy and into the working field, and the flag
      // records that it was given. Wavelength and pixel size are handled alike.
      im.comline_dist = static_cast<float>(std::atof(v1));
      im.distance = im.comline_dist;
      im.distance_set = 1;
    } else if (flag(a, {"-wavelength"})) {
      im.comline_wv = static_cast<float>(std::atof(v1));
      im.wavelength = im.comline_wv;
      im.wavelength_set = 1;
    } else if (flag(a, {"-pixelsize"})) {
      im.comline_ps = static_cast<float>(std::atof(v1));
      im.pixelsize = im.comline_ps;
      im.pixelsize_set = 1;
    } else if (flag(a, {"-nx"}))
      im.image_width = std::atoi(v1);
    else if (flag(a, {"-ny"}))
      im.image_height = std::atoi(v1);
    else if (flag(a, {"-scan_origin"})) {
      static constexpr const char* kLower[] = {"ul", "ur", "ll", "lr"};
      static constexpr const char* kUpper[] = {"UL", "UR", "LL", "LR"};
      // Two characters are compared, all lower or all upper case, and the position in the table
      // plus one is stored: "ll" is at 2 and gives 3. With other text scan_origin keeps its value.
      for (int k = 0; k < 4; ++k)
        if (std::strncmp(v1, kLower[k], 2) == 0 || std::strncmp(v1, kUpper[k], 2) == 0)
          d.scan_origin = k + 1;
    } else if (flag(a, {"-fast_scan"}))
      d.fast_scan_hor = (v1[0] == 'h' || v1[0] == 'H');
    else if (flag(a, {"-spindle_orient"}))
      d.spindle_hor = (v1[0] == 'h' || v1[0] == 'H');
    else if (flag(a, {"-spindle_rot"}))
      d.spindle_rot_clock = (v1[0] == 'c' || v1[0] == 'C');
    else if (flag(a, {"-help"})) {
      usage(ctx);
      return 0;
    } else {
      std::fprintf(stderr, "%s: unknown option: %s\n", o.progname.c_str(), a);
      usage(ctx);
      return 1;
    }
    // Steps over the values, which are thus never read as options: in "-beam_center -5 3" the "-5"
    // is a coordinate.
    i += needs;
  }
  if (i < argc) {
    im.image_filename = argv[i];
    if (i + 1 < argc) {
      // An empty first name gives its place to the second, which is then the image and not the
      // predictions. Arguments after the second are ignored.
      if (im.image_filename.empty())
        im.image_filename = argv[i + 1];
      else
        im.pred_filename = argv[i + 1];
    }
  }
  if (im.image_filename.size() > MAX_PATH_CHARS) {
    std::fprintf(stderr, "%s: image path longer than %zu characters (MAX_PATH_CHARS)\n",
                 o.progname.c_str(), MAX_PATH_CHARS);
    return 1;
  }
  // "-fuji" passes this test without "-nx" and "-ny", as it sets both sides itself.
  if ((im.int_data || im.ushort_data) && (im.image_width == 0 || im.image_height == 0)) {
    std::fprintf(stderr, "Raw data needs to specify width (-nx) & height (-ny).\n");
    return 1;
  }
  // Catches sizes that are not 0 but still cannot be used, such as "-nx -5", and sides above the
  // limit.
  if ((im.int_data || im.ushort_data) &&
      (im.image_width < 1 || im.image_height < 1 || im.image_width > MAX_IMAGE_SIDE ||
       im.image_height > MAX_IMAGE_SIDE)) {
    std::fprintf(stderr, "Raw image size %d x %d outside 1..%d (MAX_IMAGE_SIDE).\n", im.image_width,
                 im.image_height, MAX_IMAGE_SIDE);
    return 1;
  }
  return std::nullopt;
}

}  // namespace viewer
