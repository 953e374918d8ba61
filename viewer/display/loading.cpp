/*
 * Brings an image file from its path to the screen. load_image_file drives the work: load_data
 * collects the bytes, load_data_bytes recognises the format and hands them to a reader, and the
 * finished record is swapped into ctx.mar before show_image maps and draws it. The readers change
 * ctx.img in place while they work, so load_image_file keeps a snapshot and puts it back after a
 * failure. Pixel size, wavelength and distance are settled before the beam centre, whose
 * conversion between millimetres and pixels depends on them.
 */
#include "display/loading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "display/draw.hpp"
#include "display/histogram.hpp"
#include "display/mapping.hpp"
#include "display/statistics.hpp"
#include "formats/numeric.hpp"
#include "formats/data_state.hpp"
#include "formats/placeholders.hpp"
#include "spots/spot_loading.hpp"
#include "formats/raxis.hpp"
#include "startup/beam_file.hpp"

namespace viewer {

namespace {

// Text beyond 1023 characters is cut off by snprintf, so a very long path shortens a message and
// cannot overrun the buffer. The arguments must match the format exactly, since they are passed on
// as they come.
std::string fmt(const char* f, auto... args) {
  char b[1024];
  std::snprintf(b, sizeof b, f, args...);
  return b;
}

// The suffix ends the path: a ".Z" or ".gz" earlier in it (a directory such
// as "/tmp/tmp.Zq3x/") does not make a plain file compressed or hide the
// suffix of a compressed one.
bool ends_with(const std::string& path, const std::string& suffix) {
  return path.size() >= suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Appends to `bytes` without clearing it. On false, errno still holds the reason from read and the
// bytes read so far stay in the vector.
bool read_fd(int fd, std::vector<unsigned char>& bytes) {
  unsigned char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

// gzip -dc -- path, its output read through a pipe, the child reaped.
bool decompress(const std::string& path, std::vector<unsigned char>& bytes, std::string& error) {
  int fds[2];
  if (::pipe(fds) != 0) {
    error = std::strerror(errno);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    // gzip's own messages are dropped; the caller gets the text set further down instead. If
    // /dev/null cannot be opened, they go to the viewer's stderr.
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, 2);
    // "--" ends the options, so a path that starts with "-" is still taken as a file name.
    const char* argv[] = {"gzip", "-dc", "--", path.c_str(), nullptr};
    ::execvp("gzip", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent has to close its write end before this read: while a write end is open anywhere,
  // the pipe never reports end of file and the loop would wait forever.
  const bool ok = read_fd(fds[0], bytes);
  ::close(fds[0]);
  int status = 0;
  // Runs after a failed read too, so no zombie process remains. The read end is already closed, so
  // a child still writing gets an error and ends, and this wait does not hang on it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal, a nonzero exit and the 127 of a failed exec all count as failure, even when
  // some output has already arrived in `bytes`.
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "decompression failed: " + path;
    return false;
  }
  return true;
}

}  // namespace

// The comparison is case sensitive: "a.gz" goes through gzip, while "a.GZ" is read as it stands.
bool is_compressed_name(const std::string& path) {
  return ends_with(path, ".Z") || ends_with(path, ".gz");
}

bool read_image_bytes(const std::string& path, std::vector<unsigned char>& bytes,
                      std::string& error) {
  bytes.clear();
  // The file must open as a plain file first, compressed or not, so that a
  // missing file reports the system's text.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // The descriptor served only as the test that the file opens; gzip opens the path itself.
  if (is_compressed_name(path)) {
    ::close(fd);
    return decompress(path, bytes, error);
  }
  struct stat st {};
  // The size is just a hint that saves reallocations. If fstat fails or reports 0, the vector
  // grows as the data arrive.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  const bool ok = read_fd(fd, bytes);
  // errno is turned into text before close, which may overwrite it.
  if (!ok) error = std::strerror(errno);
  ::close(fd);
  return ok;
}

// The flags win over the contents, int_data before ushort_data, because raw data has no mark to
// recognise. The remaining tests run in a fixed order, SMV, R-AXIS, then MAR, and the first match
// decides.
int find_file_type(const ViewerContext& ctx, const std::vector<unsigned char>& bytes) {
  if (ctx.img.int_data) return 1;
  if (ctx.img.ushort_data) return 0;
  if (bytes.size() < 512) return -1;
  // Built with an explicit length, so zero bytes in the block do not end the string and the search
  // covers all 512 bytes.
  const std::string block(reinterpret_cast<const char*>(bytes.data()), 512);
  if (block[0] == '{' && block.find("HEADER_BYTES") != std::string::npos) return 3;
  if (looks_like_raxis(bytes.data(), bytes.size())) {
    std::fprintf(stderr, "Recognized R-AXIS format data.\n");
    return 4;
  }
  return looks_like_mar(bytes) ? 2 : -1;
}

// Works because wrongly ordered bytes make smooth data jump. The neighbours 255 and 256 differ by
// about 0.004 of the smaller; with their 16-bit halves exchanged they read 65280 and 1, a ratio of
// 65279. Skipping pairs with a zero or negative value also avoids dividing by zero.
float byte_order_measure(const std::int32_t* row, int width) {
  float sum = 0;
  int count = 0;
  for (int x = 0; x + 1 < width; ++x) {
    const float a = static_cast<float>(row[x]), b = static_cast<float>(row[x + 1]);
    const float lo = a < b ? a : b;
    if (lo > 0.1f) {
      sum += std::fabs(a - b) / lo;
      ++count;
    }
  }
  return count ? sum / count : 0.0f;
}

int read_raw(ViewerContext& ctx, const std::string& path, const std::vector<unsigned char>& bytes,
             MarImage& out) {
  ImageState& im = ctx.img;
  // load_data_bytes must have stored the recognised type in data_format before this call, as it
  // selects 4-byte or 2-byte pixels here.
  const bool ints = im.data_format == 1;
  const int w = im.image_width, h = im.image_height;
  // Checked before anything is computed from the sides, because they size the buffer and every
  // offset below.
  if (w < 1 || h < 1 || w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE) {
    text(ctx, fmt("error: raw image size %d x %d outside 1..%d (MAX_IMAGE_SIDE): %s", w, h,
                  MAX_IMAGE_SIDE, path.c_str()));
    return -1;
  }
  const std::size_t skip = im.nskip > 0 ? static_cast<std::size_t>(im.nskip) : 0;
  // Must precede the subtraction below: the sizes are unsigned, and a file shorter than the
  // skipped header would wrap round to a huge remainder.
  if (bytes.size() < skip) {
    text(ctx, fmt("Read error on %s.", path.c_str()));
    return -1;
  }
  const std::size_t n = static_cast<std::size_t>(w) * h;
  // A 1000 x 1000 image needs 2000000 bytes as 16-bit and 4000000 as 32-bit data. Bytes after that
  // are ignored.
  const std::size_t need = n * (ints ? 4 : 2);
  if (bytes.size() - skip < need) {
    text(ctx, fmt(ints ? "read error on %s." : "Read error on %s.", path.c_str()));
    return -1;
  }
  out.total_pixels_x = w;
  out.total_pixels_y = h;
  out.saved.clear();
  try {
    // Four bytes per pixel in both cases, since 16-bit input is widened to 32 bits in the end.
    out.data.assign(n, 0);
  } catch (const std::bad_alloc&) {
    text(ctx, fmt("not enough memory: %zu bytes.", n * 4));
    return -1;
  }
  const unsigned char* src = bytes.data() + skip;
  std::int32_t* data = out.data.data();
  if (ints) {
    std::memcpy(data, src, need);
  } else {
    // 16-bit values go to the start of the buffer, widened below.
    std::memcpy(data, src, need);
  }
  // Byte-order test on row h / 3, on the values as read.
  std::vector<std::int32_t> row(static_cast<std::size_t>(w));
  // Rounded down, so the row exists for every height: h = 1 or 2 gives row 0, h = 1000 gives row
  // 333.
  const std::size_t r = static_cast<std::size_t>(h / 3);
  if (ints) {
    std::memcpy(row.data(), data + r * w, 4 * static_cast<std::size_t>(w));
  } else {
    // The 16-bit values are still packed at this point, so row r starts 2 * r * w bytes into the
    // buffer.
    const auto* u = reinterpret_cast<const unsigned char*>(data) + 2 * r * w;
    for (int x = 0; x < w; ++x) {
      std::uint16_t v;
      std::memcpy(&v, u + 2 * x, 2);
      row[x] = v;
    }
  }
  int swaps = byte_order_measure(row.data(), w) > 10 ? 1 : 0;
  if (swaps) std::fprintf(stderr, "Swapping Bytes...\n");
  // The user's flag reverses the outcome of the automatic test: with both asking for a swap the
  // count is 2 and the bytes stay as read.
  if (im.swap_bytes) {
    std::fprintf(stderr, "Swapping Bytes...\n");
    ++swaps;
  }
  if (swaps % 2) {
    if (ints)
      swabw(data, need);
    else
      swapbytes(data, need);
  }
  if (!ints) {
    // Widening needs a separate copy: writing the 32-bit data[0] in place would overwrite the
    // 16-bit value 1 before it was read.
    std::vector<std::uint16_t> u16(n);
    std::memcpy(u16.data(), data, need);
    if (im.fuji10bit) {
      logfuji(u16.data(), data, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) data[i] = u16[i];
    }
  }
  im.header_info_tmp += fmt(
      ints ? "Binary Signed Int, %d x %d pixels.\n" : "Binary Unsigned Short, %d x %d pixels.\n", w,
      h);
  out.overflow_pixels = 0;
  // Nothing in this format supplies experiment values, so positive ones from the image state are
  // used, else fixed defaults.
  out.distance = im.distance > 0 ? static_cast<float>(im.distance) : 100.0f;
  out.lambda = im.wavelength > 0 ? static_cast<float>(im.wavelength) : 1.5418f;
  out.p_x = im.pixelsize > 0 ? im.pixelsize : 0.0707f;
  return 1;
}

int load_data_bytes(ViewerContext& ctx, const std::string& path,
                    const std::vector<unsigned char>& bytes, MarImage& out) {
  ImageState& im = ctx.img;
  // Stays at 5 until a type is recognised; after a failure load_image_file restores the earlier
  // value.
  im.data_format = 5;
  const int type = find_file_type(ctx, bytes);
  if (type < 0) {
    if (bytes.size() < 512)
      std::fprintf(stderr, "%s: read error on  %s\n", ctx.opt.progname.c_str(), path.c_str());
    return -1;
  }
  im.data_format = type;
  // Only a plate keeps an unturned copy for the peak search: another image
  // read in its place must not leave the plate's copy behind.
  const auto no_plate_copy = [&ctx] {
    DataState& ds = data_state(ctx);
    ds.orig_unrot_data.clear();
    ds.unrot_is_data = true;
  };
  switch (type) {
    case 0:
      std::fprintf(stderr, "Input is Binary Unsigned Short.\n");
      break;
    case 1:
      std::fprintf(stderr, "Input is Binary Signed Int.\n");
      break;
    case 2:
      if (ctx.gl_build) std::fprintf(stderr, "Input is MAR.\n");
      break;
    case 3:
      if (ctx.gl_build) std::fprintf(stderr, "Input is SMV.\n");
      break;
    case 4:
      if (ctx.gl_build) std::fprintf(stderr, "Input is R-axis.\n");
      break;
    default:
      break;
  }
  switch (type) {
    case 2:
      // The one branch that does not call no_plate_copy, as the copy belongs to this kind of
      // image.
      if (read_mar(ctx, path, bytes, out, im.rotate_image) != 1) {
        text(ctx, fmt("Read error on: %s.", path.c_str()));
        return -1;
      }
      im.data_format = 2;
      return 1;
    case 3:
      if (read_smv(ctx, path, bytes, out) != 1) {
        text(ctx, fmt("read error on: %s.", path.c_str()));
        return -1;
      }
      // Zero means the header gave no value; the same defaults as in read_raw take its place.
      if (out.distance == 0) out.distance = 100;
      if (out.lambda == 0) out.lambda = 1.5418f;
      if (out.p_x == 0) out.p_x = 0.0707f;
      no_plate_copy();
      return 1;
    case 4: {
      RaxisHeader h;
      MarImage& live = ctx.mar;
      // read_raxis fills ctx.mar: read into the fresh record by swapping.
      std::swap(live, out);
      // The second swap comes before rc is examined, so the shown image is back in ctx.mar after a
      // failed read as well.
      const int rc = read_raxis(ctx, path, bytes, h);
      std::swap(live, out);
      if (rc != 1) {
        text(ctx, fmt("Read error on: %s.", path.c_str()));
        return -1;
      }
      im.data_format = 4;
      make_raxis_header(h, im.header_info_tmp);
      no_plate_copy();
      return 1;
    }
    case 0:
    case 1: {
      const int rc = read_raw(ctx, path, bytes, out);
      // Dropped only after success: if the read fails, the plate on the screen stays and still
      // needs its copy.
      if (rc == 1) no_plate_copy();
      return rc;
    }
    default:
      text(ctx, fmt("bad data format: %d\n", type));
      return -1;
  }
}

// Resets and fills parts of ctx.img before the outcome is known, so a caller that wants the old
// state after -1 must save it first, as load_image_file does.
int load_data(ViewerContext& ctx, const std::string& path, MarImage& out) {
  ImageState& im = ctx.img;
  im.marpck = 0;
  im.header_info_tmp = path + "\n\n";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // The first directory opens the file chooser, later ones give just a message.
    if (!im.directory_seen) {
      im.directory_seen = true;
      ctx.ui->raise_file_chooser();
    } else {
      text(ctx, fmt("error: %s is a directory.", path.c_str()));
    }
    return -1;
  }
  std::vector<unsigned char> bytes;
  std::string error;
  if (!read_image_bytes(path, bytes, error)) {
    text(ctx, error);
    return -1;
  }
  // These values must be in place before the readers run, because read_raw copies distance,
  // wavelength and pixel size from the image state.
  if (!im.fix_settings) {
    if (im.distance_set && im.comline_dist > -999.9f) im.distance = im.comline_dist;
    if (im.wavelength_set && im.comline_wv > -999.9f) im.wavelength = im.comline_wv;
    if (im.pixelsize_set && im.comline_ps > -999.9f) im.pixelsize = im.comline_ps;
    // A beam coordinate may be negative, so just the narrow band around -1000 means "not given":
    // -1200 is accepted, -1000 is not. The x value decides for both.
    if (im.beam_center_set && (im.comline_x < -1000.1f || im.comline_x > -999.9f)) {
      im.argv_beam_x = im.comline_x;
      im.argv_beam_y = im.comline_y;
    }
  }
  return load_data_bytes(ctx, path, bytes, out);
}

int load_image_file(ViewerContext& ctx, const std::string& path) {
  ImageState& im = ctx.img;
  if (path.size() > MAX_PATH_CHARS) {
    text(ctx,
         fmt("error: path longer than %zu characters (MAX_PATH_CHARS) refused.", MAX_PATH_CHARS));
    return -1;
  }
  // Taken now because show_image sets image_up.
  const bool was_shown = ctx.disp.image_up != 0;
  if (!ctx.opt.autoload) text(ctx, "Loading " + path);
  ctx.ui->busy(true);
  // The load reads into a fresh record and a copy of the image state; both
  // replace the shown ones only on success, so a failed load keeps the
  // image on the screen intact.
  const ImageState saved_state = im;
  MarImage fresh;
  if (load_data(ctx, path, fresh) != 1 || fresh.total_pixels_x < 1 || fresh.total_pixels_y < 1) {
    // The one field that outlives the restore; otherwise each directory would open the file
    // chooser again.
    const bool seen = im.directory_seen;
    im = saved_state;
    im.directory_seen = seen;
    ctx.ui->busy(false);
    return -1;
  }
  const std::size_t n = static_cast<std::size_t>(fresh.total_pixels_x) * fresh.total_pixels_y;
  // Both display buffers are obtained before the swap, while giving up still costs nothing but the
  // fresh record.
  try {
    fresh.display.assign(n, 0);
    fresh.zoomed.assign(n, 0);
  } catch (const std::bad_alloc&) {
    im = saved_state;
    text(ctx, "lorp: load_image_file: not enough memory...");
    ctx.ui->busy(false);
    return -1;
  }
  // The old record moves into `fresh` and is freed when the function returns.
  std::swap(ctx.mar, fresh);
  MarImage& m = ctx.mar;
  im.image_width = m.total_pixels_x;
  im.image_height = m.total_pixels_y;
  // pixel size
  if (!im.pixelsize_set) im.pixelsize = m.p_x;
  // A size above 10 is taken as micrometres and turned into millimetres: 150 becomes 0.15.
  if (im.pixelsize > 10) im.pixelsize /= 1000;
  if (im.pixelsize <= 0) {
    const double f = ctx.ui->field_pixelsize();
    im.pixelsize =
        (f <= 0 || f > 1000) ? (im.data_format == 2 ? 0.15f : 0.0707f) : static_cast<float>(f);
  }
  if (ctx.opt.autoload) text(ctx, "Loading " + path);
  text(ctx, fmt("%d x %d pixels", im.image_width, im.image_height));
  text(ctx, fmt("Distance: %1.0f mm, Lambda: %1.3f A", m.distance, m.lambda));
  // wavelength
  if (!im.wavelength_set) {
    if (m.lambda > 0) {
      // Values within 0.01 of 1.54 are set to 1.5418, so a header's 1.54 or 1.542 gives the same
      // wavelength.
      im.wavelength = std::fabs(static_cast<double>(m.lambda) - 1.54) < 0.01 ? 1.5418 : m.lambda;
    } else {
      im.wavelength = ctx.ui->field_wavelength();
    }
  }
  // distance
  if (m.distance > 0) {
    if (!im.distance_set) im.distance = m.distance;
  } else {
    im.distance = ctx.ui->field_distance();
    if (ctx.gl_build && im.distance <= 0) im.distance = 100;
  }
  im.image_osc_start = m.phi_start;
  im.image_osc_end = m.phi_end;
  im.image_osc_width = m.phi_end - m.phi_start;
  ctx.ui->set_title("Lorp - " + path);
  im.image_filename = path;
  // beam centre
  const bool same_width = im.image_width == im.prev_width;
  const bool same_size = same_width && im.image_height == im.prev_height;
  // Holds for one load: the flag is read and cleared here, whichever branch follows.
  const bool from_first_row = im.beam_y_from_first_row;
  im.beam_y_from_first_row = false;
  if (im.init_beam_pos == 1 && !(im.beam_center_set && same_width)) {
    // Turns a y counted from the first row into one counted from the other edge: 1200 rows of 0.15
    // mm make 180 mm, so 80 becomes 100. It needs the final height and pixel size.
    if (from_first_row) im.beam_y_mm = im.image_height * static_cast<double>(im.pixelsize) - im.beam_y_mm;
    mm_to_pixel(ctx, im.beam_x_mm, im.beam_y_mm, &im.beam_x_pixels, &im.beam_y_pixels);
    im.init_beam_pos = 0;
  } else {
    const double kx = std::trunc(im.beam_x_pixels), ky = std::trunc(im.beam_y_pixels);
    double bx, by;
    get_beam_position(ctx, &bx, &by);
    // (-1, -1) means that no position is known. An image of the same size keeps the previous
    // centre in whole pixels; another size starts at its middle.
    if (bx == -1 && by == -1) {
      if (same_size) {
        bx = kx;
        by = ky;
      } else {
        bx = im.image_width / 2;
        by = im.image_height / 2;
      }
    }
    im.beam_x_pixels = bx;
    im.beam_y_pixels = by;
  }
  // Recomputed from the final pixel position in both branches, so the two forms of the centre
  // agree.
  pixel_to_mm(ctx, im.beam_x_pixels, im.beam_y_pixels, &im.beam_x_mm, &im.beam_y_mm);
  ctx.ui->show_experiment();
  ctx.disp.pixmap_width = im.image_width;
  ctx.disp.pixmap_height = im.image_height;
  // Updated after the comparisons above, which need the size of the image loaded before.
  im.prev_width = im.image_width;
  im.prev_height = im.image_height;
  show_image(ctx);
  // A list predicted from the parameter file follows the new image.
  if (data_state(ctx).spots.prediction_format == 4) dz_pred(ctx);
  ctx.ui->image_loaded();
  if (was_shown) ctx.ui->redraw_magnifier();
  ctx.ui->image_border(ctx.disp.show_border & 1);
  ctx.ui->busy(false);
  return 1;
}

// The order matters: the statistics give the extremes, calculate_hist works from the highest
// value, and the mapping must be done before the drawing. The result is 0 also when there is no
// complete image, and then nothing is touched.
int show_image(ViewerContext& ctx) {
  const int w = ctx.img.image_width, h = ctx.img.image_height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  if (ctx.mar.data.size() < n || n == 0) return 0;
  int lo, hi;
  float mean;
  image_stats_and_hist(ctx, &lo, &hi, &mean);
  // map_params passes these extremes on to data_to_pixel, which uses them as table bounds, so they
  // must describe the current data.
  ctx.disp.image_imin = lo;
  ctx.disp.image_imax = hi;
  const int ovf = ctx.img.marpck ? ctx.mar.lrecl : ctx.mar.overflow_pixels;
  const int avg = static_cast<int>(mean);
  if (ovf == 0)
    text(ctx, fmt("MaxI: %d, AvgI: %d", hi, avg));
  else
    text(ctx, fmt("MaxI: %d, AvgI: %d, %d Overflow%s", hi, avg, ovf, ovf == 1 ? "" : "s"));
  calculate_hist(ctx, hi);
  map_image(ctx);
  ctx.readout = ReadoutState{};
  display_image(ctx);
  ctx.disp.image_up = 1;
  ctx.ui->draw_colorscale();
  // The line window keeps a profile of a line on the image; any other view
  // (a histogram, or the profile of a line on the old magnifier picture)
  // becomes the new image's histogram.
  if (ctx.hist.linewindowstatus != 2) ctx.ui->line_window_histogram();
  // The header text gathered during the load becomes the current one only once the image has been
  // drawn.
  ctx.img.header_info = ctx.img.header_info_tmp;
  ctx.ui->flush();
  return 0;
}

// Flushes at once, so the line is out even if the following step ends the program. ctx.ui must be
// set.
void text(ViewerContext& ctx, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  ctx.ui->append_message(message);
}

}  // namespace viewer
