/*
 * Reads a keyword-header image from memory into the image record and writes the loaded record back
 * as 16-bit pixels. Reading goes from the layout check through the header entries to the file-size
 * check, and only then to the pixels, which are widened to 32-bit integers in host byte order. The
 * header text is kept in the data state, where the writer later picks up its entries and replaces
 * those that describe the pixel layout. Both directions split header lines with the same parser,
 * so an entry is understood alike on the way in and out.
 */
#include "formats/smv.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "formats/data_state.hpp"
#include "formats/message_text.hpp"
#include "lib/imagefile/image_error.hpp"
#include "lib/imagefile/keyword_header.hpp"
#include "lib/imagefile/smv_layout.hpp"
#include "lib/imagefile/smv_write.hpp"

namespace viewer {

namespace {

// Only a is folded to upper case, so b must be given in capitals; "Size1" matches "SIZE1", but
// nothing would match "size1".
bool same_key(std::string_view a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// Case-insensitive prefix test on the keyword's length.
bool begins_with(std::string_view value, const char* word) {
  // word must be in lower case, as only value is folded. Text after the prefix is ignored, so
  // "unsigned_short_int" counts as "unsigned_short".
  const std::size_t n = std::strlen(word);
  if (value.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(value[i])) != word[i]) return false;
  return true;
}

enum class Pixel { u16, s16, s32, u8 };

// Bytes per pixel in the file, not in memory, where each pixel takes four.
int element_size(Pixel t) { return t == Pixel::u8 ? 1 : t == Pixel::s32 ? 4 : 2; }

}  // namespace

// The two ends are treated differently: tabs and line ends go at the front, but only spaces at the
// back, so a trailing tab stays and also shields the spaces before it. Text of white space alone
// becomes empty.
void remove_lt_white(std::string& text) {
  std::size_t b = 0;
  while (b < text.size() && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  std::size_t e = text.size();
  while (e > b && text[e - 1] == ' ') --e;
  text = text.substr(b, e - b);
}

// White space is dropped inside the key too: "PIXEL SIZE = 0.1 ; x" gives "PIXELSIZE" and "0.1". A
// line without "=" becomes a key with an empty value and still returns true, so callers must check
// the key themselves.
bool parse_line(std::string_view line, std::string& key, std::string& value) {
  key.clear();
  value.clear();
  if (line.empty()) return false;
  const std::size_t eq = line.find('=');
  const std::string_view k = line.substr(0, eq);
  for (char c : k)
    if (!std::isspace(static_cast<unsigned char>(c))) key += c;
  if (eq != std::string_view::npos) {
    std::string_view v = line.substr(eq + 1);
    v = v.substr(0, v.find_first_of(";\n"));
    value.assign(v);
  }
  remove_lt_white(value);
  return true;
}

// Only a space or a line end closes the key, so a tab becomes part of it. A line that starts with
// a space gives an empty key and puts its first word into the value.
bool parse_line_pck(std::string_view line, std::string& key, std::string& value) {
  key.clear();
  value.clear();
  if (line.empty()) return false;
  std::size_t i = 0;
  while (i < line.size() && line[i] != ' ' && line[i] != '\n') key += line[i++];
  while (i < line.size() && line[i] == ' ') ++i;
  std::string_view v = line.substr(i);
  value.assign(v.substr(0, v.find('\n')));
  remove_lt_white(key);
  remove_lt_white(value);
  return true;
}

// Looks at the byte of the integer 1 that is stored first: it is 0 when the most significant byte
// leads, and 1 on a little-endian host.
bool big_endian() {
  const std::uint32_t one = 1;
  unsigned char b;
  std::memcpy(&b, &one, 1);
  return b == 0;
}

int read_smv(ViewerContext& ctx, const std::string& path, const std::vector<unsigned char>& file,
             MarImage& out) {
  ImageState& im = ctx.img;
  DataState& ds = data_state(ctx);
  const char* prog = ctx.opt.progname.c_str();
  im.data_format = 3;
  if (file.size() < 512) {
    warn(format_text("%s: read error  on %s\n", prog, path.c_str()));
    return -1;
  }
  std::string header(reinterpret_cast<const char*>(file.data()), 512);
  header.resize(std::strlen(header.c_str()));  // the text ends at its first NUL
  if (header.empty() || header[0] != '{' || header.find("HEADER_BYTES") == std::string::npos)
    return -1;
  // HEADER_BYTES, DIM and the sizes as every reader of the suite takes
  // them; the data must fill the file after the header (checked below, once
  // the element size is known).
  const std::string_view whole_file(reinterpret_cast<const char*>(file.data()), file.size());
  kyp::SmvLayout layout;
  try {
    layout = kyp::smv_layout(whole_file, path, -1);
  } catch (const kyp::ImageFileError& e) {
    warn(format_text("%s: %s\n", prog, e.what()));
    return -1;
  }
  if (layout.header_bytes > static_cast<int>(SMV_MAX_HEADER)) {
    warn(format_text("error: header to big (%d bytes, max=8192): %s\n", layout.header_bytes,
                     path.c_str()));
    return -1;
  }
  // Only 512 bytes were taken so far. A longer header is fetched again in full and a shorter one
  // is cut, so that pixel bytes are never parsed as entries.
  if (layout.header_bytes > 512) {
    header.assign(whole_file.substr(0, static_cast<std::size_t>(layout.header_bytes)));
    header.resize(std::strlen(header.c_str()));
  } else {
    header.resize(std::min<std::size_t>(header.size(), static_cast<std::size_t>(layout.header_bytes)));
  }
  const std::size_t data_offset = static_cast<std::size_t>(layout.header_bytes);

  // Values marked as set beforehand take precedence: they are the starting values here, and the
  // matching header entries are skipped below.
  float distance = im.distance_set ? static_cast<float>(im.distance) : 0.0f;
  float lambda = im.wavelength_set ? static_cast<float>(im.wavelength) : 0.0f;
  float p_x = im.pixelsize_set ? im.pixelsize : 0.0f;
  if (layout.dim != 2) {
    warn(format_text("error: DIM= %d (not 2): %s\n", layout.dim, path.c_str()));
    return -1;
  }
  // The second extent is read only after DIM is known to be 2.
  const long width = layout.width();
  const long height = layout.extents[1];
  float phi_start = 0, range = 0;
  Pixel type = Pixel::u16;
  bool convert = false;
  bool appended_order = false;
  // A value within 0.1 of -1000 means that no beam position was given; any other value outranks
  // the header's beam centre.
  const bool cmdline_beam = im.argv_beam_x > -999.9 || im.argv_beam_x < -1000.1;

  std::size_t pos = 0;
  bool first = true;
  while (pos < header.size()) {
    std::size_t nl = header.find('\n', pos);
    if (nl == std::string::npos) nl = header.size();
    const std::string line = header.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) continue;
    // The first non-empty line holds the opening brace and is passed over whole, including any
    // entry that might share it.
    if (first) {
      first = false;
      continue;
    }
    if (line[0] == '}') break;
    // The info text stays within 4095 characters. A line that does not fit is left out of it but
    // is still parsed, and a shorter one after it may still be added.
    if (im.header_info_tmp.size() + line.size() < 4095) im.header_info_tmp += line + "\n";
    std::string key, value;
    parse_line(line, key, value);
    const char* v = value.c_str();
    if (same_key(key, "SIZE1") || same_key(key, "SIZE2") || same_key(key, "HEADER_BYTES")) {
      // taken from the layout above
    } else if (same_key(key, "BYTE_ORDER")) {
      const bool file_big = begins_with(value, "big_endian");
      // Any value other than big_endian is taken as little-endian. Without this entry convert
      // stays false and the pixels are taken to be in host order.
      convert = file_big != big_endian();
      appended_order = convert;
    } else if (same_key(key, "TYPE")) {
      // An unknown type name leaves the type as it was, which is unsigned 16-bit unless an earlier
      // entry changed it.
      if (begins_with(value, "unsigned_short"))
        type = Pixel::u16;
      else if (begins_with(value, "signed_short"))
        type = Pixel::s16;
      else if (begins_with(value, "long_integer") || begins_with(value, "signed_long"))
        type = Pixel::s32;
      else if (begins_with(value, "unsigned_char"))
        type = Pixel::u8;
    } else if (same_key(key, "DISTANCE")) {
      if (!im.distance_set) distance = std::strtof(v, nullptr);
    } else if (same_key(key, "WAVELENGTH")) {
      if (!im.wavelength_set) lambda = std::strtof(v, nullptr);
    } else if (same_key(key, "PIXEL_SIZE")) {
      if (!im.pixelsize_set) p_x = std::strtof(v, nullptr);
    } else if (same_key(key, "BEAM_CENTER_X") || same_key(key, "BEAM_CENTER_Y")) {
      // The header's beam centre in mm from the outer corner of the first
      // pixel: BEAM_CENTER_X along the slow axis (the rows), BEAM_CENTER_Y
      // along the fast axis, as ravelt and the suite's images read it. The
      // viewer's x is the fast axis; its y, measured from the last row, is
      // made by the loader once the pixel size is settled.
      if (cmdline_beam) {
        im.init_beam_pos = 0;
      } else {
        if (same_key(key, "BEAM_CENTER_X")) {
          im.beam_y_mm = std::strtod(v, nullptr);
          im.beam_y_from_first_row = true;
        } else {
          im.beam_x_mm = std::strtod(v, nullptr);
        }
        im.init_beam_pos = 1;
      }
    } else if (same_key(key, "DIM")) {
      // taken from the layout above
    } else if (same_key(key, "CCD_IMAGE_SATURATION")) {
      const double sat = std::strtod(v, nullptr);
      // The range is tested before the cast because converting a double that does not fit an int
      // is undefined. Negative values and NaN end up as 0, which turns off the overflow count
      // below.
      ds.ccd_image_saturation = sat >= 2147483647.0 ? 2147483647
                                : sat > 0          ? static_cast<int>(sat)
                                                   : 0;
    } else if (same_key(key, "OSC_START")) {
      phi_start = std::strtof(v, nullptr);
    } else if (same_key(key, "OSC_RANGE")) {
      range = std::strtof(v, nullptr);
    }
  }

  // Sizes are checked before anything is allocated.
  if (width < 1 || height < 1 || width > SMV_MAX_SIDE || height > SMV_MAX_SIDE) {
    warn(format_text("%s: image size %ld x %ld outside 1..%d (SMV_MAX_SIDE): %s\n", prog, width, height,
             SMV_MAX_SIDE, path.c_str()));
    return -1;
  }
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t esize = static_cast<std::size_t>(element_size(type));
  try {
    // This has to wait until the header loop is over, since the TYPE entry may come last and fixes
    // the bytes per pixel. The copy loops below rely on n * esize bytes being present after the
    // header.
    kyp::check_smv_file_size(layout, n * esize, static_cast<long long>(file.size()), path, -1);
  } catch (const kyp::ImageFileError& e) {
    warn(format_text("%s: Read error on %s\n", prog, e.what()));
    return -1;
  }
  // The image record is first changed here, so a file rejected by the checks above leaves the
  // previous image in it. Beam and saturation entries have already been stored by then.
  out.total_pixels_x = static_cast<std::int32_t>(width);
  out.total_pixels_y = static_cast<std::int32_t>(height);
  out.distance = distance;
  out.lambda = lambda;
  out.p_x = p_x;
  out.phi_start = phi_start;
  out.phi_end = phi_start + range;
  out.overflow_pixels = 0;
  out.saved.clear();
  try {
    out.data.assign(n, 0);
  } catch (const std::bad_alloc&) {
    warn(format_text("%s: not enough memory (tried to allocate %zu bytes).\n", prog, n * 4));
    return -1;
  }
  // Two requests to swap cancel out: a foreign-order file read with swap_bytes set keeps its bytes
  // as they are, while either one alone reverses them.
  int swaps = 0;
  if (convert) {
    warn("Swapping Bytes...\n");
    ++swaps;
  }
  if (im.swap_bytes) {
    warn("Swapping Bytes...\n");
    ++swaps;
  }
  const bool swap = swaps % 2 == 1;
  const unsigned char* src = file.data() + data_offset;
  std::int32_t* dst = out.data.data();
  switch (type) {
    case Pixel::u8:
      for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
      break;
    case Pixel::u16:
    case Pixel::s16:
      for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t u;
        std::memcpy(&u, src + 2 * i, 2);
        if (swap) u = __builtin_bswap16(u);
        // The cast through int16_t extends the sign: the bits 0xFFFE become 65534 as unsigned and
        // -2 as signed pixels.
        dst[i] = type == Pixel::u16 ? static_cast<std::int32_t>(u)
                                    : static_cast<std::int32_t>(static_cast<std::int16_t>(u));
      }
      break;
    case Pixel::s32:
      // File and record elements are both four bytes wide, so the block is copied whole and
      // swapped in place.
      std::memcpy(dst, src, n * 4);
      if (swap)
        for (std::size_t i = 0; i < n; ++i)
          dst[i] = static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(dst[i])));
      break;
  }
  ds.smv_header = header;
  if (appended_order) {
    // The stored header now describes host-order pixels.
    const std::size_t close = ds.smv_header.rfind('}');
    const std::string entry =
        std::string("BYTE_ORDER=") + (big_endian() ? "big_endian" : "little_endian") + ";\n";
    // The entry goes in front of the closing brace, after the original BYTE_ORDER, so a parser
    // that lets the last of a repeated key win sees the host order.
    if (close != std::string::npos) ds.smv_header.insert(close, entry);
  }
  if (ds.ccd_image_saturation > 0) {
    // The limit is one below the saturation value, so saturated pixels themselves count as
    // overflow: with 65535 the limit is 65534 and a pixel of 65535 is counted. Without a positive
    // saturation value ovf_value is left alone.
    ctx.col.ovf_value = ds.ccd_image_saturation - 1;
    std::int32_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (dst[i] > ds.ccd_image_saturation - 1) ++count;
    out.overflow_pixels = count;
  }
  return 1;
}

bool write_smv_data(ViewerContext& ctx, const std::string& path) {
  const MarImage& m = ctx.mar;
  const DataState& ds = data_state(ctx);
  const int w = m.total_pixels_x, h = m.total_pixels_y;
  // Negative sides count as 0 before the multiplication; converted directly to size_t they would
  // become huge.
  const std::size_t n = static_cast<std::size_t>(w > 0 ? w : 0) * static_cast<std::size_t>(h > 0 ? h : 0);
  if (n == 0 || m.data.size() < n) {
    text(ctx, format_text("No image to save in %s.", path.c_str()));
    return false;
  }
  // The stored entries are kept (the last of a repeated key wins when read
  // back); size, type and byte order are stated for the 16-bit pixels.
  std::vector<kyp::HeaderEntry> entries;
  {
    std::size_t pos = ds.smv_header.find('\n');
    // pos rests on the line end before the next line, so starting at the first one skips the
    // opening brace line. With no stored header the loop does not run and only the five entries
    // added below are written.
    while (pos != std::string::npos && pos < ds.smv_header.size()) {
      const std::size_t nl = ds.smv_header.find('\n', pos + 1);
      const std::string line = ds.smv_header.substr(pos + 1, nl == std::string::npos ? std::string::npos : nl - pos - 1);
      pos = nl;
      if (line.empty()) continue;
      if (line[0] == '}') break;
      std::string key, value;
      parse_line(line, key, value);
      if (key.empty() || same_key(key, "HEADER_BYTES") || same_key(key, "TYPE") ||
          same_key(key, "BYTE_ORDER") || same_key(key, "SIZE1") || same_key(key, "SIZE2") ||
          same_key(key, "DIM"))
        continue;
      // Such characters delimit entries and the header itself, so an entry holding one is dropped
      // instead of breaking the new header.
      if (key.find_first_of("=;}") != std::string::npos ||
          value.find_first_of(";}") != std::string::npos)
        continue;
      entries.emplace_back(key, value);
    }
  }
  entries.emplace_back("DIM", "2");
  entries.emplace_back("BYTE_ORDER", big_endian() ? "big_endian" : "little_endian");
  entries.emplace_back("TYPE", "unsigned_short");
  entries.emplace_back("SIZE1", std::to_string(w));
  entries.emplace_back("SIZE2", std::to_string(h));
  std::vector<std::uint16_t> px;
  try {
    px.resize(n);
  } catch (const std::bad_alloc&) {
    text(ctx, "Not enough memory.");
    return false;
  }
  std::size_t clipped = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t v = m.data[i];
    if (v < 0 || v > 65535) ++clipped;
    // 70000 is stored as 65535 and -3 as 0, and both add to clipped. A plain cast would wrap 70000
    // round to 4464.
    px[i] = static_cast<std::uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
  }
  try {
    kyp::write_smv_image(path, entries, px.data(), w, h);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: write error on %s\n", ctx.opt.progname.c_str(), path.c_str());
    text(ctx, e.what());
    return false;
  }
  // Clipping is only reported, after the file has been written, and the result is still true.
  if (clipped)
    text(ctx, format_text("%zu values outside 0..65535 clipped in %s.", clipped, path.c_str()));
  return true;
}

}  // namespace viewer
