// The packed image: a lossless compressed image of 16-bit words or 32-bit
// integers. A one-line text header gives the size,
//   "\nCCP4 packed image, X: %04d, Y: %04d\n"     (version 1)
//   "\nCCP4 packed image V2, X: %04d, Y: %04d\n"  (version 2)
// and a bit stream of prediction residuals follows, grouped in chunks of 2^k
// values of one width. Bits are taken least significant first.
//
// Residuals in row-major order (p = row * X + column, from 0):
//   p = 0:        the pixel itself
//   1 <= p <= X:  pixel(p) - pixel(p - 1)
//   p > X:        pixel(p) - trunc((pixel(p-1) + pixel(p-X+1) + pixel(p-X)
//                                   + pixel(p-X-1) + 2) / 4)
// 16-bit images keep decoded values modulo 2^16; 32-bit residuals are clipped
// to -2^30..2^30 when writing. An image one pixel wide (X = 1, Y > 1) does
// not survive the format: its prediction reads the pixel being coded.
//
// How to use:
//   kyp::pack_word_image(img.data(), nx, ny, "out.pck");        // version 1
//   kyp::v2pack_word_image(img.data(), nx, ny, "out.pck");      // version 2
//   auto h = kyp::packed_image_size("out.pck");                 // x, y or nullopt
//   std::vector<int16_t> img(h->x * h->y);
//   kyp::pck_read16(img, "out.pck");                            // throws on damage
// Memory forms (pack_words, unpack_words) let tests and other readers (the
// MAR plate reader) share the same stream coder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kyp {

// Longest name accepted by the integer-array entry points.
inline constexpr int PACK_MAXNAME = 1024;
// Largest side of a packed image: the header line's four digits. The
// writers refuse larger images (ImageFileError) before writing anything.
inline constexpr int kMaxPackedSide = 9999;

struct PackedHeader {
  int version = 1;         // 1 or 2
  int x = 0;               // pixels per row (fast index)
  int y = 0;               // rows
  std::size_t offset = 0;  // byte offset of the bit stream (after the header line)
};

// Finds the first header line of either version in `bytes`. A header may
// start the data or follow any newline; X and Y are read with at most four
// digits, so sizes above 9999 are not found (as the format's readers do).
// only_version 1 or 2 looks for that version's header line alone.
std::optional<PackedHeader> find_packed_header(std::span<const std::uint8_t> bytes,
                                               int only_version = 0);

// Receives the encoded bytes in pieces.
using ByteSink = std::function<void(const std::uint8_t*, std::size_t)>;

// Encodes the header line and the stream of an x * y image (row-major).
void pack_words(const std::int16_t* img, int x, int y, int version, const ByteSink& sink);
void pack_longs(const std::int32_t* img, int x, int y, int version, const ByteSink& sink);
std::vector<std::uint8_t> pack_words_to_bytes(const std::int16_t* img, int x, int y, int version);
std::vector<std::uint8_t> pack_longs_to_bytes(const std::int32_t* img, int x, int y, int version);

// Decodes a stream (the bytes after the header line) of x * y values into
// `out`, which must hold at least x * y values (asserted). Returns the number
// of pixels decoded: less than x * y when the stream ends early, in which case
// the remaining pixels are set to 0.
std::size_t unpack_words(std::span<const std::uint8_t> stream, int version, int x, int y,
                         std::int16_t* out);
std::size_t unpack_longs(std::span<const std::uint8_t> stream, int version, int x, int y,
                         std::int32_t* out);

// ---- files ----
// Writers replace an existing file (they never append a second image).
// A file that cannot be created throws ImageFileError naming it. Return 0.
int pack_word_image(const std::int16_t* img, int x, int y, const std::string& name);
int v2pack_word_image(const std::int16_t* img, int x, int y, const std::string& name);
int pack_long_image(const std::int32_t* img, int x, int y, const std::string& name);
int v2pack_long_image(const std::int32_t* img, int x, int y, const std::string& name);

// Readers of either version. The image must hold X * Y values; a missing
// file, a file without a header line, an image larger than `image`, or a
// stream that ends before X * Y pixels throw ImageFileError naming the file.
PackedHeader pck_read16(std::span<std::int16_t> image, const std::string& name);
PackedHeader pck_read32(std::span<std::int32_t> image, const std::string& name);

// The header of a packed file; nullopt when it cannot be opened or has none.
std::optional<PackedHeader> packed_image_size(const std::string& name);

// ---- name conversions of the by-reference entry points ----
// A zero-ended array of character codes (at most PACK_MAXNAME read).
std::string int_array_to_cstr(const int* codes);
// A blank-padded name of `len` characters: the name ends at its first blank.
std::string blank_padded_name(std::string_view padded, int len);

// Integer-array forms.
int pack_word_image_f(const std::int16_t* img, int x, int y, const int* name);
int v2pack_word_image_f(const std::int16_t* img, int x, int y, const int* name);
int pack_long_image_f(const std::int32_t* img, int x, int y, const int* name);
int v2pack_long_image_f(const std::int32_t* img, int x, int y, const int* name);
// Size forms: x and y are 0 when the file has no header or cannot be opened.
void packed_image_size_f(const int* name, int& x, int& y);
// Blank-padded forms for keyword-style callers.
int pck_write16_entry(const std::int16_t* img, int x, int y, const char* name, int len);
int pck_write16_v2_entry(const std::int16_t* img, int x, int y, const char* name, int len);
PackedHeader pck_read16_entry(std::span<std::int16_t> image, const char* name, int len);
PackedHeader pck_read32_entry(std::span<std::int32_t> image, const char* name, int len);
void pck_size_entry(const char* name, int len, int& x, int& y);

}  // namespace kyp
