/*
 * Converts single 4-byte reals between four storage formats and uses that to repair MAR header
 * records. cvt_ftof rearranges bits without host float arithmetic: non-IBM formats pass through a
 * common IEEE-like word, and IBM values are rescaled between base 16 and base 2. convert_marheader
 * settles the byte order of the integers from the first word, then asks get_cvt_args which
 * conversion makes four sample reals plausible and applies it to all reals. Integer order and real
 * format are thus decided independently.
 */
#include "mar_header.hpp"

#include <cstdio>
#include <cstring>

namespace kyp {
namespace {

// Assembled byte by byte, so the result does not depend on the host's byte order.
std::uint32_t load_le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void store_le(std::uint8_t* p, std::uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
  p[2] = (v >> 16) & 0xFF;
  p[3] = v >> 24;
}

// VAX reals store the half with sign and exponent first; exchanging the halves of the
// little-endian word puts sign, exponent and fraction in IEEE order.
std::uint32_t halves(std::uint32_t v) { return v << 16 | v >> 16; }

constexpr std::uint32_t kExpTwo = 2u << 23;  // two in the exponent field

// The value as an IEEE-layout word (sign, 8-bit field, 23-bit fraction)
// and the bias of its field (127 IEEE, 129 VAX) from a VAX or IEEE source.
bool ieee_layout(const std::uint8_t* s, int format, std::uint32_t* word, int* bias) {
  switch (format) {
    case CVT_IEEE_LE:
      *word = load_le(s);
      *bias = 127;
      return true;
    case CVT_IEEE_BE:
      *word = __builtin_bswap32(load_le(s));
      *bias = 127;
      return true;
    case CVT_VAX:
      *word = halves(load_le(s));
      *bias = 129;
      return true;
    default:
      return false;
  }
}

// An unknown format writes nothing, so the zeros set up by cvt_ftof remain the result.
void store_ieee_layout(std::uint8_t* d, int format, std::uint32_t word) {
  if (format == CVT_IEEE_LE) store_le(d, word);
  if (format == CVT_IEEE_BE) store_le(d, __builtin_bswap32(word));
  if (format == CVT_VAX) store_le(d, halves(word));
}

// Integer division truncates toward zero, so negative values need their own branch: -1 gives -1
// and -5 gives -2.
int floor_div4(int a) { return a >= 0 ? a / 4 : -((-a + 3) / 4); }

}  // namespace

// Returns 0 even for unknown formats, whose result is zero unless both formats are equal, when the
// bytes are copied. The source is copied first and the result stored last, so both pointers may
// name the same word.
int cvt_ftof(const void* src, int src_format, void* dst, int dst_format, int /*reserved*/) {
  std::uint8_t s[4];
  std::memcpy(s, src, 4);
  std::uint8_t d[4] = {0, 0, 0, 0};
  const bool zero = s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0;
  if (zero) {
    // all-zero stays zero
  } else if (src_format == dst_format) {
    std::memcpy(d, s, 4);
  } else if (src_format != CVT_IBM && dst_format != CVT_IBM) {
    std::uint32_t w;
    int bias;
    if (ieee_layout(s, src_format, &w, &bias) &&
        (dst_format == CVT_VAX || dst_format == CVT_IEEE_LE || dst_format == CVT_IEEE_BE)) {
      // VAX fields are two above IEEE ones; no range checks (wrapping).
      if (bias == 129 && dst_format != CVT_VAX) w -= kExpTwo;
      if (bias == 127 && dst_format == CVT_VAX) w += kExpTwo;
      store_ieee_layout(d, dst_format, w);
    }
  } else if (dst_format == CVT_IBM) {
    std::uint32_t w;
    int bias;
    if (ieee_layout(s, src_format, &w, &bias)) {
      const int e = static_cast<int>((w >> 23) & 0xFF) - bias;
      // IBM exponents count powers of 16 and fractions lie below one, so the binary exponent is
      // rounded up to a multiple of four and the fraction shifted right by 0 to 3 bits, dropping
      // the low ones. For 1.0, e is 0, x is 65 and shift is 3, giving 41 10 00 00.
      const int x = -floor_div4(-(e + 1)) + 64;  // ceil((e + 1) / 4) + 64
      const int shift = 4 * (x - 64) - (e + 1);
      const std::uint32_t fraction = ((w & 0x7FFFFF) | 0x800000) >> shift;
      d[0] = static_cast<std::uint8_t>((w >> 31) << 7 | (static_cast<std::uint32_t>(x) & 0x7F));
      d[1] = (fraction >> 16) & 0xFF;
      d[2] = (fraction >> 8) & 0xFF;
      d[3] = fraction & 0xFF;
    }
  } else if (dst_format == CVT_VAX || dst_format == CVT_IEEE_LE || dst_format == CVT_IEEE_BE) {
    // From IBM hexadecimal (big-endian storage).
    const std::uint32_t sign = s[0] >> 7;
    const int x = s[0] & 0x7F;
    std::uint32_t fraction = static_cast<std::uint32_t>(s[1]) << 16 | s[2] << 8 | s[3];
    // A zero fraction means zero whatever the exponent, and the loop below would never end on it.
    if (fraction != 0) {
      int shift = 0;
      while (!(fraction & 0x800000)) {
        fraction <<= 1;
        ++shift;
      }
      // The leading bit stands for one half, hence the -1. For 41 10 00 00 the shift is 3 and e =
      // 4 - 1 - 3 = 0, which is 1.0 again.
      const int e = 4 * (x - 64) - 1 - shift;
      const int field = e + (dst_format == CVT_VAX ? 129 : 127);
      const std::uint32_t w =
          sign << 31 | (static_cast<std::uint32_t>(field) & 0xFF) << 23 | (fraction & 0x7FFFFF);
      store_ieee_layout(d, dst_format, w);
    }
  }
  std::memcpy(dst, d, 4);
  return 0;
}

bool mar_reals_plausible(float a, float b, float c, float d) {
  // The values go through six-decimal text, as they are compared rounded.
  char text[256];
  std::snprintf(text, sizeof text, "%f %f %f %f", static_cast<double>(a), static_cast<double>(b),
                static_cast<double>(c), static_cast<double>(d));
  float v[4];
  if (std::sscanf(text, "%f %f %f %f", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
  for (float x : v) {
    // Written as a negated comparison so that a NaN fails too.
    if (!(x > -0.0001f)) return false;
  }
  // The sum must be positive, so four zeros do not count as plausible.
  return v[0] < 5 && v[1] < 10000 && v[2] < 10 && v[3] < 1000 &&
         v[0] + v[1] + v[2] + v[3] > 0.0001f;
}

void get_cvt_args(float p_r, float centre_x, float lambda, float phi_end, int* src_format,
                  int* dst_format) {
  *src_format = 0;
  *dst_format = 0;
  // Equal formats tell the caller to copy the reals unchanged.
  if (mar_reals_plausible(p_r, centre_x, lambda, phi_end)) return;
  static constexpr int kPairs[12][2] = {{1, 8}, {1, 5}, {1, 11}, {5, 8},  {5, 11}, {5, 1},
                                        {8, 5}, {8, 1}, {8, 11}, {11, 8}, {11, 5}, {11, 1}};
  const float in[4] = {p_r, centre_x, lambda, phi_end};
  // The table order decides when several pairs would pass, so reordering it can change the result.
  // Each converted word is judged as a host float.
  for (const auto& pair : kPairs) {
    float out[4];
    for (int i = 0; i < 4; ++i) cvt_ftof(&in[i], pair[0], &out[i], pair[1], 0);
    if (mar_reals_plausible(out[0], out[1], out[2], out[3])) {
      *src_format = pair[0];
      *dst_format = pair[1];
      return;
    }
  }
}

std::uint32_t swaw(std::uint32_t* word) {
  *word = halves(*word);
  return *word;
}

// Writes at most the first 124 bytes of dst; the rest of the record is left to the caller. Working
// from a local copy allows src and dst to be the same.
void convert_marheader(const void* src, void* dst) {
  // Words 0 to 24 and the 24 date characters at byte 100.
  std::uint8_t s[124];
  std::memcpy(s, src, sizeof s);
  auto* d = static_cast<std::uint8_t*>(dst);
  auto word = [&](int n) {
    std::int32_t v;
    std::memcpy(&v, s + 4 * n, 4);
    return v;
  };
  auto copy_word = [&](int n, bool reverse) {
    std::uint32_t v;
    std::memcpy(&v, s + 4 * n, 4);
    if (reverse) v = __builtin_bswap32(v);
    std::memcpy(d + 4 * n, &v, 4);
  };
  const std::int32_t w0 = word(0);
  // A width of 1200 (0x000004B0) read in the wrong order is 0xB0040000, a negative number, so a
  // value outside the range means reversed bytes.
  const bool foreign = !(w0 >= 1000 && w0 <= 5000);
  copy_word(0, foreign);
  std::int32_t r0;
  std::memcpy(&r0, d, 4);
  // A record that starts with 1234 is treated as 13 integers; no reals or date are converted or
  // copied.
  if (r0 == 1234) {
    for (int n = 1; n <= 12; ++n) copy_word(n, foreign);
    return;
  }
  for (int n = 1; n <= 9; ++n) copy_word(n, foreign);
  auto real = [&](int n) {
    float f;
    std::memcpy(&f, s + 4 * n, 4);
    return f;
  };
  int from = 0, to = 0;
  // Words 13, 17, 19 and 22 are p_r, centre_x, lambda and phi_end, the reals the plausibility
  // limits are made for.
  get_cvt_args(real(13), real(17), real(19), real(22), &from, &to);
  for (int n = 10; n <= 24; ++n) {
    if (from != to) {
      cvt_ftof(s + 4 * n, from, d + 4 * n, to, 0);
    } else {
      copy_word(n, false);
    }
  }
  std::memcpy(d + 100, s + 100, 24);
}

}  // namespace kyp
