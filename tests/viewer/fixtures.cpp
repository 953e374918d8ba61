/*
 * Computes test images in memory and writes them, with small text side files, in the layouts the
 * tests load. An Image comes from one of the generators and goes to a binary writer, which lays
 * out the whole file in a byte vector through `put` and hands it to `save`. `put` is the one place
 * where byte order is changed. Compressed copies go through `run`, which starts an external
 * program with its output sent to a file. The functions share no state, so they can be called in
 * any order.
 */
#include "fixtures.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace viewer_fixture {

// The wrap keeps every value within unsigned 16 bits: at width 300, pixel (136, 218) has index
// 65536 and holds 0.
Image ramp(int width, int height) {
  Image im{width, height, {}};
  im.v.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      im.v[static_cast<std::size_t>(y) * width + x] = (x + y * width) % 65536;
  return im;
}

// Nothing wraps here. The largest value is base + step * (width + height - 2), so a 100 x 50 image
// with base 10 and step 2 ends at 306; callers keep this in the range of the target format.
Image diagonal_ramp(int width, int height, int base, int step) {
  Image im{width, height, {}};
  im.v.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      im.v[static_cast<std::size_t>(y) * width + x] = base + step * (x + y);
  return im;
}

// The top left block is low, and blocks at the right and bottom edges may be cut. `block` must be
// at least 1. With block 4, pixel (5, 2) gives 1 + 0, which is odd and therefore high.
Image checkerboard(int width, int height, int block, int low, int high) {
  Image im{width, height, {}};
  im.v.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      im.v[static_cast<std::size_t>(y) * width + x] = ((x / block + y / block) % 2) ? high : low;
  return im;
}

Image flat(int width, int height, int value) {
  Image im{width, height, {}};
  im.v.assign(static_cast<std::size_t>(width) * height, value);
  return im;
}

// Centres lie at step, 2 * step and so on while the right neighbour still fits: width 20 and step
// 5 give columns 5, 10 and 15. `step` must be positive and `row` must lie in 1..height - 2, as the
// rows above and below are written too.
Image spot_row(int width, int height, int background, int peak, int row, int step) {
  Image im = flat(width, height, background);
  for (int x = step; x + 1 < width; x += step)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        // The eight neighbours get a third of the rise, in integer division: background 100 and
        // peak 1000 give 400.
        const int v = (dx == 0 && dy == 0) ? peak : background + (peak - background) / 3;
        im.v[static_cast<std::size_t>(row + dy) * width + x + dx] = v;
      }
  return im;
}

namespace {
// Copies n bytes in host order to offset `off`, growing the buffer if needed, then reverses them
// in place when `swap` is set: 34 12 becomes 12 34.
void put(std::vector<unsigned char>& b, std::size_t off, const void* src, std::size_t n,
         bool swap) {
  if (b.size() < off + n) b.resize(off + n);
  std::memcpy(b.data() + off, src, n);
  if (swap)
    for (std::size_t i = 0; i < n / 2; ++i) std::swap(b[off + i], b[off + n - 1 - i]);
}
void save(const fs::path& p, const std::vector<unsigned char>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// Runs args[0], found through PATH, with its standard output in `out`, and returns true only for
// exit status 0. No shell is involved, so blanks in names need no quoting. `out` is emptied before
// the command starts, so it exists even when the command then fails.
bool run(const std::vector<std::string>& args, const fs::path& out) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      static const char msg[] = "fixture: cannot create the command's output file\n";
      (void)!::write(2, msg, sizeof msg - 1);
      // _exit skips the exit handlers and buffered output that the child inherited from the test
      // process.
      _exit(126);
    }
    dup2(fd, 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execvp returns only on failure, so 127 means the command did not start, as in a shell; 126
    // above means `out` could not be created.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    std::fprintf(stderr, "fixture: cannot start %s: %s\n", args[0].c_str(), std::strerror(errno));
    return false;
  }
  int st = 0;
  // A signal can interrupt the wait while the child is still running, so EINTR waits again.
  while (waitpid(pid, &st, 0) < 0) {
    if (errno == EINTR) continue;
    std::fprintf(stderr, "fixture: waiting for %s: %s\n", args[0].c_str(), std::strerror(errno));
    return false;
  }
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return true;
  // The command's own message (its stderr is the test's) comes before this.
  std::string cmd;
  for (const auto& a : args) cmd += " '" + a + "'";
  std::fprintf(stderr, "fixture:%s > '%s' %s %d\n", cmd.c_str(), out.c_str(),
               WIFEXITED(st) ? "exited with" : "killed by signal",
               WIFEXITED(st) ? WEXITSTATUS(st) : WTERMSIG(st));
  return false;
}
}  // namespace

void write_raw16(const fs::path& p, const Image& im, bool swapped) {
  std::vector<unsigned char> b(im.v.size() * 2);
  // The cast keeps the low 16 bits: 70000 is stored as 4464 and -1 as 65535.
  for (std::size_t i = 0; i < im.v.size(); ++i) {
    const std::uint16_t v = static_cast<std::uint16_t>(im.v[i]);
    put(b, 2 * i, &v, 2, swapped);
  }
  save(p, b);
}

void write_raw32(const fs::path& p, const Image& im, bool swapped) {
  std::vector<unsigned char> b(im.v.size() * 4);
  for (std::size_t i = 0; i < im.v.size(); ++i) put(b, 4 * i, &im.v[i], 4, swapped);
  save(p, b);
}

void write_raxis(const fs::path& p, const Image& im, const RaxisGeometry& g, bool big_endian) {
  const bool swap = big_endian;  // the host is little-endian
  int rec = g.record > 0 ? g.record : 2 * im.width;
  // The header fills one whole record but at least 1024 bytes: width 400 gives records of 800 and
  // pixels from byte 1024, width 3000 gives records and a header of 6000.
  const std::size_t header = rec > 1024 ? static_cast<std::size_t>(rec) : 1024;
  std::vector<unsigned char> b(header + static_cast<std::size_t>(rec) * im.height, 0);
  std::memcpy(b.data(), "R-AXIS4   ", 10);
  std::memcpy(b.data() + 20, "fixture", 7);
  auto i32 = [&](std::size_t off, std::int32_t v) { put(b, off, &v, 4, swap); };
  auto f32 = [&](std::size_t off, float v) { put(b, off, &v, 4, swap); };
  f32(292, g.wave);
  f32(344, g.camera);
  f32(540, g.beam_x);
  f32(544, g.beam_y);
  i32(768, im.width);
  i32(772, im.height);
  f32(776, g.pixel);
  f32(780, g.pixel);
  i32(784, rec);
  i32(788, im.height);
  // Pixels beyond a short record are dropped, and the rest of a long one stays zero.
  for (int r = 0; r < im.height; ++r)
    for (int c = 0; c < im.width && 2 * c + 1 < rec; ++c) {
      const std::uint16_t v = static_cast<std::uint16_t>(im.at(c, r));
      put(b, header + static_cast<std::size_t>(r) * rec + 2 * c, &v, 2, swap);
    }
  save(p, b);
}

void write_fuji(const fs::path& p, int width, int height, const std::vector<std::uint16_t>& v) {
  std::vector<unsigned char> b(static_cast<std::size_t>(width) * height * 2, 0);
  // A short `v` leaves the remaining pixels zero; extra values are ignored.
  for (std::size_t i = 0; i < v.size() && i < b.size() / 2; ++i) put(b, 2 * i, &v[i], 2, false);
  save(p, b);
}

void write_smv(const fs::path& p, const Image& im, float distance, float wavelength, float pixel,
               float beam_slow_mm, float beam_fast_mm) {
  char h[512];
  std::memset(h, ' ', sizeof h);
  const int n = std::snprintf(
      h, sizeof h,
      "{\nHEADER_BYTES=  512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\n"
      "SIZE1=%d;\nSIZE2=%d;\nPIXEL_SIZE=%g;\nDISTANCE=%g;\nWAVELENGTH=%g;\nBEAM_CENTER_X=%g;\n"
      "BEAM_CENTER_Y=%g;\n}\f",
      im.width, im.height, pixel, distance, wavelength, beam_slow_mm, beam_fast_mm);
  // Replaces the terminating zero of snprintf, so that blanks pad the header up to byte 512, where
  // the pixels start.
  if (n < 511) h[n] = ' ';
  std::vector<unsigned char> b(h, h + 512);
  b.resize(512 + im.v.size() * 2);
  for (std::size_t i = 0; i < im.v.size(); ++i) {
    const std::uint16_t v = static_cast<std::uint16_t>(im.v[i]);
    put(b, 512 + 2 * i, &v, 2, false);
  }
  save(p, b);
}

// "--" ends the options, so a name starting with a dash is still taken as a file.
bool gzip_copy(const fs::path& p, const fs::path& out) { return run({"gzip", "-c", "--", p}, out); }

bool compress_copy(const fs::path& p, const fs::path& out) {
  return run({"compress", "-c", "--", p}, out);
}

// The line is written to a neighbouring file and renamed over `p`, so a reader polling `p` sees
// the old line or the new one, not half of one. The inner block closes the stream, and so flushes
// it, before the rename.
void write_status(const fs::path& p, int counter, const std::string& image) {
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream f(tmp);
    f << counter << " " << image << "\n";
  }
  fs::rename(tmp, p);
}

void write_beam_file(const fs::path& dir, int x, int y, int width, int height) {
  std::ofstream f(dir / ".lorp_beam_center");
  f << x << " " << y << " " << width << " " << height;
}

// Streams print six significant digits by default: 1234.567 is written as 1234.57.
void write_spot_list(const fs::path& p, const std::vector<std::pair<double, double>>& spots) {
  std::ofstream f(p);
  for (const auto& s : spots) f << s.first << " " << s.second << "\n";
}

void write_param_file(const fs::path& p,
                      const std::vector<std::pair<std::string, std::string>>& kv) {
  std::ofstream f(p);
  for (const auto& [k, v] : kv) f << k << " " << v << "\n";
  f << "END_OF_PARAMETER_FILE\n";
}

}  // namespace viewer_fixture
