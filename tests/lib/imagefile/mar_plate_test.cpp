// MAR image plates with overflow records and Lumiscan images, from fixtures
// built byte by byte from their layouts.
#include "mar_plate.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image_error.hpp"
#include "test_support.hpp"

namespace {

using suite_test::TempDir;
using Bytes = std::vector<unsigned char>;

// Stores the highest byte first whatever the host order. The vector is not grown here, so at + 4
// must not exceed its size.
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = v >> 24;
  b[at + 1] = (v >> 16) & 0xFF;
  b[at + 2] = (v >> 8) & 0xFF;
  b[at + 3] = v & 0xFF;
}

void put_be_float(Bytes& b, std::size_t at, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  put_be32(b, at, u);
}

struct Overflow {
  std::uint32_t address;
  std::uint32_t value;
};

// Plate of w x w pixels, pixel i = (i * 7 + 3) mod 65536, big-endian.
Bytes mar_fixture(int w_words0, int w_words1, const std::vector<Overflow>& over = {},
                  int stated_overflows = -1) {
  // The header takes as many bytes as one line of pixels, w * 2: 4000 for a 2000 plate, 2400 for a
  // 1200 one. w_words1 goes only into the header, so a mixed size can be stated while the data
  // stay square.
  const std::size_t w = static_cast<std::size_t>(w_words0);
  Bytes b(w * 2 + w * w * 2, 0);
  put_be32(b, 0, static_cast<std::uint32_t>(w_words0));
  put_be32(b, 4, static_cast<std::uint32_t>(w_words1));
  // A negative stated_overflows means the true number of records; any other value can promise more
  // records than the file holds.
  put_be32(b, 16,
           static_cast<std::uint32_t>(stated_overflows < 0 ? over.size() : stated_overflows));
  put_be_float(b, 76, 1.5418f);  // lambda
  put_be_float(b, 80, 180.25f);  // distance
  const char date[] = "21-DEC-2026 10:11:12 ;x";
  std::memcpy(b.data() + 100, date, sizeof date - 1);
  for (std::size_t i = 0; i < w * w; ++i) {
    std::uint16_t v = static_cast<std::uint16_t>(i * 7 + 3);
    b[w * 2 + 2 * i] = v >> 8;
    b[w * 2 + 2 * i + 1] = v & 0xFF;
  }
  // Records follow the last pixel, eight bytes each, address before value.
  for (const auto& o : over) {
    std::size_t at = b.size();
    b.resize(at + 8);
    put_be32(b, at, o.address);
    put_be32(b, at + 4, o.value);
  }
  return b;
}

// Owns what the readers hand back and releases it with free, so one object serves one read.
// Copying it would free the same buffers twice.
struct Out {
  char* header = nullptr;
  void* pixels = nullptr;
  int header_size = 0, ndim = 0, ext[2] = {0, 0}, type = 0;
  ~Out() {
    std::free(header);
    std::free(pixels);
  }
  std::string get(const char* key) const {
    // Views 4096 bytes from header, so it may be called only after a successful read. The
    // "<absent>" text keeps a missing key apart from an empty value.
    return kyp::header_find(std::string_view(header, 4096), key).value_or("<absent>");
  }
};

TEST(ImgMar, PlateWithoutOverflows) {
  TempDir dir("mar");
  std::string path = (dir / "m2000").string();
  suite_test::write_bytes(path, mar_fixture(2000, 2000));
  Out o;
  ASSERT_EQ(kyp::rdmar(path.c_str(), &o.header, &o.header_size, &o.pixels, &o.ndim, o.ext, &o.type),
            0);
  EXPECT_EQ(o.type, 4);
  EXPECT_EQ(o.header_size, 4096);
  EXPECT_EQ(o.ndim, 2);
  EXPECT_EQ(o.ext[0], 2000);
  EXPECT_EQ(o.ext[1], 2000);
  EXPECT_EQ(o.get("TYPE"), "unsigned_short");
  EXPECT_EQ(o.get("SIZE1"), "2000");
  EXPECT_EQ(o.get("SIZE2"), "2000");
  EXPECT_EQ(o.get("comment"), "Converted MAR image");
  EXPECT_EQ(o.get("lambda"), "1.541800");
  EXPECT_EQ(o.get("distance"), "180.250000");
  EXPECT_EQ(o.get("total_pixels_x"), "2000");
  EXPECT_EQ(o.get("scanning_date_time"), "21-DEC-2026 10:11:12  x");  // ";" blanked
  auto* px = static_cast<std::uint16_t*>(o.pixels);
  EXPECT_EQ(px[0], 3);  // bytes at offset 4000, big-endian
  // The last index is 3999999, and 3999999 * 7 + 3 = 27999996, which is 16124 modulo 65536.
  EXPECT_EQ(px[1999 * 2000 + 1999], static_cast<std::uint16_t>((4000000 - 1) * 7 + 3));
}

TEST(ImgMar, OverflowRecordsGiveThirtyTwoBitPixels) {
  TempDir dir("marover");
  std::string path = (dir / "m1200").string();
  const std::uint32_t npix = 1200 * 1200;
  // Addresses 0 and npix + 1 lie just outside the valid range 1 to npix; they must be dropped
  // without disturbing the pixels at either end.
  suite_test::write_bytes(
      path, mar_fixture(1200, 1200,
                        {{1, 70000}, {1200 + 6, 123456}, {npix, 99999}, {0, 5}, {npix + 1, 6}}));
  Out o;
  ASSERT_EQ(kyp::rdmar(path.c_str(), &o.header, &o.header_size, &o.pixels, &o.ndim, o.ext, &o.type),
            0);
  // Values above 65535 do not fit 16 bits, so the type goes from 4 to 5 and the pixels are read as
  // 32-bit integers.
  EXPECT_EQ(o.type, 5);
  EXPECT_EQ(o.get("TYPE"), "<absent>");
  auto* px = static_cast<std::int32_t*>(o.pixels);
  EXPECT_EQ(px[0], 70000);          // address 1: line 0, column 0
  EXPECT_EQ(px[1200 + 5], 123456);  // line 1, column 5
  EXPECT_EQ(px[npix - 1], 99999);
  EXPECT_EQ(px[1], 10);  // untouched 16-bit value
  // Index 1206 belongs to address 1207. It would hold 123456 if addresses were taken as counting
  // from 0.
  EXPECT_EQ(px[1200 + 6], (1200 + 6) * 7 + 3);

  // The shared decoder gives the 16-bit array and the records it placed.
  auto bytes = suite_test::read_bytes(path);
  std::vector<std::uint16_t> p16(npix);
  std::vector<kyp::MarOverflow> over;
  auto info =
      kyp::decode_mar_plate(bytes.data(), bytes.size(), "mem", p16.data(), p16.size(), &over);
  EXPECT_EQ(info.width, 1200);
  // This is the count stated in the header, all five records, while the vector holds only the
  // three that fall on the plate.
  EXPECT_EQ(info.overflow_count, 5);
  EXPECT_EQ(info.data_offset, 2400u);
  ASSERT_EQ(over.size(), 3u);
  EXPECT_EQ(over[1].line, 1);
  EXPECT_EQ(over[1].column, 5);
  EXPECT_EQ(over[1].value, 123456);
  // The 16-bit array keeps its own value at an overflowed pixel; 70000 is found only in the
  // record.
  EXPECT_EQ(p16[0], 3);
  // Room for 100 pixels is too little for 1200 x 1200, and the decoder throws instead of filling
  // part of the array.
  EXPECT_THROW(kyp::decode_mar_plate(bytes.data(), bytes.size(), "mem", p16.data(), 100, &over),
               kyp::ImageFileError);
}

TEST(ImgMar, RefusedAndDamagedPlates) {
  TempDir dir("marbad");
  Bytes truncated = mar_fixture(1200, 1200);
  truncated.resize(2400 + 1000);
  Bytes short_records = mar_fixture(1200, 1200, {{1, 5}}, 4);
  struct Case {
    const char* name;
    Bytes bytes;
    int status;
  };
  // A size that is not accepted gives -1, while a short read gives the number of bytes it did get:
  // 10 of the header, 1000 of the pixels, or 8 where four records were promised and one is there.
  const Case cases[] = {
      {"3000", Bytes(6000, 0), -1},
      {"mixed", mar_fixture(1200, 2000), -1},
      {"tiny", Bytes(10, 0), 10},
      {"truncated pixels", truncated, 1000},
      {"missing records", short_records, 8},
  };
  for (const auto& c0 : cases) {
    Bytes b = c0.bytes;
    // The table row holds only zeros, so its two size words are set here, on the copy.
    if (std::string(c0.name) == "3000") {
      put_be32(b, 0, 3000);
      put_be32(b, 4, 3000);
    }
    std::string path = (dir / "bad").string();
    suite_test::write_bytes(path, b);
    Out o;
    EXPECT_EQ(
        kyp::rdmar(path.c_str(), &o.header, &o.header_size, &o.pixels, &o.ndim, o.ext, &o.type),
        c0.status)
        << c0.name;
    // After a refusal both pointers must be null, so a caller has nothing to release or read.
    EXPECT_EQ(o.pixels, nullptr);
    EXPECT_EQ(o.header, nullptr);
  }
  Out o;
  EXPECT_EQ(kyp::rdmar((dir / "none").string().c_str(), &o.header, &o.header_size, &o.pixels,
                       &o.ndim, o.ext, &o.type),
            -1);
}

// The layout is a 2048-byte header with the mark at byte 4 and the width and height as 16-bit
// numbers, low byte first, at 806 and 808. A width of 1024 is stored as 0x00, 0x04.
Bytes lumiscan(int w, int h, bool mark = true) {
  Bytes b(2048 + static_cast<std::size_t>(w) * h * 2, 0);
  if (mark) std::memcpy(b.data() + 4, "lumi", 4);
  b[806] = w & 0xFF;
  b[807] = w >> 8;
  b[808] = h & 0xFF;
  b[809] = h >> 8;
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
    b[2048 + 2 * i] = i & 0xFF;  // little-endian value i mod 65536
    b[2049 + 2 * i] = (i >> 8) & 0xFF;
  }
  return b;
}

TEST(ImgLumiscan, ReadsItsLayout) {
  TempDir dir("lum");
  std::string path = (dir / "l").string();
  suite_test::write_bytes(path, lumiscan(1024, 512));
  Out o;
  ASSERT_EQ(kyp::rdlum(path.c_str(), &o.header, &o.header_size, &o.pixels, &o.ndim, o.ext, &o.type),
            0);
  EXPECT_EQ(o.get("SIZE1"), "1024");
  EXPECT_EQ(o.get("SIZE2"), "512");
  EXPECT_EQ(o.get("TYPE"), "unsigned_short");
  EXPECT_EQ(o.type, 4);
  auto* px = static_cast<std::uint16_t*>(o.pixels);
  EXPECT_EQ(px[0], 0);
  // 1025 is 0x0401, so swapped bytes would show as 260.
  EXPECT_EQ(px[1025], 1025);
  EXPECT_EQ(px[1024 * 512 - 1], static_cast<std::uint16_t>(1024 * 512 - 1));

  struct Case {
    const char* name;
    Bytes bytes;
    int status;
  };
  Bytes cut = lumiscan(64, 64);
  cut.resize(2048 + 100);
  // A missing mark gives -2 and a zero width -1. Cut files give the bytes obtained by the read
  // that fell short: 100 of the pixels, or 300 of the header.
  const Case bad[] = {{"no mark", lumiscan(8, 8, false), -2},
                      {"truncated", cut, 100},
                      {"header only part", Bytes(300, 0), 300},
                      {"empty size", lumiscan(0, 8), -1}};
  for (const auto& c : bad) {
    suite_test::write_bytes(path, c.bytes);
    // A fresh holder for each case keeps a pointer from an earlier read out of the null check.
    Out b;
    EXPECT_EQ(
        kyp::rdlum(path.c_str(), &b.header, &b.header_size, &b.pixels, &b.ndim, b.ext, &b.type),
        c.status)
        << c.name;
    EXPECT_EQ(b.pixels, nullptr);
  }
}

}  // namespace
