/*
 * Reads an R-AXIS plate from a file already in memory, lists its header as text and prints the
 * loaded plate as ASCII. The header stays a raw block of bytes: values are fetched by offset, and
 * two tables tell which words need swapping and how fields are shown. Reading settles the byte
 * order first, since the sizes and record length that locate the pixel rows depend on it. The
 * shared context receives the plate after the pixels have been read in full, so a failed read
 * leaves the earlier image in place.
 */
#include "formats/raxis.hpp"

#include <cstring>
#include <new>

#include "display/mapping.hpp"
#include "formats/numeric.hpp"

namespace viewer {

// The word is taken in native order, so a header in the other order must go through
// swap_raxis_header first. The caller keeps off + 4 inside the block.
std::int32_t RaxisHeader::i32(std::size_t off) const {
  std::int32_t v;
  std::memcpy(&v, bytes.data() + off, 4);
  return v;
}

float RaxisHeader::f32(std::size_t off) const {
  float v;
  std::memcpy(&v, bytes.data() + off, 4);
  return v;
}

// A text field may fill its length with no terminator, so the string is built from the length and
// then cut at the first NUL.
std::string RaxisHeader::str(std::size_t off, std::size_t len) const {
  std::string s(reinterpret_cast<const char*>(bytes.data() + off), len);
  const auto z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

bool looks_like_raxis(const unsigned char* bytes, std::size_t size) {
  return size >= 6 && std::memcmp(bytes, "R-AXIS", 6) == 0;
}

namespace {

// Numeric fields: (byte offset, count of 4-byte words).
struct Span {
  std::size_t off, words;
};
// These spans cover the same words as the numeric entries of kFields; a numeric field added there
// needs a span here, or it reads wrongly from swapped headers.
constexpr Span kNumeric[] = {{52, 6},  {88, 1},  {292, 1}, {316, 1}, {344, 1}, {348, 2}, {520, 3},
                             {532, 1}, {536, 1}, {540, 2}, {548, 3}, {560, 1}, {768, 2}, {776, 2},
                             {784, 2}, {792, 1}, {796, 1}, {800, 1}, {804, 2}, {832, 3}};

enum class Kind { text, real, reals, integer, integers };
struct Field {
  std::size_t off;
  const char* name;
  Kind kind;
  std::size_t n;         // text length or word count
  const char* text_fmt;  // the text fields' own formats
};
constexpr Field kFields[] = {
    {0, "device", Kind::text, 10, "%16s %-20.10s\n"},
    {10, "version", Kind::text, 10, "%16s %-20.10s\n"},
    {20, "crystal", Kind::text, 20, "%16s %-20.20s\n"},
    {40, "cry_system", Kind::text, 12, "%16s %-20.12s\n"},
    {52, "cell", Kind::reals, 6, nullptr},
    {76, "space", Kind::text, 12, "%16s %-20.12s\n"},
    {88, "mosaic", Kind::real, 1, nullptr},
    {92, "memo", Kind::text, 80, "%16s %-.80s\n"},
    {256, "date", Kind::text, 12, "%16s %-.12s\n"},
    {268, "operator", Kind::text, 20, "%16s %-.20s\n"},
    {288, "target", Kind::text, 4, "%16s %-.4s\n"},
    {292, "wave", Kind::real, 1, nullptr},
    {296, "monochro", Kind::text, 20, "%16s %-.20s\n"},
    {316, "mono_2", Kind::real, 1, nullptr},
    {320, "collimator", Kind::text, 20, "%16s %-.20s\n"},
    {340, "filter", Kind::text, 4, "%16s %-.4s\n"},
    {344, "camera", Kind::real, 1, nullptr},
    {348, "kvma", Kind::reals, 2, nullptr},
    {356, "focus", Kind::text, 10, "%16s %-.10s\n"},
    {366, "xraymemo", Kind::text, 80, "%16s %-.80s\n"},
    {512, "spindle", Kind::text, 4, "%16s %-.4s\n"},
    {516, "xray_axis", Kind::text, 4, "%16s %-.4s\n"},
    {520, "phi", Kind::reals, 3, nullptr},
    {532, "osc", Kind::integer, 1, nullptr},
    {536, "ex_time", Kind::real, 1, nullptr},
    {540, "xray", Kind::reals, 2, nullptr},
    {548, "circle", Kind::reals, 3, nullptr},
    {560, "mu", Kind::real, 1, nullptr},
    {768, "pix_num", Kind::integers, 2, nullptr},
    {776, "pix_size", Kind::reals, 2, nullptr},
    {784, "record", Kind::integers, 2, nullptr},
    {792, "read_start", Kind::integer, 1, nullptr},
    {796, "ip_num", Kind::integer, 1, nullptr},
    {800, "ratio", Kind::real, 1, nullptr},
    {804, "fading", Kind::reals, 2, nullptr},
    {812, "cpu", Kind::text, 10, "%16s %-.10s\n"},
    {822, "ip", Kind::text, 10, "%16s %-.10s\n"},
    {832, "drxz", Kind::integers, 3, nullptr}};

std::string fmt(const char* f, auto... args) {
  char b[512];
  std::snprintf(b, sizeof b, f, args...);
  return b;
}

}  // namespace

// Text fields are left as they are, and a second call restores the original bytes.
void swap_raxis_header(RaxisHeader& h) {
  for (const Span& s : kNumeric) swabw(h.bytes.data() + s.off, s.words * 4);
}

void make_raxis_header(const RaxisHeader& h, std::string& info) {
  // The table itself is longer than 100 characters, so a repeated call adds nothing.
  if (info.size() > 100) return;
  for (const Field& f : kFields) {
    switch (f.kind) {
      case Kind::text:
        info += fmt(f.text_fmt, f.name, h.str(f.off, f.n).c_str());
        break;
      case Kind::integer:
        info += fmt("%16s %-d\n", f.name, h.i32(f.off));
        break;
      case Kind::integers: {
        std::string line = fmt("%16s %-d", f.name, h.i32(f.off));
        for (std::size_t k = 1; k < f.n; ++k) line += fmt(" %d", h.i32(f.off + 4 * k));
        info += line + "\n";
        break;
      }
      case Kind::real:
      case Kind::reals: {
        std::string line = fmt("%16s %-6.3f", f.name, h.f32(f.off));
        for (std::size_t k = 1; k < f.n; ++k) line += fmt(" %6.3f", h.f32(f.off + 4 * k));
        info += line + "\n";
        break;
      }
    }
  }
}

// Returns 1, or -1 after a message; h may already be overwritten when it fails. Wavelength, pixel
// size and distance given on the command line win over the header's.
int read_raxis(ViewerContext& ctx, const std::string& path, const std::vector<unsigned char>& file,
               RaxisHeader& h) {
  const char* prog = ctx.opt.progname.c_str();
  if (file.size() < 1024) {
    std::fprintf(stderr, "%s:  read  error on %s\n", prog, path.c_str());
    return -1;
  }
  std::memcpy(h.bytes.data(), file.data(), 1024);
  bool swapped = false;
  // An impossible width signals the other byte order: 2000 stored that way reads as 0xd0070000,
  // which is negative. Both sizes are checked after the swap.
  if (h.width() > MAX_IMAGE_SIDE || h.width() < 1) {
    swap_raxis_header(h);
    swapped = true;
  }
  const int w = h.width(), ht = h.height();
  if (w > MAX_IMAGE_SIDE || w < 1 || ht > MAX_IMAGE_SIDE || ht < 1) {
    std::fprintf(stderr, "error: bad raxis image size: %d x %d\n", w, ht);
    return -1;
  }
  // Record length in bytes, even; at least the header itself.
  std::size_t rec = static_cast<std::size_t>(h.i32(784) > 0 ? h.i32(784) : 0) & ~std::size_t{1};
  // The header takes up one record, or 1024 bytes if records are shorter. A record length of 3800
  // puts row r at 3800 * (r + 1); a length of zero or less gives a 1024-byte header and rows of 2
  // * w bytes.
  const std::size_t header_len = rec > 1024 ? rec : 1024;
  if (rec == 0) rec = 2 * static_cast<std::size_t>(w);
  if (file.size() < header_len) {
    std::fprintf(stderr, "%s:  read  error on %s\n", prog, path.c_str());
    return -1;
  }
  const std::size_t n = static_cast<std::size_t>(w) * ht;
  std::vector<std::int32_t> data;
  try {
    // The zeros remain in the columns that a record shorter than a row does not supply.
    data.assign(n, 0);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: not enough memory (tried to allocate %zu bytes).\n", prog, n * 4);
    return -1;
  }
  // The smaller count skips padding after a row and keeps a short record from running into the
  // next one.
  const std::size_t per_row = rec / 2 < static_cast<std::size_t>(w) ? rec / 2 : w;
  // Pixels follow the order found for the header, and the swap_bytes setting inverts that choice,
  // so the two together cancel out.
  const bool swap = swapped != (ctx.img.swap_bytes != 0);
  for (int r = 0; r < ht; ++r) {
    const std::size_t at = header_len + static_cast<std::size_t>(r) * rec;
    if (at + rec > file.size()) {
      std::fprintf(stderr, "%s: Read  error on %s\n", prog, path.c_str());
      return -1;
    }
    const unsigned char* src = file.data() + at;
    std::int32_t* row = data.data() + static_cast<std::size_t>(r) * w;
    for (std::size_t c = 0; c < per_row; ++c) {
      std::uint16_t v;
      std::memcpy(&v, src + 2 * c, 2);
      if (swap) v = static_cast<std::uint16_t>((v >> 8) | (v << 8));
      row[c] = v;
    }
  }
  MarImage& m = ctx.mar;
  m.total_pixels_x = w;
  m.total_pixels_y = ht;
  m.saved.clear();
  m.data = std::move(data);
  // A value given on the command line stands in the fresh record for the
  // header's, as in the plate reader, so the loader keeps it (a zero there
  // would send it to the settings fields instead).
  m.lambda = ctx.img.wavelength_set ? static_cast<float>(ctx.img.wavelength) : h.f32(292);
  // Unlike the wavelength and distance, a pixel size from the header also goes into the settings,
  // from which write_ascii_data copies it back.
  if (!ctx.img.pixelsize_set) {
    m.p_x = h.f32(776);
    ctx.img.pixelsize = m.p_x;
  } else {
    m.p_x = ctx.img.pixelsize;
  }
  m.distance = ctx.img.distance_set ? static_cast<float>(ctx.img.distance) : h.f32(344);
  ctx.img.init_beam_pos = 1;
  ctx.img.beam_x_pixels = h.f32(540);
  ctx.img.beam_y_pixels = h.f32(544);
  ctx.img.image_width = w;
  ctx.img.image_height = ht;
  // Comes last because the context it is given must already describe the new plate.
  pixel_to_mm(ctx, ctx.img.beam_x_pixels, ctx.img.beam_y_pixels, &ctx.img.beam_x_mm,
              &ctx.img.beam_y_mm);
  return 1;
}

// Prints ten integers, fifteen reals and the date as % lines, then one pixel per line. The
// settings' pixel size and wavelength are copied into the record on the way, so the call changes
// ctx.mar.
void write_ascii_data(ViewerContext& ctx, std::FILE* out) {
  MarImage& m = ctx.mar;
  const int w = m.total_pixels_x, h = m.total_pixels_y;
  const std::int32_t ints[10] = {m.total_pixels_x,
                                 m.total_pixels_y,
                                 m.lrecl,
                                 m.max_rec,
                                 m.overflow_pixels,
                                 m.overflow_records,
                                 m.counts_per_sec_start,
                                 m.counts_per_sec_end,
                                 m.exposure_time_sec,
                                 m.programmed_exp_time_units};
  for (std::int32_t v : ints) std::fprintf(out, "%% %8d %34s\n", v, "name");
  m.p_x = ctx.img.pixelsize;
  m.lambda = static_cast<float>(ctx.img.wavelength);
  const float reals[15] = {m.programmed_exposure_time,
                           m.r_min,
                           m.r_max,
                           m.p_r,
                           m.p_l,
                           m.p_x,
                           m.p_y,
                           m.centre_x,
                           m.centre_y,
                           m.lambda,
                           m.distance,
                           m.phi_start,
                           m.phi_end,
                           m.omega,
                           m.multiplier};
  for (float v : reals) std::fprintf(out, "%% %8.4g %34s\n", v, "name");
  std::string date(m.scanning_date_time.data(), m.scanning_date_time.size());
  // The array need not hold a NUL; the string copy supplies one for strlen.
  date.resize(std::strlen(date.c_str()));
  std::fprintf(out, "%% %24s %s\n", date.c_str(), "scanning_date_time");
  // The clockwise quarter turn, written in its row order without turning
  // the record: turned row i, element n is input row h - 1 - n, column i.
  if (m.data.size() == static_cast<std::size_t>(w) * h) {
    // For w = 3, h = 2 and pixels 0 to 5 the lines read 3, 0, 4, 1, 5, 2. The size test above
    // keeps the index in bounds.
    for (int i = 0; i < w; ++i)
      for (int n = 0; n < h; ++n)
        std::fprintf(out, "%d\n", m.data[static_cast<std::size_t>(h - 1 - n) * w + i]);
  }
  std::fflush(out);
}

}  // namespace viewer
