/*
 * Reads MAR image files, packed and older, into a MarImage and writes the displayed image back in
 * the older layout. Reading first brings the 2400-byte header to native byte order and float
 * format, then takes the pixels as 16-bit values, turns them if asked, and finally puts the
 * overflow values into the 32-bit array. Byte order is decided once, from the first header word,
 * and reused for the pixels and the overflow records. The header helpers address the record by
 * 4-byte word index, so the reader and the writer must agree on those indices. Besides the image,
 * reading updates the shared image state and the data state, whose stored header the writer starts
 * from.
 */
#include "formats/mar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

#include "display/mapping.hpp"
#include "formats/data_state.hpp"
#include "formats/message_text.hpp"
#include "formats/numeric.hpp"
#include "formats/smv.hpp"
#include "lib/common/output_file.hpp"
#include "lib/imagefile/mar_header.hpp"
#include "lib/imagefile/pack_image.hpp"

namespace viewer {

namespace {

// Header words go through memcpy because the byte buffer promises no alignment for 4-byte types; i
// counts words, not bytes.
std::int32_t word(const unsigned char* h, int i) {
  std::int32_t v;
  std::memcpy(&v, h + 4 * i, 4);
  return v;
}
void set_word(unsigned char* h, int i, std::int32_t v) { std::memcpy(h + 4 * i, &v, 4); }
float real(const unsigned char* h, int i) {
  float v;
  std::memcpy(&v, h + 4 * i, 4);
  return v;
}
void swap_word(unsigned char* h, int i) {
  std::uint32_t v;
  std::memcpy(&v, h + 4 * i, 4);
  v = __builtin_bswap32(v);
  std::memcpy(h + 4 * i, &v, 4);
}

// A size from 1 to 10000 fits in the low two bytes, so its byte-swapped form is negative or at
// least 65536. A word is therefore never plausible in both orders, which is what makes the
// byte-order test unambiguous. For example 1200 is 0x000004B0 and swaps to 0xB0040000, a negative
// number.
bool plausible_width(std::int32_t w) { return w >= 1 && w <= 10000; }

// The record's header words from the converted 2400 bytes.
void header_to_record(const unsigned char* h, MarImage& m) {
  // The order of this table is the file layout: words 0 to 9 are integers and words 10 to 24 are
  // reals. record_to_header lists the same members in the same order, so the two must be changed
  // together.
  std::int32_t* ints[] = {&m.total_pixels_x,       &m.total_pixels_y,
                          &m.lrecl,                &m.max_rec,
                          &m.overflow_pixels,      &m.overflow_records,
                          &m.counts_per_sec_start, &m.counts_per_sec_end,
                          &m.exposure_time_sec,    &m.programmed_exp_time_units};
  for (int i = 0; i < 10; ++i) *ints[i] = word(h, i);
  float* reals[] = {&m.programmed_exposure_time, &m.r_min, &m.r_max, &m.p_r, &m.p_l,
                    &m.p_x, &m.p_y, &m.centre_x, &m.centre_y, &m.lambda,
                    &m.distance, &m.phi_start, &m.phi_end, &m.omega, &m.multiplier};
  for (int i = 0; i < 15; ++i) *reals[i] = real(h, 10 + i);
  // The date is 24 bytes straight after word 24 (25 x 4 = 100) and need not end in a zero byte.
  std::memcpy(m.scanning_date_time.data(), h + 100, 24);
}

void record_to_header(const MarImage& m, unsigned char* h) {
  const std::int32_t ints[] = {m.total_pixels_x,       m.total_pixels_y,
                               m.lrecl,                m.max_rec,
                               m.overflow_pixels,      m.overflow_records,
                               m.counts_per_sec_start, m.counts_per_sec_end,
                               m.exposure_time_sec,    m.programmed_exp_time_units};
  for (int i = 0; i < 10; ++i) set_word(h, i, ints[i]);
  const float reals[] = {m.programmed_exposure_time, m.r_min, m.r_max, m.p_r, m.p_l,
                         m.p_x, m.p_y, m.centre_x, m.centre_y, m.lambda,
                         m.distance, m.phi_start, m.phi_end, m.omega, m.multiplier};
  // The 15 reals fill bytes 40 to 99, ending exactly where the date begins.
  std::memcpy(h + 40, reals, sizeof reals);
  std::memcpy(h + 100, m.scanning_date_time.data(), 24);
}

// One value of the packed header text against its header word: the text
// wins unless it is (almost) zero while the word is set.
double reconcile(const char* what, double header, double textual, double tol, double scale,
                 unsigned char* h, int w) {
  // Both values are already in the same unit here; scale only converts the text's value back to
  // the integer unit of header word w.
  if (std::fabs(header - textual) <= tol) return textual;
  double value = textual;
  // With a header distance of 150 and a text of 0, the header's 150 is kept and the word stays as
  // it is. With 150 against 151, the text wins and word 9 becomes 151000, so the header copy
  // follows the value in use.
  if (textual < 0.01 && header > 0)
    value = header;
  else
    set_word(h, w, static_cast<std::int32_t>(textual * scale));
  warn(format_text("Warning - %s values in header disagree: %7.2f vs. %7.2f; %7.2f will be used.\n", what,
           header, textual, value));
  return value;
}

// Walks the text after byte 128 line by line, collecting it for the info table and letting
// recognised keywords refine the record. Values marked as set in the image state are skipped, so
// the caller's choice stands. It expects the binary words to be in native order already, since
// words 6, 8 and 9 are compared with the text.
void read_pck_header(ViewerContext& ctx, unsigned char* h, MarImage& m) {
  ImageState& im = ctx.img;
  std::string text(reinterpret_cast<const char*>(h) + 128, MAR_HEADER_BYTES - 128);
  // Cuts the text at its first zero byte; without one the whole remainder is kept, because c_str()
  // supplies the terminator.
  text.resize(std::strlen(text.c_str()));
  // A stored beam x within 0.1 of -1000 means that no beam was given.
  const bool cmdline_beam = im.argv_beam_x > -999.9 || im.argv_beam_x < -1000.1;
  std::size_t pos = text.find('\n');  // the first line is skipped
  while (pos != std::string::npos && pos < text.size()) {
    const std::size_t nl = text.find('\n', pos + 1);
    const std::string line =
        text.substr(pos + 1, nl == std::string::npos ? std::string::npos : nl - pos - 1);
    // pos is left on the newline ending this line, or at npos after the last one, before any of
    // the continue statements below; moving it down would loop forever on a skipped line.
    pos = nl;
    if (line.empty()) continue;
    if (line == "END OF HEADER") break;
    if (line.find_first_not_of(" \t\r\f\v") == std::string::npos) continue;
    // A line that would bring the collected text to 4095 characters or more is left out of the
    // table, but its keyword is still evaluated below.
    if (im.header_info_tmp.size() + line.size() < 4095) im.header_info_tmp += line + "\n";
    std::string key, value;
    parse_line_pck(line, key, value);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (key == "DISTANCE") {
      if (im.distance_set) continue;
      m.distance = static_cast<float>(reconcile("distance", word(h, 9) * 0.001,
                                                std::atof(value.c_str()), 0.01, 1000, h, 9));
    } else if (key == "WAVELENGTH") {
      if (im.wavelength_set) continue;
      m.lambda = static_cast<float>(reconcile("wavelength", word(h, 8) * 0.000001,
                                              std::atof(value.c_str()), 0.001, 1e6, h, 8));
    } else if (key == "PIXEL") {
      if (im.pixelsize_set) continue;
      float t = 0;
      // Skips one word and reads the number after it, so "LENGTH 150" gives 150 micrometres,
      // compared as 0.15 mm. A value with no second word leaves the pixel size from the header
      // word in place.
      if (std::sscanf(value.c_str(), "%*s %f", &t) != 1) continue;
      const double v =
          reconcile("pixel size", word(h, 6) * 0.001, t * 0.001, 0.01, 1000, h, 6);
      m.p_x = static_cast<float>(v * 1000);
      im.pixelsize = static_cast<float>(v);
    } else if (key == "CENTER") {
      if (cmdline_beam) {
        im.init_beam_pos = 0;
        continue;
      }
      double x, y;
      // Expects a label before each coordinate, as in "X 600.5 Y 599.5"; unless both numbers are
      // read, the beam position is left alone.
      if (std::sscanf(value.c_str(), "%*s%lf%*s%lf", &x, &y) == 2) {
        im.beam_x_pixels = x;
        im.beam_y_pixels = y;
        im.init_beam_pos = 1;
      }
    }
  }
  // Done after the loop so that a PIXEL line has set the pixel size whether it stood before or
  // after CENTER.
  if (im.init_beam_pos) pixel_to_mm(ctx, im.beam_x_pixels, im.beam_y_pixels, &im.beam_x_mm,
                                    &im.beam_y_mm);
}

}  // namespace

// Accepts the file if its first word is a possible width in either byte order; fewer than four
// bytes are refused.
bool looks_like_mar(const std::vector<unsigned char>& file) {
  if (file.size() < 4) return false;
  std::uint32_t w;
  std::memcpy(&w, file.data(), 4);
  return plausible_width(static_cast<std::int32_t>(w)) ||
         plausible_width(static_cast<std::int32_t>(__builtin_bswap32(w)));
}

// Word 0 is swapped first because its native value tells the layout, and with it how many further
// words are numbers: up to 12 in a packed header, up to 24 in the older one. The text and date
// bytes that follow must keep their order.
void swap_image_header(unsigned char* h) {
  swap_word(h, 0);
  const int last = word(h, 0) == MAR_PACKED_MARK ? 12 : 24;
  for (int i = 1; i <= last; ++i) swap_word(h, i);
  // Byte 124 follows the 24-byte date and is zeroed to end it as a string.
  if (last == 24) h[124] = 0;
}

// Judges the float format by whether words 20 (distance) and 19 (wavelength) make sense as native
// floats: 1 to 2000 and 0.1 to 100. NaN, infinite and denormal values fail at once. The words must
// already be in native byte order.
bool is_header_ieee(const unsigned char* h) {
  const float d = real(h, 20), l = real(h, 19);
  const auto ok = [](float v) {
    const int c = std::fpclassify(v);
    return c == FP_NORMAL || c == FP_ZERO;
  };
  return ok(d) && static_cast<double>(d) >= 1 && static_cast<double>(d) <= 2000 && ok(l) &&
         static_cast<double>(l) >= 0.1 && static_cast<double>(l) <= 100;
}

// Converts words 10 to 24 from VAX to IEEE floats. After the 16-bit halves are exchanged the bits
// line up, but the VAX exponent bias and mantissa convention make the IEEE reading four times too
// large. VAX 1.0 becomes 0x40800000, which reads as 4.0 and is divided back to 1.0.
void marimageheader_vax_to_native(unsigned char* h) {
  for (int i = 10; i < 25; ++i) {
    std::uint32_t w;
    std::memcpy(&w, h + 4 * i, 4);
    swaw(&w);
    float f;
    std::memcpy(&f, &w, 4);
    f /= 4.0f;
    std::memcpy(h + 4 * i, &f, 4);
  }
  h[124] = 0;
}

// Returns 1 with the image in out, or -1 after a warning with out untouched. The image state and
// data state may already have been changed when it fails.
int read_mar(ViewerContext& ctx, const std::string& path, const std::vector<unsigned char>& file,
             MarImage& out, int turn) {
  ImageState& im = ctx.img;
  DataState& ds = data_state(ctx);
  const char* prog = ctx.opt.progname.c_str();
  if (file.size() < static_cast<std::size_t>(MAR_HEADER_BYTES)) {
    warn(format_text("%s:  read  error on %s\n", prog, path.c_str()));
    return -1;
  }
  std::array<unsigned char, MAR_HEADER_BYTES> h{};
  std::memcpy(h.data(), file.data(), h.size());
  // Taken before the header is converted, because word 0 is in native order afterwards and the
  // file's byte order could no longer be told.
  const bool other_order = !plausible_width(word(h.data(), 0));
  if (ctx.gl_build) {
    kyp::convert_marheader(h.data(), h.data());
  } else {
    if (other_order) swap_image_header(h.data());
    // A packed header is exempt from the float test, since its parameters are integers and text.
    if (!is_header_ieee(h.data()) && word(h.data(), 0) != MAR_PACKED_MARK)
      marimageheader_vax_to_native(h.data());
  }
  if (!plausible_width(word(h.data(), 0))) {
    warn(format_text("%s: error: image size %d x %d: %s\n", prog, word(h.data(), 0), word(h.data(), 1),
             path.c_str()));
    return -1;
  }
  const bool packed = word(h.data(), 0) == MAR_PACKED_MARK;
  std::size_t pos = 0;
  int width = 0, height = 0;
  MarImage m;
  if (packed) {
    const int size = word(h.data(), 1);
    if (size < 1 || size > MAX_IMAGE_SIDE) {
      warn(format_text("%s: error: packed image size %d outside 1..%d (MAX_IMAGE_SIDE): %s\n", prog, size,
               MAX_IMAGE_SIDE, path.c_str()));
      return -1;
    }
    // Replaces the packed mark by the plate size, so that header_to_record and the kept header
    // copy see a real width.
    set_word(h.data(), 0, size);
    width = height = size;
    header_to_record(h.data(), m);
    // The header words hold the pixel size (um), wavelength and distance.
    m.p_x = static_cast<float>(word(h.data(), 6));
    m.lambda = static_cast<float>(word(h.data(), 8) * 0.000001);
    m.distance = static_cast<float>(word(h.data(), 9) * 0.001);
    // Caller-set values go in before the text is read, where the matching keywords are then
    // skipped.
    if (im.distance_set) m.distance = static_cast<float>(im.distance);
    if (im.wavelength_set) m.lambda = static_cast<float>(im.wavelength);
    im.marpck = 1;
    im.image_width = im.image_height = size;
    read_pck_header(ctx, h.data(), m);
    m.total_pixels_x = m.total_pixels_y = size;
    if (file.size() < static_cast<std::size_t>(MAR_PACKED_HEADER_BYTES)) {
      warn(format_text("%s:  read error  on %s\n", prog, path.c_str()));
      return -1;
    }
    pos = MAR_PACKED_HEADER_BYTES;
  } else {
    width = word(h.data(), 0);
    height = word(h.data(), 1);
    // Scanners write square plates; the viewer's own save of another image
    // writes any size, read back here with the same arithmetic.
    if (!plausible_width(height)) {
      warn(format_text("%s: error: image size %d x %d: %s\n", prog, width, height,
                       path.c_str()));
      return -1;
    }
    header_to_record(h.data(), m);
    // The extension of the header record (wide plates) is skipped.
    pos = MAR_HEADER_BYTES +
          (width > 1200 ? 2 * static_cast<std::size_t>(width - 1200) : std::size_t{0});
    // A 2000-pixel-wide plate has 2 x 800 = 1600 extra bytes, so its pixels start at 4000.
    // Checking this here also keeps the unsigned subtraction file.size() - pos below from
    // wrapping.
    if (file.size() < pos) {
      warn(format_text("%s:  Read error on %s\n", prog, path.c_str()));
      return -1;
    }
    if ((width != 1200 && width != 2000) || (height != 1200 && height != 2000))
      warn(format_text("%s: image %d x %d pixels.\n", prog, width, height));
    if (im.distance_set) m.distance = static_cast<float>(im.distance);
    if (im.wavelength_set) m.lambda = static_cast<float>(im.wavelength);
    if (im.pixelsize_set) m.p_x = im.pixelsize;
  }
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

  // Overflow records: packed before the stream, older after the pixels.
  // (The two layouts word their short-read warning differently.)
  const auto read_records = [&](std::size_t at, std::int32_t count,
                                std::vector<std::int32_t>& rec) {
    if (count < 1) return;
    const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(count),
                                                   MAR_MAX_OVERFLOWS);
    // Each record is 8 bytes, an address and a value; a trailing part of a record is not counted.
    // The array is thus bounded by the bytes present, however large the header's count.
    const std::size_t avail = file.size() > at ? (file.size() - at) / 8 : 0;
    const std::size_t got = std::min(want, avail);
    if (got < static_cast<std::size_t>(count))
      warn(format_text(packed ? "%s: Read error on %s. %zu overflows read (should be %d).\n"
                              : "%s: Read Error on %s. %zu overflows read (should be %d).\n",
                       prog, path.c_str(), got, count));
    rec.resize(2 * got);
    if (got) std::memcpy(rec.data(), file.data() + at, 8 * got);
    if (other_order)
      for (auto& v : rec) v = static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
  };

  // A file too short for its pixels is refused before their arrays are had.
  if (!packed && (file.size() - pos) / 2 < n) {
    warn(format_text("%s: Read  error on %s\n", prog, path.c_str()));
    return -1;
  }
  std::vector<std::uint16_t> px;
  std::vector<std::int32_t> records;
  try {
    px.assign(n, 0);
    m.data.assign(n, 0);
  } catch (const std::bad_alloc&) {
    warn(format_text("%s: not enough memory (tried to allocate %zu bytes).\n", prog, n * 4));
    return -1;
  }
  if (packed) {
    // In the packed layout word 2, read into lrecl, is the number of overflow records. It is then
    // replaced by the number actually read, so pos advances by exactly those bytes.
    read_records(pos, m.lrecl, records);
    m.lrecl = static_cast<std::int32_t>(records.size() / 2);
    pos += 8 * records.size() / 2;
    const std::span<const std::uint8_t> rest(file.data() + std::min(pos, file.size()),
                                             file.size() - std::min(pos, file.size()));
    const auto id = kyp::find_packed_header(rest);
    if (!id) {
      warn(format_text("error: Could not find PACKIDENTIFIER in %s.\n", path.c_str()));
      return -1;
    }
    // The unpacker fills an array sized from the header, so the stream must state the same
    // dimensions.
    if (id->x != width || id->y != height) {
      warn(format_text("%s: error: packed stream %d x %d in a %d x %d plate: %s\n", prog, id->x, id->y,
               width, height, path.c_str()));
      return -1;
    }
    const std::size_t done = kyp::unpack_words(rest.subspan(id->offset), id->version, width,
                                               height, reinterpret_cast<std::int16_t*>(px.data()));
    if (done < n) {
      warn(format_text("%s: packed stream of %s ends after %zu of %zu pixels.\n", prog, path.c_str(), done,
               n));
      return -1;
    }
  } else {
    std::memcpy(px.data(), file.data() + pos, 2 * n);
    if (other_order) swapbytes(px.data(), 2 * n);
    pos += 2 * n;
    read_records(pos, m.overflow_pixels, records);
  }
  // This requested swap comes on top of the one for the file's byte order; for an older file with
  // both, the two cancel out.
  if (im.swap_bytes) swapbytes(px.data(), 2 * n);

  // The turn and the unturned copy the peak search works on.
  ds.orig_unrot_data.clear();
  ds.unrot_is_data = !turn;
  if (turn) {
    try {
      ds.orig_unrot_data.resize(n);
    } catch (const std::bad_alloc&) {
      warn(format_text("%s: not enough memory (tried to allocate %zu bytes).\n", prog, n * 4));
      return -1;
    }
    // A turn that cannot have its temporary array would leave the image
    // unturned under the turned geometry: refuse the image instead.
    bool turned;
    // The layouts turn opposite things. A packed picture is displayed as stored and the peak
    // search gets a copy turned by +90 degrees; an older one gives the peak search the stored
    // pixels and is itself turned by -90 degrees.
    if (packed) {
      std::vector<std::uint16_t> copy = px;
      turned = rotate2(copy.data(), width, height, 90);
      for (std::size_t i = 0; turned && i < n; ++i) ds.orig_unrot_data[i] = copy[i];
    } else {
      for (std::size_t i = 0; i < n; ++i) ds.orig_unrot_data[i] = px[i];
      turned = rotate2(px.data(), width, height, -90);
    }
    if (!turned) {
      warn(format_text("%s: not enough memory (tried to allocate %zu bytes).\n", prog, n * 2));
      return -1;
    }
  }
  // Widening to 32 bits must come before the overflow loop, whose values do not fit in 16 bits.
  for (std::size_t i = 0; i < n; ++i) m.data[i] = px[i];

  for (std::size_t r = 0; r + 1 < records.size(); r += 2) {
    const std::int64_t addr = records[r];
    const std::int32_t value = records[r + 1];
    // The warning names the pixel's row and column in the file's order.
    std::int64_t index, row, col;
    if (packed) {
      // Packed addresses count from 0 and index the unturned picture directly; those outside it
      // are skipped.
      if (addr < 0 || addr >= static_cast<std::int64_t>(n)) continue;
      index = addr;
      row = addr / width;
      col = addr % width;
    } else {
      // Older addresses count from 1 in file order, so they are taken through the same -90-degree
      // turn as the pixels. On a 1200 x 1200 plate address 1 is row 0, column 0 and lands at 1199
      // x 1200 + 0 = 1438800.
      if (addr < 1 || addr > static_cast<std::int64_t>(n)) continue;
      row = (addr - 1) / width;
      col = (addr - 1) % width;
      index = turn ? (width - 1 - col) * static_cast<std::int64_t>(height) + row
                   : row * width + col;
    }
    auto& cell = m.data[static_cast<std::size_t>(index)];
    // An overflowing pixel is expected to be stored as 65535. Anything else is reported but still
    // replaced; a repeated address also warns, and its last value stays.
    if (cell != 65535)
      warn(format_text("%s: warning, overflow pixel at [%lld,%lld] was %d, not %d\n", prog,
               static_cast<long long>(row), static_cast<long long>(col), cell, 65535));
    cell = value;
  }
  if (!packed) m.overflow_pixels = static_cast<std::int32_t>(records.size() / 2);
  // Keeps the header after conversion and reconciliation, for write_binary_data to start from.
  ds.mar_header.assign(h.begin(), h.end());
  make_mar_header(m, im.header_info_tmp);
  // The older layout's turned picture has the file's `width` rows of
  // `height` pixels (the info table keeps the header's words).
  if (turn && !packed) {
    m.total_pixels_x = height;
    m.total_pixels_y = width;
  }
  out = std::move(m);
  return 1;
}

// Appends the header values to the info text unless it already holds more than 100 characters, so
// a packed file's own header text is not followed by this table.
void make_mar_header(const MarImage& m, std::string& info) {
  if (info.size() > 100) return;
  const std::pair<const char*, std::int32_t> ints[] = {
      {"total_pixels_x", m.total_pixels_x},
      {"total_pixels_y", m.total_pixels_y},
      {"lrecl", m.lrecl},
      {"max_rec", m.max_rec},
      {"overflow_pixels", m.overflow_pixels},
      {"overflow_records", m.overflow_records},
      {"counts_per_sec_start", m.counts_per_sec_start},
      {"counts_per_sec_end", m.counts_per_sec_end},
      {"exposure_time_sec", m.exposure_time_sec},
      {"programmed_exp_time_units", m.programmed_exp_time_units}};
  for (const auto& [name, v] : ints) info += format_text("%26s %6d\n", name, v);
  const std::pair<const char*, float> reals[] = {
      {"programmed_exposure_time", m.programmed_exposure_time},
      {"r_min", m.r_min},
      {"r_max", m.r_max},
      {"p_r", m.p_r},
      {"p_l", m.p_l},
      {"p_x", m.p_x},
      {"p_y", m.p_y},
      {"centre_x", m.centre_x},
      {"centre_y", m.centre_y},
      {"lambda", m.lambda},
      {"distance", m.distance},
      {"phi_start", m.phi_start},
      {"phi_end", m.phi_end},
      {"omega", m.omega},
      {"multiplier", m.multiplier}};
  for (const auto& [name, v] : reals) info += format_text("%26s %6.4g\n", name, static_cast<double>(v));
  // Built with an explicit length because the date may fill its 24 characters; the next line then
  // cuts it at a zero byte, if there is one.
  std::string date(m.scanning_date_time.data(), m.scanning_date_time.size());
  date.resize(std::strlen(date.c_str()));
  info += format_text("%26s %24s\n", "scanning_date_time", date.c_str());
}

// Saves the displayed intensities, turned by +90 degrees to undo the turn made when an older file
// is read. Pixels, header and overflow records are assembled in memory and written in one call;
// the image itself is not modified.
bool write_binary_data(ViewerContext& ctx, const std::string& path) {
  MarImage& m = ctx.mar;
  const DataState& ds = data_state(ctx);
  const int w = m.total_pixels_x, hgt = m.total_pixels_y;
  if (w < 1 || hgt < 1 || m.data.size() < static_cast<std::size_t>(w) * hgt) {
    text(ctx, format_text("No image to save in %s.", path.c_str()));
    return false;
  }
  const std::size_t n = static_cast<std::size_t>(w) * hgt;
  // For a packed image the record's lrecl holds an overflow count, so the width serves as the
  // record length instead.
  const std::int32_t lrecl = ctx.img.marpck ? m.total_pixels_x : m.lrecl;
  std::vector<std::uint16_t> px;
  std::vector<std::pair<std::int32_t, std::int32_t>> records;
  try {
    px.resize(n);
  } catch (const std::bad_alloc&) {
    text(ctx, "Not enough memory.");
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t v = m.data[i];
    if (v < 65536) {
      px[i] = static_cast<std::uint16_t>(v);
    } else {
      // Values from 65536 up are stored as 65535 with the true value in a record; exactly 65535
      // needs none.
      px[i] = 65535;
      // 1-based address of the pixel after the +90-degree turn below.
      const std::int64_t r = static_cast<std::int64_t>(i) / w, c = static_cast<std::int64_t>(i) % w;
      // For a picture 3 wide and 2 high, pixel 4 is row 1, column 1 and goes to 1 x 2 + 0 = 2,
      // written as address 3. Reading that address in the turned file gives row 1, column 0 and
      // index (2 - 1 - 0) x 3 + 1 = 4 again.
      const std::int64_t turned = c * hgt + (hgt - 1 - r);
      records.emplace_back(static_cast<std::int32_t>(turned + 1), v);
    }
  }
  // The records were collected in display order; sorting puts them in order of file address.
  std::sort(records.begin(), records.end());
  if (!rotate2(px.data(), w, hgt, 90)) {
    text(ctx, "Not enough memory.");
    return false;
  }
  std::string bytes(MAR_HEADER_BYTES, '\0');
  // The stored header supplies the bytes after the date, which record_to_header does not write; an
  // image from a packed file starts from zeros.
  if (ds.mar_header.size() == MAR_HEADER_BYTES && !ctx.img.marpck)
    std::memcpy(bytes.data(), ds.mar_header.data(), MAR_HEADER_BYTES);
  // The record's words, then what the file needs in place of some: the
  // turned image has the two sides exchanged (no copy of the record's
  // pixel arrays is made for this).
  auto* hb = reinterpret_cast<unsigned char*>(bytes.data());
  record_to_header(m, hb);
  // These words must be set after record_to_header, which would overwrite them. Words 15 and 19
  // below are the pixel size and wavelength, taken from the image state rather than the record.
  set_word(hb, 0, hgt);
  set_word(hb, 1, w);
  set_word(hb, 4, static_cast<std::int32_t>(records.size()));
  const float p_x = ctx.img.pixelsize, lambda = static_cast<float>(ctx.img.wavelength);
  std::memcpy(hb + 4 * 15, &p_x, 4);
  std::memcpy(hb + 4 * 19, &lambda, 4);
  // The turned file's width is hgt, so this is the same extension that read_mar skips.
  if (hgt > 1200) bytes.append(2 * static_cast<std::size_t>(hgt - 1200), '\0');
  bytes.append(reinterpret_cast<const char*>(px.data()), 2 * n);
  for (const auto& [a, v] : records) {
    bytes.append(reinterpret_cast<const char*>(&a), 4);
    bytes.append(reinterpret_cast<const char*>(&v), 4);
  }
  // Zeros fill up the last block of 2 x lrecl bytes. With lrecl 1200, a total of 1000000 bytes
  // leaves 1600 in the last block of 2400, so 800 are added. The 64-bit product keeps the test
  // from overflowing, and a zero or negative lrecl skips the padding and the division.
  if (!records.empty() && 2 * static_cast<std::int64_t>(lrecl) > 0) {
    const std::size_t block = 2 * static_cast<std::size_t>(lrecl);
    bytes.append(block - bytes.size() % block, '\0');
  }
  if (!kyp::write_file_replacing(path, bytes)) {
    std::fprintf(stderr, "%s: write error on %s\n", ctx.opt.progname.c_str(), path.c_str());
    text(ctx, format_text("write error on %s.", path.c_str()));
    return false;
  }
  return true;
}

}  // namespace viewer
