/*
 * Turns a detector frame into 16-bit pixels in an array the caller owns. read_frame tests four
 * kinds by exact file size, three of them also by their first ten bytes, and reads those itself
 * from the offset in the table. Any other file goes by name to the keyword-header reader and, if
 * that throws ImageFileError, to the MAR reader. On each path a table row is copied into info
 * first, because frame_value_range needs the row's saturation and the search start that the row
 * keeps in maximum.
 */
#include "read_frame.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "element_types.hpp"
#include "file_io.hpp"
#include "image_error.hpp"
#include "mar_plate.hpp"
#include "nrutil.hpp"
#include "smv_read.hpp"

namespace kyp {
namespace {

// width, height, minimum (0), minimum-search start, kind, data offset, saturation
constexpr std::array<FrameInfo, 8> kFrameTable = {{
    {2048, 2560, 0, 9821, FRAME_FUJI, 0, 9910},
    {3072, 3072, 0, 65534, FRAME_APS3000, 512, 65535},
    {2048, 1900, 0, 65534, FRAME_RAXIS2, 4096, 65535},
    {3000, 3000, 0, 65534, FRAME_RAXIS4, 6000, 65535},
    {1152, 1152, 0, 65534, FRAME_SMV_1152, 0, 65535},
    {2304, 2304, 0, 65534, FRAME_SMV, 0, 65535},
    {1200, 1200, 0, 65535, FRAME_MAR_1200, 2400, 65535},
    {2000, 2000, 0, 65535, FRAME_MAR_2000, 4000, 65535},
}};

// Each size is the row's data offset plus two bytes per pixel, for example 4096 + 2048 * 1900 * 2
// = 7786496 for R-AXIS II. A change to a row's extents or offset must be matched here, or the file
// is no longer recognised.
constexpr long long kFujiSize = 10485760;
constexpr long long kApsSize = 18874880;
constexpr long long kRaxis2Size = 7786496;
constexpr long long kRaxis4Size = 18006000;

// Replaces *pixels by a fresh array of `count` values; false when memory
// runs out (the old array is then kept).
bool resize_pixels(std::uint16_t** pixels, std::size_t count) {
  // A count of 0 asks for one byte, so that a null result can mean nothing but lack of memory;
  // realloc with size 0 may free the block and return null.
  void* p = std::realloc(*pixels, count ? count * 2 : 1);
  if (!p) return false;
  *pixels = static_cast<std::uint16_t*>(p);
  return true;
}

// Limits are tested before rounding because lround has no defined result for values it cannot
// hold. Halves round away from zero: 0.4 gives 0, 0.5 gives 1 and 299.5 gives 300.
std::uint16_t clip16(double v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 65535) return 65535;
  return static_cast<std::uint16_t>(std::lround(v));
}

// A keyword-header image as 16-bit pixels; false (with a message) when its
// elements cannot be given so.
bool smv_to_16(SmvImage& img, std::uint16_t** pixels, const char* filename) {
  if (img.type == ELEMENT_COMPLEX) {
    std::fprintf(stderr, "%s: a complex image cannot be read as 16-bit pixels\n", filename);
    return false;
  }
  // No message is printed on this failure. The caller tells it from the refusal above by looking
  // at img.type.
  if (!resize_pixels(pixels, img.count)) return false;
  if (img.type == ELEMENT_UNSIGNED_SHORT) {
    std::memcpy(*pixels, img.pixels.get(), img.count * 2);
  } else if (img.type == ELEMENT_SIGNED_LONG) {
    const auto* src = img.data<std::int32_t>();
    for (std::size_t i = 0; i < img.count; ++i) {
      (*pixels)[i] = static_cast<std::uint16_t>(src[i] < 0 ? 0 : src[i] > 65535 ? 65535 : src[i]);
    }
  } else {
    const auto* src = img.data<float>();
    for (std::size_t i = 0; i < img.count; ++i) (*pixels)[i] = clip16(src[i]);
  }
  return true;
}

}  // namespace

// The result points into the constant table and stays valid for the whole run. It is null for a
// kind without a row; read_frame dereferences it unchecked, so each kind it assigns needs a row.
const FrameInfo* frame_table_row(int kind) {
  for (const auto& row : kFrameTable) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

// With start 9821 and saturation 9910, the pixels 500, 9850 and 9910 give minimum 500 and maximum
// 9850. If no pixel lies below min_start the minimum stays at min_start, and if none lies below
// the saturation the maximum is 0.
void frame_value_range(const std::uint16_t* px, std::size_t count, std::uint16_t min_start,
                       std::uint16_t saturation, std::uint16_t* minimum, std::uint16_t* maximum) {
  std::uint16_t lo = min_start, hi = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t v = px[i];
    if (v < lo) lo = v;
    if (v > hi && v < saturation) hi = v;
  }
  *minimum = lo;
  *maximum = hi;
}

// The array may have been reallocated even when the status is not 0, so the caller must free or
// reuse whatever *pixels holds afterwards, not a pointer saved before the call.
int read_frame(const char* filename, FrameInfo* info, std::uint16_t** pixels) {
  InputFile in;
  if (!in.open(filename)) {
    std::printf("Can't open %s!! Exit\n", filename);
    std::fflush(stdout);
    return 1;
  }
  char lead[11] = {};
  if (in.read(lead, 10) > 0) {
    // shorter than 10 bytes: the rest stays NUL
  }
  const long long size = in.size();
  int kind = 0;
  if (size == kFujiSize) {
    kind = FRAME_FUJI;
    std::printf("Recognized FUJI 10bit...\n");
  } else if (std::memcmp(lead, "{\nHEADER_B", 10) == 0 && size == kApsSize) {
    kind = FRAME_APS3000;
    std::printf("Recognized APS3000...\n");
  } else if (std::memcmp(lead, "R-AXIS2   ", 10) == 0 && size == kRaxis2Size) {
    kind = FRAME_RAXIS2;
    std::printf("Recognized R-AXIS2 100micron...\n");
  } else if (std::memcmp(lead, "R-AXIS4   ", 10) == 0 && size == kRaxis4Size) {
    kind = FRAME_RAXIS4;
    std::printf("Recognized R-AXIS4 100micron...\n");
  }

  if (kind != 0) {
    *info = *frame_table_row(kind);
    const std::size_t count = static_cast<std::size_t>(info->width) * info->height;
    if (!resize_pixels(pixels, count)) {
      std::printf("Unable to allocate memory; %d bytes\n", static_cast<int>(count * 2));
      return 3;
    }
    // The seek is needed even for offset 0, since the ten lead bytes have already been consumed. A
    // failed seek is reported like a failed read.
    int st = in.seek(info->data_offset) ? in.read(*pixels, count * 2) : -1;
    if (st != 0) {
      std::printf("%s: %s\n", filename, transfer_error_text(st, count * 2).c_str());
      return 2;
    }
    if (kind == FRAME_FUJI) {
      // Logarithmic 10-bit data: entry i of the table is 10^(i / 256).
      auto* table = static_cast<std::uint16_t*>(kyp_malloc("read_frame", "value", 2048));
      for (int i = 0; i < 1024; ++i) {
        // Entry 0 is 1, entry 256 is 10 and entry 512 is 100. The last entry, 1023, is 9910, the
        // Fuji row's saturation, and entry 1022 is 9821, its search start. Raw values above 1023
        // take the last entry.
        table[i] = static_cast<std::uint16_t>(std::pow(10.0, i / 256.0));
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t p = (*pixels)[i];
        (*pixels)[i] = table[p > 1023 ? 1023 : p];
      }
      std::free(table);
    }
    // info->maximum goes in by value as the search start and comes back as the measured maximum,
    // so the table row must be copied afresh before each call.
    frame_value_range(*pixels, count, info->maximum, info->saturation, &info->minimum,
                      &info->maximum);
    return 0;
  }
  in.close();

  // Ten characters are compared, that is up to the "B" of HEADER_BYTES. The result decides whether
  // a failure is explained, not whether the reader is tried.
  bool keyword_header = std::memcmp(lead, "{\nHEADER_BYTES", 10) == 0;
  try {
    SmvImage img = read_smv_image(filename);
    // A detector frame has two dimensions (a stack or a line is no frame;
    // the suite's other readers of detector images take DIM 2 alone too).
    if (img.extents.size() != 2)
      throw ImageFileError(filename, "DIM " + std::to_string(img.extents.size()) +
                                         ": a detector frame has two dimensions (DIM 2)");
    const int w = img.extents[0];
    const int h = img.extents[1];
    std::fprintf(stderr, "Recognized SMV format. Header = %d bytes. %d x %d pixels\n",
                 img.header.length(), w, h);
    if (!smv_to_16(img, pixels, filename)) return img.type == ELEMENT_COMPLEX ? 2 : 3;
    *info = *frame_table_row(w == 1152 ? FRAME_SMV_1152 : FRAME_SMV);
    // The row supplies kind, search start and saturation; its nominal size and zero offset give
    // way to what the header states.
    info->width = w;
    info->height = h;
    info->data_offset = img.header.length();
    frame_value_range(*pixels, img.count, info->maximum, info->saturation, &info->minimum,
                      &info->maximum);
    return 0;
  } catch (const ImageFileError& e) {
    // A file that starts like a keyword header but cannot be read says why.
    if (keyword_header) std::fprintf(stderr, "%s\n", e.what());
  }

  try {
    std::vector<std::uint16_t> px;
    std::vector<MarOverflow> over;
    MarPlateInfo mar = read_mar_plate(filename, px, over);
    std::fprintf(stderr, "Recognized MAR format. Header = %d bytes. %d x %d pixels\n",
                 MAR_HEADER_BYTES, mar.width, mar.width);
    const std::size_t w = static_cast<std::size_t>(mar.width);
    // Overflow values do not fit 16 bits: such pixels read as saturated.
    for (const auto& o : over) {
      px[static_cast<std::size_t>(o.line) * w + static_cast<std::size_t>(o.column)] =
          static_cast<std::uint16_t>(o.value < 0       ? 0
                                     : o.value > 65535 ? 65535
                                                       : o.value);
    }
    if (!resize_pixels(pixels, px.size())) return 3;
    std::memcpy(*pixels, px.data(), px.size() * 2);
    *info = *frame_table_row(mar.width == 1200 ? FRAME_MAR_1200 : FRAME_MAR_2000);
    frame_value_range(*pixels, px.size(), info->maximum, info->saturation, &info->minimum,
                      &info->maximum);
    return 0;
  } catch (const ImageFileError& e) {
    // A file whose size words name a plate but that cannot be read says why.
    if (looks_like_mar_plate(reinterpret_cast<const std::uint8_t*>(lead), 10)) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  std::printf("Could not recognize format!!\n");
  return 2;
}

}  // namespace kyp
