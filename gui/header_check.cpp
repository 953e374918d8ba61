// First-image header check over bytes in memory.
#include "header_check.hpp"

#include <cmath>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "keyword_header.hpp"
#include "image_error.hpp"
#include "smv_layout.hpp"
#include "mar_header.hpp"
#include "text_util.hpp"

namespace kyg {

namespace {

// Decodes the start of a detector's first image and takes from it either the whole geometry (item
// 0) or one value (the other items). header_from_bytes clears the result, cuts the bytes of the
// binary types to their header length and hands them to the parser of the type. The binary parsers
// check the length and settle the byte order before they pick fields by item. The parsers share no
// state beyond the caller's HeaderGeometry. Several beam-centre items multiply by the pixel sizes
// already in it, so item 0 has to have been read into the same geometry first.
std::uint32_t swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}
std::uint16_t swap16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

// Bounded native-order reads; `ok` turns false when out of range.
struct Bytes {
  std::string_view b;
  bool ok = true;
  // An offset whose four bytes would end past the view gives 0 instead of a read, so a caller sees
  // a missing field as zero. memcpy is used because header offsets need not be aligned for a
  // 32-bit load.
  std::uint32_t u32(std::size_t off, bool swap = false) {
    if (off + 4 > b.size()) {
      ok = false;
      return 0;
    }
    std::uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return swap ? swap32(v) : v;
  }
  std::int32_t i32(std::size_t off, bool swap = false) {
    return static_cast<std::int32_t>(u32(off, swap));
  }
  std::uint16_t u16(std::size_t off, bool swap = false) {
    if (off + 2 > b.size()) {
      ok = false;
      return 0;
    }
    std::uint16_t v;
    std::memcpy(&v, b.data() + off, 2);
    return swap ? swap16(v) : v;
  }
  float f32(std::size_t off) {
    std::uint32_t v = u32(off);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
};

bool host_little() {
  const std::uint16_t one = 1;
  unsigned char c;
  std::memcpy(&c, &one, 1);
  return c == 1;
}

float real_of(const std::string& s) { return static_cast<float>(leading_real(s).value_or(0)); }

// Two numbers of a value ("p1 p2"); false unless both are there.
bool two_reals(const std::string& s, double& a, double& b) {
  std::istringstream in(s);
  return static_cast<bool>(in >> a >> b);
}

int keyword_header(std::string_view bytes, int item, HeaderGeometry& g, float* result,
                   std::string* data_type, long long file_size) {
  // "{", then "HEADER_BYTES=" with the count written with or without
  // leading blanks.
  const std::string_view key = "HEADER_BYTES=";
  std::size_t i = 0;
  while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
  if (i >= bytes.size() || bytes[i] != '{') return 0;
  ++i;
  while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
  if (bytes.substr(i, key.size()) != key) return 0;
  i += key.size();
  while (i < bytes.size() && bytes[i] == ' ') ++i;
  long count = 0;
  std::size_t digits = 0;
  // Six digits at most keep the count far from overflow; "HEADER_BYTES=  512;" gives 512.
  while (i < bytes.size() && digits < 6 && bytes[i] >= '0' && bytes[i] <= '9') {
    count = count * 10 + (bytes[i] - '0');
    ++i;
    ++digits;
  }
  // The count has to lie within the bytes given, since the substr below takes it as the header's
  // length. A file cut short inside its header is refused here.
  if (digits == 0 || count < 1 || count > kyp::HEADER_MAX_BYTES ||
      static_cast<std::size_t>(count) > bytes.size())
    return 0;
  g.headerbytes = static_cast<int>(count);
  const std::string_view h = bytes.substr(0, static_cast<std::size_t>(count));
  auto get = [&](const char* k) { return kyp::header_find(h, k).value_or(""); };
  // The geometry's sizes as every reader of keyword-header images takes
  // them; with the file's size known the header must describe the file (an
  // image the programs refuse gives the dialog no geometry).
  int size1 = 0, size2 = 0;
  // Item 0 goes through the strict layout check, and an ImageFileError becomes a plain 0. The
  // single values read SIZE1 and SIZE2 leniently, since only the beam centre uses them.
  if (item == 0) {
    try {
      const kyp::SmvLayout l = kyp::smv_layout(bytes, "first image", 0);
      if (l.dim != 2) return 0;  // no detector image
      const std::string type = trim(get("TYPE"));
      // A negative file_size means unknown and skips the comparison. A type with no known element
      // width is checked as 16 bits.
      if (file_size >= 0 && type != "swap_rlmsb") {
        const int bits = kyp::smv_element_bits(type);
        kyp::check_smv_file_size(l, kyp::smv_data_bytes(l.elements, bits > 0 ? bits : 16),
                                 file_size, "first image", 0);
      }
      size1 = l.width();
      size2 = static_cast<int>(std::min<std::uint64_t>(l.lines(), INT_MAX));
    } catch (const kyp::ImageFileError&) {
      return 0;
    }
  } else {
    size1 = static_cast<int>(leading_int(get("SIZE1")).value_or(0));
    size2 = static_cast<int>(leading_int(get("SIZE2")).value_or(0));
  }
  // The image geometry: pixel counts and sizes along the fast and the slow
  // axis (SIZE1 and the first size are the fast axis, but for "B4_").
  HeaderGeometry geo;
  {
    // For "B4_" both pairs change places together: SIZE1=1024 and SIZE2=2048 give 2048 fast and
    // 1024 slow pixels, and the second pixel size becomes the fast one.
    const bool b4 = get("DETNAME") == "B4_";
    geo.npixfast = b4 ? size2 : size1;
    geo.npixslow = b4 ? size1 : size2;
    const std::string ps = trim(get("PIXEL_SIZE"));
    double a = 0, b = 0;
    // No PIXEL_SIZE gives 0.0816 on both axes, one number gives square pixels, and two numbers
    // give one per axis.
    if (ps.empty()) {
      geo.rasterfast = geo.rasterslow = 0.0816f;
    } else if (ps.find(' ') == std::string::npos || !two_reals(ps, a, b)) {
      geo.rasterfast = geo.rasterslow = real_of(ps);
    } else {
      geo.rasterfast = static_cast<float>(b4 ? b : a);
      geo.rasterslow = static_cast<float>(b4 ? a : b);
    }
  }
  if (item == 0) {
    if (get("TYPE") == "unsigned_short" && data_type) *data_type = "unsigned 2-byte integer";
    g.npixfast = geo.npixfast;
    g.npixslow = geo.npixslow;
    g.rasterfast = geo.rasterfast;
    g.rasterslow = geo.rasterslow;
    // Kept apart from g.gain, because this reader cannot tell an entered gain from a default;
    // check_header decides which one wins. Zero, negative and infinite gains are ignored.
    if (const float gain = real_of(get("GAIN")); gain > 0 && std::isfinite(gain)) g.header_gain = gain;
    return 1;
  }
  auto either = [&](const char* k1, const char* k2) {
    std::string v = get(k1);
    if (trim(v).empty()) v = get(k2);
    return real_of(v);
  };
  double p1 = 0, p2 = 0, s1 = 0, s2 = 0;
  const std::string bp = get("BEAM_POSITION"), ps = get("PIXEL_SIZE");
  const bool have_bp = two_reals(bp, p1, p2);
  if (!two_reals(ps, s1, s2)) s1 = s2 = real_of(ps);
  switch (item) {
    case 1:
      *result = either("WAVELENGTH", "WAVE");
      break;
    case 2:
      *result = either("DISTANCE", "DIST");
      break;
    case 3:
      *result = either("TWOTHETA", "THETA");
      break;
    case 4:
      *result = either("OSC_START", "PHIST");
      break;
    case 5:
      *result = either("OSC_RANGE", "PHIINC");
      break;
    // The beam centre as the viewer's millimetres (x along the fast axis,
    // y from the far end of the slow axis). The header gives it from the
    // outer corner of the first pixel, BEAM_CENTER_X along the slow axis
    // and BEAM_CENTER_Y along the fast axis, as ravelt and the suite's
    // images read it.
    case 6:
      // BEAM_CENTER_Y wins over BEAM_POSITION. From the latter, 1152.5 with pixels of 0.0816 gives
      // 1152 * 0.0816 = 94.0032. Without either the result stays 0 and the call still returns 1.
      if (kyp::header_find(h, "BEAM_CENTER_Y"))
        *result = real_of(get("BEAM_CENTER_Y"));
      else if (have_bp)
        *result = static_cast<float>((p2 - 0.5) * s2);
      break;
    case 7:
      // This axis is flipped: 2304 slow pixels of 0.0816 span 188.0064, so a BEAM_CENTER_X of 94
      // becomes 94.0064.
      if (kyp::header_find(h, "BEAM_CENTER_X"))
        *result = static_cast<float>(geo.npixslow * static_cast<double>(geo.rasterslow) -
                                     real_of(get("BEAM_CENTER_X")));
      else if (have_bp)
        *result = static_cast<float>((leading_real(get("SIZE2")).value_or(0) - p1 + 0.5) * s1);
      break;
    default:
      break;
  }
  return 1;
}

// The n-th word (1 = the word at `pos`) of a text.
std::string nth_word(std::string_view t, std::size_t pos, int n) {
  // In "HBIN = 2" word 3 is "2", the equals sign being a word of its own. Running off the end of
  // the text gives an empty string.
  std::size_t i = pos;
  std::string w;
  for (int k = 0; k < n; ++k) {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    std::size_t j = i;
    while (j < t.size() && !std::isspace(static_cast<unsigned char>(t[j]))) ++j;
    w = std::string(t.substr(i, j - i));
    i = j;
  }
  return w;
}

int tiff_header(std::string_view bytes, int item, HeaderGeometry& g, float* result) {
  Bytes b{bytes};
  if (bytes.size() < 8) return 0;
  const bool little = bytes[0] == 'I' && bytes[1] == 'I';
  const bool big = bytes[0] == 'M' && bytes[1] == 'M';
  if (!little && !big) return 0;
  bool swap = little != host_little();
  std::uint32_t ifd = b.u32(4, swap);
  if (ifd + 2 > bytes.size()) {
    // An offset outside what was read: the low half decides the order.
    swap = b.u16(4) > 256 ? host_little() : !host_little();
    ifd = b.u32(4, swap);
    if (ifd + 2 > bytes.size()) return 0;
  }
  const int n = b.u16(ifd, swap);
  float binning = 1.0f;
  for (int e = 0; e < n; ++e) {
    const std::size_t at = ifd + 2 + 12 * static_cast<std::size_t>(e);
    if (at + 12 > bytes.size()) break;
    const int tag = b.u16(at, swap);
    const std::uint32_t count = b.u32(at + 4, swap);
    std::uint32_t value = b.u32(at + 8, swap);
    const int type = b.u16(at + 2, swap);
    // In a big-endian file a SHORT width of 2048 is stored as 08 00 00 00; all four bytes would
    // read as 134217728, the first two give 2048.
    if (type == 3) value = b.u16(at + 8, swap);  // SHORT values sit in the first half
    if (tag == 256 && item == 0) g.npixfast = static_cast<int>(value);
    if (tag == 257 && item == 0) g.npixslow = static_cast<int>(value);
    if (tag == 36870) {
      // For this tag the value is an offset to text. One outside the bytes read skips the entry,
      // and the length is cut to what is there.
      if (value >= bytes.size()) continue;
      const std::string_view t =
          bytes.substr(value, std::min<std::size_t>(count, bytes.size() - value));
      for (std::size_t i = 0; i < t.size(); ++i) {
        const std::string_view rest = t.substr(i);
        if (rest.substr(0, 4) == "CHIP" && item == 0) {
          g.rasterfast = nth_word(t, i, 3) == "TH1K" ? 0.0509f : 0.04095f;
        } else if (rest.substr(0, 4) == "HBIN") {
          const long f = leading_int(nth_word(t, i, 3)).value_or(0);
          if (f > 0) binning = static_cast<float>(f);
        } else if (rest.substr(0, 6) == "Range=" && item == 5) {
          *result = real_of(std::string(rest.substr(6, 32)));
        } else if (rest.substr(0, 4) == "Adv=" && item == 6) {
          *result = real_of(std::string(rest.substr(4, 32)));
        }
      }
    }
  }
  if (item == 0) {
    // Binning enlarges the pixel: a TH1K chip with HBIN 2 gives 0.0509 * 2 = 0.1018, which selects
    // 60000 as the overload. Unbinned, 0.0509 selects 65500 and 0.04095 selects 15000. An overload
    // already set is kept.
    g.rasterfast = g.rasterslow = binning * g.rasterfast;
    if (g.overload == 0)
      g.overload = g.rasterfast < 0.05f ? 15000 : g.rasterfast > 0.08f ? 60000 : 65500;
  }
  return 1;
}

int raxis_header(std::string_view bytes, int item, HeaderGeometry& g, float* result) {
  if (bytes.size() < 1024) return 0;
  Bytes b{bytes};
  const std::size_t offs[9] = {292, 344, 524, 528, 540, 544, 556, 776, 780};
  float f[9];
  for (int i = 0; i < 9; ++i) f[i] = b.f32(offs[i]);
  int from = 0, to = 0;
  // get_cvt_args derives a source and a target format from four of the values; the floats are
  // converted in place only when the two differ.
  kyp::get_cvt_args(f[7], f[5], f[0], f[1], &from, &to);
  if (from != to)
    for (float& v : f) kyp::cvt_ftof(&v, from, &v, to, 0);
  const bool swap = b.u32(784) > 5000;
  const int reclen = b.i32(784, swap), nrec = b.i32(788, swap);
  const float wave = f[0], dist = f[1], start = f[2], end = f[3], bx = f[4], by = f[5], tth = f[6],
              sf = f[7], ss = f[8];
  switch (item) {
    case 0:
      g.npixslow = nrec;
      // A pixel takes two bytes: a record of 3800 bytes holds 1900 pixels.
      g.npixfast = reclen / 2;
      g.rasterslow = ss;
      g.rasterfast = sf;
      // 3000 records select an overload of 1000000 and a gain of 1, other counts 250000 and 5.
      // Values that are not zero on entry stay.
      if (g.npixslow == 3000) {
        if (g.overload == 0) g.overload = 1000000;
        if (g.gain == 0) g.gain = 1.0f;
      } else {
        if (g.overload == 0) g.overload = 250000;
        if (g.gain == 0) g.gain = 5.0f;
      }
      g.headerbytes = 4096;
      break;
    case 1:
      *result = wave;
      break;
    case 2:
      *result = dist;
      break;
    case 3:
      *result = tth;
      break;
    case 4:
      *result = start;
      break;
    case 5:
      *result = end - start;
      break;
    // The beam position is in pixels and is scaled by the pixel size in g, not by the one just
    // read into sf, so g must already hold an item 0 result.
    case 6:
      *result = (bx - 0.5f) * g.rasterfast;
      break;
    case 7:
      *result = (static_cast<float>(g.npixslow) - by + 0.5f) * g.rasterslow;
      break;
    default:
      break;
  }
  return 1;
}

int mar_ip_header(std::string_view bytes, int item, HeaderGeometry& g, float* result) {
  if (bytes.size() < 2400) return 0;
  Bytes b{bytes};
  bool marked, swap;
  if (item == 0) {
    const std::uint32_t w4 = b.u32(4);
    // Unsigned wraparound makes this a single range test: a native value from 1000 to 4000 means
    // no swap. 2300 gives 1300 and stays as it is; its byte-swapped form, or a value under 1000,
    // lands above 3000 and swaps.
    swap = w4 - 1000u > 3000u;
    marked = b.i32(0, swap) == 1234;
  } else {
    marked = b.i32(0) == 1234 || b.i32(0, true) == 1234;
    swap = b.i32(0) != 1234 && b.i32(0, true) == 1234;
    if (!marked) swap = false;
  }
  float f[8] = {};
  // Only the unmarked layout is read as floats, so only it needs the format conversion; the marked
  // one keeps scaled integers.
  if (!marked) {
    const std::size_t offs[8] = {60, 64, 68, 72, 76, 80, 84, 88};
    for (int i = 0; i < 8; ++i) f[i] = b.f32(offs[i]);
    int from = 0, to = 0;
    kyp::get_cvt_args(f[0], f[2], f[4], f[5], &from, &to);
    if (from != to)
      for (float& v : f) kyp::cvt_ftof(&v, from, &v, to, 0);
  }
  const int size = b.i32(4, swap);
  // The beam centre of the marked layout: the first "CENTER" line of the
  // text from byte 52, read only where its newline lies in the header.
  auto centre = [&](double& cx, double& cy) {
    // The middle of the plate is the fallback, also for a coordinate that is not between 0 and
    // 10000.
    cx = cy = size / 2;
    std::size_t i = 52;
    while (i < 2400) {
      const std::size_t nl = bytes.find('\n', i);
      if (nl == std::string_view::npos || nl >= 2400) break;
      const std::string line(bytes.substr(i, nl - i));
      const std::string w = first_word(line);
      if (w == "END") break;
      if (w == "CENTER") {
        std::istringstream in(line);
        std::string a, b2, c2;
        double x = 0, y = 0;
        if (in >> a >> b2 >> x >> c2 >> y) {
          if (x > 0 && x < 10000) cx = x;
          if (y > 0 && y < 10000) cy = y;
        }
        break;
      }
      i = nl + 1;
    }
  };
  switch (item) {
    case 0:
      g.npixslow = b.i32(4, swap);
      g.npixfast = b.i32(0, swap);
      // Word 0 holds the mark here, so the one size word serves both axes. Pixel sizes are stored
      // in thousandths: 150 becomes 0.15, which selects an overload of 150000 below, while 100
      // selects 65000.
      if (marked) {
        g.npixfast = g.npixslow;
        g.rasterslow = static_cast<float>(b.i32(24, swap)) * 0.001f;
        g.rasterfast = static_cast<float>(b.i32(28, swap)) * 0.001f;
      } else {
        g.rasterslow = f[0];
        g.rasterfast = f[1];
      }
      if (g.overload == 0) g.overload = g.rasterslow >= 0.15f ? 150000 : 65000;
      break;
    case 1:
      *result = marked ? static_cast<float>(b.i32(32, swap)) * 0.000001f : f[4];
      break;
    case 2:
      *result = marked ? static_cast<float>(b.i32(36, swap)) * 0.001f : f[5];
      break;
    case 4:
      *result = marked ? static_cast<float>(b.i32(40, swap)) * 0.001f : f[6];
      break;
    // The marked layout's subtraction is widened to 64 bits so that two extreme header words
    // cannot overflow.
    case 5:
      *result =
          marked ? static_cast<float>(std::int64_t{b.i32(44, swap)} - b.i32(40, swap)) * 0.001f : f[7] - f[6];
      break;
    case 6:
      // With size 2400, centre 1200 and a pixel word of 150 this gives (2400 - 0.5 - 1200) * 0.15
      // = 179.925.
      if (marked) {
        double cx, cy;
        centre(cx, cy);
        *result = static_cast<float>((size - 0.5 - cx) * b.i32(24, swap) * 0.001);
      } else {
        *result = (f[3] - 1.5f) * f[1];
      }
      break;
    case 7:
      if (marked) {
        double cx, cy;
        centre(cx, cy);
        *result = static_cast<float>((cy - 1.5) * b.i32(28, swap) * 0.001);
      } else {
        *result = (f[2] - 0.5f) * f[0];
      }
      break;
    case 10:
      *result = marked ? -1.0f : 1.0f;
      break;
    default:
      break;
  }
  g.headerbytes = 4000;
  return 1;
}

int mar_ccd_header(std::string_view bytes, int item, HeaderGeometry& g, float* result) {
  if (bytes.size() < 4096) return 0;
  Bytes b{bytes};
  if (item == 0) {
    // The same wraparound test as for the image plate, on the slow pixel count: 2048 gives 1048
    // and needs no swap. Pixel sizes are in millionths, so 79000 becomes 0.079.
    const bool swap = b.u32(1108) - 1000u > 3000u;
    g.npixslow = b.i32(1108, swap);
    g.npixfast = b.i32(1104, swap);
    g.rasterslow = static_cast<float>(b.i32(1800, swap)) * 0.000001f;
    g.rasterfast = static_cast<float>(b.i32(1796, swap)) * 0.000001f;
    if (g.overload == 0) g.overload = 65500;
    return 1;
  }
  // Here the test reads the fast count and accepts 100 to 5000 as native.
  const bool swap = b.u32(1104) - 100u > 4900u;
  switch (item) {
    case 1:
      *result = static_cast<float>(b.i32(1932, swap)) * 0.00001f;
      break;
    case 2:
      *result = static_cast<float>(b.i32(1664, swap)) * 0.001f;
      break;
    case 4:
      *result = static_cast<float>(b.i32(1708, swap)) * 0.001f;
      break;
    case 5:
      *result = static_cast<float>(std::int64_t{b.i32(1740, swap)} - b.i32(1708, swap)) * 0.001f;
      break;
    case 6:
      *result = (static_cast<float>(b.i32(1668, swap)) * 0.001f - 0.5f) * g.rasterfast;
      break;
    case 7:
      // The slow count is taken afresh from the header, but the pixel size is still the one in g.
      g.npixslow = b.i32(1108, swap);
      *result =
          (static_cast<float>(g.npixslow) - static_cast<float>(b.i32(1672, swap)) * 0.001f + 0.5f) *
          g.rasterslow;
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace

// These lengths must not fall below the minimum each parser demands (1024, 2400 and 4096 for codes
// 4, 5 and 6), or the parser would refuse each file. A code without a parser gives 0.
std::size_t header_read_size(int code) {
  switch (code) {
    case 1:
      return static_cast<std::size_t>(kyp::HEADER_MAX_BYTES);
    case 2:
      return 4096;
    case 4:
      return 1024;
    case 5:
      return 2400;
    case 6:
      return 4096;
    default:
      return 0;
  }
}

// The result is zeroed before parsing, so a refused header and an absent value both leave 0; the
// return value tells them apart. A null result is allowed and goes to a dummy.
int header_from_bytes(int code, std::string_view bytes, int item, HeaderGeometry& g, float* result,
                      std::string* data_type, long long file_size) {
  float dummy = 0;
  if (!result) result = &dummy;
  *result = 0;
  switch (code) {
    case 1:
      return keyword_header(bytes, item, g, result, data_type, file_size);
    case 2:
      return tiff_header(bytes.substr(0, 4096), item, g, result);
    case 4:
      return raxis_header(bytes.substr(0, 1024), item, g, result);
    case 5:
      return mar_ip_header(bytes.substr(0, 2400), item, g, result);
    case 6:
      return mar_ccd_header(bytes.substr(0, 4096), item, g, result);
    default:
      return 0;
  }
}

}  // namespace kyg
