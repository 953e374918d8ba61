/*
 * Decodes MAR image plates and Lumiscan images into pixel arrays with a keyword header.
 * decode_mar_plate checks a MAR file held in memory, converts its big-endian pixels and lists the
 * overflow records; read_mar_plate and rdmar both load the file and call it. rdmar also merges the
 * overflow values into a 32-bit image, while rdlum reads its own format straight from the file.
 * These two return malloc'd buffers that the caller must free, and turn each ImageFileError into
 * its status after releasing what was allocated.
 */
#include "mar_plate.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dskio.hpp"
#include "file_io.hpp"
#include "image_error.hpp"

namespace kyp {
namespace {

// The bytes are widened to unsigned before shifting, because shifting a set top bit into the sign
// of an int would not be well defined.
std::int32_t be32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 24 |
                                   static_cast<std::uint32_t>(p[1]) << 16 |
                                   static_cast<std::uint32_t>(p[2]) << 8 | p[3]);
}

float be_float(const std::uint8_t* p) {
  std::uint32_t u = static_cast<std::uint32_t>(be32(p));
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// The order is the file's: entry i names the integer at byte 4 * i, so entries must not be moved.
constexpr const char* kIntFields[10] = {"total_pixels_x",
                                        "total_pixels_y",
                                        "lrecl",
                                        "max_rec",
                                        "overflow_pixels",
                                        "overflow_records",
                                        "counts_per_sec_start",
                                        "counts_per_sec_end",
                                        "exposure_time_sec",
                                        "programmed_exp_time_units"};
// Names the reals from byte 40 on, again in file order.
constexpr const char* kRealFields[15] = {"programmed_exposure_time",
                                         "r_max",
                                         "r_min",
                                         "p_r",
                                         "p_l",
                                         "p_x",
                                         "p_y",
                                         "centre_x",
                                         "centre_y",
                                         "lambda",
                                         "distance",
                                         "phi_start",
                                         "phi_end",
                                         "omega",
                                         "multiplier"};

// Puts malloc'd copies of a built header and pixels into the buffer-routine
// outputs.
void hand_out(const KeywordHeader& h, char** header, int* header_size) {
  auto* buf = static_cast<char*>(std::calloc(MAR_HEADER_BYTES, 1));
  if (!buf) throw ImageFileError("", "cannot allocate the header", -1);
  auto b = h.bytes();
  // Copies one byte less than the buffer holds, so the zeroed last byte ends the text even when
  // the header is cut. The size handed out is that of the buffer, not of the text.
  std::memcpy(buf, b.data(), std::min<std::size_t>(b.size(), MAR_HEADER_BYTES - 1));
  *header = buf;
  *header_size = MAR_HEADER_BYTES;
}

void print_header_debug_text(const KeywordHeader& h) {
  auto b = h.bytes();
  std::printf("Updated Header        : \n%.*s<END\n", static_cast<int>(b.size()), b.data());
}

// Fits a byte count into the status convention: nothing present, or more than an int can hold,
// becomes -1; 300 bytes become 300.
int short_status(std::size_t available) {
  return available == 0 || available > 0x7fffffff ? -1 : static_cast<int>(available);
}

}  // namespace

bool looks_like_mar_plate(const std::uint8_t* bytes, std::size_t size) {
  // Returns before touching the pointer, so an empty buffer may come with a null one.
  if (size < 8) return false;
  std::int32_t x = be32(bytes), y = be32(bytes + 4);
  return x == y && (x == 1200 || x == 2000);
}

// Reads 124 bytes from p without a size check, so the caller must have verified the length. TYPE
// is left out because it depends on how the pixels are delivered; rdmar adds it.
KeywordHeader mar_keyword_header(const std::uint8_t* p) {
  KeywordHeader h;
  h.put("comment", "Converted MAR image");
  char text[64];
  for (int i = 0; i < 10; ++i) {
    std::snprintf(text, sizeof text, "%d", be32(p + 4 * i));
    h.put(kIntFields[i], text);
  }
  for (int i = 0; i < 15; ++i) {
    std::snprintf(text, sizeof text, "%f", static_cast<double>(be_float(p + 40 + 4 * i)));
    h.put(kRealFields[i], text);
  }
  // The date text, cut at 24 characters or a NUL; characters that would end
  // an entry or the header are blanked.
  std::string date;
  for (int i = 0; i < 24 && p[100 + i] != 0; ++i) {
    char c = static_cast<char>(p[100 + i]);
    date += (c == ';' || c == '}' || static_cast<unsigned char>(c) < 32) ? ' ' : c;
  }
  h.put("scanning_date_time", date);
  // One word serves both sizes, since accepted plates are square.
  int width = be32(p);
  std::snprintf(text, sizeof text, "%d", width);
  h.put("DIM", "2");
  h.put("SIZE1", text);
  h.put("SIZE2", text);
  return h;
}

// Fills pixels with width * width values in host order. Overflow values are only listed, not
// merged, and overflows may be null when they are not wanted.
MarPlateInfo decode_mar_plate(const std::uint8_t* bytes, std::size_t size,
                              const std::string& source, std::uint16_t* pixels,
                              std::size_t capacity, std::vector<MarOverflow>* overflows) {
  if (size < 512) {
    throw ImageFileError(
        source, "file of " + std::to_string(size) + " bytes is shorter than a MAR header block",
        short_status(size));
  }
  if (!looks_like_mar_plate(bytes, size)) {
    throw ImageFileError(source,
                         "not a MAR image plate of 1200 or 2000 pixels (size words " +
                             std::to_string(be32(bytes)) + " and " +
                             std::to_string(be32(bytes + 4)) + ")",
                         -1);
  }
  MarPlateInfo info;
  info.width = be32(bytes);
  const std::size_t w = static_cast<std::size_t>(info.width);
  // The pixels start after a header as long as one line of 16-bit pixels: 2400 bytes for a width
  // of 1200, 4000 for 2000.
  info.data_offset = w * 2;
  const std::size_t npix = w * w;
  if (capacity < npix) {
    throw ImageFileError(source,
                         "pixel array of " + std::to_string(capacity) + " values cannot hold " +
                             std::to_string(npix),
                         -1);
  }
  // A plate of width 1200 needs 2400 + 2 * 1440000 = 2882400 bytes; the status tells how many
  // pixel bytes are there instead.
  if (size < info.data_offset + npix * 2) {
    throw ImageFileError(
        source,
        "truncated MAR image: " + std::to_string(npix * 2) + " bytes of pixels expected, " +
            std::to_string(size > info.data_offset ? size - info.data_offset : 0) + " present",
        short_status(size > info.data_offset ? size - info.data_offset : 0));
  }
  const std::uint8_t* src = bytes + info.data_offset;
  for (std::size_t i = 0; i < npix; ++i) {
    pixels[i] = static_cast<std::uint16_t>(src[2 * i] << 8 | src[2 * i + 1]);
  }
  std::int32_t count = be32(bytes + 16);
  // A negative count is taken as none. The stored number is the one the header states, including
  // records skipped below.
  info.overflow_count = count > 0 ? count : 0;
  if (info.overflow_count > 0) {
    const std::size_t start = info.data_offset + npix * 2;
    // Each record takes eight bytes, a pixel address and its true value. The stated count is
    // checked against the file before any record is read.
    const std::size_t have = (size - start) / 8;
    if (static_cast<std::size_t>(info.overflow_count) > have) {
      throw ImageFileError(source,
                           "header states " + std::to_string(info.overflow_count) +
                               " overflow records, the file holds " + std::to_string(have),
                           short_status(size - start));
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(info.overflow_count); ++k) {
      const std::uint8_t* rec = bytes + start + 8 * k;
      std::int64_t address = be32(rec);
      std::int32_t value = be32(rec + 4);
      // Addresses count from 1, so 0 and anything beyond the last pixel is skipped. With width
      // 1200, address 1201 gives quotient 1 and remainder 0: the first pixel of the second line.
      if (address < 1 || address > static_cast<std::int64_t>(npix)) continue;
      if (overflows) {
        overflows->push_back(MarOverflow{static_cast<int>((address - 1) / info.width),
                                         static_cast<int>((address - 1) % info.width), value});
      }
    }
  }
  return info;
}

MarPlateInfo read_mar_plate(const std::string& path, std::vector<std::uint16_t>& pixels,
                            std::vector<MarOverflow>& overflows) {
  auto bytes = read_whole_file(path);
  if (!looks_like_mar_plate(bytes.data(), bytes.size())) {
    // Repeats the failed test inside the decoder to get its error message. The null pixel pointer
    // is never used, because the decoder throws before it reaches the pixels, and the caller's
    // vectors stay as they were.
    return decode_mar_plate(bytes.data(), bytes.size(), path, nullptr, 0, nullptr);  // throws
  }
  std::size_t w = static_cast<std::size_t>(be32(bytes.data()));
  // The width is known to be 1200 or 2000 here, which bounds the allocation. If decoding fails
  // after this point, the previous pixels are already gone.
  pixels.assign(w * w, 0);
  overflows.clear();
  return decode_mar_plate(bytes.data(), bytes.size(), path, pixels.data(), pixels.size(),
                          &overflows);
}

// Returns 0 or the status of the failure, with both pointers null in that case. The type is 4 for
// 16-bit pixels and 5 for 32-bit ones, and extents must have room for two values.
int rdmar(const char* filename, char** header, int* header_size, void** pixels, int* ndim,
          int* extents, int* type) {
  *header = nullptr;
  *pixels = nullptr;
  const bool debug = filec_getdebug() != 0;
  int status = 0;
  try {
    if (debug) std::printf("Opening file: %s\nReading header\n", filename);
    std::vector<std::uint8_t> bytes;
    try {
      bytes = read_whole_file(filename);
    } catch (const ImageFileError& e) {
      // Every failure to read the file becomes -1 here, so callers do not see FILE_OPEN_FAILED as
      // a separate status.
      throw ImageFileError(filename, e.what(), -1);
    }
    if (debug) {
      std::printf("%s\n",
                  getbo() == 0 ? "This computer is little endian" : "This computer is big endian");
      if (bytes.size() >= 8) {
        std::printf("Checking if mar image %d %d \n", be32(bytes.data()), be32(bytes.data() + 4));
      }
    }
    std::vector<std::uint16_t> px16;
    std::vector<MarOverflow> over;
    // With a width of 0 for anything but a plate, the pixel array stays empty and the decoder
    // reports the error.
    std::size_t w = looks_like_mar_plate(bytes.data(), bytes.size())
                        ? static_cast<std::size_t>(be32(bytes.data()))
                        : 0;
    px16.resize(w * w);
    MarPlateInfo info =
        decode_mar_plate(bytes.data(), bytes.size(), filename, px16.data(), px16.size(), &over);
    if (debug) {
      std::printf("Read MAR Image Plate (%d x %d)\n", info.width, info.width);
      std::printf("Number of overflow pixels %d\n", info.overflow_count);
    }
    KeywordHeader h = mar_keyword_header(bytes.data());
    const std::size_t npix = w * w;
    // The stated count decides, so a file whose records were all skipped is still delivered as
    // 32-bit.
    if (info.overflow_count == 0) {
      h.put("TYPE", "unsigned_short");
      auto* out = static_cast<std::uint16_t*>(std::malloc(npix * 2));
      if (!out) throw ImageFileError(filename, "cannot allocate the pixels", -1);
      std::memcpy(out, px16.data(), npix * 2);
      *pixels = out;
      *type = 4;
    } else {
      auto* out = static_cast<std::int32_t*>(std::malloc(npix * 4));
      if (!out) throw ImageFileError(filename, "cannot allocate the pixels", -1);
      // All pixels are widened first, because the overflow values then replace single ones rather
      // than being added to them.
      for (std::size_t i = 0; i < npix; ++i) out[i] = px16[i];
      for (const auto& o : over) {
        if (debug) std::printf("Overflow (%d,%d) : %d\n", o.column, o.line, o.value);
        out[static_cast<std::size_t>(o.line) * w + static_cast<std::size_t>(o.column)] = o.value;
      }
      *pixels = out;
      *type = 5;
    }
    if (debug) print_header_debug_text(h);
    // The pixels already belong to *pixels, so the handler below releases them if the header
    // buffer cannot be allocated.
    hand_out(h, header, header_size);
    *ndim = 2;
    extents[0] = info.width;
    extents[1] = info.width;
    if (debug) {
      std::printf("Done reading MAR image (size %d x %d) (istat %d)\n", info.width, info.width, 0);
    }
  } catch (const ImageFileError& e) {
    if (debug) std::printf("%s\n", e.what());
    // Both pointers were set to null on entry and free accepts null, so this cleanup fits a
    // failure at any stage.
    std::free(*pixels);
    *pixels = nullptr;
    std::free(*header);
    *header = nullptr;
    status = e.status();
  }
  if (debug) std::printf("RDMAR completion status %d\n", status);
  return status;
}

// Reads header and pixels from the open stream in turn. Results and ownership follow rdmar, but
// the type is always 4.
int rdlum(const char* filename, char** header, int* header_size, void** pixels, int* ndim,
          int* extents, int* type) {
  *header = nullptr;
  *pixels = nullptr;
  const bool debug = filec_getdebug() != 0;
  try {
    if (debug) std::printf("Opening file: %s\nReading header\n", filename);
    InputFile in;
    if (!in.open(filename)) throw ImageFileError(filename, "cannot open the file", -1);
    std::uint8_t head[LUMISCAN_HEADER];
    int st = in.read(head, sizeof head);
    if (debug) std::printf("Read Completion status : %d\n", st);
    // The status is the short byte count, or -1 when nothing was read.
    if (st != 0) throw ImageFileError(filename, "shorter than the 2048-byte Lumiscan header", st);
    if (std::memcmp(head + 4, "lumi", 4) != 0) {
      throw ImageFileError(filename, "no \"lumi\" mark at byte 4: not a Lumiscan image", -2);
    }
    // Width and height are little-endian 16-bit values: the bytes 00 08 give 2048. Neither can be
    // negative, so the test below catches zero.
    const int w = head[806] | head[807] << 8;
    const int hgt = head[808] | head[809] << 8;
    if (debug) {
      std::printf("%s\n",
                  getbo() == 0 ? "This computer is little endian" : "This computer is big endian");
      std::printf("Image size %d x %d\n", w, hgt);
    }
    if (w <= 0 || hgt <= 0) {
      throw ImageFileError(
          filename,
          "Lumiscan image size " + std::to_string(w) + " x " + std::to_string(hgt) + " is empty",
          -1);
    }
    KeywordHeader h;
    h.put("DIM", "2");
    h.put("SIZE1", std::to_string(w));
    h.put("SIZE2", std::to_string(hgt));
    h.put("TYPE", "unsigned_short");
    if (debug) print_header_debug_text(h);
    // Widened before multiplying, since two 16-bit sizes can give a product beyond the range of
    // int.
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(hgt) * 2;
    long long size = in.size();
    // A negative size means no regular file, for instance a pipe; the check is then skipped and
    // the read itself detects missing data. Where it applies, it precedes the allocation, so a
    // damaged size field does not claim memory for pixels the file lacks.
    if (size >= 0 && static_cast<unsigned long long>(size) < LUMISCAN_HEADER + bytes) {
      throw ImageFileError(filename,
                           "truncated Lumiscan image: " + std::to_string(bytes) +
                               " bytes of pixels expected, " +
                               std::to_string(size - LUMISCAN_HEADER) + " present",
                           short_status(static_cast<std::size_t>(size - LUMISCAN_HEADER)));
    }
    auto* out = static_cast<std::uint16_t*>(std::malloc(bytes));
    if (!out) throw ImageFileError(filename, "cannot allocate the pixels", -1);
    *pixels = out;
    if (debug) std::printf("Reading %d bytes\n", static_cast<int>(bytes));
    // *pixels already holds the buffer, so a failed read releases it in the handler.
    st = in.read(out, bytes);
    if (st != 0)
      throw ImageFileError(filename, "read failed: " + transfer_error_text(st, bytes), st);
    // The file's pixels are little-endian, so only a big-endian host, for which getbo gives 1, has
    // to swap them.
    if (getbo() == 1) {
      if (debug) std::printf("Swapping %d bytes\n", static_cast<int>(bytes));
      swap_bytes_2(out, bytes / 2);
    }
    hand_out(h, header, header_size);
    *ndim = 2;
    extents[0] = w;
    extents[1] = hgt;
    *type = 4;
    if (debug) std::printf("Done reading Lumiscan image (size %d x %d) (istat %d)\n", w, hgt, 0);
    return 0;
  } catch (const ImageFileError& e) {
    if (debug) std::printf("%s\n", e.what());
    std::free(*pixels);
    *pixels = nullptr;
    std::free(*header);
    *header = nullptr;
    return e.status();
  }
}

}  // namespace kyp
