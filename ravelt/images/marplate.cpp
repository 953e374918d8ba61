// MAR image plates with packed pixels, and TIFF record images.
#include "marplate.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image_file.hpp"
#include "lib/imagefile/file_io.hpp"
#include "lib/imagefile/image_error.hpp"
#include "lib/imagefile/pack_image.hpp"
#include "limits.hpp"
#include "pel.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"

namespace rav::images {
namespace {

using rav::core::strf;

// Byte offset of the overload entries in the new layout; in the old one they start after one
// record of n 16-bit words, at byte 2 * n.
constexpr std::size_t kNewLayoutOverloads = 4096;
// Largest intensity stored eight-fold: (262128 + 4) / 8 = 32766, so its word -32766 still fits 16
// bits.
constexpr std::int32_t kOverloadLimit = 262128;

}  // namespace

// Each pass of the inner loop moves one cycle of four pixels, with only the first saved in t, so
// no second buffer is needed. For n = 3, (0, 0) receives old (2, 0); the centre of an odd n stays
// put.
void rotate90_words(std::int16_t* a, int n) {
  // Ring by ring, four pixels at a time: new(r, c) = old(n - 1 - c, r).
  auto at = [&](int r, int c) -> std::int16_t& { return a[static_cast<long>(r) * n + c]; };
  for (int r = 0; r < n / 2; ++r) {
    // Stops one short of the ring's last column: that corner already belongs to the cycle begun at
    // c = r and would otherwise be turned twice.
    for (int c = r; c < n - 1 - r; ++c) {
      const std::int16_t t = at(r, c);
      at(r, c) = at(n - 1 - c, r);
      at(n - 1 - c, r) = at(n - 1 - r, n - 1 - c);
      at(n - 1 - r, n - 1 - c) = at(c, n - 1 - r);
      at(c, n - 1 - r) = t;
    }
  }
}

// The order matters: unpack, turn, convert to pixel words, then patch overloads. Patched words are
// already encoded as negative eighths, so converting after patching would take them for raw
// unsigned values.
int mar_plate_read(const std::string& name, std::span<std::int16_t> image, rav::core::Units& u) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = kyp::read_whole_file(name);
  } catch (const kyp::ImageFileError&) {
    u.stdout_line("ERROR> Cannot open file " + name);
    return 0;
  }
  if (bytes.size() < 40) {
    u.stdout_line("ERROR> Cannot read header of " + name);
    return 0;
  }
  std::int32_t h[10];
  std::memcpy(h, bytes.data(), 40);
  bool swapped = false;
  // The first word is the side length or the layout mark 1234, both small, so an implausible value
  // means the other byte order. A side of 1200 (0x000004B0) read the wrong way round is
  // 0xB0040000, which is negative.
  if (h[0] < 101 || h[0] > 4999) {
    swap4_bytes(h, 40);
    swapped = true;
    if (h[0] < 100 || h[0] > 5000) {
      u.stdout_line("ERROR> Cannot byteswap header of " + name);
      return 0;
    }
  }
  const bool new_layout = h[0] == 1234;
  const int n = new_layout ? h[1] : h[0];
  int count = new_layout ? h[2] : h[4];
  const std::size_t first_overload =
      new_layout ? kNewLayoutOverloads : 2 * static_cast<std::size_t>(std::max(n, 0));
  // A negative n counts as 0 here, since converting it to size_t would give a huge number; the
  // next test then rejects it.
  const std::size_t pixels = static_cast<std::size_t>(std::max(n, 0)) * std::max(n, 0);
  if (n < 1 || n > IXWDTH || pixels > image.size()) {
    u.stdout_line(
        strf("ERROR> Plate of %d pixels a side in %s does not fit the store", n, name.c_str()));
    return 0;
  }
  const auto ph = kyp::find_packed_header(bytes, 1);
  if (!ph) return 0;  // no packed pixels: nothing decoded
  // unpack_words is given no buffer length, so the packed size must equal the plate size already
  // checked against the image.
  if (static_cast<long>(ph->x) * ph->y != static_cast<long>(pixels)) {
    u.stdout_line(strf("ERROR> Packed image of %d x %d in %s does not match the plate size %d",
                       ph->x, ph->y, name.c_str(), n));
    return 0;
  }
  const std::size_t got =
      kyp::unpack_words(std::span(bytes).subspan(ph->offset), 1, ph->x, ph->y, image.data());
  // A short pixel stream is reported but does not end the reading: the overloads are still applied
  // and the side length is returned.
  if (got < pixels)
    u.stdout_line(
        strf("ERROR> Packed pixels of %s end after %zu of %zu pixels", name.c_str(), got, pixels));
  if (new_layout) rotate90_words(image.data(), n);
  raw_to_words(image.data(), pixels, 0);  // the decoded words are unsigned values
  if (count < 0) {
    u.stdout_line(strf("ERROR> Negative overload count %d in %s", count, name.c_str()));
    count = 0;
  }
  for (int e = 0; e < count; ++e) {
    const std::size_t at = first_overload + 8 * static_cast<std::size_t>(e);
    if (at + 8 > bytes.size()) {
      // The file ends here: the remaining entries are reported once.
      u.stdout_line(strf("ERROR> Cannot read pixel %d from %s", e, name.c_str()));
      if (count - e > 1)
        u.stdout_line(strf("ERROR> %d further overload entries missing from %s", count - e - 1,
                           name.c_str()));
      break;
    }
    std::int32_t entry[2];
    std::memcpy(entry, bytes.data() + at, 8);
    if (swapped) swap4_bytes(entry, 8);
    // Addresses count pixels from 1 in both layouts; the new layout's image
    // was turned, so its entry goes to the turned position of (line, column).
    const long a = entry[0];
    const long line = (a - 1) / n, column = (a - 1) % n;
    const long target = new_layout ? static_cast<long>(n) * column + n - 1 - line : a - 1;
    if (a < 1 || target < 0 || target >= static_cast<long>(pixels)) {
      u.stdout_line(strf("ERROR> Overload address %ld outside the image in %s", a, name.c_str()));
      continue;
    }
    const std::int32_t v = std::clamp(entry[1], 0, kOverloadLimit);
    // Rounded to the nearest eighth and negated: 40000 becomes -5000, which reads back as 8 *
    // 5000.
    image[static_cast<std::size_t>(target)] = static_cast<std::int16_t>(-((v + 4) / 8));
  }
  return n;
}

// Size tags in the file are not consulted, so nrec and iylen must describe it. On a late failure
// the rows already read stay in the image.
int TIFF(const std::string& name, std::span<std::int16_t> image, int nrec, int iylen,
         rav::core::Units& u) {
  std::vector<std::uint8_t> b;
  try {
    b = kyp::read_whole_file(name);
  } catch (const kyp::ImageFileError&) {
    u.stdout_line(" ERROR READING INPUT FILE");
    return 3;
  }
  const std::size_t need = static_cast<std::size_t>(nrec) * iylen;
  if (nrec < 0 || iylen < 0 || need > image.size()) {
    u.stdout_line(
        strf(" ERROR READING INPUT FILE: %d rows of %d pixels exceed the store", nrec, iylen));
    return 3;
  }
  // Byte order from the mark; the pixel data starts at the first strip.
  bool little = true;
  std::size_t offset = 0;
  const bool ii = b.size() >= 8 && b[0] == 'I' && b[1] == 'I';
  const bool mm = b.size() >= 8 && b[0] == 'M' && b[1] == 'M';
  if (!ii && !mm) {
    u.stdout_line(" This is not a TIFF file, but will try to read it anyway");
  } else {
    little = ii;
    offset = 8;  // after the file header, unless the first strip says otherwise
    // Reads past the end yield 0, so a bad directory offset gives no entries and the default data
    // offset stands.
    auto u16 = [&](std::size_t o) -> std::uint32_t {
      if (o + 2 > b.size()) return 0;
      return little ? b[o] | (b[o + 1] << 8) : (b[o] << 8) | b[o + 1];
    };
    auto u32 = [&](std::size_t o) -> std::uint32_t {
      if (o + 4 > b.size()) return 0;
      return little ? u16(o) | (u16(o + 2) << 16) : (u16(o) << 16) | u16(o + 2);
    };
    const std::size_t ifd = u32(4);
    const std::uint32_t entries = u16(ifd);
    for (std::uint32_t k = 0; k < entries; ++k) {
      const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(k);
      if (e + 12 > b.size()) break;
      if (u16(e) != 273) continue;  // StripOffsets
      const std::uint32_t type = u16(e + 2), count = u32(e + 4);
      const std::size_t val = e + 8;
      // A TIFF entry holds its value in place when it fits four bytes (one value, or two 16-bit
      // ones); otherwise the field is the offset of the array. Only the first strip's offset is
      // taken, so the rows must follow one another without gaps.
      const std::size_t where = (count == 1 || (type == 3 && count <= 2)) ? val : u32(val);
      offset = type == 3 ? u16(where) : u32(where);
      break;
    }
  }
  const bool swap = little != host_little_endian();
  const std::size_t row_bytes = 2 * static_cast<std::size_t>(iylen);
  for (int i = 0; i < nrec; ++i) {
    const std::size_t at = offset + static_cast<std::size_t>(i) * row_bytes;
    if (at + row_bytes > b.size()) {
      u.stdout_line(" ERROR READING INPUT FILE");
      return 3;
    }
    std::int16_t* row = image.data() + static_cast<std::size_t>(i) * iylen;
    std::memcpy(row, b.data() + at, row_bytes);
    // Swapping comes before the conversion, which needs the true unsigned value.
    if (swap) swap2_bytes(row, row_bytes);
    raw_to_words(row, static_cast<std::size_t>(iylen), 0);
  }
  return 0;
}

}  // namespace rav::images
