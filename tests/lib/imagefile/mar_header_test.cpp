// Float format conversion and MAR header conversion: known bit patterns.
#include "mar_header.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "dskio.hpp"

namespace {

using B4 = std::array<unsigned char, 4>;

// Runs one conversion of four bytes from format code `from` to code `to`. The status is expected
// to be 0 even for the unknown pair 5 to 7, so a pair that cannot be converted shows only in the
// zeroed result.
B4 convert(B4 in, int from, int to) {
  // The nines tell a written zero from an untouched byte: rows expecting four zeros would pass on
  // a zeroed buffer even if nothing were stored.
  B4 out{9, 9, 9, 9};
  EXPECT_EQ(kyp::cvt_ftof(in.data(), from, out.data(), to, 0), 0);
  return out;
}

TEST(ImgCvtFtof, KnownBitPatterns) {
  struct Case {
    B4 in;
    int from, to;
    B4 out;
  };
  // Codes as the rows use them: 5 is IEEE low byte first, 8 IEEE high byte first, 11 IBM, 1 VAX.
  // IBM 0x41 0x80 reads as 16^(0x41 - 64) * 0x80/256 = 16 * 0.5 = 8.0.
  const Case cases[] = {
      {{0x00, 0x00, 0x80, 0x3F}, 5, 8, {0x3F, 0x80, 0x00, 0x00}},   // 1.0 byte order
      {{0x00, 0x00, 0x00, 0x41}, 5, 11, {0x41, 0x80, 0x00, 0x00}},  // 8.0 to IBM
      {{0x00, 0x00, 0x80, 0x3F}, 5, 11, {0x41, 0x10, 0x00, 0x00}},  // 1.0 to IBM
      {{0x41, 0x80, 0x00, 0x00}, 11, 8, {0x41, 0x00, 0x00, 0x00}},  // IBM 8.0 back
      {{0x00, 0x00, 0x80, 0x3F}, 5, 1, {0x80, 0x40, 0x00, 0x00}},   // 1.0 to VAX
      {{0x80, 0x40, 0x00, 0x00}, 1, 5, {0x00, 0x00, 0x80, 0x3F}},   // and back
      {{0x80, 0x40, 0x00, 0x00}, 1, 8, {0x3F, 0x80, 0x00, 0x00}},
      {{0x00, 0x00, 0x20, 0xC0}, 5, 11, {0xC1, 0x28, 0x00, 0x00}},  // -2.5: sign, 0x28 = 2.5/16
      {{0xC1, 0x28, 0x00, 0x00}, 11, 5, {0x00, 0x00, 0x20, 0xC0}},
      {{0x00, 0x00, 0x00, 0x3E}, 5, 11, {0x40, 0x20, 0x00, 0x00}},  // 0.125
      {{0x00, 0x00, 0x00, 0x00}, 5, 11, {0, 0, 0, 0}},              // zero stays zero
      {{0x00, 0x00, 0x00, 0x00}, 11, 1, {0, 0, 0, 0}},
      {{0x00, 0x00, 0x80, 0x3F}, 5, 7, {0, 0, 0, 0}},              // unknown pair
      {{0x12, 0x34, 0x56, 0x78}, 8, 8, {0x12, 0x34, 0x56, 0x78}},  // equal: copy
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.in, c.from, c.to), c.out) << c.from << " -> " << c.to;
  }
}

TEST(ImgCvtFtof, PlausibilityPicksTheReversingPair) {
  // Starting at -1 proves that the 0, 0 answer is written, not left over.
  int from = -1, to = -1;
  kyp::get_cvt_args(0.15f, 1150.0f, 1.5418f, 1.0f, &from, &to);
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 0);
  auto reversed = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    u = __builtin_bswap32(u);
    std::memcpy(&f, &u, 4);
    return f;
  };
  kyp::get_cvt_args(reversed(0.15f), reversed(1150.0f), reversed(1.5418f), reversed(1.0f), &from,
                    &to);
  // The pair 5 to 8 only reverses the four bytes, so it also serves for values that are high byte
  // first in the file.
  EXPECT_EQ(from, 5);
  EXPECT_EQ(to, 8);
  EXPECT_FALSE(kyp::mar_reals_plausible(6.0f, 1.0f, 1.0f, 1.0f));
  EXPECT_FALSE(kyp::mar_reals_plausible(0, 0, 0, 0));
  // Zeros in the first three places are accepted once the fourth value is above zero; all four at
  // zero are refused.
  EXPECT_TRUE(kyp::mar_reals_plausible(0, 0, 0, 0.0002f));
}

// Builds the older layout, with word n at byte 4 * n. Reversal touches the integers and reals but
// not the date text, so both variants must convert to the same bytes.
std::vector<unsigned char> mar_words(bool reverse) {
  std::vector<unsigned char> h(2400, 0);
  auto put_int = [&](int n, std::int32_t v) {
    std::uint32_t u = static_cast<std::uint32_t>(v);
    if (reverse) u = __builtin_bswap32(u);
    std::memcpy(h.data() + 4 * n, &u, 4);
  };
  auto put_real = [&](int n, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    if (reverse) u = __builtin_bswap32(u);
    std::memcpy(h.data() + 4 * n, &u, 4);
  };
  put_int(0, 2000);
  put_int(1, 2000);
  put_int(4, 3);
  put_real(13, 0.15f);    // p_r
  put_real(15, 0.15f);    // p_x
  put_real(17, 1000.0f);  // centre_x
  put_real(19, 0.9f);     // lambda
  put_real(20, 200.0f);   // distance
  put_real(22, 2.0f);     // phi_end
  // Byte 100 is word 25; the 24 characters end at byte 124, which is why the comparisons below
  // stop there.
  std::memcpy(h.data() + 100, "12-JAN-1999 10:00:00    ", 24);
  return h;
}

TEST(ImgConvertMarheader, ForeignHeadersComeBackToHostOrder) {
  auto native = mar_words(false);
  for (bool reverse : {false, true}) {
    auto src = mar_words(reverse);
    std::vector<unsigned char> dst(2400, 0xEE);
    kyp::convert_marheader(src.data(), dst.data());
    EXPECT_EQ(std::vector<unsigned char>(dst.begin(), dst.begin() + 124),
              std::vector<unsigned char>(native.begin(), native.begin() + 124))
        << (reverse ? "reversed" : "native");
    // In place as well.
    kyp::convert_marheader(src.data(), src.data());
    // This call overwrites its own source, so it has to follow the conversion into dst.
    EXPECT_EQ(std::memcmp(src.data(), native.data(), 124), 0);
  }
  // Newer layout: words 1 to 12 only; the rest of the result is left alone.
  std::vector<unsigned char> src(2400, 0), dst(2400, 0xEE);
  // A first word of 1234 instead of a pixel count selects the newer layout.
  std::int32_t v = 1234;
  std::memcpy(src.data(), &v, 4);
  v = 2300;
  std::memcpy(src.data() + 4, &v, 4);
  kyp::convert_marheader(src.data(), dst.data());
  std::int32_t w1;
  std::memcpy(&w1, dst.data() + 4, 4);
  EXPECT_EQ(w1, 2300);
  // Byte 52 starts word 13, the first one past the converted range, so it keeps its fill.
  EXPECT_EQ(dst[52], 0xEE);
  std::uint32_t word = 0x11223344;
  // The 16-bit halves change places while the bytes inside each half stay in order; the result is
  // both returned and stored.
  EXPECT_EQ(kyp::swaw(&word), 0x33441122u);
  EXPECT_EQ(word, 0x33441122u);
}

}  // namespace
