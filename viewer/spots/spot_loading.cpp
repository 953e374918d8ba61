/*
 * Gets spots and predictions from files, peak searches and mouse picks into the one SpotState held
 * in the data state, and writes the loaded image out. A path is sent to a reader by its suffix or
 * its first word, and a reader that answers -1 hands the path on to the parameter file reader.
 * Each loader clears predictions_loaded early and sets it again only once it has something to
 * show. The peak search goes through a file: it writes its peaks, then loads them back as any
 * peaks file, which also lets later picks be written to that file.
 */
#include "spots/spot_loading.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "display/loading.hpp"
#include "display/mapping.hpp"
#include "display/profile.hpp"
#include "display/statistics.hpp"
#include "formats/data_state.hpp"
#include "formats/mar.hpp"
#include "formats/message_text.hpp"
#include "formats/raxis.hpp"
#include "formats/smv.hpp"
#include "lib/common/output_file.hpp"
#include "spots/pred_controls.hpp"

namespace viewer {

namespace {

// Needs at least one character before the tail, so a file named just ".lrp" does not count as
// having that suffix.
bool ends_with(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n + 1 && s.compare(s.size() - n, n, tail) == 0;
}

bool read_text(const std::string& path, std::string& text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream o;
  o << f.rdbuf();
  text = o.str();
  return true;
}

bool image_shown(const ViewerContext& ctx) {
  return ctx.disp.image_up != 0 && !ctx.mar.data.empty();
}

// The list kinds of the spot-list loaders.
int finish_list(ViewerContext& ctx, int format) {
  // Relies on the caller having cleared predictions_loaded. An empty list therefore stays marked
  // as not loaded, while the format and the show flag keep their earlier values. The result is
  // then 0, not -1, so load_prediction_file does not go on to try the file as a parameter file.
  SpotState& s = data_state(ctx).spots;
  const int n = static_cast<int>(s.reflection.entries.size());
  std::printf("%d spots.\n", n);
  std::fflush(stdout);
  if (n > 0) {
    s.show_predictions = 1;
    s.predictions_loaded = 1;
    s.prediction_format = format;
  }
  return n;
}

ImageFacts facts(const ViewerContext& ctx) {
  ImageFacts f;
  f.distance = ctx.img.distance;
  f.wavelength = ctx.img.wavelength;
  f.osc_start = ctx.img.image_osc_start;
  f.osc_width = ctx.img.image_osc_width;
  f.pixelsize = ctx.img.pixelsize;
  f.image_width = ctx.img.image_width;
  return f;
}

// kind 0 ".lrp", 1 peaks, 2 generate; the spot count or -1.
int load_predictions_lrp(ViewerContext& ctx, const std::string& path, int kind) {
  // A file that can not be read returns before anything is reset, so the earlier list stays. A
  // generate file that is refused returns after the reset, so the earlier list is gone by then.
  DataState& ds = data_state(ctx);
  SpotState& s = ds.spots;
  std::vector<unsigned char> bytes;
  std::string error;
  if (!read_image_bytes(path, bytes, error)) {
    std::fprintf(stderr, " Can not open: %s\n", path.c_str());
    return -1;
  }
  s.predictions_loaded = 0;
  s.reflection.reset(7);
  // The view borrows the bytes without copying them, so the vector must outlive the text readers.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (kind == 0) {
    read_lrp(text, s.reflection);
  } else if (kind == 1) {
    read_peaks(text, s.reflection);
    // Format 2 together with rotate_image marks a turned MAR plate. The peaks file is in the
    // plate's own orientation, whose width is the shown image's height, so the spots are turned
    // before they are drawn or picked.
    if (ctx.img.rotate_image && ctx.img.data_format == 2)
      turn_peaks(s.reflection, ctx.img.image_height);
    // Remembered so that find_reflection can write added and removed spots back to the same file.
    s.peaks_path = path;
  } else {
    GenerateFrame f;
    double bx = ctx.img.beam_x_pixels, by = ctx.img.beam_y_pixels;
    f.beam_x = bx;
    f.beam_y = by;
    f.scan_origin = ctx.disp.scan_origin;
    f.fast_scan_hor = ctx.disp.fast_scan_hor;
    f.spindle_hor = ctx.disp.spindle_hor;
    f.spindle_rot_clock = ctx.disp.spindle_rot_clock;
    f.turned_mar = ctx.img.data_format == 2 && ctx.img.rotate_image;
    GenerateCounts c;
    if (!read_generate(bytes, f, s.reflection, c, error)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
      return -1;
    }
    if (c.complete)
      std::printf("\nRefls rejected: %d\nOverlapping refls: %d\nGood refls: %d (%d fulls and %d partials)\n",
                  c.rejected, c.overlapped, c.good, c.fulls, c.partials);
  }
  // Maps the loader's kind to prediction_format: 0 becomes 1, 1 becomes 2 and 2 becomes 5.
  return finish_list(ctx, kind == 0 ? 1 : kind == 1 ? 2 : 5);
}

int load_predictions_denzo(ViewerContext& ctx, const std::string& path) {
  std::string text, error;
  if (!read_text(path, text)) return -1;
  SpotState& s = data_state(ctx).spots;
  s.predictions_loaded = 0;
  DenzoTrailer tr;
  // Reads into a local list and moves it into the state only on success, so a file that turns out
  // to be of another kind does not damage the entries already there.
  SpotList list;
  if (!read_denzo_x(text, ctx.img.image_height, ctx.img.fuji10bit != 0, list, tr, error)) {
    if (!error.empty()) std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return -1;
  }
  // The reader may succeed and still leave a message, which is shown as a warning.
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  if (tr.raster_read) {
    std::fputs(print_raster(list.raster, list.raster_nx, list.raster_ny).c_str(), stdout);
    std::fflush(stdout);
  }
  s.reflection = std::move(list);
  std::fprintf(stderr, "Read %zu reflections\n", s.reflection.entries.size());
  // An absent trailer value is 0 and fails the lower bound, so the image keeps its own wavelength;
  // the distance is treated alike. A distance of 150 replaces the image's, one of 10000 does not.
  if (tr.wavelength > 0 && tr.wavelength < 1000) ctx.img.wavelength = tr.wavelength;
  if (tr.distance > 0 && tr.distance < 10000) ctx.img.distance = tr.distance;
  if (tr.have_beam) {
    ctx.img.beam_x_mm = tr.beam_x;
    ctx.img.beam_y_mm = tr.beam_y;
    // The pixel position is derived from the millimetres just stored, so the two forms of the beam
    // centre stay in step.
    mm_to_pixel(ctx, ctx.img.beam_x_mm, ctx.img.beam_y_mm, &ctx.img.beam_x_pixels,
                &ctx.img.beam_y_pixels);
  }
  ctx.ui->show_experiment();
  const int n = static_cast<int>(s.reflection.entries.size());
  if (n > 0) {
    s.predictions_loaded = 1;
    s.show_predictions = 1;
    s.prediction_format = 3;
  }
  return n;
}

}  // namespace

int denzo_load_param(ViewerContext& ctx, const std::string& path) {
  DataState& ds = data_state(ctx);
  ds.spots.predictions_loaded = 0;
  if (!denzo_load_param(path, ds.params)) {
    std::fprintf(stderr, "denzo_load_param: could not read parameter file %s\n", path.c_str());
    return -1;
  }
  // These three are set before dz_pred runs, because a failed prediction clears show_predictions
  // again. Setting them afterwards would turn the overlay back on. With no image up, the
  // parameters are just kept.
  ds.spots.predictions_loaded = 1;
  ds.spots.prediction_format = 4;
  ds.spots.show_predictions = 1;
  if (image_shown(ctx)) dz_pred(ctx);
  return 0;
}

// Hands the stored parameters and the current image's facts to the predictor, which fills the
// shared spot list. A failure is returned as 0 and hides the overlay, but leaves
// predictions_loaded and the format alone.
int dz_pred(ViewerContext& ctx) {
  DataState& ds = data_state(ctx);
  const int n = dz_pred(ds.params, facts(ctx), ctx.gl_build, ctx.opt.debug != 0,
                        ds.spots.reflection, ds.predicted, ctx.opt.debug ? stdout : nullptr);
  if (n < 0) {
    // A failed check or prediction leaves no list and no overlay.
    ds.spots.show_predictions = 0;
    return 0;
  }
  return n;
}

int load_prediction_file(ViewerContext& ctx, const std::string& path) {
  std::fprintf(stderr, "Loading predictions from: %s\n", path.c_str());
  int rc;
  if (ends_with(path, ".lrp")) {
    rc = load_predictions_lrp(ctx, path, 0);
  } else if (ends_with(path, ".gen")) {
    rc = load_predictions_lrp(ctx, path, 2);
  } else {
    std::ifstream f(path);
    if (!f) {
      std::fprintf(stderr, "error: can not open: %s\n", path.c_str());
      return -1;
    }
    std::string word;
    f >> word;
    // Only the first six characters are compared, so a longer first word that starts with them is
    // also a peaks file. An empty file gives an empty word, which is unequal and goes to the ".x"
    // reader.
    rc = word.compare(0, 6, "KYP-PF") == 0 ? load_predictions_lrp(ctx, path, 1)
                                            : load_predictions_denzo(ctx, path);
  }
  // The last resort for every kind, including a ".lrp" or ".gen" file whose loader failed.
  if (rc == -1) rc = denzo_load_param(ctx, path);
  if (rc == -1) {
    std::fprintf(stderr, "bad prediction file: %s\n", path.c_str());
    return -1;
  }
  SpotState& s = data_state(ctx).spots;
  if (!s.reflection.entries.empty()) {
    std::fprintf(stderr, "Read %zu spots.\n", s.reflection.entries.size());
    s.show_predictions = 1;
  }
  return static_cast<int>(s.reflection.entries.size());
}

int lorp_peak_search(ViewerContext& ctx) {
  DataState& ds = data_state(ctx);
  const int w = ctx.img.image_width, h = ctx.img.image_height;
  // Sides of zero or less count as 0, which gives n = 0 and the message below instead of a huge
  // unsigned product.
  const std::size_t n = static_cast<std::size_t>(w > 0 ? w : 0) * (h > 0 ? h : 0);
  if (n == 0 || ctx.mar.data.size() < n) {
    text(ctx, "No image for the peak search.");
    return 0;
  }
  // A turned plate is searched in its file's orientation (the unturned
  // copy, whose sides are the shown image's exchanged).
  const bool copy = ds.orig_unrot_data.size() == n;
  const std::int32_t* image = copy ? ds.orig_unrot_data.data() : ctx.mar.data.data();
  const std::string path = peaks_path(ds.run_dir, ctx.img.image_filename);
  ctx.ui->busy(true);
  // The sides are exchanged for the unturned copy: an image shown 1200 wide and 1600 high is
  // scanned as 1600 by 1200. Both have the same pixel count, so the size test above fits either
  // orientation.
  kyp_spotscan(ds.peak_search, image, copy ? h : w, copy ? w : h, ds.peak_settings,
               ds.ccd_image_saturation, path);
  int spots = 0;
  // Loading the file just written fills the spot list and turns the peaks back to the shown
  // orientation where needed.
  if (load_predictions_lrp(ctx, path, 1) == -1) {
    const auto slash = ctx.img.image_filename.rfind('/');
    std::fprintf(stderr, "Problems with peak search file: %s.peaks\n",
                 ctx.img.image_filename.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
  } else {
    spots = static_cast<int>(ds.spots.reflection.entries.size());
    if (spots > 0) {
      text(ctx, format_text("%d Peaks", spots));
      ds.spots.show_predictions = 1;
    }
  }
  ctx.ui->busy(false);
  return spots;
}

int find_reflection(ViewerContext& ctx, int x, int y, std::string* shown) {
  DataState& ds = data_state(ctx);
  SpotState& s = ds.spots;
  // This test comes before the mode is looked at, so adding a spot also needs a shown list with at
  // least one entry.
  if (!s.show_predictions || !s.predictions_loaded || s.reflection.entries.empty()) return -1;
  const int mode = ctx.opt.hkl_spot_mode;
  auto& e = s.reflection.entries;
  const bool turned = ctx.img.rotate_image && ctx.img.data_format == 2;
  if (mode == 1) {
    float px = 0, py = 0, val = 0;
    // The click is first moved to the peak that peak_max reports, then refined by cmass around
    // that pixel. The new entry keeps indices 0 0 0.
    peak_max(ctx.mar.data.data(), ctx.img.image_width, ctx.img.image_height, x, y, &px, &py, &val);
    double cx = px, cy = py;
    BoxFields box;
    cmass(ctx, box, ctx.mar.data.data(), ctx.img.image_width, ctx.img.image_height,
          static_cast<int>(px), static_cast<int>(py), &cx, &cy, 7, 7);
    SpotEntry add;
    add.x = static_cast<float>(cx);
    add.y = static_cast<float>(cy);
    e.push_back(add);
    if (s.prediction_format == 2 && !s.peaks_path.empty())
      update_peaks_file(s.peaks_path, s.reflection, turned, ctx.img.image_height);
    return static_cast<int>(e.size()) - 1;
  }
  if (mode != 2 && mode != 3) {
    std::fprintf(stderr, "find_reflection: Bad data\n");
    return -1;
  }
  double best = 1000000.0;
  int found = -1;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const double d = std::hypot(e[i].x - x, e[i].y - y);
    // The strict comparison lets the earlier of two equally near entries win.
    if (d < best) {
      best = d;
      found = static_cast<int>(i);
    }
  }
  // Up to and including 10 pixels counts as a hit. For a click at (100, 100), a spot at (106, 108)
  // is exactly 10 away and is taken, while one at (107, 108) is about 10.6 away and is not.
  // Removed spots lie at -9999, so they are out of reach of a click on the image.
  if (found < 0 || best > 10) {
    if (shown) shown->clear();
    return -1;
  }
  SpotEntry& hit = e[static_cast<std::size_t>(found)];
  // The text is made before the removal below, which overwrites the position.
  if (shown) {
    double a = hit.x, b = hit.y;
    if (!ctx.opt.hkl_pixel_mode) pixel_to_mm(ctx, hit.x, hit.y, &a, &b);
    *shown = field_float_text(a) + " " + field_float_text(b);
  }
  if (mode == 2) {
    // The entry is marked, not erased, so the indices of the other spots stay valid.
    hit.x = hit.y = DELETED_SPOT;
    // Only a list that came from the peaks file is written back to it.
    if (s.prediction_format == 2 && !s.peaks_path.empty())
      update_peaks_file(s.peaks_path, s.reflection, turned, ctx.img.image_height);
  }
  return found;
}

bool save_image(ViewerContext& ctx, const std::string& path, SaveKind kind) {
  if (ctx.disp.image_up == 0 || ctx.mar.data.empty()) {
    text(ctx, "No image to save.");
    return false;
  }
  if (kind == SaveKind::binary)
    return ctx.img.data_format == 3 ? write_smv_data(ctx, path) : write_binary_data(ctx, path);
  char* buf = nullptr;
  std::size_t len = 0;
  // The text is built in memory first, so the target path is touched only once the whole content
  // exists.
  std::FILE* mem = open_memstream(&buf, &len);
  if (!mem) {
    text(ctx, "Not enough memory.");
    return false;
  }
  write_ascii_data(ctx, mem);
  // The buffer pointer and length are only dependable after the stream is flushed or closed, so
  // the close must come before they are used. The buffer then belongs to this function, which
  // frees it.
  std::fclose(mem);
  const bool ok = kyp::write_file_replacing(path, std::string(buf, len));
  std::free(buf);
  if (!ok) text(ctx, "write error on " + path);
  return ok;
}

}  // namespace viewer
